/* exifmux: EXIF block encoder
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

#include <glib.h>

G_BEGIN_DECLS

/* Largest payload of a JPEG segment: the 16-bit length counts itself. */
#define EXIF_BLOCK_MAX_PAYLOAD 65533

/**
 * ExifBlockFields:
 * @make: Make (IFD0), or NULL to leave it out; likewise the other strings
 * @model: Model (IFD0)
 * @software: Software (IFD0)
 * @body_serial_number: BodySerialNumber (Exif IFD)
 * @date_time_original: DateTimeOriginal (Exif IFD), "YYYY:MM:DD HH:MM:SS"
 * @has_latitude: whether @latitude is written
 * @latitude: degrees, north positive
 * @has_longitude: whether @longitude is written
 * @longitude: degrees, east positive
 * @has_altitude: whether @altitude is written
 * @altitude: metres above sea level
 * @has_img_direction: whether @img_direction is written
 * @img_direction: degrees clockwise from true north
 *
 * The fields of one EXIF block. Strings are UTF-8 and owned by the caller.
 */
typedef struct
{
  const gchar *make;
  const gchar *model;
  const gchar *software;
  const gchar *body_serial_number;
  const gchar *date_time_original;
  gboolean has_latitude;
  gdouble latitude;
  gboolean has_longitude;
  gdouble longitude;
  gboolean has_altitude;
  gdouble altitude;
  gboolean has_img_direction;
  gdouble img_direction;
} ExifBlockFields;

/* Whether a value can be written to its GPS field: finite and inside
 * -90..90 (latitude), -180..180 (longitude), 0..360 (direction), or small
 * enough for a rational of millimetres (altitude). */
gboolean exif_block_latitude_is_valid (gdouble latitude);
gboolean exif_block_longitude_is_valid (gdouble longitude);
gboolean exif_block_altitude_is_valid (gdouble altitude);
gboolean exif_block_img_direction_is_valid (gdouble direction);

/**
 * exif_block_encode:
 * @fields: what to write
 * @size: (out): length of the returned segment
 * @shortened: (out) (optional): set to whether strings had to be shortened
 *
 * Encodes a complete APP1 segment (marker, length, "Exif\0\0", a
 * little-endian TIFF structure) holding only the fields that are present.
 * GPSVersionID 2.3.0.0 accompanies any GPS field. A value that is not valid
 * for its field is left out. Strings that would make the segment's payload
 * exceed %EXIF_BLOCK_MAX_PAYLOAD bytes are shortened, at character
 * boundaries, until it fits.
 *
 * Returns: (transfer full) (nullable): the segment, freed with g_free(), or
 *   NULL if libexif could not encode it
 */
guint8 *exif_block_encode (const ExifBlockFields *fields, gsize *size, gboolean *shortened);

/**
 * exif_block_update_gps:
 * @block: (array length=size) (inout): a segment made by exif_block_encode()
 * @size: its length
 * @fields: the new values
 *
 * Rewrites the GPS latitude, longitude, altitude and image direction of
 * @block in place, for @fields that differ from those it was made for only
 * in those values: the same GPS fields present, the same strings. This costs
 * far less than encoding the block again. Every offset is checked against
 * @size.
 *
 * Returns: TRUE if @block now holds the new values; FALSE if it does not
 *   have the fields to rewrite (it may then be partly rewritten: encode it
 *   again)
 */
gboolean exif_block_update_gps (guint8 *block, gsize size, const ExifBlockFields *fields);

G_END_DECLS

#endif /* EXIFMUX_EXIF_BLOCK_H */
