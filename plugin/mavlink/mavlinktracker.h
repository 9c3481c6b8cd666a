/* exifmux: what one MAVLink system's messages mean for each subscriber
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

#ifndef EXIFMUX_MAVLINK_TRACKER_H
#define EXIFMUX_MAVLINK_TRACKER_H

#include "feedfollowers.h"
#include "gpsclock.h"
#include "gpsdclient.h"
#include "mavlinkdecode.h"
#include "positionsample.h"

#include <glib.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/* The vehicle's attitude at one instant. */
struct MavlinkAttitudeReading
{
  /* On the system's real-time clock, as PositionSample::instant_us. */
  gint64 instant_us = 0;
  /* Radians: roll right wing down, pitch nose up, yaw clockwise from
   * north, as ATTITUDE sends them. */
  gdouble roll = 0.0, pitch = 0.0, yaw = 0.0;
};

struct MavlinkChange
{
  gpointer subscriber;
  std::optional<GpsdFix> fix;
  std::optional<GpsdEvent> event;
  std::optional<PositionSample> sample = std::nullopt;
  std::optional<MavlinkAttitudeReading> attitude = std::nullopt;
  std::optional<gdouble> clock_offset = std::nullopt;
};

using MavlinkChanges = std::vector<MavlinkChange>;

/* The boot time of a controller on the system clock, from the receipt
 * times of its messages: the least latency of the last few. */
class MavlinkBootClock
{
public:
  static constexpr size_t WINDOW = 20;
  gint64 instant (gint64 boot_us, gint64 receipt_us);
  void reset () { *this = MavlinkBootClock (); }

private:
  std::array<gint64, WINDOW> differences_{};
  size_t count_ = 0;
  size_t next_ = 0;
};

class MavlinkTracker
{
public:
  /* A stream that sends frames but nothing valid this long is told. */
  static constexpr gint64 NOTHING_VALID_US = 2 * G_USEC_PER_SEC;

  /* @address for the messages; @system, the one followed (0: the first
   * that sends a HEARTBEAT from an autopilot). */
  MavlinkTracker (const std::string &address, guint8 system);

  guint8 requested_system () const { return requested_; }
  /* The system followed; 0 until one is chosen. */
  guint8 system () const { return system_; }

  /* @subscriber comes and is told what the others know: CONNECTED, the
   * clock offset, and the fix while younger than @timeout_seconds. */
  void add (gpointer subscriber, gdouble timeout_seconds, gint64 now, MavlinkChanges &changes);
  void remove (gpointer subscriber);
  bool empty () const { return followers_.empty (); }

  /* One frame read (of any system). */
  void frame (const MavlinkFrame &frame, gint64 now, gint64 now_real, MavlinkChanges &changes);
  /* One read (a datagram, a chunk of the stream) is done: told once when
   * the stream has sent nothing valid for NOTHING_VALID_US, with what
   * @skipped says was skipped. */
  void read_done (
      gint64 now, const std::function<std::string ()> &skipped, MavlinkChanges &changes);
  /* The connection ended (TCP): every fix with it. */
  void lost (const std::string &why, MavlinkChanges &changes);
  /* The fixes whose timeout has passed at @now lapse. */
  void expire (gint64 now, MavlinkChanges &changes);
  /* When the first fix held lapses; -1 when none is held. */
  gint64 next_deadline () const;

  /* Frames of other systems, and messages refused by their values. */
  guint64 other_system () const { return other_system_; }
  guint64 refused () const { return refused_; }

private:
  bool choose (const MavlinkFrame &frame);
  void follow_system_time (const MavlinkSystemTime &time);
  void follow_gps_raw (const MavlinkGpsRaw &raw, MavlinkChanges &changes);
  void follow_position (const MavlinkGlobalPosition &position, gint64 now, gint64 now_real,
      MavlinkChanges &changes);
  void follow_attitude (const MavlinkAttitude &attitude, gint64 now_real, MavlinkChanges &changes);
  /* The instant of @boot_ms on the system clock, and its UTC time. */
  void map_time (guint32 boot_ms, gint64 now_real, gint64 &instant_us, gint64 &utc_us,
      MavlinkChanges &changes);
  void rebooted (guint32 boot_ms);
  void end_fix (const std::string &why, bool warn_others, MavlinkChanges &changes);

  const std::string address_;
  const guint8 requested_;
  guint8 system_;
  FeedFollowers<MavlinkChange> followers_;
  bool answered_ = false;

  /* The latest GPS_RAW_INT's; none before the first. */
  std::optional<MavlinkGpsRaw> raw_;
  /* The controller's boot on UTC, from SYSTEM_TIME; the latest boot time
   * seen, to find a reboot. */
  std::optional<gint64> boot_utc_us_;
  std::optional<guint32> last_boot_ms_;
  GpsClock clock_;
  MavlinkBootClock boot_clock_;

  GpsdFix fix_;
  bool have_fix_ = false;
  gint64 fix_time_ = 0;
  PositionSample sample_;

  std::optional<std::string> outage_;
  bool valid_since_read_ = false;
  gint64 silent_since_ = -1;
  bool nothing_valid_told_ = false;
  guint64 other_system_ = 0;
  guint64 refused_ = 0;
};

#endif /* EXIFMUX_MAVLINK_TRACKER_H */
