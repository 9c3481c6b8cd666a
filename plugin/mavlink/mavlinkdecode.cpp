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

#include "mavlinkdecode.h"

#include <cmath>
#include <cstring>

namespace {

/* Little-endian field @index of the frame's message. */
guint64
field (const MavlinkFrame &frame, int index)
{
  const MavlinkField &f = mavlink_message_info (frame.message)->fields[index];
  guint64 value = 0;
  for (int i = f.size - 1; i >= 0; i--)
    value = (value << 8) | frame.payload[f.offset + i];
  return value;
}

gint32
field_i32 (const MavlinkFrame &frame, int index)
{
  return static_cast<gint32> (static_cast<guint32> (field (frame, index)));
}

gint16
field_i16 (const MavlinkFrame &frame, int index)
{
  return static_cast<gint16> (static_cast<guint16> (field (frame, index)));
}

gdouble
field_float (const MavlinkFrame &frame, int index)
{
  const guint32 bits = static_cast<guint32> (field (frame, index));
  float value;
  memcpy (&value, &bits, sizeof value);
  return value;
}

bool
within (gdouble value, gdouble low, gdouble high)
{
  return std::isfinite (value) && value >= low && value <= high;
}

/* 2000-01-01 to 9999-12-31, UTC. */
constexpr guint64 UNIX_US_FIRST = G_GUINT64_CONSTANT (946684800000000);
constexpr guint64 UNIX_US_LAST = G_GUINT64_CONSTANT (253402300799000000);
constexpr guint16 UNKNOWN_U16 = G_MAXUINT16;

} // namespace

bool
mavlink_decode_heartbeat (const MavlinkFrame &frame, MavlinkHeartbeat &out)
{
  if (frame.message != MAVLINK_MSG_HEARTBEAT)
    return false;
  out.type = static_cast<guint8> (field (frame, HEARTBEAT_TYPE));
  out.autopilot = static_cast<guint8> (field (frame, HEARTBEAT_AUTOPILOT));
  return true;
}

bool
mavlink_decode_system_time (const MavlinkFrame &frame, MavlinkSystemTime &out)
{
  if (frame.message != MAVLINK_MSG_SYSTEM_TIME)
    return false;
  const guint64 unix_us = field (frame, SYSTEM_TIME_UNIX_USEC);
  if (unix_us != 0 && (unix_us < UNIX_US_FIRST || unix_us > UNIX_US_LAST))
    return false;
  out.unix_us = unix_us;
  out.boot_ms = static_cast<guint32> (field (frame, SYSTEM_TIME_BOOT_MS));
  return true;
}

bool
mavlink_decode_gps_raw (const MavlinkFrame &frame, MavlinkGpsRaw &out)
{
  if (frame.message != MAVLINK_MSG_GPS_RAW_INT)
    return false;
  const guint64 fix_type = field (frame, GPS_RAW_FIX_TYPE);
  if (fix_type > 8)
    return false;
  out = MavlinkGpsRaw ();
  out.fix_type = static_cast<guint8> (fix_type);
  const guint64 satellites = field (frame, GPS_RAW_SATELLITES);
  if (satellites != G_MAXUINT8)
    out.satellites = static_cast<guint8> (satellites);
  const guint64 eph = field (frame, GPS_RAW_EPH), epv = field (frame, GPS_RAW_EPV);
  if (eph != UNKNOWN_U16)
    out.hdop = eph / 100.0;
  if (epv != UNKNOWN_U16)
    out.vdop = epv / 100.0;
  /* Extensions: 0 when not sent (a MAVLink 2 payload drops them when
   * zero), and an accuracy of 0 is none. At most 100 km. */
  const guint64 h_acc = field (frame, GPS_RAW_H_ACC), v_acc = field (frame, GPS_RAW_V_ACC);
  if (h_acc > 100000000 || v_acc > 100000000)
    return false;
  if (h_acc != 0)
    out.h_acc = h_acc / 1000.0;
  if (v_acc != 0)
    out.v_acc = v_acc / 1000.0;
  return true;
}

bool
mavlink_decode_attitude (const MavlinkFrame &frame, MavlinkAttitude &out)
{
  if (frame.message != MAVLINK_MSG_ATTITUDE)
    return false;
  const gdouble roll = field_float (frame, ATTITUDE_ROLL);
  const gdouble pitch = field_float (frame, ATTITUDE_PITCH);
  const gdouble yaw = field_float (frame, ATTITUDE_YAW);
  /* -pi..pi (yaw also 0..2 pi), with a float's rounding. */
  constexpr gdouble SLACK = 1e-4;
  if (!within (roll, -G_PI - SLACK, G_PI + SLACK) ||
      !within (pitch, -G_PI / 2 - SLACK, G_PI / 2 + SLACK) ||
      !within (yaw, -G_PI - SLACK, 2 * G_PI + SLACK))
    return false;
  out.boot_ms = static_cast<guint32> (field (frame, ATTITUDE_BOOT_MS));
  out.roll = roll;
  out.pitch = pitch;
  out.yaw = yaw;
  return true;
}

bool
mavlink_decode_global_position (const MavlinkFrame &frame, MavlinkGlobalPosition &out)
{
  if (frame.message != MAVLINK_MSG_GLOBAL_POSITION_INT)
    return false;
  const gdouble latitude = field_i32 (frame, GLOBAL_POSITION_LAT) / 1e7;
  const gdouble longitude = field_i32 (frame, GLOBAL_POSITION_LON) / 1e7;
  const gdouble altitude = field_i32 (frame, GLOBAL_POSITION_ALT) / 1000.0;
  const guint64 heading = field (frame, GLOBAL_POSITION_HDG);
  if (!within (latitude, -90.0, 90.0) || !within (longitude, -180.0, 180.0) ||
      !within (altitude, -12000.0, 100000.0) || (heading >= 36000 && heading != UNKNOWN_U16))
    return false;
  out.boot_ms = static_cast<guint32> (field (frame, GLOBAL_POSITION_BOOT_MS));
  out.latitude = latitude;
  out.longitude = longitude;
  out.altitude = altitude;
  out.vn = field_i16 (frame, GLOBAL_POSITION_VX) / 100.0;
  out.ve = field_i16 (frame, GLOBAL_POSITION_VY) / 100.0;
  out.vd = field_i16 (frame, GLOBAL_POSITION_VZ) / 100.0;
  out.heading.reset ();
  if (heading != UNKNOWN_U16)
    out.heading = heading / 100.0;
  return true;
}
