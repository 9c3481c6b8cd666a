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

#include <cstring>

namespace {

constexpr guint8 MARKER_SOI = 0xd8;
constexpr guint8 MARKER_EOI = 0xd9;
constexpr guint8 MARKER_SOS = 0xda;
constexpr guint8 MARKER_APP0 = 0xe0;
constexpr guint8 MARKER_APP1 = 0xe1;

/* SOF0..SOF15 share the range 0xc0..0xcf with DHT (0xc4), JPG (0xc8) and DAC (0xcc). */
bool
is_frame_header (guint8 marker)
{
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

bool
has_prefix (const guint8 *data, gsize size, const char *prefix, gsize prefix_size)
{
  return size >= prefix_size && std::memcmp (data, prefix, prefix_size) == 0;
}

/* Formats into the fixed-size error field, so that a failure allocates nothing. */
gboolean G_GNUC_PRINTF (2, 3) fail (JpegHeaderLayout *layout, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  g_vsnprintf (layout->error, sizeof (layout->error), format, args);
  va_end (args);
  return FALSE;
}

void
add_kept (JpegHeaderLayout *layout, gsize from, gsize to)
{
  JpegSpan &run = layout->kept[layout->n_kept++];
  run.offset = from;
  run.size = to - from;
}

} // namespace

gboolean
jpeg_header_parse (const guint8 *data, gsize size, JpegHeaderLayout *layout)
{
  g_return_val_if_fail (layout != nullptr, FALSE);

  std::memset (layout, 0, sizeof (*layout));

  if (data == nullptr && size != 0)
    return fail (layout, "no data");
  if (size < 2 || data[0] != 0xff || data[1] != MARKER_SOI)
    return fail (layout, "does not start with a JPEG SOI marker");

  /* Invariant: [run_start, pos) is header to keep that has not been recorded
   * as a run yet. */
  gsize pos = 2;
  gsize run_start = 2;
  bool seen_frame = false;
  bool first = true;

  while (true) {
    if (pos >= size)
      return fail (layout, "header ends at byte %" G_GSIZE_FORMAT " before the start of scan", pos);
    if (data[pos] != 0xff)
      return fail (
          layout, "expected a marker at byte %" G_GSIZE_FORMAT ", found 0x%02x", pos, data[pos]);

    /* Any number of 0xff fill bytes may precede a marker. */
    gsize marker_pos = pos;
    while (marker_pos + 1 < size && data[marker_pos + 1] == 0xff)
      marker_pos++;
    if (marker_pos + 1 >= size)
      return fail (layout, "header ends at byte %" G_GSIZE_FORMAT " inside a marker", size);

    const guint8 marker = data[marker_pos + 1];
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7) ||
        marker == MARKER_SOI || marker == MARKER_EOI)
      return fail (layout,
          "unexpected marker 0x%02x at byte %" G_GSIZE_FORMAT " before the start of scan", marker,
          marker_pos);

    if (size - (marker_pos + 2) < 2)
      return fail (layout,
          "segment 0x%02x at byte %" G_GSIZE_FORMAT " is truncated: no room for its length", marker,
          marker_pos);
    const gsize length = (gsize (data[marker_pos + 2]) << 8) | data[marker_pos + 3];
    if (length < 2)
      return fail (layout,
          "segment 0x%02x at byte %" G_GSIZE_FORMAT " has an invalid length %" G_GSIZE_FORMAT,
          marker, marker_pos, length);
    if (length > size - (marker_pos + 2))
      return fail (layout,
          "segment 0x%02x at byte %" G_GSIZE_FORMAT " is truncated: %" G_GSIZE_FORMAT
          " bytes declared, %" G_GSIZE_FORMAT " left",
          marker, marker_pos, length, size - (marker_pos + 2));

    const guint8 *payload = data + marker_pos + 4;
    const gsize payload_size = length - 2;
    const gsize end = marker_pos + 2 + length;

    if (marker == MARKER_SOS) {
      if (!seen_frame)
        return fail (layout, "start of scan at byte %" G_GSIZE_FORMAT " before any frame header",
            marker_pos);
      /* Ns, then two bytes per component and three for the spectral selection. */
      if (payload_size < 1 || payload[0] < 1 || payload[0] > 4 ||
          payload_size != 4 + 2 * gsize (payload[0]))
        return fail (layout,
            "start of scan at byte %" G_GSIZE_FORMAT " has an inconsistent length %" G_GSIZE_FORMAT,
            marker_pos, length);
      add_kept (layout, run_start, pos);
      layout->sos_offset = pos;
      return TRUE;
    }

    if (is_frame_header (marker))
      seen_frame = true;

    if (first && marker == MARKER_APP0 && has_prefix (payload, payload_size, "JFIF", 5)) {
      layout->jfif.offset = pos;
      layout->jfif.size = end - pos;
      run_start = end;
    } else if (marker == MARKER_APP1 && has_prefix (payload, payload_size, "Exif\0", 6)) {
      if (layout->n_exif == JPEG_HEADER_MAX_EXIF)
        return fail (layout, "more than %d EXIF segments", JPEG_HEADER_MAX_EXIF);
      add_kept (layout, run_start, pos);
      JpegSpan &exif = layout->exif[layout->n_exif++];
      exif.offset = pos;
      exif.size = end - pos;
      run_start = end;
    }

    first = false;
    pos = end;
  }
}
