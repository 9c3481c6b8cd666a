/* exifmux: dates and times as EXIF writes them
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

#include "exiftime.h"

#include <cmath>
#include <cstdlib>

#define SECONDS_PER_DAY 86400

const gchar *
GpsDateText::of_day (gint64 day)
{
  if (day == day_)
    return text_;
  g_autoptr (GDateTime) when = g_date_time_new_from_unix_utc (day * SECONDS_PER_DAY);
  gint year = 0, month = 0, mday = 0;
  if (when != nullptr)
    g_date_time_get_ymd (when, &year, &month, &mday);
  g_snprintf (text_, sizeof (text_), "%04d:%02d:%02d", year, month, mday);
  day_ = day;
  return text_;
}

bool
exif_time_from_date_time (const GstDateTime *date_time, ExifTime &out)
{
  auto *dt = const_cast<GstDateTime *> (date_time);
  if (dt == nullptr || !gst_date_time_has_day (dt))
    return false;

  gint hour = 0, minute = 0, second = 0;
  if (gst_date_time_has_time (dt)) {
    hour = gst_date_time_get_hour (dt);
    minute = gst_date_time_get_minute (dt);
    if (gst_date_time_has_second (dt))
      second = gst_date_time_get_second (dt);
  }
  g_snprintf (out.date_time, sizeof (out.date_time), "%04d:%02d:%02d %02d:%02d:%02d",
      gst_date_time_get_year (dt), gst_date_time_get_month (dt), gst_date_time_get_day (dt), hour,
      minute, second);

  out.sub_sec[0] = '\0';
  if (gst_date_time_has_second (dt) && gst_date_time_get_microsecond (dt) != 0)
    g_snprintf (
        out.sub_sec, sizeof (out.sub_sec), "%03d", gst_date_time_get_microsecond (dt) / 1000);

  out.offset[0] = '\0';
  if (gst_date_time_has_time (dt)) {
    const gint minutes = gint (std::lround (gst_date_time_get_time_zone_offset (dt) * 60.0));
    const gint magnitude = std::abs (minutes);
    if (magnitude < 100 * 60)
      g_snprintf (out.offset, sizeof (out.offset), "%c%02d:%02d", minutes < 0 ? '-' : '+',
          magnitude / 60, magnitude % 60);
  }
  return true;
}
