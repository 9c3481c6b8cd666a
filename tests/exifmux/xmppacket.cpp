/* exifmux tests: the XMP packet with the GPS accuracy, built and patched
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

struct PacketCase
{
  const char *name;
  const char *input; /* nullptr: the frame carries none */
  std::optional<gdouble> xy, z;
  /* Edited: the accuracy is in the first rdf:Description; else the input
   * goes as it is (or no packet at all without an input). */
  bool edited;
  /* Texts of the input that must come out once each. */
  std::vector<const char *> kept;
  /* Attributes of the first rdf:Description start tag, as written. */
  const char *want_xy, *want_z;
};

const PacketCase packet_cases[] = {
  { "nothing to write", nullptr, std::nullopt, std::nullopt, false, {}, "", "" },
  { "own packet", nullptr, 1.5, 2.25, true, {}, "1.500", "2.250" },
  { "own packet, horizontal only", nullptr, 0.0004, std::nullopt, true, {}, "0.000", "" },
  { "own packet, vertical only", nullptr, std::nullopt, 12.0, true, {}, "", "12.000" },
  { "negative and not finite are left out", nullptr, -1.0, NAN, false, {}, "", "" },
  { "the widest number, and larger ones as it", nullptr, 1e12, 9999999.999, true, {}, "9999999.999",
      "9999999.999" },
  { "input without the namespace", PLAIN, 3.0, 4.0, true,
      { "xmp:CreatorTool=\"cam &gt; 1\"", "<xmp:Label>a &lt;b&gt;</xmp:Label>",
          "<?xpacket end=\"w\"?>", "rdf:about=\"\"" },
      "3.000", "4.000" },
  { "input without the namespace, nothing to write", PLAIN, std::nullopt, std::nullopt, false, {},
      "", "" },
  { "input with the namespace and other Camera properties",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
      "22-rdf-syntax-ns#\"><rdf:Description xmlns:Camera=\"http://pix4d.com/camera/1.0/\" "
      "Camera:BandName=\"RGB\"/></rdf:RDF></x:xmpmeta>",
      0.5, 0.75, true, { "Camera:BandName=\"RGB\"" }, "0.500", "0.750" },
  { "input's accuracy replaced, single quotes and '>' in values",
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/"
      "22-rdf-syntax-ns#'><rdf:Description\n  Camera:GPSXYAccuracy='9.9'\n"
      "  xmlns:Camera='http://pix4d.com/camera/1.0/' a:b='x>y' xmlns:a='urn:a'\n"
      "  Camera:GPSZAccuracy=\"8.8\"></rdf:Description></rdf:RDF></x:xmpmeta>",
      1.0, 2.0, true, { "a:b='x>y'", "xmlns:a='urn:a'" }, "1.000", "2.000" },
  { "input's vertical accuracy stays when only the horizontal one is written",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
      "22-rdf-syntax-ns#\"><rdf:Description xmlns:Camera=\"http://pix4d.com/camera/1.0/\" "
      "Camera:GPSZAccuracy=\"7\"/></rdf:RDF></x:xmpmeta>",
      5.0, std::nullopt, true, { "Camera:GPSZAccuracy=\"7\"" }, "5.000", "7" },
  { "several rdf:Description: the first one, past a comment that looks like one",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><!-- <rdf:Description> --><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/jpeg\"/>"
      "<rdf:Description xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Make=\"X\"/>"
      "</rdf:RDF></x:xmpmeta>",
      1.25, 2.5, true,
      { "<!-- <rdf:Description> -->", "dc:format=\"image/jpeg\"/>",
          "<rdf:Description xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Make=\"X\"/>" },
      "1.250", "2.500" },
  { "malformed", "<x:xmpmeta><rdf:RDF><rdf:Description a=\"1\"></rdf:RDF>", 1.0, 1.0, false, {}, "",
      "" },
  { "not UTF-8", "<rdf:Description a=\"\xff\"/>", 1.0, 1.0, false, {}, "", "" },
  { "no rdf:Description", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>", 1.0, 1.0, false, {}, "", "" },
  { "the prefix Camera bound to another namespace",
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
      "xmlns:Camera=\"urn:other\"><rdf:Description/></rdf:RDF>",
      1.0, 1.0, false, {}, "", "" },
  { "the accuracy in a later rdf:Description",
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
      "xmlns:Camera=\"http://pix4d.com/camera/1.0/\"><rdf:Description/>"
      "<rdf:Description Camera:GPSXYAccuracy=\"3\"/></rdf:RDF>",
      1.0, std::nullopt, false, {}, "", "" },
  { "the accuracy as a property element",
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
      "xmlns:Camera=\"http://pix4d.com/camera/1.0/\"><rdf:Description>"
      "<Camera:GPSZAccuracy>3</Camera:GPSZAccuracy></rdf:Description></rdf:RDF>",
      std::nullopt, 1.0, false, {}, "", "" },
  { "a document type declaration",
      "<!DOCTYPE x><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description/></rdf:RDF>",
      1.0, 1.0, false, {}, "", "" },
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
  const XmpPacket::Update first = xmp.update (input, input_size, c.xy, c.z);
  check_segment (xmp, c.name, c.edited);
  const std::string packet = packet_of (xmp);
  const bool writes = (c.xy && *c.xy >= 0) || (c.z && *c.z >= 0);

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
  const std::string xy = attribute (start_tag, "Camera:GPSXYAccuracy");
  const std::string z = attribute (start_tag, "Camera:GPSZAccuracy");
  fail_unless_equals_string (xy.c_str (), c.want_xy);
  fail_unless_equals_string (z.c_str (), c.want_z);
  fail_unless_equals_int (count (packet, "Camera:GPSXYAccuracy"), c.want_xy[0] ? 1 : 0);
  fail_unless_equals_int (count (packet, "Camera:GPSZAccuracy"), c.want_z[0] ? 1 : 0);
  for (const char *text : c.kept)
    fail_unless_equals_int (count (packet, text), 1);

  /* Other values: the same bytes, the numbers written in place. */
  const guint8 *data = xmp.data ();
  const gsize size = xmp.size ();
  const gdouble values[][2] = { { 0.001, 9999999.999 }, { 123.4567, 0 }, { 42, 0.5 },
    { 0, 1234567.891 }, { 10, 99.9994 }, { 0.0126, 1000 } };
  for (const auto &v : values) {
    const std::optional<gdouble> xy = c.xy ? std::optional<gdouble> (v[0]) : std::nullopt;
    const std::optional<gdouble> z = c.z ? std::optional<gdouble> (v[1]) : std::nullopt;
    fail_unless (xmp.update (input, input_size, xy, z) == XmpPacket::Update::PATCHED);
    fail_unless (xmp.data () == data && xmp.size () == size, "%s: built again", c.name);
    check_segment (xmp, c.name);
    const std::string patched = packet_of (xmp);
    gchar text[G_ASCII_DTOSTR_BUF_SIZE];
    const std::string patched_xy = attribute (patched, "Camera:GPSXYAccuracy");
    const std::string patched_z = attribute (patched, "Camera:GPSZAccuracy");
    if (c.xy)
      fail_unless_equals_string (
          patched_xy.c_str (), g_ascii_formatd (text, sizeof (text), "%.3f", v[0]));
    if (c.z && c.want_z[0] != '\0')
      fail_unless_equals_string (
          patched_z.c_str (), g_ascii_formatd (text, sizeof (text), "%.3f", v[1]));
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
  fail_unless (xmp.update (nullptr, 0, 1.0, 2.0) == XmpPacket::Update::BUILT);
  const std::string both = packet_of (xmp);
  fail_unless (xmp.update (nullptr, 0, 1.0, std::nullopt) == XmpPacket::Update::BUILT);
  fail_unless_equals_int (count (packet_of (xmp), "GPSZAccuracy"), 0);
  fail_unless (xmp.update (nullptr, 0, std::nullopt, std::nullopt) == XmpPacket::Update::BUILT);
  fail_unless_equals_uint64 (xmp.size (), 0);
  fail_unless (xmp.update (plain, plain_size, 1.0, 2.0) == XmpPacket::Update::BUILT);
  fail_unless_equals_int (count (packet_of (xmp), "xmp:CreatorTool"), 1);
  /* Another input packet of the same size. */
  std::string other (PLAIN);
  other.replace (other.find ("cam"), 3, "CAM");
  fail_unless (xmp.update (reinterpret_cast<const guint8 *> (other.data ()), other.size (), 1.0,
                   2.0) == XmpPacket::Update::BUILT);
  fail_unless_equals_int (count (packet_of (xmp), "CAM &gt; 1"), 1);
  fail_unless (xmp.update (nullptr, 0, 1.0, 2.0) == XmpPacket::Update::BUILT);
  fail_unless (packet_of (xmp) == both);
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
  fail_unless (xmp.update (reinterpret_cast<const guint8 *> (input.data ()), input.size (), 1.0,
                   std::nullopt) == XmpPacket::Update::INPUT_KEPT);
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
  tcase_add_test (tc, test_too_large);
  suite_add_tcase (s, tc);
  return s;
}

GST_CHECK_MAIN (xmp);
