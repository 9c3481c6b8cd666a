/* exifmux: one fix as gpsd reports it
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

#ifndef EXIFMUX_GPSD_FIX_H
#define EXIFMUX_GPSD_FIX_H

#include <glib.h>

#include <optional>

/* The fix of one TPV report, with the dilution of precision of the latest
 * SKY report. mode is 0 when there is no fix; with mode 2 or 3 the position
 * is a whole pair in range. Every optional value was sent by gpsd, of the
 * right type and in range; the client never mends or mixes reports. */
struct GpsdFix
{
  /* 0 (no fix), 2 or 3. */
  int mode = 0;
  gdouble latitude = 0.0;
  gdouble longitude = 0.0;
  /* Metres above mean sea level ("altMSL", else "alt"), -12 to 100 km; 3D
   * fixes only. */
  std::optional<gdouble> altitude;
  /* The report's "time", UTC, in milliseconds since the epoch; years 1 to
   * 9999. */
  std::optional<gint64> time_ms;
  /* Metres per second over ground ("speed"), 0 to 1000. */
  std::optional<gdouble> speed;
  /* Degrees clockwise from true north ("track"), 0 to 360. */
  std::optional<gdouble> track;
  /* Estimated horizontal error in metres ("eph"), 0 to 100 km. */
  std::optional<gdouble> eph;
  /* PDOP for a 3D fix, HDOP for a 2D one, from the latest SKY report (0 to
   * 1000); none after a lost connection until the next SKY report. */
  std::optional<gdouble> dop;
  /* "status" says DGPS or RTK (2, 3 or 4 in gpsd's numbering). */
  bool differential = false;
};

#endif /* EXIFMUX_GPSD_FIX_H */
