/* exifmux: what comes to a feed's thread from other threads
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

#ifndef EXIFMUX_FEED_INBOX_H
#define EXIFMUX_FEED_INBOX_H

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

/* Subscribers that came and went, and the request to stop: any thread
 * posts, the connection's thread takes. */
template <typename Subscriber> class FeedInbox
{
public:
  using Subscribers = std::vector<std::shared_ptr<Subscriber>>;

  /* True when the taker is to be woken. */
  bool post (const std::shared_ptr<Subscriber> *joining, const std::shared_ptr<Subscriber> *leaving,
      bool stop)
  {
    std::lock_guard<std::mutex> guard (mutex_);
    if (joining != nullptr)
      joining_.push_back (*joining);
    if (leaving != nullptr)
      leaving_.push_back (*leaving);
    stop_ |= stop;
    return !std::exchange (wake_pending_, true);
  }

  /* False when the thread is to stop. */
  bool take (Subscribers &joining, Subscribers &leaving)
  {
    std::lock_guard<std::mutex> guard (mutex_);
    joining.swap (joining_);
    leaving.swap (leaving_);
    wake_pending_ = false;
    return !stop_;
  }

private:
  std::mutex mutex_;
  Subscribers joining_, leaving_;
  bool stop_ = false;
  bool wake_pending_ = false;
};

#endif /* EXIFMUX_FEED_INBOX_H */
