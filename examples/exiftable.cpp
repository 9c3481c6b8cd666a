/* vantrel-snapshot: what EXIF a written file carries, read back with libexif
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

#include "exiftable.h"
#include "printable.h"
#include "textwidth.h"

#include <glib.h>
#include <libexif/exif-data.h>

#include <algorithm>
#include <cmath>
#include <cstring>

G_DEFINE_AUTOPTR_CLEANUP_FUNC (ExifData, exif_data_unref)

namespace {

std::string
ascii_entry (ExifContent *ifd, ExifTag tag)
{
  ExifEntry *entry = ifd != nullptr ? exif_content_get_entry (ifd, tag) : nullptr;
  if (entry == nullptr || entry->format != EXIF_FORMAT_ASCII || entry->data == nullptr)
    return {};
  const char *text = reinterpret_cast<const char *> (entry->data);
  return std::string (text, strnlen (text, entry->size));
}

/* Sums the rationals of @entry, each scaled by 1, 1/60, 1/3600 in turn: that
 * gives degrees from a degrees/minutes/seconds triple and the plain value from
 * a single rational. */
bool
rational_entry (
    ExifContent *ifd, ExifTag tag, ExifByteOrder order, unsigned components, double &value)
{
  ExifEntry *entry = ifd != nullptr ? exif_content_get_entry (ifd, tag) : nullptr;
  if (entry == nullptr || entry->format != EXIF_FORMAT_RATIONAL ||
      entry->components != components || entry->size < components * 8)
    return false;
  static const double scale[] = { 1.0, 1.0 / 60.0, 1.0 / 3600.0 };
  value = 0.0;
  for (unsigned i = 0; i < components && i < 3; i++) {
    const ExifRational r = exif_get_rational (entry->data + 8 * i, order);
    if (r.denominator == 0)
      return false;
    value += scale[i] * static_cast<double> (r.numerator) / r.denominator;
  }
  return true;
}

bool
coordinate (ExifContent *gps, ExifTag ref_tag, ExifTag tag, char negative, ExifByteOrder order,
    double &value)
{
  const std::string ref = ascii_entry (gps, ref_tag);
  if (ref.empty () || !rational_entry (gps, tag, order, 3, value))
    return false;
  if (ref[0] == negative)
    value = -value;
  return true;
}

/* EXIF strings are bytes of no declared encoding: shown as UTF-8, with
 * control characters and stray bytes escaped. */
std::string
cell (const std::string &text)
{
  if (text.empty ())
    return "-";
  return printable (text);
}

/* "YYYY:MM:DD HH:MM:SS" from DateTimeOriginal, ".mmm" from the first three
 * digits of SubSecTimeOriginal (which counts fractions of a second: "5" is
 * .500), " +HH:MM" from OffsetTimeOriginal. */
std::string
capture_time (ExifContent *exif)
{
  std::string text = ascii_entry (exif, EXIF_TAG_DATE_TIME_ORIGINAL);
  if (text.empty ())
    return {};
  std::string subsec = ascii_entry (exif, EXIF_TAG_SUB_SEC_TIME_ORIGINAL);
  subsec.erase (subsec.find_last_not_of (' ') + 1);
  if (!subsec.empty () && subsec.find_first_not_of ("0123456789") == std::string::npos) {
    subsec.resize (3, '0');
    text += "." + subsec;
  }
  const std::string offset = ascii_entry (exif, EXIF_TAG_OFFSET_TIME_ORIGINAL);
  if (!offset.empty ())
    text += " " + offset;
  return text;
}

/* GPSAltitude in metres, negative when GPSAltitudeRef is 1 (below sea
 * level); without the reference it counts as above, as EXIF has it. */
bool
altitude_entry (ExifContent *gps, ExifByteOrder order, double &value)
{
  if (!rational_entry (gps, static_cast<ExifTag> (EXIF_TAG_GPS_ALTITUDE), order, 1, value))
    return false;
  ExifEntry *ref = exif_content_get_entry (gps, static_cast<ExifTag> (EXIF_TAG_GPS_ALTITUDE_REF));
  if (ref != nullptr && ref->format == EXIF_FORMAT_BYTE && ref->components == 1 && ref->size >= 1 &&
      ref->data != nullptr && ref->data[0] == 1)
    value = -value;
  return true;
}

/* "YYYY-MM-DD HH:MM:SS.mmmZ" from GPSDateStamp ("YYYY:MM:DD") and
 * GPSTimeStamp (hours, minutes and seconds of the day in UTC, three
 * rationals); empty when either is missing or malformed. */
std::string
gps_time (ExifContent *gps, ExifByteOrder order)
{
  const std::string date = ascii_entry (gps, static_cast<ExifTag> (EXIF_TAG_GPS_DATE_STAMP));
  if (date.size () != 10 || date[4] != ':' || date[7] != ':')
    return {};
  for (size_t i : { 0, 1, 2, 3, 5, 6, 8, 9 })
    if (!g_ascii_isdigit (date[i]))
      return {};

  ExifEntry *entry =
      gps != nullptr ? exif_content_get_entry (gps, static_cast<ExifTag> (EXIF_TAG_GPS_TIME_STAMP))
                     : nullptr;
  if (entry == nullptr || entry->format != EXIF_FORMAT_RATIONAL || entry->components != 3 ||
      entry->size < 24)
    return {};
  double seconds = 0.0;
  static const double scale[] = { 3600.0, 60.0, 1.0 };
  for (unsigned i = 0; i < 3; i++) {
    const ExifRational r = exif_get_rational (entry->data + 8 * i, order);
    if (r.denominator == 0)
      return {};
    seconds += scale[i] * static_cast<double> (r.numerator) / r.denominator;
  }
  const long long ms = std::llround (seconds * 1000.0);
  if (ms >= 86400LL * 1000)
    return {};
  g_autofree gchar *text = g_strdup_printf ("%.4s-%.2s-%.2s %02lld:%02lld:%02lld.%03lldZ",
      date.c_str (), date.c_str () + 5, date.c_str () + 8, ms / 3600000, ms / 60000 % 60,
      ms / 1000 % 60, ms % 1000);
  return text;
}

std::string
number (bool present, double value, const char *format)
{
  if (!present)
    return "-";
  char buffer[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd (buffer, sizeof buffer, format, value);
  /* A value that rounds to zero is shown without a sign. */
  if (buffer[0] == '-' && strspn (buffer + 1, "0.") == strlen (buffer + 1))
    return buffer + 1;
  return buffer;
}

/* An angle from 0 to 360 degrees, to a tenth: one that rounds to 360.0 is
 * north, 0.0. */
std::string
angle (bool present, double degrees)
{
  if (!present)
    return "-";
  const double tenths = std::round (degrees * 10.0);
  return number (true, tenths >= 3600.0 ? 0.0 : tenths / 10.0, "%.1f");
}

} // namespace

bool
read_exif_summary (const std::string &path, ExifSummary &summary)
{
  summary = ExifSummary ();
  g_autoptr (ExifData) data = exif_data_new_from_file (path.c_str ());
  if (data == nullptr)
    return false;

  const ExifByteOrder order = exif_data_get_byte_order (data);
  ExifContent *ifd0 = data->ifd[EXIF_IFD_0];
  ExifContent *exif = data->ifd[EXIF_IFD_EXIF];
  ExifContent *gps = data->ifd[EXIF_IFD_GPS];

  summary.has_exif = true;
  summary.make = ascii_entry (ifd0, EXIF_TAG_MAKE);
  summary.model = ascii_entry (ifd0, EXIF_TAG_MODEL);
  summary.software = ascii_entry (ifd0, EXIF_TAG_SOFTWARE);
  summary.serial = ascii_entry (exif, EXIF_TAG_BODY_SERIAL_NUMBER);
  summary.captured = capture_time (exif);

  double latitude = 0.0, longitude = 0.0;
  if (coordinate (gps, static_cast<ExifTag> (EXIF_TAG_GPS_LATITUDE_REF),
          static_cast<ExifTag> (EXIF_TAG_GPS_LATITUDE), 'S', order, latitude) &&
      coordinate (gps, static_cast<ExifTag> (EXIF_TAG_GPS_LONGITUDE_REF),
          static_cast<ExifTag> (EXIF_TAG_GPS_LONGITUDE), 'W', order, longitude)) {
    summary.has_position = true;
    summary.latitude = latitude;
    summary.longitude = longitude;
  }
  summary.has_heading = rational_entry (
      gps, static_cast<ExifTag> (EXIF_TAG_GPS_IMG_DIRECTION), order, 1, summary.heading);
  summary.has_track =
      rational_entry (gps, static_cast<ExifTag> (EXIF_TAG_GPS_TRACK), order, 1, summary.track);
  summary.has_altitude = altitude_entry (gps, order, summary.altitude);
  summary.gps_time = gps_time (gps, order);
  summary.attitude = read_camera_attitude (path);
  return true;
}

std::string
describe_coordinates (double latitude, double longitude)
{
  return number (true, latitude, "%.6f") + ", " + number (true, longitude, "%.6f");
}

std::string
describe_position (const ExifSummary &summary)
{
  std::string text;
  if (summary.has_position) {
    text = describe_coordinates (summary.latitude, summary.longitude);
  } else {
    text = "no position";
  }
  if (summary.has_heading)
    text += ", heading " + angle (true, summary.heading);
  if (summary.has_track)
    text += ", course " + angle (true, summary.track);
  return text;
}

size_t
print_exif_table (const std::vector<std::string> &files, size_t &gone)
{
  static const char *const header[] = { "file", "Make", "Model", "Software", "Serial", "Latitude",
    "Longitude", "Altitude", "Heading", "Yaw", "Pitch", "Roll", "Captured", "GPS time" };
  constexpr size_t kColumns = G_N_ELEMENTS (header);
  /* The widest a cell is shown: a long identity must not make every row
   * as wide as itself. */
  constexpr size_t kCellColumns = 32;
  std::vector<std::vector<std::string>> rows;
  rows.emplace_back (header, header + kColumns);
  size_t with_position = 0;
  gone = 0;

  for (const std::string &path : files) {
    g_autofree gchar *name = g_path_get_basename (path.c_str ());
    ExifSummary s;
    if (!read_exif_summary (path, s)) {
      std::vector<std::string> row (kColumns, "-");
      row[0] = printable (name);
      const bool there = g_file_test (path.c_str (), G_FILE_TEST_EXISTS);
      row[1] = there ? "(no EXIF)" : "(file gone)";
      gone += there ? 0 : 1;
      rows.push_back (std::move (row));
      continue;
    }
    if (s.has_position)
      with_position++;
    rows.push_back ({ printable (name), cell (s.make), cell (s.model), cell (s.software),
        cell (s.serial), number (s.has_position, s.latitude, "%.6f"),
        number (s.has_position, s.longitude, "%.6f"), number (s.has_altitude, s.altitude, "%.3f"),
        angle (s.has_heading, s.heading), angle (s.attitude.has_yaw, s.attitude.yaw),
        number (s.attitude.has_pitch, s.attitude.pitch, "%.1f"),
        number (s.attitude.has_roll, s.attitude.roll, "%.1f"), cell (s.captured),
        cell (s.gps_time) });
  }

  std::vector<size_t> width (kColumns, 0);
  for (auto &row : rows)
    for (size_t i = 0; i < kColumns; i++) {
      row[i] = fit_width (row[i], kCellColumns);
      width[i] = std::max (width[i], display_width (row[i]));
    }

  for (const auto &row : rows) {
    std::string line;
    for (size_t i = 0; i < kColumns; i++) {
      line += row[i];
      if (i + 1 < kColumns)
        line.append (width[i] - display_width (row[i]) + 2, ' ');
    }
    g_print ("%s\n", line.c_str ());
  }
  return with_position;
}
