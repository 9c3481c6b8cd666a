#!/usr/bin/python3
# test_snapshot_rules.py: the rules vantrel-snapshot keeps with its files,
# its options and its signals, each checked on the files with exiftool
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
import sys

import helpers
from helpers import TempDirTestCase

# A loopback port that refuses connections: gpsd is "not reachable".
NO_GPSD = "--gpsd=127.0.0.1:1"

TRACK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "track.nmea")


def import_fakegpsd(test):
    try:
        import fakegpsd
    except ImportError:
        test.skipTest("python3-gps is missing")
    return fakegpsd


def names(paths):
    return [os.path.basename(p) for p in paths]


def table_files(stdout):
    return sorted(helpers.table_rows(stdout))


class SnapshotTestCase(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.snapshot = helpers.program("VANTREL_SNAPSHOT")

    def take(self, out, args, status=0, env=None):
        result = helpers.run([self.snapshot, "--output", out] + args, env=env)
        self.assertEqual(result.returncode, status, result.stdout + result.stderr)
        return result


class NeverOverwrite(SnapshotTestCase):
    """A run adds files after the highest number in the directory and touches
    none that is there; its table lists only its own files."""

    def test_numbering(self):
        cases = [
            # (files there before, with their bytes, the names this run adds)
            ({}, ["snapshot-00000.jpg", "snapshot-00001.jpg"]),
            ({"snapshot-00000.jpg": None, "snapshot-00004.jpg": None},
             ["snapshot-00005.jpg", "snapshot-00006.jpg"]),
            # Names that are not this program's numbering do not count.
            ({"snapshot-7.jpg": b"x", "snapshot-0x010.jpg": b"x", "snapshot-00012.jpeg": b"x",
              "other-00020.jpg": b"x", "snapshot-00003.jpg": b"not a JPEG"},
             ["snapshot-00004.jpg", "snapshot-00005.jpg"]),
            ({"snapshot-99999.jpg": None}, ["snapshot-100000.jpg", "snapshot-100001.jpg"]),
        ]
        for number, (before, added) in enumerate(cases):
            with self.subTest(before=sorted(before)):
                out = os.path.join(self.tmp, "case%d" % number)
                os.makedirs(out)
                for name, content in before.items():
                    with open(os.path.join(out, name), "wb") as f:
                        f.write(content if content is not None else b"\xff\xd8 earlier run")
                result = self.take(out, ["--frames", "2", "--rate", "20", "--make", "Second"])
                self.assertEqual(sorted(os.listdir(out)), sorted(list(before) + added))
                for name, content in before.items():
                    with open(os.path.join(out, name), "rb") as f:
                        self.assertEqual(f.read(), content if content is not None
                                         else b"\xff\xd8 earlier run")
                self.assertEqual(table_files(result.stdout), added)
                paths = [os.path.join(out, name) for name in added]
                self.assertEqual([r.get("Make") for r in helpers.read_exif(paths)],
                                 ["Second"] * 2)

    def test_second_run_keeps_the_first(self):
        out = os.path.join(self.tmp, "ow")
        self.take(out, ["--frames", "5", "--rate", "20", "--make", "First"])
        second = self.take(out, ["--frames", "2", "--rate", "20", "--make", "Second"])
        files = helpers.snapshot_files(out)
        self.assertEqual(names(files), ["snapshot-%05d.jpg" % i for i in range(7)])
        self.assertEqual([r.get("Make") for r in helpers.read_exif(files)],
                         ["First"] * 5 + ["Second"] * 2)
        rows = helpers.table_rows(second.stdout)
        self.assertEqual(sorted(rows), ["snapshot-00005.jpg", "snapshot-00006.jpg"])
        self.assertEqual({row["Make"] for row in rows.values()}, {"Second"})

    def test_two_runs_at_once(self):
        out = os.path.join(self.tmp, "shared")
        runs = []
        for make in ("Run One", "Run Two"):
            process, output = helpers.start(self, [
                self.snapshot, "--frames", "6", "--rate", "10", "--make", make, "--output", out])
            runs.append((make, process, output))
            # The second starts while the first is writing.
            self.assertTrue(output.wait_frames(1), output.text())
        for make, process, output in runs:
            self.assertEqual(process.wait(timeout=60), 0, output.text())
        files = helpers.snapshot_files(out)
        self.assertEqual(len(files), 12, names(files))
        self.assertEqual(sorted(os.listdir(out)), names(files), "a temporary file is left")
        makes = dict(zip(names(files), (r.get("Make") for r in helpers.read_exif(files))))
        listed = []
        for make, process, output in runs:
            rows = helpers.table_rows(output.text())
            self.assertEqual(len(rows), 6)
            for name, row in rows.items():
                # Each run lists its own files, as they are on disk.
                self.assertEqual(makes[name], make, name)
                self.assertEqual(row["Make"], make)
            listed += rows
        self.assertEqual(sorted(listed), names(files))


class WaitFix(SnapshotTestCase):
    """--wait-fix holds the first frame until there is a fix, or gives up
    after its limit; the closing line counts the files with a position and
    the status says whether every file has one."""

    def test_cases(self):
        cases = [
            # (arguments, exit status, files with a position, text in the output)
            (["--frames", "1", "--wait-fix"], 0, 1, "taking the frames"),
            (["--frames", "2", "--rate", "10", "--wait-fix=5"], 0, 2, "taking the frames"),
            ([NO_GPSD, "--frames", "1", "--wait-fix=0.3"], 3, 0, "no fix within 0.3 s"),
            ([NO_GPSD, "--frames", "1"], 0, 0, "GPS from gpsd at 127.0.0.1:1"),
            # Without the option, the first frame leaves before the first fix.
            (["--frames", "1"], 0, 0, "GPS from the simulated receiver"),
        ]
        for number, (args, status, with_position, text) in enumerate(cases):
            with self.subTest(args=args):
                out = os.path.join(self.tmp, "case%d" % number)
                result = self.take(out, args, status)
                self.assertIn(text, result.stdout + result.stderr)
                files = helpers.snapshot_files(out)
                fields = helpers.read_exif(files)
                self.assertEqual(sum(r.has_gps() for r in fields), with_position)
                self.assertEqual(helpers.position_count(result.stdout),
                                 (with_position, len(files)))

    def test_fix_from_gpsd(self):
        fakegpsd = import_fakegpsd(self)
        track = TRACK
        fixes = fakegpsd.parse_track(track)
        lats = [f[0] for f in fixes]
        lons = [f[1] for f in fixes]
        out = os.path.join(self.tmp, "gpsd")
        with fakegpsd.FakeGpsd(track, epoch_seconds=0.2, cycle=True) as gpsd:
            result = self.take(out, ["--gpsd=127.0.0.1:%d" % gpsd.port, "--frames", "1",
                                     "--wait-fix=30"])
        self.assertEqual(helpers.position_count(result.stdout), (1, 1))
        (record,) = helpers.read_exif(helpers.snapshot_files(out))
        lat, lon = record.position()
        self.assertTrue(min(lats) - 1e-5 <= lat <= max(lats) + 1e-5, lat)
        self.assertTrue(min(lons) - 1e-5 <= lon <= max(lons) + 1e-5, lon)


def rmc(line):
    """(seconds of the day, latitude, longitude, course) of an RMC sentence
    whose checksum holds."""
    body, _, checksum = line.strip().partition(b"*")
    value = 0
    for byte in body[1:]:
        value ^= byte
    assert b"%02X" % value == checksum, line
    f = body.split(b",")
    t = f[1]
    return (int(t[0:2]) * 3600 + int(t[2:4]) * 60 + float(t[4:]),
            int(f[3][:2]) + float(f[3][2:]) / 60.0, int(f[5][:3]) + float(f[5][3:]) / 60.0,
            float(f[8]))


class FakeGpsdTool(SnapshotTestCase):
    """The private gpsd of these tests: a port of one's choosing, a quiet
    start, a looped track without jumps, and a restart the client survives."""

    def test_track_goes_back_along_itself(self):
        fakegpsd = import_fakegpsd(self)
        with open(TRACK, "rb") as f:
            lines = f.readlines()
        length = sum(line.startswith(b"$GPRMC") for line in lines)
        played = []
        for epoch in fakegpsd.epochs(lines, cycle=True):
            played.append(rmc(next(l for l in epoch if l.startswith(b"$GPRMC"))))
            if len(played) == 3 * length:
                break
        forward = played[:length]
        longest = max(math.dist(a[1:3], b[1:3]) for a, b in zip(forward, forward[1:]))
        for before, after in zip(played, played[1:]):
            self.assertAlmostEqual(after[0] - before[0], 1.0, 6)
            self.assertLessEqual(math.dist(before[1:3], after[1:3]), longest * 1.001)
        # On the way back each place comes again, heading the other way.
        back = played[length:2 * length - 2]
        for fix, there in zip(back, reversed(forward[1:-1])):
            self.assertEqual(fix[1:3], there[1:3])
            self.assertAlmostEqual((fix[3] - there[3]) % 360.0, 180.0, 6)
        self.assertEqual(played[2 * length - 2][1:], forward[0][1:])
        # Without cycle the track is played once, as it stands.
        once = list(fakegpsd.epochs(lines))
        self.assertEqual(len(once), length)
        self.assertEqual(b"".join(b"".join(e) for e in once),
                         b"".join(l for l in lines if not l.startswith(b"#")))

    def test_quiet_start_on_a_given_port(self):
        fakegpsd = import_fakegpsd(self)
        port = fakegpsd.free_port()
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakegpsd.py")
        process = subprocess.Popen([sys.executable, script, "--port", str(port), TRACK],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   stdin=subprocess.DEVNULL)
        first = process.stdout.readline()
        self.assertEqual(first, "gpsd serves %s on 127.0.0.1:%d; Ctrl-C or SIGTERM ends it.\n"
                         % (TRACK, port))
        process.send_signal(signal.SIGTERM)
        stdout, stderr = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertEqual(stderr, "")
        self.assertNotIn("gpsd:", stdout)

    def test_client_reconnects_after_a_restart(self):
        fakegpsd = import_fakegpsd(self)
        port = fakegpsd.free_port()
        out = os.path.join(self.tmp, "out")
        with fakegpsd.FakeGpsd(TRACK, epoch_seconds=0.2, cycle=True, port=port):
            process, output = helpers.start(self, [
                self.snapshot, "--gpsd=127.0.0.1:%d" % port, "--frames", "1000", "--rate", "4",
                "--output", out])
            self.assertTrue(output.wait_fixes(2), output.text())
        self.assertTrue(output.wait(lambda lines: any("went away" in l for l in lines)))
        fixes_before = sum(bool(helpers.FRAME_WITH_FIX.match(l)) for l in output.lines)
        with fakegpsd.FakeGpsd(TRACK, epoch_seconds=0.2, cycle=True, port=port):
            self.assertTrue(output.wait_fixes(fixes_before + 2), "".join(output.lines))
            process.send_signal(signal.SIGINT)
            self.assertEqual(process.wait(timeout=30), 130)
        text = output.text()
        files = helpers.snapshot_files(out)
        records = helpers.read_exif(files)
        self.assertEqual(helpers.position_count(text),
                         (sum(r.has_gps() for r in records), len(files)))
        self.assertGreaterEqual(sum(r.has_gps() for r in records), fixes_before + 2)


class StrictOptions(SnapshotTestCase):
    """Numbers are decimal; identities are UTF-8 in any locale; what is
    refused is refused before anything is made, naming the option."""

    def test_numbers(self):
        cases = [
            # (arguments, files written or None, text of the refusal)
            (["--frames", "010"], 10, None),
            (["--frames", "09"], 9, None),
            (["--frames", "0000000000000000000000003"], 3, None),
            (["--frames", "0x10"], None, "--frames wants a whole number in decimal digits"),
            (["--frames", "1e1"], None, "--frames wants a whole number"),
            (["--frames", "+5"], None, "--frames wants a whole number"),
            (["--frames", " 5"], None, "--frames wants a whole number"),
            (["--frames", "5 "], None, "--frames wants a whole number"),
            (["--frames", "99999999999999999999999"], None, "--frames must be from 1 to 100000"),
            (["--frames", "3", "--rate", "040.0"], 3, None),
            (["--rate", "0x10"], None, "--rate wants a decimal number"),
            (["--rate", "1e1"], None, "--rate wants a decimal number"),
            (["--rate", "inf"], None, "--rate wants a decimal number"),
            (["--rate", "1,5"], None, "--rate wants a decimal number"),
            (["--gps-timeout", "0x1"], None, "--gps-timeout wants a decimal number"),
            (["--wait-fix=0x5"], None, "--wait-fix=SECONDS wants a decimal number"),
            (["--wait-fix=3601"], None, "--wait-fix=SECONDS wants a decimal number from 0.1"),
        ]
        for number, (args, written, refusal) in enumerate(cases):
            with self.subTest(args=args):
                out = os.path.join(self.tmp, "case%d" % number)
                extra = [] if "--rate" in args else ["--rate", "50"]
                result = self.take(out, args + extra, 0 if refusal is None else 2)
                if refusal is None:
                    self.assertEqual(len(helpers.snapshot_files(out)), written)
                else:
                    self.assertIn(refusal, result.stderr)
                    self.assertFalse(os.path.exists(out))

    def test_locales(self):
        identity = {"Make": "Zürich Optik", "Model": "Kamera Ü 東京", "SerialNumber": "Nº 7"}
        args = ["--make", identity["Make"], "--model", identity["Model"], "--serial",
                identity["SerialNumber"], "--frames", "1", "--rate", "20"]
        base = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
        for locale in [None, "C", "POSIX", "C.UTF-8"]:
            env = dict(base, LC_ALL=locale) if locale else base
            with self.subTest(locale=locale):
                out = os.path.join(self.tmp, "ok-%s" % locale)
                self.take(out, args, env=env)
                (record,) = helpers.read_exif(helpers.snapshot_files(out))
                for name, value in identity.items():
                    self.assertEqual(record.get(name), value)
                # Bytes that are no UTF-8 are refused, naming the option.
                out = os.path.join(self.tmp, "bad-%s" % locale)
                result = subprocess.run(
                    [os.fsencode(self.snapshot), b"--output", os.fsencode(out), b"--model",
                     b"Kamera \xdc"], capture_output=True, env=env, check=False, timeout=30)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"--model is not valid UTF-8 (\"Kamera \\xdc\")", result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_devices(self):
        regular = os.path.join(self.tmp, "regular")
        with open(regular, "w", encoding="ascii") as f:
            f.write("no camera\n")
        cases = [
            # (arguments, exit status, the message)
            (["--device", ""], 2, "--device needs the path of a camera"),
            (["-d", "/dev/null", "--rate", "5"], 2, "--rate paces the test source only"),
            (["-d", "/dev/null"], 1, "vantrel-snapshot: /dev/null is not a V4L2 capture device.\n"),
            (["-d", regular], 1, "vantrel-snapshot: %s is not a V4L2 capture device.\n" % regular),
            (["-d", os.path.join(self.tmp, "video9")], 1,
             "vantrel-snapshot: there is no camera at %s (No such file or directory).\n"
             % os.path.join(self.tmp, "video9")),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                out = os.path.join(self.tmp, "out")
                result = self.take(out, args, status)
                self.assertIn(message, result.stderr)
                if status == 1:
                    # One sentence, nothing before it.
                    self.assertEqual(result.stderr, message)
                    self.assertEqual(result.stdout, "")
                self.assertFalse(os.path.exists(out))

    def test_version_and_help(self):
        result = helpers.run([self.snapshot, "--version"])
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, r"^vantrel-snapshot \d+\.\d+\.\d+\n$")
        result = helpers.run([self.snapshot, "--help"])
        self.assertEqual(result.returncode, 0)
        for option, text in [("--frames", "1 to 100000"), ("--rate", "0.1 to 120"),
                             ("--gps-timeout", "0.1 to 3600"), ("--wait-fix", "0.1 to 3600")]:
            line = next((l for l in result.stdout.splitlines() if option in l), "")
            self.assertIn(text, line, option)


class Table(SnapshotTestCase):
    """Long cells are cut with an ellipsis; columns line up by display width;
    the files carry the whole text."""

    def test_long_and_wide(self):
        cases = [
            {"Make": "M" * 2000, "Model": "Short"},
            {"Make": "東京光学📷", "Model": "Zürich Ü"},
            {"Make": "寬" * 40, "Model": "e\u0301" * 50},
        ]
        env = dict(os.environ, LC_ALL="C.UTF-8")
        for number, identity in enumerate(cases):
            with self.subTest(make=identity["Make"][:8]):
                out = os.path.join(self.tmp, "case%d" % number)
                result = self.take(out, ["--make", identity["Make"], "--model",
                                         identity["Model"], "--frames", "2", "--rate", "20"],
                                   env=env)
                files = helpers.snapshot_files(out)
                for record in helpers.read_exif(files):
                    self.assertEqual(record.get("Make"), identity["Make"])
                    self.assertEqual(record.get("Model"), identity["Model"])
                lines = result.stdout.splitlines()
                start = next(i for i, l in enumerate(lines) if l.startswith("file "))
                table = lines[start:start + 1 + len(files)]
                header = table[0]
                # Where each column starts, in display columns, is the same
                # on every line.
                starts = [helpers.display_width(header[:header.index(" " + name) + 1])
                          for name in ("Make", "Model", "Software", "Captured")]
                rows = helpers.table_rows(result.stdout)
                for line in table[1:]:
                    row = rows[line.split()[0]]
                    for column, name in zip(starts, ("Make", "Model", "Software", "Captured")):
                        at = line.index(row[name])
                        self.assertEqual(helpers.display_width(line[:at]), column, line)
                    self.assertLess(helpers.display_width(line), 300)
                    for name in ("Make", "Model"):
                        if helpers.display_width(identity[name]) > 32:
                            self.assertTrue(row[name].endswith("\u2026"), row[name])
                            self.assertTrue(identity[name].startswith(row[name][:-1]))
                            self.assertLessEqual(helpers.display_width(row[name]), 32)
                        else:
                            self.assertEqual(row[name], identity[name])


class Interrupted(SnapshotTestCase):
    """A SIGINT at any moment prints the table, however short, exits 130 and
    leaves no empty directory of its own making."""

    def test_at_start(self):
        cases = [
            # (output below the temporary directory, made beforehand)
            ("new/deeper", False),
            ("there", True),
        ]
        for output, existing in cases:
            with self.subTest(output=output):
                out = os.path.join(self.tmp, output)
                if existing:
                    os.makedirs(out)
                # SIGINT is blocked until the program takes it over, so it
                # arrives at the very start, before anything is made.
                process = subprocess.Popen(
                    [self.snapshot, "--output", out], stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                    preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK,
                                                              {signal.SIGINT}))
                process.send_signal(signal.SIGINT)
                stdout, stderr = process.communicate(timeout=30)
                self.assertEqual(process.returncode, 130, stderr)
                self.assertIn("interrupted before the first frame", stderr)
                self.assertIn("\nfile  Make  Model", stdout)
                self.assertEqual(helpers.position_count(stdout), (0, 0))
                self.assertEqual(os.path.isdir(out), existing)
                self.assertEqual(os.listdir(self.tmp), ["there"] if existing else [])
                if existing:
                    self.assertEqual(os.listdir(out), [])
                    os.rmdir(out)

    def test_while_waiting_for_a_fix(self):
        out = os.path.join(self.tmp, "made", "here")
        process, output = helpers.start(self, [self.snapshot, NO_GPSD, "--wait-fix",
                                                "--output", out])
        self.assertTrue(output.wait(lambda lines: any("waiting for a fix" in l for l in lines)))
        self.assertTrue(os.path.isdir(out))
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=30), 130)
        text = output.text()
        self.assertEqual(helpers.position_count(text), (0, 0), text)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_after_some_frames_keeps_them(self):
        out = os.path.join(self.tmp, "kept")
        process, output = helpers.start(self, [self.snapshot, "--frames", "1000", "--rate",
                                                "10", "--output", out])
        self.assertTrue(output.wait_frames(2))
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=30), 130)
        text = output.text()
        files = helpers.snapshot_files(out)
        self.assertGreaterEqual(len(files), 2)
        self.assertEqual(sorted(os.listdir(out)), names(files))
        self.assertEqual(table_files(text), names(files))
        records = helpers.read_exif(files)
        self.assertEqual([r.get("Make") for r in records],
                         [helpers.DEFAULT_IDENTITY["Make"]] * len(files))
        self.assertEqual(helpers.position_count(text),
                         (sum(r.has_gps() for r in records), len(files)))


if __name__ == "__main__":
    helpers.main()
