#!/usr/bin/python3
# test_gpsd_hostile.py: vantrel-snapshot --gpsd against gpsd servers that send
# bad values, hang, close, flood or restart
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later

import math
import os
import signal
import subprocess
import threading
import time

import helpers
from helpers import TempDirTestCase
from hostilegpsd import HostileGpsd, tpv

# Positions the servers send that are a fix; everything else they send is not.
A = (48.137154, 11.576124)
B = (-33.856784, 151.215297)
C = (0.0, -180.0)
D = (90.0, 0.5)

OUT_OF_RANGE = [
    tpv(91.0, 11.5, 10.0), tpv(-1000.0, 11.5, 10.0), tpv(1e308, 11.5), tpv(48.1, 181.0),
    tpv(48.1, -180.5),
    b'{"class":"TPV","mode":3,"lat":48.1,"lon":1e999}\r\n',  # overflows to infinity
    b'{"class":"TPV","mode":3,"lat":NaN,"lon":11.5}\r\n',  # no JSON
    {"class": "TPV", "mode": 3, "lat": "48.1", "lon": 11.5},
    {"class": "TPV", "mode": 3, "lat": True, "lon": 11.5},
    {"class": "TPV", "mode": 3, "lon": 11.5},
]

BAD_TRACKS = [tpv(*B, 361.0), tpv(*C, -5.0), tpv(*D, 1e308),
              b'{"class":"TPV","mode":3,"lat":0,"lon":-180,"track":-1e999}\r\n']

# One line of several megabytes, then the reports go on.
LONG_LINE = b'{"class":"TPV","mode":3,"lat":1,"lon":2,"pad":"' + b"x" * (4 << 20) + b'"}\r\n'

# What the frames show, in order: "never" no GPS; "cleared" GPS, then none to
# the end; "kept" GPS to the end; "back" GPS, a gap, then GPS to the end.
CASES = [
    # (name, server, frames at 4 per second, the fixes a frame may carry
    #  {position: headings}, what the frames show, text on stderr, the
    #  position of the last frame when it matters)
    # Each report stands for 0.3 s, longer than a frame: every one of them is
    # in some frame.
    ("position out of range", dict(first=[tpv(*A, 10.0)] * 2, repeat=OUT_OF_RANGE, period=0.3),
     14, {A: {10.0}}, "cleared", "position out of range", None),
    ("course out of range", dict(repeat=BAD_TRACKS, period=0.3),
     8, {B: set(), C: set(), D: set()}, "kept", "course out of range", None),
    ("accepts once, then hangs", dict(behaviour="accept-once", repeat=[tpv(*A, 20.0)],
                                      serve_seconds=0.8),
     12, {A: {20.0}}, "cleared", "went away", None),
    ("never answers", dict(behaviour="silent"), 16, {}, "never", "does not answer within 3 s", None),
    ("closes at once", dict(behaviour="close"), 8, {}, "never",
     "closed the connection without answering", None),
    # The fix after the long line reaches the frames: the connection is kept.
    ("a line of 4 MiB", dict(first=[tpv(*A, 30.0), LONG_LINE], repeat=[tpv(*B, 40.0)]),
     8, {A: {30.0}, B: {40.0}}, "kept", "sent a line longer than", B),
    ("restart mid-run", dict(repeat=[tpv(*A, 50.0)], restart_after=1.2, down_seconds=0.6),
     20, {A: {50.0}}, "back", "went away", A),
]


def shape(with_gps):
    """The frames' GPS as runs: "1" for frames with, "0" without."""
    runs = ""
    for has in with_gps:
        mark = "1" if has else "0"
        if not runs.endswith(mark):
            runs += mark
    return runs


# The runs each outcome allows; frames before the first fix may lack GPS.
SHAPES = {"never": {"0"}, "cleared": {"10", "010"}, "kept": {"1", "01"},
          "back": {"101", "0101"}}


class HostileServers(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.snapshot = helpers.program("VANTREL_SNAPSHOT")

    def command(self, port, frames, out):
        return [self.snapshot, "--gpsd", "127.0.0.1:%d" % port, "--frames", str(frames),
                "--rate", "4", "--output", out]

    def check_gps(self, fields, allowed):
        """Every frame carries no GPS or exactly a pair in @allowed, and a
        heading only with a position, exactly one of those allowed with it."""
        for index, record in enumerate(fields):
            lat, lon = record.get("GPSLatitude"), record.get("GPSLongitude")
            heading = record.get("GPSImgDirection")
            if lat is None and lon is None:
                self.assertIsNone(heading, "frame %d: a heading without a position" % index)
                continue
            self.assertIsNotNone(lat, "frame %d: half a position" % index)
            self.assertIsNotNone(lon, "frame %d: half a position" % index)
            pair = next((p for p in allowed if math.isclose(p[0], lat, abs_tol=1e-6)
                         and math.isclose(p[1], lon, abs_tol=1e-6)), None)
            self.assertIsNotNone(pair, "frame %d: %r was not sent as a fix" % (index, (lat, lon)))
            if heading is not None:
                self.assertTrue(any(math.isclose(heading, h, abs_tol=1e-3) for h in allowed[pair]),
                                "frame %d: heading %r was not sent with %r" % (index, heading, pair))

    def test_cases(self):
        for name, server, frames, allowed, outcome, message, ends_on in CASES:
            with self.subTest(name):
                out = os.path.join(self.tmp, name.replace(" ", "-"))
                with HostileGpsd(**server) as gpsd:
                    started = time.monotonic()
                    result = helpers.run(self.command(gpsd.port, frames, out), timeout=60)
                    elapsed = time.monotonic() - started
                self.assertEqual(result.returncode, 0, result.stderr)
                # Said once, however often the trouble repeats.
                self.assertEqual(result.stderr.count(message), 1, result.stderr)
                # The frames take their time in real time; no wait on gpsd
                # holds up the end (a connect or a join without a limit
                # takes minutes). The margin is for start-up in a sanitizer
                # build on a busy machine.
                self.assertLess(elapsed, frames / 4 + 6, result.stderr)
                files = helpers.snapshot_files(out)
                self.assertEqual(len(files), frames)
                fields = helpers.read_exif(files)
                self.check_gps(fields, allowed)
                self.assertIn(shape([record.has_gps() for record in fields]), SHAPES[outcome],
                              [record.position() for record in fields])
                if ends_on is not None:
                    self.assertAlmostEqual(fields[-1].get("GPSLatitude"), ends_on[0], 6)
                    self.assertAlmostEqual(fields[-1].get("GPSLongitude"), ends_on[1], 6)


class Signals(TempDirTestCase):
    """SIGINT and SIGTERM end the run at once, whatever the client is doing,
    with the table of the files written and status 130."""

    CASES = [
        # (state, server, signal)
        ("waiting for an answer", dict(behaviour="silent"), signal.SIGTERM),
        ("in a connect that hangs", dict(behaviour="accept-once", repeat=[tpv(*A)],
                                         serve_seconds=0.2), signal.SIGTERM),
        ("reading reports", dict(repeat=[tpv(*A, 5.0)]), signal.SIGINT),
    ]

    def test_signal_ends_the_run(self):
        snapshot = helpers.program("VANTREL_SNAPSHOT")
        for state, server, signum in self.CASES:
            with self.subTest(state):
                out = os.path.join(self.tmp, state.replace(" ", "-"))
                with HostileGpsd(**server) as gpsd:
                    # A file, not a pipe: nobody reads stderr while it runs.
                    errors = open(os.path.join(self.tmp, "stderr"), "w+", encoding="utf-8")
                    self.addCleanup(errors.close)
                    process = subprocess.Popen(
                        [snapshot, "--gpsd", "127.0.0.1:%d" % gpsd.port, "--frames", "1000",
                         "--rate", "4", "--output", out],
                        stdout=subprocess.PIPE, stderr=errors, stdin=subprocess.DEVNULL,
                        text=True)
                    lines = []
                    eighth = threading.Event()

                    def read(process=process, lines=lines, eighth=eighth):
                        for line in process.stdout:
                            lines.append(line)
                            if line.startswith("frame 8/"):
                                eighth.set()

                    reader = threading.Thread(target=read, daemon=True)
                    reader.start()
                    self.assertTrue(eighth.wait(20), "no eighth frame")
                    # Two seconds in: the hanging connect starts 1 s after the
                    # first connection ends, and lasts 3 s.
                    process.send_signal(signum)
                    sent = time.monotonic()
                    try:
                        process.wait(timeout=30)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        self.fail("the signal did not end the run")
                    elapsed = time.monotonic() - sent
                    reader.join(timeout=5)
                    process.stdout.close()
                    errors.seek(0)
                    stderr = errors.read()
                self.assertEqual(process.returncode, 130, stderr)
                # The promise is one second; the margin is for a busy machine.
                self.assertLess(elapsed, 2.0)
                files = helpers.snapshot_files(out)
                self.assertGreaterEqual(len(files), 8)
                rows = helpers.table_rows("".join(lines))
                self.assertEqual(sorted(rows), [os.path.basename(f) for f in files])


if __name__ == "__main__":
    helpers.main()
