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

#include <atomic>
#include <mutex>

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
    std::lock_guard<std::mutex> guard (attitude_mutex_);
    attitudes_.add (reading);
    attitude_generation_.fetch_add (1, std::memory_order_release);
  }

  /* The poller. */
  bool poll (MavlinkAttitudes &attitudes, guint64 &seen)
  {
    if (attitude_generation_.load (std::memory_order_acquire) == seen)
      return false;
    std::lock_guard<std::mutex> guard (attitude_mutex_);
    attitudes = attitudes_;
    seen = attitude_generation_.load (std::memory_order_relaxed);
    return true;
  }

private:
  alignas (64) std::atomic<guint64> attitude_generation_{ 0 };
  std::mutex attitude_mutex_; /* guards attitudes_, and the generation's changes */
  MavlinkAttitudes attitudes_;
};

#endif /* EXIFMUX_MAVLINK_SUBSCRIBER_H */
