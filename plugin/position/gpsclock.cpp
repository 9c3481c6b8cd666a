/* exifmux: a fix source's time against the system's real-time clock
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


#include "gpsclock.h"

#include <algorithm>
#include <cstdlib>

gint64
GpsClock::report (gint64 gps_time_us, gint64 receipt_us, std::optional<gdouble> &changed)
{
  changed.reset ();
  differences_[next_] = receipt_us - gps_time_us;
  next_ = (next_ + 1) % WINDOW;
  count_ = std::min (count_ + 1, WINDOW);
  const gint64 least = *std::min_element (differences_.begin (), differences_.begin () + count_);

  offset_us_ = std::llabs (least) <= SYNCHRONISED_US ? 0 : least;
  if (std::llabs (offset_us_ - told_us_) > CHANGE_US) {
    told_us_ = offset_us_;
    changed = static_cast<gdouble> (offset_us_) / G_USEC_PER_SEC;
  }
  return gps_time_us + offset_us_;
}

void
GpsClock::reset ()
{
  *this = GpsClock ();
}
