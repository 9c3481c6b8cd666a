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

#include "attitudeestimate.h"

#include "rotation.h"

#include <algorithm>
#include <cmath>

namespace {

/* @sample as it is, its angles in the estimate's ranges: taken through a
 * rotation only when they are not already (MAVLink's and gpsd's are, but
 * near the vertical). */
void
hold (const HeldAttitude &sample, gint64 instant_us, AttitudeEstimate &estimate)
{
  const AttitudeEstimate::Turn turn = estimate.turn;
  estimate = AttitudeEstimate ();
  estimate.turn = turn;
  estimate.used = 1;
  estimate.sample_instant_us[0] = sample.instant_us;
  estimate.at.instant_us = instant_us;
  if (rotation_angles_in_range (sample.yaw, sample.pitch, sample.roll)) {
    estimate.at.yaw = sample.yaw;
    estimate.at.pitch = sample.pitch;
    estimate.at.roll = sample.roll;
    return;
  }
  rotation_to_angles (sample.rotation, estimate.at.yaw, estimate.at.pitch, estimate.at.roll);
}

bool
hold_within (
    const HeldAttitude &sample, gint64 instant_us, gint64 limit_us, AttitudeEstimate &estimate)
{
  const gint64 dt_us = instant_us - sample.instant_us;
  if (dt_us > limit_us || dt_us < -limit_us)
    return false;
  hold (sample, instant_us, estimate);
  return true;
}

bool
same_sample (const AttitudeSample &a, const AttitudeSample &b)
{
  return a.instant_us == b.instant_us && a.yaw == b.yaw && a.pitch == b.pitch && a.roll == b.roll;
}

/* The attitude at @u of the way from @a to @b, on the turn between them
 * (beyond 1: carried on); used 2, @a and @b's instants. The turn is set
 * up again only for another pair. */
void
on_turn (const HeldAttitude &a, const HeldAttitude &b, gdouble u, gint64 instant_us,
    AttitudeEstimate &estimate)
{
  AttitudeEstimate::Turn turn = estimate.turn;
  if (!turn.valid || !same_sample (turn.from, a) || !same_sample (turn.to, b)) {
    turn.valid = true;
    turn.from = a;
    turn.to = b;
    turn.turn = rotation_turn (a.rotation, b.rotation);
  }
  const Rotation between = rotation_turn_at (turn.turn, u);
  estimate = AttitudeEstimate ();
  estimate.turn = turn;
  estimate.used = 2;
  estimate.interpolated = u > 0.0 && u < 1.0;
  estimate.sample_instant_us[0] = a.instant_us;
  estimate.sample_instant_us[1] = b.instant_us;
  estimate.at.instant_us = instant_us;
  rotation_to_angles (between, estimate.at.yaw, estimate.at.pitch, estimate.at.roll);
}

/* The two newest samples' turn carried to @instant_us (see the header). */
bool
carry_within (
    const AttitudeHistory &history, gint64 instant_us, gint64 limit_us, AttitudeEstimate &estimate)
{
  const HeldAttitude &newest = history.newest ();
  const gint64 dt_us = instant_us - newest.instant_us;
  if (dt_us > limit_us || dt_us < -limit_us)
    return false;
  if (history.size () < 2 || dt_us == 0) {
    hold (newest, instant_us, estimate);
    return true;
  }
  const HeldAttitude &before = history.at (history.size () - 2);
  const gint64 span_us = newest.instant_us - before.instant_us;
  if (span_us <= 0 || span_us > ATTITUDE_PAIR_US) {
    hold (newest, instant_us, estimate);
    return true;
  }
  const gint64 carried_us = std::clamp (dt_us, -span_us, std::min (span_us, ATTITUDE_CARRY_US));
  on_turn (before, newest, 1.0 + static_cast<gdouble> (carried_us) / static_cast<gdouble> (span_us),
      instant_us, estimate);
  return true;
}

} // namespace

bool
attitude_estimate (const AttitudeHistory &history, gint64 instant_us, PositionMode mode,
    gdouble max_extrapolation_seconds, AttitudeEstimate &estimate)
{
  if (history.empty ())
    return false;
  if (mode == POSITION_LATEST) {
    hold (history.newest (), instant_us, estimate);
    return true;
  }
  const gint64 limit_us = sample_reach_us (max_extrapolation_seconds);
  if (mode == POSITION_EXTRAPOLATE || !history.has_sample_after (instant_us))
    return carry_within (history, instant_us, limit_us, estimate);

  const size_t after = history.first_after (instant_us);
  if (after == 0)
    return hold_within (history.at (0), instant_us, limit_us, estimate);
  const HeldAttitude &before = history.at (after - 1);
  if (before.instant_us == instant_us)
    return hold_within (before, instant_us, limit_us, estimate);
  const HeldAttitude &next = history.at (after);
  if (std::min (instant_us - before.instant_us, next.instant_us - instant_us) > limit_us)
    return false;

  on_turn (before, next,
      static_cast<gdouble> (instant_us - before.instant_us) /
          static_cast<gdouble> (next.instant_us - before.instant_us),
      instant_us, estimate);
  return true;
}
