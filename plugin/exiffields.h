/* exifmux: the EXIF fields of a frame, from tags, the fix and the header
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

#ifndef EXIFMUX_EXIF_FIELDS_H
#define EXIFMUX_EXIF_FIELDS_H

#include "gpsdfix.h"
#include "jpegheader.h"

#include <gst/gst.h>

#include <optional>
#include <string>

/* A date and time as EXIF writes it, each text NUL-terminated. */
struct ExifTime
{
  /* "YYYY:MM:DD HH:MM:SS", local to the zone of @offset. */
  gchar date_time[20];
  /* Milliseconds, "000" to "999", or "" when not known. */
  gchar sub_sec[4];
  /* The zone's offset from UTC, "+HH:MM" or "-HH:MM", or "" when not known. */
  gchar offset[7];
};

/* The fix as a geolocation object holds it: each part is used only when its
 * flag is set. */
struct ExifFix
{
  bool valid_pos = false;
  gdouble latitude = 0.0;
  gdouble longitude = 0.0;
  bool valid_heading = false;
  gdouble heading = 0.0;
};

/* What a frame's EXIF block holds. Every value here is valid for its field:
 * exif_fields_from_tags() is the one place that validates, and the block
 * encoder relies on it. */
struct ExifFields
{
  /* IFD0 Make, Model, Software; Exif BodySerialNumber. */
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> software;
  std::optional<std::string> serial;

  /* DateTime, DateTimeOriginal and DateTimeDigitized with their SubSecTime
   * and OffsetTime fields. */
  std::optional<ExifTime> time;

  /* Degrees north and east, metres above sea level, degrees clockwise from
   * true north. */
  std::optional<gdouble> latitude;
  std::optional<gdouble> longitude;
  std::optional<gdouble> altitude;
  std::optional<gdouble> direction;

  /* The rest of the GPS IFD: GPSDateStamp and GPSTimeStamp (UTC,
   * milliseconds since the epoch), GPSSpeed in km/h (ref "K"), GPSTrack in
   * degrees from true north (ref "T"), GPSHPositioningError in metres,
   * GPSMeasureMode ('2' or '3'), GPSDOP and GPSDifferential (0 or 1). */
  std::optional<gint64> gps_time_ms;
  std::optional<gdouble> speed;
  std::optional<gdouble> track;
  std::optional<gdouble> h_error;
  std::optional<gchar> measure_mode;
  std::optional<gdouble> dop;
  std::optional<guint16> differential;

  /* The frame itself: PixelXDimension/PixelYDimension, XResolution,
   * YResolution and ResolutionUnit (2 inch, 3 centimetre), ColorSpace
   * (1 sRGB, 65535 uncalibrated) and ComponentsConfiguration. */
  guint32 width = 0;
  guint32 height = 0;
  guint16 resolution_unit = 2;
  guint32 x_resolution = 72;
  guint32 y_resolution = 72;
  guint16 color_space = 1;
  guint8 components[4] = { 1, 2, 3, 0 };
};

/* The values exif_fields_from_tags() left out because their field cannot hold
 * them, one bit each, with the values themselves for the warning message. */
enum ExifOmittedBit : unsigned
{
  EXIF_OMITTED_LATITUDE = 1 << 0,
  EXIF_OMITTED_LONGITUDE = 1 << 1,
  EXIF_OMITTED_ALTITUDE = 1 << 2,
  EXIF_OMITTED_DIRECTION = 1 << 3,
};

struct ExifOmitted
{
  unsigned bits = 0;
  gdouble latitude = 0.0;
  gdouble longitude = 0.0;
  gdouble altitude = 0.0;
  gdouble direction = 0.0;
};

/**
 * exif_fields_from_tags:
 * @tags: (nullable): the merged tags of the stream
 * @fix: (nullable): the geolocation object's fix, when the element has one
 * @fields: (inout): its strings, time and GPS values are replaced
 *
 * Maps the tags and the fix to the fields they give: "device-manufacturer",
 * "device-model", "application-name", "exif-mux-serial", "datetime", and the
 * position, elevation and capture direction from the "geo-location-*" tags.
 * A @fix decides the position and direction in place of the tags: each is
 * written only while its flag is set, and a position only as a whole pair.
 * The frame's own fields (size, resolution, colour) are left as they are.
 *
 * Returns: the values left out because their field cannot hold them
 */
ExifOmitted exif_fields_from_tags (const GstTagList *tags, const ExifFix *fix, ExifFields &fields);

/* The part of exif_fields_from_tags () that depends on the fix: replaces the
 * position and direction of @fields with those of @fix. Returns the values
 * left out (latitude, longitude and direction bits only). */
ExifOmitted exif_fields_set_fix (const ExifFix &fix, ExifFields &fields);

/* Replaces every GPS field of @fields but the image direction with those
 * @fix gives (none when its mode is 0). Returns the values left out. */
ExifOmitted exif_fields_set_gpsd_fix (const GpsdFix &fix, ExifFields &fields);

/* Sets the frame's own fields from its header: its size, the JFIF density
 * (when its unit is per inch or per centimetre and both densities are set;
 * else 72 per inch), the colour space (uncalibrated with an ICC profile) and
 * the components' order. */
void exif_fields_set_frame (ExifFields &fields, const JpegHeader &header);

/* The "datetime" tag's date and time, with its sub-seconds when it has any
 * and its zone when it has a time; FALSE when it has no day. */
bool exif_time_from_date_time (const GstDateTime *date_time, ExifTime &out);

#endif /* EXIFMUX_EXIF_FIELDS_H */
