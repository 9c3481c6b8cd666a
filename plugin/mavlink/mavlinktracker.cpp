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

/*
 * A fix is that of one GLOBAL_POSITION_INT, of the mode the latest
 * GPS_RAW_INT gives (none before one, and none while its fix type is below
 * 2), with that message's HDOP and accuracies. The messages' times are the
 * controller's since its boot: SYSTEM_TIME puts the boot on UTC once the
 * controller knows the time, else the receipt times put it on the system
 * clock. A subscriber's fix lapses after its own timeout.
 */

#include "mavlinktracker.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

/* A boot time this far behind the latest: the controller restarted. */
constexpr gint64 REBOOT_MS = 10000;

} // namespace

gint64
MavlinkBootClock::instant (gint64 boot_us, gint64 receipt_us)
{
  differences_[next_] = receipt_us - boot_us;
  next_ = (next_ + 1) % WINDOW;
  count_ = std::min (count_ + 1, WINDOW);
  return boot_us + *std::min_element (differences_.begin (), differences_.begin () + count_);
}

MavlinkTracker::MavlinkTracker (const std::string &address, guint8 system)
    : address_ (address), requested_ (system), system_ (system)
{}

void
MavlinkTracker::add (gpointer subscriber, gdouble timeout_seconds, gint64 now, MavlinkChanges &changes)
{
  FeedFollower &follower = followers_.add (subscriber, timeout_seconds);
  if (answered_)
    changes.push_back ({ subscriber, std::nullopt, feed_event (GpsdEvent::CONNECTED, address_) });
  else if (outage_)
    changes.push_back ({ subscriber, std::nullopt, feed_event (GpsdEvent::TROUBLE, *outage_) });
  if (boot_utc_us_ && !clock_.synchronised ())
    changes.push_back ({ subscriber, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        static_cast<gdouble> (clock_.offset_us ()) / G_USEC_PER_SEC });
  if (have_fix_)
    followers_.catch_up (follower, fix_, fix_time_, now, sample_, changes);
}

void
MavlinkTracker::remove (gpointer subscriber)
{
  followers_.remove (subscriber);
}

/* Whether @frame is of the system followed; system 0 takes the first
 * autopilot's HEARTBEAT. */
bool
MavlinkTracker::choose (const MavlinkFrame &frame)
{
  if (system_ == 0 && frame.message == MAVLINK_MSG_HEARTBEAT && frame.system != 0) {
    MavlinkHeartbeat beat;
    if (mavlink_decode_heartbeat (frame, beat) && beat.autopilot != MAV_AUTOPILOT_INVALID)
      system_ = frame.system;
  }
  return system_ != 0 && frame.system == system_;
}

void
MavlinkTracker::frame (const MavlinkFrame &frame, gint64 now, gint64 now_real, MavlinkChanges &changes)
{
  if (!choose (frame)) {
    other_system_++;
    return;
  }
  bool valid = false;
  MavlinkSystemTime time;
  MavlinkGpsRaw raw;
  MavlinkGlobalPosition position;
  MavlinkAttitude attitude;
  MavlinkHeartbeat beat;
  switch (frame.message) {
    case MAVLINK_MSG_HEARTBEAT:
      valid = mavlink_decode_heartbeat (frame, beat);
      break;
    case MAVLINK_MSG_SYSTEM_TIME:
      valid = mavlink_decode_system_time (frame, time);
      break;
    case MAVLINK_MSG_GPS_RAW_INT:
      valid = mavlink_decode_gps_raw (frame, raw);
      break;
    case MAVLINK_MSG_GLOBAL_POSITION_INT:
      valid = mavlink_decode_global_position (frame, position);
      break;
    case MAVLINK_MSG_ATTITUDE:
      valid = mavlink_decode_attitude (frame, attitude);
      break;
  }
  if (!valid) {
    refused_++;
    return;
  }
  valid_since_read_ = true;
  if (!answered_) {
    answered_ = true;
    outage_.reset ();
    g_autofree gchar *text = g_strdup_printf ("%s (system %u)", address_.c_str (), system_);
    followers_.notify_all (GpsdEvent::CONNECTED, text, changes);
  }
  switch (frame.message) {
    case MAVLINK_MSG_SYSTEM_TIME:
      follow_system_time (time);
      break;
    case MAVLINK_MSG_GPS_RAW_INT:
      follow_gps_raw (raw, changes);
      break;
    case MAVLINK_MSG_GLOBAL_POSITION_INT:
      follow_position (position, now, now_real, changes);
      break;
    case MAVLINK_MSG_ATTITUDE:
      follow_attitude (attitude, now_real, changes);
      break;
  }
}

/* The boot time going back: the mappings of the old boot no longer hold. */
void
MavlinkTracker::rebooted (guint32 boot_ms)
{
  if (last_boot_ms_ && static_cast<gint64> (boot_ms) + REBOOT_MS < *last_boot_ms_) {
    boot_utc_us_.reset ();
    clock_.reset ();
    boot_clock_.reset ();
  }
  last_boot_ms_ = boot_ms;
}

void
MavlinkTracker::follow_system_time (const MavlinkSystemTime &time)
{
  rebooted (time.boot_ms);
  if (time.unix_us == 0)
    return;
  const gint64 boot_utc = static_cast<gint64> (time.unix_us) - static_cast<gint64> (time.boot_ms) * 1000;
  if (!boot_utc_us_)
    clock_.reset ();
  boot_utc_us_ = boot_utc;
}

void
MavlinkTracker::map_time (guint32 boot_ms, gint64 now_real, gint64 &instant_us, gint64 &utc_us,
    MavlinkChanges &changes)
{
  rebooted (boot_ms);
  const gint64 boot_us = static_cast<gint64> (boot_ms) * 1000;
  if (!boot_utc_us_) {
    instant_us = boot_clock_.instant (boot_us, now_real);
    utc_us = instant_us;
    return;
  }
  utc_us = *boot_utc_us_ + boot_us;
  std::optional<gdouble> change;
  instant_us = clock_.report (utc_us, now_real, change);
  if (change)
    for (const FeedFollower &follower : followers_)
      changes.push_back ({ follower.subscriber, std::nullopt, std::nullopt, std::nullopt,
          std::nullopt, change });
}

void
MavlinkTracker::follow_gps_raw (const MavlinkGpsRaw &raw, MavlinkChanges &changes)
{
  raw_ = raw;
  if (raw.fix_type < 2 && have_fix_)
    end_fix ("", false, changes);
}

void
MavlinkTracker::follow_position (const MavlinkGlobalPosition &position, gint64 now,
    gint64 now_real, MavlinkChanges &changes)
{
  if (!raw_ || raw_->fix_type < 2)
    return;
  GpsdFix fix;
  fix.mode = raw_->fix_type >= 3 ? 3 : 2;
  fix.latitude = position.latitude;
  fix.longitude = position.longitude;
  if (fix.mode == 3)
    fix.altitude = position.altitude;
  const gdouble speed = std::hypot (position.vn, position.ve);
  fix.speed = speed;
  if (speed > 0.0) {
    gdouble track = std::atan2 (position.ve, position.vn) * 180.0 / G_PI;
    if (track < 0.0)
      track += 360.0;
    fix.track = track >= 360.0 ? 0.0 : track;
  }
  fix.eph = raw_->h_acc;
  fix.dop = raw_->hdop;
  /* GPS_FIX_TYPE 4 to 8: DGPS, RTK float and fixed, static, PPP. */
  fix.differential = raw_->fix_type >= 4;

  gint64 instant_us, utc_us;
  map_time (position.boot_ms, now_real, instant_us, utc_us, changes);
  fix.time_ms = utc_us / 1000;

  sample_ = PositionSample ();
  sample_.instant_us = instant_us;
  sample_.gps_time_us = utc_us;
  sample_.mode = fix.mode;
  sample_.latitude = fix.latitude;
  sample_.longitude = fix.longitude;
  sample_.altitude = fix.altitude;
  sample_.speed = fix.speed;
  sample_.track = fix.track;
  /* The controller's one accuracy figure per axis, a 1 sigma one. */
  sample_.eph = raw_->h_acc;
  sample_.epv = raw_->v_acc;
  sample_.sigma_horizontal = raw_->h_acc;
  sample_.sigma_vertical = raw_->v_acc;
  sample_.dop = fix.dop;
  sample_.differential = fix.differential;

  fix_ = fix;
  fix_time_ = now;
  have_fix_ = true;
  followers_.give_fix (fix_, fix_time_, sample_, changes);
}

void
MavlinkTracker::follow_attitude (const MavlinkAttitude &attitude, gint64 now_real, MavlinkChanges &changes)
{
  MavlinkAttitudeReading reading;
  gint64 utc_us;
  map_time (attitude.boot_ms, now_real, reading.instant_us, utc_us, changes);
  reading.roll = attitude.roll;
  reading.pitch = attitude.pitch;
  reading.yaw = attitude.yaw;
  for (const FeedFollower &follower : followers_)
    changes.push_back ({ follower.subscriber, std::nullopt, std::nullopt, std::nullopt, reading });
}

void
MavlinkTracker::read_done (
    gint64 now, const std::function<std::string ()> &skipped, MavlinkChanges &changes)
{
  if (std::exchange (valid_since_read_, false)) {
    silent_since_ = -1;
    nothing_valid_told_ = false;
    return;
  }
  if (silent_since_ < 0)
    silent_since_ = now;
  if (nothing_valid_told_ || now - silent_since_ < NOTHING_VALID_US)
    return;
  nothing_valid_told_ = true;
  g_autofree gchar *text = nullptr;
  if (system_ == 0)
    text = g_strdup_printf ("MAVLink at %s sends nothing valid from an autopilot (%s); frames "
                            "carry no MAVLink data until it does",
        address_.c_str (), skipped ().c_str ());
  else
    text = g_strdup_printf ("MAVLink at %s sends nothing valid from system %u (%s); frames "
                            "carry no MAVLink data until it does",
        address_.c_str (), system_, skipped ().c_str ());
  followers_.notify_all (GpsdEvent::TROUBLE, text, changes);
}

void
MavlinkTracker::lost (const std::string &why, MavlinkChanges &changes)
{
  answered_ = false;
  raw_.reset ();
  const bool first = !outage_;
  if (first)
    outage_ = why;
  end_fix (why, first, changes);
}

void
MavlinkTracker::expire (gint64 now, MavlinkChanges &changes)
{
  followers_.expire (
      now,
      [this] (gdouble seconds) {
        g_autofree gchar *text = g_strdup_printf (
            "MAVLink at %s sent no position for %g s; frames carry no GPS until it sends one",
            address_.c_str (), seconds);
        return std::string (text);
      },
      changes);
}

gint64
MavlinkTracker::next_deadline () const
{
  return followers_.next_deadline ();
}

void
MavlinkTracker::end_fix (const std::string &why, bool warn_others, MavlinkChanges &changes)
{
  have_fix_ = false;
  followers_.end_fix (why, warn_others, changes);
}

