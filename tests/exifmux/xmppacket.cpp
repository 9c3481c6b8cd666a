/* exifmux tests: the XMP packet with the GPS accuracy and the attitude, built and patched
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

#include "xmppacket.h"

#include <gst/check/gstcheck.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string
packet_of (const XmpPacket &xmp)
{
  if (xmp.size () == 0)
    return "";
  return std::string (reinterpret_cast<const char *> (xmp.data ()) + 4 + XMP_APP1_NAMESPACE_SIZE,
      xmp.size () - 4 - XMP_APP1_NAMESPACE_SIZE);
}

guint
count (const std::string &text, const std::string &what)
{
  guint n = 0;
  for (gsize at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
    n++;
  return n;
}

/* The value of the first @name="..." in @text, or "" when there is none. */
std::string
attribute (const std::string &text, const std::string &name)
{
  const gsize at = text.find (name + "=\"");
  if (at == std::string::npos)
    return "";
  const gsize start = at + name.size () + 2;
  return text.substr (start, text.find ('"', start) - start);
}

/* Whatever the packet, the segment is an APP1 with the standard namespace
 * and a length that covers it; a packet of ours is well-formed. */
void
check_segment (const XmpPacket &xmp, const char *name, bool ours = true)
{
  if (xmp.size () == 0)
    return;
  const guint8 *data = xmp.data ();
  fail_unless (data[0] == 0xff && data[1] == 0xe1, "%s: marker", name);
  fail_unless_equals_int ((data[2] << 8) | data[3], xmp.size () - 2);
  fail_unless (std::memcmp (data + 4, XMP_APP1_NAMESPACE, XMP_APP1_NAMESPACE_SIZE) == 0);
  const std::string packet = packet_of (xmp);
  if (!ours)
    return;
  static const GMarkupParser nothing = {};
  GMarkupParseContext *context =
      g_markup_parse_context_new (&nothing, GMarkupParseFlags (0), nullptr, nullptr);
  GError *error = nullptr;
  const bool ok = g_markup_parse_context_parse (context, packet.data (), packet.size (), &error) &&
                  g_markup_parse_context_end_parse (context, &error);
  fail_unless (ok, "%s: %s in\n%s", name, error ? error->message : "", packet.c_str ());
  g_markup_parse_context_free (context);
}

const char *const PLAIN =
    "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmp:CreatorTool=\"cam &gt; 1\"><xmp:Label>a &lt;b&gt;</xmp:Label></rdf:Description>"
    "</rdf:RDF></x:xmpmeta>\n    \n<?xpacket end=\"w\"?>";

/* The properties, in the order of XmpValue. */
const char *const NAMES[XMP_VALUE_COUNT] = { "Camera:GPSXYAccuracy", "Camera:GPSZAccuracy",
  "Camera:Yaw", "Camera:Pitch", "Camera:Roll" };

/* Whether @value of value @k is one to write: an accuracy from 0 on, an
 * angle from -360 to 360. */
bool
in_range (gint k, const std::optional<gdouble> &value)
{
  if (!value || !std::isfinite (*value))
    return false;
  return k <= XMP_GPS_Z_ACCURACY ? *value >= 0 : *value >= -360 && *value <= 360;
}

/* The attributes as written, "" for none: the accuracy alone, or all five. */
using Want = std::array<const char *, XMP_VALUE_COUNT>;

Want
accuracy (const char *xy, const char *z)
{
  return { xy, z, "", "", "" };
}

const Want NONE = accuracy ("", "");

struct PacketCase
{
  const char *name;
  const char *input; /* nullptr: the frame carries none */
  XmpValues values;
  /* Edited: the values are in the first rdf:Description; else the input
   * goes as it is (or no packet at all without an input). */
  bool edited;
  /* Texts of the input that must come out once each. */
  std::vector<const char *> kept;
  /* Attributes of the first rdf:Description start tag, as written. */
  Want want;
};

const PacketCase packet_cases[] = {
  { "nothing to write", nullptr, {}, false, {}, NONE },
  { "own packet", nullptr, { 1.5, 2.25 }, true, {}, accuracy ("1.500", "2.250") },
  { "own packet, horizontal only", nullptr, { 0.0004, std::nullopt }, true, {},
      accuracy ("0.000", "") },
  { "own packet, vertical only", nullptr, { std::nullopt, 12.0 }, true, {},
      accuracy ("", "12.000") },
  { "negative and not finite are left out", nullptr, { -1.0, NAN }, false, {}, NONE },
  { "the widest number, and larger ones as it", nullptr, { 1e12, 9999999.999 }, true, {},
      accuracy ("9999999.999", "9999999.999") },
  { "own packet, the accuracy and the attitude", nullptr, { 1.5, 2.25, 359.5, -45.25, 180.0 }, true,
      {}, { "1.500", "2.250", "359.500", "-45.250", "180.000" } },
  { "own packet, the attitude only; no sign on a value that rounds to 0", nullptr,
      { std::nullopt, std::nullopt, 0.0, 90.0, -0.0004 }, true, {},
      { "", "", "0.000", "90.000", "0.000" } },
  { "angles at the ends of their range, the widest numbers", nullptr,
      { std::nullopt, std::nullopt, 360.0, -360.0, -359.9996 }, true, {},
      { "", "", "360.000", "-360.000", "-360.000" } },
  { "angles out of range or not finite are left out", nullptr,
      { std::nullopt, std::nullopt, 360.001, -400.0, INFINITY }, false, {}, NONE },
  { "an angle out of range left out, the others written", nullptr,
      { 1.0, std::nullopt, -360.5, 10.0, NAN }, true, {}, { "1.000", "", "", "10.000", "" } },
  { "input without the namespace", PLAIN, { 3.0, 4.0 }, true,
      { "xmp:CreatorTool=\"cam &gt; 1\"", "<xmp:Label>a &lt;b&gt;</xmp:Label>",
          "<?xpacket end=\"w\"?>", "rdf:about=\"\"" },
      accuracy ("3.000", "4.000") },
  { "input without the namespace, the accuracy and the attitude", PLAIN,
      { 3.0, 4.0, 271.25, -88.5, 0.125 }, true,
      { "xmp:CreatorTool=\"cam &gt; 1\"", "<xmp:Label>a &lt;b&gt;</xmp:Label>",
          "<?xpacket end=\"w\"?>", "rdf:about=\"\"" },
      { "3.000", "4.000", "271.250", "-88.500", "0.125" } },
  { "input without the namespace, nothing to write", PLAIN, {}, false, {}, NONE },
  { "input with the namespace and other Camera properties",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
      "22-rdf-syntax-ns#\"><rdf:Description xmlns:Camera=\"http://pix4d.com/camera/1.0/\" "
      "Camera:BandName=\"RGB\"/></rdf:RDF></x:xmpmeta>",
      { 0.5, 0.75 }, true, { "Camera:BandName=\"RGB\"" }, accuracy ("0.500", "0.750") },
  { "input's accuracy replaced, single quotes and '>' in values",
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/"
      "22-rdf-syntax-ns#'><rdf:Description\n  Camera:GPSXYAccuracy='9.9'\n"
      "  xmlns:Camera='http://pix4d.com/camera/1.0/' a:b='x>y' xmlns:a='urn:a'\n"
      "  Camera:GPSZAccuracy=\"8.8\"></rdf:Description></rdf:RDF></x:xmpmeta>",
      { 1.0, 2.0 }, true, { "a:b='x>y'", "xmlns:a='urn:a'" }, accuracy ("1.000", "2.000") },
  { "input's vertical accuracy stays when only the horizontal one is written",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
      "22-rdf-syntax-ns#\"><rdf:Description xmlns:Camera=\"http://pix4d.com/camera/1.0/\" "
      "Camera:GPSZAccuracy=\"7\"/></rdf:RDF></x:xmpmeta>",
      { 5.0, std::nullopt }, true, { "Camera:GPSZAccuracy=\"7\"" }, accuracy ("5.000", "7") },
  { "input's attitude replaced, its roll kept when none is written, other properties kept",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
      "22-rdf-syntax-ns#\"><rdf:Description xmlns:Camera=\"http://pix4d.com/camera/1.0/\" "
      "Camera:Yaw='12' Camera:BandName=\"Red\" Camera:Pitch=\"-3.5\" Camera:Roll=\"1.5\"/>"
      "</rdf:RDF></x:xmpmeta>",
      { std::nullopt, std::nullopt, 45.0, -90.0, 500.0 }, true,
      { "Camera:BandName=\"Red\"", "Camera:Roll=\"1.5\"" },
      { "", "", "45.000", "-90.000", "1.5" } },
  { "several rdf:Description: the first one, past a comment that looks like one",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><!-- <rdf:Description> --><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/jpeg\"/>"
      "<rdf:Description xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Make=\"X\"/>"
      "</rdf:RDF></x:xmpmeta>",
      { 1.25, 2.5 }, true,
      { "<!-- <rdf:Description> -->", "dc:format=\"image/jpeg\"/>",
          "<rdf:Description xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Make=\"X\"/>" },
      accuracy ("1.250", "2.500") },
  { "malformed", "<x:xmpmeta><rdf:RDF><rdf:Description a=\"1\"></rdf:RDF>", { 1.0, 1.0 }, false, {},
      NONE },
  { "malformed, the attitude only", "<x:xmpmeta><rdf:RDF><rdf:Description a=\"1\"></rdf:RDF>",
      { std::nullopt, std::nullopt, 1.0, 2.0, 3.0 }, false, {}, NONE },
  { "not UTF-8", "<rdf:Description a=\"\xff\"/>", { 1.0, 1.0 }, false, {}, NONE },
  { "no rdf:Description", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>", { 1.0, 1.0 }, false, {},
      NONE },
  { "the prefix Camera bound to another namespace",
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
      "xmlns:Camera=\"urn:other\"><rdf:Description/></rdf:RDF>",
      { 1.0, 1.0 }, false, {}, NONE },
  { "the accuracy in a later rdf:Description",
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
      "xmlns:Camera=\"http://pix4d.com/camera/1.0/\"><rdf:Description/>"
      "<rdf:Description Camera:GPSXYAccuracy=\"3\"/></rdf:RDF>",
      { 1.0, std::nullopt }, false, {}, NONE },
  { "the yaw in a later rdf:Description",
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
      "xmlns:Camera=\"http://pix4d.com/camera/1.0/\"><rdf:Description/>"
      "<rdf:Description Camera:Yaw=\"3\"/></rdf:RDF>",
      { 1.0, 1.0, 10.0 }, false, {}, NONE },
  { "the accuracy as a property element",
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
      "xmlns:Camera=\"http://pix4d.com/camera/1.0/\"><rdf:Description>"
      "<Camera:GPSZAccuracy>3</Camera:GPSZAccuracy></rdf:Description></rdf:RDF>",
      { std::nullopt, 1.0 }, false, {}, NONE },
  { "the pitch as a property element",
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
      "xmlns:Camera=\"http://pix4d.com/camera/1.0/\"><rdf:Description>"
      "<Camera:Pitch>3</Camera:Pitch></rdf:Description></rdf:RDF>",
      { std::nullopt, std::nullopt, std::nullopt, -10.0 }, false, {}, NONE },
  { "a document type declaration",
      "<!DOCTYPE x><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description/></rdf:RDF>",
      { 1.0, 1.0 }, false, {}, NONE },
};

} // namespace

/* Each case: what is written, what of the input is kept, and that new
 * values of the same layout are written in place. */
GST_START_TEST (test_packet)
{
  const PacketCase &c = packet_cases[__i__];
  XmpPacket xmp;
  const guint8 *input = reinterpret_cast<const guint8 *> (c.input);
  const gsize input_size = c.input ? std::strlen (c.input) : 0;
  const XmpPacket::Update first = xmp.update (input, input_size, c.values);
  check_segment (xmp, c.name, c.edited);
  const std::string packet = packet_of (xmp);
  bool writes = false;
  for (gint k = 0; k < XMP_VALUE_COUNT; k++)
    writes = writes || in_range (k, c.values[k]);

  if (!c.edited) {
    fail_unless (packet == (c.input ? c.input : ""), "%s: not the input as it is:\n%s", c.name,
        packet.c_str ());
    fail_unless ((first == XmpPacket::Update::INPUT_KEPT) == (c.input && writes), "%s", c.name);
    fail_unless ((xmp.reason () != nullptr) == (first == XmpPacket::Update::INPUT_KEPT));
    return;
  }
  fail_unless (first == XmpPacket::Update::BUILT, "%s", c.name);
  fail_unless (xmp.reason () == nullptr);
  fail_unless_equals_int (count (packet, "xmlns:Camera="), 1);
  /* The first rdf:Description start tag holds our attributes. */
  const gsize tag = packet.find ("<rdf:Description", packet.find ("<rdf:RDF"));
  const std::string start_tag = packet.substr (tag, packet.find ('>', tag) - tag);
  fail_unless (start_tag.find ("xmlns:Camera=") != std::string::npos, "%s", c.name);
  for (gint k = 0; k < XMP_VALUE_COUNT; k++) {
    const std::string value = attribute (start_tag, NAMES[k]);
    fail_unless_equals_string (value.c_str (), c.want[k]);
    fail_unless_equals_int (count (packet, NAMES[k]), c.want[k][0] ? 1 : 0);
  }
  for (const char *text : c.kept)
    fail_unless_equals_int (count (packet, text), 1);

  /* Other values: the same bytes, the numbers written in place; a value
   * not written stays as it was. */
  const guint8 *data = xmp.data ();
  const gsize size = xmp.size ();
  const gdouble values[][XMP_VALUE_COUNT] = { { 0.001, 9999999.999, 359.999, -90, -179.999 },
    { 123.4567, 0, 0, 90, 180 }, { 42, 0.5, 12.3456, -0.5, -12.0004 },
    { 0, 1234567.891, 360, -360, 360 }, { 10, 99.9994, 0.0126, 45.25, -0.25 },
    { 0.0126, 1000, 90.5, 1.001, -360 } };
  for (const auto &v : values) {
    XmpValues next = c.values;
    for (gint k = 0; k < XMP_VALUE_COUNT; k++)
      if (in_range (k, c.values[k]))
        next[k] = v[k];
    fail_unless (xmp.update (input, input_size, next) == XmpPacket::Update::PATCHED);
    fail_unless (xmp.data () == data && xmp.size () == size, "%s: built again", c.name);
    check_segment (xmp, c.name);
    const std::string patched = packet_of (xmp);
    for (gint k = 0; k < XMP_VALUE_COUNT; k++) {
      gchar text[G_ASCII_DTOSTR_BUF_SIZE];
      const std::string value = attribute (patched, NAMES[k]);
      fail_unless_equals_string (value.c_str (),
          in_range (k, c.values[k]) ? g_ascii_formatd (text, sizeof (text), "%.3f", v[k])
                                    : c.want[k]);
    }
  }
}
GST_END_TEST;

/* A change of layout builds again: a value coming or going, the input's
 * packet changing; back to the first layout, the first bytes. */
GST_START_TEST (test_layout_changes)
{
  XmpPacket xmp;
  const guint8 *plain = reinterpret_cast<const guint8 *> (PLAIN);
  const gsize plain_size = std::strlen (PLAIN);
  fail_unless (xmp.update (nullptr, 0, { 1.0, 2.0 }) == XmpPacket::Update::BUILT);
  const std::string both = packet_of (xmp);
  fail_unless (xmp.update (nullptr, 0, { 1.0, std::nullopt }) == XmpPacket::Update::BUILT);
  fail_unless_equals_int (count (packet_of (xmp), "GPSZAccuracy"), 0);
  fail_unless (xmp.update (nullptr, 0, {}) == XmpPacket::Update::BUILT);
  fail_unless_equals_uint64 (xmp.size (), 0);
  fail_unless (xmp.update (plain, plain_size, { 1.0, 2.0 }) == XmpPacket::Update::BUILT);
  fail_unless_equals_int (count (packet_of (xmp), "xmp:CreatorTool"), 1);
  /* Another input packet of the same size. */
  std::string other (PLAIN);
  other.replace (other.find ("cam"), 3, "CAM");
  fail_unless (xmp.update (reinterpret_cast<const guint8 *> (other.data ()), other.size (),
                   { 1.0, 2.0 }) == XmpPacket::Update::BUILT);
  fail_unless_equals_int (count (packet_of (xmp), "CAM &gt; 1"), 1);
  fail_unless (xmp.update (nullptr, 0, { 1.0, 2.0 }) == XmpPacket::Update::BUILT);
  fail_unless (packet_of (xmp) == both);
}
GST_END_TEST;

/* The attitude's layout: an angle coming, going or leaving its range
 * builds again, each with the properties present and only those; one
 * that moves is written in place. */
GST_START_TEST (test_attitude_layout_changes)
{
  struct Step
  {
    XmpValues values;
    XmpPacket::Update update;
    /* Which of the five the packet holds. */
    std::array<bool, XMP_VALUE_COUNT> present;
  };
  const Step steps[] = {
    { { 1.0, 2.0 }, XmpPacket::Update::BUILT, { true, true } },
    { { 1.0, 2.0, 10.0, -80.0, 1.0 }, XmpPacket::Update::BUILT, { true, true, true, true, true } },
    { { 1.5, 2.5, 11.0, -81.0, -1.0 }, XmpPacket::Update::PATCHED,
        { true, true, true, true, true } },
    { { 1.5, 2.5, 11.0, std::nullopt, -1.0 }, XmpPacket::Update::BUILT,
        { true, true, true, false, true } },
    { { 1.5, 2.5, 400.0, std::nullopt, -1.0 }, XmpPacket::Update::BUILT,
        { true, true, false, false, true } },
    { { 1.5, 2.5, NAN, std::nullopt, -2.0 }, XmpPacket::Update::PATCHED,
        { true, true, false, false, true } },
    { { std::nullopt, std::nullopt, NAN, std::nullopt, -2.0 }, XmpPacket::Update::BUILT,
        { false, false, false, false, true } },
    { { 1.0, 2.0 }, XmpPacket::Update::BUILT, { true, true } },
  };
  XmpPacket xmp;
  std::string first;
  for (gsize i = 0; i < G_N_ELEMENTS (steps); i++) {
    const Step &step = steps[i];
    fail_unless (xmp.update (nullptr, 0, step.values) == step.update, "step %zu", i);
    check_segment (xmp, "attitude layout");
    const std::string packet = packet_of (xmp);
    for (gint k = 0; k < XMP_VALUE_COUNT; k++)
      fail_unless_equals_int (count (packet, NAMES[k]), step.present[k] ? 1 : 0);
    if (i == 0)
      first = packet;
  }
  /* Back to the first layout and values: the first bytes. */
  fail_unless (packet_of (xmp) == first);
}
GST_END_TEST;

/* An input packet that the accuracy would push over one segment goes as it is. */
GST_START_TEST (test_too_large)
{
  const std::string head = "<rdf:Description a=\"";
  const std::string tail = "\"/>";
  const std::string input =
      head + std::string (XMP_PACKET_MAX_SIZE - head.size () - tail.size () - 20, 'x') + tail;
  XmpPacket xmp;
  fail_unless (xmp.update (reinterpret_cast<const guint8 *> (input.data ()), input.size (),
                   { 1.0, std::nullopt }) == XmpPacket::Update::INPUT_KEPT);
  fail_unless (packet_of (xmp) == input);
  fail_unless_equals_uint64 (xmp.size (), 4 + XMP_APP1_NAMESPACE_SIZE + input.size ());
  fail_unless (std::strstr (xmp.reason (), "too large") != nullptr);
}
GST_END_TEST;

static Suite *
xmp_suite (void)
{
  Suite *s = suite_create ("exifmux-core-xmp");
  TCase *tc = tcase_create ("packet");
  tcase_add_loop_test (tc, test_packet, 0, G_N_ELEMENTS (packet_cases));
  tcase_add_test (tc, test_layout_changes);
  tcase_add_test (tc, test_attitude_layout_changes);
  tcase_add_test (tc, test_too_large);
  suite_add_tcase (s, tc);
  return s;
}

GST_CHECK_MAIN (xmp);
