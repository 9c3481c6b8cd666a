/* exifmux: the subscriber's side a MAVLink connection sees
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

#ifndef EXIFMUX_MAVLINK_SUBSCRIBER_H
#define EXIFMUX_MAVLINK_SUBSCRIBER_H

#include "feedpolled.h"
#include "gpsdsubscriber.h"
#include "mavlinkclient.h"


/* The position, the events and the clock as a gpsd subscriber has them,
 * and the attitudes beside. */
class MavlinkSubscriber
{
public:
  MavlinkSubscriber (guint8 system, gdouble timeout_seconds, GpsdSubscription::Listener listener,
      GpsdSubscription::ClockListener clock_listener)
      : system (system), position (timeout_seconds, std::move (listener), std::move (clock_listener))
  {}
  MavlinkSubscriber (const MavlinkSubscriber &) = delete;
  MavlinkSubscriber &operator= (const MavlinkSubscriber &) = delete;

  const guint8 system;
  GpsdSubscriber position;

  /* The connection's thread. */
  void add_attitude (const MavlinkAttitudeReading &reading)
  {
    polled_attitudes_.update ([&] (MavlinkAttitudes &attitudes) {
      attitudes.add (reading);
      return true;
    });
  }

  /* The poller. */
  bool poll (MavlinkAttitudes &attitudes, guint64 &seen)
  {
    return polled_attitudes_.take (attitudes, seen);
  }

private:
  FeedPolled<MavlinkAttitudes> polled_attitudes_;
};

#endif /* EXIFMUX_MAVLINK_SUBSCRIBER_H */
