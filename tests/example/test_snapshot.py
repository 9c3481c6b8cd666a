#!/usr/bin/python3
# test_snapshot.py: the C++ vantrel-snapshot program, from its command line
# to the EXIF that exiftool finds in its files
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later

import datetime
import math
import os
import shutil
import signal
import socket
import subprocess
import time

import helpers
from helpers import TempDirTestCase


def free_port():
    """A loopback TCP port that nothing listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def captured(record):
    """The table's "Captured" cell for what exiftool finds in a file."""
    when = record.get("DateTimeOriginal")
    if when is None:
        return "-"
    subsec = record.get("SubSecTimeOriginal")
    if subsec is not None:
        when += "." + str(subsec).strip()[:3].ljust(3, "0")
    offset = record.get("OffsetTimeOriginal")
    if offset is not None:
        when += " " + offset
    return when


class BadInvocation(TempDirTestCase):
    """Every bad option or unusable place gives a message, a non-zero exit and
    no file."""

    def test_refused(self):
        regular = os.path.join(self.tmp, "regular-file")
        with open(regular, "w", encoding="ascii") as f:
            f.write("not a directory\n")
        out = os.path.join(self.tmp, "out")
        cases = [
            # (arguments, exit status, text the message must contain)
            (["--frames", "x"], 2, "--frames"),
            (["--frames", "0"], 2, "--frames must be from 1"),
            (["--frames", "-3"], 2, "--frames must be from 1"),
            (["--rate", "0"], 2, "--rate must be"),
            (["--rate", "nan"], 2, "--rate wants a decimal number, not \"nan\""),
            (["--gps-timeout", "x"], 2, "--gps-timeout"),
            (["--gps-timeout", "0.05"], 2, "--gps-timeout must be from 0.1 to 3600 seconds"),
            (["--gps-timeout", "3601"], 2, "--gps-timeout must be from 0.1 to 3600 seconds"),
            (["--gps-timeout", "nan"], 2, "--gps-timeout wants a decimal number"),
            (["--gpsd=localhost:0"], 2, "--gpsd wants"),
            (["--gpsd=localhost:65536"], 2, "--gpsd wants"),
            (["--gpsd=localhost:29x7"], 2, "--gpsd wants"),
            (["--gpsd=[]:2947"], 2, "--gpsd wants"),
            (["--gpsd=localhost:2947:1"], 2, "--gpsd wants"),
            (["--gpsd=" + "a" * 5000], 2, "--gpsd wants"),
            (["--gpsd=" + ".".join(["a" * 63] * 4)], 2, "--gpsd wants"),  # 255 characters
            (["--gpsd=" + "a" * 64 + ".example"], 2, "--gpsd wants"),
            (["--gpsd=gps..example"], 2, "--gpsd wants"),
            (["--gpsd=gps_1.example"], 2, "--gpsd wants"),
            (["--gpsd=999.1.1.1:2947"], 2, "--gpsd wants"),
            (["--gpsd=10.1.1"], 2, "--gpsd wants"),
            (["--gpsd=[10.0.0.1]:2947"], 2, "--gpsd wants"),
            (["--gpsd=[::1"], 2, "--gpsd wants"),
            (["--gpsd=[::1]x"], 2, "--gpsd wants"),
            (["--gpsd=fe80::1::2"], 2, "--gpsd wants"),
            (["--gpsd=\x1b[2Jhost"], 2, "not \"\\e[2Jhost\""),
            (["--output="], 2, "--output needs"),
            (["--no-such-option"], 2, "--no-such-option"),
            (["stray"], 2, "unexpected argument \"stray\""),
            (["--device", os.path.join(self.tmp, "video9")], 1, "there is no camera at"),
            (["--device", regular], 1, "is not a V4L2 capture device."),
            (["--output", regular], 1, "cannot create the output directory"),
            (["--output", os.path.join(regular, "below")], 1, "cannot create the output directory"),
            # A character device that is no camera, refused before anything
            # is made.
            (["--device", "/dev/null"], 1, "/dev/null is not a V4L2 capture device."),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = helpers.run([self.snapshot] + args + (
                    [] if any(a.startswith("--output") for a in args) else ["--output", out]),
                    timeout=30)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                # What came from the command line is echoed escaped, and a
                # long value is cut short.
                self.assertNotIn("\x1b", result.stderr)
                self.assertLess(len(result.stderr), 1000)
                # Nothing is made: not even the output directory.
                self.assertFalse(os.path.exists(out))

    def test_gpsd_addresses_taken(self):
        # Nothing listens on the port: each run goes on without GPS.
        port = free_port()
        cases = [
            # (--gpsd, the address it names)
            ("127.0.0.1:%d" % port, "127.0.0.1:%d" % port),
            ("[::1]:%d" % port, "[::1]:%d" % port),
            ("localhost:%d" % port, "localhost:%d" % port),
            (":%d" % port, "localhost:%d" % port),
            ("::1", "[::1]:2947"),
        ]
        for address, named in cases:
            with self.subTest(address=address):
                out = os.path.join(self.tmp, "out")
                result = helpers.run([self.snapshot, "--gpsd=" + address, "--frames", "1",
                                      "--output", out], timeout=30)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("GPS from gpsd at %s\n" % named, result.stdout)

    def test_no_exifmux(self):
        # A plug-in path without exifmux and a registry of its own.
        env = dict(os.environ, GST_PLUGIN_PATH_1_0=self.tmp,
                   GST_REGISTRY_1_0=os.path.join(self.tmp, "registry.bin"))
        result = helpers.run([self.snapshot, "--output", os.path.join(self.tmp, "out")], env=env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no \"exifmux\" element", result.stderr)

    def setUp(self):
        super().setUp()
        self.snapshot = helpers.program("VANTREL_SNAPSHOT")


class Run(TempDirTestCase):
    """A whole run with the simulated receiver: identity in every file, no GPS
    until the first fix, then a position that moves, and a table that says
    what exiftool finds."""

    def setUp(self):
        super().setUp()
        self.snapshot = helpers.program("VANTREL_SNAPSHOT")

    def take(self, args, frames):
        out = os.path.join(self.tmp, "out")
        started = time.monotonic()
        self.real_started = time.time()
        result = helpers.run([self.snapshot, "--frames", str(frames), "--output", out] + args)
        self.real_ended = time.time()
        elapsed = time.monotonic() - started
        self.assertEqual(result.returncode, 0, result.stderr)
        files = helpers.snapshot_files(out)
        self.assertEqual([os.path.basename(f) for f in files],
                         ["snapshot-%05d.jpg" % i for i in range(frames)])
        return result, files, elapsed

    def check_identity(self, fields, identity):
        for record in fields:
            for name, value in identity.items():
                self.assertEqual(record.get(name), value, name)

    def check_gps(self, fields):
        with_gps = [record.has_gps() for record in fields]
        # The first frame leaves before the receiver's first fix (0.8 s),
        # and once there is a fix every frame carries one.
        self.assertFalse(with_gps[0], "a frame carries GPS before the first fix")
        first = with_gps.index(True)
        self.assertTrue(all(with_gps[first:]), with_gps)
        positions = [record.position() for record in fields[first:]]
        for (lat, lon) in positions:
            self.assertTrue(48.0 < lat < 48.3 and 11.4 < lon < 11.8, (lat, lon))
        for before, after in zip(positions, positions[1:]):
            self.assertGreater(math.dist(before, after), 1e-6, "the fix does not move")
        for record in fields[first:]:
            heading = record.get("GPSImgDirection")
            if heading is not None:
                self.assertTrue(0.0 <= heading < 360.0, heading)
        self.assertIsNotNone(fields[-1].get("GPSImgDirection"), "no heading at the end")

    def check_table(self, stdout, fields, files):
        """The printed table must be what a reader finds in the files."""
        rows = helpers.table_rows(stdout)
        self.assertEqual(sorted(rows), [os.path.basename(f) for f in files])
        gps = helpers.read_gps(files)["exiftool"] if files else []
        for path, record, summary in zip(files, fields, gps):
            row = rows[os.path.basename(path)]
            # The simulated receiver gives no altitude and no GPS time.
            self.assertEqual((summary["altitude"], summary["time"]), (None, None), path)
            self.assertEqual((row["Altitude"], row["GPS time"]), ("-", "-"))
            self.assertEqual(row["Make"], record.get("Make"))
            self.assertEqual(row["Model"], record.get("Model"))
            self.assertEqual(row["Software"], record.get("Software"))
            self.assertEqual(row["Serial"], record.get("SerialNumber"))
            if record.has_gps():
                self.assertAlmostEqual(float(row["Latitude"]), record.get("GPSLatitude"), 6)
                self.assertAlmostEqual(float(row["Longitude"]), record.get("GPSLongitude"), 6)
            else:
                self.assertEqual((row["Latitude"], row["Longitude"]), ("-", "-"))
            heading = record.get("GPSImgDirection")
            if heading is None:
                self.assertEqual(row["Heading"], "-")
            else:
                self.assertAlmostEqual(float(row["Heading"]), heading, 1)
            self.assertEqual(row["Captured"], captured(record))
        self.assertEqual(helpers.position_count(stdout),
                         (sum(record.has_gps() for record in fields), len(files)))

    def check_capture_times(self, fields):
        """Each file carries the time it was taken: inside the run, with its
        milliseconds and zone, later than the file before."""
        instants = []
        for record in fields:
            when, subsec, offset = (record.get("DateTimeOriginal"),
                                    record.get("SubSecTimeOriginal"),
                                    record.get("OffsetTimeOriginal"))
            self.assertIsNotNone(when, "a file without its capture time")
            self.assertRegex(str(subsec), r"^\d{3}$")
            self.assertRegex(str(offset), r"^[+-]\d\d:\d\d$")
            local = datetime.datetime.strptime("%s.%s%s" % (when, subsec, offset.replace(":", "")),
                                               "%Y:%m:%d %H:%M:%S.%f%z")
            instants.append(local.timestamp())
            self.assertEqual(record.get("ModifyDate"), when)
            self.assertEqual(record.get("CreateDate"), when)
        for before, after in zip(instants, instants[1:]):
            self.assertGreater(after, before)
        self.assertGreaterEqual(instants[0], self.real_started - 0.001)
        self.assertLessEqual(instants[-1], self.real_ended + 0.001)

    def check_valid(self, files):
        """exiftool's validation finds nothing to warn about in any file."""
        self.assertEqual(helpers.validation_problems(files), [])

    def test_defaults(self):
        result, files, elapsed = self.take([], 4)
        fields = helpers.read_exif(files)
        identity = dict(helpers.DEFAULT_IDENTITY)
        self.check_identity(fields, identity)
        self.check_capture_times(fields)
        self.check_valid(files)
        self.assertTrue(fields[0].get("Software").startswith("vantrel-snapshot "))
        self.check_gps(fields)
        self.check_table(result.stdout, fields, files)
        # Four frames at two a second, in real time.
        self.assertGreater(elapsed, 1.4)
        self.assertIn("frame 4/4: ", result.stdout)

    def test_interrupted(self):
        out = os.path.join(self.tmp, "out")
        process = subprocess.Popen([self.snapshot, "--frames", "1000", "--rate", "10", "--output",
                                    out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, text=True)
        lines = []
        for line in process.stdout:
            lines.append(line)
            if line.startswith("frame 3/1000: "):
                process.send_signal(signal.SIGINT)
                break
        try:
            rest, stderr = process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            self.fail("SIGINT did not end the run")
        self.assertEqual(process.returncode, 130, stderr)
        self.assertIn("interrupted", stderr)
        files = helpers.snapshot_files(out)
        self.assertGreaterEqual(len(files), 3)
        self.assertLess(len(files), 1000)
        # Every file written is complete and in the table.
        fields = helpers.read_exif(files)
        self.check_identity(fields, helpers.DEFAULT_IDENTITY)
        self.check_table("".join(lines) + rest, fields, files)

    def test_output_is_a_directory_not_a_pattern(self):
        for name in ["pct%d", "%s%n", "100%"]:
            with self.subTest(output=name):
                base = os.path.join(self.tmp, "base")
                out = os.path.join(base, name)
                result = helpers.run([self.snapshot, "--frames", "2", "--rate", "10", "--output",
                                      out])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(os.listdir(base), [name])
                self.assertEqual(sorted(os.listdir(out)), ["snapshot-00000.jpg",
                                                           "snapshot-00001.jpg"])
                self.assertIn("frame 2/2: %s/snapshot-00001.jpg" % out, result.stdout)
                shutil.rmtree(base)

    def test_control_characters_are_echoed_escaped(self):
        make = "Acme\x1b]0;owned\x07 Optics"
        serial = "SN\t42\u009b"
        result, files, _ = self.take(["--make", make, "--serial", serial, "--rate", "10"], 2)
        for control in ["\x1b", "\x07", "\t", "\u009b"]:
            self.assertNotIn(control, result.stdout)
        self.assertIn('make "Acme\\e]0;owned\\x07 Optics"', result.stdout)
        rows = helpers.table_rows(result.stdout)
        for path, record in zip(files, helpers.read_exif(files)):
            # The files carry the text as given; the table shows it escaped.
            self.assertEqual(record.get("Make"), make)
            self.assertEqual(record.get("SerialNumber"), serial)
            row = rows[os.path.basename(path)]
            self.assertEqual(row["Make"], "Acme\\e]0;owned\\x07 Optics")
            self.assertEqual(row["Serial"], "SN\\t42\\u009b")

    def test_identity_from_options(self):
        identity = {"Make": "Acme Optics", "Model": "Field Unit 7", "Software": "firmware 3.1.4",
                    "SerialNumber": "0042-XZ"}
        result, files, _ = self.take(
            ["--make", identity["Make"], "--model", identity["Model"], "--software",
             identity["Software"], "--serial", identity["SerialNumber"], "--rate", "2.5"], 5)
        fields = helpers.read_exif(files)
        self.check_identity(fields, identity)
        self.check_gps(fields)
        self.check_table(result.stdout, fields, files)


if __name__ == "__main__":
    helpers.main()
