#!/usr/bin/python3
# test_geotag.py: the position and GPS time each frame carries, against the
# true motion of a vehicle fed to the real gpsd
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Each row of ROWS runs geotag.py once (a case of motion, the element's
properties, the harness's options) and bounds figures of its JSON result.

A frame that carries gpsd's latest fix when it passes the element (today's
element, "latest") is, at 20 m/s, as far behind as the vehicle went since
that fix's epoch: at least the NMEA's 150 ms, at most one epoch (1 s) more
and the path to the element. The rows check that the harness sees exactly
that lag: an error within speed x (1 s + 150 ms + margin), a median far
above what a frame taken where it says would show, the GPS time 0.1 to 1.2 s
behind the capture instant, and a standing vehicle where it stands. The
rows of "interpolate" and "extrapolate" (the default) bound each frame's
position at its own capture instant, and its GPS time to that instant.

Rows run side by side (each with its own pty, gpsd and port); exit status 77
without gpsd or exifread.
"""

import concurrent.futures
import importlib.util
import json
import math
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(HERE, "geotag.py")
sys.path.insert(0, HERE)

import geotag  # noqa: E402

SPEED = 20.0
DELAY = 0.15
# Beyond one epoch and the NMEA's delay: gpsd, the socket, the element.
MARGIN = 0.25
LATEST_MAX = SPEED * (1.0 + DELAY + MARGIN)

# Bounds of "latest" (today's element), shared by the moving cases: within
# speed x (1 s + 150 ms + margin) and no closer than 0.75 of an epoch's
# travel at the worst frame; the median far above 1 m.
LATEST_MOVING = {
    "error.moving.max": (0.75 * SPEED, LATEST_MAX),
    "error.moving.median": (5.0, None),
    "lag.min": (0.1, None),
    "lag.max": (None, 1.2),
    "clock_messages": (0, 0),
    # gpsd's first report after the element connects: one epoch at most.
    "without_gps": (0, 13),
}

# (name, case, element properties, harness options, {figure: (low, high)});
# a figure is a dotted path into geotag.py's JSON line, None an open end.
LATEST = ["gps-position=latest"]
INTERPOLATE = ["gps-position=interpolate"]
EXTRAPOLATE = ["gps-position=extrapolate"]
# The frames still held at EOS go out extrapolated: 1.15 s more are taken
# and left out of the figures.
SETTLE = ["--settle", "15"]

# Each frame at its own instant: its GPS time the capture time, no two
# consecutive moving frames in one place.
AT_INSTANT = {
    "lag.min": (-0.002, None),
    "lag.max": (None, 0.002),
    "duplicates.close": (0, 0),
    "clock_messages": (0, 0),
    "without_gps": (0, 13),
    "error.moving.count": (48, 60),
}

ROWS = [
    ("straight-latest", "straight", LATEST, ["--frames", "60"], dict(
        LATEST_MOVING, **{
            "error.moving.count": (48, 60),
            # Frames that share a fix: most pairs of consecutive ones.
            "duplicates.close": (40, None),
        })),
    ("braking-latest", "braking", LATEST, ["--frames", "100"], dict(
        LATEST_MOVING, **{
            "error.standing.count": (15, None),
            "error.standing.max": (None, 0.5),
        })),
    ("turn-latest", "turn", LATEST, ["--frames", "60", "--gst"], dict(
        LATEST_MOVING, **{"error.moving.count": (48, 60)})),
    # The receiver two hours ahead of a system clock never set: the latest
    # fix lands as it did, the GPS time two hours ahead of the capture time.
    ("straight-latest-clock+2h", "straight", LATEST, ["--frames", "60", "--clock-shift", "7200"],
     dict(LATEST_MOVING, **{
         "gps_minus_capture.min": (7200 - 1.2, None),
         "gps_minus_capture.max": (None, 7200 - 0.1),
     })),
    # The feed stops 3 s in: the fix holds "gps-timeout" (3 s) after gpsd's
    # last report, then the frames carry no position.
    ("straight-latest-feed-stops", "straight", LATEST, ["--frames", "80", "--stop-after", "3"], {
        "gps_after_last_epoch": (3.0 + DELAY - 0.2, 3.0 + DELAY + 0.3),
        "without_gps": (10, None),
    }),
    # The targets: each frame's position at its capture instant.
    ("straight-interpolate", "straight", INTERPOLATE, ["--frames", "60"] + SETTLE,
     dict(AT_INSTANT, **{"error.moving.max": (None, 0.5)})),
    # The last 0.2 s before the stop cover less than 0.1 m a frame: two such
    # pairs are the truth.
    ("braking-interpolate", "braking", INTERPOLATE, ["--frames", "100"] + SETTLE,
     dict(AT_INSTANT, **{"error.moving.max": (None, 0.5), "error.moving.count": (40, 100),
                         "error.standing.max": (None, 0.5), "duplicates.close": (0, 2)})),
    ("turn-interpolate", "turn", INTERPOLATE, ["--frames", "60", "--gst"] + SETTLE,
     dict(AT_INSTANT, **{"error.moving.max": (None, 0.5)})),
    ("straight-extrapolate", "straight", EXTRAPOLATE, ["--frames", "60"],
     dict(AT_INSTANT, **{"error.moving.max": (None, 0.5)})),
    ("braking-extrapolate", "braking", EXTRAPOLATE, ["--frames", "100"],
     dict(AT_INSTANT, **{"error.moving.max": (None, 3.5), "error.moving.count": (40, 100),
                         "error.standing.max": (None, 0.5), "duplicates.close": (0, 2)})),
    ("turn-extrapolate", "turn", EXTRAPOLATE, ["--frames", "60", "--gst"],
     dict(AT_INSTANT, **{"error.moving.max": (None, 6.0)})),
    # Two hours ahead: the fixes moved onto the system clock by the least
    # difference seen (the receiver's 150 ms included), the GPS time the
    # receiver's; one "clock" message.
    ("straight-extrapolate-clock+2h", "straight", EXTRAPOLATE,
     ["--frames", "60", "--clock-shift", "7200"], {
         "error.moving.max": (None, 3.5),
         "gps_minus_capture.min": (7200 - 0.2, None),
         "gps_minus_capture.max": (None, 7200 + 0.2),
         "clock_messages": (1, 1),
         "duplicates.close": (0, 0),
     }),
    # The feed stops 3 s in: no frame more than gps-max-extrapolation
    # (1.5 s) after the last fix carries a position.
    ("straight-extrapolate-feed-stops", "straight", EXTRAPOLATE,
     ["--frames", "80", "--stop-after", "3"], {
         "gps_after_last_epoch": (1.0, 1.5),
         "without_gps": (30, None),
     }),
]

# Every row: gpsd's own reports are the true motion at their epoch (the
# feed's positions to NMEA's resolution, its speed and course the true ones),
# each frame has its capture time, the pipeline warns of nothing.
COMMON = {
    "tpv.count": (3, None),
    "tpv.position_error_max": (0.0, 0.01),
    "tpv.speed_error_max": (0.0, 0.01),
    "tpv.track_error_max": (0.0, 0.01),
    "tpv_delay.min": (DELAY, None),
    "without_time": (0, 0),
    "problems": (0, 0),
    # The frames start at t0, where the cases' phases are counted from.
    "start": (0.0, 0.5),
}


def figure(result, path):
    value = result
    for key in path.split("."):
        value = value[key]
    return len(value) if isinstance(value, list) else value


def describe(name, result):
    """One line of a row's figures, for the test's log."""
    if result is None:
        return "%s: no result" % name
    e = result["error"]

    def f(value):
        return "-" if value is None else "%.3f" % value

    return ("%s: moving error median %s p95 %s max %s m; standing max %s m; capture - GPS "
            "time %s to %s s; without GPS %d of %d; close pairs %d of %d; clock messages %d"
            % (name, f(e["moving"]["median"]), f(e["moving"]["p95"]), f(e["moving"]["max"]),
               f(e["standing"]["max"]), f(result["lag"]["min"]), f(result["lag"]["max"]),
               result["without_gps"], result["frames"], result["duplicates"]["close"],
               result["duplicates"]["pairs"], result["clock_messages"]))


def run_row(row, timeout=120):
    name, case, properties, options, _ = row
    argv = [sys.executable, HARNESS, "--json", "--case", case, "--delay", str(DELAY)] + options
    for prop in properties:
        argv += ["--property", prop]
    proc = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, check=False,
                          stdin=subprocess.DEVNULL)
    lines = proc.stdout.strip().splitlines()
    result = json.loads(lines[-1]) if proc.returncode == 0 and lines else None
    return proc, result


class Geotag(unittest.TestCase):
    results = {}

    @classmethod
    def setUpClass(cls):
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(ROWS)) as pool:
            futures = {row[0]: pool.submit(run_row, row) for row in ROWS}
            cls.results = {name: future.result() for name, future in futures.items()}
        for name, (_, result) in cls.results.items():
            print(describe(name, result), file=sys.stderr)

    def test_rows(self):
        for row in ROWS:
            name, _, _, options, bounds = row
            with self.subTest(row=name):
                proc, result = self.results[name]
                self.assertEqual(proc.returncode, 0, "%s: %s" % (name, proc.stderr[-3000:]))
                frames = int(options[options.index("--frames") + 1])
                self.assertEqual(result["frames"], frames)
                for path, (low, high) in sorted(dict(COMMON, **bounds).items()):
                    value = figure(result, path)
                    self.assertIsNotNone(value, "%s: %s missing" % (name, path))
                    self.assertFalse(isinstance(value, float) and math.isnan(value))
                    if low is not None:
                        self.assertGreaterEqual(value, low, "%s: %s" % (name, path))
                    if high is not None:
                        self.assertLessEqual(value, high, "%s: %s" % (name, path))


def main():
    if geotag.find_gpsd() is None:
        print("gpsd is not installed (Debian: gpsd): skipped")
        return 77
    if importlib.util.find_spec("exifread") is None:
        print("exifread is not installed (Debian: python3-exifread): skipped")
        return 77
    program = unittest.main(exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
