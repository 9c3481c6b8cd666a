/* exifmux tests: the XMP packet of real frames, read by exiftool, exiv2,
 * Pillow and the way photogrammetry reads the accuracy and the attitude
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

#include "exifblock.h"
#include "exiffields.h"
#include "framehead.h"
#include "framememory.h"
#include "headerbytes.h"
#include "jpegheader.h"

#include "checks.h"
#include "framefile.h"
#include "jpegbytes.h"
#include "readers.h"

#include "gstref.h"

#include <glib/gstdio.h>
#include <gst/check/gstcheck.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

/* The frame through the head's assembly, with an EXIF block and the XMP values. */
Bytes
assembled (const Bytes &frame, const XmpValues &values)
{
  ExifFields fields;
  fields.latitude = 48.1;
  fields.longitude = 11.5;
  fields.width = 64;
  fields.height = 48;
  ExifBlock block;
  fail_unless (block.update (fields) == ExifBlock::Update::OK);
  vantrel::Ref<GstAllocator> allocator (gst_exif_mux_allocator_new ());
  vantrel::Ref<GstBuffer> input (buffer_of (frame));
  HeaderMemo memo;
  JpegHeader header{};
  FrameHead head;
  HeaderBytes bytes (input.get (), memo);
  JpegParse parsed = JpegParse::BAD;
  fail_unless (bytes.parse (header, parsed) && parsed == JpegParse::OK, "%s", header.error);
  vantrel::Ref<GstBuffer> output (head.assemble (
      allocator.get (), input.get (), header, bytes.data (), block.data (), block.size (), values));
  fail_unless (output != nullptr);
  fail_unless (head.take_xmp_warning () == nullptr);
  return bytes_of (output.get ());
}

/* The input's own packet, as a camera writes it. */
const char INPUT_PACKET[] =
    "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "    xmlns:Camera=\"http://pix4d.com/camera/1.0/\" xmp:Rating=\"3\" Camera:BandName=\"Red\">\n"
    "   <xmp:Label>survey</xmp:Label>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

/* @frame with the input's packet after its JFIF segment. */
Bytes
with_input_packet (const Bytes &frame)
{
  const gsize at = 2 + 2 + ((frame[4] << 8) | frame[5]);
  const Bytes xmp = segment (0xe1, cat ({ bytes_from (XMP_APP1_NAMESPACE, XMP_APP1_NAMESPACE_SIZE),
                                       bytes_from (INPUT_PACKET, sizeof (INPUT_PACKET) - 1) }));
  Bytes out (frame.begin (), frame.begin () + at);
  out.insert (out.end (), xmp.begin (), xmp.end ());
  out.insert (out.end (), frame.begin () + at, frame.end ());
  return out;
}

std::string
quiet (const std::vector<std::string> &argv)
{
  std::string err;
  const std::string out = run (argv, &err);
  fail_unless (err.empty (), "%s: %s", argv[0].c_str (), err.c_str ());
  return out;
}

/* Reads the accuracy and the attitude the way OpenDroneMap's photo code
 * does: the text from the file's first "<x:xmpmeta" to its first
 * "</x:xmpmeta>", parsed without namespaces, x:xmpmeta / rdf:RDF / each
 * rdf:Description, and in it the attributes Camera:GPSXYAccuracy,
 * Camera:GPSZAccuracy, Camera:Yaw, Camera:Pitch and Camera:Roll, as floats
 * (ODM then doubles the accuracy). Prints "xy=... z=... yaw=... pitch=...
 * roll=..." per description with a value; then how many XMP segments
 * Pillow found and which of the five attributes the first holds, and the
 * latitude exifread reads (it reads no XMP in a JPEG, but its EXIF reading
 * must not stumble over the segment). */
const char *const ODM_STYLE =
    "import sys, xml.parsers.expat\n"
    "from PIL import Image\n"
    "with open(sys.argv[1], 'rb') as f:\n"
    "    data = f.read()\n"
    "start, end = data.find(b'<x:xmpmeta'), data.find(b'</x:xmpmeta')\n"
    "assert start < end\n"
    "stack, found = [], []\n"
    "def begin(name, attrs):\n"
    "    stack.append(name)\n"
    "    if stack == ['x:xmpmeta', 'rdf:RDF', 'rdf:Description']:\n"
    "        found.append(attrs)\n"
    "p = xml.parsers.expat.ParserCreate()\n"
    "p.StartElementHandler = begin\n"
    "p.EndElementHandler = lambda name: stack.pop()\n"
    "p.Parse(data[start:end + 12].decode('utf8'), True)\n"
    "names = ['GPSXYAccuracy', 'GPSZAccuracy', 'Yaw', 'Pitch', 'Roll']\n"
    "for attrs in found:\n"
    "    values = [attrs.get('Camera:' + name) for name in names]\n"
    "    if any(v is not None for v in values):\n"
    "        print('xy=%r z=%r yaw=%r pitch=%r roll=%r'\n"
    "              % tuple(v if v is None else float(v) for v in values))\n"
    "with Image.open(sys.argv[1]) as im:\n"
    "    xmp = [s for m, s in im.applist\n"
    "           if m == 'APP1' and s.startswith(b'http://ns.adobe.com/xap/1.0/\\0')]\n"
    "    print('pillow segments=%d' % len(xmp))\n"
    "    print('pillow packet=%s' % ''.join(\n"
    "        '%d' % (b'Camera:' + name.encode() + b'=' in xmp[0]) for name in names))\n"
    "import exifread\n"
    "with open(sys.argv[1], 'rb') as f:\n"
    "    print('exifread latitude=%s' % exifread.process_file(f)['GPS GPSLatitude'])\n";

/* The properties' names as exiftool and exiv2 print them, in the order of XmpValue. */
const char *const EXIFTOOL_NAMES[XMP_VALUE_COUNT] = { "GPSXYAccuracy", "GPSZAccuracy", "Yaw",
  "Pitch", "Roll" };
const char *const EXIV2_NAMES[XMP_VALUE_COUNT] = { "Xmp.Camera.GPSXYAccuracy",
  "Xmp.Camera.GPSZAccuracy", "Xmp.Camera.Yaw", "Xmp.Camera.Pitch", "Xmp.Camera.Roll" };

struct ReaderCase
{
  const char *name;
  bool input_packet;
  XmpValues values;
  /* What exiftool and exiv2 read of each value, "" for none. */
  std::array<const char *, XMP_VALUE_COUNT> read;
  const char *odm;
};

const ReaderCase reader_cases[] = {
  { "own packet", false, { 1.25, 2.5 }, { "1.250", "2.500", "", "", "" },
      "xy=1.25 z=2.5 yaw=None pitch=None roll=None\n" },
  { "own packet, horizontal only", false, { 0.5, std::nullopt }, { "0.500", "", "", "", "" },
      "xy=0.5 z=None yaw=None pitch=None roll=None\n" },
  { "the input's packet with the accuracy added", true, { 12.0, 30.125 },
      { "12.000", "30.125", "", "", "" }, "xy=12.0 z=30.125 yaw=None pitch=None roll=None\n" },
  { "own packet, the accuracy and the attitude", false, { 1.25, 2.5, 271.5, -89.75, 0.125 },
      { "1.250", "2.500", "271.500", "-89.750", "0.125" },
      "xy=1.25 z=2.5 yaw=271.5 pitch=-89.75 roll=0.125\n" },
  { "own packet, the attitude only", false, { std::nullopt, std::nullopt, 359.999, 12.5, -179.5 },
      { "", "", "359.999", "12.500", "-179.500" },
      "xy=None z=None yaw=359.999 pitch=12.5 roll=-179.5\n" },
  { "the input's packet with the accuracy and the attitude added", true,
      { 12.0, 30.125, 0.0, -90.0, 180.0 }, { "12.000", "30.125", "0.000", "-90.000", "180.000" },
      "xy=12.0 z=30.125 yaw=0.0 pitch=-90.0 roll=180.0\n" },
};

} // namespace

/* exiftool validates the frame without a warning and reads the accuracy,
 * the attitude and every property of the input's packet; exiv2 reads them
 * too; the frame has one XMP segment, right after the EXIF block; the
 * ODM-style reading finds the values. */
GST_START_TEST (test_readers)
{
  const ReaderCase &c = reader_cases[__i__];
  load_exifmux_plugin ();
  FrameFile file;
  const Bytes encoded = jpegenc_frame (file.encoded);
  const Bytes input = c.input_packet ? with_input_packet (encoded) : encoded;
  const Bytes out = assembled (input, c.values);
  fail_unless (g_file_set_contents (
      file.path.c_str (), reinterpret_cast<const gchar *> (out.data ()), out.size (), nullptr));

  /* SOI, JFIF, the EXIF block, then the XMP segment. */
  gsize at = 2 + 2 + ((out[4] << 8) | out[5]);
  fail_unless (out[at] == 0xff && out[at + 1] == 0xe1 &&
               std::memcmp (out.data () + at + 4, "Exif\0\0", 6) == 0);
  at += 2 + ((out[at + 2] << 8) | out[at + 3]);
  fail_unless (
      out[at] == 0xff && out[at + 1] == 0xe1 &&
      std::memcmp (out.data () + at + 4, XMP_APP1_NAMESPACE, XMP_APP1_NAMESPACE_SIZE) == 0);

  const std::string exiftool = tool ("EXIFTOOL", "exiftool");
  const std::string validate =
      quiet ({ exiftool, "-validate", "-warning", "-error", "-a", file.path });
  fail_unless (validate.find ("OK") != std::string::npos &&
                   validate.find ("Warning") == std::string::npos &&
                   validate.find ("Error") == std::string::npos,
      "%s", validate.c_str ());
  auto by_exiftool = parse_lines (quiet ({ exiftool, "-S", "-a", "-XMP:all", file.path }), ": ");
  for (gint k = 0; k < XMP_VALUE_COUNT; k++)
    fail_unless_equals_string (by_exiftool[EXIFTOOL_NAMES[k]].c_str (), c.read[k]);
  if (c.input_packet) {
    fail_unless_equals_string (by_exiftool["Rating"].c_str (), "3");
    fail_unless_equals_string (by_exiftool["Label"].c_str (), "survey");
    fail_unless_equals_string (by_exiftool["BandName"].c_str (), "Red");
  }

  auto by_exiv2 = parse_lines (quiet ({ tool ("EXIV2", "exiv2"), "-PXkv", file.path }), " ");
  for (gint k = 0; k < XMP_VALUE_COUNT; k++)
    fail_unless_equals_string (by_exiv2[EXIV2_NAMES[k]].c_str (), c.read[k]);
  if (c.input_packet)
    fail_unless_equals_string (by_exiv2["Xmp.xmp.Label"].c_str (), "survey");

  const std::string odm =
      quiet ({ tool ("PYTHON3", "python3"), "-W", "error", "-c", ODM_STYLE, file.path });
  std::string held;
  for (const char *read : c.read)
    held += read[0] != '\0' ? "1" : "0";
  const std::string want = std::string (c.odm) + "pillow segments=1\npillow packet=" + held +
                           "\nexifread latitude=[48, 6, 0]\n";
  fail_unless_equals_string (odm.c_str (), want.c_str ());
}
GST_END_TEST;

static Suite *
xmp_readers_suite (void)
{
  Suite *s = suite_create ("exifmux-xmp-readers");
  TCase *tc = tcase_create ("readers");
  tcase_set_timeout (tc, 60);
  tcase_add_loop_test (tc, test_readers, 0, G_N_ELEMENTS (reader_cases));
  suite_add_tcase (s, tc);
  return s;
}

GST_CHECK_MAIN (xmp_readers);
