/* exifmux tests: the capture time and the time texts, without a pipeline
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include "capturetime.h"
#include "exiftime.h"

#include "zonescope.h"

#include <gst/check/gstcheck.h>

namespace {

constexpr gint64 NS = 1000000000;

struct ZoneCase
{
  const char *zone;
  gint64 unix_seconds;
  const char *date_time, *offset;
};

/* 2024-01-15 12:34:56.789 UTC and 2024-07-15 12:34:56.789 UTC. */
constexpr gint64 WINTER = 1705322096;
constexpr gint64 SUMMER = 1721046896;

const ZoneCase zone_cases[] = {
  { "UTC", WINTER, "2024:01:15 12:34:56", "+00:00" },
  { "Asia/Kolkata", WINTER, "2024:01:15 18:04:56", "+05:30" },
  { "Asia/Kolkata", SUMMER, "2024:07:15 18:04:56", "+05:30" },
  { "America/St_Johns", WINTER, "2024:01:15 09:04:56", "-03:30" },
  { "America/St_Johns", SUMMER, "2024:07:15 10:04:56", "-02:30" },
};

} // namespace

/* A known instant in the process's zone, and the same instant as a
 * "datetime" tag in that zone, give the same three texts. */
GST_START_TEST (test_time_in_zones)
{
  const ZoneCase &c = zone_cases[__i__];
  ZoneScope zone (c.zone);
  const gint64 unix_ns = c.unix_seconds * NS + 789654321;

  LocalTimeFormatter formatter;
  ExifTime local{};
  fail_unless (formatter.format (unix_ns, local));
  fail_unless_equals_string (local.date_time, c.date_time);
  fail_unless_equals_string (local.sub_sec, "789");
  fail_unless_equals_string (local.offset, c.offset);

  g_autoptr (GTimeZone) tz = g_time_zone_new_identifier (c.zone);
  fail_unless (tz != nullptr, "no zone %s", c.zone);
  g_autoptr (GDateTime) utc = g_date_time_new_from_unix_utc (c.unix_seconds);
  g_autoptr (GDateTime) precise = g_date_time_add (utc, 789654);
  g_autoptr (GDateTime) there = g_date_time_to_timezone (precise, tz);
  g_autoptr (GstDateTime) tag = gst_date_time_new_from_g_date_time (g_date_time_ref (there));
  ExifTime tagged{};
  fail_unless (exif_time_from_date_time (tag, tagged));
  fail_unless_equals_string (tagged.date_time, c.date_time);
  fail_unless_equals_string (tagged.sub_sec, "789");
  fail_unless_equals_string (tagged.offset, c.offset);
}
GST_END_TEST;

/* The cached text of a second is left when an instant falls into another
 * one, either way, and instants before the epoch fall into their own second. */
GST_START_TEST (test_time_formatter_seconds)
{
  ZoneScope zone ("UTC");
  struct
  {
    gint64 unix_ns;
    const char *date_time, *sub_sec;
  } const steps[] = {
    { WINTER * NS + 999999999, "2024:01:15 12:34:56", "999" },
    { WINTER * NS + 999000000, "2024:01:15 12:34:56", "999" },
    { (WINTER + 1) * NS, "2024:01:15 12:34:57", "000" },
    { WINTER * NS + 1000000, "2024:01:15 12:34:56", "001" },
    { -1, "1969:12:31 23:59:59", "999" },
    { -NS - NS / 2, "1969:12:31 23:59:58", "500" },
    { 0, "1970:01:01 00:00:00", "000" },
    { G_MAXINT64, "2262:04:11 23:47:16", "854" },
  };
  LocalTimeFormatter formatter;
  for (const auto &step : steps) {
    ExifTime time{};
    fail_unless (formatter.format (step.unix_ns, time));
    fail_unless_equals_string (time.date_time, step.date_time);
    fail_unless_equals_string (time.sub_sec, step.sub_sec);
    fail_unless_equals_string (time.offset, "+00:00");
  }
}
GST_END_TEST;

/* A "datetime" tag gives what it has: no sub-seconds without them, no zone
 * without a time, nothing without a day. */
GST_START_TEST (test_time_from_partial_date_time)
{
  struct
  {
    const char *name;
    GstDateTime *value;
    bool ok;
    const char *date_time, *sub_sec, *offset;
  } const cases[] = {
    { "year only", gst_date_time_new_y (2024), false, "", "", "" },
    { "year and month", gst_date_time_new_ym (2024, 2), false, "", "", "" },
    { "a day", gst_date_time_new_ymd (2024, 2, 29), true, "2024:02:29 00:00:00", "", "" },
    { "minutes", gst_date_time_new (-3.5, 2024, 2, 29, 23, 59, -1), true, "2024:02:29 23:59:00", "",
        "-03:30" },
    { "whole seconds", gst_date_time_new (0.0, 2024, 2, 29, 23, 59, 58.0), true,
        "2024:02:29 23:59:58", "", "+00:00" },
    { "milliseconds", gst_date_time_new (1.0, 1, 1, 1, 0, 0, 0.001), true, "0001:01:01 00:00:00",
        "001", "+01:00" },
  };
  for (const auto &c : cases) {
    fail_unless (c.value != nullptr, "%s", c.name);
    ExifTime time{};
    fail_unless_equals_int (exif_time_from_date_time (c.value, time), c.ok);
    if (c.ok) {
      fail_unless_equals_string (time.date_time, c.date_time);
      fail_unless_equals_string (time.sub_sec, c.sub_sec);
      fail_unless_equals_string (time.offset, c.offset);
    }
    gst_date_time_unref (c.value);
  }
}
GST_END_TEST;

static Suite *
time_suite (void)
{
  Suite *s = suite_create ("exifmux-core-time");

  TCase *time = tcase_create ("time");
  tcase_add_loop_test (time, test_time_in_zones, 0, G_N_ELEMENTS (zone_cases));
  tcase_add_test (time, test_time_formatter_seconds);
  tcase_add_test (time, test_time_from_partial_date_time);
  suite_add_tcase (s, time);

  return s;
}

GST_CHECK_MAIN (time);
