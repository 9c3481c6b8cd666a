/* exifmux: the EXIF fields of a frame, from tags, the fix and the header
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

#include "exiffields.h"

#include "gstexifmux.h"

#include <cmath>
#include <cstring>

namespace {

/* Altitudes are written as a rational of millimetres. */
constexpr gdouble ALTITUDE_DENOMINATOR = 1000.0;

/* Assigns in place, so that an unchanged string costs no allocation. */
void
set_tag_string (std::optional<std::string> &field, const GstTagList *tags, const gchar *tag)
{
  const gchar *value = nullptr;
  if (tags != nullptr && gst_tag_list_peek_string_index (tags, tag, 0, &value) &&
      value != nullptr) {
    if (!field)
      field.emplace ();
    field->assign (value);
  } else {
    field.reset ();
  }
}

std::optional<gdouble>
tag_double (const GstTagList *tags, const gchar *tag)
{
  gdouble value = 0.0;
  if (tags != nullptr && gst_tag_list_get_double_index (tags, tag, 0, &value))
    return value;
  return std::nullopt;
}

/* Whether a value fits its GPS field: finite and inside -90..90 (latitude),
 * -180..180 (longitude), 0..360 (direction), or small enough for a rational
 * of millimetres (altitude). */
bool
latitude_is_valid (gdouble latitude)
{
  return std::isfinite (latitude) && std::fabs (latitude) <= 90.0;
}

bool
longitude_is_valid (gdouble longitude)
{
  return std::isfinite (longitude) && std::fabs (longitude) <= 180.0;
}

bool
altitude_is_valid (gdouble altitude)
{
  return std::isfinite (altitude) && std::fabs (altitude) * ALTITUDE_DENOMINATOR <= G_MAXUINT32;
}

bool
direction_is_valid (gdouble direction)
{
  return std::isfinite (direction) && direction >= 0.0 && direction <= 360.0;
}

/* Leaves out a value its field cannot hold, noting it in @omitted. */
void
check (std::optional<gdouble> &value, bool (*valid) (gdouble), ExifOmittedBit bit,
    gdouble &omitted_value, ExifOmitted &omitted)
{
  if (!value || valid (*value))
    return;
  omitted.bits |= bit;
  omitted_value = *value;
  value.reset ();
}

/* Leaves out the position and direction values their fields cannot hold. */
void
check_position_and_direction (ExifFields &fields, ExifOmitted &omitted)
{
  check (fields.latitude, latitude_is_valid, EXIF_OMITTED_LATITUDE, omitted.latitude, omitted);
  check (fields.longitude, longitude_is_valid, EXIF_OMITTED_LONGITUDE, omitted.longitude, omitted);
  check (fields.direction, direction_is_valid, EXIF_OMITTED_DIRECTION, omitted.direction, omitted);
}

} // namespace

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

ExifOmitted
exif_fields_set_fix (const ExifFix &fix, ExifFields &fields)
{
  fields.latitude.reset ();
  fields.longitude.reset ();
  fields.direction.reset ();
  if (fix.valid_pos) {
    fields.latitude = fix.latitude;
    fields.longitude = fix.longitude;
  }
  if (fix.valid_heading)
    fields.direction = fix.heading;

  ExifOmitted omitted;
  check_position_and_direction (fields, omitted);
  /* A fix's position is one measurement: half of it would place the frame
   * on a line, not at a point. */
  if (fields.latitude.has_value () != fields.longitude.has_value ()) {
    fields.latitude.reset ();
    fields.longitude.reset ();
  }
  return omitted;
}

ExifOmitted
exif_fields_from_tags (const GstTagList *tags, const ExifFix *fix, ExifFields &fields)
{
  set_tag_string (fields.make, tags, GST_TAG_DEVICE_MANUFACTURER);
  set_tag_string (fields.model, tags, GST_TAG_DEVICE_MODEL);
  set_tag_string (fields.software, tags, GST_TAG_APPLICATION_NAME);
  set_tag_string (fields.serial, tags, GST_EXIF_MUX_TAG_SERIAL);

  fields.time.reset ();
  GstDateTime *raw = nullptr;
  if (tags != nullptr && gst_tag_list_get_date_time_index (tags, GST_TAG_DATE_TIME, 0, &raw)) {
    g_autoptr (GstDateTime) date_time = raw;
    ExifTime time;
    if (exif_time_from_date_time (date_time, time))
      fields.time = time;
  }

  ExifOmitted omitted;
  fields.altitude = tag_double (tags, GST_TAG_GEO_LOCATION_ELEVATION);
  check (fields.altitude, altitude_is_valid, EXIF_OMITTED_ALTITUDE, omitted.altitude, omitted);

  if (fix != nullptr) {
    const ExifOmitted from_fix = exif_fields_set_fix (*fix, fields);
    omitted.bits |= from_fix.bits;
    omitted.latitude = from_fix.latitude;
    omitted.longitude = from_fix.longitude;
    omitted.direction = from_fix.direction;
    return omitted;
  }

  fields.latitude = tag_double (tags, GST_TAG_GEO_LOCATION_LATITUDE);
  fields.longitude = tag_double (tags, GST_TAG_GEO_LOCATION_LONGITUDE);
  fields.direction = tag_double (tags, GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION);
  check_position_and_direction (fields, omitted);
  return omitted;
}

void
exif_fields_set_frame (ExifFields &fields, const JpegHeader &header)
{
  fields.width = header.width;
  fields.height = header.height;

  const bool density =
      header.jfif.size != 0 && header.x_density != 0 && header.y_density != 0 &&
      (header.density_unit == JPEG_DENSITY_PER_INCH || header.density_unit == JPEG_DENSITY_PER_CM);
  fields.resolution_unit = density && header.density_unit == JPEG_DENSITY_PER_CM ? 3 : 2;
  fields.x_resolution = density ? header.x_density : 72;
  fields.y_resolution = density ? header.y_density : 72;

  fields.color_space = header.icc ? 0xffff : 1;

  /* Y, Cb, Cr for colour frames; R, G, B when the frame says so; the
   * components that do not exist are 0. */
  static const guint8 ycbcr[4] = { 1, 2, 3, 0 }, rgb[4] = { 4, 5, 6, 0 }, gray[4] = { 1, 0, 0, 0 },
                      none[4] = { 0, 0, 0, 0 };
  const guint8 *order = none;
  if (header.components == 3)
    order = header.rgb ? rgb : ycbcr;
  else if (header.components == 1)
    order = gray;
  std::memcpy (fields.components, order, sizeof (fields.components));
}
