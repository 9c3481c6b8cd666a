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
from hostilegpsd import HostileGpsd, device, raw, sky, tpv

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

# Fix A with every other value of the report wrong, as JSON text: each line
# takes the next value of each list, SKY and TPV in turn. The PDOP is wrong
# and the HDOP right: a 3D fix takes no DOP then.
OUT_OF_RANGE_VALUES = {
    "altMSL": ["-12000.5", "100000.5", "1e308", "1e999", "-1e999"],
    "speed": ["-0.5", "1000.5", "1e999", "-1e999", "1e308"],
    "eph": ["-1", "100000.5", "1e999", "-0.001", "-1e999"],
    "pdop": ["-1", "1000.5", "1e999", "-1e999", "1e308"],
}
WRONG_TYPE_VALUES = {
    "altMSL": ['"12.5"', "true", "[12.5]", '{"m": 12.5}'],
    "speed": ['"3"', "false", "[3]", '{"v": 3}'],
    "eph": ['"4.5"', "true", "[4.5]", '{"e": 4.5}'],
    "time": ["1750000000", "true", '["2026-06-22T12:00:00.000Z"]', '{"t": 1}'],
    "pdop": ['"1.5"', "true", "[1.5]", '{"p": 1.5}'],
}


def wrong_values(values):
    """SKY and TPV lines in turn, the n-th of each with the n-th value of
    every list in @values."""
    lines = []
    for n in range(len(next(iter(values.values())))):
        tpv_members = {k: v[n] for k, v in values.items() if k != "pdop"}
        lines.append(raw(sky(hdop=0.9), pdop=values["pdop"][n]))
        lines.append(raw(tpv(*A, 10.0), **tpv_members))
    return lines


UNPARSED_TIMES = ["2026-13-01T00:00:00.000Z", "2026-02-29T00:00:00Z", "2026-06-22T24:00:00Z",
                  "2026-06-22T12:00:60Z", "2026-06-22 12:00:00Z", "2026-06-22T12:00:00.Z",
                  "2026-06-22T12:00:00+01:00", "2026-06-22T12:00:00", "yesterday", "",
                  "\x1b[2J2026-06-22T12:00:00Z"]

# Many SKY reports, each with a PDOP of its own and 60 satellites, for each
# TPV, sent as fast as the client takes them.
FLOOD_DOPS = [1.0 + n / 100.0 for n in range(200)]
SKY_FLOOD = [tpv(*A, 10.0)] + [sky(pdop=p, hdop=0.5, satellites=60) for p in FLOOD_DOPS]


def fix(position, track=None, mode=3, dop=None, altitude=None, time=None, speed=None,
        h_error=None, differential=0):
    """The GPS fields (helpers.gps_summary()) of a frame that carries a fix:
    @speed in km/h, @time as the table shows it."""
    return {
        "latitude": position[0], "longitude": position[1], "altitude": altitude, "time": time,
        "speed": speed, "speed_ref": "K" if speed is not None else None,
        "track": track, "track_ref": "T" if track is not None else None,
        "mode": str(mode), "dop": dop, "h_error": h_error, "differential": differential,
        "direction": None,
    }


# A report with every value, and the fields it gives.
WHOLE = tpv(*B, 123.4, altMSL=-15.25, alt=999.0, time="2026-06-22T12:34:56.789Z", speed=12.5,
            eph=3.25, status=2)
WHOLE_FIX = fix(B, 123.4, dop=1.75, altitude=-15.25, time="2026-06-22 12:34:56.789Z", speed=45.0,
                h_error=3.25, differential=1)

# What the frames show, in order: "never" no GPS; "cleared" GPS, then none to
# the end; "kept" GPS to the end; "back" GPS, a gap, then GPS to the end.
CASES = [
    # (name, server, frames at 4 per second, the fixes a frame may carry
    #  (fix ()), what the frames show, the texts each said once on stderr
    #  (none: stderr stays empty), the position of the last frame when it
    #  matters)
    # Each report stands for 0.3 s, longer than a frame: every one of them is
    # in some frame.
    ("position out of range", dict(first=[tpv(*A, 10.0)] * 2, repeat=OUT_OF_RANGE, period=0.3),
     14, [fix(A, 10.0)], "cleared", ["position out of range"], None),
    ("course out of range", dict(repeat=BAD_TRACKS, period=0.3),
     8, [fix(B), fix(C), fix(D)], "kept", ["course out of range"], None),
    ("accepts once, then hangs", dict(behaviour="accept-once", repeat=[tpv(*A, 20.0)],
                                      serve_seconds=0.8),
     12, [fix(A, 20.0)], "cleared", ["went away"], None),
    ("never answers", dict(behaviour="silent"), 16, [], "never", ["does not answer within 3 s"],
     None),
    ("closes at once", dict(behaviour="close"), 8, [], "never",
     ["closed the connection without answering"], None),
    # The fix after the long line reaches the frames: the connection is kept.
    ("a line of 4 MiB", dict(first=[tpv(*A, 30.0), LONG_LINE], repeat=[tpv(*B, 40.0)]),
     8, [fix(A, 30.0), fix(B, 40.0)], "kept", ["sent a line longer than"], B),
    ("restart mid-run", dict(repeat=[tpv(*A, 50.0)], restart_after=1.2, down_seconds=0.6),
     20, [fix(A, 50.0)], "back", ["went away"], A),
    ("members of the wrong type", dict(first=WRONG_TYPES, repeat=[tpv(*B, 40.0)]),
     28, [fix(A, 10.0), fix(C), fix(B, 40.0)], "back", ["no JSON report"], B),
    # Every value of one report, altMSL before alt, PDOP for a 3D fix.
    ("a whole report", dict(repeat=[sky(pdop=1.75, hdop=0.85), WHOLE]),
     8, [WHOLE_FIX], "kept", [], B),
    # A 2D fix has no altitude, and its DOP is the HDOP.
    ("a 2D fix", dict(repeat=[sky(pdop=2.5, hdop=1.25),
                              tpv(*C, 90.0, mode=2, altMSL=100.0, speed=1.0, eph=7.5, status=1)]),
     8, [fix(C, 90.0, mode=2, dop=1.25, speed=3.6, h_error=7.5)], "kept", [], C),
    # gpsd before 3.20 sent the altitude as "alt".
    ("an older gpsd", dict(repeat=[tpv(*D, 5.0, alt=-20.5)]),
     8, [fix(D, 5.0, altitude=-20.5)], "kept", [], D),
    ("values out of range", dict(repeat=wrong_values(OUT_OF_RANGE_VALUES), period=0.15),
     10, [fix(A, 10.0)], "kept",
     ["an altitude out of range", "a speed out of range", "a horizontal error out of range",
      "a PDOP out of range"], A),
    ("values of the wrong type", dict(repeat=wrong_values(WRONG_TYPE_VALUES), period=0.15),
     10, [fix(A, 10.0)], "kept",
     ["an altitude that is not a number", "a speed that is not a number",
      "a horizontal error that is not a number", "a time that is not a string",
      "a PDOP that is not a number"], A),
    ("a time that does not parse", dict(repeat=[tpv(*A, 10.0, time=t) for t in UNPARSED_TIMES],
                                        period=0.15),
     10, [fix(A, 10.0)], "kept", ["a time that does not parse"], A),
    ("a SKY flood", dict(repeat=SKY_FLOOD, period=0.0),
     10, [fix(A, 10.0)] + [fix(A, 10.0, dop=p) for p in FLOOD_DOPS], "kept", [], A),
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

# How far a value read back may be from the one sent.
TOLERANCE = {"latitude": 1e-6, "longitude": 1e-6, "altitude": 0.0005, "speed": 0.0006,
             "track": 1e-3, "dop": 0.0005, "h_error": 0.0005}


def gps_fields(paths):
    """Each file's GPS fields as exiftool reads them, a missing
    GPSDifferential taken as 0."""
    return [dict(s, differential=s["differential"] or 0)
            for s in helpers.read_gps(paths, readers=("exiftool",))["exiftool"]]


def matches(summary, expected):
    return all(helpers.same_value(summary[k], v, TOLERANCE.get(k, 1e-7))
               for k, v in expected.items())


def has_gps(summary):
    return any(v is not None for k, v in summary.items() if k != "differential")


class HostileServers(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.snapshot = helpers.program("VANTREL_SNAPSHOT")

    def command(self, port, frames, out):
        return [self.snapshot, "--gpsd", "127.0.0.1:%d" % port, "--frames", str(frames),
                "--rate", "4", "--output", out]

    def check_gps(self, fields, allowed):
        """Every frame carries no GPS field at all, or exactly the fields of
        one fix in @allowed: none of another report, none out of range, no
        image direction (nothing gives one)."""
        for index, summary in enumerate(fields):
            if not has_gps(summary):
                continue
            self.assertTrue(any(matches(summary, expected) for expected in allowed),
                            "frame %d: %r was not sent as one fix" % (index, summary))

    def test_cases(self):
        for name, server, frames, allowed, outcome, messages, ends_on in CASES:
            with self.subTest(name):
                out = os.path.join(self.tmp, name.replace(" ", "-"))
                with HostileGpsd(**server) as gpsd:
                    started = time.monotonic()
                    result = helpers.run(self.command(gpsd.port, frames, out), timeout=60)
                    elapsed = time.monotonic() - started
                self.assertEqual(result.returncode, 0, result.stderr)
                # Said once, however often the trouble repeats; a server
                # that sends nothing wrong is not warned about.
                for message in messages:
                    self.assertEqual(result.stderr.count(message), 1, result.stderr)
                if not messages:
                    self.assertEqual(result.stderr, "")
                # What gpsd sent is echoed escaped.
                self.assertNotIn("\x1b", result.stderr)
                # The frames take their time in real time; no wait on gpsd
                # holds up the end (a connect or a join without a limit
                # takes minutes). The margin is for start-up in a sanitizer
                # build on a busy machine.
                self.assertLess(elapsed, frames / 4 + 6, result.stderr)
                files = helpers.snapshot_files(out)
                self.assertEqual(len(files), frames)
                fields = gps_fields(files)
                self.check_gps(fields, allowed)
                self.assertIn(shape([has_gps(summary) for summary in fields]), SHAPES[outcome],
                              fields)
                if ends_on is not None:
                    self.assertAlmostEqual(fields[-1]["latitude"], ends_on[0], 6)
                    self.assertAlmostEqual(fields[-1]["longitude"], ends_on[1], 6)
                self.assertEqual(helpers.validation_problems(files), [])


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
                # A fix goes whole: no course without its position, no
                # field of a lost fix left behind, no image direction.
                for index, (record, position) in enumerate(zip(fields, positions)):
                    self.assertIsNone(record.get("GPSImgDirection"), index)
                    if position is None:
                        self.assertEqual([k for k in record.record if k.startswith("GPS:")], [],
                                         "frame %d: %r" % (index, record.record))
                        continue
                    self.assertIn(position, (A, B), "frame %d" % index)
                    self.assertAlmostEqual(record.get("GPSTrack"), 10.0 if position == A else 40.0,
                                           3)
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
