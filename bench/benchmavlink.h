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

#ifndef VANTREL_BENCH_MAVLINK_H
#define VANTREL_BENCH_MAVLINK_H

#include "gstref.h"

#include <gio/gio.h>
#include <glib.h>

#include <sys/types.h>

#include <string>
#include <vector>

/* Sends MAVLink 2 datagrams of system 1, one message each, to a port on
 * 127.0.0.1 that an exifmux listens on ("mavlink"). Times are the real
 * time since start (): the controller boots then, and its SYSTEM_TIME
 * puts that boot on the system clock, so that each frame that follows a
 * message lies just after it. */
class BenchMavlink
{
public:
  /* Picks a free port and opens the sending socket; false, with a message
   * on stderr, when it cannot. */
  bool start ();

  /* "udp://127.0.0.1:PORT", for "mavlink". */
  std::string address () const;

  /* The sockets of the whole system bound to the port (/proc/net/udp),
   * and the bytes waiting in their receive queues; false when the table
   * cannot be read. */
  bool bound_sockets (guint &sockets, guint64 &queued) const;

  /* Once the element listens: remembers the threads of this process
   * named "mavlink" as the connection's, and waits until its socket is
   * bound. Call hello () after it; false after @timeout_us. */
  bool find_listener (const std::vector<pid_t> &threads_before, gint64 timeout_us);

  /* HEARTBEAT (a quadrotor's autopilot), SYSTEM_TIME and GPS_RAW_INT (a 3D
   * fix with its accuracies). */
  bool hello ();

  /* A GLOBAL_POSITION_INT and an ATTITUDE that are new at every @step:
   * position, altitude, velocity, yaw, pitch and roll all move. */
  bool send_step (guint64 step);

  /* Waits until the connection's socket holds nothing and its thread is
   * asleep again: it has read and handed on all that was sent. */
  bool wait_read (gint64 timeout_us) const;

  /* What send_step () sends, in degrees. */
  static gdouble latitude_at (guint64 step) { return 48.137154 + gdouble (step) * 1e-7; }
  static gdouble longitude_at (guint64 step) { return 11.576124 + gdouble (step) * 1e-7; }
  static gdouble yaw_at (guint64 step);
  static gdouble pitch_at (guint64 step);
  static gdouble roll_at (guint64 step);

  /* The threads of this process named @name. */
  static std::vector<pid_t> threads_named (const char *name);

private:
  bool send (guint32 message, const guint8 *payload, gsize length);
  guint32 boot_ms () const;

  vantrel::Ref<GSocket> socket_;
  vantrel::Ref<GSocketAddress> target_;
  guint16 port_ = 0;
  gint64 boot_real_us_ = 0;
  guint8 sequence_ = 0;
  /* The element's connection threads, found by find_listener (). */
  std::vector<pid_t> listeners_;
};

#endif /* VANTREL_BENCH_MAVLINK_H */
