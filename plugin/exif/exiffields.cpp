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

#include "geolocationreading.h"
#include "gpsdfix.h"
#include "jpegheader.h"
#include "serialtag.h"

#include <gst/tag/tag.h>

#include <cmath>
#include <cstring>

namespace {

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

/* One image or capture tag, mapped as GStreamer's own EXIF writer maps it:
 * @map adds what the tag gives to the fields' tag values, and returns
 * FALSE when no field can hold it. Called only for tags the list holds. */
struct CaptureRule
{
  const gchar *gst_tag;
  bool (*map) (const GstTagList *tags, const CaptureRule &rule, ExifFields &fields);
  ExifTag tag;
  ExifFormat format;
  bool ifd0;
  /* The texts of a string tag. */
  const Name *names;
  gsize n_names;
  /* The field of a pixels-per-inch tag. */
  std::optional<ExifRatio> ExifFields::*ppi;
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
add_value (ExifFields &fields, ExifTag tag, ExifFormat format, guint32 numerator,
    guint32 denominator = 1, bool ifd0 = false)
{
  fields.tag_values.push_back (ExifTagValue{ tag, format, ifd0, numerator, denominator });
}

void
add_signed (ExifFields &fields, ExifTag tag, gdouble value)
{
  gint numerator, denominator;
  to_fraction (value, numerator, denominator);
  add_value (fields, tag, EXIF_FORMAT_SRATIONAL, guint32 (numerator), guint32 (denominator));
}

/* A string tag whose texts each stand for one value of its field. */
bool
map_named (const GstTagList *tags, const CaptureRule &rule, ExifFields &fields)
{
  const gchar *text = nullptr;
  if (!gst_tag_list_peek_string_index (tags, rule.gst_tag, 0, &text) || text == nullptr)
    return false;
  for (gsize i = 0; i < rule.n_names; i++) {
    if (std::strcmp (rule.names[i].text, text) == 0) {
      add_value (fields, rule.tag, rule.format, rule.names[i].value, 1, rule.ifd0);
      return true;
    }
  }
  return false;
}

/* A digital still camera's frames are directly photographed. */
bool
map_source (const GstTagList *tags, const CaptureRule &rule, ExifFields &fields)
{
  if (!map_named (tags, rule, fields))
    return false;
  if (fields.tag_values.back ().numerator == 3)
    add_value (fields, EXIF_TAG_SCENE_TYPE, EXIF_FORMAT_UNDEFINED, 1);
  return true;
}

/* Any balance but "auto" is a manual one. */
bool
map_white_balance (const GstTagList *tags, const CaptureRule &rule, ExifFields &fields)
{
  const gchar *balance = nullptr;
  if (gst_tag_list_peek_string_index (tags, rule.gst_tag, 0, &balance) && balance != nullptr)
    add_value (fields, rule.tag, rule.format, std::strcmp (balance, "auto") == 0 ? 0 : 1);
  return true;
}

/* ExposureTime as the fraction itself, ShutterSpeedValue in APEX. */
bool
map_shutter_speed (const GstTagList *tags, const CaptureRule &rule, ExifFields &fields)
{
  const GValue *shutter = gst_tag_list_get_value_index (tags, rule.gst_tag, 0);
  if (!GST_VALUE_HOLDS_FRACTION (shutter))
    return false;
  const gint n = gst_value_get_fraction_numerator (shutter);
  const gint d = gst_value_get_fraction_denominator (shutter);
  if (n <= 0 || d <= 0)
    return false;
  add_value (fields, rule.tag, rule.format, guint32 (n), guint32 (d));
  add_signed (fields, EXIF_TAG_SHUTTER_SPEED_VALUE, -std::log2 (gdouble (n) / gdouble (d)));
  return true;
}

/* A number tag: @map gets its value; a tag of another type is passed over. */
template <bool (*map) (gdouble value, const CaptureRule &rule, ExifFields &fields)>
bool
number_tag (const GstTagList *tags, const CaptureRule &rule, ExifFields &fields)
{
  gdouble value = 0.0;
  return !gst_tag_list_get_double_index (tags, rule.gst_tag, 0, &value) ||
         map (value, rule, fields);
}

/* A number as an unsigned rational. */
bool
map_ratio (gdouble value, const CaptureRule &rule, ExifFields &fields)
{
  const std::optional<ExifRatio> ratio = ratio_of (value);
  if (!ratio)
    return false;
  add_value (fields, rule.tag, rule.format, ratio->numerator, ratio->denominator);
  return true;
}

/* FNumber, and the APEX aperture of an f-number, which an f-number below 1
 * would make negative. */
bool
map_f_number (gdouble value, const CaptureRule &rule, ExifFields &fields)
{
  if (value <= 0.0 || !map_ratio (value, rule, fields))
    return false;
  const std::optional<ExifRatio> apex =
      value >= 1.0 ? ratio_of (2.0 * std::log2 (value)) : std::nullopt;
  if (apex)
    add_value (
        fields, EXIF_TAG_APERTURE_VALUE, EXIF_FORMAT_RATIONAL, apex->numerator, apex->denominator);
  return true;
}

/* PhotographicSensitivity stops at 65535; ISOSpeed holds the rest. */
bool
map_iso (const GstTagList *tags, const CaptureRule &rule, ExifFields &fields)
{
  gint iso = 0;
  if (!gst_tag_list_get_int_index (tags, rule.gst_tag, 0, &iso))
    return true;
  if (iso < 0)
    return false;
  add_value (fields, rule.tag, rule.format, guint32 (MIN (iso, G_MAXUINT16)));
  add_value (fields, EXIF_TAG_SENSITIVITY_TYPE, EXIF_FORMAT_SHORT, 3);
  add_value (fields, EXIF_TAG_ISO_SPEED, EXIF_FORMAT_LONG, guint32 (iso));
  return true;
}

bool
map_exposure_bias (gdouble bias, const CaptureRule &rule, ExifFields &fields)
{
  if (!std::isfinite (bias) || std::fabs (bias) > G_MAXINT)
    return false;
  add_signed (fields, rule.tag, bias);
  return true;
}

/* Fired in bit 0, the mode in bits 3 and 4. */
bool
map_flash (const GstTagList *tags, const CaptureRule &rule, ExifFields &fields)
{
  gboolean fired = FALSE;
  if (!gst_tag_list_get_boolean_index (tags, rule.gst_tag, 0, &fired))
    return true;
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
  add_value (fields, rule.tag, rule.format, flash);
  return true;
}

/* Whole millimetres, the fraction cut off. */
bool
map_focal_length_35mm (gdouble length, const CaptureRule &rule, ExifFields &fields)
{
  if (!std::isfinite (length) || length < 0.0 || length >= G_MAXUINT16 + 1.0)
    return false;
  add_value (fields, rule.tag, rule.format, guint32 (length));
  return true;
}

/* The tag's pixels per inch replace the frame's resolution on its axis. */
bool
map_ppi (gdouble value, const CaptureRule &rule, ExifFields &fields)
{
  std::optional<ExifRatio> &field = fields.*rule.ppi;
  field = ratio_of (value);
  if (!field || field->numerator == 0) {
    field.reset ();
    return false;
  }
  return true;
}

#define NAMED(gst_tag, map, tag, format, ifd0, names)                                              \
  {                                                                                                \
    gst_tag, map, tag, format, ifd0, names, G_N_ELEMENTS (names), nullptr                          \
  }
#define VALUE(gst_tag, map, tag, format)                                                           \
  {                                                                                                \
    gst_tag, map, tag, format, false, nullptr, 0, nullptr                                          \
  }
#define PPI(gst_tag, member)                                                                       \
  {                                                                                                \
    gst_tag, number_tag<map_ppi>, ExifTag (0), EXIF_FORMAT_RATIONAL, true, nullptr, 0,             \
        &ExifFields::member                                                                        \
  }

/* In the order the values go into the fields. */
const CaptureRule CAPTURE_RULES[] = {
  NAMED (GST_TAG_IMAGE_ORIENTATION, map_named, EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, true,
      ORIENTATIONS),
  NAMED (GST_TAG_CAPTURING_EXPOSURE_PROGRAM, map_named, EXIF_TAG_EXPOSURE_PROGRAM,
      EXIF_FORMAT_SHORT, false, EXPOSURE_PROGRAMS),
  NAMED (GST_TAG_CAPTURING_METERING_MODE, map_named, EXIF_TAG_METERING_MODE, EXIF_FORMAT_SHORT,
      false, METERING_MODES),
  NAMED (GST_TAG_CAPTURING_SOURCE, map_source, EXIF_TAG_FILE_SOURCE, EXIF_FORMAT_UNDEFINED, false,
      SOURCES),
  NAMED (GST_TAG_CAPTURING_EXPOSURE_MODE, map_named, EXIF_TAG_EXPOSURE_MODE, EXIF_FORMAT_SHORT,
      false, EXPOSURE_MODES),
  NAMED (GST_TAG_CAPTURING_SCENE_CAPTURE_TYPE, map_named, EXIF_TAG_SCENE_CAPTURE_TYPE,
      EXIF_FORMAT_SHORT, false, SCENE_CAPTURE_TYPES),
  NAMED (GST_TAG_CAPTURING_GAIN_ADJUSTMENT, map_named, EXIF_TAG_GAIN_CONTROL, EXIF_FORMAT_SHORT,
      false, GAIN_ADJUSTMENTS),
  NAMED (GST_TAG_CAPTURING_CONTRAST, map_named, EXIF_TAG_CONTRAST, EXIF_FORMAT_SHORT, false,
      CONTRASTS),
  NAMED (GST_TAG_CAPTURING_SATURATION, map_named, EXIF_TAG_SATURATION, EXIF_FORMAT_SHORT, false,
      SATURATIONS),
  NAMED (GST_TAG_CAPTURING_SHARPNESS, map_named, EXIF_TAG_SHARPNESS, EXIF_FORMAT_SHORT, false,
      CONTRASTS),
  VALUE (GST_TAG_CAPTURING_WHITE_BALANCE, map_white_balance, EXIF_TAG_WHITE_BALANCE,
      EXIF_FORMAT_SHORT),
  VALUE (GST_TAG_CAPTURING_SHUTTER_SPEED, map_shutter_speed, EXIF_TAG_EXPOSURE_TIME,
      EXIF_FORMAT_RATIONAL),
  VALUE (GST_TAG_CAPTURING_FOCAL_RATIO, number_tag<map_f_number>, EXIF_TAG_FNUMBER,
      EXIF_FORMAT_RATIONAL),
  VALUE (GST_TAG_CAPTURING_FOCAL_LENGTH, number_tag<map_ratio>, EXIF_TAG_FOCAL_LENGTH,
      EXIF_FORMAT_RATIONAL),
  VALUE (GST_TAG_CAPTURING_DIGITAL_ZOOM_RATIO, number_tag<map_ratio>, EXIF_TAG_DIGITAL_ZOOM_RATIO,
      EXIF_FORMAT_RATIONAL),
  VALUE (GST_TAG_CAPTURING_ISO_SPEED, map_iso, EXIF_TAG_ISO_SPEED_RATINGS, EXIF_FORMAT_SHORT),
  VALUE (GST_TAG_CAPTURING_EXPOSURE_COMPENSATION, number_tag<map_exposure_bias>,
      EXIF_TAG_EXPOSURE_BIAS_VALUE, EXIF_FORMAT_SRATIONAL),
  VALUE (GST_TAG_CAPTURING_FLASH_FIRED, map_flash, EXIF_TAG_FLASH, EXIF_FORMAT_SHORT),
  VALUE (GST_TAG_CAPTURING_FOCAL_LENGTH_35_MM, number_tag<map_focal_length_35mm>,
      EXIF_TAG_FOCAL_LENGTH_IN_35MM_FILM, EXIF_FORMAT_SHORT),
  PPI (GST_TAG_IMAGE_HORIZONTAL_PPI, x_ppi),
  PPI (GST_TAG_IMAGE_VERTICAL_PPI, y_ppi),
};

#undef NAMED
#undef VALUE
#undef PPI

/* The image and capture tags, each to its fields; a value its fields cannot
 * hold is left out. */
void
map_capture_tags (const GstTagList *tags, ExifFields &fields, ExifOmitted &omitted)
{
  fields.tag_values.clear ();
  fields.x_ppi.reset ();
  fields.y_ppi.reset ();
  if (tags == nullptr)
    return;
  for (const CaptureRule &rule : CAPTURE_RULES)
    if (gst_tag_list_get_value_index (tags, rule.gst_tag, 0) != nullptr &&
        !rule.map (tags, rule, fields))
      omit_tag (omitted, tags, rule.gst_tag);
}

/* Sets the GPS value @which from @source, a tag's or gpsd's value when
 * @has, or leaves it out when its field cannot hold it. */
void
set_gps (ExifFields &fields, GpsValue which, bool has, gdouble source, ExifOmitted &omitted)
{
  const GpsField &field = GPS_FIELDS[which];
  std::optional<gdouble> &value = fields.*field.member;
  /* The number and the flag are written apart: on the per-frame path an
   * optional copied whole through the stack stalls its load. */
  if (!has) {
    value.reset ();
    return;
  }
  const gdouble scaled = source * field.scale;
  if (field.valid (scaled)) {
    value = scaled;
    return;
  }
  omitted.bits |= 1u << which;
  omitted.values[which] = source;
  value.reset ();
}

/* A position is one measurement: half of it would place the frame on a
 * line, not at a point. */
void
keep_whole_position (ExifFields &fields)
{
  if (!fields.latitude || !fields.longitude) {
    fields.latitude.reset ();
    fields.longitude.reset ();
  }
}

/* The GPS values whose tags the geolocation object's fix replaces. */
constexpr unsigned FIX_VALUES = 1u << GPS_LATITUDE | 1u << GPS_LONGITUDE | 1u << GPS_DIRECTION;

/* Every GPS value from its tag (none for those with no tag), but those the
 * fix decides when there is one. */
void
map_gps_tags (const GstTagList *tags, bool has_fix, ExifFields &fields, ExifOmitted &omitted)
{
  for (unsigned i = 0; i < N_GPS_VALUES; i++) {
    if (has_fix && (FIX_VALUES & (1u << i)))
      continue;
    gdouble value = 0.0;
    const gchar *tag = GPS_FIELDS[i].gst_tag;
    const bool found =
        tags != nullptr && tag != nullptr && gst_tag_list_get_double_index (tags, tag, 0, &value);
    set_gps (fields, GpsValue (i), found, value, omitted);
  }
}

} // namespace

const ExifStringField EXIF_STRING_FIELDS[EXIF_N_STRING_FIELDS] = {
  { &ExifFields::make, GST_TAG_DEVICE_MANUFACTURER, EXIF_IFD_0, EXIF_TAG_MAKE },
  { &ExifFields::model, GST_TAG_DEVICE_MODEL, EXIF_IFD_0, EXIF_TAG_MODEL },
  { &ExifFields::software, GST_TAG_APPLICATION_NAME, EXIF_IFD_0, EXIF_TAG_SOFTWARE },
  { &ExifFields::description, GST_TAG_DESCRIPTION, EXIF_IFD_0, EXIF_TAG_IMAGE_DESCRIPTION },
  { &ExifFields::artist, GST_TAG_ARTIST, EXIF_IFD_0, EXIF_TAG_ARTIST },
  { &ExifFields::copyright, GST_TAG_COPYRIGHT, EXIF_IFD_0, EXIF_TAG_COPYRIGHT },
  { &ExifFields::serial, GST_EXIF_MUX_TAG_SERIAL, EXIF_IFD_EXIF, EXIF_TAG_BODY_SERIAL_NUMBER },
};

void
exif_omitted_add (ExifOmitted &omitted, const ExifOmitted &more, unsigned mask)
{
  const unsigned bits = more.bits & mask;
  omitted.bits |= bits;
  for (unsigned i = 0; i < N_GPS_VALUES; i++)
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

ExifOmitted
exif_fields_set_fix (const GeolocationReading &fix, ExifFields &fields)
{
  ExifOmitted omitted;
  set_gps (fields, GPS_LATITUDE, fix.valid_pos, fix.latitude, omitted);
  set_gps (fields, GPS_LONGITUDE, fix.valid_pos, fix.longitude, omitted);
  set_gps (fields, GPS_DIRECTION, fix.valid_heading, fix.heading, omitted);
  keep_whole_position (fields);
  return omitted;
}

ExifOmitted
exif_fields_from_tags (const GstTagList *tags, const GeolocationReading *fix, ExifFields &fields)
{
  fields.tags_version++;
  for (const ExifStringField &string : EXIF_STRING_FIELDS)
    set_tag_string (fields.*string.member, tags, string.gst_tag);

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
  map_gps_tags (tags, fix != nullptr, fields, omitted);
  if (fix != nullptr)
    exif_omitted_add (omitted, exif_fields_set_fix (*fix, fields));
  return omitted;
}

/* Every GPS value but the image direction, which gpsd does not measure. */
constexpr unsigned GPSD_VALUES = ((1u << N_GPS_VALUES) - 1) & ~(1u << GPS_DIRECTION);

ExifOmitted
exif_fields_set_gpsd_fix (const GpsdFix &fix, ExifFields &fields)
{
  /* What the fix gives, by GpsValue: plain numbers and a bit each. */
  gdouble given[N_GPS_VALUES];
  unsigned have = 0;
  auto give = [&] (GpsValue value, gdouble number) {
    given[value] = number;
    have |= 1u << value;
  };
  if (fix.mode == 2 || fix.mode == 3) {
    give (GPS_LATITUDE, fix.latitude);
    give (GPS_LONGITUDE, fix.longitude);
    /* A 2D fix's altitude is not measured. */
    if (fix.mode == 3 && fix.altitude)
      give (GPS_ALTITUDE, *fix.altitude);
    if (fix.time_ms)
      give (GPS_TIME, gdouble (*fix.time_ms));
    if (fix.speed)
      give (GPS_SPEED, *fix.speed);
    if (fix.track)
      give (GPS_TRACK, *fix.track);
    if (fix.eph)
      give (GPS_H_ERROR, *fix.eph);
    if (fix.dop)
      give (GPS_DOP, *fix.dop);
    give (GPS_MEASURE_MODE, gdouble (fix.mode));
    if (fix.differential)
      give (GPS_DIFFERENTIAL, 1.0);
  }
  ExifOmitted omitted;
  for (unsigned i = 0; i < N_GPS_VALUES; i++)
    if (GPSD_VALUES & (1u << i))
      set_gps (fields, GpsValue (i), (have & (1u << i)) != 0, given[i], omitted);
  keep_whole_position (fields);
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
