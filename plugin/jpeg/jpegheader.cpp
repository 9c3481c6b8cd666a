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
has_prefix (const guint8 *data, gsize size, const char *prefix, gsize prefix_size)
{
  return size >= prefix_size && std::memcmp (data, prefix, prefix_size) == 0;
}

guint16
read_u16 (const guint8 *data)
{
  return guint16 ((data[0] << 8) | data[1]);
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

/* The frame header: precision, height, width, then three bytes per component. */
JpegParse
parse_frame_header (JpegHeader &header, const guint8 *payload, gsize size, gsize at)
{
  if (header.components != 0)
    return fail (header, "second frame header at byte %" G_GSIZE_FORMAT, at);
  if (size < 6 || payload[5] < 1 || payload[5] > 4 || size != 6 + 3 * gsize (payload[5]))
    return fail (header, "frame header at byte %" G_GSIZE_FORMAT " has an inconsistent length", at);
  header.height = read_u16 (payload + 1);
  header.width = read_u16 (payload + 3);
  header.components = payload[5];
  if (header.width == 0 || header.height == 0)
    return fail (header, "frame header at byte %" G_GSIZE_FORMAT " gives an empty image", at);
  if (header.components == 3)
    header.rgb = header.rgb || (payload[6] == 'R' && payload[9] == 'G' && payload[12] == 'B');
  return JpegParse::OK;
}

} // namespace

JpegParse
jpeg_header_parse (const guint8 *data, gsize available, gsize total, JpegHeader &header)
{
  header.jfif = { 0, 0 };
  header.density_unit = JPEG_DENSITY_ASPECT;
  header.x_density = header.y_density = 0;
  header.kept.clear ();
  header.n_exif = 0;
  header.scan_offset = 0;
  header.width = header.height = 0;
  header.components = 0;
  header.rgb = false;
  header.icc = false;
  header.error[0] = '\0';

  if (total < available)
    return fail (header,
        "frame of %" G_GSIZE_FORMAT " bytes is shorter than its %" G_GSIZE_FORMAT " bytes at hand",
        total, available);
  if (data == nullptr && available != 0)
    return fail (header, "no data");

  /* A header that runs past what is at hand may still end within the frame. */
  auto short_of = [&] (const char *what, gsize at) {
    if (available < total)
      return JpegParse::NEED_MORE;
    return fail (header, "header ends at byte %" G_GSIZE_FORMAT " %s", at, what);
  };

  if (available < 2)
    return short_of ("before its SOI marker", available);
  if (data[0] != 0xff || data[1] != MARKER_SOI)
    return fail (header, "does not start with a JPEG SOI marker");

  /* Invariant: [run_start, pos) is header to keep that has not been recorded
   * as a run yet. */
  gsize pos = 2;
  gsize run_start = 2;
  bool first = true;
  int adobe_transform = -1;

  while (true) {
    /* Like a baseline decoder, skip bytes that are no marker (a 0xff 0x00
     * pair included), then any 0xff fill bytes before the marker. */
    const gsize segment_start = pos;
    gsize marker_pos = 0;
    guint8 marker = 0;
    while (true) {
      if (pos >= available)
        return short_of ("before the start of scan", pos);
      if (data[pos] != 0xff) {
        pos++;
        continue;
      }
      gsize last_fill = pos;
      while (last_fill + 1 < available && data[last_fill + 1] == 0xff)
        last_fill++;
      if (last_fill + 1 >= available)
        return short_of ("inside a marker", available);
      if (data[last_fill + 1] == 0x00) {
        pos = last_fill + 2;
        continue;
      }
      marker_pos = last_fill;
      marker = data[last_fill + 1];
      break;
    }
    /* Fill bytes belong to their marker; extraneous bytes stay where they are. */
    const gsize marker_start = pos;

    if (marker == MARKER_SOI || marker == MARKER_EOI)
      return fail (header,
          "unexpected marker 0x%02x at byte %" G_GSIZE_FORMAT " before the start of scan", marker,
          marker_pos);
    if (is_parameterless (marker)) {
      pos = marker_pos + 2;
      first = false;
      continue;
    }

    if (available - (marker_pos + 2) < 2) {
      if (available < total)
        return JpegParse::NEED_MORE;
      return fail (header,
          "segment 0x%02x at byte %" G_GSIZE_FORMAT " is truncated: no room for its length", marker,
          marker_pos);
    }
    const gsize length = read_u16 (data + marker_pos + 2);
    if (length < 2)
      return fail (header,
          "segment 0x%02x at byte %" G_GSIZE_FORMAT " has an invalid length %" G_GSIZE_FORMAT,
          marker, marker_pos, length);
    if (length > available - (marker_pos + 2)) {
      if (available < total)
        return JpegParse::NEED_MORE;
      return fail (header,
          "segment 0x%02x at byte %" G_GSIZE_FORMAT " is truncated: %" G_GSIZE_FORMAT
          " bytes declared, %" G_GSIZE_FORMAT " left",
          marker, marker_pos, length, available - (marker_pos + 2));
    }

    const guint8 *payload = data + marker_pos + 4;
    const gsize payload_size = length - 2;
    const gsize end = marker_pos + 2 + length;

    if (marker == MARKER_SOS) {
      if (header.components == 0)
        return fail (header, "start of scan at byte %" G_GSIZE_FORMAT " before any frame header",
            marker_pos);
      /* Ns, then two bytes per component and three for the spectral selection. */
      if (payload_size < 1 || payload[0] < 1 || payload[0] > 4 ||
          payload_size != 4 + 2 * gsize (payload[0]))
        return fail (header,
            "start of scan at byte %" G_GSIZE_FORMAT " has an inconsistent length %" G_GSIZE_FORMAT,
            marker_pos, length);
      header.kept.push_back ({ run_start, end - run_start });
      header.scan_offset = end;
      if (header.components == 3 && adobe_transform == 0)
        header.rgb = true;
      return JpegParse::OK;
    }

    if (is_frame_header (marker)) {
      if (parse_frame_header (header, payload, payload_size, marker_pos) != JpegParse::OK)
        return JpegParse::BAD;
    } else if (first && segment_start == marker_start && marker == MARKER_APP0 &&
               has_prefix (payload, payload_size, "JFIF", 5)) {
      header.jfif = { segment_start, end - segment_start };
      /* Version (2 bytes), unit, X and Y density. */
      if (payload_size >= 12) {
        header.density_unit = payload[7];
        header.x_density = read_u16 (payload + 8);
        header.y_density = read_u16 (payload + 10);
      }
      run_start = end;
    } else if (marker == MARKER_APP1 && has_prefix (payload, payload_size, "Exif\0", 6)) {
      if (marker_start > run_start)
        header.kept.push_back ({ run_start, marker_start - run_start });
      header.n_exif++;
      run_start = end;
    } else if (marker == MARKER_APP2 && has_prefix (payload, payload_size, "ICC_PROFILE", 12)) {
      header.icc = true;
    } else if (marker == MARKER_APP14 && has_prefix (payload, payload_size, "Adobe", 5) &&
               payload_size >= 12) {
      adobe_transform = payload[11];
    }

    first = false;
    pos = end;
  }
}
