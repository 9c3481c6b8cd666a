/* exifmux tests: the gpsd fix tracker on a clock of the test's own, without
 * a socket or a wait
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <cmath>
#include <cstring>
#include <optional>
#include <initializer_list>
#include <string>
#include <vector>

#include "gpsdreport.h"
#include "gpsdtracker.h"

#include <gst/check/gstcheck.h>

namespace {

#define WHERE "gpsd.test:2947"
#define VERSION "{\"class\":\"VERSION\",\"release\":\"3.25\"}"
#define FIX3 "{\"class\":\"TPV\",\"device\":\"/dev/gps0\",\"mode\":3,\"lat\":48.5,\"lon\":11.25}"
#define FIX2 "{\"class\":\"TPV\",\"device\":\"/dev/gps0\",\"mode\":2,\"lat\":48.5,\"lon\":11.25}"
#define NO_FIX "{\"class\":\"TPV\",\"device\":\"/dev/gps0\",\"mode\":1}"
#define SKY "{\"class\":\"SKY\",\"hdop\":0.8,\"pdop\":1.5}"
#define PARTIAL3 "{\"class\":\"TPV\",\"device\":\"/dev/gps0\",\"mode\":3,\"altMSL\":100}"
#define BAD_COURSE \
  "{\"class\":\"TPV\",\"device\":\"/dev/gps0\",\"mode\":3,\"lat\":48.5,\"lon\":11.25,\"track\":400}"
#define GARBAGE "no report"
#define ATT "{\"class\":\"ATT\",\"device\":\"/dev/imu0\",\"heading\":10,\"pitch\":2,\"roll\":-3}"
#define BAD_PITCH "{\"class\":\"ATT\",\"device\":\"/dev/imu0\",\"heading\":10,\"pitch\":95,\"roll\":-3}"

enum Action
{
  /* Subscriber who comes with timeout seconds. */
  ADD,
  REMOVE,
  /* line read from gpsd. */
  LINE,
  OVERLONG,
  /* The connection ends by loss, with line as the error. */
  LOST,
  /* The fix deadline's source fires. */
  EXPIRE,
};

/* One step at at_ms on the test's clock, and what each subscriber is given:
 * its events ("KIND" or "KIND:part of its text", "FIX 3" with the mode,
 * joined by " | "), and its last fix ("3", "2 dop 0.8", "0"; nullptr: none
 * given). deadline_ms: the next fix deadline after the step (-1: none). */
struct Step
{
  gint64 at_ms;
  Action action;
  const char *line;
  const char *events[2];
  const char *fix[2];
  gint64 deadline_ms;
  int who = 0;
  gdouble timeout = 60.0;
  GpsdLoss loss = GpsdLoss::CLOSED;
};

struct TrackerCase
{
  const char *name;
  std::vector<Step> steps;
};

/* At 0 ms: the first subscriber comes with a timeout of 0.2 s, the second
 * with one of 60 s; gpsd answers (either, or the second one alone). */
const Step ADD_BRIEF = { 0, ADD, nullptr, { "", "" }, {}, -1, 0, 0.2 };
const Step ADD_PATIENT = { 0, ADD, nullptr, { "", "" }, {}, -1, 1, 60.0 };
const Step ANSWERED = { 0, LINE, VERSION, { "CONNECTED=" WHERE, "CONNECTED=" WHERE }, {}, -1 };
const Step ANSWERED_PATIENT = { 0, LINE, VERSION, { "", "CONNECTED=" WHERE }, {}, -1 };

const TrackerCase tracker_cases[] = {
  { "an attitude report neither renews nor ends the fix; an angle sent wrong is told once",
      { ADD_BRIEF, ADD_PATIENT, ANSWERED, { 0, LINE, FIX3, { "FIX 3", "FIX 3" }, { "3", "3" }, 200 },
          { 10, LINE, ATT, { "", "" }, {}, 200 },
          { 20, LINE, BAD_PITCH,
              { "TROUBLE=gpsd at " WHERE " reports a pitch out of range (95); taken as no attitude",
                  "TROUBLE:a pitch out of range (95)" },
              {}, 200 },
          { 30, LINE, BAD_PITCH, { "", "" }, {}, 200 },
          { 40, LINE, ATT, { "", "" }, {}, 200 },
          { 50, LINE, BAD_PITCH, { "TROUBLE:pitch", "TROUBLE:pitch" }, {}, 200 },
          { 200, EXPIRE, nullptr, { "NO_FIX:sent no fix for 0.2 s", "" }, { "0", nullptr }, 60000 },
          { 210, LINE, ATT, { "", "" }, {}, 60000 } } },
  { "each subscriber's fix lapses after its own timeout",
      { ADD_BRIEF, ADD_PATIENT, ANSWERED,
          { 100, LINE, FIX3, { "FIX 3", "FIX 3" }, { "3", "3" }, 300 },
          { 299, EXPIRE, nullptr, { "", "" }, {}, 300 },
          { 300, EXPIRE, nullptr,
              { "NO_FIX:gpsd at " WHERE " sent no fix for 0.2 s; frames carry no GPS until it sends "
                "one",
                  "" },
              { "0", nullptr }, 60100 },
          /* The next fix is gained again; the one held is not told again. */
          { 400, LINE, FIX3, { "FIX 3", "" }, { "3", "3" }, 600 },
          /* A fix renews the deadline. */
          { 550, LINE, FIX3, { "", "" }, { "3", "3" }, 750 },
          { 700, EXPIRE, nullptr, { "", "" }, {}, 750 } } },
  { "a new mode is told, the same one is not; mode 1 ends the fix",
      { ADD_BRIEF, ADD_PATIENT, ANSWERED, { 0, LINE, FIX3, { "FIX 3", "FIX 3" }, { "3", "3" }, 200 },
          { 10, LINE, FIX2, { "FIX 2", "FIX 2" }, { "2", "2" }, 210 },
          { 20, LINE, FIX2, { "", "" }, { "2", "2" }, 220 },
          { 30, LINE, NO_FIX, { "NO_FIX=", "NO_FIX=" }, { "0", "0" }, -1 },
          { 40, LINE, NO_FIX, { "", "" }, {}, -1 },
          { 50, LINE, "{\"class\":\"TPV\",\"mode\":0,\"lat\":48.5,\"lon\":11.25}", { "", "" }, {}, -1 },
          { 60, LINE, FIX3, { "FIX 3", "FIX 3" }, { "3", "3" }, 260 } } },
  /* gpsd sends partial reports within a cycle: they leave the fix, and its
   * deadline, as they are. */
  { "a fix mode without a position neither ends, renews nor changes the fix",
      { ADD_BRIEF, ADD_PATIENT, ANSWERED, { 0, LINE, FIX3, { "FIX 3", "FIX 3" }, { "3", "3" }, 200 },
          { 100, LINE, PARTIAL3, { "", "" }, {}, 200 },
          { 150, LINE, "{\"class\":\"TPV\",\"device\":\"/dev/gps0\",\"mode\":2}", { "", "" }, {}, 200 },
          { 200, EXPIRE, nullptr, { "NO_FIX:sent no fix for 0.2 s", "" }, { "0", nullptr }, 60000 },
          { 250, LINE, PARTIAL3, { "", "" }, {}, 60000 } } },
  { "a closed device ends the fix when it is the fix's",
      { ADD_PATIENT, ANSWERED_PATIENT, { 0, LINE, FIX3, { "", "FIX 3" }, { nullptr, "3" }, 60000 },
          { 10, LINE, "{\"class\":\"TPV\",\"device\":\"/dev/gps1\",\"mode\":1}", { "", "" }, {},
              60000 },
          { 20, LINE, "{\"class\":\"DEVICE\",\"path\":\"/dev/gps1\",\"activated\":0}", { "", "" }, {},
              60000 },
          { 30, LINE, "{\"class\":\"DEVICE\",\"path\":\"/dev/gps0\",\"activated\":\"2027-01-02\"}",
              { "", "" }, {}, 60000 },
          { 40, LINE, "{\"class\":\"DEVICE\",\"path\":\"/dev/gps0\",\"activated\":0}",
              { "", "NO_FIX:gpsd at " WHERE " reports the receiver /dev/gps0 closed; frames carry no "
                    "GPS until it sends a fix" },
              { nullptr, "0" }, -1 },
          /* A fix and a report without a device name may be about any
           * device. */
          { 50, LINE, "{\"class\":\"TPV\",\"mode\":3,\"lat\":48.5,\"lon\":11.25}", { "", "FIX 3" },
              { nullptr, "3" }, 60050 },
          { 60, LINE, "{\"class\":\"DEVICE\",\"path\":\"/dev/gps7\",\"activated\":0}",
              { "", "NO_FIX:reports the receiver /dev/gps7 closed" }, { nullptr, "0" }, -1 },
          { 70, LINE, FIX3, { "", "FIX 3" }, { nullptr, "3" }, 60070 },
          { 80, LINE, "{\"class\":\"DEVICE\",\"activated\":0}",
              { "", "NO_FIX:reports its receiver closed" }, { nullptr, "0" }, -1 } } },
  /* A value sent wrong is told once per run of reports that send it so. */
  { "troubles are told once while they last",
      { ADD_PATIENT, ANSWERED_PATIENT,
          { 0, LINE, BAD_COURSE, { "", "FIX 3 | TROUBLE:reports a course out of range (400)" },
              { nullptr, "3" }, 60000 },
          { 10, LINE, BAD_COURSE, { "", "" }, { nullptr, "3" }, 60010 },
          { 20, LINE, FIX3, { "", "" }, { nullptr, "3" }, 60020 },
          { 30, LINE, BAD_COURSE, { "", "TROUBLE:course out of range (400)" }, { nullptr, "3" },
              60030 },
          { 40, LINE, GARBAGE,
              { "", "TROUBLE:gpsd at " WHERE " sent a line that is no JSON report; skipped" }, {},
              60030 },
          { 50, LINE, GARBAGE, { "", "" }, {}, 60030 },
          { 60, OVERLONG, nullptr, { "", "TROUBLE:sent a line longer than 65536 bytes; skipped" },
              {}, 60030 },
          { 70, OVERLONG, nullptr, { "", "" }, {}, 60030 },
          { 80, LINE, SKY, { "", "" }, { nullptr, "3 dop 1.5" }, 60030 },
          { 90, LINE, GARBAGE, { "", "TROUBLE:no JSON report" }, {}, 60030 },
          { 100, OVERLONG, nullptr, { "", "TROUBLE:longer than" }, {}, 60030 } } },
  /* The position is told with the end of the fix, to the others once. */
  { "a position out of range ends the fix",
      { ADD_BRIEF, ADD_PATIENT, ANSWERED, { 0, LINE, FIX3, { "FIX 3", "FIX 3" }, { "3", "3" }, 200 },
          { 200, EXPIRE, nullptr, { "NO_FIX", "" }, { "0", nullptr }, 60000 },
          { 210, LINE, "{\"class\":\"TPV\",\"mode\":3,\"lat\":90.5,\"lon\":1}",
              { "TROUBLE:reports a position out of range (latitude 90.5, longitude 1); taken as no "
                "fix",
                  "NO_FIX:reports a position out of range" },
              { nullptr, "0" }, -1 },
          { 220, LINE, "{\"class\":\"TPV\",\"mode\":3,\"lat\":90.5,\"lon\":1}", { "", "" }, {}, -1 } } },
  { "a SKY report gives the fix held its DOP, and the fixes to come",
      { ADD_PATIENT, ANSWERED_PATIENT, { 0, LINE, FIX3, { "", "FIX 3" }, { nullptr, "3" }, 60000 },
          { 10, LINE, SKY, { "", "" }, { nullptr, "3 dop 1.5" }, 60000 },
          { 20, LINE, SKY, { "", "" }, {}, 60000 },
          { 30, LINE, FIX2, { "", "FIX 2" }, { nullptr, "2 dop 0.8" }, 60030 },
          { 40, LINE, "{\"class\":\"SKY\",\"hdop\":0.6,\"pdop\":-1}",
              { "", "TROUBLE:reports a PDOP out of range (-1); taken as no DOP" },
              { nullptr, "2 dop 0.6" }, 60030 } } },
  /* A loss ends every fix and the DOP; those without a fix are told the
   * outage once, and one that comes during it too. */
  { "a lost connection ends the fix until gpsd is back",
      { ADD_BRIEF, ADD_PATIENT, ANSWERED, { 0, LINE, SKY, { "", "" }, {}, -1 },
          { 0, LINE, FIX3, { "FIX 3", "FIX 3" }, { "3 dop 1.5", "3 dop 1.5" }, 200 },
          { 200, EXPIRE, nullptr, { "NO_FIX", "" }, { "0", nullptr }, 60000 },
          { 300, LOST, nullptr,
              { "TROUBLE:gpsd at " WHERE " went away; frames carry no GPS until it is back",
                  "NO_FIX:gpsd at " WHERE " went away; frames carry no GPS until it is back" },
              { nullptr, "0" }, -1 },
          { 1300, LOST, "Connection refused", { "", "" }, {}, -1 },
          { 1400, REMOVE, nullptr, { "", "" }, {}, -1, 1 },
          { 1500, ADD, nullptr, { "", "TROUBLE:went away" }, {}, -1, 1 },
          { 1600, LINE, VERSION, { "CONNECTED:" WHERE, "CONNECTED:" WHERE }, {}, -1 },
          { 1700, LINE, FIX3, { "FIX 3", "FIX 3" }, { "3", "3" }, 1900 } } },
  { "a gpsd that never answers is told once",
      { ADD_PATIENT,
          { 3000, LOST, nullptr, { "", "TROUBLE:gpsd at " WHERE " does not answer within 3 s" }, {},
              -1, 0, 60.0, GpsdLoss::SILENT },
          { 4000, LOST, nullptr, { "", "" }, {}, -1, 0, 60.0, GpsdLoss::UNREACHABLE },
          { 4100, ADD, nullptr, { "TROUBLE:does not answer within 3 s", "" }, {}, -1, 0, 0.2 } } },
  { "an unreachable gpsd says why",
      { ADD_PATIENT,
          { 0, LOST, "Connection refused",
              { "", "TROUBLE:gpsd is not reachable at " WHERE ": Connection refused; frames carry no "
                    "GPS until it answers" },
              {}, -1, 0, 60.0, GpsdLoss::UNREACHABLE } } },
  { "a gpsd that closes without answering",
      { ADD_PATIENT,
          { 0, LOST, nullptr, { "", "TROUBLE:gpsd at " WHERE " closed the connection without answering" },
              {}, -1 } } },
  /* A subscriber that comes later is told the fix while it is younger than
   * its own timeout; one that went is given nothing. */
  { "a subscriber that comes is told what the others know",
      { ADD_PATIENT, ANSWERED_PATIENT, { 0, LINE, FIX2, { "", "FIX 2" }, { nullptr, "2" }, 60000 },
          { 100, ADD, nullptr, { "CONNECTED:" WHERE " | FIX 2", "" }, { "2", nullptr }, 300, 0, 0.3 },
          { 300, EXPIRE, nullptr, { "NO_FIX", "" }, { "0", nullptr }, 60000 },
          { 300, REMOVE, nullptr, { "", "" }, {}, 60000 },
          { 300, ADD, nullptr, { "CONNECTED:" WHERE, "" }, {}, 60000, 0, 0.3 },
          { 400, REMOVE, nullptr, { "", "" }, {}, 60000 },
          { 500, LINE, FIX3, { "", "FIX 3" }, { nullptr, "3" }, 60500 } } },
};

/* The subscribers are told apart by address. */
int subscribers[2];

std::string
format_event (const GpsdEvent &event)
{
  static const char *const kinds[] = { "CONNECTED", "FIX", "NO_FIX", "TROUBLE" };
  std::string text = kinds[event.kind];
  if (event.kind == GpsdEvent::FIX)
    text += " " + std::to_string (event.mode);
  return event.text.empty () ? text : text + ":" + event.text;
}

std::string
format_fix (const GpsdFix &fix)
{
  if (!fix.dop)
    return std::to_string (fix.mode);
  g_autofree gchar *text = g_strdup_printf ("%d dop %g", fix.mode, *fix.dop);
  return text;
}

/* @want is "KIND" (any text), "KIND:part of the text" or "KIND=the text". */
bool
event_matches (const std::string &event, const std::string &want)
{
  const size_t mark = want.find_first_of (":=");
  const std::string kind = want.substr (0, mark);
  if (event.compare (0, kind.size (), kind) != 0 ||
      (event.size () > kind.size () && event[kind.size ()] != ':'))
    return false;
  const std::string text = event.size () > kind.size () ? event.substr (kind.size () + 1) : "";
  if (mark == std::string::npos)
    return true;
  const std::string part = want.substr (mark + 1);
  return want[mark] == '=' ? text == part : text.find (part) != std::string::npos;
}

/* @got against @want, events joined by " | ", in order. */
bool
events_match (const std::vector<std::string> &got, const char *want)
{
  g_auto (GStrv) parts = g_strsplit (want, " | ", -1);
  const guint count = want[0] != '\0' ? g_strv_length (parts) : 0;
  if (count != got.size ())
    return false;
  for (guint i = 0; i < count; i++)
    if (!event_matches (got[i], parts[i]))
      return false;
  return true;
}

/* @line, read with @parser, to @tracker, received at @now_real (by
 * default at @now). */
void
feed (GpsdTracker &tracker, JsonParser *parser, const char *line, gint64 now, GpsdChanges &changes,
    std::optional<gint64> now_real = std::nullopt)
{
  GpsdReport report;
  gpsd_read_report (parser, line, strlen (line), report);
  tracker.report (report, now, now_real.value_or (now), changes);
}

void
run_step (GpsdTracker &tracker, JsonParser *parser, const Step &step, GpsdChanges &changes)
{
  const gint64 now = step.at_ms * 1000;
  switch (step.action) {
    case ADD:
      tracker.add (&subscribers[step.who], step.timeout, now, changes);
      break;
    case REMOVE:
      tracker.remove (&subscribers[step.who]);
      break;
    case LINE:
      feed (tracker, parser, step.line, now, changes);
      break;
    case OVERLONG:
      tracker.overlong (changes);
      break;
    case LOST:
      tracker.lost (step.loss, step.line, changes);
      break;
    case EXPIRE:
      tracker.expire (now, changes);
      break;
  }
}

GST_START_TEST (test_tracker_steps)
{
  const TrackerCase &c = tracker_cases[__i__];
  GST_INFO ("%s", c.name);
  GpsdTracker tracker (WHERE, 3);
  JsonParser *parser = json_parser_new ();
  for (size_t n = 0; n < c.steps.size (); n++) {
    const Step &step = c.steps[n];
    GpsdChanges changes;
    run_step (tracker, parser, step, changes);
    for (int who = 0; who < 2; who++) {
      std::vector<std::string> events;
      std::string fix = "(none)";
      for (const GpsdChange &change : changes) {
        fail_unless (
            change.fix || change.event || change.sample || change.clock_offset || change.attitude,
            "%s, step %zu: an empty change", c.name, n);
        if (change.subscriber != &subscribers[who])
          continue;
        if (change.fix)
          fix = format_fix (*change.fix);
        if (change.event)
          events.push_back (format_event (*change.event));
      }
      std::string told;
      for (const std::string &event : events)
        told += (told.empty () ? "" : " | ") + event;
      fail_unless (events_match (events, step.events[who]),
          "%s, step %zu, subscriber %d: told \"%s\", want \"%s\"", c.name, n, who, told.c_str (),
          step.events[who]);
      const char *want_fix = step.fix[who] != nullptr ? step.fix[who] : "(none)";
      fail_unless (fix == want_fix, "%s, step %zu, subscriber %d: fix %s, want %s", c.name, n, who,
          fix.c_str (), want_fix);
    }
    const gint64 deadline = tracker.next_deadline ();
    fail_unless (deadline == (step.deadline_ms < 0 ? -1 : step.deadline_ms * 1000),
        "%s, step %zu: next deadline %" G_GINT64_FORMAT " us, want %" G_GINT64_FORMAT " ms", c.name,
        n, deadline, step.deadline_ms);
  }
  g_object_unref (parser);
}
GST_END_TEST;

/* A tracker whose subscribers came with @timeouts at 0 ms, and then read
 * gpsd's VERSION and @line. */
struct AnsweredTracker
{
  AnsweredTracker (std::initializer_list<gdouble> timeouts, const char *line)
  {
    int *subscriber = subscribers;
    for (gdouble timeout : timeouts)
      tracker.add (subscriber++, timeout, 0, changes);
    for (const char *report : { VERSION, line })
      feed (tracker, parser, report, 0, changes);
  }
  ~AnsweredTracker () { g_object_unref (parser); }

  GpsdTracker tracker{ WHERE, 3 };
  JsonParser *parser = json_parser_new ();
  GpsdChanges changes;
};

/* A subscriber's fix is given before its event, and the values left out
 * after the fix that lacks them. */
GST_START_TEST (test_tracker_order)
{
  AnsweredTracker answered ({ 60 }, BAD_COURSE);
  const GpsdChanges &changes = answered.changes;
  fail_unless_equals_int (changes.size (), 3);
  fail_unless (!changes[0].fix && changes[0].event->kind == GpsdEvent::CONNECTED);
  fail_unless (changes[1].fix && changes[1].event->kind == GpsdEvent::FIX);
  fail_unless (!changes[1].fix->track, "a course out of range in the fix");
  fail_unless_equals_float (changes[1].event->latitude, 48.5);
  fail_unless_equals_float (changes[1].event->longitude, 11.25);
  fail_unless (!changes[2].fix && changes[2].event->kind == GpsdEvent::TROUBLE);
}
GST_END_TEST;

/* Timeouts that are no number of seconds hold no fix; long ones are cut to
 * a day. */
GST_START_TEST (test_tracker_timeout_bounds)
{
  AnsweredTracker answered ({ 1e9, -1 }, FIX3);
  GpsdTracker &tracker = answered.tracker;
  fail_unless_equals_int64 (tracker.next_deadline (), 0);
  GpsdChanges changes;
  tracker.expire (0, changes);
  fail_unless_equals_int (changes.size (), 1);
  fail_unless (changes[0].subscriber == &subscribers[1]);
  fail_unless_equals_int64 (tracker.next_deadline (), G_GINT64_CONSTANT (86400) * G_USEC_PER_SEC);
}
GST_END_TEST;

/* ---- the samples of the fixes and their clock ------------------------- */

/* 2026-12-24T20:51:03Z and the seconds after it, in microseconds. */
constexpr gint64 EPOCH_US = G_GINT64_CONSTANT (1798145463) * G_USEC_PER_SEC;
constexpr gint64 SECOND_US = G_USEC_PER_SEC;

std::string
timed_tpv (int second, const char *extra = "")
{
  g_autofree gchar *line = g_strdup_printf ("{\"class\":\"TPV\",\"device\":\"/dev/gps0\","
                                            "\"mode\":3,\"lat\":48.5,\"lon\":11.25,"
                                            "\"time\":\"2026-12-24T20:51:%02d.000Z\","
                                            "\"eph\":3.5,\"epv\":6%s}",
      3 + second, extra);
  return line;
}

std::string
gst (int second, const char *deviations)
{
  g_autofree gchar *line = g_strdup_printf (
      "{\"class\":\"GST\",\"time\":\"2026-12-24T20:51:%02d.000Z\",%s}", 3 + second, deviations);
  return line;
}

/* What @changes give subscriber @who. */
struct Given
{
  std::vector<PositionSample> samples;
  std::vector<gdouble> clock;
  std::vector<GpsdEvent::Kind> events;
  int fixes = 0;
};

Given
given (const GpsdChanges &changes, int who)
{
  Given g;
  for (const GpsdChange &change : changes) {
    if (change.subscriber != &subscribers[who])
      continue;
    g.fixes += change.fix.has_value ();
    if (change.sample)
      g.samples.push_back (*change.sample);
    if (change.clock_offset)
      g.clock.push_back (*change.clock_offset);
    if (change.event)
      g.events.push_back (change.event->kind);
  }
  return g;
}

/* Each TPV with a fix and a time is a sample keyed by that time, on the
 * receipt's clock when the clocks agree; the GST deviations of its epoch,
 * before or after it, are its accuracies; a TPV without a time is no
 * sample. */
GST_START_TEST (test_tracker_samples)
{
  AnsweredTracker answered ({ 60 }, VERSION);
  GpsdTracker &tracker = answered.tracker;
  JsonParser *parser = answered.parser;

  GpsdChanges changes;
  feed (tracker, parser, timed_tpv (0).c_str (), 100, changes, EPOCH_US + 150000);
  Given g = given (changes, 0);
  fail_unless_equals_int (g.fixes, 1);
  fail_unless_equals_int (g.samples.size (), 1);
  fail_unless (g.clock.empty (), "a synchronised clock told");
  const PositionSample &sample = g.samples[0];
  fail_unless_equals_int64 (sample.gps_time_us, EPOCH_US);
  fail_unless_equals_int64 (sample.instant_us, EPOCH_US);
  fail_unless_equals_int (sample.mode, 3);
  fail_unless_equals_float (sample.latitude, 48.5);
  fail_unless_equals_float (*sample.eph, 3.5);
  fail_unless_equals_float (*sample.epv, 6.0);
  fail_unless (!sample.sigma_horizontal && !sample.sigma_vertical);

  /* The GST of that epoch after it: the sample again, with them; the
   * larger of the latitude's and the longitude's deviations. */
  changes.clear ();
  feed (tracker, parser, gst (0, "\"lat\":0.8,\"lon\":1.2,\"alt\":2.5").c_str (), 200, changes);
  g = given (changes, 0);
  fail_unless_equals_int (g.fixes, 0);
  fail_unless_equals_int (g.samples.size (), 1);
  fail_unless_equals_int64 (g.samples[0].gps_time_us, EPOCH_US);
  fail_unless_equals_float (*g.samples[0].sigma_horizontal, 1.2);
  fail_unless_equals_float (*g.samples[0].sigma_vertical, 2.5);

  /* Before it: taken with the TPV of its epoch. */
  changes.clear ();
  feed (tracker, parser, gst (1, "\"lat\":0.5,\"lon\":0.4").c_str (), 300, changes);
  fail_unless (given (changes, 0).samples.empty (), "a sample from a GST of another epoch");
  feed (tracker, parser, timed_tpv (1).c_str (), 400, changes, EPOCH_US + SECOND_US + 150000);
  g = given (changes, 0);
  fail_unless_equals_int (g.samples.size (), 1);
  fail_unless_equals_float (*g.samples[0].sigma_horizontal, 0.5);
  fail_unless (!g.samples[0].sigma_vertical, "no altitude deviation was sent");

  /* A GST of an older epoch is none of the next sample's. */
  changes.clear ();
  feed (tracker, parser, timed_tpv (2).c_str (), 500, changes, EPOCH_US + 2 * SECOND_US + 150000);
  g = given (changes, 0);
  fail_unless (!g.samples[0].sigma_horizontal, "deviations of another epoch");

  /* A deviation sent wrong is told, and left out. */
  changes.clear ();
  feed (tracker, parser, gst (2, "\"lat\":-1,\"lon\":0.4,\"alt\":1").c_str (), 600, changes);
  g = given (changes, 0);
  fail_unless (g.events.size () == 1 && g.events[0] == GpsdEvent::TROUBLE);
  fail_unless (!g.samples[0].sigma_horizontal && *g.samples[0].sigma_vertical == 1.0);

  /* No time, no sample; the fix as before. */
  changes.clear ();
  feed (tracker, parser, FIX3, 700, changes);
  g = given (changes, 0);
  fail_unless_equals_int (g.fixes, 1);
  fail_unless (g.samples.empty (), "a sample without a time");
}
GST_END_TEST;

/* GPS times 2 h ahead of the receipts: the offset, the latency included,
 * told once, and to a subscriber that comes later; the samples moved onto
 * the receipts' clock. */
GST_START_TEST (test_tracker_clock)
{
  AnsweredTracker answered ({ 60 }, VERSION);
  GpsdTracker &tracker = answered.tracker;
  JsonParser *parser = answered.parser;
  const gint64 ahead = G_GINT64_CONSTANT (7200) * G_USEC_PER_SEC;
  const gint64 latencies[] = { 400000, 150000, 900000 };

  std::vector<gdouble> told;
  for (int epoch = 0; epoch < 3; epoch++) {
    GpsdChanges changes;
    const gint64 receipt = EPOCH_US - ahead + epoch * SECOND_US + latencies[epoch];
    feed (tracker, parser, timed_tpv (epoch).c_str (), epoch, changes, receipt);
    Given g = given (changes, 0);
    told.insert (told.end (), g.clock.begin (), g.clock.end ());
    fail_unless_equals_int (g.samples.size (), 1);
    fail_unless_equals_int64 (g.samples[0].gps_time_us, EPOCH_US + epoch * SECOND_US);
    /* The least difference so far: 0.4 s, then 0.15 s. */
    const gint64 least = epoch == 0 ? 400000 : 150000;
    fail_unless_equals_int64 (
        g.samples[0].instant_us, EPOCH_US - ahead + epoch * SECOND_US + least);
  }
  fail_unless_equals_int (told.size (), 1);
  fail_unless (std::fabs (told[0] - (-7200.0 + 0.4)) < 1e-9, "told %f", told[0]);

  GpsdChanges changes;
  tracker.add (&subscribers[1], 60, 10, changes);
  const Given later = given (changes, 1);
  fail_unless (later.clock.size () == 1 && std::fabs (later.clock[0] - (-7200.0 + 0.15)) < 1e-9);
  fail_unless_equals_int (later.samples.size (), 1);
}
GST_END_TEST;

std::string
timed_att (int second, int ms, const char *angles)
{
  g_autofree gchar *line = g_strdup_printf (
      "{\"class\":\"ATT\",\"time\":\"2026-12-24T20:51:%02d.%03dZ\",%s}", 3 + second, ms, angles);
  return line;
}

std::vector<AttitudeSample>
attitudes (const GpsdChanges &changes, int who)
{
  std::vector<AttitudeSample> samples;
  for (const GpsdChange &change : changes)
    if (change.subscriber == &subscribers[who] && change.attitude)
      samples.push_back (*change.attitude);
  return samples;
}

/* Each ATT with a heading, a pitch and a roll in range is every
 * subscriber's attitude sample, on the clock the TPV reports found (at its
 * receipt without a time); anything less is none. */
GST_START_TEST (test_tracker_attitude)
{
  AnsweredTracker answered ({ 60, 0.2 }, VERSION);
  GpsdTracker &tracker = answered.tracker;
  JsonParser *parser = answered.parser;

  GpsdChanges changes;
  feed (tracker, parser, timed_att (0, 250, "\"heading\":359.5,\"pitch\":-4.5,\"roll\":170").c_str (),
      10, changes, EPOCH_US + 300000);
  for (int who = 0; who < 2; who++) {
    const std::vector<AttitudeSample> got = attitudes (changes, who);
    fail_unless_equals_int (got.size (), 1);
    fail_unless_equals_int64 (got[0].instant_us, EPOCH_US + 250000);
    fail_unless_equals_float (got[0].yaw, 359.5);
    fail_unless_equals_float (got[0].pitch, -4.5);
    fail_unless_equals_float (got[0].roll, 170.0);
  }
  fail_unless (given (changes, 0).events.empty () && given (changes, 0).fixes == 0);

  /* A heading alone, or an angle out of range: no sample. */
  for (const char *angles : { "\"heading\":12", "\"heading\":12,\"pitch\":1",
           "\"heading\":12,\"pitch\":1,\"roll\":181", "\"heading\":-12,\"pitch\":1,\"roll\":1" }) {
    changes.clear ();
    feed (tracker, parser, timed_att (0, 300, angles).c_str (), 20, changes, EPOCH_US + 350000);
    fail_unless (attitudes (changes, 0).empty (), "a sample from %s", angles);
  }

  /* Without a time: at its receipt. */
  changes.clear ();
  feed (tracker, parser, "{\"class\":\"ATT\",\"heading\":1,\"pitch\":2,\"roll\":3}", 30, changes,
      EPOCH_US + 400000);
  fail_unless_equals_int (attitudes (changes, 1).size (), 1);
  fail_unless_equals_int64 (attitudes (changes, 1)[0].instant_us, EPOCH_US + 400000);

  /* GPS times 2 h ahead of the receipts: the ATT's time moved as the
   * fixes' are. */
  const gint64 ahead = G_GINT64_CONSTANT (7200) * G_USEC_PER_SEC;
  changes.clear ();
  feed (tracker, parser, timed_tpv (1).c_str (), 40, changes, EPOCH_US - ahead + SECOND_US + 150000);
  changes.clear ();
  feed (tracker, parser, timed_att (1, 500, "\"heading\":90,\"pitch\":0,\"roll\":0").c_str (), 50,
      changes, EPOCH_US - ahead + SECOND_US + 600000);
  fail_unless_equals_int (attitudes (changes, 0).size (), 1);
  fail_unless_equals_int64 (
      attitudes (changes, 0)[0].instant_us, EPOCH_US - ahead + SECOND_US + 500000 + 150000);
}
GST_END_TEST;

} // namespace

static Suite *
gpsd_tracker_suite (void)
{
  Suite *s = suite_create ("exifmux-gpsd-tracker");
  TCase *tracker = tcase_create ("tracker");
  tcase_add_loop_test (tracker, test_tracker_steps, 0, G_N_ELEMENTS (tracker_cases));
  tcase_add_test (tracker, test_tracker_order);
  tcase_add_test (tracker, test_tracker_timeout_bounds);
  tcase_add_test (tracker, test_tracker_samples);
  tcase_add_test (tracker, test_tracker_clock);
  tcase_add_test (tracker, test_tracker_attitude);
  suite_add_tcase (s, tracker);
  return s;
}

GST_CHECK_MAIN (gpsd_tracker);
