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

#ifndef EXIFMUX_JPEG_HEADER_H
#define EXIFMUX_JPEG_HEADER_H

#include <glib.h>

G_BEGIN_DECLS

/* At most this many EXIF APP1 segments are removed from one frame; a header
 * with more is refused, which keeps the layout a fixed-size structure. */
#define JPEG_HEADER_MAX_EXIF 8

/* Room for the error message, including its terminating NUL. */
#define JPEG_HEADER_ERROR_SIZE 160

/**
 * JpegSpan:
 * @offset: first byte of the span, from the start of the buffer
 * @size: length of the span in bytes (0: the span is absent)
 */
typedef struct
{
  gsize offset;
  gsize size;
} JpegSpan;

/**
 * JpegHeaderLayout:
 * @jfif: the APP0 "JFIF" segment (marker included) if it is the first segment
 *   after SOI, else a span of size 0
 * @n_exif: number of EXIF APP1 segments found before SOS
 * @exif: those segments, marker included, in input order
 * @n_kept: number of entries in @kept
 * @kept: the bytes to keep between SOI (or the leading APP0) and SOS, as runs
 *   in input order; the runs and @exif together cover that range exactly, and
 *   the last run ends at @sos_offset (it may be empty)
 * @sos_offset: offset of the SOS marker; the entropy-coded data follows its
 *   segment and runs to the end of the buffer
 * @error: when jpeg_header_parse() fails, what is wrong, NUL-terminated
 *
 * Spans are relative to the buffer given to jpeg_header_parse(), and every
 * span lies inside it.
 */
typedef struct
{
  JpegSpan jfif;
  guint n_exif;
  JpegSpan exif[JPEG_HEADER_MAX_EXIF];
  guint n_kept;
  JpegSpan kept[JPEG_HEADER_MAX_EXIF + 1];
  gsize sos_offset;
  gchar error[JPEG_HEADER_ERROR_SIZE];
} JpegHeaderLayout;

/**
 * jpeg_header_parse:
 * @data: (array length=size): the frame
 * @size: its length in bytes
 * @layout: (out caller-allocates): filled in on return
 *
 * Walks the header segments from SOI to SOS, checking each length against
 * @size. Reads nothing outside [@data, @data + @size), allocates nothing and
 * never aborts; @data may be NULL when @size is 0.
 *
 * Returns: TRUE with @layout describing the header, or FALSE with
 *   @layout->error saying what is wrong (the other fields are then undefined)
 */
gboolean jpeg_header_parse (const guint8 *data, gsize size, JpegHeaderLayout *layout);

G_END_DECLS

#endif /* EXIFMUX_JPEG_HEADER_H */
