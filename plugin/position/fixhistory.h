/* exifmux: the recent position samples of one fix source
 * Copyright (C) 2026 The libvantrel authors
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


#ifndef EXIFMUX_FIX_HISTORY_H
#define EXIFMUX_FIX_HISTORY_H

#include "positionsample.h"

#include <glib.h>

#include <array>
#include <cstddef>

/* The samples of the last few seconds, oldest first, in a fixed ring: no
 * allocation once made, and a copy is one block. Pure code: every time is
 * given by the caller. */
class FixHistory
{
public:
  /* The most samples held: 10 s of a 10 Hz receiver, or 60 s at 1 Hz. */
  static constexpr size_t CAPACITY = 64;
  /* The least time kept. */
  static constexpr gint64 MIN_RETENTION_US = 5 * G_USEC_PER_SEC;

  /* Keeps the samples of the last max(@seconds, 5 s) before the newest,
   * and the one before them for a frame between (bounded by CAPACITY). */
  void set_retention (gdouble seconds);

  /* A sample of the epoch (gps_time_us) of one held replaces it, at the
   * instant of the one it replaces, so that the instants always rise; one
   * newer than the newest is appended, and those that fall out of the
   * retention go. One not newer than the newest, of no epoch held, means
   * the source's time went back: the history starts again with it. */
  void add (const PositionSample &sample);
  void clear ();
  /* Becomes the newest @n samples of @from (all of them when it has no
   * more): what carrying the newest sample needs costs no copy of the
   * rest. */
  void copy_newest (const FixHistory &from, size_t n);

  size_t size () const { return count_; }
  bool empty () const { return count_ == 0; }
  /* @i from 0 (the oldest) to size () - 1 (the newest). */
  const PositionSample &at (size_t i) const { return ring_[(first_ + i) % CAPACITY]; }
  const PositionSample &newest () const { return at (count_ - 1); }

  /* Whether a sample later than @instant_us is held: the frame at that
   * instant can be interpolated. */
  bool has_sample_after (gint64 instant_us) const
  {
    return count_ > 0 && newest ().instant_us > instant_us;
  }

private:
  std::array<PositionSample, CAPACITY> ring_{};
  size_t first_ = 0;
  size_t count_ = 0;
  gint64 retention_us_ = MIN_RETENTION_US;
};

#endif /* EXIFMUX_FIX_HISTORY_H */
