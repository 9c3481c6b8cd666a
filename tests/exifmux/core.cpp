/* exifmux tests: the header walker, the fields mapping, the block and the
 * capture time on their own, without a pipeline
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "capturetime.h"
#include "exifblock.h"
#include "exiffields.h"
#include "jpegheader.h"

#include "exifread.h"
#include "jpegbytes.h"
#include "zonescope.h"

#include <gst/check/gstcheck.h>

using namespace testsupport;

namespace {

/* A text field against @want; the field's string lives through the check. */
void
check_text (const std::string &got, const char *want)
{
  fail_unless_equals_string (got.c_str (), want);
}

/* A header part, and whether the walker must remove it. */
struct Part
{
  // A part is input for the walker and, unless exif is set, expected output as well. With the
  // default of false, a row marks just the blocks that must disappear.
  Bytes bytes;
  bool exif = false;
};

Bytes
join (const std::vector<Part> &parts, bool with_exif)
{
  // Called twice per layout: with_exif true gives the bytes the walker reads, false the bytes that
  // must be left after it. Both come from one list, so a row can't state an input and an
  // expectation that disagree about the other segments.
  Bytes all;
  for (const Part &part : parts)
    if (with_exif || !part.exif)
      all.insert (all.end (), part.bytes.begin (), part.bytes.end ());
  return all;
}

/* SOI, the JFIF span and the kept runs, as the element writes them around
 * its own block. */
Bytes
rebuilt (const Bytes &frame, const JpegHeader &header)
{
  // Spans count from the start of the frame, SOI included, so they index the frame directly. SOI
  // itself is in no span and has to be put back here.
  Bytes out = soi ();
  out.insert (out.end (), frame.begin () + header.jfif.offset,
      frame.begin () + header.jfif.offset + header.jfif.size);
  // Runs are appended in the order given, without sorting or joining. A run that is out of order,
  // overlaps another or leaves a gap therefore shows as a byte difference in the caller.
  for (const JpegSpan &run : header.kept)
    out.insert (out.end (), frame.begin () + run.offset, frame.begin () + run.offset + run.size);
  return out;
}

// None of these bytes is 0xff, so none of them can start a marker: the walker has to step over
// them and still keep them in the output.
const Bytes EXTRANEOUS = { 0x00, 0x12, 0x34 };
// JPEG allows a marker to be preceded by extra 0xff bytes. Two of them make the span that starts
// here two bytes longer, which the 20 in the layout table relies on.
const Bytes FILL = { 0xff, 0xff };
// TEM stands alone: no length field follows it. A walker that read the next two bytes as a length
// would take the following marker for one and lose its place.
const Bytes TEM = { 0xff, 0x01 };

struct LayoutCase
{
  const char *name;
  std::vector<Part> parts; /* after SOI, up to and including SOS */
  // Also 0 when the frame has a JFIF segment that is not in first place. Such a segment must then
  // turn up in the kept runs, which the byte comparison in test_walker_layout checks.
  gsize jfif_size;         /* 0: no leading JFIF */
  guint n_exif;
};

// Builds a new vector on each call. The suite takes the number of iterations from its size, so a
// new row runs without a change elsewhere.
std::vector<LayoutCase>
layout_cases ()
{
  std::vector<Part> hundred;
  // The argument runs from 20 to 119, so no two of these blocks are made with the same one. With
  // nothing but EXIF ahead of SOF, the kept header has to begin at SOF.
  for (int i = 0; i < 100; i++)
    hundred.push_back ({ exif_app1 (20 + i), true });
  hundred.push_back ({ sof (8, 8) });
  hundred.push_back ({ sos () });

  // In the numbers at the end of a row, 18 is a JFIF segment without a thumbnail: 2 marker bytes
  // plus a length of 16. Two fill bytes in front make it 20. The last number counts the parts
  // flagged true, so an XMP APP1, which uses the same marker as EXIF, adds nothing to it.
  return {
    { "JFIF, then the rest", { { jfif () }, { dqt () }, { sof (8, 8) }, { sos () } }, 18, 0 },
    { "EXIF blocks among other segments",
        { { jfif () }, { exif_app1 (), true }, { dqt () }, { exif_app1 (40), true }, { sof (8, 8) },
            { sos () } },
        18, 2 },
    { "EXIF first, JFIF second is an ordinary segment",
        { { exif_app1 (), true }, { jfif () }, { sof (8, 8) }, { sos () } }, 0, 1 },
    { "APP0 that is not JFIF",
        { { segment (0xe0, { 'J', 'F', 'X', 'X', 0, 0x10 }) }, { sof (8, 8) }, { sos () } }, 0, 0 },
    { "fill bytes belong to the JFIF marker", { { FILL }, { jfif () }, { sof (8, 8) }, { sos () } },
        20, 0 },
    { "JFIF after extraneous bytes is not first",
        { { EXTRANEOUS }, { jfif () }, { sof (8, 8) }, { sos () } }, 0, 0 },
    { "extraneous bytes before an EXIF block stay",
        { { jfif () }, { EXTRANEOUS }, { exif_app1 (), true }, { EXTRANEOUS }, { sof (8, 8) },
            { sos () } },
        18, 1 },
    { "a stuffed zero before a marker stays",
        { { jfif () }, { { 0xff, 0x00 } }, { sof (8, 8) }, { sos () } }, 18, 0 },
    { "standalone TEM marker", { { jfif () }, { TEM }, { sof (8, 8) }, { sos () } }, 18, 0 },
    { "XMP APP1 is kept", { { xmp_app1 () }, { exif_app1 (), true }, { sof (8, 8) }, { sos () } },
        0, 1 },
    { "a hundred EXIF blocks", hundred, 0, 100 },
  };
}

} // namespace

/* The JFIF span and the kept runs rebuild the header without its EXIF
 * blocks, byte for byte, and the scan starts right after SOS. */
GST_START_TEST (test_walker_layout)
{
  // A copy, not a reference: layout_cases () returns a temporary vector that is gone at the end of
  // this statement, and a reference to one of its elements would dangle.
  const LayoutCase c = layout_cases ()[__i__];
  // Kept apart from the scan because its size is the scan offset expected below.
  const Bytes header_bytes = cat ({ soi (), join (c.parts, true) });
  const Bytes frame = cat ({ header_bytes, scan () });
  JpegHeader header{};
  // The size is passed both as the available bytes and as the total, so the walker has the whole
  // frame and NEED_MORE would be a wrong answer here.
  fail_unless (
      jpeg_header_parse (frame.data (), frame.size (), frame.size (), header) == JpegParse::OK,
      "%s: %s", c.name, header.error);

  // No scan bytes: the kept runs stop at scan_offset, and what follows is not part of the rebuilt
  // header.
  const Bytes expected = cat ({ soi (), join (c.parts, false) });
  fail_unless (rebuilt (frame, header) == expected, "%s: kept runs differ", c.name);
  fail_unless_equals_uint64 (header.jfif.size, c.jfif_size);
  // The span starts right behind the two bytes of SOI. That holds for the row with fill bytes too,
  // since they count as part of the span. Without a leading JFIF just the size is specified, so
  // the offset is not looked at.
  if (c.jfif_size != 0)
    fail_unless_equals_uint64 (header.jfif.offset, 2);
  fail_unless_equals_int (header.n_exif, c.n_exif);
  fail_unless_equals_uint64 (header.scan_offset, header_bytes.size ());
  // back () needs at least one run. Each layout ends with SOF and SOS, which are kept, so the
  // vector can't be empty after a successful parse.
  fail_unless_equals_uint64 (
      header.kept.back ().offset + header.kept.back ().size, header.scan_offset);
}
GST_END_TEST;

/* Every prefix of a valid frame that ends before its scan: BAD with a reason
 * when it is the whole frame, NEED_MORE when the frame goes on; from the
 * scan on, OK either way. Each prefix is a copy of exactly that size, so
 * that a read past it shows under ASan and valgrind. */
GST_START_TEST (test_walker_every_truncation)
{
  // The first frame has plain segments and three components. The second has fill bytes, extraneous
  // bytes and a standalone marker, so that the cuts also fall inside and between those.
  const Bytes frames[] = {
    cat ({ soi (), jfif (), exif_app1 (), dqt (), sof (16, 8, 3), sos (3), scan () }),
    cat ({ soi (), FILL, jfif (), EXTRANEOUS, exif_app1 (), TEM, FILL, sof (8, 8), sos (),
        scan () }),
  };
  for (const Bytes &frame : frames) {
    JpegHeader header{};
    fail_unless (
        jpeg_header_parse (frame.data (), frame.size (), frame.size (), header) == JpegParse::OK);
    // Saved now because the loop parses into the same header again and overwrites scan_offset.
    const gsize header_end = header.scan_offset;
    // Runs from the empty prefix to the complete frame, both included. At size 0 the vector's data
    // () may be null, which the walker accepts when no bytes are available.
    for (gsize size = 0; size <= frame.size (); size++) {
      const Bytes cut (frame.begin (), frame.begin () + size);
      // Total equals available: no more bytes can come, so an unfinished header is an error and
      // not a request for more.
      const JpegParse whole = jpeg_header_parse (cut.data (), cut.size (), cut.size (), header);
      if (size < header_end) {
        fail_unless (whole == JpegParse::BAD, "cut at %" G_GSIZE_FORMAT " accepted", size);
        fail_unless (header.error[0] != '\0', "cut at %" G_GSIZE_FORMAT ": no reason", size);
      } else {
        fail_unless (whole == JpegParse::OK, "cut at %" G_GSIZE_FORMAT ": %s", size, header.error);
      }
      // The same bytes, but now with the total of the uncut frame. The walker must ask for more at
      // each size below header_end, even where the cut splits a marker or a length field, and must
      // not call the frame bad.
      const JpegParse partial = jpeg_header_parse (cut.data (), cut.size (), frame.size (), header);
      fail_unless (partial == (size < header_end ? JpegParse::NEED_MORE : JpegParse::OK),
          "cut at %" G_GSIZE_FORMAT " of a longer frame", size);
    }
  }
}
GST_END_TEST;

/* ---- the frame's own fields -------------------------------------------- */

struct FrameCase
{
  const char *name;
  // Without the scan, which the test appends itself.
  Bytes header; /* from SOI to SOS */
  guint32 width, height;
  // In EXIF numbering, which is not that of JFIF: 2 is inch and 3 is centimetre, where the JFIF
  // header has 1 and 2. A unit copied over unchanged would fail the first two rows.
  guint16 unit;
  guint32 x_resolution, y_resolution;
  guint16 color_space;
  // EXIF component codes: 1, 2, 3 for Y, Cb, Cr and 4, 5, 6 for R, G, B. Unused places are 0.
  guint8 components[4];
};

std::vector<FrameCase>
frame_cases ()
{
  // The density is taken over when the JFIF segment comes first, has a real unit and neither value
  // is 0; otherwise the result is 72 by 72 per inch. So 300 by 0 gives 72 and 72, not 300 and 72.
  // An ICC profile turns the colour space from 1 into 0xffff. Adobe transform 0 means RGB with
  // three components, but with four it leaves the component codes at 0.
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

// Runs the walker and the mapping one after the other, so the fields are checked as they follow
// from real header bytes and not from a JpegHeader filled in by hand.
GST_START_TEST (test_fields_set_frame)
{
  // Copied for the same reason as in test_walker_layout: the vector is a temporary.
  const FrameCase c = frame_cases ()[__i__];
  const Bytes frame = cat ({ c.header, scan () });
  JpegHeader header{};
  fail_unless (
      jpeg_header_parse (frame.data (), frame.size (), frame.size (), header) == JpegParse::OK,
      "%s: %s", c.name, header.error);

  /* Values of an earlier frame, all different from the expected ones. */
  ExifFields fields;
  // 3 and not 9 as below, because one row expects a height of 9 and a stale value would pass there
  // unnoticed.
  fields.width = fields.height = 3;
  fields.resolution_unit = 9;
  fields.x_resolution = fields.y_resolution = 9;
  fields.color_space = 9;
  std::memset (fields.components, 9, sizeof (fields.components));
  // Belongs to the tags, so exif_fields_set_frame must leave it alone.
  fields.make = "kept";

  exif_fields_set_frame (fields, header);
  fail_unless_equals_int (fields.width, c.width);
  fail_unless_equals_int (fields.height, c.height);
  fail_unless_equals_int (fields.resolution_unit, c.unit);
  fail_unless_equals_int (fields.x_resolution, c.x_resolution);
  fail_unless_equals_int (fields.y_resolution, c.y_resolution);
  fail_unless_equals_int (fields.color_space, c.color_space);
  // Compares all four codes, so that a gray frame after a colour one is caught if it leaves old
  // codes in places 2 to 4.
  fail_unless (std::memcmp (fields.components, c.components, 4) == 0, "%s: components %d %d %d %d",
      c.name, fields.components[0], fields.components[1], fields.components[2],
      fields.components[3]);
  fail_unless (fields.make == std::string ("kept"));
}
GST_END_TEST;

/* ---- tags and the fix to fields ---------------------------------------- */

namespace {

/* The plug-in registers "exif-mux-serial" when it is loaded. */
void
load_plugin ()
{
  // The load returns a reference that the caller owns and gives back below. The registry has its
  // own, so the plug-in and its tag stay available.
  GstPlugin *plugin = gst_plugin_load_by_name ("exifmux");
  fail_unless (plugin != nullptr);
  gst_object_unref (plugin);
}

struct MapCase
{
  const char *name;
  // A function instead of a list, because the table is initialised before main () and so before
  // GStreamer is. The test calls it once the plug-in is loaded.
  GstTagList *(*tags) ();
  // When false the test passes a null fix, which is different from a fix whose flags are both
  // false: the latter still overrides the geo tags.
  bool has_fix;
  ExifFix fix;
  // An empty optional means the field must be absent, not that it is left unchecked.
  std::optional<std::string> make, model, software, serial;
  std::optional<gdouble> latitude, longitude, altitude, direction;
  /* The time fields expected, or nullptr for none. */
  const char *date_time, *sub_sec, *offset;
  // EXIF_OMITTED_* bits, 0 when nothing was left out. No row has more than one bit, so a single
  // value beside it is enough.
  unsigned omitted;
  gdouble omitted_value; /* of the one omitted value, when there is one */
};

GstTagList *
no_tags ()
{
  // No list at all, as opposed to an empty one: the mapping has to accept a null pointer.
  return nullptr;
}

GstTagList *
string_tags ()
{
  // The non-ASCII letter shows that UTF-8 text passes through unchanged. The serial tag must be
  // registered before this call, hence load_plugin () first in the tests.
  return gst_tag_list_new (GST_TAG_DEVICE_MANUFACTURER, "Måke", GST_TAG_DEVICE_MODEL, "Model",
      GST_TAG_APPLICATION_NAME, "Software", "exif-mux-serial", "SN-1", NULL);
}

GstTagList *
geo_tags ()
{
  // Four different numbers, so that two swapped values show. The direction is 3 and the elevation
  // 4, while a table row lists altitude before direction.
  return gst_tag_list_new (GST_TAG_GEO_LOCATION_LATITUDE, 1.0, GST_TAG_GEO_LOCATION_LONGITUDE, 2.0,
      GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION, 3.0, GST_TAG_GEO_LOCATION_ELEVATION, 4.0, NULL);
}

GstTagList *
limit_tags ()
{
  // Latitude, longitude and direction sit exactly on a bound, which is still valid. The elevation
  // is below sea level, and its sign must survive the mapping.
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
  // NaN compares false with everything, so a range test written as "below the minimum or above the
  // maximum" would let it through.
  return gst_tag_list_new (
      GST_TAG_GEO_LOCATION_LATITUDE, 10.0, GST_TAG_GEO_LOCATION_LONGITUDE, NAN, NULL);
}

GstTagList *
bad_elevation_tags ()
{
  // In millimetres this is 5000000000, more than the 4294967295 that fits in the unsigned 32-bit
  // numerator of an EXIF rational.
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
  // The zone is given in hours, so 5.5 must come out as "+05:30", and the fraction .25 as the
  // three digits "250". The list holds its own reference to the value; this one is dropped on
  // return.
  g_autoptr (GstDateTime) when = gst_date_time_new (5.5, 2024, 2, 29, 23, 59, 58.25);
  return gst_tag_list_new (GST_TAG_DATE_TIME, when, NULL);
}

const ExifFix NO_FIX{};
// The first flag goes with the latitude and longitude after it, the second with the heading. The
// values differ from those of geo_tags (), so the result tells which source was used.
const ExifFix FIX_BOTH{ true, 10.0, 20.0, true, 30.0 };
// The same numbers as in FIX_BOTH with both flags off: if a flag were ignored, 10, 20 or 30 would
// appear in the fields.
const ExifFix FIX_NEITHER{ false, 10.0, 20.0, false, 30.0 };
const ExifFix FIX_BAD_LATITUDE{ true, 91.0, 20.0, false, 0.0 };
const ExifFix FIX_BAD_LONGITUDE{ true, 10.0, -INFINITY, false, 0.0 };
const ExifFix FIX_BAD_HEADING{ false, 0.0, 0.0, true, 361.0 };
const ExifFix FIX_NAN_HEADING{ false, 0.0, 0.0, true, NAN };

const std::optional<std::string> NONE_S;
const std::optional<gdouble> NONE_D;

// The two sources treat a bad coordinate differently. A fix is a pair, so a latitude of 91 also
// removes its good longitude of 20. Tags stand on their own, so a latitude of -91 leaves the
// longitude of 10. A fix that is present replaces the position and direction tags even when its
// flags are off, but the elevation tag of 4 stays, as a fix has none.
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
  // Comes first because the next check dereferences both optionals once it has seen that got is
  // set.
  fail_unless (
      got.has_value () == want.has_value (), "%s: %s %s", name, what, got ? "written" : "missing");
  // Compared exactly: the mapping passes numbers on as they are, and rounding is left to the
  // block.
  if (got)
    fail_unless (*got == *want, "%s: %s %g, not %g", name, what, *got, *want);
}

bool
same_double (gdouble a, gdouble b)
{
  // NaN is not equal to itself, so the rows that expect NaN to be reported need the second half.
  return a == b || (std::isnan (a) && std::isnan (b));
}

} // namespace

/* Every value comes from its tag or the fix, or is absent; what the
 * previous mapping left is replaced; a value its field cannot hold is left
 * out and reported with the value itself. */
GST_START_TEST (test_fields_from_tags)
{
  const MapCase &c = map_cases[__i__];
  // Must come before the tags are made: string_tags () uses "exif-mux-serial", which does not
  // exist until the plug-in is loaded.
  load_plugin ();
  GstTagList *tags = c.tags ();

  /* A mapping of earlier tags, with every value set. */
  ExifFields fields;
  // None of these old values is expected by a row, so a field that the mapping forgets to reset
  // fails its check.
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
  // The values are indexed by bit number, so the lowest set bit gives the place: for a mask of 4
  // that is values[2]. With an empty mask g_bit_nth_lsf () returns -1, which is no valid index,
  // hence the test for 0.
  const gdouble reported = c.omitted != 0 ? omitted.values[g_bit_nth_lsf (c.omitted, -1)] : 0.0;
  fail_unless (same_double (reported, c.omitted_value), "%s: reported %g", c.name, reported);
  if (tags != nullptr)
    gst_tag_list_unref (tags);
}
GST_END_TEST;

/* ---- the block --------------------------------------------------------- */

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
  fields.measure_mode = '3';
  fields.differential = 1;
  fields.width = 640;
  fields.height = 480;
  return fields;
}

/* Changes of value, patched in place, then changes of layout. */
struct BlockChange
{
  const char *name;
  // Gets a copy of full_fields (), so the rows do not build on each other. A lambda without
  // captures converts to this plain function pointer.
  void (*change) (ExifFields &fields);
};

const BlockChange block_changes[] = {
  { "time", [] (ExifFields &f) { std::strcpy (f.time->date_time, "1999:12:31 23:59:59"); } },
  { "sub-seconds", [] (ExifFields &f) { std::strcpy (f.time->sub_sec, "000"); } },
  { "offset", [] (ExifFields &f) { std::strcpy (f.time->offset, "-03:30"); } },
  { "GPS small moves",
      [] (ExifFields &f) {
        // The latitude moves by 1e-7 of a degree and is read back to within 1e-9, so a patch that
        // dropped so small a step would be noticed.
        f.latitude = 10.0000001;
        f.longitude = 20.0000002;
        f.altitude = 30.001;
        f.direction = 40.000001;
      } },
  { "GPS sign changes",
      [] (ExifFields &f) {
        // EXIF stores magnitudes, with the sign in separate reference entries. Going from 10 to
        // -0.5 must therefore change the hemisphere along with the number, and -12.25 the altitude
        // reference.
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
        // The altitude crosses zero, the time is the last millisecond of 29 February 2024, and the
        // track is so close to a full turn that rounding could lift it to 360, which the test does
        // not accept. An error of 0 is a value and must stay written.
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
  { "measure mode 2", [] (ExifFields &f) { f.measure_mode = '2'; } },
  { "not differential", [] (ExifFields &f) { f.differential.reset (); } },
  { "no GPS time, speed, track, error or DOP",
      [] (ExifFields &f) { f.gps_time_ms = f.speed = f.track = f.h_error = f.dop = {}; } },
  { "no GPS",
      [] (ExifFields &f) {
        // Clears each GPS value that full_fields () sets, so that none is left to write.
        f.latitude = f.longitude = f.altitude = f.direction = {};
        f.gps_time_ms = {};
        f.speed = f.track = f.h_error = f.dop = {};
        f.measure_mode = {};
        f.differential = {};
      } },
  { "description, artist and copyright",
      [] (ExifFields &f) {
        // These three are unset at the start, so entries are added here, where the rows above
        // change or remove them.
        f.description = std::string ("A view");
        f.artist = std::string ("Someone");
        f.copyright = std::string ("(c) Someone");
      } },
  { "an orientation",
      [] (ExifFields &f) {
        // 0x0112 is the Orientation tag. The test checks that the entry is there; its value is
        // covered by the comparison with the fresh block.
        f.tag_values.push_back ({ 0x0112, 3, true, 6, 1 });
      } },
  { "resolution", [] (ExifFields &f) { f.x_resolution = 300; } },
  { "colour space", [] (ExifFields &f) { f.color_space = 0xffff; } },
  { "components", [] (ExifFields &f) { f.components[1] = f.components[2] = 0; } },
};

/* A frame around @block that libexif can load. */
Exif
read_block (const ExifBlock &block)
{
  // The block goes directly after SOI, with no JFIF before it. The 8 by 8 of the frame header
  // differs from the fields on purpose of no check: the dimensions compared later are read from
  // the block.
  return read_exif (cat ({ soi (), Bytes (block.data (), block.data () + block.size ()), sof (8, 8),
      sos (), scan () }));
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
  // The first update has no earlier block to work from. The second gets equal fields and must
  // succeed as well, and the third brings the change to be tested.
  fail_unless (block.update (before) == ExifBlock::Update::OK);
  fail_unless (block.update (before) == ExifBlock::Update::OK);
  fail_unless (block.update (after) == ExifBlock::Update::OK);

  // The reference: it has never held the old fields, so nothing stale can be in it.
  ExifBlock fresh;
  fail_unless (fresh.update (after) == ExifBlock::Update::OK);
  // Has to match before the memcmp below, which reads that many bytes from both blocks.
  fail_unless_equals_uint64 (block.size (), fresh.size ());
  fail_unless (
      std::memcmp (block.data (), fresh.data (), block.size ()) == 0, "%s: blocks differ", c.name);
  fail_unless (block.data ()[0] == 0xff && block.data ()[1] == 0xe1);
  // The big-endian length in bytes 2 and 3 counts itself but not the two marker bytes. Length
  // bytes 0x01 0x00, for example, stand for 256 and a block of 258 bytes.
  fail_unless_equals_uint64 (gsize ((block.data ()[2] << 8) | block.data ()[3]) + 2, block.size ());

  // Owns the parsed data. The raw pointer taken from it next is good for as long as this object
  // lives.
  Exif exif = read_block (block);
  ExifData *e = exif.get ();
  fail_unless_equals_int (exif_uint (e, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), after.width);
  fail_unless_equals_int (exif_uint (e, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), after.height);
  if (after.time) {
    // One capture time is written to three entries in two directories, and a patch has to reach
    // them all.
    for (auto [ifd, tag] : { std::pair (EXIF_IFD_0, EXIF_TAG_DATE_TIME),
             std::pair (EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL),
             std::pair (EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED) })
      fail_unless (exif_string (e, ifd, tag) == after.time->date_time);
    // exif_string () gives an empty string for an entry that is missing, so this also fits the row
    // without sub-seconds.
    for (int tag :
        { EXIF_TAG_SUB_SEC_TIME, EXIF_TAG_SUB_SEC_TIME_ORIGINAL, EXIF_TAG_SUB_SEC_TIME_DIGITIZED })
      fail_unless (exif_string (e, EXIF_IFD_EXIF, tag) == after.time->sub_sec);
    // The tags OffsetTime, OffsetTimeOriginal and OffsetTimeDigitized, given by number.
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
    // The reference byte is 0 at or above sea level and 1 below it, and the rational has no sign.
    // An altitude of -12.25 is thus read as 1 and 12.25, which is why the next check compares
    // magnitudes.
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
    // Time of day rounded towards the past. In C++ -1 % 86400000 is -1; adding a day gives
    // 86399999, the last millisecond of 31 December 1969. The second % brings instants after 1970
    // back below one day.
    const gint64 of_day = ((ms % 86400000) + 86400000) % 86400000;
    g_autoptr (GDateTime) when = g_date_time_new_from_unix_utc ((ms - of_day) / 1000);
    gint year = 0, month = 0, day = 0;
    g_date_time_get_ymd (when, &year, &month, &day);
    g_autofree gchar *date = g_strdup_printf ("%04d:%02d:%02d", year, month, day);
    check_text (exif_string (e, EXIF_IFD_GPS, EXIF_TAG_GPS_DATE_STAMP), date);
    // Hours, minutes, and seconds with their fraction. 86399999 gives 23, 59 and 59.999.
    const gdouble parts[3] = { gdouble (of_day / 3600000), gdouble (of_day / 60000 % 60),
      gdouble (of_day % 60000) / 1000.0 };
    // Exact comparison works here: dividing whole numbers in the same ratio gives the same double.
    for (guint i = 0; i < 3; i++)
      fail_unless (exif_rational (e, EXIF_IFD_GPS, EXIF_TAG_GPS_TIME_STAMP, i) == parts[i],
          "%s: time stamp part %u", c.name, i);
  }
  const struct
  {
    int tag;
    // Refers to the optional inside after, which outlives the array.
    const std::optional<gdouble> &value;
  } numbers[] = { { EXIF_TAG_GPS_SPEED, after.speed },
    { EXIF_TAG_GPS_H_POSITIONING_ERROR, after.h_error }, { EXIF_TAG_GPS_DOP, after.dop } };
  // The strict limit of 1e-3 still catches a speed of 0.001 that was written as 0.
  for (const auto &number : numbers) {
    fail_unless_equals_int (exif_has (e, EXIF_IFD_GPS, number.tag), number.value.has_value ());
    if (number.value)
      fail_unless (std::fabs (exif_rational (e, EXIF_IFD_GPS, number.tag) - *number.value) < 1e-3,
          "%s: GPS tag 0x%x", c.name, number.tag);
  }
  if (after.track) {
    const gdouble track = exif_rational (e, EXIF_IFD_GPS, EXIF_TAG_GPS_TRACK);
    // Compared around the circle: for a track of 359.9999999 a written 0 is 1e-7 away, not 360.
    // The second condition rules out a written 360.
    fail_unless (std::fabs (std::remainder (track - *after.track, 360.0)) < 1e-6 && track < 360.0,
        "%s: track %f", c.name, track);
  }
  // The temporary string lives until check_text () returns, so its c_str () stays valid. An absent
  // mode reads as an empty string.
  check_text (exif_string (e, EXIF_IFD_GPS, EXIF_TAG_GPS_MEASURE_MODE),
      after.measure_mode ? std::string (1, *after.measure_mode).c_str () : "");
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
  // The numerator expected over a denominator of 1000000, so 359.5 degrees is 359500000.
  guint32 written; /* millionths of a degree */
};

// What counts is the value after rounding to millionths. 359.9999996 becomes 360000000, a full
// turn, and must be written as 0, while 359.999999 is exactly 359999999 and stays.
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
  load_plugin ();
  const ExifFix fix{ false, 0.0, 0.0, true, c.heading };
  GstTagList *tags =
      c.from_fix ? nullptr
                 : gst_tag_list_new (GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION, c.heading, NULL);
  ExifFields fields = full_fields ();
  // 360 is not reported as omitted: the mapping accepts it and passes it on, as the row with the
  // geo tags at their limits shows. Turning it into 0 is the work of the block.
  const ExifOmitted omitted = exif_fields_from_tags (tags, c.from_fix ? &fix : nullptr, fields);
  fail_unless_equals_int (omitted.bits, 0);

  ExifBlock block;
  fail_unless (block.update (fields) == ExifBlock::Update::OK);
  Exif exif = read_block (block);
  // The two parts are read instead of their quotient, so that the denominator is checked too.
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
  // Make and serial both get this length. Twice 32000 leaves 1535 of the 65535 bytes a segment
  // length can express, enough for the other entries. Twice 32700 leaves 135, which is too little.
  // The last lengths are too long even for one string.
  const gsize lengths[] = { 0, 1, 100, 30000, 32000, 32700, 65533, 70000, 200000 };
  for (gsize length : lengths) {
    std::string make;
    // Even lengths are made of a two-byte letter, so that shortening at an odd byte would split
    // one; odd lengths use a one-byte letter.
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
    // 65535, the largest value of the length field, plus the two marker bytes it does not count.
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
    // What was written must be the beginning of the input, with nothing added or replaced at the
    // cut.
    fail_unless (make.compare (0, written.size (), written) == 0);
    const std::string serial =
        exif_string (exif.get (), EXIF_IFD_EXIF, EXIF_TAG_BODY_SERIAL_NUMBER);
    fail_unless (fields.serial->compare (0, serial.size (), serial) == 0);
    // Compares the sum, as it is left open which of the two strings gives way. It must be smaller
    // exactly when the block reported shortening.
    fail_unless_equals_int (
        written.size () + serial.size () < make.size () + fields.serial->size (), shortened);
    fail_unless (std::fabs (exif_latitude (exif.get ()) + 1.0) < 1e-9);
  }
}
GST_END_TEST;

/* ---- capture time ------------------------------------------------------ */

namespace {

constexpr gint64 NS = 1000000000;

struct ZoneCase
{
  const char *zone;
  gint64 unix_seconds;
  const char *date_time, *offset;
};

/* 2024-01-15 12:34:56.789 UTC and 2024-07-15 12:34:56.789 UTC. */
constexpr gint64 WINTER = 1705322096;
constexpr gint64 SUMMER = 1721046896;

// Offsets with half hours test the minutes and not just the hours: 12:34:56 plus 5:30 is 18:04:56.
// St John's is an hour further on in July, so an offset kept from winter would fail, and its
// negative offsets test the sign.
const ZoneCase zone_cases[] = {
  { "UTC", WINTER, "2024:01:15 12:34:56", "+00:00" },
  { "Asia/Kolkata", WINTER, "2024:01:15 18:04:56", "+05:30" },
  { "Asia/Kolkata", SUMMER, "2024:07:15 18:04:56", "+05:30" },
  { "America/St_Johns", WINTER, "2024:01:15 09:04:56", "-03:30" },
  { "America/St_Johns", SUMMER, "2024:07:15 10:04:56", "-02:30" },
};

} // namespace

/* A known instant in the process's zone, and the same instant as a
 * "datetime" tag in that zone, give the same three texts. */
GST_START_TEST (test_time_in_zones)
{
  const ZoneCase &c = zone_cases[__i__];
  ZoneScope zone (c.zone);
  // 789.654321 milliseconds must give "789": the digits are cut off, as rounding would give 790.
  const gint64 unix_ns = c.unix_seconds * NS + 789654321;

  LocalTimeFormatter formatter;
  ExifTime local{};
  fail_unless (formatter.format (unix_ns, local));
  fail_unless_equals_string (local.date_time, c.date_time);
  fail_unless_equals_string (local.sub_sec, "789");
  fail_unless_equals_string (local.offset, c.offset);

  // Returns NULL for a zone it can't find, where g_time_zone_new () would fall back to UTC, so
  // missing zone data shows up here under its name.
  g_autoptr (GTimeZone) tz = g_time_zone_new_identifier (c.zone);
  fail_unless (tz != nullptr, "no zone %s", c.zone);
  g_autoptr (GDateTime) utc = g_date_time_new_from_unix_utc (c.unix_seconds);
  // Adds microseconds, the finest unit a GDateTime has, so the last three digits of unix_ns are
  // dropped. The text ends at milliseconds and is the same.
  g_autoptr (GDateTime) precise = g_date_time_add (utc, 789654);
  g_autoptr (GDateTime) there = g_date_time_to_timezone (precise, tz);
  // The constructor takes over the reference it is given. The extra one leaves the automatic
  // cleanup of the local variable with its own.
  g_autoptr (GstDateTime) tag = gst_date_time_new_from_g_date_time (g_date_time_ref (there));
  ExifTime tagged{};
  fail_unless (exif_time_from_date_time (tag, tagged));
  fail_unless_equals_string (tagged.date_time, c.date_time);
  fail_unless_equals_string (tagged.sub_sec, "789");
  fail_unless_equals_string (tagged.offset, c.offset);
}
GST_END_TEST;

/* The cached text of a second is left when an instant falls into another
 * one, either way, and instants before the epoch fall into their own second. */
GST_START_TEST (test_time_formatter_seconds)
{
  ZoneScope zone ("UTC");
  struct
  {
    gint64 unix_ns;
    const char *date_time, *sub_sec;
  } const steps[] = {
    { WINTER * NS + 999999999, "2024:01:15 12:34:56", "999" },
    { WINTER * NS + 999000000, "2024:01:15 12:34:56", "999" },
    { (WINTER + 1) * NS, "2024:01:15 12:34:57", "000" },
    { WINTER * NS + 1000000, "2024:01:15 12:34:56", "001" },
    { -1, "1969:12:31 23:59:59", "999" },
    { -NS - NS / 2, "1969:12:31 23:59:58", "500" },
    { 0, "1970:01:01 00:00:00", "000" },
    { G_MAXINT64, "2262:04:11 23:47:16", "854" },
  };
  // One formatter for the whole list, so that the text cached in one step is there in the next; a
  // new one per step would not test the cache. The order of the steps matters for the same reason.
  LocalTimeFormatter formatter;
  // Seconds must be rounded down, not towards zero. -1 ns is second -1 with 999 ms, and -1.5 s is
  // second -2 with 500 ms, so 23:59:58. The last step is the largest instant that nanoseconds in
  // 64 bits can hold.
  for (const auto &step : steps) {
    ExifTime time{};
    fail_unless (formatter.format (step.unix_ns, time));
    fail_unless_equals_string (time.date_time, step.date_time);
    fail_unless_equals_string (time.sub_sec, step.sub_sec);
    fail_unless_equals_string (time.offset, "+00:00");
  }
}
GST_END_TEST;

/* A "datetime" tag gives what it has: no sub-seconds without them, no zone
 * without a time, nothing without a day. */
GST_START_TEST (test_time_from_partial_date_time)
{
  struct
  {
    const char *name;
    // Made in the table and released at the end of the loop. A second of -1 means that the value
    // has none: the text then shows 00 with no sub-seconds. Whole seconds give no sub-seconds
    // either, unlike LocalTimeFormatter, which writes "000" for them.
    GstDateTime *value;
    bool ok;
    const char *date_time, *sub_sec, *offset;
  } const cases[] = {
    { "year only", gst_date_time_new_y (2024), false, "", "", "" },
    { "year and month", gst_date_time_new_ym (2024, 2), false, "", "", "" },
    { "a day", gst_date_time_new_ymd (2024, 2, 29), true, "2024:02:29 00:00:00", "", "" },
    { "minutes", gst_date_time_new (-3.5, 2024, 2, 29, 23, 59, -1), true, "2024:02:29 23:59:00", "",
        "-03:30" },
    { "whole seconds", gst_date_time_new (0.0, 2024, 2, 29, 23, 59, 58.0), true,
        "2024:02:29 23:59:58", "", "+00:00" },
    { "milliseconds", gst_date_time_new (1.0, 1, 1, 1, 0, 0, 0.001), true, "0001:01:01 00:00:00",
        "001", "+01:00" },
  };
  for (const auto &c : cases) {
    fail_unless (c.value != nullptr, "%s", c.name);
    ExifTime time{};
    fail_unless_equals_int (exif_time_from_date_time (c.value, time), c.ok);
    // For a refused value just the return value is checked, not what is left in the texts.
    if (c.ok) {
      fail_unless_equals_string (time.date_time, c.date_time);
      fail_unless_equals_string (time.sub_sec, c.sub_sec);
      fail_unless_equals_string (time.offset, c.offset);
    }
    gst_date_time_unref (c.value);
  }
}
GST_END_TEST;

static Suite *
core_suite (void)
{
  Suite *s = suite_create ("exifmux-core");

  TCase *walker = tcase_create ("walker");
  // The upper bound is exclusive, so the index runs over the rows of the table, and a failure is
  // reported for its own row.
  tcase_add_loop_test (walker, test_walker_layout, 0, gint (layout_cases ().size ()));
  tcase_add_test (walker, test_walker_every_truncation);
  suite_add_tcase (s, walker);

  TCase *fields = tcase_create ("fields");
  tcase_add_loop_test (fields, test_fields_set_frame, 0, gint (frame_cases ().size ()));
  tcase_add_loop_test (fields, test_fields_from_tags, 0, G_N_ELEMENTS (map_cases));
  suite_add_tcase (s, fields);

  TCase *block = tcase_create ("block");
  tcase_add_loop_test (block, test_block_update_matches_encode, 0, G_N_ELEMENTS (block_changes));
  tcase_add_loop_test (block, test_block_direction_below_360, 0, G_N_ELEMENTS (direction_cases));
  tcase_add_test (block, test_block_shortens_strings);
  suite_add_tcase (s, block);

  TCase *time = tcase_create ("time");
  tcase_add_loop_test (time, test_time_in_zones, 0, G_N_ELEMENTS (zone_cases));
  tcase_add_test (time, test_time_formatter_seconds);
  tcase_add_test (time, test_time_from_partial_date_time);
  suite_add_tcase (s, time);

  return s;
}

// Defines main (), which initialises GStreamer and then runs core_suite (). The macro builds that
// function's name from its argument, so the two have to match.
GST_CHECK_MAIN (core);
