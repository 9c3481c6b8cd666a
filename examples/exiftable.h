/* vantrel-snapshot: what EXIF a written file carries, read back with libexif
 * Copyright (C) 2026 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef VANTREL_SNAPSHOT_EXIFTABLE_H
#define VANTREL_SNAPSHOT_EXIFTABLE_H

#include "xmpattitude.h"

#include <cstddef>
#include <string>
#include <vector>

/* The fields of one file that the snapshot program reports. A field that the
 * file does not carry is empty (strings) or has its has_ flag FALSE. */
struct ExifSummary
{
  bool has_exif = false;
  std::string make, model, software, serial;
  bool has_position = false;
  double latitude = 0.0, longitude = 0.0; /* signed decimal degrees */
  bool has_heading = false;               /* GPSImgDirection */
  double heading = 0.0;
  bool has_track = false; /* GPSTrack */
  double track = 0.0;
  bool has_altitude = false; /* GPSAltitude, negative below sea level */
  double altitude = 0.0;
  /* GPSDateStamp and GPSTimeStamp as "YYYY-MM-DD HH:MM:SS.mmmZ"; empty
   * unless the file has both, well formed. */
  std::string gps_time;
  /* DateTimeOriginal "YYYY:MM:DD HH:MM:SS", with ".mmm" from
   * SubSecTimeOriginal and " +HH:MM" from OffsetTimeOriginal when the file
   * has them; empty without DateTimeOriginal. */
  std::string captured;
  /* The camera's yaw, pitch and roll from the file's XMP packet. */
  CameraAttitude attitude;
};

/* Reads @path's EXIF block with libexif, and the camera's attitude from
 * its XMP packet. False when the file has no EXIF. */
bool read_exif_summary (const std::string &path, ExifSummary &summary);

/* "LAT, LON, heading H, course C" as the file holds them, to the digits
 * shown (no "-0.000000"; an angle that rounds to 360.0 is 0.0) (the heading from
 * GPSImgDirection, the course from GPSTrack), or "no position". */
std::string describe_position (const ExifSummary &summary);

/* "LAT, LON" in degrees to six decimals, as the table and progress lines
 * show a position (no "-0.000000"). */
std::string describe_coordinates (double latitude, double longitude);

/* Prints a header and one row per file: name, Make, Model, Software,
 * BodySerialNumber, latitude, longitude, altitude, image direction, the
 * camera's yaw, pitch and roll, time of capture and GPS time, "-" for what a
 * file lacks. Control characters in the strings are
 * shown escaped, a cell wider than the table allows is cut with an ellipsis,
 * and the columns are aligned by the width the terminal gives each
 * character. A file that is no longer there is shown as such and counted in
 * @gone. Returns how many of the files carry a position. */
size_t print_exif_table (const std::vector<std::string> &files, size_t &gone);

#endif /* VANTREL_SNAPSHOT_EXIFTABLE_H */
