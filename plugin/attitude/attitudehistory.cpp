/* exifmux: the recent attitude samples of one source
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

#include "attitudehistory.h"

#include <algorithm>
#include <cmath>

void
AttitudeHistory::set_retention (gdouble seconds)
{
  /* A day at most, as the fix timeouts. */
  const gdouble limited = std::isfinite (seconds) ? std::min (seconds, 86400.0) : 0.0;
  retention_us_ = std::max (MIN_RETENTION_US, static_cast<gint64> (limited * G_USEC_PER_SEC));
}

void
AttitudeHistory::add (const AttitudeSample &sample)
{
  for (size_t i = count_; i-- > 0;) {
    AttitudeSample &held = ring_[(first_ + i) % CAPACITY];
    if (held.instant_us == sample.instant_us) {
      held = sample;
      return;
    }
    if (held.instant_us < sample.instant_us)
      break;
  }
  if (count_ > 0 && sample.instant_us < newest ().instant_us)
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
AttitudeHistory::clear ()
{
  first_ = 0;
  count_ = 0;
}
