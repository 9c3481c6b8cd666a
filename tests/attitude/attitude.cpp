/* exifmux tests: the attitude at a frame's instant from a source's recent
 * samples, the camera mount's text, and the camera's attitude on its mount
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "attitudeestimate.h"
#include "attitudehistory.h"
#include "cameramount.h"
#include "rotation.h"

#include <gst/check/gstcheck.h>

namespace {

// Base instant in microseconds for the samples and frames of the estimate and history tests. It is
// about 1.8e15, so every sum with it has to stay in 64 bits.
constexpr gint64 START_US = G_GINT64_CONSTANT (1798761600) * G_USEC_PER_SEC;
// Microseconds in a millisecond: the tables speak in ms, the samples in microseconds, so sample
// (100, ...) lies at START_US + 100000.
constexpr gint64 MS = 1000;
// A marker far outside any angle or unit vector component. It is only copied from the tables, not
// computed, so an exact == finds it again.
constexpr double NONE = 1e9;

/* The difference of two angles the short way round. */
double
angle_off (double a, double b)
{
  // std::remainder takes off the nearest multiple of 360, leaving -180 to 180: for 359 and 1 the
  // difference 358 becomes -2, so the result is 2. By the same rule 180 and -180 are 0 apart, so
  // range checks have to be made separately.
  return std::fabs (std::remainder (a - b, 360.0));
}

AttitudeSample
sample (gint64 ms, double yaw, double pitch, double roll)
{
  // The order is that of the AttitudeSample fields: instant, yaw, pitch, roll.
  return { START_US + ms * MS, yaw, pitch, roll };
}

// One row of test_attitude_estimate: up to two samples, the frame's instant, the mode and limit,
// and what must come out.
struct EstimateCase
{
  const char *name;
  PositionMode mode;
  /* Two samples (the second's instant -1: only one). */
  AttitudeSample first, second;
  // Offset of the frame from START_US, on the same scale as sample ()'s ms; negative puts the
  // frame before the first sample.
  gint64 frame_ms;
  double limit_seconds;
  /* The angles expected (yaw NONE: no estimate), and how many samples. */
  double yaw, pitch, roll;
  // Compared only when an estimate is expected; in the NONE rows the 0 is a filler, as the test
  // returns before it is looked at.
  int used;
};

// Worked rows: yaw 358 to 2 is a turn of 4 degrees through north, so a quarter of the way is 359.
// Yaw 10 to 20 in 100 ms, asked for at 400 ms, is carried on for only the 100 ms the two lie
// apart: 20 + 10 = 30. Yaw 10 to 30 in 400 ms turns 0.05 degrees per ms; carried for the cap of
// 250 ms it gains 12.5 and gives 42.5. With a limit of 1000 s, a frame 60.9 s after the newest
// still gets nothing, because the limit is cut to 60 s.
const EstimateCase estimate_cases[] = {
  { "yaw across north, middle", POSITION_INTERPOLATE, sample (0, 359, 0, 0), sample (100, 1, 0, 0),
      50, 0.5, 0.0, 0.0, 0.0, 2 },
  { "yaw across north, a quarter", POSITION_INTERPOLATE, sample (0, 358, 0, 0),
      sample (100, 2, 0, 0), 25, 0.5, 359.0, 0.0, 0.0, 2 },
  { "yaw back across north", POSITION_INTERPOLATE, sample (0, 10, 0, 0), sample (100, 350, 0, 0),
      75, 0.5, 355.0, 0.0, 0.0, 2 },
  { "roll across 180", POSITION_INTERPOLATE, sample (0, 90, 0, 170), sample (100, 90, 0, -170), 50,
      0.5, 90.0, 0.0, 180.0, 2 },
  { "roll across 180, a quarter", POSITION_INTERPOLATE, sample (0, 90, 0, 170),
      sample (100, 90, 0, -170), 25, 0.5, 90.0, 0.0, 175.0, 2 },
  { "pitch, middle", POSITION_INTERPOLATE, sample (0, 30, 4, 0), sample (100, 30, 8, 0), 50, 0.5,
      30.0, 6.0, 0.0, 2 },
  { "roll, middle", POSITION_INTERPOLATE, sample (0, 200, 0, -10), sample (100, 200, 0, 20), 50,
      0.5, 200.0, 0.0, 5.0, 2 },
  { "at a sample's instant", POSITION_INTERPOLATE, sample (0, 10, 1, 2), sample (100, 20, 3, 4), 0,
      0.5, 10.0, 1.0, 2.0, 1 },
  { "before the first, within the limit", POSITION_INTERPOLATE, sample (0, 10, 1, 2),
      sample (100, 20, 3, 4), -300, 0.5, 10.0, 1.0, 2.0, 1 },
  { "before the first, beyond the limit", POSITION_INTERPOLATE, sample (0, 10, 1, 2),
      sample (100, 20, 3, 4), -600, 0.5, NONE, 0, 0, 0 },
  { "a gap wider than twice the limit", POSITION_INTERPOLATE, sample (0, 10, 0, 0),
      sample (3000, 20, 0, 0), 1500, 1.0, NONE, 0, 0, 0 },
  { "the nearer within the limit", POSITION_INTERPOLATE, sample (0, 10, 0, 0),
      sample (3000, 40, 0, 0), 2500, 1.0, 35.0, 0.0, 0.0, 2 },
  { "after the newest: the turn carried on, as far as the two lie apart", POSITION_INTERPOLATE,
      sample (0, 10, 0, 0), sample (100, 20, 0, 0), 400, 0.5, 30.0, 0.0, 0.0, 2 },
  { "after the newest, beyond the limit", POSITION_INTERPOLATE, sample (0, 10, 1, 2),
      sample (100, 20, 3, 4), 700, 0.5, NONE, 0, 0, 0 },
  { "extrapolated: before the newest, on the turn of the two", POSITION_EXTRAPOLATE,
      sample (0, 10, 0, 0), sample (100, 20, 0, 0), 50, 0.5, 15.0, 0.0, 0.0, 2 },
  { "extrapolated: the turn carried on", POSITION_EXTRAPOLATE, sample (0, 10, 0, 0),
      sample (100, 20, 0, 0), 150, 0.5, 25.0, 0.0, 0.0, 2 },
  { "extrapolated: carried as far as the two lie apart", POSITION_EXTRAPOLATE,
      sample (0, 10, 0, 0), sample (100, 20, 0, 0), 450, 0.5, 30.0, 0.0, 0.0, 2 },
  { "extrapolated: carried 250 ms at most", POSITION_EXTRAPOLATE, sample (0, 10, 0, 0),
      sample (400, 30, 0, 0), 1000, 1.0, 42.5, 0.0, 0.0, 2 },
  { "extrapolated: roll carried across 180", POSITION_EXTRAPOLATE, sample (0, 90, 0, 170),
      sample (100, 90, 0, 178), 150, 0.5, 90.0, 0.0, -178.0, 2 },
  { "extrapolated: yaw carried across north", POSITION_EXTRAPOLATE, sample (0, 352, 0, 0),
      sample (100, 358, 0, 0), 180, 0.5, 2.8, 0.0, 0.0, 2 },
  { "extrapolated: before the older, its attitude", POSITION_EXTRAPOLATE, sample (0, 10, 0, 0),
      sample (100, 20, 0, 0), -50, 0.5, 10.0, 0.0, 0.0, 2 },
  { "extrapolated: samples over 1 s apart, the newest held", POSITION_EXTRAPOLATE,
      sample (0, 10, 0, 0), sample (1500, 20, 0, 0), 1600, 0.5, 20.0, 0.0, 0.0, 1 },
  { "extrapolated, beyond the limit", POSITION_EXTRAPOLATE, sample (0, 10, 1, 2),
      sample (100, 20, 3, 4), 700, 0.5, NONE, 0, 0, 0 },
  { "extrapolated, limit 0, at the instant", POSITION_EXTRAPOLATE, sample (0, 10, 1, 2),
      sample (100, 20, 3, 4), 100, 0.0, 20.0, 3.0, 4.0, 1 },
  { "extrapolated, limit 0, 1 ms off", POSITION_EXTRAPOLATE, sample (0, 10, 1, 2),
      sample (100, 20, 3, 4), 101, 0.0, NONE, 0, 0, 0 },
  { "latest: whatever its time", POSITION_LATEST, sample (0, 10, 1, 2), sample (100, 20, 3, 4),
      60000, 0.0, 20.0, 3.0, 4.0, 1 },
  { "a limit beyond 60 s is 60 s", POSITION_EXTRAPOLATE, sample (0, 10, 1, 2),
      sample (100, 20, 3, 4), 61000, 1000.0, NONE, 0, 0, 0 },
  { "a limit that is not finite is 0", POSITION_EXTRAPOLATE, sample (0, 10, 1, 2),
      sample (100, 20, 3, 4), 101, NAN, NONE, 0, 0, 0 },
  { "angles taken into range", POSITION_EXTRAPOLATE, sample (0, -90, 0, -180), { -1, 0, 0, 0 }, 0,
      0.5, 270.0, 0.0, 180.0, 1 },
};

// Runs once for each row of estimate_cases; __i__ is the index that check's loop test passes in.
GST_START_TEST (test_attitude_estimate)
{
  const EstimateCase &c = estimate_cases[__i__];
  AttitudeHistory history;
  history.add (c.first);
  // No real row can hold -1 by accident, since sample () adds START_US to its offset.
  if (c.second.instant_us != -1)
    history.add (c.second);
  AttitudeEstimate estimate;
  // A count no estimate gives, so that a refused call which still wrote to its output would be
  // noticed below.
  estimate.used = -7;
  const gint64 frame = START_US + c.frame_ms * MS;
  const bool found = attitude_estimate (history, frame, c.mode, c.limit_seconds, estimate);
  if (c.yaw == NONE) {
    // The row's name goes into the message because all rows share this one test function.
    fail_if (found, "%s: an estimate", c.name);
    fail_unless_equals_int (estimate.used, -7);
    return;
  }
  // A failed check ends the test here, so the angles below are read only after an estimate was
  // made.
  fail_unless (found, "%s: none", c.name);
  // The count tells a turn between two samples from one sample held: a frame exactly on a sample
  // expects 1 even though a second one is there.
  fail_unless_equals_int (estimate.used, c.used);
  /* Interpolated only between the two samples. */
  fail_unless_equals_int (estimate.interpolated,
      c.used == 2 && frame > c.first.instant_us && frame < c.second.instant_us);
  // The estimate bears the frame's instant, not the sample's. In the "latest" row the sample is at
  // 100 ms, yet the estimate is stamped 60000 ms.
  fail_unless_equals_int64 (estimate.at.instant_us, frame);
  // Checked apart from the value, because angle_off () would accept 360 where 0 is expected.
  fail_unless (
      estimate.at.yaw >= 0.0 && estimate.at.yaw < 360.0, "%s: yaw %g", c.name, estimate.at.yaw);
  // The open end is -180: the row "roll across 180" must give +180, which angle_off () alone could
  // not tell from -180.
  fail_unless (estimate.at.roll > -180.0 && estimate.at.roll <= 180.0, "%s: roll %g", c.name,
      estimate.at.roll);
  // Yaw and roll are compared round the circle. Pitch does not wrap, so a plain difference is
  // right for it.
  fail_unless (angle_off (estimate.at.yaw, c.yaw) < 1e-6 &&
                   std::fabs (estimate.at.pitch - c.pitch) < 1e-6 &&
                   angle_off (estimate.at.roll, c.roll) < 1e-6,
      "%s: %.6f,%.6f,%.6f, not %g,%g,%g", c.name, estimate.at.yaw, estimate.at.pitch,
      estimate.at.roll, c.yaw, c.pitch, c.roll);
}
GST_END_TEST;

// With no sample there is nothing to hold, so even POSITION_LATEST, which otherwise ignores the
// frame's time, must return false.
GST_START_TEST (test_attitude_estimate_empty)
{
  AttitudeHistory history;
  AttitudeEstimate estimate;
  for (PositionMode mode : { POSITION_LATEST, POSITION_EXTRAPOLATE, POSITION_INTERPOLATE })
    fail_if (attitude_estimate (history, START_US, mode, 1.0, estimate));
}
GST_END_TEST;

/* Interpolated between samples that turn at a constant rate about a tilted
 * axis, the estimate is on that turn (slerp), not on the angles taken one
 * by one. */
GST_START_TEST (test_attitude_estimate_combined_turn)
{
  // All three angles change at once here. With a single angle changing, as in most rows of the
  // table, blending angle by angle and turning along one axis could give the same answer.
  AttitudeHistory history;
  history.add (sample (0, 350, 20, -30));
  history.add (sample (200, 20, -10, 40));
  // Taken at 50, 150 and 100 ms of a 200 ms interval: a quarter, three quarters and half of the
  // turn.
  AttitudeEstimate a, b, middle;
  fail_unless (attitude_estimate (history, START_US + 50 * MS, POSITION_INTERPOLATE, 1.0, a));
  fail_unless (attitude_estimate (history, START_US + 100 * MS, POSITION_INTERPOLATE, 1.0, middle));
  fail_unless (attitude_estimate (history, START_US + 150 * MS, POSITION_INTERPOLATE, 1.0, b));
  /* The angle turned from the first sample grows linearly in time: the
   * middle is half-way from either end's quarter. */
  auto turned = [] (const AttitudeSample &s, const AttitudeSample &t) {
    // Both attitudes become unit quaternions, so that they can be compared as one turn instead of
    // three angles.
    const Rotation q = rotation_from_angles (s.yaw, s.pitch, s.roll);
    const Rotation r = rotation_from_angles (t.yaw, t.pitch, t.roll);
    // A quaternion and its negative stand for the same rotation; without the absolute value, the
    // way round could come out as the long one.
    const double dot = std::fabs (q.w * r.w + q.x * r.x + q.y * r.y + q.z * r.z);
    // The dot product is the cosine of half the angle between the two, hence the factor 2.
    // Rounding can push it just above 1, where acos would return NaN, so it is clamped.
    return 2.0 * std::acos (std::min (dot, 1.0));
  };
  // Index 0 is the oldest sample held, so these are the samples of 0 ms and 200 ms.
  const AttitudeSample first = history.at (0), last = history.at (1);
  const double whole = turned (first, last);
  // In radians, about 29 degrees. It makes sure the turn is large enough for the fractions below
  // to mean something.
  fail_unless (whole > 0.5);
  fail_unless (std::fabs (turned (first, a.at) - whole / 4) < 1e-9);
  fail_unless (std::fabs (turned (first, middle.at) - whole / 2) < 1e-9);
  fail_unless (std::fabs (turned (first, b.at) - 3 * whole / 4) < 1e-9);
  // Measured from the other end as well: a point can be half the angle from the first sample and
  // still lie off the arc, but not if it is also half the angle from the last.
  fail_unless (std::fabs (turned (middle.at, last) - whole / 2) < 1e-9);
}
GST_END_TEST;

/* An estimate kept from frame to frame keeps the turn of its two samples:
 * it gives what a fresh one gives, and a sample replaced at the same
 * instant (another route's copy) is taken, not the turn kept. */
GST_START_TEST (test_attitude_estimate_kept_turn)
{
  AttitudeHistory history;
  history.add (sample (0, 350, 20, -30));
  history.add (sample (200, 20, -10, 40));
  // Passed to every call below without being reset, so whatever it remembers of the last turn is
  // in play.
  AttitudeEstimate kept;
  auto same = [] (const AttitudeSample &a, const AttitudeSample &b) {
    // Exact equality on purpose: reusing a kept turn must give the very same numbers as working it
    // out anew, not merely close ones.
    return a.yaw == b.yaw && a.pitch == b.pitch && a.roll == b.roll;
  };
  for (PositionMode mode : { POSITION_INTERPOLATE, POSITION_EXTRAPOLATE }) {
    // With samples at 0 and 200 ms, 50, 150 and 60 lie between them and 230 and 290 after the
    // newest. The order goes forward and then back, and the same estimate lives on into the second
    // mode.
    for (gint64 ms : { 50, 150, 230, 290, 230, 60 }) {
      // Declared inside the loop, so it starts with nothing kept and serves as the reference.
      AttitudeEstimate fresh;
      fail_unless (attitude_estimate (history, START_US + ms * MS, mode, 1.0, kept));
      fail_unless (attitude_estimate (history, START_US + ms * MS, mode, 1.0, fresh));
      fail_unless (same (kept.at, fresh.at), "%d ms: %g,%g,%g, not %g,%g,%g", int (ms),
          kept.at.yaw, kept.at.pitch, kept.at.roll, fresh.at.yaw, fresh.at.pitch, fresh.at.roll);
    }
  }
  // Same instant as the second sample, but yaw 40 instead of 20. The pair of instants is
  // unchanged, so a kept turn recognised by its instants alone would be stale.
  history.add (sample (200, 40, -10, 40));
  AttitudeEstimate fresh;
  fail_unless (attitude_estimate (history, START_US + 100 * MS, POSITION_INTERPOLATE, 1.0, kept));
  fail_unless (attitude_estimate (history, START_US + 100 * MS, POSITION_INTERPOLATE, 1.0, fresh));
  // Yaw differs between the old and the new turn at 100 ms, so a stale one cannot pass the exact
  // comparison.
  fail_unless (same (kept.at, fresh.at), "the turn of the replaced sample was kept");
}
GST_END_TEST;

GST_START_TEST (test_attitude_history)
{
  AttitudeHistory history;
  // Below the 5 s that are kept at the least, so the request has no effect on the numbers below.
  history.set_retention (1.0);
  // Adds 161 samples, one each 50 ms, enough to reach beyond the time kept.
  for (int ms = 0; ms <= 8000; ms += 50)
    history.add (sample (ms, ms / 100.0, 0, 0));
  /* 5 s at least, and the one before them. */
  fail_unless_equals_int64 (history.newest ().instant_us, START_US + 8000 * MS);
  // 5 s before 8000 ms is 3000 ms; the sample before that one, at 2950 ms, is kept too.
  fail_unless_equals_int64 (history.at (0).instant_us, START_US + 2950 * MS);
  // From 2950 to 8000 ms are 5050 / 50 = 101 steps, hence 102 samples.
  fail_unless_equals_int (history.size (), 102);
  /* The same instant replaces. */
  history.add (sample (8000, 1.5, 2, 3));
  // The count is unchanged, while the yaw of 80 that the loop stored for 8000 ms gives way to 1.5.
  fail_unless_equals_int (history.size (), 102);
  fail_unless_equals_float (history.newest ().yaw, 1.5);
  // A match is also found among older samples: 4000 ms is (4000 - 2950) / 50 = index 21, and it is
  // replaced there without disturbing the newer ones.
  history.add (sample (4000, 7, 8, 9));
  fail_unless_equals_int (history.size (), 102);
  fail_unless_equals_float (history.at (21).yaw, 7.0);
  fail_unless_equals_int64 (history.at (21).instant_us, START_US + 4000 * MS);
  /* Time went back: it starts again. */
  history.add (sample (4010, 1, 1, 1));
  // 4010 ms is older than the newest and equals no instant held, so everything before is dropped
  // and only this sample is left.
  fail_unless_equals_int (history.size (), 1);
  // The comparison is strict: a sample at the very instant asked about does not count as after it.
  fail_unless (!history.has_sample_after (START_US + 4010 * MS));
  fail_unless (history.has_sample_after (START_US + 4009 * MS));
  /* At 100 Hz, the ring holds the newest CAPACITY. */
  history.clear ();
  // 300 samples over 2.99 s, less than the 5 s kept, so here it is the capacity and not age that
  // drops the old ones.
  for (int ms = 0; ms < 3000; ms += 10)
    history.add (sample (ms, 0, 0, 0));
  fail_unless_equals_int (history.size (), AttitudeHistory::CAPACITY);
  fail_unless_equals_int64 (history.newest ().instant_us, START_US + 2990 * MS);
  // CAPACITY samples have CAPACITY - 1 steps of 10 ms between them, which gives the oldest one's
  // instant.
  fail_unless_equals_int64 (
      history.at (0).instant_us, START_US + (2990 - 10 * (AttitudeHistory::CAPACITY - 1)) * MS);
  /* Retention that is no number is the least. */
  history.clear ();
  // NaN compares false with everything, so a plain minimum or range test could let it through; it
  // must act like the 5 s minimum.
  history.set_retention (NAN);
  for (int ms = 0; ms <= 8000; ms += 1000)
    history.add (sample (ms, 0, 0, 0));
  // 8000 - 5000 is 3000 ms, and the sample before it is at 2000 ms.
  fail_unless_equals_int64 (history.at (0).instant_us, START_US + 2000 * MS);
}
GST_END_TEST;

// One row of test_camera_mount_text; the angles matter only where the text is good.
struct MountTextCase
{
  const char *text;
  bool good;
  double yaw, pitch, roll;
};

// Accepted are exactly three plain decimals, split by commas, with an optional sign and blanks
// around them; ".5" and "0." count as numbers. Yaw may reach 360 either way, pitch and roll 180.
// Refused are exponents, hexadecimal, "inf" and "nan", which a general number parser such as
// strtod would take, as well as a trailing newline and an overlong run of digits whose value is
// only 1.
const MountTextCase mount_text_cases[] = {
  { "0,-90,0", true, 0, -90, 0 },
  { "0,0,0", true, 0, 0, 0 },
  { "-360,180,-180", true, -360, 180, -180 },
  { "12.5, -45.25 ,+3", true, 12.5, -45.25, 3 },
  { ".5,-.5,0.", true, 0.5, -0.5, 0 },
  { "360.0001,0,0", false, 0, 0, 0 },
  { "0,-180.5,0", false, 0, 0, 0 },
  { "0,0,181", false, 0, 0, 0 },
  { "0,-90", false, 0, 0, 0 },
  { "0,-90,0,0", false, 0, 0, 0 },
  { "0,-90,0,", false, 0, 0, 0 },
  { ",,", false, 0, 0, 0 },
  { "", false, 0, 0, 0 },
  { "0,-90,x", false, 0, 0, 0 },
  { "1e1,0,0", false, 0, 0, 0 },
  { "0x10,0,0", false, 0, 0, 0 },
  { "inf,0,0", false, 0, 0, 0 },
  { "nan,0,0", false, 0, 0, 0 },
  { "0,--90,0", false, 0, 0, 0 },
  { "0,-,0", false, 0, 0, 0 },
  { "0,.,0", false, 0, 0, 0 },
  { "0,9 0,0", false, 0, 0, 0 },
  { "0;-90;0", false, 0, 0, 0 },
  { "0,-90,0\n", false, 0, 0, 0 },
  { "00000000000000000000000000000000000000001,0,0", false, 0, 0, 0 },
};

GST_START_TEST (test_camera_mount_text)
{
  const MountTextCase &c = mount_text_cases[__i__];
  // Starts from angles that no row contains as a whole, so a parse that reports success without
  // writing shows up.
  CameraMount mount{ 1, 2, 3 };
  std::string error;
  const bool good = camera_mount_parse (c.text, mount, error);
  fail_unless_equals_int (good, c.good);
  if (!c.good) {
    fail_unless (!error.empty (), "\"%s\": no reason", c.text);
    // The reason has to name the setting it is about, so that it makes sense when shown on its
    // own.
    fail_unless (error.find ("camera mount") != std::string::npos, "%s", error.c_str ());
    // A refused text leaves the mount as it was: yaw is still the 1 set above.
    fail_unless_equals_float (mount.yaw, 1.0);
    return;
  }
  fail_unless (error.empty ());
  fail_unless_equals_float (mount.yaw, c.yaw);
  fail_unless_equals_float (mount.pitch, c.pitch);
  fail_unless_equals_float (mount.roll, c.roll);
}
GST_END_TEST;

GST_START_TEST (test_camera_mount_default)
{
  CameraMount parsed{ 1, 2, 3 };
  std::string error;
  // The default exists twice, as text and as the initial values of CameraMount. This test keeps
  // the two from drifting apart.
  fail_unless (camera_mount_parse (CAMERA_MOUNT_DEFAULT, parsed, error));
  const CameraMount built;
  fail_unless_equals_float (parsed.yaw, built.yaw);
  fail_unless_equals_float (parsed.pitch, built.pitch);
  fail_unless_equals_float (parsed.roll, built.roll);
  // A null text must be refused with a reason, like a malformed one.
  fail_if (camera_mount_parse (nullptr, parsed, error));
  fail_unless (!error.empty ());
}
GST_END_TEST;

/* Vectors in north, east, down, turned on their own: Rodrigues' formula
 * about each axis in turn, the axes carried along (intrinsic turns). */
using Vector = std::array<double, 3>;

// Serves as a second way to the answer, using no code from rotation.h. The axis must have length
// 1, otherwise the result is scaled.
Vector
turn (const Vector &v, const Vector &axis, double degrees)
{
  const double a = degrees * G_PI / 180.0, c = std::cos (a), s = std::sin (a);
  const double dot = v[0] * axis[0] + v[1] * axis[1] + v[2] * axis[2];
  // This is axis x v, and the order sets the sense of the turn: north (1,0,0) about down (0,0,1)
  // by 90 gives (0,1,0), east, as a compass yaw should.
  const Vector cross = { axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2],
    axis[0] * v[1] - axis[1] * v[0] };
  Vector out;
  for (int i = 0; i < 3; i++)
    out[i] = v[i] * c + cross[i] * s + axis[i] * dot * (1 - c);
  return out;
}

/* The frame @axes (x, y, z) turned by yaw about its z, pitch about its
 * new y, roll about its newest x. */
void
turn_frame (std::array<Vector, 3> &axes, double yaw, double pitch, double roll)
{
  // The z axis is turned last and about itself, which leaves it in place, so x and y both see the
  // same axis.
  for (Vector &v : axes)
    v = turn (v, axes[2], yaw);
  // Taken after the yaw, so the pitch is about y where the yaw left it. Changing the order of the
  // three steps gives another attitude.
  const Vector y = axes[1];
  for (Vector &v : axes)
    v = turn (v, y, pitch);
  const Vector x = axes[0];
  for (Vector &v : axes)
    v = turn (v, x, roll);
}

/* Where the camera looks and where the top of its image points, from the
 * vehicle's angles and the mount's. */
void
camera_vectors (const AttitudeSample &vehicle, const CameraMount &mount, Vector &view, Vector &top)
{
  // Starts along north, east and down, the attitude of a level vehicle heading north.
  std::array<Vector, 3> axes = { Vector{ 1, 0, 0 }, Vector{ 0, 1, 0 }, Vector{ 0, 0, 1 } };
  turn_frame (axes, vehicle.yaw, vehicle.pitch, vehicle.roll);
  // The mount turns the frame that the vehicle has already turned, so its angles are relative to
  // the vehicle and not to the ground.
  turn_frame (axes, mount.yaw, mount.pitch, mount.roll);
  view = axes[0];
  // The frame's z points to the bottom of the image, so the top is its opposite. For a level
  // vehicle heading north and a mount of 0,-90,0, x ends up pointing down and the image top north.
  top = { -axes[2][0], -axes[2][1], -axes[2][2] };
}

/* The same read back from written angles as ODM's photo code builds its
 * matrix from them: body to north/east/down, image top its x, the optical
 * axis its z. */
void
written_vectors (const CameraAttitude &written, Vector &view, Vector &top)
{
  const double rad = G_PI / 180.0;
  const double y = written.yaw * rad, p = written.pitch * rad, r = written.roll * rad;
  // The product of yaw about z, pitch about y and roll about x; column j is where body axis j
  // points in north, east, down.
  const double m[3][3] = {
    { std::cos (y) * std::cos (p),
        std::cos (y) * std::sin (p) * std::sin (r) - std::sin (y) * std::cos (r),
        std::cos (y) * std::sin (p) * std::cos (r) + std::sin (y) * std::sin (r) },
    { std::sin (y) * std::cos (p),
        std::sin (y) * std::sin (p) * std::sin (r) + std::cos (y) * std::cos (r),
        std::sin (y) * std::sin (p) * std::cos (r) - std::cos (y) * std::sin (r) },
    { -std::sin (p), std::cos (p) * std::sin (r), std::cos (p) * std::cos (r) },
  };
  // For angles 0,0,0 the matrix is the identity: top north, view straight down. With pitch 90 the
  // view is north and the top is up, which is why a forward camera is written with pitch 90.
  for (int i = 0; i < 3; i++) {
    top[i] = m[i][0];
    view[i] = m[i][2];
  }
}

double
vector_off (const Vector &a, const Vector &b)
{
  // Between unit vectors a small distance is practically the angle in radians, so it may be
  // compared with VERTICAL_BAND_RADIANS further down.
  return std::sqrt ((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                    (a[2] - b[2]) * (a[2] - b[2]));
}

struct MountCase
{
  const char *name;
  AttitudeSample vehicle;
  // An empty {} in a row takes the default mount.
  CameraMount mount;
  /* The written angles expected, and where the camera looks (north,
   * east, down). */
  double yaw, pitch, roll;
  // NONE as its first component means that the direction is not given in the row and is not
  // compared.
  Vector view;
};

// The written pitch counts from straight down, the mount's from straight ahead: a forward mount
// tilted by -30 is written as 60. Other rows show turns adding up: yaw 30 with a mount yaw of -45
// is -15, written 345, and a nose 10 down with a mount at -80 looks exactly down, so pitch 0. A
// mount roll of 90 while looking down turns the image about the vertical and is therefore written
// as yaw 90.
const MountCase mount_cases[] = {
  { "level, north, default mount", { 0, 0, 0, 0 }, {}, 0, 0, 0, { 0, 0, 1 } },
  { "level, yawed 90, default mount", { 0, 90, 0, 0 }, {}, 90, 0, 0, { 0, 0, 1 } },
  { "nose up 10, default mount", { 0, 0, 10, 0 }, {}, 0, 10, 0,
      { std::sin (10 * G_PI / 180), 0, std::cos (10 * G_PI / 180) } },
  { "right wing down 20, default mount", { 0, 0, 0, 20 }, {}, 0, 0, 20,
      { 0, -std::sin (20 * G_PI / 180), std::cos (20 * G_PI / 180) } },
  { "yawed 250, nose down 5, rolled -15, default mount", { 0, 250, -5, -15 }, {}, 250, -5, -15,
      { NONE, 0, 0 } },
  { "level, north, forward mount", { 0, 0, 0, 0 }, { 0, 0, 0 }, 0, 90, 0, { 1, 0, 0 } },
  { "level, yawed 90, forward mount", { 0, 90, 0, 0 }, { 0, 0, 0 }, 90, 90, 0, { 0, 1, 0 } },
  { "level, north, forward mount tilted down 30", { 0, 0, 0, 0 }, { 0, -30, 0 }, 0, 60, 0,
      { std::cos (30 * G_PI / 180), 0, std::sin (30 * G_PI / 180) } },
  { "level, north, mount yawed 90, down", { 0, 0, 0, 0 }, { 90, -90, 0 }, 90, 0, 0, { 0, 0, 1 } },
  { "level, north, mount yawed 90, forward", { 0, 0, 0, 0 }, { 90, 0, 0 }, 90, 90, 0, { 0, 1, 0 } },
  { "yawed 30, mount yawed -45, down", { 0, 30, 0, 0 }, { -45, -90, 0 }, 345, 0, 0, { 0, 0, 1 } },
  { "nose down 10, mount tilted 10 forward of down", { 0, 0, -10, 0 }, { 0, -80, 0 }, 0, 0, 0,
      { 0, 0, 1 } },
  { "level, north, down, image rotated 90", { 0, 0, 0, 0 }, { 0, -90, 90 }, 90, 0, 0, { 0, 0, 1 } },
};

GST_START_TEST (test_camera_attitude)
{
  const MountCase &c = mount_cases[__i__];
  const CameraAttitude written = camera_attitude (c.vehicle, c.mount);
  GST_INFO ("%s: %.4f,%.4f,%.4f", c.name, written.yaw, written.pitch, written.roll);
  // Where the written pitch is 90, yaw and roll turn about the same line; the rows expect the
  // whole turn in yaw and roll 0.
  fail_unless (angle_off (written.yaw, c.yaw) < 1e-6 &&
                   std::fabs (written.pitch - c.pitch) < 1e-6 &&
                   angle_off (written.roll, c.roll) < 1e-6,
      "%s: %.6f,%.6f,%.6f, not %g,%g,%g", c.name, written.yaw, written.pitch, written.roll, c.yaw,
      c.pitch, c.roll);
  fail_unless (written.yaw >= 0.0 && written.yaw < 360.0);

  Vector view, top, read_view, read_top;
  // The check by vectors does not depend on the expected angles of the row: one side comes from
  // the inputs, the other from the written angles.
  camera_vectors (c.vehicle, c.mount, view, top);
  written_vectors (written, read_view, read_top);
  fail_unless (vector_off (view, read_view) < 1e-9, "%s: view (%f,%f,%f) read (%f,%f,%f)", c.name,
      view[0], view[1], view[2], read_view[0], read_view[1], read_view[2]);
  // The view alone would not notice an image rotated about its optical axis; the top fixes that
  // last degree of freedom.
  fail_unless (vector_off (top, read_top) < 1e-9, "%s: top (%f,%f,%f) read (%f,%f,%f)", c.name,
      top[0], top[1], top[2], read_top[0], read_top[1], read_top[2]);
  if (c.view[0] != NONE)
    fail_unless (vector_off (view, c.view) < 1e-9, "%s: looks (%f,%f,%f)", c.name, view[0], view[1],
        view[2]);
}
GST_END_TEST;

/* Every mount on a grid of attitudes: what is written, read back as ODM
 * reads it, looks where the camera looks, with the top of the image where
 * it is. */
GST_START_TEST (test_camera_attitude_grid)
{
  int checked = 0;
  // The steps are whole numbers, exact in a double, so the loops do reach 180 and 60.
  for (double yaw = -180; yaw <= 180; yaw += 45)
    for (double pitch = -60; pitch <= 60; pitch += 30)
      for (double roll = -150; roll <= 180; roll += 55)
        for (const CameraMount &mount : { CameraMount{}, CameraMount{ 0, 0, 0 },
                 CameraMount{ 90, -45, 10 }, CameraMount{ -170, 20, -100 } }) {
          // The instant is 0 throughout; only the angles are of interest here.
          const AttitudeSample vehicle{ 0, yaw, pitch, roll };
          const CameraAttitude written = camera_attitude (vehicle, mount);
          Vector view, top, read_view, read_top;
          camera_vectors (vehicle, mount, view, top);
          written_vectors (written, read_view, read_top);
          fail_unless (vector_off (view, read_view) < 1e-9 && vector_off (top, read_top) < 1e-9,
              "%g,%g,%g on %g,%g,%g", yaw, pitch, roll, mount.yaw, mount.pitch, mount.roll);
          // Pitch may take both of its ends, while roll may be 180 but not -180.
          fail_unless (written.pitch >= -90.0 && written.pitch <= 90.0);
          fail_unless (written.roll > -180.0 && written.roll <= 180.0);
          checked++;
        }
  // 9 yaws, 5 pitches, 7 rolls (-150 to 180 by 55) and 4 mounts: 1260 checks. It fails if a
  // changed bound or step quietly shrinks the grid.
  fail_unless_equals_int (checked, 9 * 5 * 7 * 4);
}
GST_END_TEST;

/* Angles at the edges of the ranges, about the band where the pitch is
 * taken as vertical, and beyond the ranges. */
const AttitudeSample edge_samples[] = {
  { 0, 20, 3, 4 },
  { 0, 0, 0, 0 },
  { 0, 359.9999, -2, 179.9999 },
  { 0, 10, 5, 180 },
  { 0, 10, 5, -179.9999 },
  { 0, 10, 5, -180 },
  { 0, -90, 1, 2 },
  { 0, 360, 1, 2 },
  { 0, 45, 89.998, 30 },
  { 0, 45, -89.9989, -30 },
  { 0, 45, 89.9995, 30 },
  { 0, 45, -89.99995, 30 },
  { 0, 45, 90, 30 },
  { 0, 200, -10, 400 },
};

/* Within 1e-4 degrees of +-90 the pitch is taken as vertical: the angles
 * written then stand for a rotation up to that far from the true one. */
constexpr double VERTICAL_BAND_RADIANS = 1e-4 * G_PI / 180.0;

/* How far apart two rotations are, in radians. */
double
rotation_off (const Rotation &a, const Rotation &b)
{
  // Works like the turned lambda above: half-angle cosine, sign ignored, clamped for acos.
  const double dot = std::fabs (a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
  return 2.0 * std::acos (std::min (dot, 1.0));
}

bool
in_ranges (double yaw, double pitch, double roll)
{
  // Written as conditions that must hold, so NaN in any angle gives false.
  return yaw >= 0.0 && yaw < 360.0 && pitch >= -90.0 && pitch <= 90.0 && roll > -180.0 &&
         roll <= 180.0;
}

/* The newest sample held: its own rotation, its angles in range, and
 * the sample's own angles when they already were. */
GST_START_TEST (test_attitude_held_turn)
{
  AttitudeSample s = edge_samples[__i__];
  // The table has instant 0 everywhere; the frame below is asked for at this same instant, so the
  // sample is in time for both modes.
  s.instant_us = START_US;
  AttitudeHistory history;
  history.add (s);
  // With a single sample there is no turn to carry on, so both modes have to hold it.
  for (PositionMode mode : { POSITION_LATEST, POSITION_EXTRAPOLATE }) {
    AttitudeEstimate estimate;
    fail_unless (attitude_estimate (history, START_US, mode, 1.0, estimate));
    const AttitudeSample &at = estimate.at;
    fail_unless (in_ranges (at.yaw, at.pitch, at.roll), "%g,%g,%g held as %g,%g,%g", s.yaw, s.pitch,
        s.roll, at.yaw, at.pitch, at.roll);
    // Rotations are compared and not angles, because the angles may rightly change: a roll of 400
    // has to come back as 40, which is the same attitude.
    fail_unless (rotation_off (rotation_from_angles (s.yaw, s.pitch, s.roll),
                     rotation_from_angles (at.yaw, at.pitch, at.roll)) < VERTICAL_BAND_RADIANS,
        "%g,%g,%g held as %g,%g,%g", s.yaw, s.pitch, s.roll, at.yaw, at.pitch, at.roll);
    // Angles already in range must come back bit for bit; a trip through a rotation would leave
    // rounding in them.
    if (rotation_angles_in_range (s.yaw, s.pitch, s.roll))
      fail_unless (at.yaw == s.yaw && at.pitch == s.pitch && at.roll == s.roll);
  }
}
GST_END_TEST;

/* Mounts taking turns on one thread: each frame is turned by its own
 * mount, the camera looking where it looks; on the default mount, the
 * body's angles as they are once in range. */
GST_START_TEST (test_camera_attitude_mount_turns)
{
  const AttitudeSample &vehicle = edge_samples[__i__];
  // The default mount comes first, third and last with others in between, so anything remembered
  // from the previous mount would show. The one with roll 1e-6 is nearly the default but must not
  // be treated as equal to it.
  const CameraMount mounts[] = { CameraMount{}, CameraMount{ 0, 0, 0 }, CameraMount{},
    CameraMount{ 90, -45, 10 }, CameraMount{ 0, -90, 1e-6 }, CameraMount{ 0, -89, 0 },
    CameraMount{} };
  for (const CameraMount &mount : mounts) {
    const CameraAttitude written = camera_attitude (vehicle, mount);
    Vector view, top, read_view, read_top;
    camera_vectors (vehicle, mount, view, top);
    written_vectors (written, read_view, read_top);
    // Wider than the 1e-9 used on the grid, since some edge samples have a pitch at or almost at
    // the vertical.
    fail_unless (vector_off (view, read_view) < VERTICAL_BAND_RADIANS &&
                     vector_off (top, read_top) < VERTICAL_BAND_RADIANS,
        "%g,%g,%g on %g,%g,%g written %g,%g,%g", vehicle.yaw, vehicle.pitch, vehicle.roll,
        mount.yaw, mount.pitch, mount.roll, written.yaw, written.pitch, written.roll);
    fail_unless (in_ranges (written.yaw, written.pitch, written.roll));
    const CameraMount survey;
    // Compared field by field and exactly, which leaves out the mount that is only 1e-6 off.
    if (mount.yaw == survey.yaw && mount.pitch == survey.pitch && mount.roll == survey.roll &&
        rotation_angles_in_range (vehicle.yaw, vehicle.pitch, vehicle.roll))
      fail_unless (written.yaw == vehicle.yaw && written.pitch == vehicle.pitch &&
                   written.roll == vehicle.roll);
  }
}
GST_END_TEST;

/* Which angles come back from their rotation as they are. */
GST_START_TEST (test_rotation_angles_in_range)
{
  // The bounds for pitch are tighter than -90 to 90: 89.998 is in range and 89.9995 is not,
  // although it lies outside the 1e-4 degree band. Near the vertical, yaw and roll can no longer
  // be told apart reliably. Yaw excludes 360 and roll excludes -180, each having an equal angle
  // that is in range.
  struct
  {
    double yaw, pitch, roll;
    bool in_range;
  } cases[] = {
    { 0, 0, 0, true },
    { 359.9999, 89.998, 180, true },
    { 10, -89.998, -179.9999, true },
    { 360, 0, 0, false },
    { -0.001, 0, 0, false },
    { 10, 89.9995, 0, false },
    { 10, -90, 0, false },
    { 10, 0, -180, false },
    { 10, 0, 180.001, false },
    { NAN, 0, 0, false },
    { 10, NAN, 0, false },
    { 10, 0, NAN, false },
  };
  for (const auto &c : cases) {
    fail_unless (rotation_angles_in_range (c.yaw, c.pitch, c.roll) == c.in_range, "%g,%g,%g", c.yaw,
        c.pitch, c.roll);
    // Angles out of range come back as other angles for the same rotation, so there is nothing to
    // compare.
    if (!c.in_range || std::isnan (c.yaw))
      continue;
    double yaw, pitch, roll;
    rotation_to_angles (rotation_from_angles (c.yaw, c.pitch, c.roll), yaw, pitch, roll);
    // Tight enough to show that a true answer really means the angles survive the trip, up to
    // rounding.
    fail_unless (angle_off (yaw, c.yaw) < 1e-8 && std::fabs (pitch - c.pitch) < 1e-8 &&
                     angle_off (roll, c.roll) < 1e-8,
        "%g,%g,%g back as %.10f,%.10f,%.10f", c.yaw, c.pitch, c.roll, yaw, pitch, roll);
  }
}
GST_END_TEST;

Suite *
attitude_suite (void)
{
  Suite *s = suite_create ("exifmux-attitude");
  TCase *tc = tcase_create ("general");
  suite_add_tcase (s, tc);
  // The loop runs from 0 up to, not including, the last argument. G_N_ELEMENTS makes a row added
  // to the table part of the run without a change here.
  tcase_add_loop_test (tc, test_attitude_estimate, 0, G_N_ELEMENTS (estimate_cases));
  tcase_add_test (tc, test_attitude_estimate_empty);
  tcase_add_test (tc, test_attitude_estimate_combined_turn);
  tcase_add_test (tc, test_attitude_estimate_kept_turn);
  tcase_add_test (tc, test_attitude_history);
  tcase_add_loop_test (tc, test_camera_mount_text, 0, G_N_ELEMENTS (mount_text_cases));
  tcase_add_test (tc, test_camera_mount_default);
  tcase_add_loop_test (tc, test_camera_attitude, 0, G_N_ELEMENTS (mount_cases));
  tcase_add_test (tc, test_camera_attitude_grid);
  // This test and the one with mounts taking turns share edge_samples, so a new edge row must hold
  // for both.
  tcase_add_loop_test (tc, test_attitude_held_turn, 0, G_N_ELEMENTS (edge_samples));
  tcase_add_loop_test (tc, test_camera_attitude_mount_turns, 0, G_N_ELEMENTS (edge_samples));
  tcase_add_test (tc, test_rotation_angles_in_range);
  return s;
}

} // namespace

// The macro builds main () around a call of attitude_suite (), so the name given here and the
// function's name have to match.
GST_CHECK_MAIN (attitude);
