/* exifmux: the GPS values, one row each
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

#ifndef EXIFMUX_GPS_FIELDS_H
#define EXIFMUX_GPS_FIELDS_H

#include <glib.h>
#include <libexif/exif-format.h>
#include <libexif/exif-tag.h>

#include <optional>

struct ExifFields;
class GpsDateText;

/* The GPS values a frame's fields may hold, in the order of GPS_FIELDS;
 * also the bits of ExifOmitted. */
enum GpsValue : unsigned
{
  GPS_LATITUDE,
  GPS_LONGITUDE,
  GPS_ALTITUDE,
  GPS_DIRECTION,
  GPS_SPEED,
  GPS_TRACK,
  GPS_H_ERROR,
  GPS_DOP,
  GPS_TIME,
  GPS_MEASURE_MODE,
  GPS_DIFFERENTIAL,
  N_GPS_VALUES,
};

/**
 * GpsField:
 *
 * One GPS value: where it comes from, how it is checked, which GPS IFD
 * entries hold it and how it is written into them, and how the element
 * names it. Every pass over the GPS values (mapping, encoding, patching,
 * warnings, logs) loops over GPS_FIELDS.
 */
struct GpsField
{
  /* Its name in warnings ("movement speed"). */
  const gchar *name;
  /* The tag it is read from, or NULL; a tag's or gpsd's value is multiplied
   * by @scale into the field's unit (km/h from m/s). */
  const gchar *gst_tag;
  gdouble scale;
  /* Whether the field's unit can hold the value. */
  bool (*valid) (gdouble value);

  /* Its entry, zero-filled when encoded, written by @write. */
  ExifTag tag;
  ExifFormat format;
  guint count;
  /* The entry that goes with it (a ref, or GPSDateStamp), when @ref_count
   * is not 0; @ref_values[0] is written for values >= 0 and [1] below,
   * unless @ref_values is NULL and @write fills it. */
  ExifTag ref_tag;
  ExifFormat ref_format;
  guint ref_count;
  const gchar *ref_values;
  void (*write) (guint8 *value, guint8 *ref, gdouble stored, GpsDateText &dates);

  /* Its member of ExifFields. */
  std::optional<gdouble> ExifFields::*member;

  /* The debug log's part it begins ("position"; NULL: it continues the
   * part of the row before), how it prints the value (the value times
   * @log_scale), and whether a frame's line says when it is not written. */
  const gchar *log_part;
  const gchar *log_format;
  gdouble log_scale;
  bool log_always;
};

extern const GpsField GPS_FIELDS[N_GPS_VALUES];

/* Whether @fields hold any GPS value. */
bool gps_fields_any (const ExifFields &fields);

/* A bit per GPS value that @fields hold. */
unsigned gps_fields_present (const ExifFields &fields);

#endif /* EXIFMUX_GPS_FIELDS_H */
