/* exifmux: one position sample of a fix source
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

#ifndef EXIFMUX_POSITION_SAMPLE_H
#define EXIFMUX_POSITION_SAMPLE_H

#include <glib.h>

#include <optional>

/* Where a source was at one instant. Every optional value is one the
 * source sent, in range. */
struct PositionSample
{
  /* The instant on the system's real-time clock, UTC, microseconds since
   * the epoch: the fix's own time when the clocks agree, else that time
   * moved onto the system clock (gpsclock.h). */
  gint64 instant_us = 0;
  /* The fix's own time (gpsd's TPV "time"), UTC, microseconds since the
   * epoch; what GPSDateStamp and GPSTimeStamp are written on. */
  gint64 gps_time_us = 0;
  /* 2 or 3. */
  int mode = 0;
  gdouble latitude = 0.0;
  gdouble longitude = 0.0;
  /* Metres above mean sea level. */
  std::optional<gdouble> altitude;
  /* Metres per second over ground. */
  std::optional<gdouble> speed;
  /* Degrees clockwise from true north. */
  std::optional<gdouble> track;
  /* Estimated horizontal and vertical errors in metres (gpsd's "eph",
   * "epv"). */
  std::optional<gdouble> eph;
  std::optional<gdouble> epv;
  /* 1 sigma horizontal and vertical deviations in metres, from the
   * receiver's pseudorange noise report (gpsd's GST) of the same epoch. */
  std::optional<gdouble> sigma_horizontal;
  std::optional<gdouble> sigma_vertical;
  /* PDOP for a 3D fix, HDOP for a 2D one. */
  std::optional<gdouble> dop;
  bool differential = false;
};

#endif /* EXIFMUX_POSITION_SAMPLE_H */
