/* exifmux tests: the GPS fields of a gpsd fix, the image and capture tags
 * left out, and the resolution the "image-*-ppi" tags give, through the
 * fields mapping and the block
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "exifblock.h"
#include "exiffields.h"
#include "gpsdfix.h"

#include "checks.h"
#include "exifread.h"
#include "framefile.h"
#include "readers.h"
#include "jpegbytes.h"

#include <glib/gstdio.h>
#include <gst/check/gstcheck.h>
#include <gst/tag/tag.h>

using namespace testsupport;

namespace {

/* A frame around @block that libexif can load. */
Exif
read_block (const ExifBlock &block)
{
  return read_exif_segment (block.data (), block.size ());
}

/* Every GPS field set, as an older fix with more fields and the tags leave
 * them, with a capture direction that a gpsd fix must keep. */
ExifFields
older_fields ()
{
  // The numbers differ from one another, so a value that lands in the wrong field or outlives its
  // replacement can be recognised.
  ExifFields fields;
  fields.latitude = 1.0;
  fields.longitude = 2.0;
  fields.altitude = 3.0;
  fields.direction = 40.0;
  // One second after the epoch: left in place, it would show up even in the row whose fix has time
  // 0.
  fields.gps_time_ms = 1000;
  fields.speed = 5.0;
  fields.track = 6.0;
  fields.h_error = 7.0;
  fields.dop = 8.0;
  fields.measure_mode = 3;
  fields.differential = 1;
  fields.width = 64;
  fields.height = 48;
  return fields;
}

const std::optional<gdouble> NONE;

// A fix in gpsd's units and the GPS fields expected in the block after it has replaced
// older_fields ().
struct GpsdCase
{
  const char *name;
  // In order: mode, latitude, longitude, altitude, time in milliseconds since 1970, speed in m/s,
  // track, horizontal error, DOP and the differential flag.
  GpsdFix fix;
  /* What the block holds: the position is the fix's or absent. */
  bool position;
  // Signed, although the block holds a magnitude and a separate reference byte.
  std::optional<gdouble> altitude;
  const char *date; /* GPSDateStamp, nullptr for none */
  // Looked at only when a date is expected, so the zeros in the other rows mean nothing.
  gdouble hour, minute, second;
  std::optional<gdouble> speed, track, h_error, dop; /* km/h, degrees, metres */
  const char *mode;                                  /* "" for none */
  // True expects the value 1; false expects no field at all, not a 0.
  bool differential;
  unsigned omitted;
};

/* 2024-02-29 23:59:59.123 UTC. */
constexpr gint64 LEAP_DAY_MS = 1709251199123;

// Speed goes from m/s to km/h: 10 becomes 36, and 2e6 becomes 7.2e6, which in thousandths no
// longer fits 32 bits. A track of 360 is written as 0. The times sit on both sides of the limits:
// 253402300799999 is the last millisecond of year 9999 and -62135596800000 the first of year 1;
// one step further is reported. An altitude dropped for a 2D fix, or everything dropped without a
// fix, is not reported, as nothing was out of range.
const GpsdCase gpsd_cases[] = {
  { "2D fix: no altitude, measure mode 2",
      { 2, 48.1, 11.5, 500.0, LEAP_DAY_MS, 10.0, 90.0, 4.5, 1.25, false }, true, NONE, "2024:02:29",
      23, 59, 59.123, 36.0, 90.0, 4.5, 1.25, "2", false, 0 },
  { "3D fix below sea level, only a position and altitude",
      { 3, -33.9, 151.2, -12.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
          std::nullopt, false },
      true, -12.5, nullptr, 0, 0, 0, NONE, NONE, NONE, NONE, "3", false, 0 },
  { "differential, track of a full turn",
      { 3, 0.0, 0.0, 10.0, 0, 0.0, 360.0, std::nullopt, std::nullopt, true }, true, 10.0,
      "1970:01:01", 0, 0, 0, 0.0, 0.0, NONE, NONE, "3", true, 0 },
  { "time before 1970, milliseconds kept",
      { 2, 1.0, 1.0, std::nullopt, -1, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
          false },
      true, NONE, "1969:12:31", 23, 59, 59.999, NONE, NONE, NONE, NONE, "2", false, 0 },
  { "the last millisecond GPSDateStamp writes",
      { 2, 1.0, 1.0, std::nullopt, 253402300799999, std::nullopt, std::nullopt, std::nullopt,
          std::nullopt, false },
      true, NONE, "9999:12:31", 23, 59, 59.999, NONE, NONE, NONE, NONE, "2", false, 0 },
  { "year 1", { 2, 1.0, 1.0, std::nullopt, -62135596800000, {}, {}, {}, {}, false }, true, NONE,
      "0001:01:01", 0, 0, 0, NONE, NONE, NONE, NONE, "2", false, 0 },
  { "values out of range are left out",
      { 3, 1.0, 1.0, 1e7, 253402300800000, -1.0, 360.5, NAN, INFINITY, false }, true, NONE, nullptr,
      0, 0, 0, NONE, NONE, NONE, NONE, "3", false,
      EXIF_OMITTED_ALTITUDE | EXIF_OMITTED_GPS_TIME | EXIF_OMITTED_SPEED | EXIF_OMITTED_TRACK |
          EXIF_OMITTED_H_ERROR | EXIF_OMITTED_DOP },
  { "a time before year 1, a speed too fast for its rational",
      { 2, 1.0, 1.0, std::nullopt, -62135596800001, 2e6, std::nullopt, std::nullopt, -0.5, false },
      true, NONE, nullptr, 0, 0, 0, NONE, NONE, NONE, NONE, "2", false,
      EXIF_OMITTED_GPS_TIME | EXIF_OMITTED_SPEED | EXIF_OMITTED_DOP },
  { "no fix: nothing but the direction",
      { 0, 1.0, 1.0, 10.0, LEAP_DAY_MS, 1.0, 1.0, 1.0, 1.0, true }, false, NONE, nullptr, 0, 0, 0,
      NONE, NONE, NONE, NONE, "", false, 0 },
};

void
check_number (const char *name, ExifData *e, int tag, const std::optional<gdouble> &want)
{
  // For an empty wanted value this is the whole check: the field must be absent.
  fail_unless_equals_int (exif_has (e, EXIF_IFD_GPS, tag), want.has_value ());
  // The tolerance allows for rounding when numerator and denominator are divided, yet is far below
  // the thousandths the fields are written in.
  if (want)
    fail_unless (std::fabs (exif_rational (e, EXIF_IFD_GPS, tag) - *want) < 1e-9,
        "%s: GPS tag 0x%x is %.12g, not %.12g", name, tag, exif_rational (e, EXIF_IFD_GPS, tag),
        *want);
}

} // namespace

/* A gpsd fix replaces every GPS field but the direction: its own values, in
 * their units and refs, and nothing of an older fix; a value its field cannot
 * hold is left out and reported. The block updated from the older fields is
 * the one a fresh encode gives. */
GST_START_TEST (test_gpsd_fix_fields)
{
  const GpsdCase &c = gpsd_cases[__i__];
  ExifFields fields = older_fields ();
  ExifBlock block;
  // Puts the older fix into the block first, so that the second update has fields to remove and
  // not just to add.
  fail_unless (block.update (fields) == ExifBlock::Update::OK);

  const ExifOmitted omitted = exif_fields_set_gpsd_fix (c.fix, fields);
  fail_unless_equals_int (omitted.bits, c.omitted);
  fail_unless (block.update (fields) == ExifBlock::Update::OK);
  // Encodes the same fields with no past. Any difference from the reused block is a remnant of the
  // older fix.
  ExifBlock fresh;
  fail_unless (fresh.update (fields) == ExifBlock::Update::OK);
  // The sizes are compared first, so memcmp cannot run past the end of a shorter block.
  fail_unless (block.size () == fresh.size () &&
                   std::memcmp (block.data (), fresh.data (), block.size ()) == 0,
      "%s: the updated block differs from a fresh one", c.name);

  // The handle owns the parsed data and e only borrows it, so the handle has to stay in scope to
  // the end of the test.
  Exif exif = read_block (block);
  ExifData *e = exif.get ();
  // Both coordinates are checked against one flag: a position is written whole or not at all.
  fail_unless_equals_int (exif_has (e, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE), c.position);
  fail_unless_equals_int (exif_has (e, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE), c.position);
  if (c.position) {
    // The helpers return signed degrees, so the row at -33.9 also checks the hemisphere reference.
    fail_unless (std::fabs (exif_latitude (e) - c.fix.latitude) < 1e-9);
    fail_unless (std::fabs (exif_longitude (e) - c.fix.longitude) < 1e-9);
  }
  fail_unless_equals_int (
      exif_has (e, EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE_REF), c.altitude.has_value ());
  if (c.altitude) {
    // Reference 1 means below sea level: -12.5 is stored as 1 and 12.5, so the next check takes
    // the absolute value.
    fail_unless_equals_int (
        exif_bytes (e, EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE_REF).at (0), *c.altitude < 0 ? 1 : 0);
    check_number (c.name, e, EXIF_TAG_GPS_ALTITUDE, std::fabs (*c.altitude));
  } else {
    // The check above saw only the reference, so the number needs its own check for absence.
    check_number (c.name, e, EXIF_TAG_GPS_ALTITUDE, NONE);
  }

  // Date and time of day come from one timestamp and must appear or vanish together; the else
  // branch checks the date.
  fail_unless_equals_int (exif_has (e, EXIF_IFD_GPS, EXIF_TAG_GPS_TIME_STAMP), c.date != nullptr);
  if (c.date) {
    check_text (exif_string (e, EXIF_IFD_GPS, EXIF_TAG_GPS_DATE_STAMP), c.date);
    const gdouble hms[3] = { c.hour, c.minute, c.second };
    // Hour, minute and second are three rationals of one field. A time of -1 ms must give 23, 59
    // and 59.999 on the day before, which needs rounding down and not towards zero.
    for (guint i = 0; i < 3; i++)
      fail_unless (
          std::fabs (exif_rational (e, EXIF_IFD_GPS, EXIF_TAG_GPS_TIME_STAMP, i) - hms[i]) < 1e-9,
          "%s: GPSTimeStamp part %u", c.name, i);
  } else {
    fail_if (exif_has (e, EXIF_IFD_GPS, EXIF_TAG_GPS_DATE_STAMP));
  }

  check_number (c.name, e, EXIF_TAG_GPS_SPEED, c.speed);
  // A reference without its number would be a remnant too, so it is expected empty when the speed
  // is absent. "K" stands for km/h, and "T" below for true north.
  check_text (exif_string (e, EXIF_IFD_GPS, EXIF_TAG_GPS_SPEED_REF), c.speed ? "K" : "");
  check_number (c.name, e, EXIF_TAG_GPS_TRACK, c.track);
  check_text (exif_string (e, EXIF_IFD_GPS, EXIF_TAG_GPS_TRACK_REF), c.track ? "T" : "");
  check_number (c.name, e, EXIF_TAG_GPS_H_POSITIONING_ERROR, c.h_error);
  check_number (c.name, e, EXIF_TAG_GPS_DOP, c.dop);
  check_text (exif_string (e, EXIF_IFD_GPS, EXIF_TAG_GPS_MEASURE_MODE), c.mode);
  // The older fields had this set to 1, so a fix without correction must remove it.
  fail_unless_equals_int (exif_has (e, EXIF_IFD_GPS, EXIF_TAG_GPS_DIFFERENTIAL), c.differential);
  if (c.differential)
    fail_unless_equals_int (exif_uint (e, EXIF_IFD_GPS, EXIF_TAG_GPS_DIFFERENTIAL), 1);

  /* The direction is not the fix's. */
  fail_unless (
      std::fabs (exif_rational (e, EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION) - 40.0) < 1e-9);
}
GST_END_TEST;

namespace {

// A list with one unusable tag, how that must be reported, and the field that must not appear.
struct LeftOutCase
{
  const char *name;
  // Lambdas without captures convert to this plain pointer and run inside the test, once GStreamer
  // is initialised.
  GstTagList *(*tags) ();
  unsigned omitted;
  /* The tag named in the report, or nullptr. */
  const char *tag;
  /* The EXIF field of IFD0 or the Exif IFD that must be absent, or 0. */
  guint16 field;
};

// Numbers pass through variable arguments, so the ones for double tags need their decimal point: a
// plain 0 would be read with the wrong type. The shutter speed is a fraction and takes two
// integers. 70000 exceeds the 65535 of a SHORT, and 1e12 the range of a 32-bit numerator. Rows
// with a bit of their own name no tag, and the resolution row names no field because XResolution
// is written anyway, from the frame.
const LeftOutCase left_out_cases[] = {
  { "an orientation of no name",
      [] { return gst_tag_list_new (GST_TAG_IMAGE_ORIENTATION, "sideways", NULL); },
      EXIF_OMITTED_TAGS, GST_TAG_IMAGE_ORIENTATION, 0x0112 },
  { "a metering mode of no name",
      [] { return gst_tag_list_new (GST_TAG_CAPTURING_METERING_MODE, "matrix", NULL); },
      EXIF_OMITTED_TAGS, GST_TAG_CAPTURING_METERING_MODE, 0x9207 },
  { "a negative ISO speed",
      [] { return gst_tag_list_new (GST_TAG_CAPTURING_ISO_SPEED, -100, NULL); }, EXIF_OMITTED_TAGS,
      GST_TAG_CAPTURING_ISO_SPEED, 0x8827 },
  { "an exposure time of 0",
      [] { return gst_tag_list_new (GST_TAG_CAPTURING_SHUTTER_SPEED, 0, 1, NULL); },
      EXIF_OMITTED_TAGS, GST_TAG_CAPTURING_SHUTTER_SPEED, 0x829a },
  { "an f-number of 0", [] { return gst_tag_list_new (GST_TAG_CAPTURING_FOCAL_RATIO, 0.0, NULL); },
      EXIF_OMITTED_TAGS, GST_TAG_CAPTURING_FOCAL_RATIO, 0x829d },
  { "a negative focal length",
      [] { return gst_tag_list_new (GST_TAG_CAPTURING_FOCAL_LENGTH, -35.0, NULL); },
      EXIF_OMITTED_TAGS, GST_TAG_CAPTURING_FOCAL_LENGTH, 0x920a },
  { "a 35 mm focal length beyond a SHORT",
      [] { return gst_tag_list_new (GST_TAG_CAPTURING_FOCAL_LENGTH_35_MM, 70000.0, NULL); },
      EXIF_OMITTED_TAGS, GST_TAG_CAPTURING_FOCAL_LENGTH_35_MM, 0xa405 },
  { "an exposure compensation not a number",
      [] { return gst_tag_list_new (GST_TAG_CAPTURING_EXPOSURE_COMPENSATION, NAN, NULL); },
      EXIF_OMITTED_TAGS, GST_TAG_CAPTURING_EXPOSURE_COMPENSATION, 0x9204 },
  { "a zoom ratio too large for a rational",
      [] { return gst_tag_list_new (GST_TAG_CAPTURING_DIGITAL_ZOOM_RATIO, 1e12, NULL); },
      EXIF_OMITTED_TAGS, GST_TAG_CAPTURING_DIGITAL_ZOOM_RATIO, 0xa404 },
  { "0 pixels per inch", [] { return gst_tag_list_new (GST_TAG_IMAGE_HORIZONTAL_PPI, 0.0, NULL); },
      EXIF_OMITTED_TAGS, GST_TAG_IMAGE_HORIZONTAL_PPI, 0 },
  { "a negative speed",
      [] { return gst_tag_list_new (GST_TAG_GEO_LOCATION_MOVEMENT_SPEED, -1.0, NULL); },
      EXIF_OMITTED_SPEED, nullptr, 0 },
  { "a movement direction beyond 360",
      [] { return gst_tag_list_new (GST_TAG_GEO_LOCATION_MOVEMENT_DIRECTION, 400.0, NULL); },
      EXIF_OMITTED_TRACK, nullptr, 0 },
  { "an infinite horizontal error",
      [] { return gst_tag_list_new (GST_TAG_GEO_LOCATION_HORIZONTAL_ERROR, INFINITY, NULL); },
      EXIF_OMITTED_H_ERROR, nullptr, 0 },
};

} // namespace

/* A tag value no field can hold is left out, reported by name with its
 * value; the block holds none of it. */
GST_START_TEST (test_tags_left_out)
{
  const LeftOutCase &c = left_out_cases[__i__];
  load_exifmux_plugin ();
  GstTagList *tags = c.tags ();
  // Starts with speed, track and horizontal error set, so the checks below also prove that the
  // mapping clears them when it has no usable tag.
  ExifFields fields = older_fields ();
  const ExifOmitted omitted = exif_fields_from_tags (tags, nullptr, fields);
  fail_unless_equals_int (omitted.bits, c.omitted);
  // The report is text of the form name=value. A match at position 0 means that it starts with the
  // expected tag.
  if (c.tag != nullptr)
    fail_unless (omitted.tags.find (std::string (c.tag) + "=") == 0, "%s: reported '%s'", c.name,
        omitted.tags.c_str ());
  // Holds for every row: the three movement values are either rejected or have no tag, and the
  // only resolution tag in the table is a rejected one.
  fail_unless (!fields.x_ppi && !fields.speed && !fields.track && !fields.h_error, "%s", c.name);

  ExifBlock block;
  // A left-out value must not make the encoding fail; the block is written without it.
  fail_unless (block.update (fields) == ExifBlock::Update::OK);
  Exif exif = read_block (block);
  // Orientation is the one field in the table that lives in IFD0; the others belong to the Exif
  // IFD, and looking in the wrong one would pass for the wrong reason.
  if (c.field != 0)
    fail_if (exif_has (exif.get (), c.field == 0x0112 ? EXIF_IFD_0 : EXIF_IFD_EXIF, c.field),
        "%s: field 0x%x written", c.name, c.field);
  fail_if (exif_has (exif.get (), EXIF_IFD_GPS, EXIF_TAG_GPS_SPEED));
  fail_if (exif_has (exif.get (), EXIF_IFD_GPS, EXIF_TAG_GPS_TRACK));
  fail_if (exif_has (exif.get (), EXIF_IFD_GPS, EXIF_TAG_GPS_H_POSITIONING_ERROR));
  /* The frame's own resolution stays. */
  fail_unless (exif_rational (exif.get (), EXIF_IFD_0, EXIF_TAG_X_RESOLUTION) == 72.0);
  gst_tag_list_unref (tags);
}
GST_END_TEST;

namespace {

// A frame's density, the tags set against it, and the exact rationals and unit the block must
// hold.
struct ResolutionCase
{
  const char *name;
  /* The frame's density and unit (2 inch, 3 centimetre). */
  guint16 unit;
  guint32 x, y;
  // Works as a marker only because 0 is not a valid resolution; test_tags_left_out covers that
  // value as a tag.
  gdouble x_ppi, y_ppi; /* 0 for no tag */
  ExifRational want_x, want_y;
  guint16 want_unit;
};

// One unit serves both axes, so a single tag forces the other axis to inches: 28 per centimetre
// times 2.54 is 71.12, or 1778/25. The fractions are in lowest terms: 150.5 becomes 301/2.
const ResolutionCase resolution_cases[] = {
  { "no tags: the frame's density", 3, 28, 30, 0, 0, { 28, 1 }, { 30, 1 }, 3 },
  { "both tags win", 2, 96, 96, 300.0, 150.5, { 300, 1 }, { 301, 2 }, 2 },
  { "one tag, the other axis per inch", 3, 28, 40, 0, 600.0, { 1778, 25 }, { 600, 1 }, 2 },
};

} // namespace

/* The "image-*-ppi" tags replace the frame's density per inch; an axis
 * without its tag keeps the frame's, given per inch too. */
GST_START_TEST (test_ppi_tags_resolution)
{
  const ResolutionCase &c = resolution_cases[__i__];
  load_exifmux_plugin ();
  // Stays empty in the first row, where the frame's centimetre unit has to survive.
  GstTagList *tags = gst_tag_list_new_empty ();
  if (c.x_ppi != 0)
    gst_tag_list_add (tags, GST_TAG_MERGE_REPLACE, GST_TAG_IMAGE_HORIZONTAL_PPI, c.x_ppi, NULL);
  if (c.y_ppi != 0)
    gst_tag_list_add (tags, GST_TAG_MERGE_REPLACE, GST_TAG_IMAGE_VERTICAL_PPI, c.y_ppi, NULL);
  ExifFields fields;
  fail_unless_equals_int (exif_fields_from_tags (tags, nullptr, fields).bits, 0);
  // The density is set after the tags were mapped and still must not win: the tags' values are
  // kept apart in the fields, and the choice is made when the block is updated.
  fields.resolution_unit = c.unit;
  fields.x_resolution = c.x;
  fields.y_resolution = c.y;

  ExifBlock block;
  fail_unless (block.update (fields) == ExifBlock::Update::OK);
  Exif exif = read_block (block);
  // Compares numerator and denominator and not the quotient: 602/4 would also be 150.5 but is not
  // reduced.
  const ExifRational x = exif_rational_parts (exif.get (), EXIF_IFD_0, EXIF_TAG_X_RESOLUTION);
  const ExifRational y = exif_rational_parts (exif.get (), EXIF_IFD_0, EXIF_TAG_Y_RESOLUTION);
  fail_unless (x.numerator == c.want_x.numerator && x.denominator == c.want_x.denominator,
      "%s: x %u/%u", c.name, x.numerator, x.denominator);
  fail_unless (y.numerator == c.want_y.numerator && y.denominator == c.want_y.denominator,
      "%s: y %u/%u", c.name, y.numerator, y.denominator);
  fail_unless_equals_int (
      exif_uint (exif.get (), EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT), c.want_unit);
  gst_tag_list_unref (tags);
}
GST_END_TEST;

namespace {

/* One frame from jpegenc with @block after its SOI and JFIF segment, in a
 * directory of its own, removed with it. */
class GpsdFrame
{
public:
  // Binds path to the string inside file_, so callers can read it without reaching the private
  // member.
  explicit GpsdFrame (const ExifBlock &block) : path (file_.path)
  {
    Bytes jpeg = jpegenc_frame (file_.encoded);
    // Just past the two bytes of SOI.
    gsize at = 2;
    // Steps over a JFIF segment, since JFIF wants to come first. The length is big-endian and
    // counts its own two bytes but not the marker's: a length of 16 gives 2 + 2 + 16 = 20. The
    // size test keeps the bytes read here within the frame.
    if (jpeg.size () > 6 && jpeg[2] == 0xff && jpeg[3] == 0xe0)
      at += 2 + ((jpeg[4] << 8) | jpeg[5]);
    // A length that points past the data would make the insertion below undefined.
    fail_unless (at < jpeg.size ());
    // The bytes go in unchanged, so the block has to be a complete segment with its own marker and
    // length.
    jpeg.insert (jpeg.begin () + at, block.data (), block.data () + block.size ());
    fail_unless (g_file_set_contents (
        path.c_str (), reinterpret_cast<const gchar *> (jpeg.data ()), jpeg.size (), nullptr));
  }

private:
  // Declared before path, which refers into it: members are constructed in this order.
  FrameFile file_;

public:
  const std::string &path;
};

/* exiftool -n, exiv2 and exifread's texts of each GPS field a gpsd fix
 * gives. */
const struct ReaderField
{
  // The name under which each reader prints the field, used as the key into its parsed output.
  const char *exiftool, *exiv2, *exifread;
  // The same value in three notations: exiv2 prints the stored fraction, so its column also fixes
  // the denominators, such as 1000 for speed and 1000000 for track.
  const char *exiftool_value, *exiv2_value, *exifread_value;
} reader_fields[] = {
  { "GPSDateStamp", "Exif.GPSInfo.GPSDateStamp", "GPS GPSDate", "2024:02:29", "2024:02:29",
      "2024:02:29" },
  { "GPSTimeStamp", "Exif.GPSInfo.GPSTimeStamp", "GPS GPSTimeStamp", "23:59:59.123",
      "23/1 59/1 59123/1000", "23 59 59.123" },
  { "GPSMeasureMode", "Exif.GPSInfo.GPSMeasureMode", "GPS GPSMeasureMode", "3", "3", "3" },
  { "GPSDOP", "Exif.GPSInfo.GPSDOP", "GPS GPSDOP", "1.25", "1250/1000", "1.25" },
  { "GPSSpeedRef", "Exif.GPSInfo.GPSSpeedRef", "GPS GPSSpeedRef", "K", "K", "K" },
  { "GPSSpeed", "Exif.GPSInfo.GPSSpeed", "GPS GPSSpeed", "36", "36000/1000", "36" },
  { "GPSTrackRef", "Exif.GPSInfo.GPSTrackRef", "GPS GPSTrackRef", "T", "T", "T" },
  { "GPSTrack", "Exif.GPSInfo.GPSTrack", "GPS GPSTrack", "90.5", "90500000/1000000", "90.5" },
  /* exifread 3.0 has no name for 0x1f. */
  { "GPSHPositioningError", "Exif.GPSInfo.GPSHPositioningError", "GPS Tag 0x001F", "4.5",
      "4500/1000", "4.5" },
  { "GPSDifferential", "Exif.GPSInfo.GPSDifferential", "GPS GPSDifferential", "1", "1", "1" },
  { "GPSAltitudeRef", "Exif.GPSInfo.GPSAltitudeRef", "GPS GPSAltitudeRef", "1", "1", "1" },
  { "GPSAltitude", "Exif.GPSInfo.GPSAltitude", "GPS GPSAltitude", "12.5", "12500/1000", "12.5" },
};

} // namespace

/* A frame with every field, those of a gpsd fix among them, validates
 * without a warning, and exiftool, exiv2 and exifread read each GPS field
 * with its value. */
GST_START_TEST (test_readers_read_gpsd_fields)
{
  load_exifmux_plugin ();
  GstTagList *tags = gst_tag_list_new_from_string (
      "taglist, device-manufacturer=Make, description=\"A view\", artist=Someone, "
      "copyright=\"(c) Someone\", image-orientation=rotate-90, image-horizontal-ppi=300.0, "
      "image-vertical-ppi=300.0, capturing-shutter-speed=(fraction)1/250, "
      "capturing-focal-ratio=2.8, capturing-exposure-program=manual, capturing-iso-speed=100, "
      "capturing-exposure-compensation=0.3, capturing-metering-mode=pattern, "
      "capturing-flash-fired=false, capturing-flash-mode=never, capturing-focal-length=4.5, "
      "capturing-focal-length-35mm=24.0, capturing-source=dsc, capturing-white-balance=auto, "
      "capturing-digital-zoom-ratio=1.0, capturing-scene-capture-type=standard, "
      "capturing-gain-adjustment=none, capturing-contrast=normal, capturing-saturation=normal, "
      "capturing-sharpness=normal, capturing-exposure-mode=auto-exposure, "
      "geo-location-capture-direction=40.0");
  // The parser returns null for a string it cannot read, so a typing error above stops the test
  // here.
  fail_unless (tags != nullptr);
  ExifFields fields = older_fields ();
  // No bit may be set: each tag in the string must find its field, or the readers would check less
  // than intended.
  fail_unless_equals_int (exif_fields_from_tags (tags, nullptr, fields).bits, 0);
  gst_tag_list_unref (tags);
  // A lower bound and not an exact count, to make sure the block really carries a broad set of
  // tags.
  fail_unless (fields.tag_values.size () > 20);
  // Set after the mapping, which clears the time when the list has no date.
  fields.time = ExifTime{ "2024:02:29 23:59:59", "123", "+00:00" };
  // Chosen to match reader_fields: 10 m/s reads as 36 km/h, and -12.5 m as reference 1 with 12.5.
  const GpsdFix fix{ 3, 48.1, 11.5, -12.5, LEAP_DAY_MS, 10.0, 90.5, 4.5, 1.25, true };
  // Has to follow the tag mapping, which would otherwise clear the speed, track and error of the
  // fix.
  fail_unless_equals_int (exif_fields_set_gpsd_fix (fix, fields).bits, 0);
  ExifBlock block;
  fail_unless (block.update (fields) == ExifBlock::Update::OK);
  // The file goes away with this object, so it must outlive the last reader below.
  GpsdFrame frame (block);

  /* Each reader runs without a word on its standard error. */
  auto quiet = [] (const std::vector<std::string> &argv) {
    // Collected apart from the output, so a warning fails the test and does not mix with the
    // values parsed later.
    std::string err;
    const std::string out = run (argv, &err);
    fail_unless (err.empty (), "%s: %s", argv[0].c_str (), err.c_str ());
    return out;
  };
  const std::string exiftool = tool ("EXIFTOOL", "exiftool");
  const std::string validate =
      quiet ({ exiftool, "-validate", "-warning", "-error", "-a", frame.path });
  // The OK is required as well, because empty output would also contain neither a warning nor an
  // error.
  fail_unless (validate.find ("OK") != std::string::npos &&
                   validate.find ("Warning") == std::string::npos &&
                   validate.find ("Error") == std::string::npos,
      "%s", validate.c_str ());

  // With -n exiftool prints plain numbers, giving 36 or K and not a worded form; -S prints short
  // tag names, which are the keys in the table.
  auto by_exiftool =
      parse_lines (quiet ({ exiftool, "-n", "-S", "-a", "-GPS:all", frame.path }), ": ");
  auto by_exiv2 = parse_lines (quiet ({ tool ("EXIV2", "exiv2"), "-Pkv", frame.path }), " ");
  // Text values are printed whole, others number by number, with fractions turned into decimals:
  // 59123/1000 becomes 59.123. The = separator is used because exifread's names contain spaces.
  const char *script = "import sys, exifread\n"
                       "with open(sys.argv[1], 'rb') as f:\n"
                       "    for k, v in exifread.process_file(f, details=False).items():\n"
                       "        x = v.values\n"
                       "        print(k, x if isinstance(x, str) else ' '.join(\n"
                       "            '%g' % float(n) for n in x), sep='=')\n";
  // With -W error a Python warning becomes an exception, so it cannot pass unnoticed.
  auto by_exifread = parse_lines (
      quiet ({ tool ("PYTHON3", "python3"), "-W", "error", "-c", script, frame.path }), "=");
  for (const ReaderField &f : reader_fields) {
    fail_unless_equals_string (by_exiftool[f.exiftool].c_str (), f.exiftool_value);
    fail_unless_equals_string (by_exiv2[f.exiv2].c_str (), f.exiv2_value);
    fail_unless_equals_string (by_exifread[f.exifread].c_str (), f.exifread_value);
  }
}
GST_END_TEST;

static Suite *
fields_suite (void)
{
  Suite *s = suite_create ("exifmux-fields");
  TCase *gpsd = tcase_create ("gpsd");
  // Each row runs as a test of its own, with the row number in __i__, so a failing row does not
  // hide the ones after it.
  tcase_add_loop_test (gpsd, test_gpsd_fix_fields, 0, G_N_ELEMENTS (gpsd_cases));
  tcase_add_test (gpsd, test_readers_read_gpsd_fields);
  suite_add_tcase (s, gpsd);
  TCase *tags = tcase_create ("tags");
  tcase_add_loop_test (tags, test_tags_left_out, 0, G_N_ELEMENTS (left_out_cases));
  tcase_add_loop_test (tags, test_ppi_tags_resolution, 0, G_N_ELEMENTS (resolution_cases));
  suite_add_tcase (s, tags);
  return s;
}

// This brings in a main of its own, so the file has to be built as a separate program from other
// tests that do the same.
GST_CHECK_MAIN (fields);
