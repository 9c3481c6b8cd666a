/* exifmux tests: the EXIF block on its own: encoded, patched, shortened
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "exifblock.h"
#include "exiffields.h"
#include "geolocationreading.h"
#include "rounding.h"

#include "checks.h"
#include "exifread.h"
#include "jpegbytes.h"

#include <gst/check/gstcheck.h>
#include <gst/tag/tag.h>

using namespace testsupport;

namespace {

ExifFields
full_fields ()
{
  ExifFields fields;
  fields.make = std::string ("Make");
  fields.model = std::string ("Model");
  fields.software = std::string ("Software 1");
  fields.serial = std::string ("SN-1");
  fields.time = ExifTime{ "2024:01:15 12:34:56", "789", "+00:00" };
  fields.latitude = 10.0;
  fields.longitude = 20.0;
  fields.altitude = 30.0;
  fields.direction = 40.0;
  /* 2024-01-15 12:34:56.789 UTC. */
  fields.gps_time_ms = 1705322096789;
  fields.speed = 36.0;
  fields.track = 90.0;
  fields.h_error = 4.5;
  fields.dop = 1.25;
  fields.measure_mode = 3;
  fields.differential = 1;
  fields.width = 640;
  fields.height = 480;
  return fields;
}

/* Changes of value, patched in place, then changes of layout. */
struct BlockChange
{
  const char *name;
  void (*change) (ExifFields &fields);
};

const BlockChange block_changes[] = {
  { "time", [] (ExifFields &f) { std::strcpy (f.time->date_time, "1999:12:31 23:59:59"); } },
  { "sub-seconds", [] (ExifFields &f) { std::strcpy (f.time->sub_sec, "000"); } },
  { "offset", [] (ExifFields &f) { std::strcpy (f.time->offset, "-03:30"); } },
  { "GPS small moves",
      [] (ExifFields &f) {
        f.latitude = 10.0000001;
        f.longitude = 20.0000002;
        f.altitude = 30.001;
        f.direction = 40.000001;
      } },
  { "GPS sign changes",
      [] (ExifFields &f) {
        f.latitude = -0.5;
        f.longitude = -179.9999999;
        f.altitude = -12.25;
        f.direction = 0.0;
      } },
  { "GPS limits",
      [] (ExifFields &f) {
        f.latitude = 90.0;
        f.longitude = -180.0;
        f.altitude = 0.0;
        f.direction = 359.999999;
      } },
  { "a gpsd fix moves",
      [] (ExifFields &f) {
        f.latitude = 10.0001;
        f.altitude = -0.5;
        f.gps_time_ms = 1709251199999;
        f.speed = 0.001;
        f.track = 359.9999999;
        f.h_error = 0.0;
        f.dop = 99.99;
      } },
  { "GPS time at the first day of year 1",
      [] (ExifFields &f) { f.gps_time_ms = -62135596800000; } },
  { "GPS time just before 1970", [] (ExifFields &f) { f.gps_time_ms = -1; } },
  { "GPS time at the end of 9999", [] (ExifFields &f) { f.gps_time_ms = 253402300799999; } },
  { "dimensions",
      [] (ExifFields &f) {
        f.width = 65535;
        f.height = 1;
      } },
  { "time, GPS and dimensions at once",
      [] (ExifFields &f) {
        f.time = ExifTime{ "2031:07:04 01:02:03", "456", "+05:30" };
        f.latitude = -33.8688197;
        f.width = 1920;
      } },
  { "a string of the same length", [] (ExifFields &f) { f.make = std::string ("Mako"); } },
  { "a string that goes", [] (ExifFields &f) { f.serial.reset (); } },
  { "no sub-seconds", [] (ExifFields &f) { f.time->sub_sec[0] = '\0'; } },
  { "no offset", [] (ExifFields &f) { f.time->offset[0] = '\0'; } },
  { "no time", [] (ExifFields &f) { f.time.reset (); } },
  { "no altitude", [] (ExifFields &f) { f.altitude.reset (); } },
  { "measure mode 2", [] (ExifFields &f) { f.measure_mode = 2; } },
  { "not differential", [] (ExifFields &f) { f.differential.reset (); } },
  { "no GPS time, speed, track, error or DOP",
      [] (ExifFields &f) { f.gps_time_ms = f.speed = f.track = f.h_error = f.dop = {}; } },
  { "no GPS",
      [] (ExifFields &f) {
        f.latitude = f.longitude = f.altitude = f.direction = {};
        f.gps_time_ms = {};
        f.speed = f.track = f.h_error = f.dop = {};
        f.measure_mode = {};
        f.differential = {};
      } },
  { "description, artist and copyright",
      [] (ExifFields &f) {
        f.description = std::string ("A view");
        f.artist = std::string ("Someone");
        f.copyright = std::string ("(c) Someone");
      } },
  { "an orientation",
      [] (ExifFields &f) {
        f.tag_values.push_back ({ EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, true, 6, 1 });
      } },
  { "resolution", [] (ExifFields &f) { f.x_resolution = 300; } },
  { "colour space", [] (ExifFields &f) { f.color_space = 0xffff; } },
  { "components", [] (ExifFields &f) { f.components[1] = f.components[2] = 0; } },
};

/* A frame around @block that libexif can load. */
Exif
read_block (const ExifBlock &block)
{
  return read_exif_segment (block.data (), block.size ());
}

} // namespace

/* From one block, a change of value is patched in place and a change of
 * layout encodes again; either way the block is byte for byte the one a
 * fresh encode of the new fields gives, and libexif reads the new values. */
GST_START_TEST (test_block_update_matches_encode)
{
  const BlockChange &c = block_changes[__i__];
  ExifFields before = full_fields ();
  ExifFields after = before;
  c.change (after);
  /* As the element does each time it maps the tags again. */
  after.tags_version++;

  ExifBlock block;
  fail_unless (block.update (before) == ExifBlock::Update::OK);
  fail_unless (block.update (before) == ExifBlock::Update::OK);
  fail_unless (block.update (after) == ExifBlock::Update::OK);

  ExifBlock fresh;
  fail_unless (fresh.update (after) == ExifBlock::Update::OK);
  fail_unless_equals_uint64 (block.size (), fresh.size ());
  fail_unless (
      std::memcmp (block.data (), fresh.data (), block.size ()) == 0, "%s: blocks differ", c.name);
  fail_unless (block.data ()[0] == 0xff && block.data ()[1] == 0xe1);
  fail_unless_equals_uint64 (gsize ((block.data ()[2] << 8) | block.data ()[3]) + 2, block.size ());

  Exif exif = read_block (block);
  ExifData *e = exif.get ();
  fail_unless_equals_int (exif_uint (e, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), after.width);
  fail_unless_equals_int (exif_uint (e, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), after.height);
  if (after.time) {
    for (auto [ifd, tag] : { std::pair (EXIF_IFD_0, EXIF_TAG_DATE_TIME),
             std::pair (EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL),
             std::pair (EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED) })
      fail_unless (exif_string (e, ifd, tag) == after.time->date_time);
    for (int tag :
        { EXIF_TAG_SUB_SEC_TIME, EXIF_TAG_SUB_SEC_TIME_ORIGINAL, EXIF_TAG_SUB_SEC_TIME_DIGITIZED })
      fail_unless (exif_string (e, EXIF_IFD_EXIF, tag) == after.time->sub_sec);
    for (int tag : { 0x9010, 0x9011, 0x9012 })
      fail_unless (exif_string (e, EXIF_IFD_EXIF, tag) == after.time->offset, "%s: offset", c.name);
  } else {
    fail_if (exif_has (e, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL));
  }
  fail_unless_equals_int (
      exif_has (e, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE), after.latitude.has_value ());
  if (after.latitude) {
    fail_unless (std::fabs (exif_latitude (e) - *after.latitude) < 1e-9, "%s: latitude %.10f",
        c.name, exif_latitude (e));
    fail_unless (std::fabs (exif_longitude (e) - *after.longitude) < 1e-9);
  }
  if (after.altitude) {
    const Bytes ref = exif_bytes (e, EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE_REF);
    fail_unless_equals_int (ref.at (0), *after.altitude < 0 ? 1 : 0);
    fail_unless (std::fabs (exif_rational (e, EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE) -
                            std::fabs (*after.altitude)) < 1e-3);
  }
  if (after.direction)
    fail_unless (std::fabs (exif_rational (e, EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION) -
                            *after.direction) < 1e-6);
  fail_unless_equals_int (
      exif_has (e, EXIF_IFD_GPS, EXIF_TAG_GPS_DATE_STAMP), after.gps_time_ms.has_value ());
  if (after.gps_time_ms) {
    /* The date and time of day, from GLib's calendar. */
    const gint64 ms = *after.gps_time_ms;
    const gint64 of_day = ((ms % 86400000) + 86400000) % 86400000;
    g_autoptr (GDateTime) when = g_date_time_new_from_unix_utc ((ms - of_day) / 1000);
    gint year = 0, month = 0, day = 0;
    g_date_time_get_ymd (when, &year, &month, &day);
    g_autofree gchar *date = g_strdup_printf ("%04d:%02d:%02d", year, month, day);
    check_text (exif_string (e, EXIF_IFD_GPS, EXIF_TAG_GPS_DATE_STAMP), date);
    const gdouble parts[3] = { gdouble (of_day / 3600000), gdouble (of_day / 60000 % 60),
      gdouble (of_day % 60000) / 1000.0 };
    for (guint i = 0; i < 3; i++)
      fail_unless (exif_rational (e, EXIF_IFD_GPS, EXIF_TAG_GPS_TIME_STAMP, i) == parts[i],
          "%s: time stamp part %u", c.name, i);
  }
  const struct
  {
    int tag;
    const std::optional<gdouble> &value;
  } numbers[] = { { EXIF_TAG_GPS_SPEED, after.speed },
    { EXIF_TAG_GPS_H_POSITIONING_ERROR, after.h_error }, { EXIF_TAG_GPS_DOP, after.dop } };
  for (const auto &number : numbers) {
    fail_unless_equals_int (exif_has (e, EXIF_IFD_GPS, number.tag), number.value.has_value ());
    if (number.value)
      fail_unless (std::fabs (exif_rational (e, EXIF_IFD_GPS, number.tag) - *number.value) < 1e-3,
          "%s: GPS tag 0x%x", c.name, number.tag);
  }
  if (after.track) {
    const gdouble track = exif_rational (e, EXIF_IFD_GPS, EXIF_TAG_GPS_TRACK);
    fail_unless (std::fabs (std::remainder (track - *after.track, 360.0)) < 1e-6 && track < 360.0,
        "%s: track %f", c.name, track);
  }
  check_text (exif_string (e, EXIF_IFD_GPS, EXIF_TAG_GPS_MEASURE_MODE),
      after.measure_mode ? std::string (1, char ('0' + int (*after.measure_mode))).c_str () : "");
  fail_unless_equals_int (
      exif_has (e, EXIF_IFD_GPS, EXIF_TAG_GPS_DIFFERENTIAL), after.differential.has_value ());
  if (after.differential)
    fail_unless_equals_int (exif_uint (e, EXIF_IFD_GPS, EXIF_TAG_GPS_DIFFERENTIAL), 1);
  fail_unless (exif_string (e, EXIF_IFD_0, EXIF_TAG_ARTIST) == after.artist.value_or (""));
  fail_unless (exif_string (e, EXIF_IFD_0, EXIF_TAG_COPYRIGHT) == after.copyright.value_or (""));
  fail_unless (
      exif_string (e, EXIF_IFD_0, EXIF_TAG_IMAGE_DESCRIPTION) == after.description.value_or (""));
  fail_unless_equals_int (
      exif_has (e, EXIF_IFD_0, EXIF_TAG_ORIENTATION), !after.tag_values.empty ());
}
GST_END_TEST;

namespace {

struct DirectionCase
{
  const char *name;
  bool from_fix; /* else the "geo-location-capture-direction" tag */
  gdouble heading;
  guint32 written; /* millionths of a degree */
};

const DirectionCase direction_cases[] = {
  { "tag, north", false, 0.0, 0 },
  { "tag, a full turn", false, 360.0, 0 },
  { "tag, rounded up to a full turn", false, 359.9999996, 0 },
  { "tag, just below a full turn", false, 359.999999, 359999999 },
  { "fix, a full turn", true, 360.0, 0 },
  { "fix, rounded up to a full turn", true, 359.9999999, 0 },
  { "fix, half a degree below a full turn", true, 359.5, 359500000 },
};

} // namespace

/* A heading may be 360, GPSImgDirection ends below it: a full turn, from
 * the tag or the fix, is written as 0. */
GST_START_TEST (test_block_direction_below_360)
{
  const DirectionCase &c = direction_cases[__i__];
  load_exifmux_plugin ();
  const GeolocationReading fix{ false, 0.0, 0.0, true, c.heading };
  GstTagList *tags =
      c.from_fix ? nullptr
                 : gst_tag_list_new (GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION, c.heading, NULL);
  ExifFields fields = full_fields ();
  const ExifOmitted omitted = exif_fields_from_tags (tags, c.from_fix ? &fix : nullptr, fields);
  fail_unless_equals_int (omitted.bits, 0);

  ExifBlock block;
  fail_unless (block.update (fields) == ExifBlock::Update::OK);
  Exif exif = read_block (block);
  const ExifRational direction =
      exif_rational_parts (exif.get (), EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION);
  fail_unless (direction.numerator == c.written && direction.denominator == 1000000, "%s: %u/%u",
      c.name, direction.numerator, direction.denominator);
  const std::string ref = exif_string (exif.get (), EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION_REF);
  fail_unless_equals_string (ref.c_str (), "T");
  if (tags != nullptr)
    gst_tag_list_unref (tags);
}
GST_END_TEST;

/* Strings of any length, alone or together, give a segment within the
 * 16-bit length; only strings that do not fit are shortened, at a UTF-8
 * boundary, and the block says so for as long as they are too long. */
GST_START_TEST (test_block_shortens_strings)
{
  const gsize lengths[] = { 0, 1, 100, 30000, 32000, 32700, 65533, 70000, 200000 };
  for (gsize length : lengths) {
    std::string make;
    while (make.size () < length)
      make += length % 2 == 0 ? "ä" : "x";
    make.resize (length);
    if (!g_utf8_validate (make.c_str (), -1, nullptr))
      make.pop_back ();
    ExifFields fields = full_fields ();
    fields.make = make;
    fields.serial = std::string (length, 's');

    ExifBlock block;
    const ExifBlock::Update first = block.update (fields);
    fail_if (first == ExifBlock::Update::FAILED);
    const bool shortened = first == ExifBlock::Update::SHORTENED;
    fail_unless_equals_int (shortened, length > 32000);
    fail_unless (block.size () <= 65537, "length %" G_GSIZE_FORMAT ": %" G_GSIZE_FORMAT, length,
        block.size ());
    fail_unless_equals_uint64 (
        gsize ((block.data ()[2] << 8) | block.data ()[3]) + 2, block.size ());
    /* Patching keeps what the encode said. */
    fields.latitude = -1.0;
    fail_unless (block.update (fields) == first);

    Exif exif = read_block (block);
    const std::string written = exif_string (exif.get (), EXIF_IFD_0, EXIF_TAG_MAKE);
    fail_unless (g_utf8_validate (written.c_str (), -1, nullptr));
    fail_unless (make.compare (0, written.size (), written) == 0);
    const std::string serial =
        exif_string (exif.get (), EXIF_IFD_EXIF, EXIF_TAG_BODY_SERIAL_NUMBER);
    fail_unless (fields.serial->compare (0, serial.size (), serial) == 0);
    fail_unless_equals_int (
        written.size () + serial.size () < make.size () + fields.serial->size (), shortened);
    fail_unless (std::fabs (exif_latitude (exif.get ()) + 1.0) < 1e-9);
  }
}
GST_END_TEST;

/* ---- the GPS table ----------------------------------------------------- */

namespace {

/* One GPS value as a reader sees it: the components of its entry as
 * numbers (a text entry: none), its text, and its ref's text or byte. */
struct GpsCase
{
  GpsValue value;
  /* Another value of the field, encoded first: @written is then patched. */
  gdouble before, written;
  std::vector<gdouble> components;
  const char *text;
  const char *ref;
};

const GpsCase gps_cases[] = {
  { GPS_LATITUDE, 10.0, -33.5125, { 33, 30, 45 }, nullptr, "S" },
  { GPS_LONGITUDE, -1.0, 151.25, { 151, 15, 0 }, nullptr, "E" },
  { GPS_ALTITUDE, 30.0, -12.25, { 12.25 }, nullptr, "\1" },
  { GPS_DIRECTION, 40.0, 359.5, { 359.5 }, nullptr, "T" },
  { GPS_SPEED, 1.0, 36.5, { 36.5 }, nullptr, "K" },
  { GPS_TRACK, 0.0, 90.25, { 90.25 }, nullptr, "T" },
  { GPS_H_ERROR, 9.0, 4.5, { 4.5 }, nullptr, nullptr },
  { GPS_DOP, 2.0, 1.25, { 1.25 }, nullptr, nullptr },
  /* 2024-01-15 12:34:56.789 UTC, encoded first a day before. */
  { GPS_TIME, 1705235696789.0, 1705322096789.0, { 12, 34, 56.789 }, "2024:01:15", nullptr },
  { GPS_MEASURE_MODE, 2.0, 3.0, {}, "3", nullptr },
  { GPS_DIFFERENTIAL, 0.0, 1.0, { 1 }, nullptr, nullptr },
};

/* The entry of @tag in the GPS IFD, or NULL. */
ExifEntry *
gps_entry (ExifData *exif, guint tag)
{
  return exif_content_get_entry (exif->ifd[EXIF_IFD_GPS], ExifTag (tag));
}

/* The text of @entry without its NUL. */
std::string
entry_text (const ExifEntry *entry)
{
  return std::string (reinterpret_cast<const char *> (entry->data),
      strnlen (reinterpret_cast<const char *> (entry->data), entry->size));
}

} // namespace

/* Every row of the GPS table goes through an encode and a patch into its
 * entry (with its ref) of the row's format and count, and a reader finds
 * the value there; no other GPS value is written. */
GST_START_TEST (test_gps_table_round_trip)
{
  const GpsCase &c = gps_cases[__i__];
  const GpsField &row = GPS_FIELDS[c.value];
  ExifFields fields;
  fields.*row.member = c.before;
  ExifBlock block;
  fail_unless (block.update (fields) == ExifBlock::Update::OK, "%s", row.name);
  fields.*row.member = c.written;
  fail_unless (block.update (fields) == ExifBlock::Update::OK, "%s", row.name);

  Exif exif = read_block (block);
  ExifData *e = exif.get ();
  const ExifEntry *entry = gps_entry (e, row.tag);
  fail_unless (entry != nullptr, "%s: no entry", row.name);
  fail_unless_equals_int (entry->format, row.format);
  fail_unless_equals_int (entry->components, row.count);
  if (c.text != nullptr && row.format == EXIF_FORMAT_ASCII)
    check_text (entry_text (entry), c.text);
  for (guint i = 0; i < c.components.size (); i++) {
    const gdouble got = row.format == EXIF_FORMAT_SHORT
                            ? gdouble (exif_uint (e, EXIF_IFD_GPS, row.tag))
                            : exif_rational (e, EXIF_IFD_GPS, row.tag, i);
    fail_unless (std::fabs (got - c.components[i]) < 1e-6, "%s: component %u is %f, not %f",
        row.name, i, got, c.components[i]);
  }
  /* GPSVersionID, the entry and its ref: nothing of the other rows. */
  fail_unless_equals_int (exif_count (e, EXIF_IFD_GPS), row.ref_count != 0 ? 3 : 2);
  if (row.ref_count == 0)
    return;
  const ExifEntry *ref = gps_entry (e, row.ref_tag);
  fail_unless (ref != nullptr, "%s: no ref", row.name);
  fail_unless_equals_int (ref->format, row.ref_format);
  fail_unless_equals_int (ref->components, row.ref_count);
  if (c.ref != nullptr)
    fail_unless (ref->data[0] == guint8 (c.ref[0]), "%s: ref %d", row.name, ref->data[0]);
  if (c.text != nullptr && row.ref_format == EXIF_FORMAT_ASCII && row.ref_values == nullptr)
    check_text (entry_text (ref), c.text);
}
GST_END_TEST;

/* One case per row, and each row named for warnings and the log. */
GST_START_TEST (test_gps_table_rows)
{
  bool covered[N_GPS_VALUES] = {};
  for (const GpsCase &c : gps_cases)
    covered[c.value] = true;
  fail_unless (GPS_FIELDS[0].log_part != nullptr);
  for (unsigned i = 0; i < N_GPS_VALUES; i++) {
    const GpsField &row = GPS_FIELDS[i];
    fail_unless (covered[i], "row %u (%s) has no round-trip case", i, row.name);
    fail_unless (row.name != nullptr && row.log_format != nullptr && row.valid != nullptr &&
                     row.write != nullptr && row.member != nullptr,
        "row %u incomplete", i);
    for (unsigned j = 0; j < i; j++)
      fail_unless (std::strcmp (GPS_FIELDS[j].name, row.name) != 0 && GPS_FIELDS[j].tag != row.tag,
          "rows %u and %u share a name or tag", j, i);
  }
}
GST_END_TEST;

/* ---- shortening the identity -------------------------------------------- */

namespace {

/* A string of @bytes bytes (or one less, ending at a character) of @unit. */
std::string
long_string (const char *unit, gsize bytes)
{
  std::string text;
  while (text.size () + std::strlen (unit) <= bytes)
    text += unit;
  return text;
}

struct ShortenCase
{
  const char *name;
  /* The size of each identity string, by EXIF_STRING_FIELDS; 0: none. */
  gsize sizes[EXIF_N_STRING_FIELDS];
};

/* Make, Model, Software, ImageDescription, Artist, Copyright, serial. */
const ShortenCase shorten_cases[] = {
  { "two 90 KB fields", { 90000, 90000, 0, 0, 0, 0, 0 } },
  { "four 20 KB fields", { 20000, 20000, 20000, 0, 0, 0, 20000 } },
  { "one long, one short", { 90000, 100, 0, 0, 0, 0, 0 } },
  { "two long, one of medium size", { 60000, 0, 12000, 0, 0, 70000, 0 } },
  { "all seven long", { 30000, 30000, 30000, 30000, 30000, 30000, 30000 } },
};

} // namespace

/* Strings too long for one segment are shortened fairly: each long one to
 * about the same size, cut at a character, none emptied while another
 * stays whole, the short ones left whole, the segment filled; the block
 * says which were shortened and to how many bytes. */
GST_START_TEST (test_block_shortens_fairly)
{
  const ShortenCase &c = shorten_cases[__i__];
  ExifFields fields = full_fields ();
  std::string whole[EXIF_N_STRING_FIELDS];
  for (gsize i = 0; i < EXIF_N_STRING_FIELDS; i++) {
    whole[i] = long_string (i % 2 == 0 ? "日" : "x", c.sizes[i]);
    auto &member = fields.*EXIF_STRING_FIELDS[i].member;
    member.reset ();
    if (c.sizes[i] != 0)
      member = whole[i];
  }

  ExifBlock block;
  fail_unless (block.update (fields) == ExifBlock::Update::SHORTENED, "%s", c.name);
  fail_unless (block.size () <= EXIF_BLOCK_MAX_PAYLOAD + 4);
  Exif exif = read_block (block);

  std::string expected;
  gsize kept = 0, shortest = G_MAXSIZE, longest = 0, longest_whole = 0;
  for (gsize i = 0; i < EXIF_N_STRING_FIELDS; i++) {
    const ExifStringField &field = EXIF_STRING_FIELDS[i];
    const std::string written = exif_string (exif.get (), field.ifd, field.tag);
    const char *tag_name = exif_tag_get_name_in_ifd (field.tag, field.ifd);
    fail_unless (g_utf8_validate (written.data (), written.size (), nullptr),
        "%s: %s cut inside a character", c.name, tag_name);
    fail_unless (whole[i].compare (0, written.size (), written) == 0, "%s: %s not a prefix", c.name,
        tag_name);
    kept += written.size ();
    if (c.sizes[i] == 0)
      continue;
    if (written.size () == whole[i].size ()) {
      longest_whole = MAX (longest_whole, written.size ());
      continue;
    }
    shortest = MIN (shortest, written.size ());
    longest = MAX (longest, written.size ());
    g_autofree gchar *part = g_strdup_printf ("%s%s to %" G_GSIZE_FORMAT " bytes",
        expected.empty () ? "" : ", ", tag_name, written.size ());
    expected += part;
  }
  fail_unless (shortest != G_MAXSIZE, "%s: nothing shortened", c.name);
  /* About the same share each: a character and a padding byte apart. */
  fail_unless (longest - shortest <= 4, "%s: shares %" G_GSIZE_FORMAT " to %" G_GSIZE_FORMAT,
      c.name, shortest, longest);
  fail_unless (shortest >= longest_whole, "%s: a shortened string is below a whole one", c.name);
  fail_unless (kept >= EXIF_BLOCK_MAX_PAYLOAD - 1024, "%s: only %" G_GSIZE_FORMAT " bytes kept",
      c.name, kept);
  fail_unless_equals_string (block.shortened ().c_str (), expected.c_str ());

  /* Strings that fit again: nothing is shortened, and the block says so. */
  for (gsize i = 0; i < EXIF_N_STRING_FIELDS; i++)
    if (c.sizes[i] != 0)
      fields.*EXIF_STRING_FIELDS[i].member = std::string ("short");
  fields.tags_version++;
  fail_unless (block.update (fields) == ExifBlock::Update::OK);
  fail_unless_equals_string (block.shortened ().c_str (), "");
}
GST_END_TEST;

/* The writers' rounding is llround ()'s, at the halves, next to them and
 * where a double's fraction runs out; and for a spread of values of every
 * magnitude the GPS and XMP writers round. */
GST_START_TEST (test_rounding_as_llround)
{
  static const gdouble edges[] = { 0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994,
    -0.49999999999999994, 1e-300, 4503599627370495.5, -4503599627370495.5, 4503599627370496.0,
    9007199254740993.0, 1e18, -1e18, 648000000000.5, 359999.5 };
  for (gdouble value : edges)
    fail_unless (round_half_away (value) == std::llround (value),
        "%.17g: %" G_GINT64_FORMAT " against llround's %lld", value, round_half_away (value),
        std::llround (value));

  GRand *rand = g_rand_new_with_seed (20270102);
  for (int i = 0; i < 100000; i++) {
    const gdouble value =
        g_rand_double_range (rand, -1.0, 1.0) * std::pow (10.0, g_rand_int_range (rand, 0, 16));
    fail_unless (round_half_away (value) == std::llround (value), "%.17g", value);
    const gdouble half = std::floor (value) + 0.5;
    fail_unless (round_half_away (half) == std::llround (half), "%.17g", half);
  }
  g_rand_free (rand);
}
GST_END_TEST;

static Suite *
block_suite (void)
{
  Suite *s = suite_create ("exifmux-core-block");

  TCase *block = tcase_create ("block");
  tcase_add_loop_test (block, test_block_update_matches_encode, 0, G_N_ELEMENTS (block_changes));
  tcase_add_loop_test (block, test_block_direction_below_360, 0, G_N_ELEMENTS (direction_cases));
  tcase_add_test (block, test_block_shortens_strings);
  tcase_add_loop_test (block, test_block_shortens_fairly, 0, G_N_ELEMENTS (shorten_cases));
  suite_add_tcase (s, block);

  TCase *gps = tcase_create ("gps-table");
  tcase_add_loop_test (gps, test_gps_table_round_trip, 0, G_N_ELEMENTS (gps_cases));
  tcase_add_test (gps, test_gps_table_rows);
  tcase_add_test (gps, test_rounding_as_llround);
  suite_add_tcase (s, gps);

  return s;
}

GST_CHECK_MAIN (block);
