/* exifmux tests: the position at a frame's instant from a source's recent
 * samples, on synthetic paths, and the clock the samples are on
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "fixhistory.h"
#include "gpsclock.h"
#include "positionestimate.h"

#include <gst/check/gstcheck.h>

namespace {

/* The paths are drawn on a sphere of the mean earth radius, and errors
 * measured on it with the haversine formula, independently of the
 * ellipsoid the code works on (the two differ by far less than the
 * targets over a second's travel). */
constexpr double EARTH_RADIUS = 6371008.8;
constexpr double ORIGIN_LATITUDE = 48.1, ORIGIN_LONGITUDE = 11.5;
constexpr gint64 START_US = G_GINT64_CONSTANT (1798761600) * G_USEC_PER_SEC;
constexpr gint64 SECOND = G_USEC_PER_SEC;

double
haversine (double lat1, double lon1, double lat2, double lon2)
{
  const double rad = G_PI / 180.0;
  const double dlat = (lat2 - lat1) * rad, dlon = (lon2 - lon1) * rad;
  const double a = std::sin (dlat / 2) * std::sin (dlat / 2) +
                   std::cos (lat1 * rad) * std::cos (lat2 * rad) * std::sin (dlon / 2) *
                       std::sin (dlon / 2);
  return 2.0 * EARTH_RADIUS * std::asin (std::sqrt (a));
}

/* Where a vehicle is @t seconds into its path: metres east and north of
 * the origin, speed and heading. */
struct Truth
{
  double east, north, speed, track;
};

enum Path
{
  STRAIGHT,
  BRAKING,
  TURN,
};

Truth
truth (Path path, double t)
{
  switch (path) {
    case STRAIGHT:
      return { 0.0, 20.0 * t, 20.0, 0.0 };
    case BRAKING: {
      /* 20 m/s north, braking at 5 m/s^2 from 2.5 s to a stop at 6.5 s. */
      const double b = std::clamp (t - 2.5, 0.0, 4.0);
      return { 0.0, 20.0 * std::min (t, 2.5) + 20.0 * b - 2.5 * b * b, 20.0 - 5.0 * b, 0.0 };
    }
    case TURN: {
      /* A right turn of radius 50 m at 20 m/s, heading 340 degrees first:
       * the track passes north. */
      const double r = 50.0, w = 0.4, start = 340.0 * G_PI / 180.0;
      const double heading = start + w * t;
      /* The centre is to the right of the start. */
      const double ce = r * std::cos (start), cn = -r * std::sin (start);
      return { ce - r * std::cos (heading), cn + r * std::sin (heading), 20.0,
        std::fmod (heading * 180.0 / G_PI, 360.0) };
    }
  }
  return {};
}

void
to_degrees (const Truth &at, double &latitude, double &longitude)
{
  latitude = ORIGIN_LATITUDE + at.north / EARTH_RADIUS * 180.0 / G_PI;
  longitude = ORIGIN_LONGITUDE +
              at.east / (EARTH_RADIUS * std::cos (ORIGIN_LATITUDE * G_PI / 180.0)) * 180.0 / G_PI;
}

PositionSample
sample_at (Path path, int second)
{
  const Truth at = truth (path, second);
  PositionSample sample;
  sample.instant_us = sample.gps_time_us = START_US + second * SECOND;
  sample.mode = 3;
  to_degrees (at, sample.latitude, sample.longitude);
  sample.altitude = 500.0;
  sample.speed = at.speed;
  sample.track = at.track;
  sample.eph = 3.0;
  sample.epv = 5.0;
  return sample;
}

constexpr int PATH_SECONDS = 8;

struct PathCase
{
  const char *name;
  Path path;
  PositionMode mode;
  /* How long after its instant a sample is received. */
  gint64 latency_ms;
  double max_error;
};

const PathCase path_cases[] = {
  { "straight, interpolated", STRAIGHT, POSITION_INTERPOLATE, 150, 0.5 },
  { "straight, extrapolated", STRAIGHT, POSITION_EXTRAPOLATE, 0, 0.5 },
  { "straight, extrapolated, fixes 150 ms late", STRAIGHT, POSITION_EXTRAPOLATE, 150, 0.5 },
  { "braking, interpolated", BRAKING, POSITION_INTERPOLATE, 150, 0.5 },
  { "braking, extrapolated", BRAKING, POSITION_EXTRAPOLATE, 0, 3.5 },
  { "braking, extrapolated, fixes 150 ms late", BRAKING, POSITION_EXTRAPOLATE, 150, 3.5 },
  { "turn, interpolated", TURN, POSITION_INTERPOLATE, 150, 0.5 },
  { "turn, extrapolated", TURN, POSITION_EXTRAPOLATE, 0, 6.0 },
  { "turn, extrapolated, fixes 150 ms late", TURN, POSITION_EXTRAPOLATE, 150, 6.0 },
};

/* Frames at 10 fps from the first sample's instant to the last's; each is
 * given the samples received by its instant, or when interpolating, up to
 * the first one after it (the frame waits for it). */
GST_START_TEST (test_position_paths)
{
  const PathCase &c = path_cases[__i__];
  std::vector<PositionSample> samples;
  for (int second = 0; second <= PATH_SECONDS; second++)
    samples.push_back (sample_at (c.path, second));

  double worst = 0.0;
  std::optional<PositionEstimate> previous;
  for (int frame = 0; frame < PATH_SECONDS * 10; frame++) {
    const gint64 instant = START_US + frame * SECOND / 10;
    FixHistory history;
    history.set_retention (5.0);
    for (const PositionSample &sample : samples) {
      const bool received = sample.instant_us + c.latency_ms * 1000 <= instant;
      const bool waited_for =
          c.mode == POSITION_INTERPOLATE && !history.has_sample_after (instant);
      if (received || waited_for)
        history.add (sample);
    }
    if (history.empty ())
      continue;
    PositionEstimate estimate;
    fail_unless (position_estimate (history, instant, c.mode, 1.5, estimate), "%s, frame %d: none",
        c.name, frame);
    fail_unless_equals_int64 (estimate.at.gps_time_us, instant);
    /* A frame at a sample's instant is that sample. */
    fail_unless_equals_int (estimate.interpolated, c.mode == POSITION_INTERPOLATE && frame % 10 != 0);

    double latitude, longitude;
    const Truth at = truth (c.path, static_cast<double> (frame) / 10.0);
    to_degrees (at, latitude, longitude);
    const double error = haversine (latitude, longitude, estimate.at.latitude, estimate.at.longitude);
    fail_unless (error <= c.max_error, "%s, frame %d: %.3f m off (at most %.1f)", c.name, frame,
        error, c.max_error);
    worst = std::max (worst, error);

    if (c.mode == POSITION_INTERPOLATE && c.path == TURN) {
      const double track_error = std::fabs (std::remainder (*estimate.at.track - at.track, 360.0));
      fail_unless (track_error < 1.0, "%s, frame %d: track %.2f, not %.2f", c.name, frame,
          *estimate.at.track, at.track);
    }
    /* Moving frames 0.1 s apart are never taken as one. */
    if (previous && c.path != BRAKING) {
      const double step = haversine (
          previous->at.latitude, previous->at.longitude, estimate.at.latitude, estimate.at.longitude);
      fail_unless (step > 0.1, "%s, frame %d: %.3f m from the one before", c.name, frame, step);
    }
    previous = estimate;
  }
  GST_INFO ("%s: at most %.3f m off", c.name, worst);
  fail_unless (worst > 0.0);
}
GST_END_TEST;

/* Where the sphere's radius and the meridian's are within 0.06 %. */
constexpr double NORTHBOUND_LATITUDE = 45.0;

PositionSample
northbound (gint64 instant, double north_metres, std::optional<double> speed = 10.0,
    std::optional<double> track = 0.0)
{
  PositionSample sample;
  sample.instant_us = sample.gps_time_us = instant;
  sample.mode = 2;
  sample.latitude = NORTHBOUND_LATITUDE + north_metres / EARTH_RADIUS * 180.0 / G_PI;
  sample.speed = speed;
  sample.track = track;
  sample.eph = 4.0;
  return sample;
}

/* Metres north of the first northbound sample. */
double
north_of (const PositionEstimate &estimate)
{
  return haversine (NORTHBOUND_LATITUDE, 0.0, estimate.at.latitude, 0.0) *
         (estimate.at.latitude < NORTHBOUND_LATITUDE ? -1 : 1);
}

struct LimitCase
{
  const char *name;
  PositionMode mode;
  /* The frame, from the first sample (at 0 m, 10 m/s north); a second
   * sample at second_at when set (10 m/s north from it). */
  gint64 frame_us;
  std::optional<gint64> second_at_us;
  /* Where the frame is, metres north; none: no estimate. */
  std::optional<double> north;
};

const LimitCase limit_cases[] = {
  { "extrapolated to the limit", POSITION_EXTRAPOLATE, 1500000, {}, 15.0 },
  { "extrapolated beyond the limit", POSITION_EXTRAPOLATE, 1500001, {}, {} },
  { "extrapolated backwards", POSITION_EXTRAPOLATE, -1000000, {}, -10.0 },
  { "extrapolated backwards beyond the limit", POSITION_EXTRAPOLATE, -1600000, {}, {} },
  { "extrapolated from the newest", POSITION_EXTRAPOLATE, 500000, 2000000, 5.0 },
  { "latest, however old", POSITION_LATEST, 3600 * SECOND, {}, 0.0 },
  { "interpolated at a sample", POSITION_INTERPOLATE, 0, 1000000, 0.0 },
  { "interpolated between", POSITION_INTERPOLATE, 400000, 1000000, 4.0 },
  { "interpolated near one end of a gap", POSITION_INTERPOLATE, 1000000, 10000000, 10.0 },
  { "interpolated far from both ends of a gap", POSITION_INTERPOLATE, 5000000, 10000000, {} },
  { "interpolated without a later sample", POSITION_INTERPOLATE, 1400000, {}, 14.0 },
  { "interpolated beyond the limit, no later sample", POSITION_INTERPOLATE, 1600000, {}, {} },
  { "interpolated before the first sample", POSITION_INTERPOLATE, -1000000, 1000000, -10.0 },
};

GST_START_TEST (test_position_limits)
{
  const LimitCase &c = limit_cases[__i__];
  FixHistory history;
  history.add (northbound (START_US, 0.0));
  if (c.second_at_us)
    history.add (northbound (START_US + *c.second_at_us, 10.0 * (*c.second_at_us / 1e6)));
  PositionEstimate estimate;
  const bool found = position_estimate (history, START_US + c.frame_us, c.mode, 1.5, estimate);
  fail_unless_equals_int (found, c.north.has_value ());
  if (found) {
    fail_unless (std::fabs (north_of (estimate) - *c.north) < 0.02, "%s: %.3f m north, not %.3f",
        c.name, north_of (estimate), *c.north);
    fail_unless (std::fabs (estimate.at.longitude) < 1e-9);
  }
}
GST_END_TEST;

/* A later sample of an epoch replaces the earlier; the history keeps its
 * retention and no more than its capacity; time going back starts it
 * again. */
GST_START_TEST (test_position_history)
{
  FixHistory history;
  PositionSample first = northbound (START_US, 0.0);
  history.add (first);
  PositionSample again = first;
  again.eph = 1.5;
  again.sigma_horizontal = 0.7;
  history.add (again);
  fail_unless_equals_int (history.size (), 1);
  fail_unless_equals_float (*history.newest ().eph, 1.5);
  fail_unless_equals_float (*history.newest ().sigma_horizontal, 0.7);
  /* Of the same epoch at another instant (the clock offset moved): the
   * first instant stays. */
  PositionSample moved = again;
  moved.instant_us += 300000;
  moved.eph = 1.0;
  history.add (moved);
  fail_unless_equals_int (history.size (), 1);
  fail_unless_equals_int64 (history.newest ().instant_us, START_US);
  fail_unless_equals_float (*history.newest ().eph, 1.0);
  fail_unless (history.has_sample_after (START_US - 1));
  fail_unless (!history.has_sample_after (START_US));

  for (int second = 1; second <= 20; second++)
    history.add (northbound (START_US + second * SECOND, 10.0 * second));
  /* The last 5 s (15 to 20), and the one before for a frame between. */
  fail_unless_equals_int (history.size (), 7);
  fail_unless_equals_int64 (history.at (0).instant_us, START_US + 14 * SECOND);
  fail_unless_equals_int64 (history.newest ().instant_us, START_US + 20 * SECOND);

  history.set_retention (10.0);
  for (int second = 21; second <= 40; second++)
    history.add (northbound (START_US + second * SECOND, 10.0 * second));
  fail_unless_equals_int (history.size (), 12);

  history.set_retention (60.0);
  for (int tenth = 1; tenth <= 200; tenth++)
    history.add (northbound (START_US + 40 * SECOND + tenth * SECOND / 10, 400.0 + tenth));
  fail_unless_equals_int (history.size (), FixHistory::CAPACITY);
  fail_unless_equals_int64 (history.newest ().instant_us, START_US + 60 * SECOND);
  for (size_t i = 1; i < history.size (); i++)
    fail_unless (history.at (i).instant_us > history.at (i - 1).instant_us);

  history.add (northbound (START_US + 59 * SECOND + 1, 0.0));
  fail_unless_equals_int (history.size (), 1);
  history.clear ();
  fail_unless (history.empty ());
  PositionEstimate estimate;
  fail_unless (!position_estimate (history, START_US, POSITION_LATEST, 1.5, estimate));
}
GST_END_TEST;

/* The newest samples alone, in order, from a ring that wrapped; and
 * carrying the newest fix from them gives what the whole history gives. */
GST_START_TEST (test_position_copy_newest)
{
  FixHistory history;
  history.set_retention (60.0);
  for (int tenth = 1; tenth <= 100; tenth++)
    history.add (northbound (START_US + tenth * SECOND / 10, tenth, std::nullopt, std::nullopt));
  const size_t counts[] = { 0, 1, 2, FixHistory::CAPACITY + 1 };
  for (size_t n : counts) {
    FixHistory newest;
    newest.add (northbound (START_US - SECOND, 0.0));
    newest.copy_newest (history, n);
    const size_t expected = std::min (n, history.size ());
    fail_unless_equals_int (newest.size (), expected);
    for (size_t i = 0; i < expected; i++)
      fail_unless_equals_int64 (newest.at (i).instant_us,
          history.at (history.size () - expected + i).instant_us);
    if (n < 2)
      continue;
    PositionEstimate all, some;
    const gint64 frame = START_US + 10 * SECOND + SECOND / 4;
    fail_unless (position_estimate (history, frame, POSITION_EXTRAPOLATE, 1.5, all));
    fail_unless (position_estimate (newest, frame, POSITION_EXTRAPOLATE, 1.5, some));
    fail_unless_equals_float (some.at.latitude, all.at.latitude);
    fail_unless_equals_float (*some.at.speed, *all.at.speed);
  }
}
GST_END_TEST;

/* Tracks 359 and 1 degrees: the short way round, through north. */
GST_START_TEST (test_position_track_wrap)
{
  FixHistory history;
  history.add (northbound (START_US, 0.0, 10.0, 359.0));
  history.add (northbound (START_US + SECOND, 10.0, 10.0, 1.0));
  const struct
  {
    gint64 at_us;
    double track;
  } cases[] = { { 250000, 359.5 }, { 500000, 0.0 }, { 750000, 0.5 } };
  for (const auto &c : cases) {
    PositionEstimate estimate;
    fail_unless (position_estimate (history, START_US + c.at_us, POSITION_INTERPOLATE, 1.5, estimate));
    fail_unless (std::fabs (std::remainder (*estimate.at.track - c.track, 360.0)) < 1e-9,
        "track %.6f at %" G_GINT64_FORMAT " us, not %.1f", *estimate.at.track, c.at_us, c.track);
    fail_unless (*estimate.at.track >= 0.0 && *estimate.at.track < 360.0);
  }
}
GST_END_TEST;

/* Bit for bit, so that -0.0 is not 0.0. */
bool
same_bits (double a, double b)
{
  return std::memcmp (&a, &b, sizeof a) == 0;
}

bool
same_bits (const std::optional<double> &a, const std::optional<double> &b)
{
  return a.has_value () == b.has_value () && (!a || same_bits (*a, *b));
}

/* Every field of the result (the carry apart) the same. */
bool
same_result (const PositionEstimate &a, const PositionEstimate &b)
{
  return a.used == b.used && a.interpolated == b.interpolated &&
         a.sample_instant_us[0] == b.sample_instant_us[0] &&
         a.sample_instant_us[1] == b.sample_instant_us[1] &&
         a.frame_minus_sample_us[0] == b.frame_minus_sample_us[0] &&
         a.frame_minus_sample_us[1] == b.frame_minus_sample_us[1] &&
         a.at.instant_us == b.at.instant_us && a.at.gps_time_us == b.at.gps_time_us &&
         a.at.mode == b.at.mode && same_bits (a.at.latitude, b.at.latitude) &&
         same_bits (a.at.longitude, b.at.longitude) && same_bits (a.at.altitude, b.at.altitude) &&
         same_bits (a.at.speed, b.at.speed) && same_bits (a.at.track, b.at.track) &&
         same_bits (a.at.eph, b.at.eph) && same_bits (a.at.epv, b.at.epv) &&
         same_bits (a.at.sigma_horizontal, b.at.sigma_horizontal) &&
         same_bits (a.at.sigma_vertical, b.at.sigma_vertical) && same_bits (a.at.dop, b.at.dop) &&
         a.at.differential == b.at.differential &&
         same_bits (a.horizontal_error, b.horizontal_error) &&
         same_bits (a.sigma_horizontal, b.sigma_horizontal) &&
         same_bits (a.sigma_vertical, b.sigma_vertical);
}

/* One estimate given again for frame after frame, while the sample it
 * carries stays or changes in any value the carry is made from, gives
 * what a fresh estimate gives. */
GST_START_TEST (test_position_kept_estimate)
{
  const PositionSample moving = northbound (START_US, 0.0, 10.0, 30.0);
  struct Step
  {
    const char *what;
    PositionSample sample;
    bool with_earlier; /* a sample 1 s before it, 10 m south */
  };
  std::vector<Step> steps;
  steps.push_back ({ "a moving sample", moving, false });
  steps.push_back ({ "the same sample again", moving, false });
  PositionSample changed = moving;
  changed.latitude += 1e-5;
  steps.push_back ({ "its latitude moved", changed, false });
  changed.longitude = 11.5;
  steps.push_back ({ "its longitude moved", changed, false });
  changed.altitude = 800.0;
  steps.push_back ({ "an altitude", changed, false });
  changed.altitude = 200.0;
  steps.push_back ({ "another altitude", changed, false });
  changed.speed = 25.0;
  steps.push_back ({ "another speed", changed, false });
  changed.track = 200.0;
  steps.push_back ({ "another track", changed, false });
  PositionSample unreported = changed;
  unreported.speed.reset ();
  steps.push_back ({ "no speed, one sample", unreported, false });
  steps.push_back ({ "no speed, the sample before gives it", unreported, true });
  unreported.speed = 25.0;
  unreported.track.reset ();
  steps.push_back ({ "no track, the sample before gives it", unreported, true });
  steps.push_back ({ "speed and track again", changed, true });
  /* Standing still heading south on the equator: the latitude carried is
   * 0.0 plus -0.0, whose sign is that of the sample's. */
  PositionSample equator = northbound (START_US, 0.0, 0.0, 180.0);
  equator.latitude = 0.0;
  steps.push_back ({ "on the equator", equator, false });
  equator.latitude = -0.0;
  steps.push_back ({ "on the equator, -0.0", equator, false });

  PositionEstimate kept;
  for (size_t i = 0; i < steps.size (); i++) {
    const Step &step = steps[i];
    FixHistory history;
    if (step.with_earlier) {
      PositionSample earlier = step.sample;
      earlier.instant_us = earlier.gps_time_us = step.sample.instant_us - SECOND;
      earlier.latitude -= 10.0 / EARTH_RADIUS * 180.0 / G_PI;
      history.add (earlier);
    }
    history.add (step.sample);
    for (gint64 frame : { SECOND / 10, SECOND / 5 }) {
      const gint64 instant = step.sample.instant_us + frame + gint64 (i) * 1000;
      PositionEstimate fresh;
      fail_unless (position_estimate (history, instant, POSITION_EXTRAPOLATE, 1.5, fresh));
      fail_unless (position_estimate (history, instant, POSITION_EXTRAPOLATE, 1.5, kept));
      fail_unless (same_result (kept, fresh), "%s: %.12f %.12f from the kept estimate, %.12f %.12f",
          step.what, kept.at.latitude, kept.at.longitude, fresh.at.latitude, fresh.at.longitude);
    }
  }
  /* The last two differ in the sign of the latitude alone. */
  fail_unless (std::signbit (kept.at.latitude));
}
GST_END_TEST;

/* Without speed or track, the velocity of the last two samples. */
GST_START_TEST (test_position_two_sample_velocity)
{
  FixHistory history;
  history.add (northbound (START_US, 0.0, std::nullopt, std::nullopt));
  history.add (northbound (START_US + SECOND, 10.0, std::nullopt, std::nullopt));
  PositionEstimate estimate;
  fail_unless (position_estimate (
      history, START_US + SECOND + SECOND / 2, POSITION_EXTRAPOLATE, 1.5, estimate));
  fail_unless (std::fabs (north_of (estimate) - 15.0) < 0.01, "%.3f m", north_of (estimate));
  fail_unless (std::fabs (*estimate.at.speed - 10.0) < 0.01);
  fail_unless (std::fabs (std::remainder (*estimate.at.track, 360.0)) < 0.01);

  /* Interpolated, a straight line with the segment's heading. */
  fail_unless (position_estimate (history, START_US + SECOND / 4, POSITION_INTERPOLATE, 1.5, estimate));
  fail_unless (std::fabs (north_of (estimate) - 2.5) < 0.01, "%.3f m", north_of (estimate));
  fail_unless (std::fabs (*estimate.at.speed - 10.0) < 0.01);
}
GST_END_TEST;

/* The errors grown as positionestimate.h says: + 5/2 dt^2 extrapolated,
 * + 5/2 tau (h - tau) interpolated, from eph, the GST deviations or
 * eph/2 and epv/2; the samples used and the time to each. */
GST_START_TEST (test_position_grown_error)
{
  FixHistory history;
  PositionSample sample = northbound (START_US, 0.0);
  sample.eph = 4.0;
  sample.epv = 6.0;
  history.add (sample);
  PositionEstimate estimate;
  fail_unless (position_estimate (history, START_US + SECOND, POSITION_EXTRAPOLATE, 1.5, estimate));
  fail_unless_equals_float (*estimate.horizontal_error, 4.0 + 2.5);
  fail_unless_equals_float (*estimate.sigma_horizontal, 2.0 + 2.5);
  fail_unless_equals_float (*estimate.sigma_vertical, 3.0 + 2.5);
  fail_unless_equals_int (estimate.used, 1);
  fail_unless_equals_int64 (estimate.frame_minus_sample_us[0], SECOND);

  /* Backwards alike. */
  fail_unless (position_estimate (history, START_US - SECOND / 2, POSITION_EXTRAPOLATE, 1.5, estimate));
  fail_unless_equals_float (*estimate.horizontal_error, 4.0 + 0.625);

  /* The latest as it is. */
  fail_unless (position_estimate (history, START_US + SECOND, POSITION_LATEST, 1.5, estimate));
  fail_unless_equals_float (*estimate.horizontal_error, 4.0);
  fail_unless_equals_int64 (estimate.at.gps_time_us, START_US);

  PositionSample later = northbound (START_US + SECOND, 10.0);
  later.eph = 5.0;
  later.sigma_horizontal = 0.8;
  later.sigma_vertical = 1.2;
  history.add (later);
  fail_unless (position_estimate (history, START_US + SECOND / 4, POSITION_INTERPOLATE, 1.5, estimate));
  const double growth = 2.5 * 0.25 * 0.75;
  fail_unless_equals_float (*estimate.horizontal_error, 5.0 + growth);
  fail_unless_equals_float (*estimate.sigma_horizontal, 2.0 + growth);
  fail_unless_equals_float (*estimate.sigma_vertical, 3.0 + growth);
  fail_unless_equals_int (estimate.used, 2);
  fail_unless_equals_int64 (estimate.sample_instant_us[0], START_US);
  fail_unless_equals_int64 (estimate.frame_minus_sample_us[0], SECOND / 4);
  fail_unless_equals_int64 (estimate.sample_instant_us[1], START_US + SECOND);
  fail_unless_equals_int64 (estimate.frame_minus_sample_us[1], -3 * SECOND / 4);

  /* From the GST deviations, extrapolated from the newest. */
  fail_unless (position_estimate (
      history, START_US + 2 * SECOND, POSITION_EXTRAPOLATE, 1.5, estimate));
  fail_unless_equals_float (*estimate.sigma_horizontal, 0.8 + 2.5);
  fail_unless_equals_float (*estimate.sigma_vertical, 1.2 + 2.5);
  fail_unless_equals_float (position_extrapolation_growth (2.0), 10.0);
  fail_unless_equals_float (position_interpolation_growth (0.5, 1.0), 0.625);
}
GST_END_TEST;

/* Each report: the fix's time and its receipt, in ms from the start. */
struct ClockReport
{
  gint64 gps_ms, receipt_ms;
};

struct ClockCase
{
  const char *name;
  std::vector<ClockReport> reports;
  /* The changes told, in seconds, in order. */
  std::vector<double> changes;
  /* The last report's instant, ms from the start. */
  gint64 last_instant_ms;
};

std::vector<ClockReport>
reports (gint64 ahead_ms, std::vector<gint64> latencies_ms, gint64 from_s = 0)
{
  std::vector<ClockReport> list;
  gint64 second = from_s;
  for (gint64 latency : latencies_ms) {
    list.push_back ({ second * 1000 + ahead_ms, second * 1000 + latency });
    second++;
  }
  return list;
}

std::vector<ClockReport>
joined (std::vector<ClockReport> a, const std::vector<ClockReport> &b)
{
  a.insert (a.end (), b.begin (), b.end ());
  return a;
}

constexpr gint64 TWO_HOURS_MS = 2 * 3600 * 1000;

const ClockCase clock_cases[] = {
  { "synchronised: the fixes' own time", reports (0, { 150, 400, 900, 150, 1000 }), {}, 4000 },
  { "a second off, still synchronised", reports (-850, { 150, 150 }), {}, 1000 - 850 },
  { "GPS 2 h ahead: told once, the latency included",
      reports (TWO_HOURS_MS, { 150, 700, 150, 950, 300, 150 }), { -(7200.0 - 0.15) }, 5150 },
  { "GPS 2 h ahead, the least latency found later: moved, not told",
      reports (TWO_HOURS_MS, { 900, 600, 150, 150 }), { -(7200.0 - 0.9) }, 3150 },
  { "the system clock set back 5 s: told again",
      joined (reports (TWO_HOURS_MS, { 150, 150, 150 }),
          reports (TWO_HOURS_MS + 5000, { 150, 150 }, 3)),
      { -(7200.0 - 0.15), -(7205.0 - 0.15) }, 4150 },
  { "the system clock set forward 5 s: told when the ten reports before are gone",
      joined (reports (TWO_HOURS_MS, { 150, 150 }),
          reports (TWO_HOURS_MS - 5000, { 150, 150, 150, 150, 150, 150, 150, 150, 150, 150 }, 2)),
      { -(7200.0 - 0.15), -(7195.0 - 0.15) }, 11150 },
  { "the clock set: synchronised again, told",
      joined (reports (TWO_HOURS_MS, { 150 }), reports (0, std::vector<gint64> (10, 150), 1)),
      { -(7200.0 - 0.15), 0.0 }, 10000 },
};

GST_START_TEST (test_position_clock)
{
  const ClockCase &c = clock_cases[__i__];
  GpsClock clock;
  std::vector<double> told;
  gint64 instant = 0;
  for (const ClockReport &r : c.reports) {
    std::optional<gdouble> changed;
    instant = clock.report (START_US + r.gps_ms * 1000, START_US + r.receipt_ms * 1000, changed);
    if (changed)
      told.push_back (*changed);
  }
  fail_unless_equals_int (told.size (), c.changes.size ());
  for (size_t i = 0; i < told.size (); i++)
    fail_unless (std::fabs (told[i] - c.changes[i]) < 1e-6, "%s: told %.3f, not %.3f", c.name,
        told[i], c.changes[i]);
  fail_unless_equals_int64 (instant, START_US + c.last_instant_ms * 1000);
  fail_unless_equals_int (clock.synchronised (), clock.offset_us () == 0);
}
GST_END_TEST;

/* The frame's instant on GPS time from a sample moved onto the system
 * clock: the GPS time, 2 h ahead. */
GST_START_TEST (test_position_gps_time)
{
  FixHistory history;
  PositionSample sample = northbound (START_US, 0.0);
  sample.gps_time_us = START_US + 2 * 3600 * SECOND - 150000;
  history.add (sample);
  PositionEstimate estimate;
  for (PositionMode mode : { POSITION_EXTRAPOLATE, POSITION_INTERPOLATE }) {
    fail_unless (position_estimate (history, START_US + SECOND / 3, mode, 1.5, estimate));
    fail_unless_equals_int64 (estimate.at.gps_time_us, sample.gps_time_us + SECOND / 3);
  }
}
GST_END_TEST;

} // namespace

static Suite *
position_suite (void)
{
  Suite *s = suite_create ("exifmux-position");
  TCase *position = tcase_create ("position");
  tcase_add_loop_test (position, test_position_paths, 0, G_N_ELEMENTS (path_cases));
  tcase_add_loop_test (position, test_position_limits, 0, G_N_ELEMENTS (limit_cases));
  tcase_add_test (position, test_position_history);
  tcase_add_test (position, test_position_copy_newest);
  tcase_add_test (position, test_position_track_wrap);
  tcase_add_test (position, test_position_kept_estimate);
  tcase_add_test (position, test_position_two_sample_velocity);
  tcase_add_test (position, test_position_grown_error);
  tcase_add_loop_test (position, test_position_clock, 0, G_N_ELEMENTS (clock_cases));
  tcase_add_test (position, test_position_gps_time);
  suite_add_tcase (s, position);
  return s;
}

GST_CHECK_MAIN (position);
