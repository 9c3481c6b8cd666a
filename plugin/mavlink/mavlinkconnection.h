/* exifmux: one MAVLink connection and the subscriptions it serves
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

#ifndef EXIFMUX_MAVLINK_CONNECTION_H
#define EXIFMUX_MAVLINK_CONNECTION_H

#include "mavlinkclient.h"
#include "mavlinksubscriber.h"

#include <glib.h>

#include <memory>
#include <string>

class MavlinkConnection
{
public:
  /* The connection to @address this process shares (one socket for all
   * its systems), made when there is none, with @subscriber added. A new
   * connection has it before its thread starts, so that nothing read
   * passes it by (the first HEARTBEAT chooses the system it follows).
   * nullptr when its thread cannot be started. */
  static std::shared_ptr<MavlinkConnection> get (
      const MavlinkAddress &address, const std::shared_ptr<MavlinkSubscriber> &subscriber);

  /* Ends the thread (joined, unless this is the thread itself) and closes
   * the socket. */
  ~MavlinkConnection ();
  MavlinkConnection (const MavlinkConnection &) = delete;
  MavlinkConnection &operator= (const MavlinkConnection &) = delete;

  /* Any thread. A subscriber is closed before it is removed. */
  void add (const std::shared_ptr<MavlinkSubscriber> &subscriber);
  void remove (const std::shared_ptr<MavlinkSubscriber> &subscriber);

  const std::string &address () const { return address_; }

  /* How many sockets this process has open for MAVLink. */
  static int open_sockets ();

  class Worker;

private:
  MavlinkConnection (const std::string &address, std::shared_ptr<Worker> worker, GThread *thread);

  const std::string address_;
  std::shared_ptr<Worker> worker_;
  GThread *thread_;
};

#endif /* EXIFMUX_MAVLINK_CONNECTION_H */
