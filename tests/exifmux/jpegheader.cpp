/* exifmux tests: the header walker on its own, without a pipeline
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <string>
#include <vector>

#include "jpegheader.h"

#include "jpegbytes.h"

#include <gst/check/gstcheck.h>

#include <cstring>

using namespace testsupport;

namespace {

/* A header part, and whether the walker must remove it (an EXIF block or
 * the first XMP packet). */
struct Part
{
  Bytes bytes;
  bool exif = false;
};

Bytes
join (const std::vector<Part> &parts, bool with_exif)
{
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
  Bytes out = soi ();
  out.insert (out.end (), frame.begin () + header.jfif.offset,
      frame.begin () + header.jfif.offset + header.jfif.size);
  for (const JpegSpan &run : header.kept)
    out.insert (out.end (), frame.begin () + run.offset, frame.begin () + run.offset + run.size);
  return out;
}

const Bytes EXTRANEOUS = { 0x00, 0x12, 0x34 };
const Bytes FILL = { 0xff, 0xff };
const Bytes TEM = { 0xff, 0x01 };
const Bytes EXTENDED_XMP = segment (0xe1, bytes_from ("http://ns.adobe.com/xmp/extension/\0"
                                                      "0123456789abcdef0123456789abcdef"
                                                      "\0\0\0\4\0\0\0\0<x/>",
                                              35 + 32 + 8 + 4));

struct LayoutCase
{
  const char *name;
  std::vector<Part> parts; /* after SOI, up to and including SOS */
  gsize jfif_size;         /* 0: no leading JFIF */
  guint n_exif;
};

std::vector<LayoutCase>
layout_cases ()
{
  std::vector<Part> hundred;
  for (int i = 0; i < 100; i++)
    hundred.push_back ({ exif_app1 (20 + i), true });
  hundred.push_back ({ sof (8, 8) });
  hundred.push_back ({ sos () });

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
    { "the first XMP APP1 is left out; a second one and extended XMP stay",
        { { xmp_app1 (), true }, { exif_app1 (), true }, { xmp_app1 () }, { EXTENDED_XMP },
            { sof (8, 8) }, { sos () } },
        0, 1 },
    { "a hundred EXIF blocks", hundred, 0, 100 },
  };
}

} // namespace

/* The JFIF span and the kept runs rebuild the header without its EXIF
 * blocks, byte for byte, and the scan starts right after SOS. */
GST_START_TEST (test_walker_layout)
{
  const LayoutCase c = layout_cases ()[__i__];
  const Bytes header_bytes = cat ({ soi (), join (c.parts, true) });
  const Bytes frame = cat ({ header_bytes, scan () });
  JpegHeader header{};
  fail_unless (
      jpeg_header_parse (frame.data (), frame.size (), frame.size (), header) == JpegParse::OK,
      "%s: %s", c.name, header.error);

  const Bytes expected = cat ({ soi (), join (c.parts, false) });
  fail_unless (rebuilt (frame, header) == expected, "%s: kept runs differ", c.name);
  fail_unless_equals_uint64 (header.jfif.size, c.jfif_size);
  if (c.jfif_size != 0)
    fail_unless_equals_uint64 (header.jfif.offset, 2);
  fail_unless_equals_int (header.n_exif, c.n_exif);
  fail_unless_equals_uint64 (header.scan_offset, header_bytes.size ());
  fail_unless_equals_uint64 (
      header.kept.back ().offset + header.kept.back ().size, header.scan_offset);
}
GST_END_TEST;

/* The span of the first standard XMP packet: its payload after the
 * namespace; extended XMP and look-alike names are no packet. */
GST_START_TEST (test_walker_xmp)
{
  const Bytes first = segment (0xe1, bytes_from ("http://ns.adobe.com/xap/1.0/\0<first/>", 37));
  const Bytes empty = segment (0xe1, bytes_from ("http://ns.adobe.com/xap/1.0/", 29));
  const Bytes no_nul = segment (0xe1, bytes_from ("http://ns.adobe.com/xap/1.0/x<x/>", 33));
  const struct
  {
    Bytes parts;
    bool has_xmp;
    const char *packet;
  } cases[] = {
    { cat ({ jfif (), first, xmp_app1 () }), true, "<first/>" },
    { cat ({ EXTENDED_XMP, exif_app1 (), first }), true, "<first/>" },
    { cat ({ empty, first }), true, "" },
    { cat ({ EXTENDED_XMP, no_nul }), false, "" },
  };
  for (const auto &c : cases) {
    const Bytes frame = cat ({ soi (), c.parts, sof (8, 8), sos (), scan () });
    JpegHeader header{};
    fail_unless (
        jpeg_header_parse (frame.data (), frame.size (), frame.size (), header) == JpegParse::OK,
        "%s", header.error);
    fail_unless (header.has_xmp == c.has_xmp);
    fail_unless_equals_uint64 (header.xmp.size, std::strlen (c.packet));
    fail_unless (std::memcmp (frame.data () + header.xmp.offset, c.packet, header.xmp.size) == 0);
  }
}
GST_END_TEST;

/* Every prefix of a valid frame that ends before its scan: BAD with a reason
 * when it is the whole frame, NEED_MORE when the frame goes on; from the
 * scan on, OK either way. Each prefix is a copy of exactly that size, so
 * that a read past it shows under ASan and valgrind. */
GST_START_TEST (test_walker_every_truncation)
{
  const Bytes frames[] = {
    cat ({ soi (), jfif (), exif_app1 (), dqt (), sof (16, 8, 3), sos (3), scan () }),
    cat ({ soi (), FILL, jfif (), EXTRANEOUS, exif_app1 (), TEM, FILL, sof (8, 8), sos (),
        scan () }),
  };
  for (const Bytes &frame : frames) {
    JpegHeader header{};
    fail_unless (
        jpeg_header_parse (frame.data (), frame.size (), frame.size (), header) == JpegParse::OK);
    const gsize header_end = header.scan_offset;
    for (gsize size = 0; size <= frame.size (); size++) {
      const Bytes cut (frame.begin (), frame.begin () + size);
      const JpegParse whole = jpeg_header_parse (cut.data (), cut.size (), cut.size (), header);
      if (size < header_end) {
        fail_unless (whole == JpegParse::BAD, "cut at %" G_GSIZE_FORMAT " accepted", size);
        fail_unless (header.error[0] != '\0', "cut at %" G_GSIZE_FORMAT ": no reason", size);
      } else {
        fail_unless (whole == JpegParse::OK, "cut at %" G_GSIZE_FORMAT ": %s", size, header.error);
      }
      const JpegParse partial = jpeg_header_parse (cut.data (), cut.size (), frame.size (), header);
      fail_unless (partial == (size < header_end ? JpegParse::NEED_MORE : JpegParse::OK),
          "cut at %" G_GSIZE_FORMAT " of a longer frame", size);
    }
  }
}
GST_END_TEST;
static Suite *
walker_suite (void)
{
  Suite *s = suite_create ("exifmux-core-walker");

  TCase *walker = tcase_create ("walker");
  tcase_add_loop_test (walker, test_walker_layout, 0, gint (layout_cases ().size ()));
  tcase_add_test (walker, test_walker_xmp);
  tcase_add_test (walker, test_walker_every_truncation);
  suite_add_tcase (s, walker);

  return s;
}

GST_CHECK_MAIN (walker);
