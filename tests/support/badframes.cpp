/* libvantrel tests: the frames the JPEG header walker refuses
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#include "badframes.h"

namespace testsupport {

namespace {

// Builds the table of malformed JPEG frames, each paired with the exact message expected when it
// is refused. The accessor makes the table on its first call and hands out the same one
// afterwards. The byte offsets in the messages follow from the sizes of the segments placed in
// front, so a change in what the shared segment builders emit also changes the expected texts.
// Truncated frames are prefixes of longer ones, and the size kept must not exceed the size of the
// source.
Bytes
cut (const Bytes &bytes, gsize size)
{
  return Bytes (bytes.begin (), bytes.begin () + size);
}

// The declared length fits the count, 8 + 3 * 5 = 23 bytes, so the number of components is what
// sets this header apart, not a length mismatch.
Bytes
frame_header_with_five_components ()
{
  // Sample precision, height and width (16 bits each, high byte first), then the component count,
  // which must agree with the loop below.
  Bytes payload = { 8, 0, 8, 0, 8, 5 };
  for (guint8 i = 1; i <= 5; i++)
    payload.insert (payload.end (), { i, 0x11, 0 });
  return cat ({ soi (), segment (0xc0, payload), sos (), scan () });
}

std::vector<BadFrame>
make_bad_frames ()
{
  // SOI takes 2 bytes, JFIF 18 and the frame header 13, so the frame header starts at byte 20 and
  // the whole is 33 bytes long.
  const Bytes jfif_frame_header = cat ({ soi (), jfif (), sof (8, 8) });
  // Offsets point at a marker's 0xff, or at the end of the data in the "header ends" texts.
  // Declared and remaining sizes both count from the length field, just after the two marker
  // bytes: the frame header cut at 30 has 30 - 22 = 8 of its 11 bytes left. A scan header over one
  // component needs 6 + 2 * 1 = 8 bytes, so 9 is refused.
  return {
    { "empty", {}, "header ends at byte 0 before its SOI marker" },
    { "one byte", { 0xff }, "header ends at byte 1 before its SOI marker" },
    { "PNG signature", bytes_from ("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
        "does not start with a JPEG SOI marker" },
    { "SOI only", soi (), "header ends at byte 2 before the start of scan" },
    { "SOI then EOI", cat ({ soi (), eoi () }),
        "unexpected marker 0xd9 at byte 2 before the start of scan" },
    { "second SOI", cat ({ soi (), jfif (), soi (), sof (8, 8), sos (), scan () }),
        "unexpected marker 0xd8 at byte 20 before the start of scan" },
    { "no marker after SOI, only bytes", cat ({ soi (), bytes_from ("\0\x10 JFIF", 7) }),
        "header ends at byte 9 before the start of scan" },
    { "no marker before the end", cat ({ soi (), { 0x00, 0x10, 0x20 } }),
        "header ends at byte 5 before the start of scan" },
    { "fill bytes to the end", cat ({ soi (), { 0xff, 0xff, 0xff } }),
        "header ends at byte 5 inside a marker" },
    { "marker without length", cat ({ soi (), { 0xff, 0xe0 } }),
        "segment 0xe0 at byte 2 is truncated: no room for its length" },
    { "length below 2", cat ({ soi (), { 0xff, 0xe1, 0x00, 0x01 }, sof (8, 8), sos (), scan () }),
        "segment 0xe1 at byte 2 has an invalid length 1" },
    { "oversized APP1 length", cat ({ soi (), { 0xff, 0xe1, 0xff, 0xff }, bytes_from ("Exif", 4) }),
        "segment 0xe1 at byte 2 is truncated: 65535 bytes declared, 6 left" },
    { "segment one byte short", cut (cat ({ soi (), jfif () }), 19),
        "segment 0xe0 at byte 2 is truncated: 16 bytes declared, 15 left" },
    { "truncated frame header", cut (jfif_frame_header, 30),
        "segment 0xc0 at byte 20 is truncated: 11 bytes declared, 8 left" },
    { "truncated frame header, in three memories", cut (jfif_frame_header, 30),
        "segment 0xc0 at byte 20 is truncated: 11 bytes declared, 8 left", 3 },
    { "frame header with no component",
        cat ({ soi (), segment (0xc0, { 8, 0, 8, 0, 8, 0 }), sos (), scan () }),
        "frame header at byte 2 has an inconsistent length" },
    { "frame header with five components", frame_header_with_five_components (),
        "frame header at byte 2 has an inconsistent length" },
    { "frame header longer than its components",
        cat ({ soi (), segment (0xc0, { 8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0 }), sos (), scan () }),
        "frame header at byte 2 has an inconsistent length" },
    { "frame header shorter than its components",
        cat ({ soi (), segment (0xc0, { 8, 0, 8, 0, 8, 2, 1, 0x11, 0 }), sos (), scan () }),
        "frame header at byte 2 has an inconsistent length" },
    { "no width", cat ({ soi (), sof (0, 8), sos (), scan () }),
        "frame header at byte 2 gives an empty image" },
    { "no height", cat ({ soi (), sof (8, 0), sos (), scan () }),
        "frame header at byte 2 gives an empty image" },
    { "second frame header", cat ({ soi (), sof (8, 8), sof (8, 8, 3, 0xc2), sos (), scan () }),
        "second frame header at byte 15" },
    { "scan before frame header", cat ({ soi (), jfif (), sos (), scan () }),
        "start of scan at byte 20 before any frame header" },
    { "scan header of the wrong length",
        cat ({ soi (), sof (8, 8), segment (0xda, { 1, 1, 0, 0, 0x3f, 0, 0 }), scan () }),
        "start of scan at byte 15 has an inconsistent length 9" },
    { "scan header with no component", cat ({ soi (), sof (8, 8), segment (0xda, { 0, 0, 0x3f, 0 }) }),
        "start of scan at byte 15 has an inconsistent length 6" },
    { "header cut before the scan", jfif_frame_header,
        "header ends at byte 33 before the start of scan" },
  };
}

} // namespace

const std::vector<BadFrame> &
bad_frames ()
{
  // Built on first use, and only once even if threads race to get here; the returned reference
  // stays good until the program's statics are destroyed.
  static const std::vector<BadFrame> frames = make_bad_frames ();
  return frames;
}

} // namespace testsupport
