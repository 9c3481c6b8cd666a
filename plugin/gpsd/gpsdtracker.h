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

#ifndef EXIFMUX_GPSD_TRACKER_H
#define EXIFMUX_GPSD_TRACKER_H

#include "attitudesample.h"
#include "feedfollowers.h"
#include "gpsclock.h"
#include "gpsdclient.h"
#include "gpsdreport.h"
#include "positionsample.h"

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

/* What one subscriber is given: its new fix first (mode 0: none), then a
 * sample for its history, an attitude sample for its attitude history, the
 * event, and the clock offset in seconds when the clock rule (gpsclock.h)
 * tells a change. */
struct GpsdChange
{
  gpointer subscriber;
  std::optional<GpsdFix> fix;
  std::optional<GpsdEvent> event;
  std::optional<PositionSample> sample = std::nullopt;
  std::optional<gdouble> clock_offset = std::nullopt;
  std::optional<AttitudeSample> attitude = std::nullopt;
};

using GpsdChanges = std::vector<GpsdChange>;

/* Why a connection ended. */
enum class GpsdLoss
{
  /* The connect failed. */
  UNREACHABLE,
  /* No first report within the connect timeout. */
  SILENT,
  /* The socket closed or failed. */
  CLOSED,
};

/* The fix of one gpsd as its reports give it, and each subscriber's share
 * of it: its fix, which lapses after the subscriber's own timeout, the
 * samples for its history, and what it is told. Every time is given by the
 * caller, in microseconds: @now monotonic, @now_real on the real-time
 * clock (the receipt of a report); each call appends what it changed to
 * @changes, in order.
 *
 * Each TPV with a fix and a time is a sample keyed by that time, its
 * instant put on the system clock by the clock rule; the GST deviations of
 * the same epoch, sent before or after it, are its 1 sigma accuracies (the
 * horizontal one the larger of latitude's and longitude's).
 *
 * Each ATT report with a heading, a pitch and a roll in range is an
 * attitude sample for every subscriber: at its time moved by the clock
 * offset the TPV reports found, or at its receipt when it has no time. */
class GpsdTracker
{
public:
  /* @address for the messages; @connect_seconds, the connection's timeout. */
  GpsdTracker (const std::string &address, guint connect_seconds);

  /* @subscriber comes, and is told what the others know: that gpsd
   * answered, the clock offset while the clocks disagree, and the fix
   * (with its sample) while it is younger than @timeout_seconds, or the
   * outage. */
  void add (gpointer subscriber, gdouble timeout_seconds, gint64 now, GpsdChanges &changes);
  void remove (gpointer subscriber);

  /* One line read. True when it is the connection's first report. */
  bool report (const GpsdReport &report, gint64 now, gint64 now_real, GpsdChanges &changes);
  /* Lines longer than GPSD_LINE_LIMIT were skipped. */
  void overlong (GpsdChanges &changes);
  /* The connection ended; every fix with it. @reason is the error of an
   * UNREACHABLE. */
  void lost (GpsdLoss loss, const char *reason, GpsdChanges &changes);
  /* The fixes whose timeout has passed at @now lapse. */
  void expire (gint64 now, GpsdChanges &changes);

  /* When the first fix held lapses; -1 when none is held. */
  gint64 next_deadline () const;

private:
  void follow_tpv (const GpsdReport &report, gint64 now, gint64 now_real, GpsdChanges &changes);
  void follow_gst (const GpsdReport &report, GpsdChanges &changes);
  void add_sample (gint64 now_real, GpsdChanges &changes);
  void follow_sky (const GpsdReport &report, GpsdChanges &changes);
  void follow_att (const GpsdReport &report, gint64 now_real, GpsdChanges &changes);
  void follow_device (const GpsdReport &report, GpsdChanges &changes);
  void warn_values (const GpsdReport &report, GpsdChanges &changes);
  void end_fix (const std::string &why, bool warn_others, GpsdChanges &changes);
  std::string loss_text (GpsdLoss loss, const char *reason) const;

  const std::string address_;
  const guint connect_seconds_;
  FeedFollowers<GpsdChange> followers_;
  bool answered_ = false;

  /* The latest fix, whole, with the DOP of its time; whether it is held,
   * when it came and from which device. */
  GpsdFix fix_;
  bool have_fix_ = false;
  gint64 fix_time_ = 0;
  std::optional<std::string> fix_device_;
  std::optional<gdouble> fix_epv_;
  /* The latest SKY report's. */
  std::optional<gdouble> pdop_, hdop_;

  /* The clock of the fixes' times; the latest sample (valid while a fix
   * is held and its report had a time); the latest GST report's. */
  GpsClock clock_;
  PositionSample sample_;
  bool have_sample_ = false;
  std::optional<gint64> deviation_time_ms_;
  std::optional<gdouble> deviation_horizontal_, deviation_vertical_;

  /* Each trouble is told once while it lasts; the outage is kept for a
   * subscriber that comes during it. */
  std::optional<std::string> outage_;
  bool overlong_told_ = false;
  bool garbage_told_ = false;
  bool value_told_[GPSD_VALUE_COUNT] = {};
};

#endif /* EXIFMUX_GPSD_TRACKER_H */
