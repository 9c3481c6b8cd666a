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


#include "fixhistory.h"

#include <algorithm>
#include <cmath>

void
FixHistory::set_retention (gdouble seconds)
{
  /* A day at most, as the fix timeouts. */
  const gdouble limited = std::isfinite (seconds) ? std::min (seconds, 86400.0) : 0.0;
  retention_us_ = std::max (MIN_RETENTION_US, static_cast<gint64> (limited * G_USEC_PER_SEC));
}

void
FixHistory::add (const PositionSample &sample)
{
  for (size_t i = count_; i-- > 0;) {
    PositionSample &held = ring_[(first_ + i) % CAPACITY];
    if (held.gps_time_us == sample.gps_time_us) {
      /* At the instant it was first given: the samples stay in order. */
      const gint64 instant_us = held.instant_us;
      held = sample;
      held.instant_us = instant_us;
      return;
    }
  }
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

void
FixHistory::clear ()
{
  first_ = 0;
  count_ = 0;
}

void
FixHistory::copy_newest (const FixHistory &from, size_t n)
{
  const size_t count = std::min (n, from.count_);
  for (size_t i = 0; i < count; i++)
    ring_[i] = from.at (from.count_ - count + i);
  first_ = 0;
  count_ = count;
  retention_us_ = from.retention_us_;
}
