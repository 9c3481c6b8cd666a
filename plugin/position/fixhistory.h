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
#include "samplering.h"

/* The position samples of the last few seconds: 10 s of a 10 Hz receiver,
 * or 60 s at 1 Hz. */
class FixHistory : public SampleRing<PositionSample, 64>
{
public:
  /* A sample of the epoch (gps_time_us) of one held replaces it, at the
   * instant of the one it replaces, so that the instants always rise; one
   * newer than the newest is appended, and those that fall out of the
   * retention go. One not newer than the newest, of no epoch held, means
   * the source's time went back: the history starts again with it. */
  void add (const PositionSample &sample)
  {
    PositionSample *same_epoch =
        held ([&sample] (const PositionSample &h) { return h.gps_time_us == sample.gps_time_us; });
    if (same_epoch == nullptr) {
      append (sample);
      return;
    }
    const gint64 instant_us = same_epoch->instant_us;
    *same_epoch = sample;
    same_epoch->instant_us = instant_us;
  }
};

#endif /* EXIFMUX_FIX_HISTORY_H */
