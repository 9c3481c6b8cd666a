/* exifmux: the fix of one gpsd and its subscribers, from reports and the time
 * Copyright (C) 2026 The libvantrel authors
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
 * A fix is that of one TPV report, with the DOP of the latest SKY report
 * (which a SKY report updates in the fix held). A subscriber's fix lapses
 * after its own timeout; every subscriber's fix ends when gpsd reports the
 * device that gave it closed, reports no fix for it, or when the connection
 * is lost. A TPV with a fix mode but no position is a partial report of
 * the cycle: it leaves the fix as it is.
 */

#include "gpsdtracker.h"

#include "printable.h"

#include <algorithm>
#include <cmath>

GpsdTracker::GpsdTracker (const std::string &address, guint connect_seconds)
    : address_ (address), connect_seconds_ (connect_seconds)
{}

void
GpsdTracker::add (gpointer subscriber, gdouble timeout_seconds, gint64 now, GpsdChanges &changes)
{
  FeedFollower &follower = followers_.add (subscriber, timeout_seconds);
  if (answered_)
    changes.push_back ({ subscriber, std::nullopt, feed_event (GpsdEvent::CONNECTED, address_) });
  else if (outage_)
    changes.push_back ({ subscriber, std::nullopt, feed_event (GpsdEvent::TROUBLE, *outage_) });
  if (!clock_.synchronised ())
    changes.push_back ({ subscriber, std::nullopt, std::nullopt, std::nullopt,
        static_cast<gdouble> (clock_.offset_us ()) / G_USEC_PER_SEC });
  if (answered_ && have_fix_)
    followers_.catch_up (follower, fix_, fix_time_, now,
        have_sample_ ? std::optional (sample_) : std::nullopt, changes);
}

void
GpsdTracker::remove (gpointer subscriber)
{
  followers_.remove (subscriber);
}

bool
GpsdTracker::report (const GpsdReport &report, gint64 now, gint64 now_real, GpsdChanges &changes)
{
  if (report.report_class == GpsdReport::NONE) {
    if (!garbage_told_)
      followers_.notify_all (GpsdEvent::TROUBLE,
          "gpsd at " + address_ + " sent a line that is no JSON report; skipped", changes);
    garbage_told_ = true;
    return false;
  }
  garbage_told_ = false;
  overlong_told_ = false;

  const bool first = !answered_;
  if (first) {
    answered_ = true;
    outage_.reset ();
    followers_.notify_all (GpsdEvent::CONNECTED, address_, changes);
  }
  if (report.report_class == GpsdReport::TPV)
    follow_tpv (report, now, now_real, changes);
  else if (report.report_class == GpsdReport::GST)
    follow_gst (report, changes);
  else if (report.report_class == GpsdReport::SKY)
    follow_sky (report, changes);
  else if (report.report_class == GpsdReport::ATT)
    follow_att (report, now_real, changes);
  else if (report.report_class == GpsdReport::DEVICE)
    follow_device (report, changes);
  return first;
}

void
GpsdTracker::overlong (GpsdChanges &changes)
{
  if (overlong_told_)
    return;
  overlong_told_ = true;
  g_autofree gchar *text = g_strdup_printf (
      "gpsd at %s sent a line longer than %zu bytes; skipped", address_.c_str (), GPSD_LINE_LIMIT);
  followers_.notify_all (GpsdEvent::TROUBLE, text, changes);
}

std::string
GpsdTracker::loss_text (GpsdLoss loss, const char *reason) const
{
  const char *where = address_.c_str ();
  g_autofree gchar *text = nullptr;
  if (answered_)
    text = g_strdup_printf ("gpsd at %s went away; frames carry no GPS until it is back", where);
  else if (loss == GpsdLoss::SILENT)
    text = g_strdup_printf ("gpsd at %s does not answer within %u s; frames carry no GPS until "
                            "it answers",
        where, connect_seconds_);
  else if (loss == GpsdLoss::UNREACHABLE)
    text = g_strdup_printf ("gpsd is not reachable at %s: %s; frames carry no GPS until it "
                            "answers",
        where, reason != nullptr ? reason : "no address");
  else
    text = g_strdup_printf ("gpsd at %s closed the connection without answering; frames carry "
                            "no GPS until it answers",
        where);
  return text;
}

void
GpsdTracker::lost (GpsdLoss loss, const char *reason, GpsdChanges &changes)
{
  const std::string text = loss_text (loss, reason);
  answered_ = false;
  pdop_.reset ();
  hdop_.reset ();
  const bool first = !outage_;
  if (first)
    outage_ = text;
  end_fix (text, first, changes);
}

void
GpsdTracker::expire (gint64 now, GpsdChanges &changes)
{
  followers_.expire (
      now,
      [this] (gdouble seconds) {
        g_autofree gchar *text = g_strdup_printf (
            "gpsd at %s sent no fix for %g s; frames carry no GPS until it sends one",
            address_.c_str (), seconds);
        return std::string (text);
      },
      changes);
}

gint64
GpsdTracker::next_deadline () const
{
  return followers_.next_deadline ();
}

/* A 2D or 3D fix with a whole position in range is every subscriber's fix,
 * with the values of the report that are in range and the DOP of the
 * latest SKY report; anything less ends the fix, unless it names another
 * device than the one that gave the fix (gpsd may serve several). */
void
GpsdTracker::follow_tpv (const GpsdReport &report, gint64 now, gint64 now_real, GpsdChanges &changes)
{
  if (report.without_position)
    return;
  const bool other_device =
      have_fix_ && report.device && fix_device_ && *report.device != *fix_device_;
  if (report.fix.mode == 0 && !other_device) {
    const std::string &problem = report.problem[GPSD_VALUE_POSITION];
    if (!problem.empty ())
      end_fix ("gpsd at " + address_ + " reports " + problem,
          !value_told_[GPSD_VALUE_POSITION], changes);
    else
      end_fix ("", false, changes);
  }
  if (report.fix.mode == 0) {
    warn_values (report, changes);
    return;
  }

  fix_ = report.fix;
  fix_.dop = fix_.mode == 3 ? pdop_ : hdop_;
  fix_time_ = now;
  fix_device_ = report.device;
  fix_epv_ = report.epv;
  have_fix_ = true;
  add_sample (now_real, changes);
  followers_.give_fix (
      fix_, fix_time_, have_sample_ ? std::optional (sample_) : std::nullopt, changes);
  /* After the fix: a subscriber told of a value left out finds the fix
   * without it. */
  warn_values (report, changes);
}

/* The sample of the fix just taken, when its report had a time; the clock
 * compares that time with the receipt. */
void
GpsdTracker::add_sample (gint64 now_real, GpsdChanges &changes)
{
  have_sample_ = fix_.time_ms.has_value ();
  if (!have_sample_)
    return;
  const gint64 gps_time_us = *fix_.time_ms * 1000;
  std::optional<gdouble> clock_change;
  sample_ = PositionSample ();
  sample_.instant_us = clock_.report (gps_time_us, now_real, clock_change);
  sample_.gps_time_us = gps_time_us;
  sample_.mode = fix_.mode;
  sample_.latitude = fix_.latitude;
  sample_.longitude = fix_.longitude;
  sample_.altitude = fix_.altitude;
  sample_.speed = fix_.speed;
  sample_.track = fix_.track;
  sample_.eph = fix_.eph;
  sample_.epv = fix_epv_;
  sample_.dop = fix_.dop;
  sample_.differential = fix_.differential;
  if (deviation_time_ms_ == fix_.time_ms) {
    sample_.sigma_horizontal = deviation_horizontal_;
    sample_.sigma_vertical = deviation_vertical_;
  }
  if (clock_change)
    for (const FeedFollower &follower : followers_)
      changes.push_back (
          { follower.subscriber, std::nullopt, std::nullopt, std::nullopt, clock_change });
}

/* The deviations of an epoch; after its TPV, they complete its sample,
 * which the subscribers are given again. */
void
GpsdTracker::follow_gst (const GpsdReport &report, GpsdChanges &changes)
{
  deviation_time_ms_ = report.deviation_time_ms;
  deviation_horizontal_.reset ();
  if (report.deviation_latitude && report.deviation_longitude)
    deviation_horizontal_ = std::max (*report.deviation_latitude, *report.deviation_longitude);
  deviation_vertical_ = report.deviation_altitude;
  if (have_fix_ && have_sample_ && deviation_time_ms_ &&
      *deviation_time_ms_ * 1000 == sample_.gps_time_us) {
    sample_.sigma_horizontal = deviation_horizontal_;
    sample_.sigma_vertical = deviation_vertical_;
    for (const FeedFollower &follower : followers_)
      if (follower.mode != 0)
        changes.push_back ({ follower.subscriber, std::nullopt, std::nullopt, sample_ });
  }
  warn_values (report, changes);
}

/* Its DOPs are those of the fix held and of the fixes to come, until the
 * next one. */
void
GpsdTracker::follow_sky (const GpsdReport &report, GpsdChanges &changes)
{
  pdop_ = report.pdop;
  hdop_ = report.hdop;
  const std::optional<gdouble> dop = fix_.mode == 3 ? pdop_ : hdop_;
  if (have_fix_ && dop != fix_.dop) {
    fix_.dop = dop;
    for (const FeedFollower &follower : followers_)
      if (follower.mode != 0)
        changes.push_back ({ follower.subscriber, fix_, std::nullopt });
  }
  warn_values (report, changes);
}

/* The vehicle's attitude, whole or not at all; on the clock of the TPV
 * reports' times. */
void
GpsdTracker::follow_att (const GpsdReport &report, gint64 now_real, GpsdChanges &changes)
{
  if (report.heading && report.pitch && report.roll) {
    AttitudeSample sample;
    sample.instant_us = report.attitude_time_ms
                            ? *report.attitude_time_ms * 1000 + clock_.offset_us ()
                            : now_real;
    sample.yaw = *report.heading;
    sample.pitch = *report.pitch;
    sample.roll = *report.roll;
    for (const FeedFollower &follower : followers_) {
      GpsdChange change{ follower.subscriber, std::nullopt, std::nullopt };
      change.attitude = sample;
      changes.push_back (change);
    }
  }
  warn_values (report, changes);
}

/* "activated" 0: gpsd closed the device, which ends the fix unless the
 * report names another device than the one that gave it. A report or a fix
 * without a device name may be about any device. */
void
GpsdTracker::follow_device (const GpsdReport &report, GpsdChanges &changes)
{
  if (!have_fix_ || !report.closed)
    return;
  if (report.device && fix_device_ && *report.device != *fix_device_)
    return;
  const std::string receiver = report.device
                                   ? "the receiver " + printable (*report.device, ECHO_LIMIT)
                                   : std::string ("its receiver");
  end_fix ("gpsd at " + address_ + " reports " + receiver +
               " closed; frames carry no GPS until it sends a fix",
      false, changes);
}

/* Each value sent wrong, once per run of reports that send it so; the
 * position is told with the end of the fix. */
void
GpsdTracker::warn_values (const GpsdReport &report, GpsdChanges &changes)
{
  for (int value = 0; value < GPSD_VALUE_COUNT; value++) {
    if (!(report.checked & (1u << value)))
      continue;
    const bool bad = !report.problem[value].empty ();
    if (bad && !value_told_[value] && value != GPSD_VALUE_POSITION)
      followers_.notify_all (
          GpsdEvent::TROUBLE, "gpsd at " + address_ + " reports " + report.problem[value], changes);
    value_told_[value] = bad;
  }
}

/* Every subscriber's fix ends: those that hold one are told @why, the
 * others too when @warn_others. */
void
GpsdTracker::end_fix (const std::string &why, bool warn_others, GpsdChanges &changes)
{
  have_fix_ = false;
  have_sample_ = false;
  fix_device_.reset ();
  followers_.end_fix (why, warn_others, changes);
}

