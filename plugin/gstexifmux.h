/* exifmux: writes device identity and geolocation into each JPEG frame's EXIF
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

#ifndef GST_EXIF_MUX_H
#define GST_EXIF_MUX_H

#include "serialtag.h"

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_EXIF_MUX (gst_exif_mux_get_type ())
G_DECLARE_FINAL_TYPE (GstExifMux, gst_exif_mux, GST, EXIF_MUX, GstElement)

GST_ELEMENT_REGISTER_DECLARE (exifmux);

/**
 * GstExifMuxGpsPosition:
 * @GST_EXIF_MUX_GPS_POSITION_LATEST: the newest fix as it is
 * @GST_EXIF_MUX_GPS_POSITION_EXTRAPOLATE: the newest fix carried to the
 *   frame's instant
 * @GST_EXIF_MUX_GPS_POSITION_INTERPOLATE: between the fixes around the
 *   frame's instant; the frame waits for the later one
 *
 * Which position a frame carries (#GstExifMux:gps-position).
 */
typedef enum
{
  GST_EXIF_MUX_GPS_POSITION_LATEST,
  GST_EXIF_MUX_GPS_POSITION_EXTRAPOLATE,
  GST_EXIF_MUX_GPS_POSITION_INTERPOLATE,
} GstExifMuxGpsPosition;

#define GST_TYPE_EXIF_MUX_GPS_POSITION (gst_exif_mux_gps_position_get_type ())
GType gst_exif_mux_gps_position_get_type (void);

/* Registers the tags the element reads or keeps; safe to call repeatedly. */
void gst_exif_mux_register_tags (void);

G_END_DECLS

#endif /* GST_EXIF_MUX_H */
