/* exifmux: JPEG header walker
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

#include "jpegheader.h"

#include "xmppacket.h"

/* GstByteReader reads what follows a marker (its length and payload); the
 * marker search looks at single bytes, which plain indexing says best. Its
 * functions, not its inline copies: those load 16-bit words unaligned, as
 * GStreamer allows itself on x86, and markers sit at odd offsets, where
 * UBSan reports such loads. Headers are parsed only when they change. */
#define GST_BYTE_READER_DISABLE_INLINES
#include <gst/base/gstbytereader.h>

#include <cstdarg>
#include <cstring>

namespace {

constexpr guint8 MARKER_SOI = 0xd8;
constexpr guint8 MARKER_EOI = 0xd9;
constexpr guint8 MARKER_SOS = 0xda;
constexpr guint8 MARKER_TEM = 0x01;
constexpr guint8 MARKER_APP0 = 0xe0;
constexpr guint8 MARKER_APP1 = 0xe1;
constexpr guint8 MARKER_APP2 = 0xe2;
constexpr guint8 MARKER_APP14 = 0xee;

/* The walk so far: the bytes at hand and what is not yet recorded. */
struct Walk
{
  const guint8 *data;
  gsize available;
  gsize total;
  JpegHeader &header;
  /* Where the search for the next marker starts. */
  gsize pos = 2;
  /* [run_start, pos) is header to keep that has not been recorded as a run yet. */
  gsize run_start = 2;
  /* No segment has been seen yet. */
  bool first = true;
  int adobe_transform = -1;
};

/* A segment found by the walk. */
struct Segment
{
  guint8 marker = 0;
  /* Its first fill byte: extraneous bytes before it stay in their run. */
  gsize start = 0;
  /* The 0xff right before the marker code. */
  gsize marker_pos = 0;
  gsize end = 0;
  GstByteReader payload{};
};

/* SOF0..SOF15 share the range 0xc0..0xcf with DHT (0xc4), JPG (0xc8) and DAC (0xcc). */
bool
is_frame_header (guint8 marker)
{
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

/* RST0..RST7 and TEM stand alone: no length follows them. */
bool
is_parameterless (guint8 marker)
{
  return marker == MARKER_TEM || (marker >= 0xd0 && marker <= 0xd7);
}

bool
has_prefix (const GstByteReader &payload, const char *prefix, guint prefix_size)
{
  const guint8 *data = nullptr;
  return gst_byte_reader_peek_data (&payload, prefix_size, &data) &&
         std::memcmp (data, prefix, prefix_size) == 0;
}

void
clear_header (JpegHeader &header)
{
  header.jfif = { 0, 0 };
  header.density_unit = JPEG_DENSITY_ASPECT;
  header.x_density = header.y_density = 0;
  header.kept.clear ();
  header.n_exif = 0;
  header.xmp = { 0, 0 };
  header.has_xmp = false;
  header.scan_offset = 0;
  header.width = header.height = 0;
  header.components = 0;
  header.rgb = false;
  header.icc = false;
  header.error[0] = '\0';
}

/* Formats into the fixed-size error field, so that a failure allocates nothing. */
JpegParse G_GNUC_PRINTF (2, 3) fail (JpegHeader &header, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  g_vsnprintf (header.error, sizeof (header.error), format, args);
  va_end (args);
  return JpegParse::BAD;
}

/* A header that runs past what is at hand may still end within the frame. */
JpegParse
short_of (const Walk &walk, const char *what, gsize at)
{
  if (walk.available < walk.total)
    return JpegParse::NEED_MORE;
  return fail (walk.header, "header ends at byte %" G_GSIZE_FORMAT " %s", at, what);
}

/* Like a baseline decoder, skips bytes that are no marker (a 0xff 0x00 pair
 * included), then any 0xff fill bytes before the marker. */
JpegParse
find_marker (const Walk &walk, Segment &segment)
{
  const guint8 *data = walk.data;
  gsize pos = walk.pos;
  while (true) {
    if (pos >= walk.available)
      return short_of (walk, "before the start of scan", pos);
    if (data[pos] != 0xff) {
      pos++;
      continue;
    }
    gsize last_fill = pos;
    while (last_fill + 1 < walk.available && data[last_fill + 1] == 0xff)
      last_fill++;
    if (last_fill + 1 >= walk.available)
      return short_of (walk, "inside a marker", walk.available);
    if (data[last_fill + 1] != 0x00) {
      segment.start = pos;
      segment.marker_pos = last_fill;
      segment.marker = data[last_fill + 1];
      return JpegParse::OK;
    }
    pos = last_fill + 2;
  }
}

/* Reads the segment's length, which must be at hand with the payload it
 * gives; sets the payload and the end. */
JpegParse
read_length (const Walk &walk, Segment &segment)
{
  const gsize after = segment.marker_pos + 2;
  const gsize left = walk.available - after;
  /* A segment is at most 2 + 65535 bytes: that many bytes do. */
  GstByteReader reader;
  gst_byte_reader_init (&reader, walk.data + after, guint (MIN (left, gsize (G_MAXUINT16) + 2)));
  guint16 length = 0;
  if (!gst_byte_reader_get_uint16_be (&reader, &length)) {
    if (walk.available < walk.total)
      return JpegParse::NEED_MORE;
    return fail (walk.header,
        "segment 0x%02x at byte %" G_GSIZE_FORMAT " is truncated: no room for its length",
        segment.marker, segment.marker_pos);
  }
  if (length < 2)
    return fail (walk.header, "segment 0x%02x at byte %" G_GSIZE_FORMAT " has an invalid length %u",
        segment.marker, segment.marker_pos, guint (length));
  if (!gst_byte_reader_get_sub_reader (&reader, &segment.payload, length - 2u)) {
    if (walk.available < walk.total)
      return JpegParse::NEED_MORE;
    return fail (walk.header,
        "segment 0x%02x at byte %" G_GSIZE_FORMAT " is truncated: %u bytes declared, %" G_GSIZE_FORMAT
        " left",
        segment.marker, segment.marker_pos, guint (length), left);
  }
  segment.end = after + length;
  return JpegParse::OK;
}

/* The frame header: precision, height, width, then three bytes per component. */
JpegParse
parse_frame_header (JpegHeader &header, GstByteReader payload, gsize at)
{
  if (header.components != 0)
    return fail (header, "second frame header at byte %" G_GSIZE_FORMAT, at);
  const guint size = gst_byte_reader_get_remaining (&payload);
  guint16 height = 0, width = 0;
  guint8 components = 0;
  if (!gst_byte_reader_skip (&payload, 1) || !gst_byte_reader_get_uint16_be (&payload, &height) ||
      !gst_byte_reader_get_uint16_be (&payload, &width) ||
      !gst_byte_reader_get_uint8 (&payload, &components) || components < 1 || components > 4 ||
      size != 6 + 3 * guint (components))
    return fail (header, "frame header at byte %" G_GSIZE_FORMAT " has an inconsistent length", at);
  header.height = height;
  header.width = width;
  header.components = components;
  if (header.width == 0 || header.height == 0)
    return fail (header, "frame header at byte %" G_GSIZE_FORMAT " gives an empty image", at);
  const guint8 *ids = nullptr;
  if (components == 3 && gst_byte_reader_peek_data (&payload, 9, &ids))
    header.rgb = header.rgb || (ids[0] == 'R' && ids[3] == 'G' && ids[6] == 'B');
  return JpegParse::OK;
}

/* The JFIF densities after "JFIF\0" and the version, when the segment has them. */
void
read_density (JpegHeader &header, GstByteReader payload)
{
  guint8 unit = 0;
  guint16 x_density = 0, y_density = 0;
  if (gst_byte_reader_skip (&payload, 7) && gst_byte_reader_get_uint8 (&payload, &unit) &&
      gst_byte_reader_get_uint16_be (&payload, &x_density) &&
      gst_byte_reader_get_uint16_be (&payload, &y_density)) {
    header.density_unit = unit;
    header.x_density = x_density;
    header.y_density = y_density;
  }
}

/* The start of scan ends the header: the last run ends with it. */
JpegParse
end_at_scan (const Walk &walk, const Segment &segment)
{
  JpegHeader &header = walk.header;
  if (header.components == 0)
    return fail (header, "start of scan at byte %" G_GSIZE_FORMAT " before any frame header",
        segment.marker_pos);
  GstByteReader payload = segment.payload;
  const guint size = gst_byte_reader_get_remaining (&payload);
  guint8 n_components = 0;
  /* Ns, then two bytes per component and three for the spectral selection. */
  if (!gst_byte_reader_get_uint8 (&payload, &n_components) || n_components < 1 ||
      n_components > 4 || size != 4 + 2 * guint (n_components))
    return fail (header, "start of scan at byte %" G_GSIZE_FORMAT " has an inconsistent length %u",
        segment.marker_pos, size + 2);
  header.kept.push_back ({ walk.run_start, segment.end - walk.run_start });
  header.scan_offset = segment.end;
  if (header.components == 3 && walk.adobe_transform == 0)
    header.rgb = true;
  return JpegParse::OK;
}

/* Ends the run to keep before @segment, which is left out. */
void
leave_out (Walk &walk, const Segment &segment)
{
  if (segment.start > walk.run_start)
    walk.header.kept.push_back ({ walk.run_start, segment.start - walk.run_start });
  walk.run_start = segment.end;
}

/* A segment before the scan: the frame header, the leading JFIF APP0, an
 * EXIF APP1 or the first XMP APP1 to leave out, or one that tells the
 * colour space. */
JpegParse
take_segment (Walk &walk, const Segment &segment)
{
  JpegHeader &header = walk.header;
  const GstByteReader &payload = segment.payload;
  const guint8 marker = segment.marker;
  guint8 transform = 0;
  if (is_frame_header (marker))
    return parse_frame_header (header, payload, segment.marker_pos);
  if (walk.first && segment.start == walk.pos && marker == MARKER_APP0 &&
      has_prefix (payload, "JFIF", 5)) {
    header.jfif = { segment.start, segment.end - segment.start };
    read_density (header, payload);
    walk.run_start = segment.end;
  } else if (marker == MARKER_APP1 && has_prefix (payload, "Exif\0", 6)) {
    leave_out (walk, segment);
    header.n_exif++;
  } else if (marker == MARKER_APP1 && !header.has_xmp &&
             has_prefix (payload, XMP_APP1_NAMESPACE, XMP_APP1_NAMESPACE_SIZE)) {
    leave_out (walk, segment);
    header.has_xmp = true;
    header.xmp = { segment.end - gst_byte_reader_get_remaining (&payload) + XMP_APP1_NAMESPACE_SIZE,
      gst_byte_reader_get_remaining (&payload) - XMP_APP1_NAMESPACE_SIZE };
  } else if (marker == MARKER_APP2 && has_prefix (payload, "ICC_PROFILE", 12)) {
    header.icc = true;
  } else if (marker == MARKER_APP14 && has_prefix (payload, "Adobe", 5)) {
    GstByteReader adobe = payload;
    if (gst_byte_reader_skip (&adobe, 11) && gst_byte_reader_get_uint8 (&adobe, &transform))
      walk.adobe_transform = transform;
  }
  return JpegParse::OK;
}

} // namespace

JpegParse
jpeg_header_parse (const guint8 *data, gsize available, gsize total, JpegHeader &header)
{
  clear_header (header);
  if (total < available)
    return fail (header,
        "frame of %" G_GSIZE_FORMAT " bytes is shorter than its %" G_GSIZE_FORMAT " bytes at hand",
        total, available);
  if (data == nullptr && available != 0)
    return fail (header, "no data");

  Walk walk{ data, available, total, header };
  if (available < 2)
    return short_of (walk, "before its SOI marker", available);
  if (data[0] != 0xff || data[1] != MARKER_SOI)
    return fail (header, "does not start with a JPEG SOI marker");

  while (true) {
    Segment segment;
    JpegParse result = find_marker (walk, segment);
    if (result != JpegParse::OK)
      return result;
    if (segment.marker == MARKER_SOI || segment.marker == MARKER_EOI)
      return fail (header,
          "unexpected marker 0x%02x at byte %" G_GSIZE_FORMAT " before the start of scan",
          segment.marker, segment.marker_pos);
    if (is_parameterless (segment.marker)) {
      walk.pos = segment.marker_pos + 2;
      walk.first = false;
      continue;
    }
    result = read_length (walk, segment);
    if (result != JpegParse::OK)
      return result;
    if (segment.marker == MARKER_SOS)
      return end_at_scan (walk, segment);
    result = take_segment (walk, segment);
    if (result != JpegParse::OK)
      return result;
    walk.first = false;
    walk.pos = segment.end;
  }
}
