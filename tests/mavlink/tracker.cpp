/* exifmux tests: the MAVLink tracker on a clock of the test's own, without
 * a socket or a wait
 * Copyright (C) 2027 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "framebuilder.h"
#include "mavlinkclient.h"
#include "mavlinkreader.h"
#include "mavlinksubscriber.h"
#include "mavlinktracker.h"

#include <gst/check/gstcheck.h>

using namespace mavtest;

namespace {

// Drives a MavlinkTracker through timed steps and checks the changes it hands back for its
// subscribers: events, fixes, samples, attitudes and clock offsets. run () turns each step of a
// table row into one tracker call and gathers the changes in an Outcome, which the row's event
// list and check function then judge. Two more tests cover a subscriber that joins late and the
// attitudes a MavlinkSubscriber holds. Time moves only through the values passed in. WHERE is a
// macro because the table joins it to string literals.
#define WHERE "udp://:14550"

/* The system's real time at the test's 0 ms: 2027-01-01. */
constexpr gint64 REAL0 = G_GINT64_CONSTANT (1798761600000000);
// Far from REAL0, so a monotonic time used as a real one, or the reverse, gives a result that is
// plainly off. Both are in microseconds.
constexpr gint64 MONO0 = G_GINT64_CONSTANT (1000000000);

enum Action
{
  /* frame read from system. */
  FRAME,
  /* A read done. */
  READ_DONE,
  // Time has passed with nothing read; the tracker looks whether a fix has lapsed.
  EXPIRE,
  // The connection is gone, which ends a fix at once, whatever its timeout.
  LOST,
};

/* One step at at_ms on the test's clocks; the frame is received latency_ms
 * after it was sent. */
struct Step
{
  // Milliseconds after both MONO0 and REAL0, at which the step is received. A latency is made by
  // the gap to the boot time inside the frame: sent at boot 60000, which stands for 0 ms, and
  // received at 40. Steps run in the order listed; nothing sorts them.
  gint64 at_ms;
  Action action;
  Bytes frame = {};
};

struct Outcome
{
  /* The events, "KIND" or "KIND:part of its text", joined by " | ". */
  std::string events;
  std::vector<PositionSample> samples;
  std::vector<MavlinkAttitudeReading> attitudes;
  std::vector<gdouble> clock_offsets;
  // Mode of the last fix told. It stays -1 if no change carried one, which differs from 0, a fix
  // that was ended.
  int mode = -1;
};

struct TrackerCase
{
  const char *name;
  guint8 system;
  // In seconds. Rows that are not about the lapse use 60, longer than their steps last, so that it
  // cannot interfere.
  gdouble timeout;
  std::vector<Step> steps;
  const char *events;
  // May be nullptr for a row whose events say enough.
  std::function<void (const char *name, const Outcome &)> check;
};

// The names are matched against the event lists of the table, so they have to be spelled as there.
const char *
kind_name (GpsdEvent::Kind kind)
{
  switch (kind) {
    case GpsdEvent::CONNECTED: return "CONNECTED";
    case GpsdEvent::FIX: return "FIX";
    case GpsdEvent::NO_FIX: return "NO_FIX";
    case GpsdEvent::TROUBLE: return "TROUBLE";
  }
  return "?";
}

Outcome
run (const TrackerCase &c)
{
  MavlinkTracker tracker (WHERE, c.system);
  MavlinkChanges changes;
  // Only its address matters: it is the key by which the tracker names the subscriber in its
  // changes.
  int subscriber = 0;
  Outcome out;
  tracker.add (&subscriber, c.timeout, MONO0, changes);
  for (const Step &step : c.steps) {
    const gint64 now = MONO0 + step.at_ms * 1000, now_real = REAL0 + step.at_ms * 1000;
    if (step.action == FRAME) {
      // A reader for each frame, so that nothing is left over from the step before. The frame has
      // to pass the reader even where its values are out of range, as the tracker is what is
      // tested.
      MavlinkReader reader;
      std::vector<MavlinkFrame> frames;
      reader.feed (step.frame.data (), step.frame.size (), frames);
      fail_unless_equals_int (frames.size (), 1);
      tracker.frame (frames[0], now, now_real, changes);
    } else if (step.action == READ_DONE) {
      // The text is passed as a function and turns up in the TROUBLE event, "(3 bad CRC)". Four
      // such steps in a row, from 0 to 5000 ms, give one TROUBLE; it can come again only after a
      // valid frame.
      tracker.read_done (now, [] { return std::string ("3 bad CRC"); }, changes);
    } else if (step.action == EXPIRE) {
      // With a timeout of 0.5 s and the last position at 100 ms, the step at 599 does nothing, the
      // one at 600 ends the fix, and the one at 700 does not tell it again.
      tracker.expire (now, changes);
    } else {
      tracker.lost ("the link went away", changes);
    }
  }
  // The changes of all steps pile up in one list and are read once at the end, in the order they
  // were made. One change can carry several parts, so each part is looked at on its own and not as
  // an alternative to the others.
  for (const MavlinkChange &change : changes) {
    fail_unless (change.subscriber == &subscriber);
    if (change.event) {
      if (!out.events.empty ())
        out.events += " | ";
      out.events += kind_name (change.event->kind);
      // A FIX is written with its mode, "FIX 3", and its text is left out; the other kinds show
      // their text after a colon.
      if (change.event->kind == GpsdEvent::FIX)
        out.events += " " + std::to_string (change.event->mode);
      else if (!change.event->text.empty ())
        out.events += ":" + change.event->text;
    }
    if (change.fix)
      out.mode = change.fix->mode;
    if (change.sample)
      out.samples.push_back (*change.sample);
    if (change.attitude)
      out.attitudes.push_back (*change.attitude);
    if (change.clock_offset)
      out.clock_offsets.push_back (*change.clock_offset);
  }
  return out;
}

/* Whether @events holds each " | "-joined part of @expected, in order,
 * each as a prefix of an event. */
bool
events_match (const std::string &events, const std::string &expected)
{
  // Both strings are cut at " | " and compared part by part, so an event whose own text held " | "
  // would be counted as two. An empty string gives no parts.
  std::vector<std::string> got, want;
  auto split = [] (const std::string &s, std::vector<std::string> &parts) {
    size_t at = 0;
    while (!s.empty ()) {
      const size_t bar = s.find (" | ", at);
      parts.push_back (s.substr (at, bar == std::string::npos ? std::string::npos : bar - at));
      if (bar == std::string::npos)
        break;
      // Past the three characters of " | ".
      at = bar + 3;
    }
  };
  split (events, got);
  split (expected, want);
  // One event too many fails as much as one missing, which is how a row shows that something is
  // told only once.
  if (got.size () != want.size ())
    return false;
  for (size_t i = 0; i < got.size (); i++) {
    const size_t colon = want[i].find (':');
    if (colon == std::string::npos ? (got[i] != want[i] && got[i].rfind (want[i] + ":", 0) != 0)
                                   : (got[i].compare (0, colon, want[i], 0, colon) != 0 ||
                                         got[i].find (want[i].substr (colon + 1)) == std::string::npos))
      return false;
  }
  return true;
}

// In 1e-7 degrees: 48.5 north, 11.25 east.
const gint32 LAT = 485000000, LON = 112500000;

Step
at (gint64 ms, Bytes frame)
{
  return { ms, FRAME, std::move (frame) };
}

// The default autopilot marks a vehicle; MAV_AUTOPILOT_INVALID makes the sender a ground station,
// which system 0 must not pick.
Bytes
beat (uint8_t system, uint8_t autopilot = 3)
{
  return frame (2, system, 0, heartbeat (autopilot));
}

// The 90 is an HDOP of 0.9. Accuracies are in millimetres, and 0 leaves them unknown.
Bytes
fix (uint8_t system, uint8_t type, uint32_t h_acc = 0, uint32_t v_acc = 0)
{
  return frame (2, system, 24, gps_raw (type, 90, h_acc, v_acc));
}

// The altitude is 123.45 m in millimetres; vx is north and vy east, in cm/s.
Bytes
position (uint8_t system, uint32_t boot_ms, int16_t vx = 0, int16_t vy = 0)
{
  return frame (2, system, 33, global_position (boot_ms, LAT, LON, 123450, vx, vy));
}

// A NaN fails as well, since no comparison with it holds.
void
near (const char *name, const char *what, gdouble got, gdouble want, gdouble within)
{
  fail_unless (std::fabs (got - want) <= within, "%s: %s %.9g, not %.9g", name, what, got, want);
}

// The controller's boot clock at the test's 0 ms, so boot 60500 is REAL0 + 500 ms.
const gint64 SENT_AT_BOOT_MS = 60000;

// In each row the tracker starts anew, with one subscriber added at 0 ms. CONNECTED comes with the
// first valid frame of the system followed, and a position counts only while a GPS_RAW_INT of type
// 2 or more is held.
const TrackerCase tracker_cases[] = {
  { "system 0 follows the first autopilot's HEARTBEAT, not a ground station's", 0, 60.0,
      { at (0, beat (255, MAV_AUTOPILOT_INVALID)), at (10, fix (255, 3)), at (20, position (255, 20)),
          at (30, beat (1)), at (40, beat (2)), at (50, fix (2, 3)), at (60, position (2, 60)),
          at (70, fix (1, 3)), at (80, position (1, 80)) },
      "CONNECTED:" WHERE " (system 1) | FIX 3",
      [] (const char *name, const Outcome &o) {
        // Positions came from systems 255, 2 and 1; only the last is sampled. The HEARTBEAT of
        // system 2 does not take over from system 1.
        fail_unless_equals_int (o.samples.size (), 1);
        near (name, "latitude", o.samples[0].latitude, 48.5, 1e-9);
        near (name, "altitude", *o.samples[0].altitude, 123.45, 1e-9);
      } },
  { "a system asked for is the only one followed", 2, 60.0,
      { at (0, beat (1)), at (10, fix (1, 3)), at (20, position (1, 20)), at (30, fix (2, 2)),
          at (40, position (2, 40)) },
      "CONNECTED:(system 2) | FIX 2",
      [] (const char *name, const Outcome &o) {
        fail_unless_equals_int (o.samples.size (), 1);
        // The frame does carry 123.45 m, but a fix of type 2 has no altitude to vouch for.
        fail_if (o.samples[0].altitude.has_value (), "%s: a 2D fix with an altitude", name);
      } },
  { "SYSTEM_TIME puts the boot on UTC; the sample is at its time", 1, 60.0,
      /* Sent at boot 60 s = REAL0, received 40 ms later. */
      { at (40, frame (2, 1, 2, system_time (REAL0, SENT_AT_BOOT_MS))), at (40, fix (1, 3, 1500, 2500)),
          at (540, frame (1, 1, 33, global_position (SENT_AT_BOOT_MS + 500, LAT, LON, 0, 300, -400))),
          at (560, frame (2, 1, 30, attitude (SENT_AT_BOOT_MS + 520, 0.1f, -0.2f, 1.5f))) },
      "CONNECTED | FIX 3",
      [] (const char *name, const Outcome &o) {
        fail_unless_equals_int (o.samples.size (), 1);
        const PositionSample &s = o.samples[0];
        // SYSTEM_TIME sets boot 60000 to REAL0, so boot 60500 is REAL0 + 500 ms, although the
        // frame came at 540.
        fail_unless (s.gps_time_us == REAL0 + 500000, "%s: time %" G_GINT64_FORMAT, name, s.gps_time_us - REAL0);
        fail_unless (s.instant_us == s.gps_time_us, "%s: instant apart", name);
        // 3 m/s north and 4 m/s west make 5 m/s, on a track of 360 - 53.13 = 306.87 degrees.
        near (name, "speed", *s.speed, 5.0, 1e-9);
        near (name, "track", *s.track, 360.0 - std::atan2 (4.0, 3.0) * 180.0 / G_PI, 1e-9);
        near (name, "h accuracy", *s.sigma_horizontal, 1.5, 1e-9);
        near (name, "v accuracy", *s.sigma_vertical, 2.5, 1e-9);
        near (name, "HDOP", *s.dop, 0.9, 1e-9);
        fail_unless_equals_int (o.attitudes.size (), 1);
        fail_unless (o.attitudes[0].instant_us == REAL0 + 520000, "%s: attitude instant", name);
        near (name, "yaw", o.attitudes[0].yaw, 1.5, 1e-6);
        // The two clocks seem only 40 ms apart, the latency, so the controller's times are kept as
        // they are and no offset is told.
        fail_unless (o.clock_offsets.empty ());
      } },
  { "a controller clock 5 s ahead: its times moved onto the system clock", 1, 60.0,
      { at (40, frame (2, 1, 2, system_time (REAL0 + 5000000, SENT_AT_BOOT_MS))), at (40, fix (1, 3)),
          at (540, position (1, SENT_AT_BOOT_MS + 500)) },
      "CONNECTED | FIX 3",
      [] (const char *name, const Outcome &o) {
        fail_unless_equals_int (o.samples.size (), 1);
        const PositionSample &s = o.samples[0];
        fail_unless (s.gps_time_us == REAL0 + 5500000, "%s: time", name);
        // The GPS time stays the controller's, 5.5 s, while the instant is moved onto the system
        // clock: 5.5 - 4.96 = 0.54 s. The offset is 0.04 - 5, the receipt of SYSTEM_TIME less the
        // time in it, so the 40 ms on the way are part of it.
        fail_unless (s.instant_us == REAL0 + 540000, "%s: instant %" G_GINT64_FORMAT, name, s.instant_us - REAL0);
        fail_unless (o.clock_offsets.size () == 1 && std::fabs (o.clock_offsets[0] + 4.96) < 1e-9,
            "%s: clock offset", name);
      } },
  { "without the controller's UTC, the receipt times map the boot", 1, 60.0,
      { at (0, frame (2, 1, 2, system_time (0, 900))), at (0, fix (1, 3)),
          at (130, position (1, 1100)) /* 30 ms on the way */,
          at (210, position (1, 1200)) /* 10 ms */, at (320, position (1, 1300)) /* 20 ms */ },
      "CONNECTED | FIX 3",
      [] (const char *name, const Outcome &o) {
        fail_unless_equals_int (o.samples.size (), 3);
        /* The boot at the least latency seen: 1300 ms after it + 10 ms. */
        const gint64 boot = REAL0 - 1000000 + 10000;
        // The frames put the boot at -900, -970, -990 and -980 ms from REAL0, and the earliest
        // wins, as it had the least delay. Boot 1300 is thus at 310 ms, not at its receipt at 320.
        fail_unless (o.samples[2].instant_us == boot + 1300000, "%s: instant %" G_GINT64_FORMAT, name,
            o.samples[2].instant_us - boot);
        fail_unless (o.samples[2].gps_time_us == o.samples[2].instant_us);
      } },
  { "a fix type below 2 is no fix, and ends the one held", 1, 60.0,
      { at (0, fix (1, 1)), at (10, position (1, 10)), at (20, fix (1, 3)), at (30, position (1, 30)),
          at (40, fix (1, 0)), at (50, position (1, 50)) },
      "CONNECTED | FIX 3 | NO_FIX",
      [] (const char *name, const Outcome &o) {
        // The positions at 10 and 50 ms fall outside the fix and are dropped. The type 1 at the
        // start gives no NO_FIX, as there was no fix to end.
        fail_unless (o.samples.size () == 1 && o.mode == 0, "%s: %zu samples, mode %d", name,
            o.samples.size (), o.mode);
      } },
  { "no position before a GPS_RAW_INT", 1, 60.0, { at (0, position (1, 0)) }, "CONNECTED",
      [] (const char *name, const Outcome &o) { fail_unless (o.samples.empty (), "%s", name); } },
  { "the fix lapses after the timeout", 1, 0.5,
      { at (0, fix (1, 3)), at (100, position (1, 100)), { 599, EXPIRE }, { 600, EXPIRE }, { 700, EXPIRE } },
      "CONNECTED | FIX 3 | NO_FIX:sent no position for 0.5 s",
      [] (const char *name, const Outcome &o) { fail_unless (o.mode == 0, "%s", name); } },
  { "nothing valid is told once while it lasts, and again after a valid frame", 1, 60.0,
      { { 0, READ_DONE }, { 1000, READ_DONE }, { 2000, READ_DONE }, { 5000, READ_DONE },
          at (6000, fix (1, 3)), { 6000, READ_DONE }, { 6100, READ_DONE }, { 8100, READ_DONE } },
      "TROUBLE:sends nothing valid from system 1 (3 bad CRC) | CONNECTED | TROUBLE:nothing valid", nullptr },
  { "values out of range are no valid frame", 1, 60.0,
      { at (0, frame (2, 1, 30, attitude (0, 0.0f, 3.0f, 0.0f))), { 0, READ_DONE }, { 2500, READ_DONE } },
      "TROUBLE:nothing valid", nullptr },
  { "a lost link ends the fix; CONNECTED again when it is back", 1, 60.0,
      { at (0, fix (1, 3)), at (10, position (1, 10)), { 20, LOST }, at (30, position (1, 30)),
          at (40, fix (1, 3)), at (50, position (1, 50)) },
      "CONNECTED | FIX 3 | NO_FIX:went away | CONNECTED | FIX 3", nullptr },
};

GST_START_TEST (test_tracker_cases)
{
  for (const TrackerCase &c : tracker_cases) {
    const Outcome o = run (c);
    fail_unless (events_match (o.events, c.events), "%s: events \"%s\"", c.name, o.events.c_str ());
    // An empty function must not be called, hence the test.
    if (c.check)
      c.check (c.name, o);
  }
}
GST_END_TEST;

/* A subscriber that comes later is told what the others know. */
GST_START_TEST (test_tracker_late_subscriber)
{
  MavlinkTracker tracker (WHERE, 0);
  MavlinkChanges changes;
  int first = 0, second = 0;
  tracker.add (&first, 60.0, MONO0, changes);
  MavlinkReader reader;
  std::vector<MavlinkFrame> frames;
  // The HEARTBEAT comes first: with system 0 it is what makes the tracker choose system 3.
  const Bytes stream = join ({ beat (3), fix (3, 3), position (3, 100) });
  reader.feed (stream.data (), stream.size (), frames);
  for (const MavlinkFrame &f : frames)
    tracker.frame (f, MONO0, REAL0, changes);
  fail_unless_equals_int (tracker.system (), 3);
  // Drops what the first subscriber was told, so that the list below holds only what add () makes.
  changes.clear ();
  tracker.add (&second, 60.0, MONO0 + 1000, changes);
  // CONNECTED first, then one change with both the fix and the last sample; no new frame is needed
  // for either.
  fail_unless_equals_int (changes.size (), 2);
  fail_unless (changes[0].subscriber == &second && changes[0].event->kind == GpsdEvent::CONNECTED);
  fail_unless (changes[1].fix && changes[1].fix->mode == 3 && changes[1].sample);
  // 60 s after the position received at MONO0; joining 1 ms later does not put it off.
  fail_unless (tracker.next_deadline () == MONO0 + 60 * G_USEC_PER_SEC);
  // With no subscriber left there is nothing to expire, and -1 stands for no deadline.
  tracker.remove (&first);
  tracker.remove (&second);
  fail_unless (tracker.empty () && tracker.next_deadline () == -1);
}
GST_END_TEST;

/* The attitudes a subscriber holds, in degrees: a copy replaces, a late
 * one is dropped, a time that went back further starts again. */
GST_START_TEST (test_attitudes)
{
  MavlinkSubscriber subscriber (0, 3.0, [] (const GpsdEvent &) {}, nullptr);
  auto reading = [] (gint64 ms, gdouble yaw) {
    MavlinkAttitudeReading r;
    r.instant_us = REAL0 + ms * 1000;
    r.yaw = yaw;
    r.pitch = -G_PI / 4;
    r.roll = G_PI / 2;
    return r;
  };
  AttitudeHistory attitudes;
  // The caller's mark of what it has already polled, one for each history. The first poll returns
  // true with this value, and a later one only if the readings changed.
  guint64 seen = G_MAXUINT64;
  subscriber.add_attitude (reading (100, 0.1));
  subscriber.add_attitude (reading (150, 0.2));
  // The same instant as the reading before, which it replaces: two readings are held, not three.
  // Its yaw of -90 degrees comes out as 270.
  subscriber.add_attitude (reading (150, -G_PI / 2));
  fail_unless (subscriber.position.poll (attitudes, seen, AttitudeHistory::CAPACITY));
  fail_unless (attitudes.size () == 2);
  fail_unless (std::fabs (attitudes.newest ().yaw - 270.0) < 1e-9);
  fail_unless (std::fabs (attitudes.newest ().pitch + 45.0) < 1e-9);
  fail_unless (std::fabs (attitudes.newest ().roll - 90.0) < 1e-9);
  // 30 ms behind the newest, at 150, so it is only late and is dropped.
  subscriber.add_attitude (reading (120, 0.4));
  fail_if (subscriber.position.poll (attitudes, seen, AttitudeHistory::CAPACITY), "a late reading changed the history");
  // A full turn has to wrap to 0 and not stay at 360.
  subscriber.add_attitude (reading (200, 2 * G_PI));
  fail_unless (subscriber.position.poll (attitudes, seen, AttitudeHistory::CAPACITY) && attitudes.size () == 3);
  fail_unless (std::fabs (attitudes.newest ().yaw) < 1e-9);
  /* A poll of the newest two alone, as "extrapolate" polls. */
  AttitudeHistory newest;
  guint64 newest_seen = G_MAXUINT64;
  // Of the instants 100, 150 and 200 the last two are copied, oldest first, although the other
  // history has already polled them.
  fail_unless (subscriber.position.poll (newest, newest_seen, 2) && newest.size () == 2);
  fail_unless (newest.at (0).instant_us == attitudes.at (1).instant_us &&
               newest.newest ().instant_us == attitudes.newest ().instant_us);
  // 1001 ms behind the newest, at 200, is taken as a clock that was set back: the readings held
  // are dropped and this one, at -801 ms, is the only one left. Otherwise later readings would be
  // refused until the old time was reached again.
  subscriber.add_attitude (reading (200 - 1001, 0.6));
  fail_unless (subscriber.position.poll (attitudes, seen, AttitudeHistory::CAPACITY) && attitudes.size () == 1);
  fail_unless (attitudes.newest ().instant_us == REAL0 - 801 * 1000);
}
GST_END_TEST;

// All three tests share one case, and a test left out here is not run.
Suite *
mavlink_tracker_suite ()
{
  Suite *s = suite_create ("mavlink-tracker");
  TCase *tc = tcase_create ("general");
  suite_add_tcase (s, tc);
  tcase_add_test (tc, test_tracker_cases);
  tcase_add_test (tc, test_tracker_late_subscriber);
  tcase_add_test (tc, test_attitudes);
  return s;
}

} // namespace

// Calls mavlink_tracker_suite (), the argument with "_suite" added.
GST_CHECK_MAIN (mavlink_tracker);
