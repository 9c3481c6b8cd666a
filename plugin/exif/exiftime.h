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

#ifndef EXIFMUX_EXIF_TIME_H
#define EXIFMUX_EXIF_TIME_H

#include <gst/gst.h>

/* A date and time as EXIF writes it, each text NUL-terminated. */
struct ExifTime
{
  /* "YYYY:MM:DD HH:MM:SS", local to the zone of @offset. */
  gchar date_time[20];
  /* Milliseconds, "000" to "999", or "" when not known. */
  gchar sub_sec[4];
  /* The zone's offset from UTC, "+HH:MM" or "-HH:MM", or "" when not known. */
  gchar offset[7];
};

/* The size of GPSDateStamp, "YYYY:MM:DD" and its NUL. */
#define EXIF_GPS_DATE_SIZE 11

/* GPSDateStamp's text of a UTC day, from GLib's calendar. The text of the
 * last day asked for is kept: a fix moving every frame costs a calendar
 * look-up only when its day changes. */
class GpsDateText
{
public:
  /* "YYYY:MM:DD" of @day, days since 1970-01-01; years 1 to 9999. */
  const gchar *of_day (gint64 day);

private:
  gint64 day_ = G_MININT64;
  gchar text_[EXIF_GPS_DATE_SIZE] = "";
};

/* The "datetime" tag's date and time, with its sub-seconds when it has any
 * and its zone when it has a time; FALSE when it has no day. */
bool exif_time_from_date_time (const GstDateTime *date_time, ExifTime &out);

#endif /* EXIFMUX_EXIF_TIME_H */
