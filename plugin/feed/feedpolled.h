/* exifmux: a value one thread writes and a poller reads
 * Copyright (C) 2027 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * This library is distributed in the hope that it will be useful,
 * but WITHOUT ANY WARRANTY; without even the implied warranty of
 * MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the GNU
 * Lesser General Public License for more details.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef EXIFMUX_FEED_POLLED_H
#define EXIFMUX_FEED_POLLED_H

#include <glib.h>

#include <atomic>
#include <mutex>

/* A value the connection's thread writes only when it changed, on cache
 * lines of its own: the poller reads the generation alone while nothing
 * did. Its mutex is taken with any other lock held, and nothing is taken
 * under it. */
template <typename T> struct alignas (64) FeedPolled
{
  std::atomic<guint64> generation{ 0 };
  std::mutex mutex; /* guards value, and generation's changes */
  T value;

  /* The poller: false while the value is that of generation @seen. */
  bool take (T &copy, guint64 &seen)
  {
    return take (copy, seen, [] (T &to, const T &from) { to = from; });
  }
  /* @assign (T &copy, const T &value) copies what the poller needs. */
  template <typename Assign> bool take (T &copy, guint64 &seen, Assign assign)
  {
    if (generation.load (std::memory_order_acquire) == seen)
      return false;
    std::lock_guard<std::mutex> guard (mutex);
    assign (copy, value);
    seen = generation.load (std::memory_order_relaxed);
    return true;
  }
  /* @change (T &) says whether it changed the value. */
  template <typename Change> void update (Change change)
  {
    std::lock_guard<std::mutex> guard (mutex);
    if (change (value))
      generation.fetch_add (1, std::memory_order_release);
  }
};

#endif /* EXIFMUX_FEED_POLLED_H */
