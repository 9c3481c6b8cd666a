/* exifmux: one line from gpsd, read as a report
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

#ifndef EXIFMUX_GPSD_REPORT_H
#define EXIFMUX_GPSD_REPORT_H

#include "gpsdfix.h"

#include <glib.h>
#include <json-glib/json-glib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

/* The values of a report that can be sent wrong, each told on its own. */
enum GpsdValue
{
  GPSD_VALUE_POSITION,
  GPSD_VALUE_ALTITUDE,
  GPSD_VALUE_TIME,
  GPSD_VALUE_SPEED,
  GPSD_VALUE_TRACK,
  GPSD_VALUE_EPH,
  GPSD_VALUE_EPV,
  GPSD_VALUE_PDOP,
  GPSD_VALUE_HDOP,
  GPSD_VALUE_GST_TIME,
  GPSD_VALUE_GST_LATITUDE,
  GPSD_VALUE_GST_LONGITUDE,
  GPSD_VALUE_GST_ALTITUDE,
  GPSD_VALUE_ATT_TIME,
  GPSD_VALUE_ATT_HEADING,
  GPSD_VALUE_ATT_PITCH,
  GPSD_VALUE_ATT_ROLL,
  GPSD_VALUE_COUNT
};

/* What one line says. Every member was type-checked before it was read;
 * nothing is mended. */
struct GpsdReport
{
  enum Class
  {
    /* Not a JSON object with a string "class". */
    NONE,
    /* A report of a class the client has no use for. */
    OTHER,
    TPV,
    SKY,
    DEVICE,
    /* The receiver's pseudorange noise report. */
    GST,
    /* A vehicle attitude report (compass, gyroscope, INS). */
    ATT,
  };
  Class report_class = NONE;

  /* TPV: the report's "mode" is 2 or 3. */
  bool fix_mode = false;
  /* TPV: with fix_mode, neither "lat" nor "lon": one of the partial
   * reports gpsd sends within a cycle, which says nothing of the position. */
  bool without_position = false;
  /* TPV: with fix_mode and a whole position in range, the fix (dop left
   * out: it comes from SKY); mode 0 otherwise. */
  GpsdFix fix;
  /* TPV: with a 3D fix, the estimated vertical error in metres ("epv"),
   * 0 to 100 km. */
  std::optional<gdouble> epv;
  /* TPV: "device"; DEVICE: "path". */
  std::optional<std::string> device;

  /* SKY: "pdop" and "hdop", when sent and in range. */
  std::optional<gdouble> pdop;
  std::optional<gdouble> hdop;

  /* GST: the 1 sigma deviations of latitude, longitude and altitude in
   * metres ("lat", "lon", "alt", 0 to 100 km), and the epoch they are of
   * ("time", as a TPV's). */
  std::optional<gdouble> deviation_latitude;
  std::optional<gdouble> deviation_longitude;
  std::optional<gdouble> deviation_altitude;
  std::optional<gint64> deviation_time_ms;

  /* ATT: the vehicle's attitude in degrees, when sent and in range:
   * "heading" from true north, 0 to 360 (the yaw); "pitch", nose up
   * positive, -90 to 90; "roll", right side down positive, -180 to 180;
   * and "time", as a TPV's. */
  std::optional<gdouble> heading;
  std::optional<gdouble> pitch;
  std::optional<gdouble> roll;
  std::optional<gint64> attitude_time_ms;

  /* DEVICE: "activated" is 0, gpsd closed the device. */
  bool closed = false;

  /* Bit (1 << GpsdValue) for each value this report was checked for: the
   * position with a fix mode, the others with a fix (the altitude and
   * the vertical error with a 3D one), the DOPs in SKY, the deviations and
   * their time in GST, the angles and their time in ATT. */
  unsigned checked = 0;
  /* For each value checked and sent wrong, what is wrong with it, to follow
   * "gpsd at HOST:PORT reports ", e.g. "a course out of range (361); taken
   * as no heading". Empty when it is fine or was not sent. */
  std::string problem[GPSD_VALUE_COUNT];
};

/* The longest line the client reads; longer ones are skipped. */
constexpr size_t GPSD_LINE_LIMIT = 64 * 1024;

/* Reads one line (without its line end) with @parser, which is reused from
 * line to line. A line nested deeper than any report is none; an integer
 * that does not fit 64 bits is read as the double it is (json-glib would
 * wrap it), so that it fails its range check. */
void gpsd_read_report (JsonParser *parser, const char *line, size_t size, GpsdReport &report);

/* @text ("2026-12-24T20:51:03.123Z": UTC, seconds, optionally a fraction)
 * as milliseconds since the epoch, the fraction cut to milliseconds. Years
 * 1 to 9999; nothing else is taken. */
std::optional<gint64> gpsd_parse_time (const char *text);

/* Cuts a byte stream into lines of at most GPSD_LINE_LIMIT bytes. */
class GpsdLineSplitter
{
public:
  /* Appends @size bytes. Each complete line goes to @lines without its line
   * end ("\n" or "\r\n"); a line that outgrows the limit is dropped up to
   * its end and counted in @overlong. */
  void feed (const char *data, size_t size, std::vector<std::string> &lines, unsigned &overlong);
  void reset ();

private:
  std::string partial_;
  bool skipping_ = false;
};

#endif /* EXIFMUX_GPSD_REPORT_H */
