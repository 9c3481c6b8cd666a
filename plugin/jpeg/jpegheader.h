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
 * @jfif: the APP0 "JFIF" segment, with the fill bytes before its marker, when
 *   it comes first after SOI; else size 0
 * @density_unit, @x_density, @y_density: its pixel density
 * @kept: the header after SOI (or @jfif) without its EXIF APP1 segments
 *   and its first standard XMP APP1, as runs in input order; bytes that are
 *   no marker stay in their run. The last run ends at @scan_offset.
 * @n_exif: how many EXIF APP1 segments were left out
 * @xmp: the packet of the first APP1 "http://ns.adobe.com/xap/1.0/" (the
 *   payload after its namespace), which was left out; else size 0 and
 *   @has_xmp false. Extended XMP segments stay in the runs.
 * @scan_offset: where the entropy-coded data starts (after the SOS segment)
 * @width, @height, @components (1 to 4): from the frame header (SOFn)
 * @rgb: the three components are RGB (Adobe transform 0, or ids 'R' 'G' 'B')
 * @icc: there is an APP2 "ICC_PROFILE" segment
 * @error: why jpeg_header_parse() failed
 *
 * Every span lies inside the bytes parsed. Parse into the same JpegHeader
 * again: @kept keeps its capacity, so that parsing allocates nothing.
 */
struct JpegHeader
{
  JpegSpan jfif;
  guint8 density_unit;
  guint16 x_density;
  guint16 y_density;
  std::vector<JpegSpan> kept;
  guint n_exif;
  JpegSpan xmp;
  bool has_xmp;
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
 * Walks the segments from SOI to the end of SOS, checking each length, and
 * accepts what a baseline decoder does: fill bytes and extraneous bytes
 * before a marker. Reads only [@data, @data + @available); @data may be nullptr
 * when @available is 0.
 *
 * Returns: %JpegParse::OK; %JpegParse::NEED_MORE when the header goes on
 *   past @available bytes but may end within @total; %JpegParse::BAD with
 *   @header->error set (the other fields are then undefined)
 */
JpegParse jpeg_header_parse (const guint8 *data, gsize available, gsize total, JpegHeader &header);

#endif /* EXIFMUX_JPEG_HEADER_H */
