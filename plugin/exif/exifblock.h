/* exifmux: the EXIF block: encoded with libexif, patched per frame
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

#ifndef EXIFMUX_EXIF_BLOCK_H
#define EXIFMUX_EXIF_BLOCK_H

#include "exiffields.h"

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

/* Largest payload of a JPEG segment: the 16-bit length counts itself. */
#define EXIF_BLOCK_MAX_PAYLOAD 65533

/**
 * ExifBlock:
 *
 * One APP1 segment (marker, length, "Exif\0\0", a little-endian TIFF
 * structure) for the fields of a frame. libexif encodes it when the set of
 * fields present, a string or a static value (orientation, capture
 * settings, resolution) changes; the values that change from frame to
 * frame (time, sub-seconds, zone, GPS numbers and GPS time, frame size)
 * have fixed widths, so the block records where each sits and update()
 * writes them in place.
 * Each GPS value is one row of GPS_FIELDS.
 *
 * The segment holds IFD0 (Make, Model, Software, ImageDescription, Artist,
 * Copyright, Orientation, XResolution, YResolution, ResolutionUnit,
 * DateTime, YCbCrPositioning), the Exif IFD (ExifVersion "0232",
 * FlashpixVersion "0100", ColorSpace, ComponentsConfiguration,
 * PixelXDimension, PixelYDimension, the capture time fields, the capture
 * settings, BodySerialNumber) and, with any GPS value, the GPS IFD with
 * GPSVersionID 2.3.0.0.
 */
class ExifBlock
{
public:
  enum class Update
  {
    /* The block holds @fields. */
    OK,
    /* It does, with strings shortened to fit one segment. */
    SHORTENED,
    /* libexif could not encode it; the block is empty. */
    FAILED,
  };

  /* Brings the block to @fields, whose values must be valid (see
   * exif_fields_from_tags ()). */
  Update update (const ExifFields &fields);

  const guint8 *data () const { return bytes_.data (); }
  gsize size () const { return bytes_.size (); }

  /* The strings the last encode shortened, with their sizes in the block:
   * "Make to 32000 bytes, Model to 32000 bytes"; "" when none. */
  const std::string &shortened () const { return shortened_; }

  /* The patched values: the capture time's nine texts, the frame's size,
   * each GPS value and its ref. */
  static constexpr gsize N_SITES = 9 + 2 + 2 * N_GPS_VALUES;

private:
  bool encode (const ExifFields &fields, std::string &shortened);
  bool find_sites ();
  bool has_sites (const ExifFields &fields) const;
  /* @gps: the bits of the GPS values @fields hold. */
  void patch (const ExifFields &fields, unsigned gps);

  std::vector<guint8> bytes_;
  /* The fields of the last encode: their layout is the block's. */
  std::optional<ExifFields> encoded_;
  /* Its GPS values present, a bit each. */
  unsigned encoded_gps_ = 0;
  std::string shortened_;
  /* The text of the last GPS date written. */
  GpsDateText dates_;
  /* Offset in bytes_ of each value, 0 when the block does not hold it. */
  gsize sites_[N_SITES] = {};
};

#endif /* EXIFMUX_EXIF_BLOCK_H */
