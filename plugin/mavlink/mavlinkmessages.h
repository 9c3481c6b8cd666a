/* exifmux: the MAVLink messages read, their layouts and CRC extras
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

#ifndef EXIFMUX_MAVLINK_MESSAGES_H
#define EXIFMUX_MAVLINK_MESSAGES_H

#include <glib.h>

#include <cstddef>

/* The messages read. Payload fields are little-endian, in the wire order
 * (by size, then the extensions in their order). */
enum MavlinkMessageId : guint32
{
  MAVLINK_MSG_HEARTBEAT = 0,
  MAVLINK_MSG_SYSTEM_TIME = 2,
  MAVLINK_MSG_GPS_RAW_INT = 24,
  MAVLINK_MSG_ATTITUDE = 30,
  MAVLINK_MSG_GLOBAL_POSITION_INT = 33,
};

/* One field: its offset in the payload and its size in bytes. */
struct MavlinkField
{
  guint8 offset;
  guint8 size;
};

struct MavlinkMessageInfo
{
  guint32 id;
  const char *name;
  guint8 crc_extra;
  /* Without and with the extensions. */
  guint8 min_length;
  guint8 full_length;
  /* The fields read, in the order of the message's enum below. */
  MavlinkField fields[8];
};

/* The fields of each message, as indices into MavlinkMessageInfo::fields. */
enum { HEARTBEAT_TYPE, HEARTBEAT_AUTOPILOT };
enum { SYSTEM_TIME_UNIX_USEC, SYSTEM_TIME_BOOT_MS };
enum
{
  GPS_RAW_FIX_TYPE, GPS_RAW_SATELLITES, GPS_RAW_EPH, GPS_RAW_EPV, GPS_RAW_H_ACC, GPS_RAW_V_ACC
};
enum { ATTITUDE_BOOT_MS, ATTITUDE_ROLL, ATTITUDE_PITCH, ATTITUDE_YAW };
enum
{
  GLOBAL_POSITION_BOOT_MS, GLOBAL_POSITION_LAT, GLOBAL_POSITION_LON, GLOBAL_POSITION_ALT,
  GLOBAL_POSITION_VX, GLOBAL_POSITION_VY, GLOBAL_POSITION_VZ, GLOBAL_POSITION_HDG
};

/* The largest full payload of the messages read. */
constexpr size_t MAVLINK_MAX_PAYLOAD = 52;

/* nullptr for a message not read. */
const MavlinkMessageInfo *mavlink_message_info (guint32 id);

/* CRC-16/MCRF4XX as MAVLink accumulates it (X.25, initial 0xffff). */
guint16 mavlink_crc_accumulate (guint16 crc, const guint8 *data, size_t size);
constexpr guint16 MAVLINK_CRC_INIT = 0xffff;

#endif /* EXIFMUX_MAVLINK_MESSAGES_H */
