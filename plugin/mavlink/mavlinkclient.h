/* exifmux: a MAVLink source's address and its subscriptions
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

#ifndef EXIFMUX_MAVLINK_CLIENT_H
#define EXIFMUX_MAVLINK_CLIENT_H

#include "fixhistory.h"
#include "gpsdclient.h"
#include "mavlinktracker.h"

#include <glib.h>

#include <memory>
#include <string>

struct MavlinkAddress
{
  /* UDP: listen on host (empty: any IPv4 address) and port; TCP: connect. */
  bool udp = true;
  std::string host;
  guint16 port = 0;
};

/* "udp://[HOST]:PORT" (HOST an IP address, IPv6 in brackets, or
 * "localhost") or "tcp://HOST:PORT" (HOST a name or an address), PORT 1 to
 * 65535; false with @error, a sentence, for anything else. */
bool mavlink_parse_address (const char *text, MavlinkAddress &address, std::string &error);
/* The address as mavlink_parse_address () reads it, written the one way. */
std::string mavlink_join_address (const MavlinkAddress &address);

class MavlinkSubscription
{
public:
  /* Starts following @system (0: the first that sends a HEARTBEAT from an
   * autopilot) at @address, on the connection to it this process shares.
   * The listeners as GpsdSubscription's: called on the connection's
   * thread, never after the subscription is destroyed; a new subscription
   * to a connection that is up is told CONNECTED and the current fix.
   * nullptr when the connection's thread cannot be started. */
  static std::unique_ptr<MavlinkSubscription> create (const MavlinkAddress &address,
      guint8 system, gdouble fix_timeout_seconds, GpsdSubscription::Listener listener,
      GpsdSubscription::ClockListener clock_listener = nullptr);

  /* Waits for a call of the listener in progress; none follows. May be
   * called from the listener. */
  ~MavlinkSubscription ();
  MavlinkSubscription (const MavlinkSubscription &) = delete;
  MavlinkSubscription &operator= (const MavlinkSubscription &) = delete;

  /* Any one thread each (the streaming thread), as GpsdSubscription's:
   * TRUE with a copy when it changed since the last call that returned
   * TRUE; the first call always does. Cheap when nothing changed: one
   * atomic load. */
  bool poll (GpsdFix &fix);
  bool poll (FixHistory &history, size_t newest = FixHistory::CAPACITY);
  /* The vehicle's attitudes (ATTITUDE), in degrees. */
  bool poll (AttitudeHistory &attitudes, size_t newest = AttitudeHistory::CAPACITY);
  void prefetch () const;

  /* As mavlink_join_address () writes it. */
  const std::string &address () const;

  struct Impl;

private:
  explicit MavlinkSubscription (std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

#endif /* EXIFMUX_MAVLINK_CLIENT_H */
