/* exifmux: the GPS values, one row each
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

#include "gpsfields.h"

#include "exifbytes.h"
#include "exiffields.h"
#include "exiftime.h"
#include "rounding.h"

#include <gst/tag/tag.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

/* Seconds of arc are written in millionths: 1e-6" is below 3e-10 degrees. */
constexpr std::int64_t MICRO_ARCSEC_PER_DEGREE = 3600LL * 1000000LL;
/* Altitudes in millimetres; speeds, errors and dilutions in thousandths. */
constexpr guint32 THOUSANDTHS = 1000;
constexpr guint32 DIRECTION_DENOMINATOR = 1000000;
constexpr gdouble KMH_PER_MPS = 3.6;
constexpr gint64 MS_PER_DAY = 86400000;

/* 0001-01-01T00:00:00Z and 9999-12-31T23:59:59.999Z, in milliseconds since
 * the epoch: the years GPSDateStamp can write. */
constexpr gdouble MIN_GPS_TIME_MS = -62135596800000.0;
constexpr gdouble MAX_GPS_TIME_MS = 253402300799999.0;

/* Whether a value fits its field: finite, and in range for its unit. */
bool
latitude_is_valid (gdouble value)
{
  return std::isfinite (value) && std::fabs (value) <= 90.0;
}

bool
longitude_is_valid (gdouble value)
{
  return std::isfinite (value) && std::fabs (value) <= 180.0;
}

/* A rational of millimetres, either sign (the ref holds it). */
bool
altitude_is_valid (gdouble value)
{
  return std::isfinite (value) && std::fabs (value) * THOUSANDTHS <= G_MAXUINT32;
}

bool
direction_is_valid (gdouble value)
{
  return std::isfinite (value) && value >= 0.0 && value <= 360.0;
}

/* A rational of thousandths: not negative, small enough. */
bool
thousandths_is_valid (gdouble value)
{
  return std::isfinite (value) && value >= 0.0 && value * THOUSANDTHS <= G_MAXUINT32;
}

bool
gps_time_is_valid (gdouble ms)
{
  return ms >= MIN_GPS_TIME_MS && ms <= MAX_GPS_TIME_MS;
}

bool
measure_mode_is_valid (gdouble mode)
{
  return mode == 2.0 || mode == 3.0;
}

bool
differential_is_valid (gdouble value)
{
  return value == 0.0 || value == 1.0;
}

/* Degrees, minutes and seconds of |value|, from one integer count of
 * millionths of a second so that no rounding carries into 60. */
void
write_coordinate (guint8 *at, guint8 *, gdouble value, GpsDateText &)
{
  const std::int64_t total =
      round_half_away (std::fabs (value) * gdouble (MICRO_ARCSEC_PER_DEGREE));
  const std::int64_t rest = total % MICRO_ARCSEC_PER_DEGREE;
  exif_put_rational (at, guint32 (total / MICRO_ARCSEC_PER_DEGREE), 1);
  exif_put_rational (at + 8, guint32 (rest / (60LL * 1000000LL)), 1);
  exif_put_rational (at + 16, guint32 (rest % (60LL * 1000000LL)), 1000000);
}

void
write_altitude (guint8 *at, guint8 *, gdouble value, GpsDateText &)
{
  exif_put_rational (at, guint32 (round_half_away (std::fabs (value) * THOUSANDTHS)), THOUSANDTHS);
}

/* EXIF's directions end below 360: a full turn, also one rounded up to it,
 * is written as 0. */
void
write_direction (guint8 *at, guint8 *, gdouble value, GpsDateText &)
{
  exif_put_rational (at,
      guint32 (round_half_away (value * DIRECTION_DENOMINATOR) % (360LL * DIRECTION_DENOMINATOR)),
      DIRECTION_DENOMINATOR);
}

void
write_thousandths (guint8 *at, guint8 *, gdouble value, GpsDateText &)
{
  exif_put_rational (at, guint32 (round_half_away (value * THOUSANDTHS)), THOUSANDTHS);
}

/* GPSTimeStamp's hours, minutes and seconds of the UTC day, in
 * milliseconds; GPSDateStamp the day itself. */
void
write_gps_time (guint8 *at, guint8 *date, gdouble value, GpsDateText &dates)
{
  const gint64 ms = round_half_away (value);
  gint64 day = ms / MS_PER_DAY;
  gint64 of_day = ms % MS_PER_DAY;
  if (of_day < 0) {
    of_day += MS_PER_DAY;
    day--;
  }
  std::memcpy (date, dates.of_day (day), EXIF_GPS_DATE_SIZE);
  exif_put_rational (at, guint32 (of_day / 3600000), 1);
  exif_put_rational (at + 8, guint32 (of_day / 60000 % 60), 1);
  exif_put_rational (at + 16, guint32 (of_day % 60000), 1000);
}

/* '2' or '3', its NUL already there. */
void
write_measure_mode (guint8 *at, guint8 *, gdouble value, GpsDateText &)
{
  at[0] = guint8 ('0' + int (value));
}

void
write_short (guint8 *at, guint8 *, gdouble value, GpsDateText &)
{
  exif_put_u16 (at, guint16 (value));
}

#define GPS_TAG(name) ExifTag (EXIF_TAG_GPS_##name)
#define NO_REF ExifTag (0), EXIF_FORMAT_ASCII, 0, nullptr

} // namespace

const GpsField GPS_FIELDS[N_GPS_VALUES] = {
  { "latitude", GST_TAG_GEO_LOCATION_LATITUDE, 1.0, latitude_is_valid, GPS_TAG (LATITUDE),
      EXIF_FORMAT_RATIONAL, 3, GPS_TAG (LATITUDE_REF), EXIF_FORMAT_ASCII, 2, "NS", write_coordinate,
      &ExifFields::latitude, "position", "%.7f", 1.0, true },
  { "longitude", GST_TAG_GEO_LOCATION_LONGITUDE, 1.0, longitude_is_valid, GPS_TAG (LONGITUDE),
      EXIF_FORMAT_RATIONAL, 3, GPS_TAG (LONGITUDE_REF), EXIF_FORMAT_ASCII, 2, "EW",
      write_coordinate, &ExifFields::longitude, nullptr, "%.7f", 1.0, true },
  { "elevation", GST_TAG_GEO_LOCATION_ELEVATION, 1.0, altitude_is_valid, GPS_TAG (ALTITUDE),
      EXIF_FORMAT_RATIONAL, 1, GPS_TAG (ALTITUDE_REF), EXIF_FORMAT_BYTE, 1, "\0\1", write_altitude,
      &ExifFields::altitude, "elevation", "%.3f", 1.0, true },
  { "capture direction", GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION, 1.0, direction_is_valid,
      GPS_TAG (IMG_DIRECTION), EXIF_FORMAT_RATIONAL, 1, GPS_TAG (IMG_DIRECTION_REF),
      EXIF_FORMAT_ASCII, 2, "TT", write_direction, &ExifFields::direction, "heading", "%.2f", 1.0,
      true },
  { "movement speed", GST_TAG_GEO_LOCATION_MOVEMENT_SPEED, KMH_PER_MPS, thousandths_is_valid,
      GPS_TAG (SPEED), EXIF_FORMAT_RATIONAL, 1, GPS_TAG (SPEED_REF), EXIF_FORMAT_ASCII, 2, "KK",
      write_thousandths, &ExifFields::speed, "speed (km/h)", "%.3f", 1.0, false },
  { "movement direction", GST_TAG_GEO_LOCATION_MOVEMENT_DIRECTION, 1.0, direction_is_valid,
      GPS_TAG (TRACK), EXIF_FORMAT_RATIONAL, 1, GPS_TAG (TRACK_REF), EXIF_FORMAT_ASCII, 2, "TT",
      write_direction, &ExifFields::track, "track", "%.2f", 1.0, false },
  { "horizontal error", GST_TAG_GEO_LOCATION_HORIZONTAL_ERROR, 1.0, thousandths_is_valid,
      GPS_TAG (H_POSITIONING_ERROR), EXIF_FORMAT_RATIONAL, 1, NO_REF, write_thousandths,
      &ExifFields::h_error, "horizontal error", "%.3f", 1.0, false },
  { "dilution of precision", nullptr, 1.0, thousandths_is_valid, GPS_TAG (DOP),
      EXIF_FORMAT_RATIONAL, 1, NO_REF, write_thousandths, &ExifFields::dop, "DOP", "%.3f", 1.0,
      false },
  { "GPS time (ms since 1970)", nullptr, 1.0, gps_time_is_valid, GPS_TAG (TIME_STAMP),
      EXIF_FORMAT_RATIONAL, 3, GPS_TAG (DATE_STAMP), EXIF_FORMAT_ASCII, EXIF_GPS_DATE_SIZE, nullptr,
      write_gps_time, &ExifFields::gps_time_ms, "GPS time (s since 1970)", "%.3f", 0.001, false },
  { "measure mode", nullptr, 1.0, measure_mode_is_valid, GPS_TAG (MEASURE_MODE), EXIF_FORMAT_ASCII,
      2, NO_REF, write_measure_mode, &ExifFields::measure_mode, "measure mode", "%.0f", 1.0,
      false },
  { "differential", nullptr, 1.0, differential_is_valid, GPS_TAG (DIFFERENTIAL), EXIF_FORMAT_SHORT,
      1, NO_REF, write_short, &ExifFields::differential, "differential", "%.0f", 1.0, false },
};

unsigned
gps_fields_present (const ExifFields &fields)
{
  unsigned bits = 0;
  for (unsigned i = 0; i < N_GPS_VALUES; i++)
    if ((fields.*GPS_FIELDS[i].member).has_value ())
      bits |= 1u << i;
  return bits;
}

bool
gps_fields_any (const ExifFields &fields)
{
  return gps_fields_present (fields) != 0;
}
