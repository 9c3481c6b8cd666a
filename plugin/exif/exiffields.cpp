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

#include <gst/tag/tag.h>

#include <cmath>
#include <cstring>

namespace {

/* Altitudes are written as a rational of millimetres; speeds, errors and
 * dilutions in thousandths too. */
constexpr gdouble ALTITUDE_DENOMINATOR = 1000.0;
constexpr gdouble THOUSANDTHS = 1000.0;
constexpr gdouble KMH_PER_MPS = 3.6;

/* 0001-01-01T00:00:00Z and 9999-12-31T23:59:59.999Z, in milliseconds since
 * the epoch: the years GPSDateStamp can write. */
constexpr gint64 MIN_GPS_TIME_MS = -62135596800000LL;
constexpr gint64 MAX_GPS_TIME_MS = 253402300799999LL;

/* TIFF types of the tag values. */
constexpr guint16 TYPE_SHORT = 3;
constexpr guint16 TYPE_LONG = 4;
constexpr guint16 TYPE_RATIONAL = 5;
constexpr guint16 TYPE_UNDEFINED = 7;
constexpr guint16 TYPE_SRATIONAL = 10;

/* The EXIF tags the mapping writes. */
constexpr guint16 TAG_EXPOSURE_TIME = 0x829a;
constexpr guint16 TAG_F_NUMBER = 0x829d;
constexpr guint16 TAG_FILE_SOURCE = 0xa300;
constexpr guint16 TAG_PHOTOGRAPHIC_SENSITIVITY = 0x8827;
constexpr guint16 TAG_SENSITIVITY_TYPE = 0x8830;
constexpr guint16 TAG_ISO_SPEED = 0x8833;
constexpr guint16 TAG_SHUTTER_SPEED_VALUE = 0x9201;
constexpr guint16 TAG_APERTURE_VALUE = 0x9202;
constexpr guint16 TAG_EXPOSURE_BIAS = 0x9204;
constexpr guint16 TAG_FLASH = 0x9209;
constexpr guint16 TAG_SCENE_TYPE = 0xa301;
constexpr guint16 TAG_WHITE_BALANCE = 0xa403;
constexpr guint16 TAG_FOCAL_LENGTH_35MM = 0xa405;

/* A tag's text and the value its field holds for it. */
struct Name
{
  const char *text;
  guint16 value;
};

const Name ORIENTATIONS[] = {
  { "rotate-0", 1 },
  { "flip-rotate-0", 2 },
  { "rotate-180", 3 },
  { "flip-rotate-180", 4 },
  { "flip-rotate-270", 5 },
  { "rotate-90", 6 },
  { "flip-rotate-90", 7 },
  { "rotate-270", 8 },
};
const Name EXPOSURE_PROGRAMS[] = {
  { "undefined", 0 },
  { "manual", 1 },
  { "normal", 2 },
  { "aperture-priority", 3 },
  { "shutter-priority", 4 },
  { "creative", 5 },
  { "action", 6 },
  { "portrait", 7 },
  { "landscape", 8 },
};
const Name METERING_MODES[] = {
  { "unknown", 0 },
  { "average", 1 },
  { "center-weighted-average", 2 },
  { "spot", 3 },
  { "multi-spot", 4 },
  { "pattern", 5 },
  { "partial", 6 },
  { "other", 255 },
};
const Name SOURCES[] = {
  { "other", 0 },
  { "transparent-scanner", 1 },
  { "reflex-scanner", 2 },
  { "dsc", 3 },
};
const Name EXPOSURE_MODES[] = {
  { "auto-exposure", 0 },
  { "manual-exposure", 1 },
  { "auto-bracket", 2 },
};
const Name SCENE_CAPTURE_TYPES[] = {
  { "standard", 0 },
  { "landscape", 1 },
  { "portrait", 2 },
  { "night-scene", 3 },
};
const Name GAIN_ADJUSTMENTS[] = {
  { "none", 0 },
  { "low-gain-up", 1 },
  { "high-gain-up", 2 },
  { "low-gain-down", 3 },
  { "high-gain-down", 4 },
};
const Name CONTRASTS[] = {
  { "normal", 0 },
  { "soft", 1 },
  { "hard", 2 },
};
const Name SATURATIONS[] = {
  { "normal", 0 },
  { "low-saturation", 1 },
  { "high-saturation", 2 },
};

/* A string tag whose texts each stand for one value of a field. */
struct NamedTag
{
  const char *tag;
  guint16 exif_tag;
  guint16 type;
  bool ifd0;
  const Name *names;
  gsize n_names;
};

#define NAMES(names) names, G_N_ELEMENTS (names)
const NamedTag NAMED_TAGS[] = {
  { GST_TAG_IMAGE_ORIENTATION, 0x0112, TYPE_SHORT, true, NAMES (ORIENTATIONS) },
  { GST_TAG_CAPTURING_EXPOSURE_PROGRAM, 0x8822, TYPE_SHORT, false, NAMES (EXPOSURE_PROGRAMS) },
  { GST_TAG_CAPTURING_METERING_MODE, 0x9207, TYPE_SHORT, false, NAMES (METERING_MODES) },
  { GST_TAG_CAPTURING_SOURCE, TAG_FILE_SOURCE, TYPE_UNDEFINED, false, NAMES (SOURCES) },
  { GST_TAG_CAPTURING_EXPOSURE_MODE, 0xa402, TYPE_SHORT, false, NAMES (EXPOSURE_MODES) },
  { GST_TAG_CAPTURING_SCENE_CAPTURE_TYPE, 0xa406, TYPE_SHORT, false, NAMES (SCENE_CAPTURE_TYPES) },
  { GST_TAG_CAPTURING_GAIN_ADJUSTMENT, 0xa407, TYPE_SHORT, false, NAMES (GAIN_ADJUSTMENTS) },
  { GST_TAG_CAPTURING_CONTRAST, 0xa408, TYPE_SHORT, false, NAMES (CONTRASTS) },
  { GST_TAG_CAPTURING_SATURATION, 0xa409, TYPE_SHORT, false, NAMES (SATURATIONS) },
  { GST_TAG_CAPTURING_SHARPNESS, 0xa40a, TYPE_SHORT, false, NAMES (CONTRASTS) },
};
#undef NAMES

/* A number tag written as an unsigned rational of the Exif IFD. */
const struct
{
  const char *tag;
  guint16 exif_tag;
} RATIO_TAGS[] = {
  { GST_TAG_CAPTURING_FOCAL_RATIO, TAG_F_NUMBER },
  { GST_TAG_CAPTURING_FOCAL_LENGTH, 0x920a },
  { GST_TAG_CAPTURING_DIGITAL_ZOOM_RATIO, 0xa404 },
};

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

/* A value of a rational of thousandths: finite, not negative, small enough. */
bool
thousandths_is_valid (gdouble value)
{
  return std::isfinite (value) && value >= 0.0 && value * THOUSANDTHS <= G_MAXUINT32;
}

/* Metres per second that fit GPSSpeed in km/h. */
bool
speed_is_valid (gdouble speed)
{
  return std::isfinite (speed) && thousandths_is_valid (speed * KMH_PER_MPS);
}

/* The nearest fraction of @value, as GStreamer's own EXIF writer takes it;
 * @value must be finite and within the range of gint. */
void
to_fraction (gdouble value, gint &numerator, gint &denominator)
{
  numerator = 0;
  denominator = 1;
  gst_util_double_to_fraction (value, &numerator, &denominator);
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
}

/* An unsigned rational for @value: finite, 0 to G_MAXINT. */
std::optional<ExifRatio>
ratio_of (gdouble value)
{
  if (!std::isfinite (value) || value < 0.0 || value > G_MAXINT)
    return std::nullopt;
  gint numerator, denominator;
  to_fraction (value, numerator, denominator);
  if (numerator < 0 || denominator <= 0)
    return std::nullopt;
  return ExifRatio{ guint32 (numerator), guint32 (denominator) };
}

/* Leaves out a value its field cannot hold, noting it in @omitted. */
void
check (
    std::optional<gdouble> &value, bool (*valid) (gdouble), ExifValue which, ExifOmitted &omitted)
{
  if (!value || valid (*value))
    return;
  omitted.bits |= 1u << which;
  omitted.values[which] = *value;
  value.reset ();
}

/* Leaves out the position and direction values their fields cannot hold. */
void
check_position_and_direction (ExifFields &fields, ExifOmitted &omitted)
{
  check (fields.latitude, latitude_is_valid, EXIF_VALUE_LATITUDE, omitted);
  check (fields.longitude, longitude_is_valid, EXIF_VALUE_LONGITUDE, omitted);
  check (fields.direction, direction_is_valid, EXIF_VALUE_DIRECTION, omitted);
}

/* Notes a tag whose value no field can hold. */
void
omit_tag (ExifOmitted &omitted, const GstTagList *tags, const gchar *tag)
{
  const GValue *value = gst_tag_list_get_value_index (tags, tag, 0);
  g_autofree gchar *text = value != nullptr ? g_strdup_value_contents (value) : nullptr;
  if (!omitted.tags.empty ())
    omitted.tags += ", ";
  omitted.tags += tag;
  omitted.tags += '=';
  omitted.tags += text != nullptr ? text : "?";
  omitted.bits |= EXIF_OMITTED_TAGS;
}

void
add_value (std::vector<ExifTagValue> &values, guint16 tag, guint16 type, guint32 numerator,
    guint32 denominator = 1, bool ifd0 = false)
{
  values.push_back (ExifTagValue{ tag, type, ifd0, numerator, denominator });
}

void
add_signed (std::vector<ExifTagValue> &values, guint16 tag, gdouble value)
{
  gint numerator, denominator;
  to_fraction (value, numerator, denominator);
  add_value (values, tag, TYPE_SRATIONAL, guint32 (numerator), guint32 (denominator));
}

bool
has_tag (const GstTagList *tags, const gchar *tag)
{
  return gst_tag_list_get_value_index (tags, tag, 0) != nullptr;
}

/* The image and capture tags, each to its fields as GStreamer's own EXIF
 * writer maps it; a value its fields cannot hold is left out. */
void
map_capture_tags (const GstTagList *tags, ExifFields &fields, ExifOmitted &omitted)
{
  std::vector<ExifTagValue> &values = fields.tag_values;
  values.clear ();
  fields.x_ppi.reset ();
  fields.y_ppi.reset ();
  if (tags == nullptr)
    return;

  for (const NamedTag &named : NAMED_TAGS) {
    const gchar *text = nullptr;
    if (!has_tag (tags, named.tag))
      continue;
    const Name *found = nullptr;
    if (gst_tag_list_peek_string_index (tags, named.tag, 0, &text) && text != nullptr)
      for (gsize i = 0; i < named.n_names && found == nullptr; i++)
        if (std::strcmp (named.names[i].text, text) == 0)
          found = &named.names[i];
    if (found == nullptr) {
      omit_tag (omitted, tags, named.tag);
      continue;
    }
    add_value (values, named.exif_tag, named.type, found->value, 1, named.ifd0);
    /* A digital still camera's frames are directly photographed. */
    if (named.exif_tag == TAG_FILE_SOURCE && found->value == 3)
      add_value (values, TAG_SCENE_TYPE, TYPE_UNDEFINED, 1);
  }

  /* Any balance but "auto" is a manual one. */
  const gchar *balance = nullptr;
  if (gst_tag_list_peek_string_index (tags, GST_TAG_CAPTURING_WHITE_BALANCE, 0, &balance) &&
      balance != nullptr)
    add_value (values, TAG_WHITE_BALANCE, TYPE_SHORT, std::strcmp (balance, "auto") == 0 ? 0 : 1);

  const GValue *shutter = gst_tag_list_get_value_index (tags, GST_TAG_CAPTURING_SHUTTER_SPEED, 0);
  if (shutter != nullptr) {
    const gint n =
        GST_VALUE_HOLDS_FRACTION (shutter) ? gst_value_get_fraction_numerator (shutter) : 0;
    const gint d =
        GST_VALUE_HOLDS_FRACTION (shutter) ? gst_value_get_fraction_denominator (shutter) : 0;
    if (n > 0 && d > 0) {
      add_value (values, TAG_EXPOSURE_TIME, TYPE_RATIONAL, guint32 (n), guint32 (d));
      add_signed (values, TAG_SHUTTER_SPEED_VALUE, -std::log2 (gdouble (n) / gdouble (d)));
    } else {
      omit_tag (omitted, tags, GST_TAG_CAPTURING_SHUTTER_SPEED);
    }
  }

  for (const auto &rule : RATIO_TAGS) {
    gdouble value = 0.0;
    if (!gst_tag_list_get_double_index (tags, rule.tag, 0, &value))
      continue;
    const std::optional<ExifRatio> ratio = ratio_of (value);
    if (!ratio || (rule.exif_tag == TAG_F_NUMBER && value <= 0.0)) {
      omit_tag (omitted, tags, rule.tag);
      continue;
    }
    add_value (values, rule.exif_tag, TYPE_RATIONAL, ratio->numerator, ratio->denominator);
    /* The APEX aperture of an f-number, which an f-number below 1 would
     * make negative. */
    const std::optional<ExifRatio> apex = rule.exif_tag == TAG_F_NUMBER && value >= 1.0
                                              ? ratio_of (2.0 * std::log2 (value))
                                              : std::nullopt;
    if (apex)
      add_value (values, TAG_APERTURE_VALUE, TYPE_RATIONAL, apex->numerator, apex->denominator);
  }

  gint iso = 0;
  if (gst_tag_list_get_int_index (tags, GST_TAG_CAPTURING_ISO_SPEED, 0, &iso)) {
    if (iso >= 0) {
      /* PhotographicSensitivity stops at 65535; ISOSpeed holds the rest. */
      add_value (
          values, TAG_PHOTOGRAPHIC_SENSITIVITY, TYPE_SHORT, guint32 (MIN (iso, G_MAXUINT16)));
      add_value (values, TAG_SENSITIVITY_TYPE, TYPE_SHORT, 3);
      add_value (values, TAG_ISO_SPEED, TYPE_LONG, guint32 (iso));
    } else {
      omit_tag (omitted, tags, GST_TAG_CAPTURING_ISO_SPEED);
    }
  }

  gdouble bias = 0.0;
  if (gst_tag_list_get_double_index (tags, GST_TAG_CAPTURING_EXPOSURE_COMPENSATION, 0, &bias)) {
    if (std::isfinite (bias) && std::fabs (bias) <= G_MAXINT)
      add_signed (values, TAG_EXPOSURE_BIAS, bias);
    else
      omit_tag (omitted, tags, GST_TAG_CAPTURING_EXPOSURE_COMPENSATION);
  }

  /* Fired in bit 0, the mode in bits 3 and 4. */
  gboolean fired = FALSE;
  if (gst_tag_list_get_boolean_index (tags, GST_TAG_CAPTURING_FLASH_FIRED, 0, &fired)) {
    const gchar *mode = nullptr;
    guint32 flash = fired ? 1 : 0;
    if (gst_tag_list_peek_string_index (tags, GST_TAG_CAPTURING_FLASH_MODE, 0, &mode) &&
        mode != nullptr) {
      const guint32 bits = std::strcmp (mode, "auto") == 0     ? 3
                           : std::strcmp (mode, "always") == 0 ? 1
                           : std::strcmp (mode, "never") == 0  ? 2
                                                               : 0;
      flash |= bits << 3;
    }
    add_value (values, TAG_FLASH, TYPE_SHORT, flash);
  }

  /* Whole millimetres, the fraction cut off. */
  gdouble length = 0.0;
  if (gst_tag_list_get_double_index (tags, GST_TAG_CAPTURING_FOCAL_LENGTH_35_MM, 0, &length)) {
    if (std::isfinite (length) && length >= 0.0 && length < G_MAXUINT16 + 1.0)
      add_value (values, TAG_FOCAL_LENGTH_35MM, TYPE_SHORT, guint32 (length));
    else
      omit_tag (omitted, tags, GST_TAG_CAPTURING_FOCAL_LENGTH_35_MM);
  }

  const struct
  {
    const gchar *tag;
    std::optional<ExifRatio> &field;
  } ppis[] = { { GST_TAG_IMAGE_HORIZONTAL_PPI, fields.x_ppi },
    { GST_TAG_IMAGE_VERTICAL_PPI, fields.y_ppi } };
  for (const auto &ppi : ppis) {
    gdouble value = 0.0;
    if (!gst_tag_list_get_double_index (tags, ppi.tag, 0, &value))
      continue;
    ppi.field = ratio_of (value);
    if (!ppi.field || ppi.field->numerator == 0) {
      ppi.field.reset ();
      omit_tag (omitted, tags, ppi.tag);
    }
  }
}

/* The movement and accuracy tags to the GPS fields. */
void
map_gps_tags (const GstTagList *tags, ExifFields &fields, ExifOmitted &omitted)
{
  fields.speed = tag_double (tags, GST_TAG_GEO_LOCATION_MOVEMENT_SPEED);
  check (fields.speed, speed_is_valid, EXIF_VALUE_SPEED, omitted);
  if (fields.speed)
    *fields.speed *= KMH_PER_MPS;
  fields.track = tag_double (tags, GST_TAG_GEO_LOCATION_MOVEMENT_DIRECTION);
  check (fields.track, direction_is_valid, EXIF_VALUE_TRACK, omitted);
  fields.h_error = tag_double (tags, GST_TAG_GEO_LOCATION_HORIZONTAL_ERROR);
  check (fields.h_error, thousandths_is_valid, EXIF_VALUE_H_ERROR, omitted);
  fields.gps_time_ms.reset ();
  fields.measure_mode.reset ();
  fields.dop.reset ();
  fields.differential.reset ();
}

} // namespace

void
exif_omitted_add (ExifOmitted &omitted, const ExifOmitted &more, unsigned mask)
{
  const unsigned bits = more.bits & mask;
  omitted.bits |= bits;
  for (unsigned i = 0; i < N_EXIF_VALUES; i++)
    if (bits & (1u << i))
      omitted.values[i] = more.values[i];
  if (bits & EXIF_OMITTED_TAGS)
    omitted.tags = more.tags;
}

void
exif_fields_register_tags (void)
{
  /* Despite its name, this registers all of the tag library's tags
   * ("capturing-*", "image-*", ...), once per process. */
  gst_tag_register_musicbrainz_tags ();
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
  fields.tags_version++;
  set_tag_string (fields.make, tags, GST_TAG_DEVICE_MANUFACTURER);
  set_tag_string (fields.model, tags, GST_TAG_DEVICE_MODEL);
  set_tag_string (fields.software, tags, GST_TAG_APPLICATION_NAME);
  set_tag_string (fields.serial, tags, GST_EXIF_MUX_TAG_SERIAL);
  set_tag_string (fields.description, tags, GST_TAG_DESCRIPTION);
  set_tag_string (fields.artist, tags, GST_TAG_ARTIST);
  set_tag_string (fields.copyright, tags, GST_TAG_COPYRIGHT);

  fields.time.reset ();
  GstDateTime *raw = nullptr;
  if (tags != nullptr && gst_tag_list_get_date_time_index (tags, GST_TAG_DATE_TIME, 0, &raw)) {
    g_autoptr (GstDateTime) date_time = raw;
    ExifTime time;
    if (exif_time_from_date_time (date_time, time))
      fields.time = time;
  }

  ExifOmitted omitted;
  map_capture_tags (tags, fields, omitted);
  map_gps_tags (tags, fields, omitted);
  fields.altitude = tag_double (tags, GST_TAG_GEO_LOCATION_ELEVATION);
  check (fields.altitude, altitude_is_valid, EXIF_VALUE_ALTITUDE, omitted);

  if (fix != nullptr) {
    exif_omitted_add (omitted, exif_fields_set_fix (*fix, fields));
    return omitted;
  }

  fields.latitude = tag_double (tags, GST_TAG_GEO_LOCATION_LATITUDE);
  fields.longitude = tag_double (tags, GST_TAG_GEO_LOCATION_LONGITUDE);
  fields.direction = tag_double (tags, GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION);
  check_position_and_direction (fields, omitted);
  return omitted;
}

ExifOmitted
exif_fields_set_gpsd_fix (const GpsdFix &fix, ExifFields &fields)
{
  fields.latitude.reset ();
  fields.longitude.reset ();
  fields.altitude.reset ();
  fields.gps_time_ms.reset ();
  fields.speed.reset ();
  fields.track.reset ();
  fields.h_error.reset ();
  fields.measure_mode.reset ();
  fields.dop.reset ();
  fields.differential.reset ();

  ExifOmitted omitted;
  if (fix.mode != 2 && fix.mode != 3)
    return omitted;

  fields.latitude = fix.latitude;
  fields.longitude = fix.longitude;
  check (fields.latitude, latitude_is_valid, EXIF_VALUE_LATITUDE, omitted);
  check (fields.longitude, longitude_is_valid, EXIF_VALUE_LONGITUDE, omitted);
  if (!fields.latitude || !fields.longitude) {
    fields.latitude.reset ();
    fields.longitude.reset ();
  }
  /* A 2D fix's altitude is not measured. */
  if (fix.mode == 3) {
    fields.altitude = fix.altitude;
    check (fields.altitude, altitude_is_valid, EXIF_VALUE_ALTITUDE, omitted);
  }
  if (fix.time_ms) {
    if (*fix.time_ms >= MIN_GPS_TIME_MS && *fix.time_ms <= MAX_GPS_TIME_MS) {
      fields.gps_time_ms = fix.time_ms;
    } else {
      omitted.bits |= EXIF_OMITTED_GPS_TIME;
      omitted.values[EXIF_VALUE_GPS_TIME] = gdouble (*fix.time_ms);
    }
  }
  fields.speed = fix.speed;
  check (fields.speed, speed_is_valid, EXIF_VALUE_SPEED, omitted);
  if (fields.speed)
    *fields.speed *= KMH_PER_MPS;
  fields.track = fix.track;
  check (fields.track, direction_is_valid, EXIF_VALUE_TRACK, omitted);
  fields.h_error = fix.eph;
  check (fields.h_error, thousandths_is_valid, EXIF_VALUE_H_ERROR, omitted);
  fields.dop = fix.dop;
  check (fields.dop, thousandths_is_valid, EXIF_VALUE_DOP, omitted);
  fields.measure_mode = gchar ('0' + fix.mode);
  if (fix.differential)
    fields.differential = 1;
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
