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

#include "gpsdsubscriber.h"
#include "mavlinkclient.h"

#include <cmath>
#include <optional>


/* The position, the attitudes, the events and the clock, as a gpsd
 * subscriber has them. */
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

  /* The connection's thread: a reading joins the attitude history in
   * degrees; one that came late (before the newest, by less than
   * LATE_US) is dropped. */
  static constexpr gint64 LATE_US = G_USEC_PER_SEC;
  void add_attitude (const MavlinkAttitudeReading &reading)
  {
    if (newest_us_ && reading.instant_us < *newest_us_ &&
        reading.instant_us > *newest_us_ - LATE_US)
      return;
    newest_us_ = reading.instant_us;
    AttitudeSample sample;
    sample.instant_us = reading.instant_us;
    const gdouble yaw = std::fmod (reading.yaw * 180.0 / G_PI, 360.0);
    sample.yaw = yaw < 0.0 ? yaw + 360.0 : yaw;
    sample.pitch = reading.pitch * 180.0 / G_PI;
    sample.roll = reading.roll * 180.0 / G_PI;
    position.add_attitude (sample);
  }

private:
  /* The connection's thread's own. */
  std::optional<gint64> newest_us_;
};

#endif /* EXIFMUX_MAVLINK_SUBSCRIBER_H */
