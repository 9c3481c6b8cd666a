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

#include "exiflog.h"

#include <cmath>

/* The element's category, which each function is given. */
#define GST_CAT_DEFAULT category

namespace {

/* The values of the log part that starts at row @first, as
 * "48.1000000, 11.5000000"; "" when none is written. @end gets the row
 * after the part. */
std::string
gps_part_text (const GpsSnapshot &gps, unsigned first, unsigned &end)
{
  std::string text;
  bool any = false;
  end = first;
  do {
    if (end != first)
      text += ", ";
    const GpsField &field = GPS_FIELDS[end];
    const std::optional<gdouble> &value = gps.values[end];
    gchar number[G_ASCII_DTOSTR_BUF_SIZE];
    text += value ? g_ascii_formatd (
                        number, sizeof (number), field.log_format, *value * field.log_scale)
                  : "none";
    any = any || value.has_value ();
    end++;
  } while (end < N_GPS_VALUES && GPS_FIELDS[end].log_part == nullptr);
  return any ? text : std::string ();
}

bool
same_value (gdouble a, gdouble b)
{
  return a == b || (std::isnan (a) && std::isnan (b));
}

} // namespace

GpsSnapshot
gps_snapshot (const ExifFields &fields)
{
  GpsSnapshot gps;
  for (unsigned i = 0; i < N_GPS_VALUES; i++)
    gps.values[i] = fields.*GPS_FIELDS[i].member;
  return gps;
}

void
exif_log_gps_changes (GstDebugCategory *category, GObject *object, const GpsSnapshot &before,
    const GpsSnapshot &after)
{
  for (unsigned i = 0, end = 0; i < N_GPS_VALUES; i = end) {
    const gchar *part = GPS_FIELDS[i].log_part;
    const std::string was = gps_part_text (before, i, end);
    const std::string now = gps_part_text (after, i, end);
    if (was == now)
      continue;
    if (was.empty ())
      GST_DEBUG_OBJECT (object, "%s gained: %s", part, now.c_str ());
    else if (now.empty ())
      GST_DEBUG_OBJECT (object, "%s lost (was %s)", part, was.c_str ());
    else
      /* A part of more than one value is a position, which moves. */
      GST_DEBUG_OBJECT (object, "%s %s: %s -> %s", part, end - i > 1 ? "moved" : "changed",
          was.c_str (), now.c_str ());
  }
}

void
exif_append_gps_written (std::string &text, const ExifFields &fields)
{
  const GpsSnapshot gps = gps_snapshot (fields);
  for (unsigned i = 0, end = 0; i < N_GPS_VALUES; i = end) {
    const GpsField &field = GPS_FIELDS[i];
    const std::string values = gps_part_text (gps, i, end);
    if (values.empty () && !field.log_always)
      continue;
    text += values.empty () ? std::string ("no ") + field.log_part
                            : std::string (field.log_part) + " " + values;
    text += ", ";
  }
}

void
exif_warn_omitted (GstElement *element, GstDebugCategory *category, const ExifOmitted &omitted,
    ExifOmitted &last, unsigned &warned)
{
  for (unsigned i = 0; i < N_GPS_VALUES; i++) {
    const unsigned bit = 1u << i;
    if (!(omitted.bits & bit))
      continue;
    const gchar *name = GPS_FIELDS[i].name;
    const gdouble value = omitted.values[i];
    const bool was_warned = warned & bit;
    if (!was_warned)
      GST_ELEMENT_WARNING (element, STREAM, FORMAT,
          ("The %s %g is not valid; it is left out of the EXIF block.", name, value),
          ("value %g out of range or not finite", value));
    if (!was_warned || !same_value (value, last.values[i]))
      GST_DEBUG_OBJECT (element, "%s %.12g left out: out of range or not finite", name, value);
  }
  if (omitted.bits & EXIF_OMITTED_TAGS) {
    const bool was_warned = warned & EXIF_OMITTED_TAGS;
    if (!was_warned)
      GST_ELEMENT_WARNING (element, STREAM, FORMAT,
          ("Tags that no EXIF field can hold are left out of the EXIF block: %s.",
              omitted.tags.c_str ()),
          ("unknown name, wrong type or value out of range"));
    if (!was_warned || omitted.tags != last.tags)
      GST_DEBUG_OBJECT (element, "tags left out: %s", omitted.tags.c_str ());
  }
  warned = (warned & ~unsigned (EXIF_WARNED_OMITTED)) | omitted.bits;
  last = omitted;
}
