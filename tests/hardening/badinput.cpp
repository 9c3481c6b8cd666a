/* libvantrel hardening: bad input, the error it gets, and what survives it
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

/* Every case states the exact error the input must get and then shows that
 * nothing else broke: the element that refused a frame passes the next good
 * one with its EXIF intact, the object that refused a value still holds the
 * old one. */

#include "exifblock.h"
#include "exiffactory.h"
#include "jpegheader.h"
#include "vantreldata.h"

#include "../library/logexpect.h"
#include "../position.h"

#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>
#include <libexif/exif-data.h>

#include <cfloat>
#include <cmath>
#include <string>

namespace {

std::string
segment (guint8 marker, const std::string &payload)
{
  const gsize length = payload.size () + 2;
  std::string out{ '\xff', static_cast<char> (marker), static_cast<char> (length >> 8),
    static_cast<char> (length & 0xff) };
  return out + payload;
}

const std::string SOI ("\xff\xd8", 2);
const std::string EOI ("\xff\xd9", 2);

std::string
jfif ()
{
  return segment (0xe0, std::string ("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
}

/* Baseline frame header for an 8x8 image of one component. */
std::string
sof0 ()
{
  return segment (0xc0, std::string ("\x08\0\x08\0\x08\x01\x01\x11\0", 9));
}

/* Start of scan for one component, then a few bytes of scan data. */
std::string
sos ()
{
  return segment (0xda, std::string ("\x01\x01\0\0\x3f\0", 6)) + std::string ("\x12\x34\x56", 3) +
         EOI;
}

/* An EXIF APP1 whose payload is exactly @payload_size bytes. */
std::string
exif_app1 (gsize payload_size)
{
  std::string payload ("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20);
  payload.resize (payload_size, '\0');
  return segment (0xe1, payload);
}

std::string
good_frame ()
{
  return SOI + jfif () + sof0 () + sos ();
}

std::string
repeat (const std::string &unit, guint times)
{
  std::string out;
  for (guint i = 0; i < times; i++)
    out += unit;
  return out;
}

GstBuffer *
buffer_of (const std::string &bytes)
{
  return bytes.empty () ? gst_buffer_new () : gst_buffer_new_memdup (bytes.data (), bytes.size ());
}

std::string
bytes_of (GstBuffer *buffer)
{
  GstMapInfo map;
  fail_unless (gst_buffer_map (buffer, &map, GST_MAP_READ));
  std::string bytes (reinterpret_cast<const char *> (map.data), map.size);
  gst_buffer_unmap (buffer, &map);
  return bytes;
}

/* An "exifmux" from a factory with a known identity, in a harness, posting
 * to a bus of our own. */
struct MuxFixture
{
  ExifFactory *factory;
  GstElement *mux;
  GstBus *bus;
  GstHarness *h;

  explicit MuxFixture (const gchar *make = "Acme")
  {
    factory = exif_factory_new ();
    g_object_set (factory, "device-make", make, NULL);
    mux = exif_factory_create (factory);
    fail_unless (mux != nullptr);
    gst_object_ref_sink (mux);
    bus = gst_bus_new ();
    gst_element_set_bus (mux, bus);
    h = gst_harness_new_with_element (mux, "sink", "src");
    gst_harness_set_src_caps_str (h, "image/jpeg");
  }

  ~MuxFixture ()
  {
    gst_harness_teardown (h);
    gst_element_set_bus (mux, nullptr);
    gst_object_unref (bus);
    gst_object_unref (mux);
    g_object_unref (factory);
  }

  MuxFixture (const MuxFixture &) = delete;
  MuxFixture &operator= (const MuxFixture &) = delete;

  /* The text of the next message of @type on the bus, or "" if none. */
  std::string message (GstMessageType type, GQuark *domain = nullptr, gint *code = nullptr)
  {
    GstMessage *msg = gst_bus_pop_filtered (bus, type);
    if (msg == nullptr)
      return "";
    GError *error = nullptr;
    gchar *debug = nullptr;
    if (type == GST_MESSAGE_ERROR)
      gst_message_parse_error (msg, &error, &debug);
    else
      gst_message_parse_warning (msg, &error, &debug);
    std::string text (error->message);
    if (domain != nullptr)
      *domain = error->domain;
    if (code != nullptr)
      *code = error->code;
    g_error_free (error);
    g_free (debug);
    gst_message_unref (msg);
    return text;
  }

  /* Pushes a good frame and returns its EXIF, which the caller unrefs. */
  ExifData *push_good_frame ()
  {
    const std::string frame = good_frame ();
    fail_unless_equals_int (gst_harness_push (h, buffer_of (frame)), GST_FLOW_OK);
    GstBuffer *out = gst_harness_pull (h);
    fail_unless (out != nullptr);
    const std::string bytes = bytes_of (out);
    gst_buffer_unref (out);
    ExifData *exif = exif_data_new_from_data (
        reinterpret_cast<const unsigned char *> (bytes.data ()), bytes.size ());
    fail_unless (exif != nullptr);
    return exif;
  }
};

std::string
exif_string (ExifData *exif, ExifIfd ifd, ExifTag tag)
{
  ExifEntry *entry = exif_content_get_entry (exif->ifd[ifd], tag);
  if (entry == nullptr || entry->format != EXIF_FORMAT_ASCII || entry->size == 0)
    return "";
  const gsize length = strnlen (reinterpret_cast<const char *> (entry->data), entry->size);
  return std::string (reinterpret_cast<const char *> (entry->data), length);
}

/* Latitude in degrees, or NaN when the EXIF has none. */
gdouble
exif_latitude (ExifData *exif)
{
  ExifEntry *entry = exif_content_get_entry (
      exif->ifd[EXIF_IFD_GPS], static_cast<ExifTag> (EXIF_TAG_GPS_LATITUDE));
  if (entry == nullptr || entry->format != EXIF_FORMAT_RATIONAL || entry->components != 3)
    return NAN;
  const ExifByteOrder order = exif_data_get_byte_order (exif);
  gdouble value = 0.0, scale = 1.0;
  for (guint i = 0; i < 3; i++, scale *= 60.0) {
    ExifRational r = exif_get_rational (entry->data + 8 * i, order);
    value += static_cast<gdouble> (r.numerator) / r.denominator / scale;
  }
  return value;
}

/* Frames the walker must refuse, with its exact reason. */
struct BadFrame
{
  const gchar *name;
  std::string (*bytes) ();
  const gchar *error;
};

const BadFrame bad_frames[] = {
  { "zero-length buffer", [] { return std::string (); }, "does not start with a JPEG SOI marker" },
  { "one byte", [] { return std::string ("\xff", 1); }, "does not start with a JPEG SOI marker" },
  { "PNG signature", [] { return std::string ("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16); },
      "does not start with a JPEG SOI marker" },
  { "text", [] { return std::string ("this is not an image at all"); },
      "does not start with a JPEG SOI marker" },
  { "SOI only", [] { return SOI; }, "header ends at byte 2 before the start of scan" },
  { "SOI then EOI", [] { return SOI + EOI; },
      "unexpected marker 0xd9 at byte 2 before the start of scan" },
  { "second SOI", [] { return SOI + jfif () + SOI + sof0 () + sos (); },
      "unexpected marker 0xd8 at byte 20 before the start of scan" },
  { "restart marker in the header",
      [] { return SOI + std::string ("\xff\xd0", 2) + sof0 () + sos (); },
      "unexpected marker 0xd0 at byte 2 before the start of scan" },
  { "no marker after SOI", [] { return SOI + std::string ("\x00\x10 JFIF", 7); },
      "expected a marker at byte 2, found 0x00" },
  { "fill bytes to the end", [] { return SOI + std::string ("\xff\xff\xff", 3); },
      "header ends at byte 5 inside a marker" },
  { "marker without length", [] { return SOI + std::string ("\xff\xe0", 2); },
      "segment 0xe0 at byte 2 is truncated: no room for its length" },
  { "length below 2", [] { return SOI + std::string ("\xff\xe1\x00\x01", 4) + sof0 () + sos (); },
      "segment 0xe1 at byte 2 has an invalid length 1" },
  { "oversized APP1 length", [] { return SOI + std::string ("\xff\xe1\xff\xff", 4) + "Exif"; },
      "segment 0xe1 at byte 2 is truncated: 65535 bytes declared, 6 left" },
  { "segment one byte short", [] { return (SOI + jfif ()).substr (0, 19); },
      "segment 0xe0 at byte 2 is truncated: 16 bytes declared, 15 left" },
  { "truncated frame header", [] { return (SOI + jfif () + sof0 ()).substr (0, 30); },
      "segment 0xc0 at byte 20 is truncated: 11 bytes declared, 8 left" },
  { "scan before frame header", [] { return SOI + jfif () + sos (); },
      "start of scan at byte 20 before any frame header" },
  { "scan header of the wrong length",
      [] { return SOI + sof0 () + segment (0xda, std::string ("\x01\x01\0\0\x3f\0\0", 7)); },
      "start of scan at byte 15 has an inconsistent length 9" },
  { "scan header with no component",
      [] { return SOI + sof0 () + segment (0xda, std::string ("\0\0\x3f\0", 4)); },
      "start of scan at byte 15 has an inconsistent length 6" },
  { "nine EXIF blocks", [] { return SOI + repeat (exif_app1 (20), 9) + sof0 () + sos (); },
      "more than 8 EXIF segments" },
  { "header cut before the scan", [] { return SOI + jfif () + sof0 (); },
      "header ends at byte 33 before the start of scan" },
};

} // namespace

/* The walker's own verdict, called directly. */
GST_START_TEST (test_walker_refuses)
{
  const BadFrame &bad = bad_frames[__i__];
  const std::string bytes = bad.bytes ();
  JpegHeaderLayout layout;

  fail_if (
      jpeg_header_parse (reinterpret_cast<const guint8 *> (bytes.data ()), bytes.size (), &layout),
      "%s: accepted", bad.name);
  fail_unless_equals_string (layout.error, bad.error);
}
GST_END_TEST

/* The element posts the walker's reason as a stream error, outputs nothing
 * for that frame, and carries on with the next one. */
GST_START_TEST (test_element_refuses)
{
  const BadFrame &bad = bad_frames[__i__];
  MuxFixture fixture;

  fail_unless_equals_int (gst_harness_push (fixture.h, buffer_of (bad.bytes ())), GST_FLOW_ERROR);
  fail_unless_equals_int (gst_harness_buffers_in_queue (fixture.h), 0);
  GQuark domain = 0;
  gint code = 0;
  const std::string text = fixture.message (GST_MESSAGE_ERROR, &domain, &code);
  const std::string expected = std::string ("Invalid JPEG frame: ") + bad.error + ".";
  fail_unless_equals_string (text.c_str (), expected.c_str ());
  fail_unless (domain == GST_STREAM_ERROR && code == GST_STREAM_ERROR_FORMAT, "%s", bad.name);

  ExifData *exif = fixture.push_good_frame ();
  const std::string make = exif_string (exif, EXIF_IFD_0, EXIF_TAG_MAKE);
  fail_unless_equals_string (make.c_str (), "Acme");
  exif_data_unref (exif);
  fail_unless (fixture.message (GST_MESSAGE_ERROR).empty ());
}
GST_END_TEST

/* Inputs at the edges that must be accepted: the largest APP1 a JPEG can
 * carry, the most EXIF blocks the element removes, fill bytes. */
struct EdgeFrame
{
  const gchar *name;
  std::string (*bytes) ();
  guint n_exif;
  gsize removed;
};

const EdgeFrame edge_frames[] = {
  { "EXIF APP1 at the size limit",
      [] { return SOI + jfif () + exif_app1 (65533) + sof0 () + sos (); }, 1, 65537 },
  { "eight EXIF blocks", [] { return SOI + repeat (exif_app1 (20), 8) + sof0 () + sos (); }, 8,
      8 * 24 },
  { "fill bytes before markers",
      [] { return SOI + std::string ("\xff\xff", 2) + exif_app1 (20) + "\xff" + sof0 () + sos (); },
      1, 26 },
  { "APP1 of another kind is kept",
      [] {
        return SOI + segment (0xe1, std::string ("http://ns.adobe.com/xap/1.0/\0<x/>", 33)) +
               sof0 () + sos ();
      },
      0, 0 },
};

GST_START_TEST (test_edge_accepted)
{
  const EdgeFrame &edge = edge_frames[__i__];
  const std::string bytes = edge.bytes ();
  JpegHeaderLayout layout;

  fail_unless (
      jpeg_header_parse (reinterpret_cast<const guint8 *> (bytes.data ()), bytes.size (), &layout),
      "%s: %s", edge.name, layout.error);
  fail_unless_equals_int (layout.n_exif, edge.n_exif);
  gsize removed = 0;
  for (guint i = 0; i < layout.n_exif; i++)
    removed += layout.exif[i].size;
  fail_unless_equals_uint64 (removed, edge.removed);

  /* Through the element: the old blocks go, exactly one of ours comes in. */
  MuxFixture fixture;
  fail_unless_equals_int (gst_harness_push (fixture.h, buffer_of (bytes)), GST_FLOW_OK);
  GstBuffer *out = gst_harness_pull (fixture.h);
  const std::string result = bytes_of (out);
  gst_buffer_unref (out);
  JpegHeaderLayout out_layout;
  fail_unless (jpeg_header_parse (
                   reinterpret_cast<const guint8 *> (result.data ()), result.size (), &out_layout),
      "%s: output refused: %s", edge.name, out_layout.error);
  fail_unless_equals_int (out_layout.n_exif, 1);
  fail_unless_equals_uint64 (result.size (), bytes.size () - removed + out_layout.exif[0].size);
  ExifData *exif = exif_data_new_from_data (
      reinterpret_cast<const unsigned char *> (result.data ()), result.size ());
  const std::string make = exif_string (exif, EXIF_IFD_0, EXIF_TAG_MAKE);
  fail_unless_equals_string (make.c_str (), "Acme");
  exif_data_unref (exif);
}
GST_END_TEST

/* Identity strings far beyond what one EXIF block holds: the library keeps
 * them whole, the element shortens them at character boundaries, says so,
 * fills the block rather than dropping what would fit, leaves the short
 * strings alone, and the frame stays a valid JPEG. */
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

GST_START_TEST (test_huge_identity)
{
  const HugeString &huge = huge_strings[__i__];
  const std::string big = repeat (huge.unit, huge.times);
  std::string values[G_N_ELEMENTS (identity_fields)];
  for (guint i = 0; i < G_N_ELEMENTS (identity_fields); i++)
    values[i] =
        huge.all_four || i == 0 ? big : std::string ("short ") + identity_fields[i].property;

  ExifFactory *factory = exif_factory_new ();
  for (guint i = 0; i < G_N_ELEMENTS (identity_fields); i++)
    g_object_set (factory, identity_fields[i].property, values[i].c_str (), NULL);
  for (guint i = 0; i < G_N_ELEMENTS (identity_fields); i++) {
    gchar *read = nullptr;
    g_object_get (factory, identity_fields[i].property, &read, NULL);
    fail_unless (read != nullptr && values[i] == read, "%s: %s not read back whole", huge.name,
        identity_fields[i].property);
    g_free (read);
  }

  GstElement *mux = exif_factory_create (factory);
  fail_unless (mux != nullptr);
  gst_object_ref_sink (mux);
  const GstTagList *list = gst_tag_setter_get_tag_list (GST_TAG_SETTER (mux));
  for (guint i = 0; i < G_N_ELEMENTS (identity_fields); i++) {
    const gchar *tagged = nullptr;
    fail_unless (gst_tag_list_peek_string_index (list, identity_fields[i].tag, 0, &tagged));
    fail_unless (values[i] == tagged, "%s: tag %s not whole", huge.name, identity_fields[i].tag);
  }

  GstBus *bus = gst_bus_new ();
  gst_element_set_bus (mux, bus);
  GstHarness *h = gst_harness_new_with_element (mux, "sink", "src");
  gst_harness_set_src_caps_str (h, "image/jpeg");
  const std::string frame = good_frame ();
  fail_unless_equals_int (gst_harness_push (h, buffer_of (frame)), GST_FLOW_OK);
  GstBuffer *out = gst_harness_pull (h);
  const std::string result = bytes_of (out);
  gst_buffer_unref (out);

  GstMessage *msg = gst_bus_pop_filtered (bus, GST_MESSAGE_WARNING);
  fail_unless (msg != nullptr, "%s: no warning about shortened strings", huge.name);
  GError *error = nullptr;
  gst_message_parse_warning (msg, &error, NULL);
  fail_unless_equals_string (
      error->message, "Tag strings are too long for one EXIF block; they were shortened.");
  g_error_free (error);
  gst_message_unref (msg);
  fail_unless (gst_bus_pop_filtered (bus, GST_MESSAGE_ERROR) == nullptr);

  JpegHeaderLayout layout;
  fail_unless (jpeg_header_parse (
                   reinterpret_cast<const guint8 *> (result.data ()), result.size (), &layout),
      "%s: output refused: %s", huge.name, layout.error);
  fail_unless_equals_int (layout.n_exif, 1);
  fail_unless (layout.exif[0].size <= EXIF_BLOCK_MAX_PAYLOAD + 4);

  ExifData *exif = exif_data_new_from_data (
      reinterpret_cast<const unsigned char *> (result.data ()), result.size ());
  fail_unless (exif != nullptr);
  gsize kept = 0;
  for (guint i = 0; i < G_N_ELEMENTS (identity_fields); i++) {
    const IdentityField &field = identity_fields[i];
    const std::string written = exif_string (exif, field.ifd, field.exif_tag);
    if (values[i] != big) {
      fail_unless (written == values[i], "%s: short %s changed", huge.name, field.property);
      continue;
    }
    fail_unless (written.size () < big.size () && big.compare (0, written.size (), written) == 0,
        "%s: %s is not a shortened copy", huge.name, field.property);
    fail_unless (g_utf8_validate (written.data (), written.size (), NULL),
        "%s: %s cut inside a character", huge.name, field.property);
    kept += written.size ();
  }
  exif_data_unref (exif);
  /* Shortened to fit, not thrown away: the huge strings still fill most of
   * the block. */
  fail_unless (kept >= EXIF_BLOCK_MAX_PAYLOAD - 1024, "%s: only %" G_GSIZE_FORMAT " bytes kept",
      huge.name, kept);

  gst_harness_teardown (h);
  gst_element_set_bus (mux, nullptr);
  gst_object_unref (bus);
  gst_object_unref (mux);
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
  { "GObject", [] { return G_OBJECT (g_object_new (G_TYPE_OBJECT, NULL)); } },
  { "GstBin", [] { return G_OBJECT (gst_object_ref_sink (gst_bin_new (NULL))); } },
};

} // namespace

/* The element refuses an object without the fix's properties, keeps the fix
 * it had, and goes on writing that fix. */
GST_START_TEST (test_geolocation_wrong_object)
{
  const WrongObject &wrong = wrong_objects[__i__];
  MuxFixture fixture;
  VantrelData *fix = vantrel_data_new ();
  test_set_position (fix, 48.5, 11.5);
  g_object_set (fix, "geolocation-valid-pos", TRUE, NULL);
  g_object_set (fixture.mux, "geolocation", fix, NULL);

  GObject *object = wrong.make ();
  {
    gchar *pattern = g_strdup_printf ("exifmux\\d+: refusing a %s as \"geolocation\": it lacks the "
                                      "properties .*",
        wrong.type_name);
    LogExpectation refused (NULL, G_LOG_LEVEL_WARNING, pattern);
    g_object_set (fixture.mux, "geolocation", object, NULL);
    fail_unless_equals_int (refused.count (), 1);
    g_free (pattern);
  }
  GObject *held = nullptr;
  g_object_get (fixture.mux, "geolocation", &held, NULL);
  fail_unless (held == G_OBJECT (fix), "%s replaced the fix", wrong.type_name);
  g_object_unref (held);

  ExifData *exif = fixture.push_good_frame ();
  fail_unless (std::fabs (exif_latitude (exif) - 48.5) < 1e-6);
  exif_data_unref (exif);

  g_object_unref (object);
  g_object_unref (fix);
}
GST_END_TEST

/* Values of the wrong kind for the fix's own properties: GObject refuses
 * them with its warning, and the fix keeps what it held. */
struct WrongValue
{
  const gchar *name;
  const gchar *property;
  void (*fill) (GValue *value);
  const gchar *warning; /* NULL: refused silently */
};

const WrongValue wrong_values[] = {
  { "string for the pair", "geolocation-pos",
      [] (GValue *v) {
        g_value_init (v, G_TYPE_STRING);
        g_value_set_string (v, "48.1, 11.5");
      },
      "unable to set property 'geolocation-pos' of type 'GstValueArray' from value of type "
      "'gchararray'" },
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
      "value \".*\" of type 'GstValueArray' is invalid or out of range for property "
      "'geolocation-pos' of type 'GstValueArray'" },
  { "pair with NaN", "geolocation-pos",
      [] (GValue *v) {
        g_value_init (v, GST_TYPE_ARRAY);
        GValue d = G_VALUE_INIT;
        g_value_init (&d, G_TYPE_DOUBLE);
        g_value_set_double (&d, NAN);
        gst_value_array_append_value (v, &d);
        g_value_set_double (&d, 11.5);
        gst_value_array_append_value (v, &d);
        g_value_unset (&d);
      },
      "value \".*\" of type 'GstValueArray' is invalid or out of range for property "
      "'geolocation-pos' of type 'GstValueArray'" },
  { "three doubles", "geolocation-pos",
      [] (GValue *v) {
        g_value_init (v, GST_TYPE_ARRAY);
        GValue d = G_VALUE_INIT;
        g_value_init (&d, G_TYPE_DOUBLE);
        for (gdouble x : { 1.0, 2.0, 3.0 }) {
          g_value_set_double (&d, x);
          gst_value_array_append_value (v, &d);
        }
        g_value_unset (&d);
      },
      NULL },
  { "NaN heading", "geolocation-heading",
      [] (GValue *v) {
        g_value_init (v, G_TYPE_DOUBLE);
        g_value_set_double (v, NAN);
      },
      "value \"nan\" of type 'gdouble' is invalid or out of range for property "
      "'geolocation-heading' of type 'gdouble'" },
  { "object for the heading", "geolocation-heading",
      [] (GValue *v) {
        g_value_init (v, G_TYPE_OBJECT);
        g_value_take_object (v, g_object_new (G_TYPE_OBJECT, NULL));
      },
      "unable to set property 'geolocation-heading' of type 'gdouble' from value of type "
      "'GObject'" },
};

GST_START_TEST (test_fix_wrong_value)
{
  const WrongValue &wrong = wrong_values[__i__];
  VantrelData *fix = vantrel_data_new ();
  test_set_position (fix, 48.1, 11.5);
  g_object_set (fix, "geolocation-heading", 90.0, NULL);

  GValue value = G_VALUE_INIT;
  wrong.fill (&value);
  if (wrong.warning != NULL) {
    LogExpectation refused (
        "GLib-GObject", G_LOG_LEVEL_WARNING, std::string (".*").append (wrong.warning).c_str ());
    g_object_set_property (G_OBJECT (fix), wrong.property, &value);
    fail_unless_equals_int (refused.count (), 1);
  } else {
    g_object_set_property (G_OBJECT (fix), wrong.property, &value);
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
  g_object_get (fix, "geolocation-heading", &heading, NULL);
  fail_unless_equals_float (heading, 90.0);

  g_object_unref (fix);
}
GST_END_TEST

/* A fix flagged valid that was never written holds {-G_MAXDOUBLE,
 * -G_MAXDOUBLE}: the element says the values are not valid, leaves GPS out
 * and still writes the identity. */
GST_START_TEST (test_valid_flag_without_position)
{
  MuxFixture fixture;
  VantrelData *fix = vantrel_data_new ();
  g_object_set (fix, "geolocation-valid-pos", TRUE, NULL);
  g_object_set (fixture.mux, "geolocation", fix, NULL);

  ExifData *exif = fixture.push_good_frame ();
  fail_unless (std::isnan (exif_latitude (exif)));
  const std::string make = exif_string (exif, EXIF_IFD_0, EXIF_TAG_MAKE);
  fail_unless_equals_string (make.c_str (), "Acme");
  exif_data_unref (exif);
  const std::string latitude = fixture.message (GST_MESSAGE_WARNING);
  fail_unless_equals_string (latitude.c_str (),
      "The latitude -1.79769e+308 is not valid; it is left out of the EXIF block.");
  const std::string longitude = fixture.message (GST_MESSAGE_WARNING);
  fail_unless_equals_string (longitude.c_str (),
      "The longitude -1.79769e+308 is not valid; it is left out of the EXIF block.");
  fail_unless (fixture.message (GST_MESSAGE_ERROR).empty ());

  g_object_unref (fix);
}
GST_END_TEST

/* NULL wherever the interfaces take a pointer: a precondition report where
 * NULL is a caller's mistake, plain "not set" where NULL is a value. */
GST_START_TEST (test_null_preconditions)
{
  {
    LogExpectation critical (
        NULL, G_LOG_LEVEL_CRITICAL, "exif_factory_create: assertion 'factory != NULL' failed");
    fail_unless (exif_factory_create (NULL) == NULL);
    fail_unless_equals_int (critical.count (), 1);
  }

  const std::string frame = good_frame ();
  const auto *data = reinterpret_cast<const guint8 *> (frame.data ());
  {
    LogExpectation critical (
        NULL, G_LOG_LEVEL_CRITICAL, ".*jpeg_header_parse.*: assertion 'layout != nullptr' failed");
    fail_if (jpeg_header_parse (data, frame.size (), NULL));
    fail_unless_equals_int (critical.count (), 1);
  }

  JpegHeaderLayout layout;
  fail_if (jpeg_header_parse (NULL, 16, &layout));
  fail_unless_equals_string (layout.error, "no data");
  fail_if (jpeg_header_parse (NULL, 0, &layout));
  fail_unless_equals_string (layout.error, "does not start with a JPEG SOI marker");

  ExifBlockFields fields = {};
  gsize size = 0;
  {
    LogExpectation critical (
        NULL, G_LOG_LEVEL_CRITICAL, ".*exif_block_encode.*: assertion 'fields != nullptr' failed");
    fail_unless (exif_block_encode (NULL, &size, NULL) == NULL);
    fail_unless_equals_int (critical.count (), 1);
  }
  {
    LogExpectation critical (
        NULL, G_LOG_LEVEL_CRITICAL, ".*exif_block_encode.*: assertion 'size != nullptr' failed");
    fail_unless (exif_block_encode (&fields, NULL, NULL) == NULL);
    fail_unless_equals_int (critical.count (), 1);
  }
  /* All strings NULL is an empty block, and "shortened" is optional. */
  guint8 *block = exif_block_encode (&fields, &size, NULL);
  fail_unless (block != NULL && size > 10 && block[0] == 0xff && block[1] == 0xe1);
  g_free (block);

  /* NULL strings are values: "not set". */
  ExifFactory *factory = exif_factory_new ();
  g_object_set (factory, "device-make", "Acme", NULL);
  g_object_set (factory, "device-make", NULL, "device-model", NULL, NULL);
  gchar *make = (gchar *)"unchanged";
  g_object_get (factory, "device-make", &make, NULL);
  fail_unless (make == NULL);
  GstElement *mux = exif_factory_create (factory);
  fail_unless (mux != NULL);
  gst_object_ref_sink (mux);
  const GstTagList *tags = gst_tag_setter_get_tag_list (GST_TAG_SETTER (mux));
  fail_unless (tags == NULL || gst_tag_list_is_empty (tags));

  /* No geolocation object is the default, and setting NULL clears one. */
  VantrelData *fix = vantrel_data_new ();
  g_object_set (mux, "geolocation", fix, NULL);
  g_object_set (mux, "geolocation", NULL, NULL);
  GObject *held = (GObject *)fix;
  g_object_get (mux, "geolocation", &held, NULL);
  fail_unless (held == NULL);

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

  tc = tcase_create ("frames");
  tcase_add_loop_test (tc, test_walker_refuses, 0, G_N_ELEMENTS (bad_frames));
  tcase_add_loop_test (tc, test_element_refuses, 0, G_N_ELEMENTS (bad_frames));
  tcase_add_loop_test (tc, test_edge_accepted, 0, G_N_ELEMENTS (edge_frames));
  suite_add_tcase (s, tc);

  tc = tcase_create ("identity");
  tcase_set_timeout (tc, 120);
  tcase_add_loop_test (tc, test_huge_identity, 0, G_N_ELEMENTS (huge_strings));
  suite_add_tcase (s, tc);

  tc = tcase_create ("geolocation");
  tcase_add_loop_test (tc, test_geolocation_wrong_object, 0, G_N_ELEMENTS (wrong_objects));
  tcase_add_loop_test (tc, test_fix_wrong_value, 0, G_N_ELEMENTS (wrong_values));
  tcase_add_test (tc, test_valid_flag_without_position);
  suite_add_tcase (s, tc);

  tc = tcase_create ("null");
  tcase_add_test (tc, test_null_preconditions);
  suite_add_tcase (s, tc);

  return s;
}

GST_CHECK_MAIN (badinput);
