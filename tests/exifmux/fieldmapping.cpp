/* exifmux tests: the mapping of tags, the fix and the header to the fields, without a
 * pipeline
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "exiffields.h"
#include "geolocationreading.h"
#include "jpegheader.h"

#include "checks.h"
#include "jpegbytes.h"

#include <gst/check/gstcheck.h>

using namespace testsupport;

// Checks, one table row at a time, that ExifFields is filled correctly from two sources that must
// not disturb each other. The first test builds JPEG bytes, parses them into a JpegHeader and
// gives that to exif_fields_set_frame; the second gives a tag list, with or without a
// GeolocationReading, to exif_fields_from_tags. Both start from fields that already hold stale
// values, so a field the mapping forgets to write or clear shows up as a mismatch. Each test also
// plants a value that belongs to the other source and expects it untouched.
struct FrameCase
{
  const char *name;
  Bytes header; /* from SOI to SOS */
  guint32 width, height;
  // Expected EXIF ResolutionUnit, 2 for inch and 3 for centimetre. JFIF counts these as 1 and 2,
  // so jfif (2, 118, 59) must come out as unit 3.
  guint16 unit;
  guint32 x_resolution, y_resolution;
  guint16 color_space;
  // Expected component codes: 1, 2, 3 for Y, Cb, Cr and 4, 5, 6 for R, G, B, padded with 0. All
  // four bytes are compared, so the padding has to be written too.
  guint8 components[4];
};

std::vector<FrameCase>
frame_cases ()
{
  // A JFIF density counts only when its segment comes right after SOI, has a real unit and is not
  // 0 on either axis; otherwise both axes fall back to 72 per inch. With jfif (1, 300, 0) the
  // usable 300 is dropped as well. An ICC profile turns the colour space from 1 into 0xffff, and
  // four components get no codes.
  return {
    { "JFIF per inch, gray", cat ({ soi (), jfif (1, 300, 150), sof (640, 480, 1), sos () }), 640,
        480, 2, 300, 150, 1, { 1, 0, 0, 0 } },
    { "JFIF per centimetre, YCbCr", cat ({ soi (), jfif (2, 118, 59), sof (17, 9, 3), sos (3) }),
        17, 9, 3, 118, 59, 1, { 1, 2, 3, 0 } },
    { "JFIF aspect only", cat ({ soi (), jfif (0, 1, 1), sof (8, 8, 3), sos (3) }), 8, 8, 2, 72, 72,
        1, { 1, 2, 3, 0 } },
    { "JFIF with a zero density", cat ({ soi (), jfif (1, 300, 0), sof (8, 8, 3), sos (3) }), 8, 8,
        2, 72, 72, 1, { 1, 2, 3, 0 } },
    { "JFIF not first", cat ({ soi (), dqt (), jfif (1, 300, 300), sof (8, 8, 1), sos () }), 8, 8,
        2, 72, 72, 1, { 1, 0, 0, 0 } },
    { "no JFIF, ICC profile", cat ({ soi (), icc_app2 (), sof (65535, 1, 3), sos (3) }), 65535, 1,
        2, 72, 72, 0xffff, { 1, 2, 3, 0 } },
    { "RGB by component identifiers", cat ({ soi (), sof (8, 8, 3, 0xc2, true), sos (3) }), 8, 8, 2,
        72, 72, 1, { 4, 5, 6, 0 } },
    { "RGB by Adobe transform 0", cat ({ soi (), adobe_app14 (0), sof (8, 8, 3), sos (3) }), 8, 8,
        2, 72, 72, 1, { 4, 5, 6, 0 } },
    { "YCbCr by Adobe transform 1", cat ({ soi (), adobe_app14 (1), sof (8, 8, 3), sos (3) }), 8, 8,
        2, 72, 72, 1, { 1, 2, 3, 0 } },
    { "CMYK", cat ({ soi (), adobe_app14 (0), sof (8, 8, 4), sos (4) }), 8, 8, 2, 72, 72, 1,
        { 0, 0, 0, 0 } },
  };
}

GST_START_TEST (test_fields_set_frame)
{
  // A copy, because frame_cases () returns a temporary vector: a reference to its element would
  // dangle after this statement.
  const FrameCase c = frame_cases ()[__i__];
  const Bytes frame = cat ({ c.header, scan () });
  JpegHeader header{};
  fail_unless (
      jpeg_header_parse (frame.data (), frame.size (), frame.size (), header) == JpegParse::OK,
      "%s: %s", c.name, header.error);

  /* Values of an earlier frame, all different from the expected ones. */
  ExifFields fields;
  // The sizes start at 3 and the rest at 9 because the per-centimetre row expects a height of 9
  // and a unit of 3; the other way round, a missed write would pass there.
  fields.width = fields.height = 3;
  fields.resolution_unit = 9;
  fields.x_resolution = fields.y_resolution = 9;
  fields.color_space = 9;
  std::memset (fields.components, 9, sizeof (fields.components));
  // The header has no say in the maker's name, so this has to survive the call.
  fields.make = "kept";

  exif_fields_set_frame (fields, header);
  fail_unless_equals_int (fields.width, c.width);
  fail_unless_equals_int (fields.height, c.height);
  fail_unless_equals_int (fields.resolution_unit, c.unit);
  fail_unless_equals_int (fields.x_resolution, c.x_resolution);
  fail_unless_equals_int (fields.y_resolution, c.y_resolution);
  fail_unless_equals_int (fields.color_space, c.color_space);
  fail_unless (std::memcmp (fields.components, c.components, 4) == 0, "%s: components %d %d %d %d",
      c.name, fields.components[0], fields.components[1], fields.components[2],
      fields.components[3]);
  fail_unless (fields.make == std::string ("kept"));
}
GST_END_TEST;

/* ---- tags and the fix to fields ---------------------------------------- */

namespace {

// One call of exif_fields_from_tags and what it must leave behind. An empty optional means that
// the field has to be absent, not that it goes unchecked.
struct MapCase
{
  const char *name;
  // A function and not a finished list: the table is initialised before main has initialised
  // GStreamer, and tag lists need that first. The caller owns the list returned.
  GstTagList *(*tags) ();
  // When false, a null pointer is passed and the fix below is only a filler. That differs from
  // passing a fix whose flags are false.
  bool has_fix;
  GeolocationReading fix;
  std::optional<std::string> make, model, software, serial;
  std::optional<gdouble> latitude, longitude, altitude, direction;
  /* The time fields expected, or nullptr for none. */
  const char *date_time, *sub_sec, *offset;
  unsigned omitted;
  gdouble omitted_value; /* of the one omitted value, when there is one */
};

GstTagList *
no_tags ()
{
  // The mapping has to accept a null list as one without tags.
  return nullptr;
}

GstTagList *
string_tags ()
{
  // The non-ASCII letter shows that UTF-8 text reaches the field unchanged.
  return gst_tag_list_new (GST_TAG_DEVICE_MANUFACTURER, "Måke", GST_TAG_DEVICE_MODEL, "Model",
      GST_TAG_APPLICATION_NAME, "Software", "exif-mux-serial", "SN-1", NULL);
}

GstTagList *
geo_tags ()
{
  // Four different numbers, so that two swapped fields cannot pass. Elevation is 4 and direction
  // 3, while the table lists altitude before direction.
  return gst_tag_list_new (GST_TAG_GEO_LOCATION_LATITUDE, 1.0, GST_TAG_GEO_LOCATION_LONGITUDE, 2.0,
      GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION, 3.0, GST_TAG_GEO_LOCATION_ELEVATION, 4.0, NULL);
}

GstTagList *
limit_tags ()
{
  // The ends of the ranges are still valid: -90, 180 and 360 must be kept. The elevation checks
  // that a negative altitude keeps its sign.
  return gst_tag_list_new (GST_TAG_GEO_LOCATION_LATITUDE, -90.0, GST_TAG_GEO_LOCATION_LONGITUDE,
      180.0, GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION, 360.0, GST_TAG_GEO_LOCATION_ELEVATION, -12.5,
      NULL);
}

GstTagList *
bad_latitude_tags ()
{
  return gst_tag_list_new (
      GST_TAG_GEO_LOCATION_LATITUDE, -91.0, GST_TAG_GEO_LOCATION_LONGITUDE, 10.0, NULL);
}

GstTagList *
bad_longitude_tags ()
{
  // Comparisons with NAN are false, so a check written as "below the minimum or above the maximum"
  // would let it through.
  return gst_tag_list_new (
      GST_TAG_GEO_LOCATION_LATITUDE, 10.0, GST_TAG_GEO_LOCATION_LONGITUDE, NAN, NULL);
}

GstTagList *
bad_elevation_tags ()
{
  // 5e6 m is 5e9 mm, more than the 4294967295 that an unsigned 32-bit numerator holds.
  return gst_tag_list_new (GST_TAG_GEO_LOCATION_ELEVATION, 5e6, NULL);
}

GstTagList *
bad_direction_tags ()
{
  return gst_tag_list_new (GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION, 360.5, NULL);
}

GstTagList *
negative_direction_tags ()
{
  return gst_tag_list_new (GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION, -0.5, NULL);
}

GstTagList *
date_time_tags ()
{
  // The offset is in hours, so 5.5 must become "+05:30"; 58.25 seconds split into "58" and the
  // sub-second text "250". The list keeps its own hold on the date, so the automatic release here
  // does no harm.
  g_autoptr (GstDateTime) when = gst_date_time_new (5.5, 2024, 2, 29, 23, 59, 58.25);
  return gst_tag_list_new (GST_TAG_DATE_TIME, when, NULL);
}

const GeolocationReading NO_FIX{};
const GeolocationReading FIX_BOTH{ true, 10.0, 20.0, true, 30.0 };
// The same numbers as FIX_BOTH with the flags off: if 10, 20 or 30 turns up in the fields, the
// flags were ignored.
const GeolocationReading FIX_NEITHER{ false, 10.0, 20.0, false, 30.0 };
const GeolocationReading FIX_BAD_LATITUDE{ true, 91.0, 20.0, false, 0.0 };
const GeolocationReading FIX_BAD_LONGITUDE{ true, 10.0, -INFINITY, false, 0.0 };
const GeolocationReading FIX_BAD_HEADING{ false, 0.0, 0.0, true, 361.0 };
const GeolocationReading FIX_NAN_HEADING{ false, 0.0, 0.0, true, NAN };

const std::optional<std::string> NONE_S;
const std::optional<gdouble> NONE_D;

// A fix, once given, decides position and direction alone: without its flags they are absent and
// do not fall back to the tags' 1, 2 and 3. Altitude still comes from the tag. A bad coordinate in
// a fix removes both, whereas a bad latitude tag leaves the longitude tag in place.
const MapCase map_cases[] = {
  { "no tags", no_tags, false, NO_FIX, NONE_S, NONE_S, NONE_S, NONE_S, NONE_D, NONE_D, NONE_D,
      NONE_D, nullptr, nullptr, nullptr, 0, 0.0 },
  { "string tags", string_tags, false, NO_FIX, "Måke", "Model", "Software", "SN-1", NONE_D, NONE_D,
      NONE_D, NONE_D, nullptr, nullptr, nullptr, 0, 0.0 },
  { "geo tags", geo_tags, false, NO_FIX, NONE_S, NONE_S, NONE_S, NONE_S, 1.0, 2.0, 4.0, 3.0,
      nullptr, nullptr, nullptr, 0, 0.0 },
  { "geo tags at their limits", limit_tags, false, NO_FIX, NONE_S, NONE_S, NONE_S, NONE_S, -90.0,
      180.0, -12.5, 360.0, nullptr, nullptr, nullptr, 0, 0.0 },
  { "the fix wins over geo tags, elevation stays", geo_tags, true, FIX_BOTH, NONE_S, NONE_S, NONE_S,
      NONE_S, 10.0, 20.0, 4.0, 30.0, nullptr, nullptr, nullptr, 0, 0.0 },
  { "a fix without valid flags leaves position and direction out", geo_tags, true, FIX_NEITHER,
      NONE_S, NONE_S, NONE_S, NONE_S, NONE_D, NONE_D, 4.0, NONE_D, nullptr, nullptr, nullptr, 0,
      0.0 },
  { "a fix's bad latitude takes the pair out", no_tags, true, FIX_BAD_LATITUDE, NONE_S, NONE_S,
      NONE_S, NONE_S, NONE_D, NONE_D, NONE_D, NONE_D, nullptr, nullptr, nullptr,
      EXIF_OMITTED_LATITUDE, 91.0 },
  { "a fix's bad longitude takes the pair out", no_tags, true, FIX_BAD_LONGITUDE, NONE_S, NONE_S,
      NONE_S, NONE_S, NONE_D, NONE_D, NONE_D, NONE_D, nullptr, nullptr, nullptr,
      EXIF_OMITTED_LONGITUDE, -INFINITY },
  { "a fix's bad heading", no_tags, true, FIX_BAD_HEADING, NONE_S, NONE_S, NONE_S, NONE_S, NONE_D,
      NONE_D, NONE_D, NONE_D, nullptr, nullptr, nullptr, EXIF_OMITTED_DIRECTION, 361.0 },
  { "a tag's bad latitude leaves the longitude", bad_latitude_tags, false, NO_FIX, NONE_S, NONE_S,
      NONE_S, NONE_S, NONE_D, 10.0, NONE_D, NONE_D, nullptr, nullptr, nullptr,
      EXIF_OMITTED_LATITUDE, -91.0 },
  { "a tag's longitude not a number", bad_longitude_tags, false, NO_FIX, NONE_S, NONE_S, NONE_S,
      NONE_S, 10.0, NONE_D, NONE_D, NONE_D, nullptr, nullptr, nullptr, EXIF_OMITTED_LONGITUDE,
      NAN },
  { "an elevation too high for millimetres", bad_elevation_tags, false, NO_FIX, NONE_S, NONE_S,
      NONE_S, NONE_S, NONE_D, NONE_D, NONE_D, NONE_D, nullptr, nullptr, nullptr,
      EXIF_OMITTED_ALTITUDE, 5e6 },
  { "a direction beyond 360", bad_direction_tags, false, NO_FIX, NONE_S, NONE_S, NONE_S, NONE_S,
      NONE_D, NONE_D, NONE_D, NONE_D, nullptr, nullptr, nullptr, EXIF_OMITTED_DIRECTION, 360.5 },
  { "a direction below 0", negative_direction_tags, false, NO_FIX, NONE_S, NONE_S, NONE_S, NONE_S,
      NONE_D, NONE_D, NONE_D, NONE_D, nullptr, nullptr, nullptr, EXIF_OMITTED_DIRECTION, -0.5 },
  { "a fix's heading not a number", no_tags, true, FIX_NAN_HEADING, NONE_S, NONE_S, NONE_S, NONE_S,
      NONE_D, NONE_D, NONE_D, NONE_D, nullptr, nullptr, nullptr, EXIF_OMITTED_DIRECTION, NAN },
  { "datetime tag", date_time_tags, false, NO_FIX, NONE_S, NONE_S, NONE_S, NONE_S, NONE_D, NONE_D,
      NONE_D, NONE_D, "2024:02:29 23:59:58", "250", "+05:30", 0, 0.0 },
};

void
check_double (const char *name, const char *what, const std::optional<gdouble> &got,
    const std::optional<gdouble> &want)
{
  // Presence is compared first, so the dereference of the wanted value below is valid. The values
  // are compared exactly because the mapping should pass them on without arithmetic.
  fail_unless (
      got.has_value () == want.has_value (), "%s: %s %s", name, what, got ? "written" : "missing");
  if (got)
    fail_unless (*got == *want, "%s: %s %g, not %g", name, what, *got, *want);
}

bool
same_double (gdouble a, gdouble b)
{
  // Equality covers the infinities, but NAN is unequal even to itself and needs its own test.
  return a == b || (std::isnan (a) && std::isnan (b));
}

} // namespace

/* Every value comes from its tag or the fix, or is absent; what the
 * previous mapping left is replaced; a value its field cannot hold is left
 * out and reported with the value itself. */
GST_START_TEST (test_fields_from_tags)
{
  const MapCase &c = map_cases[__i__];
  // Must come before the tags are built: string_tags uses "exif-mux-serial", which is not one of
  // GStreamer's own tags.
  load_exifmux_plugin ();
  GstTagList *tags = c.tags ();

  /* A mapping of earlier tags, with every value set. */
  ExifFields fields;
  // In rows without the matching tag, these old values must be cleared and not just left alone.
  fields.make = fields.model = fields.software = fields.serial = std::string ("old");
  fields.latitude = fields.longitude = fields.altitude = fields.direction = 7.0;
  fields.time = ExifTime{ "2000:01:01 00:00:00", "001", "+01:00" };
  fields.width = 33;

  const ExifOmitted omitted = exif_fields_from_tags (tags, c.has_fix ? &c.fix : nullptr, fields);
  fail_unless (fields.make == c.make, "%s: make", c.name);
  fail_unless (fields.model == c.model, "%s: model", c.name);
  fail_unless (fields.software == c.software, "%s: software", c.name);
  fail_unless (fields.serial == c.serial, "%s: serial", c.name);
  check_double (c.name, "latitude", fields.latitude, c.latitude);
  check_double (c.name, "longitude", fields.longitude, c.longitude);
  check_double (c.name, "altitude", fields.altitude, c.altitude);
  check_double (c.name, "direction", fields.direction, c.direction);
  fail_unless_equals_int (fields.time.has_value (), c.date_time != nullptr);
  if (c.date_time) {
    fail_unless_equals_string (fields.time->date_time, c.date_time);
    fail_unless_equals_string (fields.time->sub_sec, c.sub_sec);
    fail_unless_equals_string (fields.time->offset, c.offset);
  }
  /* The frame's own fields are not the mapping's. */
  fail_unless_equals_int (fields.width, 33);

  fail_unless_equals_int (omitted.bits, c.omitted);
  // The values are indexed by bit number: g_bit_nth_lsf with -1 finds the lowest set bit, so a
  // mask of 4 reads values[2]. A mask of 0 would give the index -1, hence the separate 0.0. This
  // works for one omitted value per row.
  const gdouble reported = c.omitted != 0 ? omitted.values[g_bit_nth_lsf (c.omitted, -1)] : 0.0;
  fail_unless (same_double (reported, c.omitted_value), "%s: reported %g", c.name, reported);
  if (tags != nullptr)
    gst_tag_list_unref (tags);
}
GST_END_TEST;

static Suite *
fields_suite (void)
{
  Suite *s = suite_create ("exifmux-core-fields");

  TCase *fields = tcase_create ("fields");
  // The table is built once here for its length and again in each run, so a new row is picked up
  // without a change here.
  tcase_add_loop_test (fields, test_fields_set_frame, 0, gint (frame_cases ().size ()));
  tcase_add_loop_test (fields, test_fields_from_tags, 0, G_N_ELEMENTS (map_cases));
  suite_add_tcase (s, fields);

  return s;
}

// Defines main and appends "_suite" to its argument, so the function above must keep the name
// fields_suite.
GST_CHECK_MAIN (fields);
