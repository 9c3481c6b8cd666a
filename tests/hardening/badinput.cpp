/* libvantrel hardening: bad input, the answer it gets, and what survives it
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

/* The header walker's exact reason for every kind of frame it refuses, and
 * the frames at its edges that it must accept; values the element cannot
 * write (identity strings too long for one EXIF block, a fix it cannot
 * place), which it shortens or leaves out with one warning each and still
 * writes the rest; objects that are no fix; NULL where the interfaces take
 * a pointer. How the element drops refused frames is the exifmux suite's. */

#include "exifblock.h"
#include "exiffactory.h"
#include "exiffields.h"
#include "jpegheader.h"
#include "vantreldata.h"

#include "badframes.h"
#include "exifread.h"
#include "jpegbytes.h"
#include "testfix.h"

#include "../library/logexpect.h"
#include "position.h"

#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

JpegParse
parse (const Bytes &bytes, JpegHeader &header)
{
  return jpeg_header_parse (bytes.data (), bytes.size (), bytes.size (), header);
}

} // namespace

/* Every frame of the shared table, with the walker's exact reason. */
GST_START_TEST (test_walker_refuses)
{
  const BadFrame &bad = bad_frames ()[__i__];
  const Bytes &bytes = bad.bytes;
  JpegHeader header;

  fail_unless (parse (bytes, header) == JpegParse::BAD, "%s: not refused", bad.name);
  fail_unless_equals_string (header.error, bad.error);

  /* With the frame said to go on, the walker waits for more bytes where it
   * ran out, and gives the same reason where the bytes show the fault. */
  const bool ran_out = g_str_has_prefix (bad.error, "header ends") ||
                       g_str_has_suffix (bad.error, "no room for its length") ||
                       std::string (bad.error).find ("declared") != std::string::npos;
  const JpegParse longer =
      jpeg_header_parse (bytes.data (), bytes.size (), bytes.size () + 1, header);
  if (ran_out) {
    fail_unless (longer == JpegParse::NEED_MORE, "%s: refused before the frame ended", bad.name);
  } else {
    fail_unless (longer == JpegParse::BAD, "%s: no longer refused", bad.name);
    fail_unless_equals_string (header.error, bad.error);
  }
}
GST_END_TEST

/* The arguments themselves: more bytes at hand than the frame has, and no
 * bytes. */
GST_START_TEST (test_walker_arguments)
{
  const Bytes bytes = frame ();
  JpegHeader header;

  fail_unless (jpeg_header_parse (bytes.data (), bytes.size (), bytes.size () - 1, header) ==
               JpegParse::BAD);
  const std::string expected = "frame of " + std::to_string (bytes.size () - 1) +
                               " bytes is shorter than its " + std::to_string (bytes.size ()) +
                               " bytes at hand";
  fail_unless_equals_string (header.error, expected.c_str ());

  fail_unless (jpeg_header_parse (nullptr, 16, 16, header) == JpegParse::BAD);
  fail_unless_equals_string (header.error, "no data");
  fail_unless (jpeg_header_parse (nullptr, 0, 0, header) == JpegParse::BAD);
  fail_unless_equals_string (header.error, "header ends at byte 0 before its SOI marker");
  fail_unless (jpeg_header_parse (nullptr, 0, bytes.size (), header) == JpegParse::NEED_MORE);

  /* A header that refused one frame takes the next one as if new. */
  fail_unless (parse (bytes, header) == JpegParse::OK, "%s", header.error);
  fail_unless_equals_int (header.width, 8);
}
GST_END_TEST

namespace {

/* Frames at the edges of what the walker accepts: what it keeps and what it
 * removes. */
struct EdgeFrame
{
  const gchar *name;
  Bytes (*bytes) ();
  guint n_exif;
  gsize removed; /* bytes of the segments left out, fill bytes before them included */
  bool jfif;
};

const EdgeFrame edge_frames[] = {
  { "EXIF APP1 at the size limit",
      [] {
        return cat ({ soi (), jfif (), exif_app1 (65533), dqt (), sof (8, 8), sos (), scan () });
      },
      1, 65537, true },
  { "a hundred EXIF segments",
      [] {
        return cat ({ soi (), jfif (), repeat (exif_app1 (), 100), sof (8, 8), sos (), scan () });
      },
      100, 100 * 24, true },
  { "EXIF segments between other segments",
      [] {
        return cat ({ soi (), exif_app1 (), dqt (), exif_app1 (30), comment ("c"), exif_app1 (),
            sof (8, 8), sos (), scan () });
      },
      3, 24 + 34 + 24, false },
  { "fill bytes before markers",
      [] {
        return cat ({ soi (), { 0xff, 0xff }, exif_app1 (), { 0xff }, sof (8, 8), { 0xff, 0xff },
            sos (), scan () });
      },
      1, 26, false },
  { "extraneous bytes before markers",
      [] {
        return cat ({ soi (), jfif (), { 0x00, 0x01 }, exif_app1 (), bytes_from ("junk", 4), dqt (),
            { 0xff, 0x00, 0x17 }, sof (8, 8), { 0x42 }, sos (), scan () });
      },
      1, 24, true },
  { "extraneous bytes before the JFIF segment",
      [] {
        return cat ({ soi (), { 0, 0, 0 }, jfif (), sof (8, 8), sos (), scan () });
      },
      0, 0, false },
  { "restart and TEM markers before the scan",
      [] {
        return cat ({ soi (), jfif (), { 0xff, 0xd0 }, exif_app1 (), { 0xff, 0x01 }, sof (8, 8),
            { 0xff, 0xff, 0xd7 }, sos (), scan () });
      },
      1, 24, true },
  { "the first XMP APP1 is left out, a second one stays",
      [] {
        return cat ({ soi (), xmp_app1 (), sof (8, 8), xmp_app1 (), sos (), scan () });
      },
      0, 37, false },
  { "EXIF before JFIF",
      [] {
        return cat ({ soi (), exif_app1 (), jfif (), sof (8, 8), sos (), scan () });
      },
      1, 24, false },
};

} // namespace

GST_START_TEST (test_edge_accepted)
{
  const EdgeFrame &edge = edge_frames[__i__];
  const Bytes bytes = edge.bytes ();
  JpegHeader header;

  fail_unless (parse (bytes, header) == JpegParse::OK, "%s: %s", edge.name, header.error);
  fail_unless_equals_int (header.n_exif, edge.n_exif);
  fail_unless (edge.jfif == (header.jfif.size != 0), "%s: JFIF span", edge.name);
  fail_unless_equals_int (header.width, 8);
  fail_unless_equals_int (header.components, 1);

  /* Kept, removed and the JFIF span make the whole header; the scan follows. */
  gsize kept = 0;
  for (const JpegSpan &run : header.kept)
    kept += run.size;
  fail_unless_equals_uint64 (2 + header.jfif.size + kept + edge.removed, header.scan_offset);
  const Bytes tail = scan ();
  fail_unless_equals_uint64 (header.scan_offset, bytes.size () - tail.size ());
}
GST_END_TEST

namespace {

/* An "exifmux" from a factory with a known identity, in a harness, posting
 * to a bus of our own. */
struct MuxFixture
{
  ExifFactory *factory;
  GstElement *mux;
  GstBus *bus;
  GstHarness *h = nullptr;

  /* @identity: the factory to make the element with; else one whose only
   * identity is the make "Acme". */
  explicit MuxFixture (ExifFactory *identity = nullptr)
  {
    if (identity != nullptr) {
      factory = EXIF_FACTORY (g_object_ref (identity));
    } else {
      factory = exif_factory_new ();
      g_object_set (factory, "device-make", "Acme", nullptr);
    }
    mux = exif_factory_create (factory);
    fail_unless (mux != nullptr);
    gst_object_ref_sink (mux);
    bus = gst_bus_new ();
    gst_element_set_bus (mux, bus);
  }

  ~MuxFixture ()
  {
    if (h != nullptr)
      gst_harness_teardown (h);
    gst_element_set_bus (mux, nullptr);
    gst_object_unref (bus);
    gst_object_unref (mux);
    g_object_unref (factory);
  }

  MuxFixture (const MuxFixture &) = delete;
  MuxFixture &operator= (const MuxFixture &) = delete;

  /* Starts the stream: the setter's tags are read now. */
  void start ()
  {
    h = gst_harness_new_with_element (mux, "sink", "src");
    gst_harness_set_src_caps_str (h, "image/jpeg");
  }

  /* The texts of the messages of @type posted so far, in order. */
  std::vector<std::string> messages (GstMessageType type)
  {
    std::vector<std::string> texts;
    while (GstMessage *msg = gst_bus_pop_filtered (bus, type)) {
      GError *error = nullptr;
      if (type == GST_MESSAGE_ERROR)
        gst_message_parse_error (msg, &error, nullptr);
      else
        gst_message_parse_warning (msg, &error, nullptr);
      texts.emplace_back (error->message);
      g_error_free (error);
      gst_message_unref (msg);
    }
    return texts;
  }

  /* Pushes a good frame and returns what came out. */
  Bytes push_frame ()
  {
    if (h == nullptr)
      start ();
    fail_unless_equals_int (gst_harness_push (h, buffer_of (frame ())), GST_FLOW_OK);
    GstBuffer *out = gst_harness_pull (h);
    fail_unless (out != nullptr);
    const Bytes bytes = bytes_of (out);
    gst_buffer_unref (out);
    return bytes;
  }
};

/* Identity strings far beyond what one EXIF block holds. */
struct HugeString
{
  const gchar *name;
  const gchar *unit;
  guint times;
  bool all_four; /* else only "device-make" is huge */
};

const HugeString huge_strings[] = {
  { "1 MiB of ASCII in all four", "A", 1u << 20, true },
  { "1 MiB of ASCII as make", "A", 1u << 20, false },
  { "two-byte characters", "\xc3\xa4", 1u << 17, true },
  { "three-byte characters as make", "\xe2\x82\xac", 40000, false },
  { "four-byte characters", "\xf0\x9f\x93\xb7", 20000, true },
  { "one payload long as make", "x", EXIF_BLOCK_MAX_PAYLOAD, false },
};

struct IdentityField
{
  const gchar *property;
  const gchar *tag;
  ExifIfd ifd;
  ExifTag exif_tag;
};

const IdentityField identity_fields[] = {
  { "device-make", GST_TAG_DEVICE_MANUFACTURER, EXIF_IFD_0, EXIF_TAG_MAKE },
  { "device-model", GST_TAG_DEVICE_MODEL, EXIF_IFD_0, EXIF_TAG_MODEL },
  { "device-software", GST_TAG_APPLICATION_NAME, EXIF_IFD_0, EXIF_TAG_SOFTWARE },
  { "device-serial-num", "exif-mux-serial", EXIF_IFD_EXIF, EXIF_TAG_BODY_SERIAL_NUMBER },
};

std::string
repeat_string (const gchar *unit, guint times)
{
  std::string out;
  out.reserve (std::strlen (unit) * times);
  for (guint i = 0; i < times; i++)
    out += unit;
  return out;
}

/* The size of the frame's EXIF APP1 segment, marker and length included. */
gsize
exif_segment_size (const Bytes &frame)
{
  const gsize at = find_marker (frame, 0xe1);
  fail_unless (at != G_MAXSIZE && at + 4 <= frame.size ());
  return 2 + ((gsize (frame[at + 2]) << 8) | frame[at + 3]);
}

} // namespace

/* The library keeps the strings whole; the element shortens them at
 * character boundaries, says so once for the stream, fills the block rather
 * than dropping what would fit, leaves the short strings alone, and the
 * frame stays a valid JPEG. */
GST_START_TEST (test_huge_identity)
{
  const HugeString &huge = huge_strings[__i__];
  const std::string big = repeat_string (huge.unit, huge.times);
  std::string values[G_N_ELEMENTS (identity_fields)];
  for (guint i = 0; i < G_N_ELEMENTS (identity_fields); i++)
    values[i] =
        huge.all_four || i == 0 ? big : std::string ("short ") + identity_fields[i].property;

  ExifFactory *factory = exif_factory_new ();
  for (guint i = 0; i < G_N_ELEMENTS (identity_fields); i++)
    g_object_set (factory, identity_fields[i].property, values[i].c_str (), nullptr);
  for (guint i = 0; i < G_N_ELEMENTS (identity_fields); i++) {
    g_autofree gchar *read = nullptr;
    g_object_get (factory, identity_fields[i].property, &read, nullptr);
    fail_unless (read != nullptr && values[i] == read, "%s: %s not read back whole", huge.name,
        identity_fields[i].property);
  }

  MuxFixture fixture (factory);
  const GstTagList *list = gst_tag_setter_get_tag_list (GST_TAG_SETTER (fixture.mux));
  for (guint i = 0; i < G_N_ELEMENTS (identity_fields); i++) {
    const gchar *tagged = nullptr;
    fail_unless (gst_tag_list_peek_string_index (list, identity_fields[i].tag, 0, &tagged));
    fail_unless (values[i] == tagged, "%s: tag %s not whole", huge.name, identity_fields[i].tag);
  }

  /* Three frames, one warning. */
  const Bytes result = fixture.push_frame ();
  for (guint frame = 1; frame < 3; frame++)
    fail_unless_equals_uint64 (fixture.push_frame ().size (), result.size ());
  const std::vector<std::string> warnings = fixture.messages (GST_MESSAGE_WARNING);
  fail_unless_equals_int (warnings.size (), 1);
  fail_unless_equals_string (
      warnings[0].c_str (), "Tag strings are too long for one EXIF block; they were shortened.");
  fail_unless (fixture.messages (GST_MESSAGE_ERROR).empty ());

  JpegHeader header;
  fail_unless (
      parse (result, header) == JpegParse::OK, "%s: output refused: %s", huge.name, header.error);
  fail_unless_equals_int (header.n_exif, 1);
  fail_unless (exif_segment_size (result) <= EXIF_BLOCK_MAX_PAYLOAD + 4);

  const Exif exif = read_exif (result);
  gsize kept = 0;
  for (guint i = 0; i < G_N_ELEMENTS (identity_fields); i++) {
    const IdentityField &field = identity_fields[i];
    const std::string written = exif_string (exif.get (), field.ifd, field.exif_tag);
    if (values[i] != big) {
      fail_unless (written == values[i], "%s: short %s changed", huge.name, field.property);
      continue;
    }
    fail_unless (written.size () < big.size () && big.compare (0, written.size (), written) == 0,
        "%s: %s is not a shortened copy", huge.name, field.property);
    fail_unless (g_utf8_validate (written.data (), written.size (), nullptr),
        "%s: %s cut inside a character", huge.name, field.property);
    kept += written.size ();
  }
  /* Shortened to fit, not thrown away: the huge strings still fill most of
   * the block. */
  fail_unless (kept >= EXIF_BLOCK_MAX_PAYLOAD - 1024, "%s: only %" G_GSIZE_FORMAT " bytes kept",
      huge.name, kept);

  g_object_unref (factory);
}
GST_END_TEST

namespace {

/* Objects that are not a geolocation fix. */
struct WrongObject
{
  const gchar *type_name;
  GObject *(*make) ();
};

const WrongObject wrong_objects[] = {
  { "ExifFactory", [] { return G_OBJECT (exif_factory_new ()); } },
  { "GObject", [] { return G_OBJECT (g_object_new (G_TYPE_OBJECT, nullptr)); } },
  { "GstBin", [] { return G_OBJECT (gst_object_ref_sink (gst_bin_new (nullptr))); } },
};

} // namespace

/* The element refuses an object without the fix's properties, keeps the fix
 * it had, and goes on writing that fix. */
GST_START_TEST (test_geolocation_wrong_object)
{
  const WrongObject &wrong = wrong_objects[__i__];
  MuxFixture fixture;
  VantrelData *fix = vantrel_data_new ();
  vantrel::set_position (fix, 48.5, 11.5);
  g_object_set (fix, "geolocation-valid-pos", TRUE, nullptr);
  g_object_set (fixture.mux, "geolocation", fix, nullptr);

  GObject *object = wrong.make ();
  {
    g_autofree gchar *pattern =
        g_strdup_printf ("exifmux\\d+: refusing a %s as \"geolocation\": it lacks the "
                         "properties .*",
            wrong.type_name);
    LogExpectation refused (nullptr, G_LOG_LEVEL_WARNING, pattern);
    g_object_set (fixture.mux, "geolocation", object, nullptr);
    fail_unless_equals_int (refused.count (), 1);
  }
  GObject *held = nullptr;
  g_object_get (fixture.mux, "geolocation", &held, nullptr);
  fail_unless (held == G_OBJECT (fix), "%s replaced the fix", wrong.type_name);
  g_object_unref (held);

  const Exif exif = read_exif (fixture.push_frame ());
  fail_unless (exif_has (exif.get (), EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE));
  fail_unless (std::fabs (exif_latitude (exif.get ()) - 48.5) < 1e-6);
  fail_unless (fixture.messages (GST_MESSAGE_WARNING).empty ());

  g_object_unref (object);
  g_object_unref (fix);
}
GST_END_TEST

namespace {

/* Values of the wrong kind for VantrelData's own properties: its property
 * specs refuse them (GObject says so with a warning of its own, whose
 * wording is GObject's), and the fix keeps what it held. */
struct WrongValue
{
  const gchar *name;
  const gchar *property;
  void (*fill) (GValue *value);
  bool warns; /* else refused silently */
};

void
fill_pair (GValue *v, std::initializer_list<gdouble> doubles)
{
  g_value_init (v, GST_TYPE_ARRAY);
  GValue d = G_VALUE_INIT;
  g_value_init (&d, G_TYPE_DOUBLE);
  for (gdouble x : doubles) {
    g_value_set_double (&d, x);
    gst_value_array_append_value (v, &d);
  }
  g_value_unset (&d);
}

const WrongValue wrong_values[] = {
  { "pair of strings", "geolocation-pos",
      [] (GValue *v) {
        g_value_init (v, GST_TYPE_ARRAY);
        GValue s = G_VALUE_INIT;
        g_value_init (&s, G_TYPE_STRING);
        g_value_set_string (&s, "48.1");
        gst_value_array_append_value (v, &s);
        gst_value_array_append_value (v, &s);
        g_value_unset (&s);
      },
      true },
  { "pair with NaN", "geolocation-pos",
      [] (GValue *v) {
        fill_pair (v, { NAN, 11.5 });
      },
      true },
  { "three doubles", "geolocation-pos",
      [] (GValue *v) {
        fill_pair (v, { 1.0, 2.0, 3.0 });
      },
      false },
  { "one double", "geolocation-pos", [] (GValue *v) { fill_pair (v, { 1.0 }); }, false },
  { "NaN heading", "geolocation-heading",
      [] (GValue *v) {
        g_value_init (v, G_TYPE_DOUBLE);
        g_value_set_double (v, NAN);
      },
      true },
  { "heading above 360", "geolocation-heading",
      [] (GValue *v) {
        g_value_init (v, G_TYPE_DOUBLE);
        g_value_set_double (v, 360.5);
      },
      true },
};

} // namespace

GST_START_TEST (test_fix_wrong_value)
{
  const WrongValue &wrong = wrong_values[__i__];
  VantrelData *fix = vantrel_data_new ();
  vantrel::set_position (fix, 48.1, 11.5);
  g_object_set (fix, "geolocation-heading", 90.0, nullptr);

  GValue value = G_VALUE_INIT;
  wrong.fill (&value);
  {
    LogExpectation refused ("GLib-GObject", G_LOG_LEVEL_WARNING, ".*");
    g_object_set_property (G_OBJECT (fix), wrong.property, &value);
    fail_unless_equals_int (refused.count (), wrong.warns ? 1 : 0);
  }
  g_value_unset (&value);

  GValue pair = G_VALUE_INIT;
  g_value_init (&pair, GST_TYPE_ARRAY);
  g_object_get_property (G_OBJECT (fix), "geolocation-pos", &pair);
  fail_unless_equals_int (gst_value_array_get_size (&pair), 2);
  fail_unless_equals_float (g_value_get_double (gst_value_array_get_value (&pair, 0)), 48.1);
  fail_unless_equals_float (g_value_get_double (gst_value_array_get_value (&pair, 1)), 11.5);
  g_value_unset (&pair);
  gdouble heading = 0.0;
  g_object_get (fix, "geolocation-heading", &heading, nullptr);
  fail_unless_equals_float (heading, 90.0);

  g_object_unref (fix);
}
GST_END_TEST

namespace {

/* A fix whose values its EXIF fields cannot hold. A stand-in fix, since a
 * VantrelData refuses most of them itself; no property spec of a double
 * takes NaN or infinity, so none of them reaches the element. */
struct UnplaceableFix
{
  const gchar *name;
  gdouble latitude, longitude, heading;
  std::vector<std::string> warnings;
  bool position, direction; /* written all the same */
};

const UnplaceableFix unplaceable_fixes[] = {
  { "latitude beyond the pole", 90.5, 11.5, 90.0,
      { "The latitude 90.5 is not valid; it is left out of the EXIF block." }, false, true },
  { "longitude beyond the date line", 48.5, -180.25, 90.0,
      { "The longitude -180.25 is not valid; it is left out of the EXIF block." }, false, true },
  { "both out of range", -91.0, 540.0, 90.0,
      { "The latitude -91 is not valid; it is left out of the EXIF block.",
          "The longitude 540 is not valid; it is left out of the EXIF block." },
      false, true },
  { "never written", -G_MAXDOUBLE, -G_MAXDOUBLE, 0.0,
      { "The latitude -1.79769e+308 is not valid; it is left out of the EXIF block.",
          "The longitude -1.79769e+308 is not valid; it is left out of the EXIF block." },
      false, true },
  { "heading below 0", 48.5, 11.5, -0.5,
      { "The capture direction -0.5 is not valid; it is left out of the EXIF block." }, true,
      false },
  { "heading above 360", 48.5, 11.5, 360.5,
      { "The capture direction 360.5 is not valid; it is left out of the EXIF block." }, true,
      false },
};

} // namespace

/* The element leaves out what it cannot place, with one warning per value
 * for as long as it stays so, writes everything else, and writes the value
 * again once it is valid; half a position is no position. */
GST_START_TEST (test_fix_unplaceable)
{
  const UnplaceableFix &bad = unplaceable_fixes[__i__];
  MuxFixture fixture;
  GObject *fix = G_OBJECT (g_object_new (TEST_TYPE_FIX, nullptr));
  test_set_fix (fix, bad.latitude, bad.longitude, TRUE, bad.heading, TRUE);
  g_object_set (fixture.mux, "geolocation", fix, nullptr);

  for (guint frame = 0; frame < 3; frame++) {
    const Exif exif = read_exif (fixture.push_frame ());
    const std::string make = exif_string (exif.get (), EXIF_IFD_0, EXIF_TAG_MAKE);
    fail_unless_equals_string (make.c_str (), "Acme");
    fail_unless (exif_has (exif.get (), EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE) == bad.position,
        "%s: latitude", bad.name);
    fail_unless (exif_has (exif.get (), EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE) == bad.position,
        "%s: longitude", bad.name);
    fail_unless (exif_has (exif.get (), EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION) == bad.direction,
        "%s: direction", bad.name);
    /* The fix is written again between frames, with the same values. */
    test_set_fix (fix, bad.latitude, bad.longitude, TRUE, bad.heading, TRUE);
  }
  const std::vector<std::string> warnings = fixture.messages (GST_MESSAGE_WARNING);
  fail_unless_equals_int (warnings.size (), bad.warnings.size ());
  for (gsize i = 0; i < warnings.size (); i++)
    fail_unless_equals_string (warnings[i].c_str (), bad.warnings[i].c_str ());

  /* Valid again: written, and no further warning. */
  test_set_fix (fix, 48.5, 11.5, TRUE, 90.0, TRUE);
  const Exif exif = read_exif (fixture.push_frame ());
  fail_unless (std::fabs (exif_latitude (exif.get ()) - 48.5) < 1e-6);
  fail_unless (std::fabs (exif_longitude (exif.get ()) - 11.5) < 1e-6);
  fail_unless (exif_has (exif.get (), EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION));
  fail_unless (fixture.messages (GST_MESSAGE_WARNING).empty ());
  fail_unless (fixture.messages (GST_MESSAGE_ERROR).empty ());

  g_object_unref (fix);
}
GST_END_TEST

/* NULL wherever the interfaces take a pointer: a precondition report where
 * NULL is a caller's mistake, plain "not set" where NULL is a value. */
GST_START_TEST (test_null_preconditions)
{
  {
    LogExpectation critical (
        nullptr, G_LOG_LEVEL_CRITICAL, "exif_factory_create: assertion 'factory != NULL' failed");
    fail_unless (exif_factory_create (nullptr) == nullptr);
    fail_unless_equals_int (critical.count (), 1);
  }

  /* No tags and no fix: no identity, no GPS, nothing left out. */
  ExifFields fields;
  fields.make = "stale";
  fields.latitude = 1.0;
  const ExifOmitted omitted = exif_fields_from_tags (nullptr, nullptr, fields);
  fail_unless_equals_int (omitted.bits, 0);
  fail_unless (!fields.make && !fields.model && !fields.software && !fields.serial);
  fail_unless (!fields.latitude && !fields.longitude && !fields.altitude && !fields.direction);
  fail_unless (!fields.time);

  /* NULL strings are values: "not set". */
  ExifFactory *factory = exif_factory_new ();
  g_object_set (factory, "device-make", "Acme", nullptr);
  g_object_set (factory, "device-make", nullptr, "device-model", nullptr, nullptr);
  gchar *make = (gchar *)"unchanged";
  g_object_get (factory, "device-make", &make, nullptr);
  fail_unless (make == nullptr);
  GstElement *mux = exif_factory_create (factory);
  fail_unless (mux != nullptr);
  gst_object_ref_sink (mux);
  const GstTagList *tags = gst_tag_setter_get_tag_list (GST_TAG_SETTER (mux));
  fail_unless (tags == nullptr || gst_tag_list_is_empty (tags));

  /* No geolocation object is the default, and setting NULL clears one. */
  VantrelData *fix = vantrel_data_new ();
  g_object_set (mux, "geolocation", fix, nullptr);
  g_object_set (mux, "geolocation", nullptr, nullptr);
  GObject *held = (GObject *)fix;
  g_object_get (mux, "geolocation", &held, nullptr);
  fail_unless (held == nullptr);

  gst_object_unref (mux);
  g_object_unref (fix);
  g_object_unref (factory);
}
GST_END_TEST

static Suite *
badinput_suite (void)
{
  Suite *s = suite_create ("badinput");
  TCase *tc;

  tc = tcase_create ("walker");
  tcase_add_loop_test (tc, test_walker_refuses, 0, gint (bad_frames ().size ()));
  tcase_add_test (tc, test_walker_arguments);
  tcase_add_loop_test (tc, test_edge_accepted, 0, G_N_ELEMENTS (edge_frames));
  suite_add_tcase (s, tc);

  tc = tcase_create ("identity");
  tcase_set_timeout (tc, 120);
  tcase_add_loop_test (tc, test_huge_identity, 0, G_N_ELEMENTS (huge_strings));
  suite_add_tcase (s, tc);

  tc = tcase_create ("geolocation");
  tcase_add_loop_test (tc, test_geolocation_wrong_object, 0, G_N_ELEMENTS (wrong_objects));
  tcase_add_loop_test (tc, test_fix_wrong_value, 0, G_N_ELEMENTS (wrong_values));
  tcase_add_loop_test (tc, test_fix_unplaceable, 0, G_N_ELEMENTS (unplaceable_fixes));
  suite_add_tcase (s, tc);

  tc = tcase_create ("null");
  tcase_add_test (tc, test_null_preconditions);
  suite_add_tcase (s, tc);

  return s;
}

GST_CHECK_MAIN (badinput);
