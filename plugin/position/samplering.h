/* exifmux: the recent samples of a source, in a fixed ring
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

#ifndef EXIFMUX_SAMPLE_RING_H
#define EXIFMUX_SAMPLE_RING_H

#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

/* The samples of the last few seconds, oldest first, in a fixed ring: no
 * allocation once made, and a copy is one block. Sample has an instant_us
 * (the system's real-time clock, microseconds); the instants rise. Pure
 * code: every time is given by the caller. A history adds samples through
 * held () and append (). */
template <typename Sample, size_t N> class SampleRing
{
public:
  /* The most samples held. */
  static constexpr size_t CAPACITY = N;
  /* The least time kept. */
  static constexpr gint64 MIN_RETENTION_US = 5 * G_USEC_PER_SEC;

  /* Keeps the samples of the last max(@seconds, 5 s) before the newest,
   * and the one before them for a frame between (bounded by CAPACITY). */
  void set_retention (gdouble seconds)
  {
    /* A day at most, as the fix timeouts. */
    const gdouble limited = std::isfinite (seconds) ? std::min (seconds, 86400.0) : 0.0;
    retention_us_ = std::max (MIN_RETENTION_US, static_cast<gint64> (limited * G_USEC_PER_SEC));
  }

  void clear ()
  {
    first_ = 0;
    count_ = 0;
  }

  size_t size () const { return count_; }
  bool empty () const { return count_ == 0; }
  /* @i from 0 (the oldest) to size () - 1 (the newest). */
  const Sample &at (size_t i) const { return ring_[(first_ + i) % CAPACITY]; }
  const Sample &newest () const { return at (count_ - 1); }

  /* Whether a sample later than @instant_us is held: the frame at that
   * instant can be interpolated. */
  bool has_sample_after (gint64 instant_us) const
  {
    return count_ > 0 && newest ().instant_us > instant_us;
  }

  /* The index of the first sample later than @instant_us; size () when
   * none is. */
  size_t first_after (gint64 instant_us) const
  {
    size_t i = 0;
    while (i < count_ && at (i).instant_us <= instant_us)
      i++;
    return i;
  }

protected:
  /* The newest held sample for which @same (const Sample &) is true;
   * nullptr when none is. */
  template <typename Same> Sample *held (Same same)
  {
    for (size_t i = count_; i-- > 0;) {
      Sample &sample = ring_[(first_ + i) % CAPACITY];
      if (same (sample))
        return &sample;
    }
    return nullptr;
  }

  /* @sample after the newest, and those that fall out of the retention
   * go; one not newer than the newest means the source's time went back:
   * the history starts again with it. */
  void append (const Sample &sample)
  {
    if (count_ > 0 && sample.instant_us <= newest ().instant_us)
      clear ();
    if (count_ == CAPACITY) {
      first_ = (first_ + 1) % CAPACITY;
      count_--;
    }
    ring_[(first_ + count_) % CAPACITY] = sample;
    count_++;
    while (count_ > 2 && sample.instant_us - at (1).instant_us > retention_us_) {
      first_ = (first_ + 1) % CAPACITY;
      count_--;
    }
  }

private:
  std::array<Sample, N> ring_{};
  size_t first_ = 0;
  size_t count_ = 0;
  gint64 retention_us_ = MIN_RETENTION_US;
};

/* How far an estimate may carry a sample, from a property's seconds: 0 to
 * 60 s, 0 when not finite. */
inline gint64
sample_reach_us (gdouble seconds)
{
  const gdouble limit = std::isfinite (seconds) ? std::clamp (seconds, 0.0, 60.0) : 0.0;
  return static_cast<gint64> (limit * G_USEC_PER_SEC);
}

#endif /* EXIFMUX_SAMPLE_RING_H */
