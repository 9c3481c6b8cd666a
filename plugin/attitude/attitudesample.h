/* exifmux: one attitude sample of a vehicle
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

#ifndef EXIFMUX_ATTITUDE_SAMPLE_H
#define EXIFMUX_ATTITUDE_SAMPLE_H

#include <glib.h>

/* How a vehicle's body lay at one instant, as the aerospace Z-Y-X angles
 * in degrees (MAVLink's ATTITUDE, gpsd's ATT): yaw, the nose's heading
 * clockwise from true north; then pitch, nose up positive; then roll,
 * right wing down positive. The body's axes are x forward, y right, z
 * down; north, east, down at all three 0. */
struct AttitudeSample
{
  /* The instant on the system's real-time clock, UTC, microseconds since
   * the epoch (gpsclock.h). */
  gint64 instant_us = 0;
  gdouble yaw = 0.0;
  gdouble pitch = 0.0;
  gdouble roll = 0.0;
};

#endif /* EXIFMUX_ATTITUDE_SAMPLE_H */
