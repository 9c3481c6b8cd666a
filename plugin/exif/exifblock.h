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

private:
  /* The capture time's nine texts are sites 0 to 8. */
  static constexpr gsize N_TIME_SITES = 9;
  enum Site
  {
    SITE_PIXEL_X = N_TIME_SITES,
    SITE_PIXEL_Y,
    SITE_LATITUDE_REF,
    SITE_LATITUDE,
    SITE_LONGITUDE_REF,
    SITE_LONGITUDE,
    SITE_ALTITUDE_REF,
    SITE_ALTITUDE,
    SITE_DIRECTION,
    SITE_GPS_TIME,
    SITE_GPS_DATE,
    SITE_DOP,
    SITE_SPEED,
    SITE_TRACK,
    SITE_H_ERROR,
    N_SITES,
  };

  bool encode (const ExifFields &fields, bool &shortened);
  bool find_sites ();
  bool has_sites (const ExifFields &fields) const;
  void patch (const ExifFields &fields);

  std::vector<guint8> bytes_;
  /* The fields of the last encode: their layout is the block's. */
  std::optional<ExifFields> encoded_;
  bool shortened_ = false;
  /* Offset in bytes_ of each value, 0 when the block does not hold it. */
  gsize sites_[N_SITES] = {};
};

#endif /* EXIFMUX_EXIF_BLOCK_H */
