/* exifmux tests: the gpsd client's reading of lines as reports, of times,
 * and of addresses, on their own
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <optional>
#include <string>
#include <vector>

#include "gpsdclient.h"
#include "gpsdreport.h"

#include <gst/check/gstcheck.h>

namespace {

/* ---- one line read as a report ----------------------------------------- */

#define TPV3 "{\"class\":\"TPV\",\"mode\":3,\"lat\":48.5,\"lon\":11.25"
// The macro leaves the JSON object open. A case adds further members with a leading comma and
// closes it by literal concatenation, so TPV2 "}" is the shortest whole report. The position is
// the 48.5, 11.25 that the tests compare with.
#define TPV2 "{\"class\":\"TPV\",\"mode\":2,\"lat\":48.5,\"lon\":11.25"

// One bit for a kind of value, numbered as in the reader's own "checked" mask, which the tests
// below AND with it. It is constexpr because GST_CHECKED and ATT_CHECKED are built from it. An
// enum value must stay below the number of bits in unsigned, or the shift is undefined.
constexpr unsigned
bad (GpsdValue value)
{
  return 1u << value;
}

// An aggregate filled by position, so the order of the members is the order of the columns in the
// table below. The members from "pdop" on have defaults, which lets a row stop after "problems". A
// new member belongs at the end, with a default, or the existing rows shift.
struct ReportCase
{
  const char *name;
  const char *line;
  GpsdReport::Class report_class;
  /* The fix: mode 0, or 2 or 3 at 48.5, 11.25. */
  int mode;
  // Here and in the optionals below, an empty one demands that the report holds no value; it does
  // not mean that the value goes unchecked.
  std::optional<gdouble> altitude;
  // Milliseconds since the Unix epoch.
  std::optional<gint64> time_ms;
  std::optional<gdouble> speed;
  std::optional<gdouble> track;
  std::optional<gdouble> eph;
  // In the rows below, true for "status" 2 and 4, false for 1 and for a report without a usable
  // status.
  bool differential;
  /* The values told as sent wrong. */
  unsigned problems;
  /* SKY, DEVICE. */
  std::optional<gdouble> pdop = std::nullopt;
  std::optional<gdouble> hdop = std::nullopt;
  // True where "activated" is the number 0. A string there, the time of activation, means that the
  // device is open.
  bool closed = false;
  // nullptr demands that the report names no device, as when "path" is a number.
  const char *device = nullptr;
  /* TPV: a fix mode without "lat" and "lon". */
  bool without_position = false;
};

/* Integer literals json-glib wraps or clamps into small ones: to 1, -1,
 * 48, 3 and 2. */
#define WRAPS_TO_1 "-36893488147419103056"
// This is 2^64 + 18. Wrapping would give 18; the -1 comes from clamping to 2^64 - 1, whose bits
// are -1 as a signed 64-bit integer. -1 is a valid longitude and altitude, so a range check alone
// would let it through.
#define WRAPS_TO_MINUS_1 "18446744073709551634"
// The digits are 2^64 - 48, which is -48 as a signed 64-bit integer; the minus sign then makes it
// 48. That is in range for an altitude, a speed, a course, a heading and an HDOP, so only a look
// at the literal itself can tell it is wrong.
#define WRAPS_TO_48 "-18446744073709551568"
// 2^64 - 3 with a minus sign, so 3 after wrapping. As a "mode" it would pass for a 3D fix, where
// the case expects none.
#define WRAPS_TO_3 "-18446744073709551613"
// 2^64 - 2 with a minus sign, so 2 after wrapping. As a "status" it would make the fix
// differential. Neither a bad mode nor a bad status is told as a problem in the cases below; they
// just count for nothing.
#define WRAPS_TO_2 "-18446744073709551614"

// 1798145463 s since the Unix epoch, and 123 ms. The time cases further down derive from it, so
// the two must change together.
const gint64 CHRISTMAS_EVE = G_GINT64_CONSTANT (1798145463123); /* 2026-12-24T20:51:03.123Z */

// A wrong position and a missing one differ. With "lat" alone the position is a problem; with both
// members absent or null the report is only marked as without position. Without a fix mode nothing
// is checked, so the speed of -1 in the "mode 1" row is no problem. 1e999 is valid JSON but
// overflows a double to infinity. In the row of the 64-bit bounds both integers are read, then
// refused for their range: the speed is below zero and the error too large.
const ReportCase report_cases[] = {
  { "3D, every value",
      TPV3
      ",\"device\":\"/dev/"
      "gps0\",\"altMSL\":512.5,\"alt\":999,\"time\":\"2026-12-24T20:51:03.123Z\",\"speed\":12.5,"
      "\"track\":270.25,\"eph\":4.5,\"status\":2}",
      GpsdReport::TPV, 3, 512.5, CHRISTMAS_EVE, 12.5, 270.25, 4.5, true, 0, {}, {}, false,
      "/dev/gps0" },
  { "3D from an older gpsd: alt", TPV3 ",\"alt\":-30}", GpsdReport::TPV, 3, -30.0, {}, {}, {}, {},
      false, 0 },
  { "2D has no altitude", TPV2 ",\"altMSL\":512.5,\"speed\":0}", GpsdReport::TPV, 2, {}, {}, 0.0,
      {}, {}, false, 0 },
  { "RTK float is differential", TPV3 ",\"status\":4}", GpsdReport::TPV, 3, {}, {}, {}, {}, {},
      true, 0 },
  { "a plain fix is not", TPV3 ",\"status\":1}", GpsdReport::TPV, 3, {}, {}, {}, {}, {}, false, 0 },
  { "null is not sent", TPV3 ",\"speed\":null,\"altMSL\":null,\"alt\":20}", GpsdReport::TPV, 3,
      20.0, {}, {}, {}, {}, false, 0 },
  { "bounds are in range", TPV3 ",\"track\":360,\"eph\":0,\"altMSL\":-12000}", GpsdReport::TPV, 3,
      -12000.0, {}, {}, 360.0, 0.0, false, 0 },
  /* One value wrong leaves the others, and never takes "alt" for a bad
   * "altMSL". */
  { "altitude out of range", TPV3 ",\"altMSL\":1e6,\"alt\":20,\"speed\":3}", GpsdReport::TPV, 3, {},
      {}, 3.0, {}, {}, false, bad (GPSD_VALUE_ALTITUDE) },
  { "altitude of the wrong type", TPV3 ",\"altMSL\":\"20\"}", GpsdReport::TPV, 3, {}, {}, {}, {},
      {}, false, bad (GPSD_VALUE_ALTITUDE) },
  { "speed below zero", TPV3 ",\"speed\":-0.5,\"track\":10}", GpsdReport::TPV, 3, {}, {}, {}, 10.0,
      {}, false, bad (GPSD_VALUE_SPEED) },
  { "speed infinite", TPV3 ",\"speed\":1e999}", GpsdReport::TPV, 3, {}, {}, {}, {}, {}, false,
      bad (GPSD_VALUE_SPEED) },
  { "speed of the wrong type", TPV3 ",\"speed\":true}", GpsdReport::TPV, 3, {}, {}, {}, {}, {},
      false, bad (GPSD_VALUE_SPEED) },
  { "course above 360", TPV3 ",\"track\":360.5}", GpsdReport::TPV, 3, {}, {}, {}, {}, {}, false,
      bad (GPSD_VALUE_TRACK) },
  { "course of the wrong type", TPV3 ",\"track\":[1]}", GpsdReport::TPV, 3, {}, {}, {}, {}, {},
      false, bad (GPSD_VALUE_TRACK) },
  { "horizontal error below zero", TPV3 ",\"eph\":-1}", GpsdReport::TPV, 3, {}, {}, {}, {}, {},
      false, bad (GPSD_VALUE_EPH) },
  { "horizontal error infinite", TPV3 ",\"eph\":-1e999}", GpsdReport::TPV, 3, {}, {}, {}, {}, {},
      false, bad (GPSD_VALUE_EPH) },
  { "horizontal error of the wrong type", TPV3 ",\"eph\":{}}", GpsdReport::TPV, 3, {}, {}, {}, {},
      {}, false, bad (GPSD_VALUE_EPH) },
  { "time that does not parse", TPV3 ",\"time\":\"2026-02-29T00:00:00Z\"}", GpsdReport::TPV, 3, {},
      {}, {}, {}, {}, false, bad (GPSD_VALUE_TIME) },
  { "time of the wrong type", TPV3 ",\"time\":1798145463}", GpsdReport::TPV, 3, {}, {}, {}, {}, {},
      false, bad (GPSD_VALUE_TIME) },
  /* No fix: nothing of the report is taken. */
  { "latitude out of range", "{\"class\":\"TPV\",\"mode\":3,\"lat\":90.5,\"lon\":1,\"speed\":3}",
      GpsdReport::TPV, 0, {}, {}, {}, {}, {}, false, bad (GPSD_VALUE_POSITION) },
  { "longitude infinite", "{\"class\":\"TPV\",\"mode\":2,\"lat\":1,\"lon\":1e999}", GpsdReport::TPV,
      0, {}, {}, {}, {}, {}, false, bad (GPSD_VALUE_POSITION) },
  { "latitude of the wrong type", "{\"class\":\"TPV\",\"mode\":3,\"lat\":\"48.5\",\"lon\":1}",
      GpsdReport::TPV, 0, {}, {}, {}, {}, {}, false, bad (GPSD_VALUE_POSITION) },
  { "no longitude", "{\"class\":\"TPV\",\"mode\":3,\"lat\":48.5}", GpsdReport::TPV, 0, {}, {}, {},
      {}, {}, false, bad (GPSD_VALUE_POSITION) },
  { "mode 1", "{\"class\":\"TPV\",\"mode\":1,\"lat\":48.5,\"lon\":11.25,\"speed\":-1}",
      GpsdReport::TPV, 0, {}, {}, {}, {}, {}, false, 0 },
  { "mode of the wrong type", "{\"class\":\"TPV\",\"mode\":\"3\",\"lat\":48.5,\"lon\":11.25}",
      GpsdReport::TPV, 0, {}, {}, {}, {}, {}, false, 0 },
  { "SKY", "{\"class\":\"SKY\",\"hdop\":0.8,\"pdop\":1.5,\"satellites\":[{\"PRN\":1}]}",
      GpsdReport::SKY, 0, {}, {}, {}, {}, {}, false, 0, 1.5, 0.8 },
  { "SKY, PDOP below zero", "{\"class\":\"SKY\",\"hdop\":0.8,\"pdop\":-1}", GpsdReport::SKY, 0, {},
      {}, {}, {}, {}, false, bad (GPSD_VALUE_PDOP), {}, 0.8 },
  { "SKY, HDOP infinite, PDOP of the wrong type",
      "{\"class\":\"SKY\",\"hdop\":1e999,\"pdop\":\"1\"}", GpsdReport::SKY, 0, {}, {}, {}, {}, {},
      false, bad (GPSD_VALUE_PDOP) | bad (GPSD_VALUE_HDOP) },
  { "DEVICE closed", "{\"class\":\"DEVICE\",\"path\":\"/dev/gps0\",\"activated\":0}",
      GpsdReport::DEVICE, 0, {}, {}, {}, {}, {}, false, 0, {}, {}, true, "/dev/gps0" },
  { "DEVICE open", "{\"class\":\"DEVICE\",\"path\":\"/dev/gps0\",\"activated\":\"2026-12-24\"}",
      GpsdReport::DEVICE, 0, {}, {}, {}, {}, {}, false, 0, {}, {}, false, "/dev/gps0" },
  { "DEVICE closed, path of the wrong type", "{\"class\":\"DEVICE\",\"path\":5,\"activated\":0}",
      GpsdReport::DEVICE, 0, {}, {}, {}, {}, {}, false, 0, {}, {}, true },
  { "another class", "{\"class\":\"VERSION\",\"release\":\"3.25\"}", GpsdReport::OTHER, 0, {}, {},
      {}, {}, {}, false, 0 },
  { "no JSON", "{\"class\":\"TPV\",\"mode\":3,\"lat\":NaN,\"lon\":1}", GpsdReport::NONE, 0, {}, {},
      {}, {}, {}, false, 0 },
  { "class of the wrong type", "{\"class\":[\"TPV\"],\"mode\":3,\"lat\":1,\"lon\":1}",
      GpsdReport::NONE, 0, {}, {}, {}, {}, {}, false, 0 },
  { "no object", "[\"TPV\"]", GpsdReport::NONE, 0, {}, {}, {}, {}, {}, false, 0 },
  /* gpsd's partial reports of a cycle: a fix mode, no position. */
  { "a fix mode without a position", "{\"class\":\"TPV\",\"mode\":3,\"altMSL\":100}",
      GpsdReport::TPV, 0, {}, {}, {}, {}, {}, false, 0, {}, {}, false, nullptr, true },
  { "a 2D fix mode, position null", "{\"class\":\"TPV\",\"mode\":2,\"lat\":null,\"lon\":null}",
      GpsdReport::TPV, 0, {}, {}, {}, {}, {}, false, 0, {}, {}, false, nullptr, true },
  { "mode 1 without a position", "{\"class\":\"TPV\",\"mode\":1}", GpsdReport::TPV, 0, {}, {},
      {}, {}, {}, false, 0 },
  /* Integers that do not fit 64 bits are left out as any bad value, though
   * json-glib would give a small one in range. */
  { "latitude beyond 64 bits", "{\"class\":\"TPV\",\"mode\":3,\"lat\":" WRAPS_TO_1 ",\"lon\":1}",
      GpsdReport::TPV, 0, {}, {}, {}, {}, {}, false, bad (GPSD_VALUE_POSITION) },
  { "longitude beyond 64 bits",
      "{\"class\":\"TPV\",\"mode\":3,\"lat\":48.5,\"lon\":" WRAPS_TO_MINUS_1 "}", GpsdReport::TPV,
      0, {}, {}, {}, {}, {}, false, bad (GPSD_VALUE_POSITION) },
  { "altMSL beyond 64 bits", TPV3 ",\"altMSL\":" WRAPS_TO_48 ",\"speed\":3}", GpsdReport::TPV, 3,
      {}, {}, 3.0, {}, {}, false, bad (GPSD_VALUE_ALTITUDE) },
  { "alt beyond 64 bits", TPV3 ",\"alt\":" WRAPS_TO_MINUS_1 "}", GpsdReport::TPV, 3, {}, {}, {}, {},
      {}, false, bad (GPSD_VALUE_ALTITUDE) },
  { "speed beyond 64 bits", TPV3 ",\"speed\":" WRAPS_TO_48 "}", GpsdReport::TPV, 3, {}, {}, {}, {},
      {}, false, bad (GPSD_VALUE_SPEED) },
  { "course beyond 64 bits", TPV3 ",\"track\":" WRAPS_TO_48 "}", GpsdReport::TPV, 3, {}, {}, {}, {},
      {}, false, bad (GPSD_VALUE_TRACK) },
  { "horizontal error beyond 64 bits", TPV3 ",\"eph\":" WRAPS_TO_1 "}", GpsdReport::TPV, 3, {}, {},
      {}, {}, {}, false, bad (GPSD_VALUE_EPH) },
  { "mode beyond 64 bits", "{\"class\":\"TPV\",\"mode\":" WRAPS_TO_3 ",\"lat\":48.5,\"lon\":11.25}",
      GpsdReport::TPV, 0, {}, {}, {}, {}, {}, false, 0 },
  { "status beyond 64 bits", TPV3 ",\"status\":" WRAPS_TO_2 "}", GpsdReport::TPV, 3, {}, {}, {}, {},
      {}, false, 0 },
  { "SKY, PDOP beyond 64 bits", "{\"class\":\"SKY\",\"pdop\":" WRAPS_TO_1 ",\"hdop\":0.8}",
      GpsdReport::SKY, 0, {}, {}, {}, {}, {}, false, bad (GPSD_VALUE_PDOP), {}, 0.8 },
  { "SKY, HDOP beyond 64 bits", "{\"class\":\"SKY\",\"pdop\":1.5,\"hdop\":" WRAPS_TO_48 "}",
      GpsdReport::SKY, 0, {}, {}, {}, {}, {}, false, bad (GPSD_VALUE_HDOP), 1.5 },
  /* The last integers that fit are taken; digits in a string are no number. */
  { "integers at the 64-bit bounds",
      TPV3 ",\"device\":\"" WRAPS_TO_1 "\",\"speed\":-9223372036854775808,\"status\":2,"
      "\"eph\":9223372036854775807}",
      GpsdReport::TPV, 3, {}, {}, {}, {}, {}, true, bad (GPSD_VALUE_SPEED) | bad (GPSD_VALUE_EPH), {},
      {}, false, WRAPS_TO_1 },
  { "latitude whose exponent overflows", "{\"class\":\"TPV\",\"mode\":3,\"lat\":1E400,\"lon\":1}",
      GpsdReport::TPV, 0, {}, {}, {}, {}, {}, false, bad (GPSD_VALUE_POSITION) },
};

// Both arguments deduce T, so they must be optionals of the same type. Doubles are compared
// exactly: the reader must yield the very double that the C++ literal gives, for 0.8 as well as
// for 48.5.
template <typename T>
void
check_optional (const char *what, const std::optional<T> &got, const std::optional<T> &want)
{
  // Presence is compared first, as the comparison of the values below dereferences both optionals.
  fail_unless (
      got.has_value () == want.has_value (), "%s: %s", what, want ? "missing" : "unexpected");
  // Testing @want is enough, since @got is known to agree with it on presence by now. The casts
  // let one %g print both gdouble and gint64 values.
  if (want)
    fail_unless (*got == *want, "%s: %g, want %g", what, double (*got), double (*want));
}

/* @line of the case @name read on a parser of its own; of @report_class. */
GpsdReport
read_case (const char *name, const char *line, GpsdReport::Class report_class)
{
  // A fresh parser and a fresh report for each call keep one case from leaning on what another
  // left behind.
  JsonParser *parser = json_parser_new ();
  GpsdReport report;
  gpsd_read_report (parser, line, strlen (line), report);
  // The parser goes before anything in the report is looked at. The report must therefore own what
  // it holds, the device's name for one, and not point into the parsed tree.
  g_object_unref (parser);
  // Logged ahead of the checks, because their messages do not name the row that failed.
  GST_INFO ("%s", name);
  fail_unless_equals_int (report.report_class, report_class);
  return report;
}

// Runs once per row of the table, with __i__ as the row's index. The values are compared one by
// one, then the problem texts are folded into a mask and compared as a whole, so a problem that
// the row does not expect fails the test just as a missing one does.
GST_START_TEST (test_report_lines)
{
  const ReportCase &c = report_cases[__i__];
  const GpsdReport report = read_case (c.name, c.line, c.report_class);
  fail_unless_equals_int (report.fix.mode, c.mode);
  // Without a fix the coordinates mean nothing and are not compared. The rows with a fix are all
  // built on TPV3 or TPV2, hence the fixed position.
  if (c.mode != 0) {
    fail_unless_equals_float (report.fix.latitude, 48.5);
    fail_unless_equals_float (report.fix.longitude, 11.25);
  }
  check_optional ("altitude", report.fix.altitude, c.altitude);
  check_optional ("time", report.fix.time_ms, c.time_ms);
  check_optional ("speed", report.fix.speed, c.speed);
  check_optional ("track", report.fix.track, c.track);
  check_optional ("eph", report.fix.eph, c.eph);
  // This holds for the SKY rows too. Their values stay in "pdop" and "hdop" of the report, and
  // reading one line never puts them into the fix.
  fail_unless (!report.fix.dop, "a DOP from a TPV");
  fail_unless_equals_int (report.fix.differential, c.differential);
  check_optional ("pdop", report.pdop, c.pdop);
  check_optional ("hdop", report.hdop, c.hdop);
  fail_unless_equals_int (report.closed, c.closed);
  fail_unless_equals_int (report.without_position, c.without_position);
  fail_unless_equals_int (report.device.has_value (), c.device != nullptr);
  // The row's pointer decides, and the check above has made sure that the report's optional agrees
  // with it before it is dereferenced.
  if (c.device != nullptr)
    fail_unless_equals_string (report.device->c_str (), c.device);

  // A value counts as a problem when its text is not empty. The SKY row with an infinite HDOP and
  // a PDOP in quotes sets two bits this way.
  unsigned problems = 0;
  for (int value = 0; value < GPSD_VALUE_COUNT; value++)
    if (!report.problem[value].empty ()) {
      problems |= bad (GpsdValue (value));
      // A problem implies a check: the reader must not complain of a value that it does not also
      // list in "checked".
      fail_unless (report.checked & bad (GpsdValue (value)), "a problem with a value not checked");
    }
  fail_unless_equals_int (problems, c.problems);
}
GST_END_TEST;

/* The vertical error of a TPV and the deviations of a GST, checked as every
 * member. */
struct DeviationCase
{
  const char *name;
  const char *line;
  GpsdReport::Class report_class;
  // Comes from a TPV only, and only from a 3D one.
  std::optional<gdouble> epv;
  // From the "lat", "lon" and "alt" of a GST report. They share their names with a TPV's position
  // but are deviations.
  std::optional<gdouble> latitude, longitude, altitude;
  // The time of the GST report itself, which the report keeps apart from the time of the fix.
  std::optional<gint64> time_ms;
  // A mask of bad () bits over all kinds of values, not just those of this table.
  unsigned problems;
  /* The values checked, of those below. */
  unsigned checked;
};

// Ends in a comma, unlike TPV3, so a case starts straight with its first member and must add at
// least one to be valid JSON.
#define GST_LINE "{\"class\":\"GST\",\"device\":\"/dev/gps0\",\"time\":\"2026-12-24T20:51:03.123Z\","
// What a GST report checks, whether or not the member was sent. The row "GST without deviations"
// expects the full mask although it reads nothing but a time.
constexpr unsigned GST_CHECKED = bad (GPSD_VALUE_GST_TIME) | bad (GPSD_VALUE_GST_LATITUDE) |
                                 bad (GPSD_VALUE_GST_LONGITUDE) | bad (GPSD_VALUE_GST_ALTITUDE);

// A vertical error with a 2D fix is neither taken nor checked nor a problem: its last two columns
// are 0. In the GST rows a wrong member leaves the others standing, as a time of "yesterday" still
// leaves the latitude deviation of 1.
const DeviationCase deviation_cases[] = {
  { "3D with a vertical error", TPV3 ",\"epv\":6.5}", GpsdReport::TPV, 6.5, {}, {}, {}, {}, 0,
      bad (GPSD_VALUE_EPV) },
  { "2D has no vertical error", TPV2 ",\"epv\":6.5}", GpsdReport::TPV, {}, {}, {}, {}, {}, 0, 0 },
  { "vertical error below zero", TPV3 ",\"epv\":-1}", GpsdReport::TPV, {}, {}, {}, {}, {},
      bad (GPSD_VALUE_EPV), bad (GPSD_VALUE_EPV) },
  { "vertical error of the wrong type", TPV3 ",\"epv\":\"6\"}", GpsdReport::TPV, {}, {}, {}, {},
      {}, bad (GPSD_VALUE_EPV), bad (GPSD_VALUE_EPV) },
  { "vertical error beyond 64 bits", TPV3 ",\"epv\":" WRAPS_TO_1 "}", GpsdReport::TPV, {}, {}, {},
      {}, {}, bad (GPSD_VALUE_EPV), bad (GPSD_VALUE_EPV) },
  { "GST, every value", GST_LINE "\"rms\":2.1,\"lat\":0.8,\"lon\":1.25,\"alt\":2.5}", GpsdReport::GST,
      {}, 0.8, 1.25, 2.5, CHRISTMAS_EVE, 0, GST_CHECKED },
  { "GST without deviations", GST_LINE "\"rms\":2.1}", GpsdReport::GST, {}, {}, {}, {}, CHRISTMAS_EVE,
      0, GST_CHECKED },
  { "GST, latitude deviation below zero", GST_LINE "\"lat\":-0.8,\"lon\":1.25}", GpsdReport::GST, {},
      {}, 1.25, {}, CHRISTMAS_EVE, bad (GPSD_VALUE_GST_LATITUDE), GST_CHECKED },
  { "GST, longitude deviation infinite", GST_LINE "\"lat\":0.8,\"lon\":1e999}", GpsdReport::GST, {},
      0.8, {}, {}, CHRISTMAS_EVE, bad (GPSD_VALUE_GST_LONGITUDE), GST_CHECKED },
  { "GST, altitude deviation of the wrong type", GST_LINE "\"alt\":[2]}", GpsdReport::GST, {}, {}, {},
      {}, CHRISTMAS_EVE, bad (GPSD_VALUE_GST_ALTITUDE), GST_CHECKED },
  { "GST, latitude deviation beyond 64 bits", GST_LINE "\"lat\":" WRAPS_TO_1 "}", GpsdReport::GST, {},
      {}, {}, {}, CHRISTMAS_EVE, bad (GPSD_VALUE_GST_LATITUDE), GST_CHECKED },
  { "GST, altitude deviation too large", GST_LINE "\"alt\":100001}", GpsdReport::GST, {}, {}, {}, {},
      CHRISTMAS_EVE, bad (GPSD_VALUE_GST_ALTITUDE), GST_CHECKED },
  { "GST, time that does not parse", "{\"class\":\"GST\",\"time\":\"yesterday\",\"lat\":1}",
      GpsdReport::GST, {}, 1.0, {}, {}, {}, bad (GPSD_VALUE_GST_TIME), GST_CHECKED },
};

// Like the test of the report lines, but it also pins down which values were checked, so that a
// value not looked at can be told from one found good.
GST_START_TEST (test_report_deviations)
{
  const DeviationCase &c = deviation_cases[__i__];
  const GpsdReport report = read_case (c.name, c.line, c.report_class);
  check_optional ("epv", report.epv, c.epv);
  check_optional ("latitude deviation", report.deviation_latitude, c.latitude);
  check_optional ("longitude deviation", report.deviation_longitude, c.longitude);
  check_optional ("altitude deviation", report.deviation_altitude, c.altitude);
  check_optional ("deviation time", report.deviation_time_ms, c.time_ms);
  // The "lat" and "lon" of a GST must not be mistaken for a position.
  if (c.report_class == GpsdReport::GST)
    fail_unless_equals_int (report.fix.mode, 0);
  unsigned problems = 0;
  for (int value = 0; value < GPSD_VALUE_COUNT; value++)
    if (!report.problem[value].empty ())
      problems |= bad (GpsdValue (value));
  fail_unless_equals_int (problems, c.problems);
  // A TPV also checks values that this table has no column for, such as its speed. The mask leaves
  // those bits out of the comparison.
  const unsigned these = bad (GPSD_VALUE_EPV) | GST_CHECKED;
  fail_unless_equals_int (report.checked & these, c.checked);
}
GST_END_TEST;

/* The attitude of an ATT report, checked as every member. */
struct AttitudeCase
{
  const char *name;
  const char *line;
  // The rows accept a heading of 0, a pitch of 90 and a roll of -180, and refuse 360.5, 90.5 and
  // -180.5.
  std::optional<gdouble> heading, pitch, roll;
  // Empty both when no time was sent and when it was sent wrong; "problems" tells the two apart.
  std::optional<gint64> time_ms;
  unsigned problems;
};

// Open and ending in a comma, as GST_LINE, so a case starts with its first angle.
#define ATT_LINE "{\"class\":\"ATT\",\"device\":\"/dev/ttyUSB0\",\"time\":\"2026-12-24T20:51:03.123Z\","
// The whole set that an ATT report checks; the test compares it for equality.
constexpr unsigned ATT_CHECKED = bad (GPSD_VALUE_ATT_TIME) | bad (GPSD_VALUE_ATT_HEADING) |
                                 bad (GPSD_VALUE_ATT_PITCH) | bad (GPSD_VALUE_ATT_ROLL);

// A wrong angle is dropped alone: with a heading of 360.5 the pitch of 2 and the roll of 3 are
// still taken. The same goes for a wrong time, which leaves the three angles. The two literals
// beyond 64 bits would land on 1 and 48, both within the ranges.
const AttitudeCase attitude_cases[] = {
  { "every angle", ATT_LINE "\"heading\":359.5,\"mag_st\":\"N\",\"pitch\":-4.25,\"roll\":12}", 359.5,
      -4.25, 12.0, CHRISTMAS_EVE, 0 },
  { "the ends of the ranges", ATT_LINE "\"heading\":0,\"pitch\":90,\"roll\":-180}", 0.0, 90.0,
      -180.0, CHRISTMAS_EVE, 0 },
  { "a heading alone", ATT_LINE "\"heading\":12.5}", 12.5, {}, {}, CHRISTMAS_EVE, 0 },
  { "no time", "{\"class\":\"ATT\",\"heading\":1,\"pitch\":2,\"roll\":3}", 1.0, 2.0, 3.0, {}, 0 },
  { "heading beyond 360", ATT_LINE "\"heading\":360.5,\"pitch\":2,\"roll\":3}", {}, 2.0, 3.0,
      CHRISTMAS_EVE, bad (GPSD_VALUE_ATT_HEADING) },
  { "heading below 0", ATT_LINE "\"heading\":-1,\"pitch\":2,\"roll\":3}", {}, 2.0, 3.0,
      CHRISTMAS_EVE, bad (GPSD_VALUE_ATT_HEADING) },
  { "pitch beyond 90", ATT_LINE "\"heading\":1,\"pitch\":90.5,\"roll\":3}", 1.0, {}, 3.0,
      CHRISTMAS_EVE, bad (GPSD_VALUE_ATT_PITCH) },
  { "roll below -180", ATT_LINE "\"heading\":1,\"pitch\":2,\"roll\":-180.5}", 1.0, 2.0, {},
      CHRISTMAS_EVE, bad (GPSD_VALUE_ATT_ROLL) },
  { "roll infinite", ATT_LINE "\"heading\":1,\"pitch\":2,\"roll\":1e999}", 1.0, 2.0, {},
      CHRISTMAS_EVE, bad (GPSD_VALUE_ATT_ROLL) },
  { "pitch of the wrong type", ATT_LINE "\"heading\":1,\"pitch\":\"2\",\"roll\":3}", 1.0, {},
      3.0, CHRISTMAS_EVE, bad (GPSD_VALUE_ATT_PITCH) },
  { "heading an object", ATT_LINE "\"heading\":{\"deg\":1},\"pitch\":2,\"roll\":3}", {}, 2.0,
      3.0, CHRISTMAS_EVE, bad (GPSD_VALUE_ATT_HEADING) },
  { "roll that wraps to 1 beyond 64 bits", ATT_LINE "\"heading\":1,\"pitch\":2,\"roll\":" WRAPS_TO_1 "}",
      1.0, 2.0, {}, CHRISTMAS_EVE, bad (GPSD_VALUE_ATT_ROLL) },
  { "heading that wraps to 48 beyond 64 bits",
      ATT_LINE "\"heading\":" WRAPS_TO_48 ",\"pitch\":2,\"roll\":3}", {}, 2.0, 3.0, CHRISTMAS_EVE,
      bad (GPSD_VALUE_ATT_HEADING) },
  { "time that does not parse", "{\"class\":\"ATT\",\"time\":\"noon\",\"heading\":1,\"pitch\":2,\"roll\":3}",
      1.0, 2.0, 3.0, {}, bad (GPSD_VALUE_ATT_TIME) },
  { "time a number", "{\"class\":\"ATT\",\"time\":1798145463.123,\"heading\":1,\"pitch\":2,\"roll\":3}",
      1.0, 2.0, 3.0, {}, bad (GPSD_VALUE_ATT_TIME) },
};

GST_START_TEST (test_report_attitude)
{
  const AttitudeCase &c = attitude_cases[__i__];
  const GpsdReport report = read_case (c.name, c.line, GpsdReport::ATT);
  check_optional ("heading", report.heading, c.heading);
  check_optional ("pitch", report.pitch, c.pitch);
  check_optional ("roll", report.roll, c.roll);
  check_optional ("attitude time", report.attitude_time_ms, c.time_ms);
  // An attitude never makes a fix.
  fail_unless_equals_int (report.fix.mode, 0);
  unsigned problems = 0;
  for (int value = 0; value < GPSD_VALUE_COUNT; value++)
    if (!report.problem[value].empty ()) {
      problems |= bad (GpsdValue (value));
      // The text must say what becomes of the bad value, not only that it is bad, as in the
      // client's "taken as no DOP".
      fail_unless (report.problem[value].find ("taken as") != std::string::npos, "%s",
          report.problem[value].c_str ());
    }
  fail_unless_equals_int (problems, c.problems);
  // Unlike with the deviations there is no masking here: an ATT checks its four values and no
  // others, even if the line holds a heading alone.
  fail_unless_equals_int (report.checked, ATT_CHECKED);
}
GST_END_TEST;

/* A line nested far deeper than any report is refused without a parse;
 * a long one that is not is read. */
GST_START_TEST (test_report_long_lines)
{
  std::string line = "{\"class\":\"TPV\",\"x\":";
  // The brackets are balanced and the object is closed, so the line is valid JSON and its depth is
  // the only reason left to refuse it.
  line += std::string (20000, '[') + std::string (20000, ']') + "}";
  // The one parser and the one report serve all the lines of this test. A refused line must leave
  // both fit for the next read, and a read must replace the class found before.
  JsonParser *parser = json_parser_new ();
  GpsdReport report;
  gpsd_read_report (parser, line.data (), line.size (), report);
  fail_unless_equals_int (report.report_class, GpsdReport::NONE);
  /* Brackets in a string are no nesting. */
  const std::string quoted = "{\"class\":\"OTHER\",\"x\":\"" + std::string (100, '[') + "\"}";
  // Counting brackets without regard to quotes would find 100 levels here that are never closed.
  gpsd_read_report (parser, quoted.data (), quoted.size (), report);
  fail_unless_equals_int (report.report_class, GpsdReport::OTHER);
  /* A SKY report with as many satellites as a line holds. */
  std::string sky = "{\"class\":\"SKY\",\"pdop\":1.5,\"satellites\":[";
  // The margin of 100 keeps the line within the limit. An entry has 53 characters and is added at
  // a size of GPSD_LINE_LIMIT - 101 at most, which gives GPSD_LINE_LIMIT - 48; the 11 characters
  // of the end bring it to GPSD_LINE_LIMIT - 37.
  while (sky.size () < GPSD_LINE_LIMIT - 100)
    sky += "{\"PRN\":12,\"el\":45.5,\"az\":120.25,\"ss\":38,\"used\":true},";
  // The last entry has no comma after it, which JSON would not allow.
  sky += "{\"PRN\":1}]}";
  gpsd_read_report (parser, sky.data (), sky.size (), report);
  fail_unless_equals_int (report.report_class, GpsdReport::SKY);
  // A missing PDOP becomes -1 and fails the comparison, where dereferencing an empty optional
  // would be undefined.
  fail_unless_equals_float (report.pdop.value_or (-1.0), 1.5);
  g_object_unref (parser);
}
GST_END_TEST;

struct TimeCase
{
  const char *text;
  // Milliseconds since the Unix epoch, negative before 1970. Empty: the text is refused.
  std::optional<gint64> ms;
};

// Fractions are cut, not rounded: .1239 gives 123 ms, and .5 gives 500 ms. No fraction at all is
// fine, hence the time less 123, but a point without digits or with ten of them is refused. The
// years run from 1 to 9999. The day must exist, so February 29 passes in 2024 and not in 2026. A
// second of 60 is refused, as is any ending other than a single Z.
const TimeCase time_cases[] = {
  { "2026-12-24T20:51:03.123Z", CHRISTMAS_EVE },
  { "2026-12-24T20:51:03.1239Z", CHRISTMAS_EVE },
  { "2026-12-24T20:51:03Z", CHRISTMAS_EVE - 123 },
  { "2024-02-29T00:00:00.5Z", G_GINT64_CONSTANT (1709164800500) },
  { "0001-01-01T00:00:00Z", G_GINT64_CONSTANT (-62135596800000) },
  { "9999-12-31T23:59:59.999Z", G_GINT64_CONSTANT (253402300799999) },
  { "0000-12-31T23:59:59Z", {} },
  { "2026-02-29T00:00:00Z", {} },
  { "2026-13-01T00:00:00Z", {} },
  { "2026-12-32T00:00:00Z", {} },
  { "2026-12-24T24:00:00Z", {} },
  { "2026-12-24T20:60:00Z", {} },
  { "2026-12-24T20:51:60Z", {} },
  { "2026-12-24 20:51:03Z", {} },
  { "2026-12-24T20:51:03", {} },
  { "2026-12-24T20:51:03.Z", {} },
  { "2026-12-24T20:51:03+01:00", {} },
  { "2026-12-24T20:51:03Zjunk", {} },
  { "+026-12-24T20:51:03Z", {} },
  { "2026-12-24T20:51:03.1234567890Z", {} },
  { "", {} },
};

GST_START_TEST (test_report_times)
{
  const TimeCase &c = time_cases[__i__];
  GST_INFO ("%s", c.text);
  // The text doubles as the label, so a failure names its own case.
  check_optional (c.text, gpsd_parse_time (c.text), c.ms);
}
GST_END_TEST;

/* Lines cut anywhere by the reads; one longer than the limit is skipped to
 * its end and the next is read. */
GST_START_TEST (test_report_lines_split)
{
  // Four lines go in and three come out. The one of GPSD_LINE_LIMIT + 1 bytes is dropped, while
  // the last, of exactly the limit, is kept. The first ends in CR LF and the others in LF alone,
  // and both endings must be gone from the result.
  const std::string stream = "{\"a\":1}\r\n" + std::string (GPSD_LINE_LIMIT + 1, 'x') +
                             "\n{\"b\":2}\n" + std::string (GPSD_LINE_LIMIT, 'y') + "\n";
  // Reads of 1 byte cut at every place, between CR and LF too. Reads of 7 end the first one right
  // after {"a":1}, before its CR LF. The last size feeds the whole stream at once.
  for (size_t chunk : { size_t (1), size_t (7), size_t (4096), stream.size () }) {
    // A new splitter for each size, since it carries an unfinished line, or the skipping of one,
    // from one feed to the next.
    GpsdLineSplitter splitter;
    // Declared outside the loop of reads: feed () must append the lines it completes and add to
    // the count, not start afresh.
    std::vector<std::string> lines;
    unsigned overlong = 0;
    // The last read is cut to what remains of the stream.
    for (size_t at = 0; at < stream.size (); at += chunk)
      splitter.feed (stream.data () + at, std::min (chunk, stream.size () - at), lines, overlong);
    fail_unless_equals_int (lines.size (), 3);
    fail_unless_equals_string (lines[0].c_str (), "{\"a\":1}");
    fail_unless_equals_string (lines[1].c_str (), "{\"b\":2}");
    fail_unless_equals_int (lines[2].size (), GPSD_LINE_LIMIT);
    // Counted once, no matter over how many reads the long line was spread.
    fail_unless_equals_int (overlong, 1);
  }
}
GST_END_TEST;

struct AddressCase
{
  const char *text;
  /* nullptr: refused. */
  const char *host;
  // Empty when the address is taken but names no port.
  const char *port;
};

const AddressCase address_cases[] = {
  { "gps.example.org:2948", "gps.example.org", "2948" },
  { "localhost", "localhost", "" },
  { "a-b.c1", "a-b.c1", "" },
  { "192.0.2.7", "192.0.2.7", "" },
  { ":3000", "", "3000" },
  { "host:00080", "host", "00080" },
  { "[2001:db8::1]:2950", "2001:db8::1", "2950" },
  { "[2001:db8::1]", "2001:db8::1", "" },
  { "2001:db8::1", "2001:db8::1", "" },
  { "2001:db8::1:2947", "2001:db8::1:2947", "" },
  { "::1", "::1", "" },
  { "", nullptr, nullptr },
  { ":", nullptr, nullptr },
  { "host:", nullptr, nullptr },
  { "host:0", nullptr, nullptr },
  { "host:65536", nullptr, nullptr },
  { "host:000080", nullptr, nullptr },
  { "host:12ab", nullptr, nullptr },
  { "host:http", nullptr, nullptr },
  { "host:+1", nullptr, nullptr },
  { "host: 1", nullptr, nullptr },
  { "[2001:db8::1", nullptr, nullptr },
  { "[2001:db8::1]x", nullptr, nullptr },
  { "[2001:db8::1]:", nullptr, nullptr },
  { "[host]:1", nullptr, nullptr },
  { "[192.0.2.7]:1", nullptr, nullptr },
  { "[]:1", nullptr, nullptr },
  { "fe80::1%eth0", nullptr, nullptr },
  { ":::", nullptr, nullptr },
  { "-bad-.example", nullptr, nullptr },
  { "bad-.example", nullptr, nullptr },
  { "a..b", nullptr, nullptr },
  { ".a", nullptr, nullptr },
  { "a.", nullptr, nullptr },
  { "1.2.3.4.5", nullptr, nullptr },
  { "256.1.1.1", nullptr, nullptr },
  { "1:2", nullptr, nullptr },
  { "host name", nullptr, nullptr },
  { "b\xc3\xbc" "cher.de", nullptr, nullptr },
  { "a;rm -rf /:2947", nullptr, nullptr },
};

GST_START_TEST (test_report_addresses)
{
  const AddressCase &c = address_cases[__i__];
  GST_INFO ("%s", c.text);
  // Filled with a marker so that a taken address must set both. For "localhost" the port has to
  // become empty and not stay as it was.
  std::string host = "before", port = "before";
  const bool taken = gpsd_split_address (c.text, host, port);
  fail_unless_equals_int (taken, c.host != nullptr);
  // A refused row has null pointers for its host and port, so there is nothing to compare; what a
  // refusal leaves in the two strings is not tested.
  if (taken) {
    fail_unless_equals_string (host.c_str (), c.host);
    fail_unless_equals_string (port.c_str (), c.port);
  }
}
GST_END_TEST;

/* Labels of 63 characters at most, names of 253. */
GST_START_TEST (test_report_address_lengths)
{
  std::string host, port;
  const std::string label (63, 'a');
  fail_unless (gpsd_split_address (label, host, port));
  // 64 characters, one too many for a label.
  fail_unless (!gpsd_split_address (label + "a", host, port));
  // Three labels of 63, three dots and one of 61 make 189 + 3 + 61 = 253, the longest name
  // allowed.
  const std::string name = label + "." + label + "." + label + "." + std::string (61, 'b');
  fail_unless_equals_int (name.size (), 253);
  // The port does not count towards the length of the name.
  fail_unless (gpsd_split_address (name + ":1", host, port));
  fail_unless_equals_string (host.c_str (), name.c_str ());
  // The last label grows to 62 characters, still short enough, so only the total of 254 can be the
  // reason for the refusal.
  fail_unless (!gpsd_split_address (name + "b", host, port));
}
GST_END_TEST;

} // namespace

static Suite *
gpsd_report_suite (void)
{
  Suite *s = suite_create ("exifmux-gpsd-report");

  TCase *report = tcase_create ("report");
  // The loop tests run from 0 up to, but not including, the number of rows. Taking that number
  // from the array means a row added to a table is run without a change here.
  tcase_add_loop_test (report, test_report_lines, 0, G_N_ELEMENTS (report_cases));
  tcase_add_loop_test (report, test_report_deviations, 0, G_N_ELEMENTS (deviation_cases));
  tcase_add_loop_test (report, test_report_attitude, 0, G_N_ELEMENTS (attitude_cases));
  tcase_add_test (report, test_report_long_lines);
  tcase_add_loop_test (report, test_report_times, 0, G_N_ELEMENTS (time_cases));
  tcase_add_test (report, test_report_lines_split);
  tcase_add_loop_test (report, test_report_addresses, 0, G_N_ELEMENTS (address_cases));
  tcase_add_test (report, test_report_address_lengths);
  suite_add_tcase (s, report);

  return s;
}

// The macro defines main () and calls the function named after its argument with "_suite"
// appended, so gpsd_report_suite must keep its name.
GST_CHECK_MAIN (gpsd_report);
