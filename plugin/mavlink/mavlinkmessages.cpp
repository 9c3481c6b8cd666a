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

#include "mavlinkmessages.h"

namespace {

/* From MAVLink's common message set. */
const MavlinkMessageInfo MESSAGES[] = {
  { MAVLINK_MSG_HEARTBEAT, "HEARTBEAT", 50, 9, 9,
      { { 4, 1 } /* type */, { 5, 1 } /* autopilot */ } },
  { MAVLINK_MSG_SYSTEM_TIME, "SYSTEM_TIME", 137, 12, 12,
      { { 0, 8 } /* time_unix_usec */, { 8, 4 } /* time_boot_ms */ } },
  { MAVLINK_MSG_GPS_RAW_INT, "GPS_RAW_INT", 24, 30, 52,
      { { 28, 1 } /* fix_type */, { 29, 1 } /* satellites_visible */, { 20, 2 } /* eph */,
          { 22, 2 } /* epv */, { 34, 4 } /* h_acc (extension) */,
          { 38, 4 } /* v_acc (extension) */ } },
  { MAVLINK_MSG_ATTITUDE, "ATTITUDE", 39, 28, 28,
      { { 0, 4 } /* time_boot_ms */, { 4, 4 } /* roll */, { 8, 4 } /* pitch */,
          { 12, 4 } /* yaw */ } },
  { MAVLINK_MSG_GLOBAL_POSITION_INT, "GLOBAL_POSITION_INT", 104, 28, 28,
      { { 0, 4 } /* time_boot_ms */, { 4, 4 } /* lat */, { 8, 4 } /* lon */,
          { 12, 4 } /* alt */, { 20, 2 } /* vx */, { 22, 2 } /* vy */, { 24, 2 } /* vz */,
          { 26, 2 } /* hdg */ } },
};

} // namespace

const MavlinkMessageInfo *
mavlink_message_info (guint32 id)
{
  for (const MavlinkMessageInfo &info : MESSAGES)
    if (info.id == id)
      return &info;
  return nullptr;
}

guint16
mavlink_crc_accumulate (guint16 crc, const guint8 *data, size_t size)
{
  for (size_t i = 0; i < size; i++) {
    guint8 tmp = data[i] ^ static_cast<guint8> (crc & 0xff);
    tmp = static_cast<guint8> (tmp ^ (tmp << 4));
    crc = static_cast<guint16> ((crc >> 8) ^ (tmp << 8) ^ (tmp << 3) ^ (tmp >> 4));
  }
  return crc;
}
