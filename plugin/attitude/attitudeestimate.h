/* exifmux: the attitude of a source at a frame's instant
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

#ifndef EXIFMUX_ATTITUDE_ESTIMATE_H
#define EXIFMUX_ATTITUDE_ESTIMATE_H

#include "attitudehistory.h"
#include "positionestimate.h"
#include "rotation.h"

#include <glib.h>

/* The modes are those of the position (positionestimate.h), with angles:
 *   POSITION_LATEST: the newest sample as it is, whatever its time;
 *   POSITION_EXTRAPOLATE: the turn between the two newest samples (at a
 *     constant rate, the short way round) carried on to the instant, when
 *     the newest is within the extrapolation limit of it, before or after.
 *     It is carried past the newest at most as far as the two lie apart,
 *     and at most ATTITUDE_CARRY_US (a rate of turn from samples a few
 *     milliseconds apart would grow their noise the further it goes;
 *     beyond, the attitude stays there), from samples at most
 *     ATTITUDE_PAIR_US apart; otherwise, and with one
 *     sample, the newest is held as it is. An instant before the older of
 *     the two gets its attitude;
 *   POSITION_INTERPOLATE: between the two samples around the instant, at a
 *     constant rate of turn the short way round (yaw across north, roll
 *     across +-180); the nearer sample must be within the limit. Without
 *     a sample after the instant, as POSITION_EXTRAPOLATE; before the
 *     first, the first held. */
constexpr gint64 ATTITUDE_CARRY_US = 250 * 1000;
constexpr gint64 ATTITUDE_PAIR_US = G_USEC_PER_SEC;

struct AttitudeEstimate
{
  /* The samples used (1 or 2), by instant; interpolated when the instant
   * lies between them. */
  int used = 0;
  gint64 sample_instant_us[2] = {};
  bool interpolated = false;
  /* The vehicle's attitude at the frame's instant (instant_us the
   * frame's); yaw in [0, 360), pitch in [-90, 90], roll in (-180, 180]. */
  AttitudeSample at;

  /* The turn between the last two samples used, kept for the next frames
   * between or after the same two. */
  struct Turn
  {
    bool valid = false;
    AttitudeSample from, to;
    RotationTurn turn;
  } turn;
};

/* The attitude at @instant_us (real-time clock, UTC microseconds) from
 * @history; false, with @estimate untouched, when there is none: an empty
 * history, or every sample further than @max_extrapolation_seconds (0 to
 * 60) from the instant. No allocation. */
bool attitude_estimate (const AttitudeHistory &history, gint64 instant_us, PositionMode mode,
    gdouble max_extrapolation_seconds, AttitudeEstimate &estimate);

#endif /* EXIFMUX_ATTITUDE_ESTIMATE_H */
