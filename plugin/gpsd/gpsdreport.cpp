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

#include "gpsdreport.h"

#include "printable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

/* gpsd's reports nest three levels deep; a line nested much deeper is
 * refused before the parser recurses into it. */
constexpr int NESTING_LIMIT = 16;

/* The ranges taken; anything outside is no value. */
constexpr double ALTITUDE_MIN = -12000.0, ALTITUDE_MAX = 100000.0; /* metres */
constexpr double SPEED_MAX = 1000.0;                               /* metres per second */
constexpr double ERROR_MAX = 100000.0; /* metres: eph, epv, deviations */
constexpr double DOP_MAX = 1000.0;

/* The end of the number that starts at @start. */
size_t
number_end (const char *line, size_t size, size_t start)
{
  size_t end = start;
  while (end < size && (g_ascii_isdigit (line[end]) || strchr ("+-.eE", line[end]) != nullptr))
    end++;
  return end;
}

/* An integer literal that does not fit 64 bits: json-glib wraps or clamps
 * it. Shorter ones always fit. */
bool
integer_too_wide (const char *start, size_t length)
{
  const size_t digits = length - (start[0] == '-');
  for (size_t i = length - digits; i < length; i++)
    if (!g_ascii_isdigit (start[i]))
      return false;
  if (digits == 0 || digits < 19)
    return false;
  const std::string literal (start, length);
  return !g_ascii_string_to_signed (literal.c_str (), 10, G_MININT64, G_MAXINT64, nullptr, nullptr);
}

/* Walks @line outside its strings: false when it nests deeper than
 * NESTING_LIMIT; @too_wide gets the end of each integer literal that does
 * not fit 64 bits. */
bool
scan_line (const char *line, size_t size, std::vector<size_t> &too_wide)
{
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < size; i++) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\')
        i++;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > NESTING_LIMIT)
        return false;
    } else if (c == ']' || c == '}') {
      depth--;
    } else if (c == '-' || g_ascii_isdigit (c)) {
      const size_t end = number_end (line, size, i);
      if (integer_too_wide (line + i, end - i))
        too_wide.push_back (end);
      i = end - 1;
    }
  }
  return true;
}

/* @line with ".0" after each integer literal that ends at @too_wide: read
 * as the double it is, it fails the range checks as any bad value does. */
std::string
widen_integers (const char *line, size_t size, const std::vector<size_t> &too_wide)
{
  std::string widened;
  size_t from = 0;
  for (size_t end : too_wide) {
    widened.append (line + from, end - from).append (".0");
    from = end;
  }
  return widened.append (line + from, size - from);
}

/* The member @name if it is a value of a type in @types; nullptr for a member
 * that is missing, null, an object or an array, or another kind of value. */
JsonNode *
value_member (JsonObject *object, const char *name, std::initializer_list<GType> types)
{
  JsonNode *node = json_object_get_member (object, name);
  if (node == nullptr || !JSON_NODE_HOLDS_VALUE (node))
    return nullptr;
  const GType type = json_node_get_value_type (node);
  return std::find (types.begin (), types.end (), type) != types.end () ? node : nullptr;
}

/* Whether @name was sent at all: a member that is not null. */
bool
has_member (JsonObject *object, const char *name)
{
  JsonNode *node = json_object_get_member (object, name);
  return node != nullptr && !JSON_NODE_HOLDS_NULL (node);
}

/* A member that is a JSON number (integer or not), as a double. */
bool
number_member (JsonObject *object, const char *name, double &value)
{
  JsonNode *node = value_member (object, name, { G_TYPE_INT64, G_TYPE_DOUBLE });
  if (node == nullptr)
    return false;
  value = json_node_get_double (node);
  return true;
}

/* A member that is a JSON string; nullptr otherwise. */
const char *
string_member (JsonObject *object, const char *name)
{
  JsonNode *node = value_member (object, name, { G_TYPE_STRING });
  return node != nullptr ? json_node_get_string (node) : nullptr;
}

std::string
format_number (double value)
{
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  g_snprintf (text, sizeof text, "%g", value);
  return text;
}

/* One numeric member checked against [@min, @max]: the value, or a problem
 * told with @noun ("a speed") and @instead ("no speed"). */
std::optional<gdouble>
ranged_member (JsonObject *object, const char *name, double min, double max, const char *noun,
    const char *instead, GpsdReport &report, GpsdValue which)
{
  report.checked |= 1u << which;
  if (!has_member (object, name))
    return std::nullopt;
  double value = 0.0;
  if (!number_member (object, name, value)) {
    report.problem[which] = std::string (noun) + " that is not a number; taken as " + instead;
    return std::nullopt;
  }
  if (!std::isfinite (value) || value < min || value > max) {
    report.problem[which] =
        std::string (noun) + " out of range (" + format_number (value) + "); taken as " + instead;
    return std::nullopt;
  }
  return value;
}

/* A TPV's whole position in range, or a problem. */
bool
read_position (JsonObject *object, GpsdReport &report, double &latitude, double &longitude)
{
  report.checked |= 1u << GPSD_VALUE_POSITION;
  if (!number_member (object, "lat", latitude) || !number_member (object, "lon", longitude)) {
    report.problem[GPSD_VALUE_POSITION] = "a fix without a position; taken as no fix";
    return false;
  }
  if (!std::isfinite (latitude) || !std::isfinite (longitude) || std::fabs (latitude) > 90.0 ||
      std::fabs (longitude) > 180.0) {
    report.problem[GPSD_VALUE_POSITION] = "a position out of range (latitude " +
                                          format_number (latitude) + ", longitude " +
                                          format_number (longitude) + "); taken as no fix";
    return false;
  }
  return true;
}

/* "time" as milliseconds since the epoch, or a problem told as @which. */
std::optional<gint64>
read_time (JsonObject *object, GpsdReport &report, GpsdValue which)
{
  report.checked |= 1u << which;
  if (!has_member (object, "time"))
    return std::nullopt;
  const char *time = string_member (object, "time");
  std::optional<gint64> parsed;
  if (time == nullptr)
    report.problem[which] = "a time that is not a string; taken as no time";
  else if (!(parsed = gpsd_parse_time (time)))
    report.problem[which] =
        "a time that does not parse (\"" + printable (time, ECHO_LIMIT) + "\"); taken as no time";
  return parsed;
}

void
read_tpv (JsonObject *object, GpsdReport &report)
{
  if (const char *device = string_member (object, "device"))
    report.device = device;

  double mode = 0.0;
  if (!number_member (object, "mode", mode))
    mode = 0.0;
  report.fix_mode = mode == 2.0 || mode == 3.0;
  if (!report.fix_mode)
    return;
  if (!has_member (object, "lat") && !has_member (object, "lon")) {
    report.without_position = true;
    return;
  }
  double latitude = 0.0, longitude = 0.0;
  if (!read_position (object, report, latitude, longitude))
    return;

  GpsdFix &fix = report.fix;
  fix.mode = static_cast<int> (mode);
  fix.latitude = latitude;
  fix.longitude = longitude;
  if (fix.mode == 3) {
    /* gpsd before 3.20 sent the altitude above sea level as "alt"; later
     * ones send it as "altMSL", and "alt" is no longer defined. */
    const char *name = has_member (object, "altMSL") ? "altMSL" : "alt";
    fix.altitude = ranged_member (object, name, ALTITUDE_MIN, ALTITUDE_MAX, "an altitude",
        "no altitude", report, GPSD_VALUE_ALTITUDE);
    report.epv = ranged_member (object, "epv", 0.0, ERROR_MAX, "a vertical error", "no vertical error",
        report, GPSD_VALUE_EPV);
  }
  fix.time_ms = read_time (object, report, GPSD_VALUE_TIME);
  fix.speed = ranged_member (
      object, "speed", 0.0, SPEED_MAX, "a speed", "no speed", report, GPSD_VALUE_SPEED);
  fix.track = ranged_member (
      object, "track", 0.0, 360.0, "a course", "no heading", report, GPSD_VALUE_TRACK);
  fix.eph = ranged_member (object, "eph", 0.0, ERROR_MAX, "a horizontal error", "no horizontal error",
      report, GPSD_VALUE_EPH);

  double status = 0.0;
  fix.differential =
      number_member (object, "status", status) && (status == 2.0 || status == 3.0 || status == 4.0);
}

void
read_sky (JsonObject *object, GpsdReport &report)
{
  report.pdop =
      ranged_member (object, "pdop", 0.0, DOP_MAX, "a PDOP", "no DOP", report, GPSD_VALUE_PDOP);
  report.hdop =
      ranged_member (object, "hdop", 0.0, DOP_MAX, "an HDOP", "no DOP", report, GPSD_VALUE_HDOP);
}

void
read_gst (JsonObject *object, GpsdReport &report)
{
  report.deviation_time_ms = read_time (object, report, GPSD_VALUE_GST_TIME);
  report.deviation_latitude = ranged_member (object, "lat", 0.0, ERROR_MAX,
      "a latitude deviation", "no deviation", report, GPSD_VALUE_GST_LATITUDE);
  report.deviation_longitude = ranged_member (object, "lon", 0.0, ERROR_MAX,
      "a longitude deviation", "no deviation", report, GPSD_VALUE_GST_LONGITUDE);
  report.deviation_altitude = ranged_member (object, "alt", 0.0, ERROR_MAX,
      "an altitude deviation", "no deviation", report, GPSD_VALUE_GST_ALTITUDE);
}

void
read_att (JsonObject *object, GpsdReport &report)
{
  report.attitude_time_ms = read_time (object, report, GPSD_VALUE_ATT_TIME);
  report.heading = ranged_member (object, "heading", 0.0, 360.0, "an attitude heading",
      "no attitude", report, GPSD_VALUE_ATT_HEADING);
  report.pitch = ranged_member (
      object, "pitch", -90.0, 90.0, "a pitch", "no attitude", report, GPSD_VALUE_ATT_PITCH);
  report.roll = ranged_member (
      object, "roll", -180.0, 180.0, "a roll", "no attitude", report, GPSD_VALUE_ATT_ROLL);
}

void
read_device (JsonObject *object, GpsdReport &report)
{
  if (const char *path = string_member (object, "path"))
    report.device = path;
  double activated = -1.0;
  report.closed = number_member (object, "activated", activated) && activated == 0.0;
}

/* @count decimal digits at @p as a number; -1 if any is not a digit. */
int
digits (const char *p, int count)
{
  int value = 0;
  for (int i = 0; i < count; i++) {
    if (!g_ascii_isdigit (p[i]))
      return -1;
    value = value * 10 + (p[i] - '0');
  }
  return value;
}

} // namespace

std::optional<gint64>
gpsd_parse_time (const char *text)
{
  /* YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z. */
  if (strlen (text) < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const char *p = text + 19;
  int milliseconds = 0;
  if (*p == '.') {
    p++;
    const char *fraction = p;
    while (g_ascii_isdigit (*p) && p - fraction < 9)
      p++;
    const int count = static_cast<int> (p - fraction);
    if (count == 0)
      return std::nullopt;
    for (int i = 0; i < 3; i++)
      milliseconds = milliseconds * 10 + (i < count ? fraction[i] - '0' : 0);
  }
  if (p[0] != 'Z' || p[1] != '\0')
    return std::nullopt;

  /* nullptr for a field that is no digits or out of range, and for a day the
   * month does not have. */
  const int second = digits (text + 17, 2);
  g_autoptr (GDateTime) time = g_date_time_new_utc (digits (text, 4), digits (text + 5, 2),
      digits (text + 8, 2), digits (text + 11, 2), digits (text + 14, 2), second);
  if (time == nullptr || second < 0)
    return std::nullopt;
  return g_date_time_to_unix (time) * 1000 + milliseconds;
}

void
gpsd_read_report (JsonParser *parser, const char *line, size_t size, GpsdReport &report)
{
  report = GpsdReport ();
  std::vector<size_t> too_wide;
  if (!scan_line (line, size, too_wide))
    return;
  std::string widened;
  if (!too_wide.empty ()) {
    widened = widen_integers (line, size, too_wide);
    line = widened.data ();
    size = widened.size ();
  }
  if (!json_parser_load_from_data (parser, line, static_cast<gssize> (size), nullptr))
    return;
  JsonNode *root = json_parser_get_root (parser);
  if (root == nullptr || !JSON_NODE_HOLDS_OBJECT (root))
    return;
  JsonObject *object = json_node_get_object (root);
  const char *report_class = string_member (object, "class");
  if (report_class == nullptr)
    return;

  if (strcmp (report_class, "TPV") == 0) {
    report.report_class = GpsdReport::TPV;
    read_tpv (object, report);
  } else if (strcmp (report_class, "SKY") == 0) {
    report.report_class = GpsdReport::SKY;
    read_sky (object, report);
  } else if (strcmp (report_class, "GST") == 0) {
    report.report_class = GpsdReport::GST;
    read_gst (object, report);
  } else if (strcmp (report_class, "ATT") == 0) {
    report.report_class = GpsdReport::ATT;
    read_att (object, report);
  } else if (strcmp (report_class, "DEVICE") == 0) {
    report.report_class = GpsdReport::DEVICE;
    read_device (object, report);
  } else {
    report.report_class = GpsdReport::OTHER;
  }
}

void
GpsdLineSplitter::feed (
    const char *data, size_t size, std::vector<std::string> &lines, unsigned &overlong)
{
  while (size > 0) {
    const char *end = static_cast<const char *> (std::memchr (data, '\n', size));
    const size_t take = end != nullptr ? static_cast<size_t> (end - data) : size;
    if (!skipping_) {
      if (partial_.size () + take > GPSD_LINE_LIMIT) {
        skipping_ = true;
        partial_.clear ();
        partial_.shrink_to_fit ();
        overlong++;
      } else {
        partial_.append (data, take);
      }
    }
    if (end == nullptr)
      return;
    if (!skipping_) {
      if (!partial_.empty () && partial_.back () == '\r')
        partial_.pop_back ();
      lines.push_back (std::move (partial_));
      partial_.clear ();
    }
    skipping_ = false;
    data = end + 1;
    size -= take + 1;
  }
}

void
GpsdLineSplitter::reset ()
{
  partial_.clear ();
  skipping_ = false;
}
