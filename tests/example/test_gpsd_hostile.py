#!/usr/bin/python3
# test_gpsd_hostile.py: vantrel-snapshot --gpsd against gpsd servers that send
# bad values, hang, close, flood or restart, and against one that loses its fix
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
from hostilegpsd import HostileGpsd, device, tpv

# A GLib critical (a JSON member read as the wrong type, say) aborts the
# program, and so fails the test.
os.environ["G_DEBUG"] = "fatal-criticals"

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


def with_member(report, name, value):
    changed = dict(report)
    changed[name] = value
    return changed


NOT_STRINGS = [{"TPV": 1}, ["TPV"], None, 5, False]
NOT_NUMBERS = [{"n": 3}, [3], None, "3", True]

# Members of every wrong type, in runs that each give one outcome: lines
# that are no report (one message), reports that keep fix A, a fix C with no
# heading, a report of a closed device without a usable path (drops C), then
# TPVs that are no fix.
WRONG_TYPES = (
    [tpv(*A, 10.0)] * 3
    + [with_member(tpv(*A, 10.0), "class", v) for v in NOT_STRINGS] + [b'["TPV"]\r\n', b"7\r\n"]
    + [with_member(device("/dev/fake0", 0), "activated", v) for v in NOT_NUMBERS]
    + [with_member(tpv(*A, 10.0), "device", v) for v in NOT_STRINGS]
    + [with_member(tpv(*C, 10.0), "track", v) for v in NOT_NUMBERS]
    + [with_member(device("/dev/fake0", 0), "path", v) for v in NOT_STRINGS]
    + [with_member(tpv(*D, 10.0), "mode", v) for v in NOT_NUMBERS]
    + [with_member(tpv(*D, 10.0), "lat", v) for v in NOT_NUMBERS]
    + [with_member(tpv(*D, 10.0), "lon", v) for v in NOT_NUMBERS])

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
    ("members of the wrong type", dict(first=WRONG_TYPES, repeat=[tpv(*B, 40.0)]),
     28, {A: {10.0}, C: set(), B: {40.0}}, "back", "no JSON report", B),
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


def sent_as(record, pairs):
    """The pair of @pairs that @record's position is, its own position when
    it is none of them, None without GPS."""
    if not record.has_gps():
        return None
    lat, lon = record.position()
    return next((p for p in pairs if math.isclose(p[0], lat, abs_tol=1e-6)
                 and math.isclose(p[1], lon, abs_tol=1e-6)), (lat, lon))


class LosingTheFix(TempDirTestCase):
    """A fix that gpsd no longer stands for is dropped at once: both flags,
    with one message, and the next fix is taken again."""

    GONE = ("frames carry no GPS until", "gpsd: no fix")
    CASES = [
        # (name, what the server sends after fix A, --gps-timeout, the text
        #  that shows the client took it in, whether that drops the fix)
        ("goes quiet", dict(), 0.5, "sent no fix for 0.5 s", True),
        # The long timeouts leave the report itself to drop the fix.
        ("closes the device", dict(first=[device("/dev/fake0", 0)]), 60,
         "reports the receiver /dev/fake0 closed", True),
        ("closes a device it does not name", dict(first=[{"class": "DEVICE", "activated": 0}]),
         60, "reports its receiver closed", True),
        # gpsd may keep the last coordinates in a report without a fix.
        ("mode 1", dict(repeat=[tpv(*A, 10.0, mode=1)]), 60, "gpsd: no fix", True),
        ("no mode", dict(repeat=[{"class": "TPV", "device": "/dev/fake0", "lat": A[0],
                                  "lon": A[1]}]), 60, "gpsd: no fix", True),
        # The line that is no report comes after the DEVICE report and shows
        # that it was read.
        ("closes another device", dict(first=[device("/dev/fake1", 0), b"no report\r\n"]), 60,
         "no JSON report", False),
    ]

    def test_cases(self):
        snapshot = helpers.program("VANTREL_SNAPSHOT")
        for name, after, timeout, taken, dropped in self.CASES:
            with self.subTest(name):
                out = os.path.join(self.tmp, name.replace(" ", "-"))
                with HostileGpsd(repeat=[tpv(*A, 10.0)], period=0.1) as gpsd:
                    process, output = helpers.start(self, [
                        snapshot, "--gpsd", "127.0.0.1:%d" % gpsd.port, "--frames", "1000",
                        "--rate", "4", "--gps-timeout", str(timeout), "--output", out])
                    self.assertTrue(output.wait_fixes(2), "no frame with a fix")
                    gpsd.switch(**after)
                    self.assertTrue(output.wait(lambda lines: any(taken in l for l in lines)),
                                    "no %r: %s" % (taken, "".join(output.lines)))
                    # Frames taken after that show what the client holds now.
                    self.assertTrue(output.wait_frames(3))
                    ended_at = len(helpers.snapshot_files(out))
                    gpsd.switch(repeat=[tpv(*B, 40.0)])
                    self.assertTrue(output.wait(
                        lambda lines: any("(file: -33.856784" in l for l in lines)))
                    self.assertTrue(output.wait_frames(2))
                    process.send_signal(signal.SIGINT)
                    self.assertEqual(process.wait(timeout=30), 130)
                text = output.text()

                self.assertEqual(text.count(taken), 1, text)
                self.assertEqual(sum(text.count(gone) for gone in self.GONE), int(dropped), text)
                # A fix that comes back is said again.
                self.assertEqual(text.count("gpsd: 3D fix"), 1 + int(dropped), text)
                fields = helpers.read_exif(helpers.snapshot_files(out))
                positions = [sent_as(record, (A, B)) for record in fields]
                # Both flags go together: no heading without its position.
                for index, (record, position) in enumerate(zip(fields, positions)):
                    heading = record.get("GPSImgDirection")
                    if heading is not None:
                        self.assertIn(position, (A, B), "frame %d: a heading alone" % index)
                        self.assertAlmostEqual(heading, 10.0 if position == A else 40.0, 3)
                # A until the switch, then none (or A still), then B.
                first_b = positions.index(B)
                self.assertTrue(set(positions[:first_b]) <= {A, None}, positions)
                self.assertEqual(set(positions[first_b:]), {B}, positions)
                self.assertEqual(positions[ended_at - 1], None if dropped else A, positions)
                self.assertIn(shape(p is not None for p in positions),
                              SHAPES["back" if dropped else "kept"], positions)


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
