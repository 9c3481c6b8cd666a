/* exifmux: the values of the MAVLink messages read, range-checked
 * Copyright (C) 2027 The libvantrel authors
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

#ifndef EXIFMUX_MAVLINK_DECODE_H
#define EXIFMUX_MAVLINK_DECODE_H

#include "mavlinkreader.h"

#include <glib.h>

#include <optional>

constexpr guint8 MAV_AUTOPILOT_INVALID = 8;

struct MavlinkHeartbeat
{
  guint8 type = 0;
  guint8 autopilot = MAV_AUTOPILOT_INVALID;
};

struct MavlinkSystemTime
{
  /* UTC, microseconds since the epoch; 0 while the controller does not
   * know it. */
  guint64 unix_us = 0;
  guint32 boot_ms = 0;
};

struct MavlinkGpsRaw
{
  /* GPS_FIX_TYPE: 0 and 1 no fix, 2 2D, 3 3D, 4 to 8 3D with corrections. */
  guint8 fix_type = 0;
  std::optional<guint8> satellites;
  /* HDOP and VDOP. */
  std::optional<gdouble> hdop, vdop;
  /* Metres, from the MAVLink 2 extensions when sent. */
  std::optional<gdouble> h_acc, v_acc;
};

struct MavlinkAttitude
{
  guint32 boot_ms = 0;
  /* Radians. */
  gdouble roll = 0.0, pitch = 0.0, yaw = 0.0;
};

struct MavlinkGlobalPosition
{
  guint32 boot_ms = 0;
  gdouble latitude = 0.0, longitude = 0.0;
  /* Metres above mean sea level. */
  gdouble altitude = 0.0;
  /* Metres per second, north, east, down. */
  gdouble vn = 0.0, ve = 0.0, vd = 0.0;
  /* Degrees clockwise from true north. */
  std::optional<gdouble> heading;
};

/* Each decoder takes a frame of its message; false when a value is out of
 * its range (or not a number): nothing of the message is to be used. */
bool mavlink_decode_heartbeat (const MavlinkFrame &frame, MavlinkHeartbeat &out);
bool mavlink_decode_system_time (const MavlinkFrame &frame, MavlinkSystemTime &out);
bool mavlink_decode_gps_raw (const MavlinkFrame &frame, MavlinkGpsRaw &out);
bool mavlink_decode_attitude (const MavlinkFrame &frame, MavlinkAttitude &out);
bool mavlink_decode_global_position (const MavlinkFrame &frame, MavlinkGlobalPosition &out);

#endif /* EXIFMUX_MAVLINK_DECODE_H */
