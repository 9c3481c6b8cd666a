/* exifmux: what a geolocation object says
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

#ifndef EXIFMUX_GEOLOCATION_READING_H
#define EXIFMUX_GEOLOCATION_READING_H

#include <glib.h>

/* The values of the "geolocation" object, read at one moment: each part is
 * used only when its flag is set. */
struct GeolocationReading
{
  bool valid_pos = false;
  gdouble latitude = 0.0;
  gdouble longitude = 0.0;
  bool valid_heading = false;
  gdouble heading = 0.0;
  /* When it was read: the real-time clock, UTC microseconds. */
  gint64 real_time_us = 0;
};

#endif /* EXIFMUX_GEOLOCATION_READING_H */
