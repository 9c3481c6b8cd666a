/* exifmux: when a frame was captured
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

#include "capturetime.h"

#include <cstdlib>

namespace {

constexpr gint64 NS_PER_SECOND = 1000000000;

/* The unix time of a reference timestamp meta, if @buffer has one. */
bool
unix_meta (GstBuffer *buffer, guint64 &timestamp)
{
  gpointer iter = nullptr;
  GstMeta *meta;
  while ((meta = gst_buffer_iterate_meta_filtered (
              buffer, &iter, GST_REFERENCE_TIMESTAMP_META_API_TYPE)) != nullptr) {
    auto *reference = reinterpret_cast<GstReferenceTimestampMeta *> (meta);
    const GstStructure *s =
        reference->reference ? gst_caps_get_structure (reference->reference, 0) : nullptr;
    if (s != nullptr && gst_structure_has_name (s, "timestamp/x-unix")) {
      timestamp = reference->timestamp;
      return true;
    }
  }
  return false;
}

} // namespace

bool
capture_time_unix_ns (GstBuffer *buffer, CaptureClock &clock, gint64 &unix_ns)
{
  guint64 meta_time = 0;
  if (unix_meta (buffer, meta_time)) {
    if (meta_time > guint64 (G_MAXINT64))
      return false;
    unix_ns = gint64 (meta_time);
    return true;
  }

  if (clock.live && clock.clock != nullptr && GST_CLOCK_TIME_IS_VALID (clock.base_time) &&
      clock.segment.format == GST_FORMAT_TIME && GST_BUFFER_PTS_IS_VALID (buffer)) {
    const GstClockTime running =
        gst_segment_to_running_time (&clock.segment, GST_FORMAT_TIME, GST_BUFFER_PTS (buffer));
    if (GST_CLOCK_TIME_IS_VALID (running) && running <= guint64 (G_MAXINT64) - clock.base_time) {
      const gint64 captured = gint64 (running + clock.base_time);
      /* The offset between the clocks moves only when the real-time clock
       * is set or slewed: reading both clocks once a second of the stream
       * keeps it to well within a millisecond. */
      if (!clock.offset_known || captured - clock.offset_at > NS_PER_SECOND ||
          clock.offset_at - captured > NS_PER_SECOND) {
        clock.offset = g_get_real_time () * 1000 - gint64 (gst_clock_get_time (clock.clock));
        clock.offset_at = captured;
        clock.offset_known = true;
      }
      return !__builtin_add_overflow (captured, clock.offset, &unix_ns);
    }
  }

  unix_ns = g_get_real_time () * 1000;
  return true;
}

bool
LocalTimeFormatter::format (gint64 unix_ns, ExifTime &out)
{
  /* Floor division, so that an instant before the epoch falls into its own
   * second. */
  gint64 second = unix_ns / NS_PER_SECOND;
  gint64 rest = unix_ns % NS_PER_SECOND;
  if (rest < 0) {
    second--;
    rest += NS_PER_SECOND;
  }

  if (second != second_) {
    second_ = second;
    if (!zone_)
      zone_.reset (g_time_zone_new_local ());
    /* The local wall-clock time, as a UTC date: one lookup of the zone's
     * offset instead of a local date, which reads the zone again. Seconds
     * this far out are outside the years 1 to 9999 in any zone. */
    constexpr gint64 LIMIT = G_GINT64_CONSTANT (1) << 40;
    gint32 offset = 0;
    g_autoptr (GDateTime) local = nullptr;
    if (second > -LIMIT && second < LIMIT) {
      offset = g_time_zone_get_offset (
          zone_.get (), g_time_zone_find_interval (zone_.get (), G_TIME_TYPE_UNIVERSAL, second));
      local = g_date_time_new_from_unix_utc (second + offset);
    }
    valid_ = local != nullptr;
    if (valid_) {
      g_snprintf (cached_.date_time, sizeof (cached_.date_time), "%04d:%02d:%02d %02d:%02d:%02d",
          g_date_time_get_year (local), g_date_time_get_month (local),
          g_date_time_get_day_of_month (local), g_date_time_get_hour (local),
          g_date_time_get_minute (local), g_date_time_get_second (local));
      const gint minutes = offset / 60;
      const gint magnitude = std::abs (minutes);
      g_snprintf (cached_.offset, sizeof (cached_.offset), "%c%02d:%02d", minutes < 0 ? '-' : '+',
          magnitude / 60, magnitude % 60);
    }
  }
  if (!valid_)
    return false;

  out = cached_;
  const int millis = int (rest / 1000000);
  out.sub_sec[0] = char ('0' + millis / 100);
  out.sub_sec[1] = char ('0' + millis / 10 % 10);
  out.sub_sec[2] = char ('0' + millis % 10);
  out.sub_sec[3] = '\0';
  return true;
}
