/* exifmux: the XMP packet of a frame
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

#ifndef EXIFMUX_XMP_PACKET_H
#define EXIFMUX_XMP_PACKET_H

#include <glib.h>

#include <array>
#include <optional>
#include <vector>

/* What starts the payload of a standard XMP APP1 segment, its NUL included. */
#define XMP_APP1_NAMESPACE "http://ns.adobe.com/xap/1.0/"
#define XMP_APP1_NAMESPACE_SIZE 29
/* The largest packet one APP1 segment holds. */
#define XMP_PACKET_MAX_SIZE (65533 - XMP_APP1_NAMESPACE_SIZE)

/* The camera namespace the values are written in, and its prefix. */
#define XMP_CAMERA_NAMESPACE "http://pix4d.com/camera/1.0/"
#define XMP_CAMERA_PREFIX "Camera"

/* The largest accuracy written, in metres; larger ones are written as it. */
#define XMP_ACCURACY_MAX 9999999.999

/* The values the packet carries, each a property of the camera namespace:
 * Camera:GPSXYAccuracy and Camera:GPSZAccuracy (1 sigma, metres), and the
 * camera's attitude Camera:Yaw [0,360), Camera:Pitch [-90,90] and
 * Camera:Roll (-180,180] in degrees. */
enum XmpValue
{
  XMP_GPS_XY_ACCURACY,
  XMP_GPS_Z_ACCURACY,
  XMP_YAW,
  XMP_PITCH,
  XMP_ROLL,
  XMP_VALUE_COUNT
};

using XmpValues = std::array<std::optional<gdouble>, XMP_VALUE_COUNT>;

/**
 * XmpPacket:
 *
 * The frame's XMP APP1 segment: the input's packet, with the values
 * ("%.3f") as attributes of its first rdf:Description, or a packet of
 * these alone. Each number sits in a field of fixed width (the number, its
 * closing quote, then blanks between the attributes), so that a new value
 * is written in place; the segment is built again only when which values
 * are present or the input's packet changes.
 */
class XmpPacket
{
public:
  enum class Update
  {
    /* Same layout: the numbers were written in place. */
    PATCHED,
    /* Built again for a new layout. */
    BUILT,
    /* Built again, with the input's packet as it is, without the values:
     * it could not be edited safely; reason () says why. */
    INPUT_KEPT,
  };

  /* @input: the input's packet (the payload after the namespace), nullptr
   * when the input has none. A value that is absent, not finite or out of
   * its range (an accuracy below 0, an angle beyond -360 to 360) is left
   * out. Allocates only when it builds. */
  Update update (const guint8 *input, gsize input_size, const XmpValues &values);

  /* The whole APP1 segment, marker and length included; size 0 when the
   * frame carries no XMP. */
  const guint8 *data () const { return segment_.data (); }
  gsize size () const { return segment_.size (); }

  /* Why the input's packet was kept as it is, after INPUT_KEPT. */
  const char *reason () const { return reason_; }

private:
  /* Which values are written. */
  using Present = std::array<bool, XMP_VALUE_COUNT>;

  bool same_layout (const guint8 *input, gsize input_size, const Present &present) const;
  void build (const guint8 *input, gsize input_size, const Present &present);
  void patch (const XmpValues &values);

  std::vector<guint8> segment_;
  /* The input's packet the segment was built from. */
  std::vector<guint8> input_;
  bool built_ = false;
  bool has_input_ = false;
  Present present_{};
  /* Where each number's field starts in the segment; 0 when not written. */
  std::array<gsize, XMP_VALUE_COUNT> at_{};
  const char *reason_ = nullptr;
};

#endif /* EXIFMUX_XMP_PACKET_H */
