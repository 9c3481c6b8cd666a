/* exifmux: what the element logs and warns of the EXIF fields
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

#ifndef EXIFMUX_EXIF_LOG_H
#define EXIFMUX_EXIF_LOG_H

#include "exiffields.h"

#include <gst/gst.h>

#include <optional>
#include <string>

/* What the element has warned of, one bit each, so that each warning is
 * posted once when it starts to apply and again only after it stopped: the
 * values left out (the ExifOmittedBit bits) and the element's own. */
enum ExifWarned : unsigned
{
  EXIF_WARNED_OMITTED = EXIF_OMITTED_ALL,
  EXIF_WARNED_SHORTENED = EXIF_OMITTED_ALL + 1,
  EXIF_WARNED_TIME = (EXIF_OMITTED_ALL + 1) << 1,
};

/* The GPS values of a frame's fields, by GpsValue, kept to log what
 * changed. */
struct GpsSnapshot
{
  std::optional<gdouble> values[N_GPS_VALUES];
};

GpsSnapshot gps_snapshot (const ExifFields &fields);

/* Logs at DEBUG each part of the GPS fields (as the table's log parts
 * group them) that was gained, lost or changed. */
void exif_log_gps_changes (GstDebugCategory *category, GObject *object, const GpsSnapshot &before,
    const GpsSnapshot &after);

/* Appends the GPS parts a frame's fields write, each followed by ", ":
 * "position 48.1000000, 11.5000000, no elevation, no heading, ". */
void exif_append_gps_written (std::string &text, const ExifFields &fields);

/**
 * exif_warn_omitted:
 * @element: posts the warnings
 * @omitted: what the last mapping left out
 * @last: (inout): what the mapping before left out; becomes @omitted
 * @warned: (inout): the EXIF_WARNED_OMITTED bits are set to @omitted's
 *
 * Posts a warning message for each value left out that was not before, and
 * logs at DEBUG each value left out with a value other than before.
 */
void exif_warn_omitted (GstElement *element, GstDebugCategory *category, const ExifOmitted &omitted,
    ExifOmitted &last, unsigned &warned);

#endif /* EXIFMUX_EXIF_LOG_H */
