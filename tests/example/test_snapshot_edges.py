#!/usr/bin/python3
# test_snapshot_edges.py: vantrel-snapshot at the edges a new user hits: a
# file-size limit, a directory removed under it, a path that is no UTF-8,
# early signals, a closed pipe, repeated and attached options, and numbers
# printed at the ends of their ranges
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later

import os
import re
import resource
import shutil
import signal
import subprocess
import time

import helpers
from helpers import TempDirTestCase
from hostilegpsd import HostileGpsd, tpv

FRAME_LINE = re.compile(rb"^frame (\d+)/(\d+): (.*)  \(file: ", re.M)


def snapshot_argv(*args):
    return [os.fsencode(helpers.program("VANTREL_SNAPSHOT"))] + [
        a if isinstance(a, bytes) else os.fsencode(a) for a in args]


def run_bytes(argv, timeout=60, **kwargs):
    return subprocess.run(argv, capture_output=True, stdin=subprocess.DEVNULL, check=False,
                          timeout=timeout, **kwargs)


def leftovers(directory):
    """The temporary files of the program left in @directory."""
    return [n for n in os.listdir(directory) if n.startswith(".snapshot-")]


class Failures(TempDirTestCase):
    """A failure while writing is an error with a message and the table,
    never a death by signal, and leaves no half-written file."""

    def test_file_size_limit(self):
        out = os.path.join(self.tmp, "limited")
        # As "ulimit -f 8": 8 KiB, less than one frame of the test source.
        limit = 8 * 1024
        result = run_bytes(snapshot_argv("-n", "3", "--rate", "20", "-o", out),
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE,
                                                                 (limit, limit)))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"File too large (the file-size limit, ulimit -f, may be too low)",
                      result.stderr)
        self.assertIn(b"the run failed after 0 file(s)", result.stderr)
        self.assertIn(b"\nfile  Make  Model", result.stdout)
        # Nothing was written: no file, no temporary one, and the directory
        # the run made is gone with them.
        self.assertFalse(os.path.exists(out))

    def test_directory_removed_mid_run(self):
        out = os.path.join(self.tmp, "removed")
        process, output = helpers.start(self, [helpers.program("VANTREL_SNAPSHOT"), "--frames",
                                                "1000", "--rate", "10", "--output", out])
        self.assertTrue(output.wait_frames(2))
        shutil.rmtree(out)
        self.assertEqual(process.wait(timeout=30), 1)
        text = output.text()
        self.assertIn("the output directory %s is no longer there" % out, text)
        rows = helpers.table_rows(text)
        self.assertGreaterEqual(len(rows), 2, text)
        # Every file of the run is listed as gone, none as a file without EXIF.
        self.assertEqual({row["Make"] for row in rows.values()}, {"(file gone)"}, text)
        self.assertIn("%d of them are gone" % len(rows), text)

    def test_no_writable_file_system(self):
        result = run_bytes(snapshot_argv("-n", "1", "-o", "/proc"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"vantrel-snapshot: cannot write into /proc: its file "
                                        b"system takes no new files\n")


class Paths(TempDirTestCase):
    """Paths are shown escaped as other outside text, and a directory with
    one '/' at its end."""

    def test_not_utf8(self):
        out = os.path.join(os.fsencode(self.tmp), b"lat\xe9")
        result = run_bytes(snapshot_argv("-n", "3", "--rate", "20", "-o", out))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(b"WARNING", result.stderr)
        shown = os.fsencode(self.tmp) + b"/lat\\xe9/snapshot-0000%d.jpg"
        self.assertEqual(FRAME_LINE.findall(result.stdout),
                         [(b"%d" % n, b"3", shown % (n - 1)) for n in (1, 2, 3)])
        self.assertEqual(len(os.listdir(out)), 3)

    def test_trailing_slashes(self):
        for given in ["sub/", "sub//", "sub"]:
            with self.subTest(given=given):
                out = os.path.join(self.tmp, given)
                result = run_bytes(snapshot_argv("-n", "1", "--rate", "20", "-o", out))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b" into %s/sub/\n" % os.fsencode(self.tmp), result.stdout)
                self.assertIn(b" into %s/sub/ by this run" % os.fsencode(self.tmp),
                              result.stdout)
                self.assertNotIn(b"//", result.stdout)
                shutil.rmtree(os.path.join(self.tmp, "sub"))


def holds_sigterm(pid):
    """Whether process @pid blocks or catches SIGTERM (its code runs)."""
    try:
        with open("/proc/%d/status" % pid, encoding="ascii") as status:
            fields = dict(line.split(":", 1) for line in status)
    except OSError:
        return False
    bit = 1 << (signal.SIGTERM - 1)
    return any(int(fields.get(name, "0").strip(), 16) & bit for name in ("SigBlk", "SigCgt"))


class Signals(TempDirTestCase):
    """SIGTERM from the program's first instruction on ends it with 130 and
    the table; a closed standard output stops it cleanly with 141, the files
    written kept whole."""

    def test_sigterm_at_start(self):
        for attempt in range(10):
            with self.subTest(attempt=attempt):
                out = os.path.join(self.tmp, "term%d" % attempt)
                process = subprocess.Popen(snapshot_argv("-o", out), stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
                # As soon as the program's own code holds the signal.
                deadline = time.monotonic() + 10
                while not holds_sigterm(process.pid) and time.monotonic() < deadline:
                    time.sleep(0.0002)
                process.send_signal(signal.SIGTERM)
                stdout, stderr = process.communicate(timeout=30)
                self.assertEqual(process.returncode, 130, stderr)
                self.assertIn(b"\nfile  Make  Model", stdout)
                self.assertFalse(os.path.exists(out))

    def test_closed_pipe(self):
        out = os.path.join(self.tmp, "piped")
        process = subprocess.Popen(snapshot_argv("-n", "1000", "--rate", "10", "-o", out),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL)
        # As "| head -5": the first five lines, then the reader goes.
        lines = [process.stdout.readline() for _ in range(5)]
        self.assertTrue(lines[-1].startswith(b"frame 2/1000: "), lines)
        process.stdout.close()
        stderr = process.stderr.read()
        process.stderr.close()
        self.assertEqual(process.wait(timeout=30), 141, stderr)
        self.assertIn(b"the standard output was closed", stderr)
        files = helpers.snapshot_files(out)
        self.assertGreaterEqual(len(files), 2)
        self.assertEqual(leftovers(out), [])
        self.assertEqual(helpers.validation_problems(files), [])


class Options(TempDirTestCase):
    """Every value given is checked, a repeated option's earlier one too;
    "-n2" is "-n 2"; an option without its use is refused."""

    def test_cases(self):
        cases = [
            # (arguments, exit status, files written, text of the refusal)
            (["-n2"], 0, 2, None),
            (["-n", "2", "-o{out}x"], 0, 2, None),
            (["-o{out}", "-n1"], 0, 1, None),
            (["--frames", "0", "-n", "1"], 2, 0, b"--frames must be from 1 to 100000, not 0"),
            (["-n0", "--frames", "1"], 2, 0, b"--frames must be from 1 to 100000, not 0"),
            (["--make", b"\xff", "--make", "ok"], 2, 0, b"--make is not valid UTF-8 (\"\\xff\")"),
            (["--rate", "x", "--rate", "5"], 2, 0, b"--rate wants a decimal number, not \"x\""),
            (["--gps-timeout", "5"], 2, 0, b"--gps-timeout is for the fix from gpsd"),
            (["--gpsd=localhost:0"], 2, 0, b"--gpsd wants HOST, HOST:PORT"),
            (["--gpsd=[::1"], 2, 0, b"not \"[::1\""),
        ]
        for number, (args, status, written, refusal) in enumerate(cases):
            with self.subTest(args=args):
                out = os.path.join(self.tmp, "case%d" % number)
                argv = [a.replace("{out}", out) if isinstance(a, str) else a for a in args]
                if not any(a.startswith("-o") for a in argv if isinstance(a, str)):
                    argv += ["-o", out]
                result = run_bytes(snapshot_argv(*argv, "--rate", "50"))
                self.assertEqual(result.returncode, status, result.stderr)
                where = out + "x" if "-o{out}x" in args else out
                if refusal is None:
                    self.assertEqual(len(helpers.snapshot_files(where)), written)
                else:
                    self.assertIn(refusal, result.stderr)
                    # The program's own message only, not the element's too.
                    self.assertEqual(result.stderr.count(b"\n"), 2, result.stderr)
                    self.assertFalse(os.path.exists(where))


class Printing(TempDirTestCase):
    """Numbers are shown to the digits printed: no negative zero, no angle
    of 360.0."""

    def test_ends_of_ranges(self):
        cases = [
            # (latitude, longitude, course, the position the progress line shows)
            (0.0, 180.0, 359.99, "0.000000, 180.000000, course 0.0"),
            (-0.0000001, -0.0000004, 359.94, "0.000000, 0.000000, course 359.9"),
            (-90.0, -180.0, 0.04, "-90.000000, -180.000000, course 0.0"),
            (45.5, 10.25, 359.95, "45.500000, 10.250000, course 0.0"),
        ]
        for number, (lat, lon, course, shown) in enumerate(cases):
            with self.subTest(lat=lat, lon=lon, course=course):
                out = os.path.join(self.tmp, "case%d" % number)
                with HostileGpsd(repeat=[tpv(lat, lon, course)], period=0.05) as gpsd:
                    result = helpers.run([helpers.program("VANTREL_SNAPSHOT"),
                                          "--gpsd=127.0.0.1:%d" % gpsd.port, "--wait-fix=10",
                                          "-n", "1", "--rate", "10", "-o", out])
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("(file: %s)" % shown, result.stdout)
                self.assertNotIn("-0.000000", result.stdout)


if __name__ == "__main__":
    helpers.main()
