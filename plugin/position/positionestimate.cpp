/* exifmux: the position of a source at a frame's instant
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


#include "positionestimate.h"

#include "localplane.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

/* Slower than this, a velocity has no heading. */
constexpr gdouble STILL_SPEED = 0.01; /* m/s */

struct Velocity
{
  gdouble east = 0.0, north = 0.0;
  std::optional<gdouble> up;
};

gdouble
seconds (gint64 microseconds)
{
  return static_cast<gdouble> (microseconds) / G_USEC_PER_SEC;
}

std::optional<Velocity>
reported_velocity (const PositionSample &sample)
{
  if (!sample.speed || !sample.track)
    return std::nullopt;
  const gdouble track = *sample.track * G_PI / 180.0;
  return Velocity{ *sample.speed * std::sin (track), *sample.speed * std::cos (track), {} };
}

/* From @from to @to, in the plane around @from. */
Velocity
velocity_between (const PositionSample &from, const PositionSample &to)
{
  Velocity velocity;
  const gdouble dt = seconds (to.instant_us - from.instant_us);
  if (dt == 0.0)
    return velocity;
  LocalPlane plane (from.latitude, from.longitude);
  gdouble east, north;
  plane.to_local (to.latitude, to.longitude, east, north);
  velocity.east = east / dt;
  velocity.north = north / dt;
  if (from.altitude && to.altitude)
    velocity.up = (*to.altitude - *from.altitude) / dt;
  return velocity;
}

void
set_heading (const Velocity &velocity, PositionEstimate &estimate)
{
  const gdouble speed = std::hypot (velocity.east, velocity.north);
  estimate.at.speed = speed;
  if (speed >= STILL_SPEED)
    estimate.at.track = std::fmod (
        std::atan2 (velocity.east, velocity.north) * 180.0 / G_PI + 360.0, 360.0);
  else
    estimate.at.track.reset ();
}

/* A 1 sigma accuracy before it grows: the receiver's @deviation, else
 * half the estimated @error. */
std::optional<gdouble>
sigma (std::optional<gdouble> deviation, std::optional<gdouble> error)
{
  if (deviation)
    return deviation;
  if (error)
    return *error / 2.0;
  return std::nullopt;
}

std::optional<gdouble>
sigma_horizontal (const PositionSample &sample)
{
  return sigma (sample.sigma_horizontal, sample.eph);
}

std::optional<gdouble>
sigma_vertical (const PositionSample &sample)
{
  return sigma (sample.sigma_vertical, sample.epv);
}

std::optional<gdouble>
grown (std::optional<gdouble> error, gdouble growth)
{
  if (!error)
    return std::nullopt;
  return *error + growth;
}

/* The larger of two errors either of which may be missing. */
std::optional<gdouble>
larger (std::optional<gdouble> a, std::optional<gdouble> b)
{
  if (a && b)
    return std::max (*a, *b);
  return a ? a : b;
}

/* What comes from the one sample: its identity, and the fields taken as
 * they are. Every field of the result is set; the carry is kept. */
void
take_sample (const PositionSample &sample, gint64 instant_us, PositionEstimate &estimate)
{
  estimate.used = 1;
  estimate.sample_instant_us[0] = sample.instant_us;
  estimate.sample_instant_us[1] = 0;
  estimate.frame_minus_sample_us[0] = instant_us - sample.instant_us;
  estimate.frame_minus_sample_us[1] = 0;
  estimate.interpolated = false;
  estimate.at = sample;
  estimate.at.instant_us = instant_us;
  estimate.at.gps_time_us = instant_us + (sample.gps_time_us - sample.instant_us);
  estimate.horizontal_error = sample.eph;
  estimate.sigma_horizontal = sigma_horizontal (sample);
  estimate.sigma_vertical = sigma_vertical (sample);
}

/* Bit for bit: a value that compares equal but is another (-0.0 and 0.0)
 * gives another result. */
bool
same (gdouble a, gdouble b)
{
  return std::memcmp (&a, &b, sizeof a) == 0;
}

bool
same (const std::optional<gdouble> &a, const std::optional<gdouble> &b)
{
  return a.has_value () == b.has_value () && (!a || same (*a, *b));
}

/* @carry made for @sample, again only when it was made for other values. */
SampleCarry &
carry_for (const PositionSample &sample, SampleCarry &carry)
{
  if (carry.made && same (carry.latitude, sample.latitude) &&
      same (carry.longitude, sample.longitude) && same (carry.altitude, sample.altitude) &&
      same (carry.speed, sample.speed) && same (carry.track, sample.track))
    return carry;
  carry.made = true;
  carry.latitude = sample.latitude;
  carry.longitude = sample.longitude;
  carry.altitude = sample.altitude;
  carry.speed = sample.speed;
  carry.track = sample.track;
  carry.plane.reset ();
  const std::optional<Velocity> velocity = reported_velocity (sample);
  carry.reported = velocity.has_value ();
  carry.east = velocity ? velocity->east : 0.0;
  carry.north = velocity ? velocity->north : 0.0;
  return carry;
}

/* The sample at @index carried to @instant_us; its neighbour gives the
 * velocity when the sample has no speed or track. */
bool
extrapolate (const FixHistory &history, size_t index, gint64 instant_us, gint64 limit_us,
    PositionEstimate &estimate)
{
  const PositionSample &sample = history.at (index);
  const gint64 dt_us = instant_us - sample.instant_us;
  if (dt_us > limit_us || dt_us < -limit_us)
    return false;
  take_sample (sample, instant_us, estimate);

  SampleCarry &carry = carry_for (sample, estimate.carry);
  std::optional<Velocity> velocity;
  if (carry.reported)
    velocity = Velocity{ carry.east, carry.north, {} };
  if (!velocity && history.size () > 1) {
    const size_t other = index > 0 ? index - 1 : index + 1;
    velocity = index > 0 ? velocity_between (history.at (other), sample)
                         : velocity_between (sample, history.at (other));
    set_heading (*velocity, estimate);
  }
  const gdouble dt = seconds (dt_us);
  if (velocity) {
    if (!carry.plane)
      carry.plane.emplace (sample.latitude, sample.longitude, sample.altitude.value_or (0.0));
    carry.plane->to_geodetic (
        velocity->east * dt, velocity->north * dt, estimate.at.latitude, estimate.at.longitude);
    if (estimate.at.altitude && velocity->up)
      *estimate.at.altitude += *velocity->up * dt;
  }
  const gdouble growth = position_extrapolation_growth (dt);
  estimate.horizontal_error = grown (estimate.horizontal_error, growth);
  estimate.sigma_horizontal = grown (estimate.sigma_horizontal, growth);
  estimate.sigma_vertical = grown (estimate.sigma_vertical, growth);
  return true;
}

std::optional<gdouble>
linear (std::optional<gdouble> a, std::optional<gdouble> b, gdouble u, bool nearer_first)
{
  if (a && b)
    return *a + (*b - *a) * u;
  return nearer_first ? a : b;
}

/* Between @before and @after (@before < @instant_us < @after). */
void
interpolate (const PositionSample &before, const PositionSample &after, gint64 instant_us,
    PositionEstimate &estimate)
{
  const gint64 tau_us = instant_us - before.instant_us;
  const gint64 gap_us = after.instant_us - before.instant_us;
  const bool nearer_first = tau_us * 2 <= gap_us;
  take_sample (nearer_first ? before : after, instant_us, estimate);
  estimate.used = 2;
  estimate.interpolated = true;
  estimate.sample_instant_us[0] = before.instant_us;
  estimate.frame_minus_sample_us[0] = tau_us;
  estimate.sample_instant_us[1] = after.instant_us;
  estimate.frame_minus_sample_us[1] = instant_us - after.instant_us;

  const gdouble h = seconds (gap_us);
  const gdouble u = static_cast<gdouble> (tau_us) / static_cast<gdouble> (gap_us);
  LocalPlane plane (before.latitude, before.longitude, before.altitude.value_or (0.0));
  gdouble east1, north1;
  plane.to_local (after.latitude, after.longitude, east1, north1);
  const std::optional<Velocity> v0 = reported_velocity (before);
  const std::optional<Velocity> v1 = reported_velocity (after);
  gdouble east = east1 * u, north = north1 * u;
  if (v0 && v1) {
    const gdouble u2 = u * u, u3 = u2 * u;
    const gdouble h10 = u3 - 2.0 * u2 + u, h01 = -2.0 * u3 + 3.0 * u2, h11 = u3 - u2;
    east = h10 * h * v0->east + h01 * east1 + h11 * h * v1->east;
    north = h10 * h * v0->north + h01 * north1 + h11 * h * v1->north;
  }
  plane.to_geodetic (east, north, estimate.at.latitude, estimate.at.longitude);
  estimate.at.altitude = linear (before.altitude, after.altitude, u, nearer_first);

  if (before.speed || after.speed || before.track || after.track) {
    estimate.at.speed = linear (before.speed, after.speed, u, nearer_first);
    if (before.track && after.track) {
      const gdouble turn = std::remainder (*after.track - *before.track, 360.0);
      estimate.at.track = std::fmod (*before.track + turn * u + 360.0, 360.0);
    } else {
      estimate.at.track = nearer_first ? before.track : after.track;
    }
  } else {
    set_heading ({ east1 / h, north1 / h, {} }, estimate);
  }

  const gdouble growth = position_interpolation_growth (seconds (tau_us), h);
  estimate.horizontal_error = grown (larger (before.eph, after.eph), growth);
  estimate.sigma_horizontal =
      grown (larger (sigma_horizontal (before), sigma_horizontal (after)), growth);
  estimate.sigma_vertical = grown (larger (sigma_vertical (before), sigma_vertical (after)), growth);
}

} // namespace

gdouble
position_extrapolation_growth (gdouble seconds)
{
  return 0.5 * POSITION_ACCELERATION * seconds * seconds;
}

gdouble
position_interpolation_growth (gdouble from_earlier_seconds, gdouble gap_seconds)
{
  return 0.5 * POSITION_ACCELERATION * from_earlier_seconds * (gap_seconds - from_earlier_seconds);
}

bool
position_estimate (const FixHistory &history, gint64 instant_us, PositionMode mode,
    gdouble max_extrapolation_seconds, PositionEstimate &estimate)
{
  if (history.empty ())
    return false;
  const size_t newest = history.size () - 1;
  if (mode == POSITION_LATEST) {
    take_sample (history.newest (), instant_us, estimate);
    estimate.at.gps_time_us = history.newest ().gps_time_us;
    return true;
  }
  const gint64 limit_us = sample_reach_us (max_extrapolation_seconds);
  if (mode == POSITION_EXTRAPOLATE || !history.has_sample_after (instant_us))
    return extrapolate (history, newest, instant_us, limit_us, estimate);

  /* The first sample after the instant; before the first, that one
   * extrapolated backwards. */
  const size_t after = history.first_after (instant_us);
  if (after == 0)
    return extrapolate (history, 0, instant_us, limit_us, estimate);
  const PositionSample &before = history.at (after - 1);
  if (before.instant_us == instant_us)
    return extrapolate (history, after - 1, instant_us, limit_us, estimate);
  const PositionSample &next = history.at (after);
  if (std::min (instant_us - before.instant_us, next.instant_us - instant_us) > limit_us)
    return false;
  interpolate (before, next, instant_us, estimate);
  return true;
}
