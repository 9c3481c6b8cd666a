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

#include <vector>

/* Room for the error message, including its terminating NUL. */
#define JPEG_HEADER_ERROR_SIZE 160

/* A byte range of the frame: @offset from its start, @size bytes (0: absent). */
struct JpegSpan
{
  gsize offset;
  gsize size;
};

/* Unit of the JFIF densities: 0 none (aspect ratio only), 1 dots per inch,
 * 2 dots per centimetre. */
enum JpegDensityUnit : guint8
{
  JPEG_DENSITY_ASPECT = 0,
  JPEG_DENSITY_PER_INCH = 1,
  JPEG_DENSITY_PER_CM = 2,
};

/**
 * JpegHeader:
 * @jfif: the APP0 "JFIF" segment (marker and fill bytes before it included)
 *   when it is the first segment after SOI, else a span of size 0
 * @density_unit, @x_density, @y_density: its pixel density, when @jfif is set
 * @kept: the header bytes to keep, as runs in input order: everything between
 *   SOI (or @jfif) and the entropy-coded data except the EXIF APP1 segments.
 *   Bytes that are no marker (which decoders skip as extraneous) stay in the
 *   run they appear in. The last run ends at @scan_offset.
 * @n_exif: how many EXIF APP1 segments the header held
 * @n_extraneous: how many bytes before markers were no marker
 * @scan_offset: first byte after the SOS segment; the entropy-coded data runs
 *   from here to the end of the frame
 * @width, @height: the frame's size, from its frame header (SOFn)
 * @components: its number of components, 1 to 4
 * @rgb: three components that are RGB, not YCbCr (an Adobe APP14 segment with
 *   transform 0, or component identifiers 'R', 'G', 'B')
 * @icc: the header carries an ICC profile (APP2 "ICC_PROFILE")
 * @error: when jpeg_header_parse() fails, what is wrong, NUL-terminated
 *
 * Every span lies inside the bytes given to jpeg_header_parse(). Keep one
 * JpegHeader per stream and parse into it again: @kept keeps its capacity, so
 * that steady-state parsing allocates nothing.
 */
struct JpegHeader
{
  JpegSpan jfif;
  guint8 density_unit;
  guint16 x_density;
  guint16 y_density;
  std::vector<JpegSpan> kept;
  guint n_exif;
  guint n_extraneous;
  gsize scan_offset;
  guint32 width;
  guint32 height;
  guint components;
  bool rgb;
  bool icc;
  gchar error[JPEG_HEADER_ERROR_SIZE];
};

enum class JpegParse
{
  /* The header is complete and valid. */
  OK,
  /* The header runs past the @available bytes: parse again with more. */
  NEED_MORE,
  /* The frame cannot be decoded; @error says why. */
  BAD,
};

/**
 * jpeg_header_parse:
 * @data: (array length=available): the first @available bytes of the frame
 * @available: how many bytes @data holds
 * @total: the size of the whole frame, at least @available
 * @header: (out caller-allocates): filled in
 *
 * Walks the header segments from SOI to the end of the SOS segment, checking
 * each length. Accepts what a baseline decoder accepts: fill bytes (0xff)
 * and extraneous bytes before a marker. Reads nothing outside
 * [@data, @data + @available) and never aborts; @data may be NULL when
 * @available is 0.
 *
 * Returns: %JpegParse::OK with @header describing the header;
 *   %JpegParse::NEED_MORE when the header does not end within @available
 *   bytes but might within @total; %JpegParse::BAD with @header->error
 *   saying what is wrong (the other fields are then undefined)
 */
JpegParse jpeg_header_parse (const guint8 *data, gsize available, gsize total, JpegHeader &header);

#endif /* EXIFMUX_JPEG_HEADER_H */
