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

#include "exiftime.h"
#include "gpsfields.h"
#include "xmppacket.h"

#include <gst/gst.h>
#include <libexif/exif-ifd.h>
#include <libexif/exif-tag.h>

#include <optional>
#include <string>
#include <vector>

struct GeolocationReading;
struct GpsdFix;
struct JpegHeader;

/* An unsigned EXIF rational. */
struct ExifRatio
{
  guint32 numerator = 0;
  guint32 denominator = 1;

  bool operator== (const ExifRatio &other) const
  {
    return numerator == other.numerator && denominator == other.denominator;
  }
  bool operator!= (const ExifRatio &other) const { return !(*this == other); }
};

/* One field of IFD0 or the Exif IFD that a tag gives, with its value as the
 * field holds it. */
struct ExifTagValue
{
  /* Its format: EXIF_FORMAT_SHORT, _LONG, _RATIONAL, _UNDEFINED (one byte)
   * or _SRATIONAL. */
  ExifTag tag;
  ExifFormat format;
  bool ifd0;
  /* The value; a signed numerator in two's complement. */
  guint32 numerator;
  /* Rationals only. */
  guint32 denominator;

  bool operator== (const ExifTagValue &o) const
  {
    return tag == o.tag && format == o.format && ifd0 == o.ifd0 && numerator == o.numerator &&
           denominator == o.denominator;
  }
  bool operator!= (const ExifTagValue &o) const { return !(*this == o); }
};

/* What a frame's EXIF block holds. Every value here is valid for its field:
 * exif_fields_from_tags() and exif_fields_set_gpsd_fix () are the one place
 * that validates, and the block encoder relies on it. */
struct ExifFields
{
  /* IFD0 Make, Model, Software; Exif BodySerialNumber. */
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> software;
  std::optional<std::string> serial;
  /* IFD0 ImageDescription, Artist and Copyright. */
  std::optional<std::string> description;
  std::optional<std::string> artist;
  std::optional<std::string> copyright;
  /* The tags' pixels per inch: each replaces the frame's resolution on its
   * axis, in the unit inch. */
  std::optional<ExifRatio> x_ppi;
  std::optional<ExifRatio> y_ppi;
  /* Orientation and the capture settings, in the order of the mapping. */
  std::vector<ExifTagValue> tag_values;
  /* Moves each time exif_fields_from_tags () maps the tags: the strings,
   * the ppi and the tag values change only then. */
  guint64 tags_version = 0;

  /* DateTime, DateTimeOriginal and DateTimeDigitized with their SubSecTime
   * and OffsetTime fields. */
  std::optional<ExifTime> time;

  /* Degrees north and east, metres above sea level, degrees clockwise from
   * true north. */
  std::optional<gdouble> latitude;
  std::optional<gdouble> longitude;
  std::optional<gdouble> altitude;
  std::optional<gdouble> direction;

  /* The rest of the GPS IFD: GPSDateStamp and GPSTimeStamp (UTC, whole
   * milliseconds since the epoch, years 1 to 9999), GPSSpeed in km/h
   * (ref "K"), GPSTrack in degrees from true north (ref "T"),
   * GPSHPositioningError in metres, GPSMeasureMode (2 or 3), GPSDOP and
   * GPSDifferential (0 or 1). Every GPS value is a number, so that one
   * table row (GPS_FIELDS) serves each. */
  std::optional<gdouble> gps_time_ms;
  std::optional<gdouble> speed;
  std::optional<gdouble> track;
  std::optional<gdouble> h_error;
  std::optional<gdouble> measure_mode;
  std::optional<gdouble> dop;
  std::optional<gdouble> differential;
  /* What the XMP packet carries (see xmppacket.h): the 1 sigma accuracy in
   * metres and the camera's attitude in degrees. */
  XmpValues xmp;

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

/* What exif_fields_from_tags () and exif_fields_set_gpsd_fix () leave out
 * because its field cannot hold it, one bit each: a GpsValue's bit is
 * 1 << value. */
enum ExifOmittedBit : unsigned
{
  EXIF_OMITTED_LATITUDE = 1u << GPS_LATITUDE,
  EXIF_OMITTED_LONGITUDE = 1u << GPS_LONGITUDE,
  EXIF_OMITTED_ALTITUDE = 1u << GPS_ALTITUDE,
  EXIF_OMITTED_DIRECTION = 1u << GPS_DIRECTION,
  EXIF_OMITTED_SPEED = 1u << GPS_SPEED,
  EXIF_OMITTED_TRACK = 1u << GPS_TRACK,
  EXIF_OMITTED_H_ERROR = 1u << GPS_H_ERROR,
  EXIF_OMITTED_DOP = 1u << GPS_DOP,
  EXIF_OMITTED_GPS_TIME = 1u << GPS_TIME,
  /* Image and capture tags (orientation, exposure, ...): see tags. */
  EXIF_OMITTED_TAGS = 1u << N_GPS_VALUES,
  EXIF_OMITTED_ALL = (EXIF_OMITTED_TAGS << 1) - 1,
  /* What exif_fields_set_fix () decides. */
  EXIF_OMITTED_FIX = EXIF_OMITTED_LATITUDE | EXIF_OMITTED_LONGITUDE | EXIF_OMITTED_DIRECTION,
};

/* The values left out, with the values themselves for the warning message. */
struct ExifOmitted
{
  unsigned bits = 0;
  /* By GpsValue, each valid where its bit is set: the value as the tag or
   * gpsd gave it. */
  gdouble values[N_GPS_VALUES] = {};
  /* The tags left out with their values, as "image-orientation=up, ...". */
  std::string tags;
};

/* A string of the identity: the member of ExifFields, the tag it comes
 * from, and the ASCII entry that holds it. */
struct ExifStringField
{
  std::optional<std::string> ExifFields::*member;
  const gchar *gst_tag;
  ExifIfd ifd;
  ExifTag tag;
};

#define EXIF_N_STRING_FIELDS 7
extern const ExifStringField EXIF_STRING_FIELDS[EXIF_N_STRING_FIELDS];

/* Adds the values of @more whose bits are in @mask to @omitted. */
void exif_omitted_add (
    ExifOmitted &omitted, const ExifOmitted &more, unsigned mask = EXIF_OMITTED_ALL);

/* Registers the tags of GStreamer's tag library ("capturing-*",
 * "image-*"), which the mapping reads. */
void exif_fields_register_tags (void);

/**
 * exif_fields_from_tags:
 * @tags: (nullable): the merged tags of the stream
 * @fix: (nullable): the geolocation object's fix, when the element has one
 * @fields: (inout): its strings, time and GPS values are replaced
 *
 * Maps the tags and the fix to the fields they give: "device-manufacturer",
 * "device-model", "application-name", "exif-mux-serial", "datetime",
 * "description", "artist", "copyright", "image-orientation", the
 * "image-*-ppi" and "capturing-*" tags as GStreamer's own EXIF writer maps
 * them, and the position, elevation, capture direction, movement speed and
 * direction and horizontal error from the "geo-location-*" tags.
 * A @fix decides the position and direction in place of the tags: each is
 * written only while its flag is set, and a position only as a whole pair.
 * The frame's own fields (size, resolution, colour) are left as they are.
 *
 * Returns: the values left out because their field cannot hold them
 */
ExifOmitted exif_fields_from_tags (
    const GstTagList *tags, const GeolocationReading *fix, ExifFields &fields);

/* The part of exif_fields_from_tags () that depends on the fix: replaces the
 * position and direction of @fields with those of @fix. Returns the values
 * left out (latitude, longitude and direction bits only). */
ExifOmitted exif_fields_set_fix (const GeolocationReading &fix, ExifFields &fields);

/* Replaces every GPS field of @fields but the image direction with those
 * @fix gives (none when its mode is 0): the position, the altitude of a 3D
 * fix, the time, the speed in km/h, the track, the horizontal error, the
 * DOP, the measure mode and, when differential, GPSDifferential. Returns the
 * values left out because their field cannot hold them. */
ExifOmitted exif_fields_set_gpsd_fix (const GpsdFix &fix, ExifFields &fields);

/* Sets the frame's own fields from its header: its size, the JFIF density
 * (when its unit is per inch or per centimetre and both densities are set;
 * else 72 per inch), the colour space (uncalibrated with an ICC profile) and
 * the components' order. */
void exif_fields_set_frame (ExifFields &fields, const JpegHeader &header);

#endif /* EXIFMUX_EXIF_FIELDS_H */
