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


#ifndef EXIFMUX_POSITION_ESTIMATE_H
#define EXIFMUX_POSITION_ESTIMATE_H

#include "fixhistory.h"
#include "localplane.h"

#include <glib.h>

#include <optional>

/* How a frame's position is taken from the samples. */
enum PositionMode
{
  /* The newest sample as it is, whatever its time. */
  POSITION_LATEST,
  /* The newest sample carried to the frame's instant by its speed and
   * track (by the velocity between it and the sample before it when either
   * is missing; as it is when it is the only one), forwards or backwards,
   * at most the extrapolation limit. */
  POSITION_EXTRAPOLATE,
  /* Between the two samples around the frame's instant: a cubic Hermite
   * curve in a local east/north plane on both samples' speed and track,
   * a straight line when either lacks them; speed and altitude linear,
   * track the short way round. The nearer sample must be within the
   * extrapolation limit. Without a sample after the instant, as
   * POSITION_EXTRAPOLATE; before the first, the first extrapolated
   * backwards. */
  POSITION_INTERPOLATE,
};

/*
 * The errors grow with the time the position is carried over: a vehicle
 * that changes its velocity by at most A = 5 m/s^2 (hard braking, or a
 * turn of 50 m radius at 16 m/s) is at most A dt^2 / 2 from where a
 * constant velocity carries it in dt seconds. So
 *
 *   extrapolated over dt:  error = e + A dt^2 / 2
 *   interpolated at tau into a gap of h seconds:
 *                          error = max (e0, e1) + A tau (h - tau) / 2
 *
 * the second being the bound of a straight line between two samples of
 * such a path (at most A h^2 / 8 in the middle, none at either sample).
 * e is the sample's error: eph for the horizontal error; for the 1 sigma
 * accuracies, the GST deviation when the receiver sent one, else eph / 2
 * (horizontal) and epv / 2 (vertical). POSITION_LATEST grows nothing.
 */
constexpr gdouble POSITION_ACCELERATION = 5.0; /* m/s^2 */

/* What carrying one sample needs of that sample alone: the plane around
 * it and its reported velocity. An estimate keeps it from one frame to the
 * next and makes it again only for another sample, so that frames between
 * two fixes compute no trigonometry. */
struct SampleCarry
{
  /* The sample's values it was made from. */
  bool made = false;
  gdouble latitude = 0.0;
  gdouble longitude = 0.0;
  std::optional<gdouble> altitude;
  std::optional<gdouble> speed;
  std::optional<gdouble> track;

  /* The plane around the sample, made when first needed. */
  std::optional<LocalPlane> plane;
  /* From speed and track, in metres per second; false without either. */
  bool reported = false;
  gdouble east = 0.0;
  gdouble north = 0.0;
};

struct PositionEstimate
{
  /* The samples used (1 or 2), by instant, and the frame's instant minus
   * each's, in microseconds. */
  int used = 0;
  gint64 sample_instant_us[2] = {};
  gint64 frame_minus_sample_us[2] = {};
  bool interpolated = false;

  /* The sample's fields at the frame's instant: instant_us the frame's;
   * gps_time_us the frame's instant on the source's time (GPSDateStamp and
   * GPSTimeStamp: the instant itself when the clocks agree; the sample's
   * own time with POSITION_LATEST); position, altitude, speed and track
   * carried to it; mode, errors as sent, DOP and differential those of the
   * sample used (the nearer one when interpolated). */
  PositionSample at;
  /* Grown as above, in metres. */
  std::optional<gdouble> horizontal_error;
  std::optional<gdouble> sigma_horizontal;
  std::optional<gdouble> sigma_vertical;

  /* Not part of the result: kept for the next frame. */
  SampleCarry carry;
};

/* The position at @instant_us (real-time clock, UTC microseconds) from
 * @history; false, with @estimate untouched, when there is none: an empty
 * history, or every sample further than @max_extrapolation_seconds (0 to
 * 60) from the instant. No allocation. An @estimate given again for the
 * next frame spares the work that depends only on the sample carried. */
bool position_estimate (const FixHistory &history, gint64 instant_us, PositionMode mode,
    gdouble max_extrapolation_seconds, PositionEstimate &estimate);

/* The growth of the errors (above), in metres. */
gdouble position_extrapolation_growth (gdouble seconds);
gdouble position_interpolation_growth (gdouble from_earlier_seconds, gdouble gap_seconds);

#endif /* EXIFMUX_POSITION_ESTIMATE_H */
