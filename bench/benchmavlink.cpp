/* libvantrel benchmarks: a flight controller of the bench's own on UDP
 * loopback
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

#include "benchmavlink.h"

#include "mavlinkmessages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr guint8 kSystem = 1;
constexpr guint8 kComponent = 1; /* MAV_COMP_ID_AUTOPILOT1 */
constexpr guint8 kQuadrotor = 2;
constexpr guint8 kArduPilot = 3;
constexpr guint8 kFix3d = 3;

/* The MAVLink 2 header, before the payload. */
constexpr gsize kHeader = 10;

/* @value's low bytes, as many as @message's @field has, little-endian at
 * the field's offset: the layouts the element reads are its own table's. */
void
put (guint8 *payload, const MavlinkMessageInfo *info, int field, guint64 value)
{
  const MavlinkField &where = info->fields[field];
  for (guint i = 0; i < where.size; i++)
    payload[where.offset + i] = guint8 (value >> (8 * i));
}

void
put_float (guint8 *payload, const MavlinkMessageInfo *info, int field, gfloat value)
{
  guint32 bits;
  std::memcpy (&bits, &value, sizeof bits);
  put (payload, info, field, bits);
}

guint64
as_bits (gint64 value)
{
  return static_cast<guint64> (value);
}

gdouble
radians (gdouble degrees)
{
  return degrees * G_PI / 180.0;
}

/* One line of /proc/net/udp or udp6: the local port and the receive
 * queue's bytes; false for the heading. */
bool
parse_socket_line (const char *line, guint &port, guint64 &queued)
{
  unsigned int local_port = 0;
  unsigned long long rx = 0;
  if (std::sscanf (
          line, " %*[0-9]: %*[0-9A-Fa-f]:%x %*s %*s %*[0-9A-Fa-f]:%llx", &local_port, &rx) != 2)
    return false;
  port = local_port;
  queued = rx;
  return true;
}

/* The scheduler's state letter of one of this process's threads; '?' when
 * it cannot be read (the thread ended). */
char
thread_state (pid_t thread)
{
  g_autofree gchar *path = g_strdup_printf ("/proc/self/task/%d/stat", int (thread));
  g_autofree gchar *text = nullptr;
  if (!g_file_get_contents (path, &text, nullptr, nullptr))
    return '?';
  /* "TID (COMM) STATE ...": the name may hold anything but ends at the
   * last ')'. */
  const char *close = std::strrchr (text, ')');
  return close != nullptr && close[1] == ' ' ? close[2] : '?';
}

} // namespace

bool
BenchMavlink::start ()
{
  g_autoptr (GError) error = nullptr;
  g_autoptr (GInetAddress) loopback = g_inet_address_new_loopback (G_SOCKET_FAMILY_IPV4);
  /* A port nobody listens on: the system's choice, given back at once. */
  {
    vantrel::Ref<GSocket> probe (
        g_socket_new (G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &error));
    g_autoptr (GSocketAddress) any = g_inet_socket_address_new (loopback, 0);
    if (!probe || !g_socket_bind (probe.get (), any, FALSE, &error)) {
      std::fprintf (stderr, "MAVLink sender: no free port: %s\n", error->message);
      return false;
    }
    g_autoptr (GSocketAddress) bound = g_socket_get_local_address (probe.get (), &error);
    if (!bound) {
      std::fprintf (stderr, "MAVLink sender: no free port: %s\n", error->message);
      return false;
    }
    port_ = g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (bound));
  }
  socket_.reset (
      g_socket_new (G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &error));
  if (!socket_) {
    std::fprintf (stderr, "MAVLink sender: %s\n", error->message);
    return false;
  }
  target_.reset (g_inet_socket_address_new (loopback, port_));
  /* Up for a minute. */
  boot_real_us_ = g_get_real_time () - 60 * G_USEC_PER_SEC;
  return true;
}

std::string
BenchMavlink::address () const
{
  return "udp://127.0.0.1:" + std::to_string (port_);
}

bool
BenchMavlink::bound_sockets (guint &sockets, guint64 &queued) const
{
  sockets = 0;
  queued = 0;
  bool read_any = false;
  for (const char *table : { "/proc/net/udp", "/proc/net/udp6" }) {
    g_autofree gchar *text = nullptr;
    if (!g_file_get_contents (table, &text, nullptr, nullptr))
      continue;
    read_any = true;
    g_auto (GStrv) lines = g_strsplit (text, "\n", -1);
    for (gchar **line = lines; *line != nullptr; line++) {
      guint port = 0;
      guint64 bytes = 0;
      if (parse_socket_line (*line, port, bytes) && port == port_) {
        sockets++;
        queued += bytes;
      }
    }
  }
  return read_any;
}

std::vector<pid_t>
BenchMavlink::threads_named (const char *name)
{
  std::vector<pid_t> found;
  g_autoptr (GDir) dir = g_dir_open ("/proc/self/task", 0, nullptr);
  if (dir == nullptr)
    return found;
  while (const gchar *entry = g_dir_read_name (dir)) {
    g_autofree gchar *path = g_build_filename ("/proc/self/task", entry, "comm", nullptr);
    g_autofree gchar *comm = nullptr;
    if (g_file_get_contents (path, &comm, nullptr, nullptr) &&
        g_str_equal (g_strchomp (comm), name))
      found.push_back (pid_t (std::atoi (entry)));
  }
  return found;
}

bool
BenchMavlink::find_listener (const std::vector<pid_t> &threads_before, gint64 timeout_us)
{
  const gint64 deadline = g_get_monotonic_time () + timeout_us;
  do {
    listeners_.clear ();
    for (pid_t thread : threads_named ("mavlink"))
      if (std::find (threads_before.begin (), threads_before.end (), thread) ==
          threads_before.end ())
        listeners_.push_back (thread);
    guint sockets = 0;
    guint64 queued = 0;
    if (!listeners_.empty () && bound_sockets (sockets, queued) && sockets > 0)
      return true;
    g_usleep (1000);
  } while (g_get_monotonic_time () < deadline);
  std::fprintf (stderr, "MAVLink sender: nothing listens on %s (%zu new connection threads)\n",
      address ().c_str (), listeners_.size ());
  return false;
}

guint32
BenchMavlink::boot_ms () const
{
  return guint32 ((g_get_real_time () - boot_real_us_) / 1000);
}

bool
BenchMavlink::send (guint32 message, const guint8 *payload, gsize length)
{
  const MavlinkMessageInfo *info = mavlink_message_info (message);
  /* MAVLink 2 leaves out the payload's trailing zeros, but one byte. */
  while (length > 1 && payload[length - 1] == 0)
    length--;
  guint8 frame[kHeader + MAVLINK_MAX_PAYLOAD + 2];
  frame[0] = 0xfd;
  frame[1] = guint8 (length);
  frame[2] = 0; /* incompatibility flags: not signed */
  frame[3] = 0;
  frame[4] = sequence_++;
  frame[5] = kSystem;
  frame[6] = kComponent;
  frame[7] = guint8 (message);
  frame[8] = guint8 (message >> 8);
  frame[9] = guint8 (message >> 16);
  std::memcpy (frame + kHeader, payload, length);
  guint16 crc = mavlink_crc_accumulate (MAVLINK_CRC_INIT, frame + 1, kHeader - 1 + length);
  crc = mavlink_crc_accumulate (crc, &info->crc_extra, 1);
  frame[kHeader + length] = guint8 (crc);
  frame[kHeader + length + 1] = guint8 (crc >> 8);

  g_autoptr (GError) error = nullptr;
  const gsize size = kHeader + length + 2;
  const gssize sent = g_socket_send_to (socket_.get (), target_.get (),
      reinterpret_cast<const gchar *> (frame), size, nullptr, &error);
  if (sent != gssize (size)) {
    std::fprintf (stderr, "MAVLink sender: %s not sent: %s\n", info->name,
        error != nullptr ? error->message : "cut short");
    return false;
  }
  return true;
}

bool
BenchMavlink::hello ()
{
  guint8 payload[MAVLINK_MAX_PAYLOAD] = {};
  const MavlinkMessageInfo *beat = mavlink_message_info (MAVLINK_MSG_HEARTBEAT);
  put (payload, beat, HEARTBEAT_TYPE, kQuadrotor);
  put (payload, beat, HEARTBEAT_AUTOPILOT, kArduPilot);
  if (!send (beat->id, payload, beat->full_length))
    return false;

  std::memset (payload, 0, sizeof payload);
  const MavlinkMessageInfo *time = mavlink_message_info (MAVLINK_MSG_SYSTEM_TIME);
  const guint32 now_ms = boot_ms ();
  put (payload, time, SYSTEM_TIME_UNIX_USEC, guint64 (boot_real_us_ + gint64 (now_ms) * 1000));
  put (payload, time, SYSTEM_TIME_BOOT_MS, now_ms);
  if (!send (time->id, payload, time->full_length))
    return false;

  std::memset (payload, 0, sizeof payload);
  const MavlinkMessageInfo *raw = mavlink_message_info (MAVLINK_MSG_GPS_RAW_INT);
  put (payload, raw, GPS_RAW_FIX_TYPE, kFix3d);
  put (payload, raw, GPS_RAW_SATELLITES, 14);
  put (payload, raw, GPS_RAW_EPH, 90);     /* HDOP 0.9 */
  put (payload, raw, GPS_RAW_EPV, 160);    /* VDOP 1.6 */
  put (payload, raw, GPS_RAW_H_ACC, 1200); /* mm */
  put (payload, raw, GPS_RAW_V_ACC, 2100);
  return send (raw->id, payload, raw->full_length);
}

gdouble
BenchMavlink::yaw_at (guint64 step)
{
  /* A tenth of a degree a step, all the way round. */
  return std::fmod (30.0 + gdouble (step % 3600) * 0.1, 360.0);
}

gdouble
BenchMavlink::pitch_at (guint64 step)
{
  return 2.0 + 0.5 * std::sin (gdouble (step % 6284) * 1e-3);
}

gdouble
BenchMavlink::roll_at (guint64 step)
{
  return -1.5 + 0.5 * std::cos (gdouble (step % 6284) * 1e-3);
}

bool
BenchMavlink::send_step (guint64 step)
{
  const guint32 now_ms = boot_ms ();
  guint8 payload[MAVLINK_MAX_PAYLOAD] = {};
  const MavlinkMessageInfo *position = mavlink_message_info (MAVLINK_MSG_GLOBAL_POSITION_INT);
  put (payload, position, GLOBAL_POSITION_BOOT_MS, now_ms);
  put (payload, position, GLOBAL_POSITION_LAT, as_bits (std::llround (latitude_at (step) * 1e7)));
  put (payload, position, GLOBAL_POSITION_LON, as_bits (std::llround (longitude_at (step) * 1e7)));
  put (payload, position, GLOBAL_POSITION_ALT, as_bits (gint64 (520000 + (step % 1000) * 10)));
  /* About 1 cm a step north-east, as a survey at walking pace and 30
   * frames a second sees it; cm/s. */
  put (payload, position, GLOBAL_POSITION_VX, as_bits (21 + gint64 (step % 10)));
  put (payload, position, GLOBAL_POSITION_VY, as_bits (21 - gint64 (step % 10)));
  put (payload, position, GLOBAL_POSITION_VZ, as_bits (-1));
  put (payload, position, GLOBAL_POSITION_HDG,
      guint64 (std::lround (yaw_at (step) * 100.0)) % 36000);
  if (!send (position->id, payload, position->full_length))
    return false;

  std::memset (payload, 0, sizeof payload);
  const MavlinkMessageInfo *attitude = mavlink_message_info (MAVLINK_MSG_ATTITUDE);
  /* Yaw from -180 to 180 degrees, as autopilots send it. */
  const gdouble yaw = yaw_at (step);
  put (payload, attitude, ATTITUDE_BOOT_MS, now_ms);
  put_float (payload, attitude, ATTITUDE_ROLL, gfloat (radians (roll_at (step))));
  put_float (payload, attitude, ATTITUDE_PITCH, gfloat (radians (pitch_at (step))));
  put_float (payload, attitude, ATTITUDE_YAW, gfloat (radians (yaw > 180.0 ? yaw - 360.0 : yaw)));
  return send (attitude->id, payload, attitude->full_length);
}

bool
BenchMavlink::wait_read (gint64 timeout_us) const
{
  const gint64 deadline = g_get_monotonic_time () + timeout_us;
  do {
    /* A datagram sent to the loopback is in the receiving socket's queue,
     * and its reader woken, when the send returns: an empty queue and a
     * sleeping reader mean that it has been read and handed on. */
    guint sockets = 0;
    guint64 queued = 0;
    if (!bound_sockets (sockets, queued) || sockets == 0)
      return false;
    if (queued == 0 && std::all_of (listeners_.begin (), listeners_.end (),
                           [] (pid_t thread) { return thread_state (thread) == 'S'; }))
      return true;
    g_thread_yield ();
  } while (g_get_monotonic_time () < deadline);
  return false;
}
