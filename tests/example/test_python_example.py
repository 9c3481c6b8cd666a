#!/usr/bin/python3
# test_python_example.py: examples/vantrel-snapshot.py against the build
# tree's typelib and plug-in, its files read back with exiftool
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
import signal
import subprocess

import helpers
from helpers import TempDirTestCase

PYTHON = "/usr/bin/python3"

# What must never reach the output, whatever happens.
NEVER = ["Traceback", "CRITICAL", "Error:"]


# The closing line of a run.
POSITION_COUNT = re.compile(r"^vantrel-snapshot\.py: (\d+) of (\d+) files carry a position$", re.M)


def position_count(stdout):
    """(files with a position, files) from the closing line, or None."""
    found = POSITION_COUNT.findall(stdout)
    return tuple(int(n) for n in found[-1]) if found else None


def run_script(argv, umask=None, env=None, block=(), cwd=None, timeout=120):
    """Runs the script with @argv (str or bytes each) under @umask, with the
    signals @block blocked from the start, in @cwd; returns the
    CompletedProcess with its output as text."""
    def prepare():
        if umask is not None:
            os.umask(umask)
        if block:
            signal.pthread_sigmask(signal.SIG_BLOCK, set(block))

    return subprocess.run([PYTHON, helpers.program("VANTREL_SNAPSHOT_PY")] + list(argv),
                          capture_output=True, text=True, encoding="utf-8",
                          errors="surrogateescape", stdin=subprocess.DEVNULL, env=env,
                          preexec_fn=prepare, cwd=cwd, timeout=timeout, check=False)


def column_starts(line, cells):
    """Where each of @cells starts on @line, in display columns."""
    starts, at = [], 0
    for cell in cells:
        at = line.index(cell, at)
        starts.append(helpers.display_width(line[:at]))
        at += len(cell)
    return starts


class PythonExample(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.script = helpers.program("VANTREL_SNAPSHOT_PY")
        self.out = os.path.join(self.tmp, "out")

    def test_files_carry_identity_and_gps(self):
        identity = {"Make": "Py Camera Works", "Model": "Script 2", "Software": "snapshot.py 1",
                    "SerialNumber": "PY-77"}
        result = helpers.run([PYTHON, self.script, "--frames", "4", "--output", self.out,
                              "--make", identity["Make"], "--model", identity["Model"],
                              "--software", identity["Software"], "--serial",
                              identity["SerialNumber"]])
        self.assertEqual(result.returncode, 0, result.stderr)
        files = helpers.snapshot_files(self.out)
        self.assertEqual(len(files), 4)
        fields = helpers.read_exif(files)
        for record in fields:
            for name, value in identity.items():
                self.assertEqual(record.get(name), value, name)
        with_gps = [record.has_gps() for record in fields]
        self.assertFalse(with_gps[0], "GPS before the first fix")
        first = with_gps.index(True)
        self.assertTrue(all(with_gps[first:]), with_gps)
        positions = [record.position() for record in fields[first:]]
        self.assertEqual(len(set(positions)), len(positions), "the fix does not move")
        self.assertIsNotNone(fields[-1].get("GPSImgDirection"))
        # Its table reports what exiftool finds.
        rows = helpers.table_rows(result.stdout)
        last = rows[os.path.basename(files[-1])]
        self.assertEqual(last["Serial"], identity["SerialNumber"])
        self.assertAlmostEqual(float(last["Latitude"]), fields[-1].get("GPSLatitude"), 6)

    def test_runs_into_one_directory_keep_every_picture(self):
        # A picture of another run, numbered higher than the first free name.
        os.makedirs(self.out)
        kept = os.path.join(self.out, "snapshot-00003.jpg")
        with open(kept, "wb") as f:
            f.write(b"not ours")
        for _ in range(2):
            result = helpers.run([PYTHON, self.script, "--frames", "2", "--output", self.out])
            self.assertEqual(result.returncode, 0, result.stderr)
        names = sorted(os.listdir(self.out))
        self.assertEqual(names, ["snapshot-%05d.jpg" % n for n in (3, 4, 5, 6, 7)])
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), b"not ours")
        # The second run's table lists its own files.
        rows = helpers.table_rows(result.stdout)
        self.assertEqual(sorted(rows), ["snapshot-00006.jpg", "snapshot-00007.jpg"])

    def test_bad_invocations(self):
        regular = os.path.join(self.tmp, "regular-file")
        with open(regular, "w", encoding="ascii") as f:
            f.write("x\n")
        cases = [
            (["--frames", "0"], 2, "--frames must be"),
            (["--rate", "500"], 2, "--rate must be"),
            (["--output", regular], 1, "cannot write into"),
            # An identity is UTF-8 or refused, each time it is given.
            ([b"--make", b"\xff\xfe"], 2, '--make is not valid UTF-8 ("\\xff\\xfe")'),
            ([b"--serial", b"ok\x1b\xe9"], 2, '--serial is not valid UTF-8 ("ok\\e\\xe9")'),
            ([b"--model", b"\xff", b"--model", b"ok"], 2, "--model is not valid UTF-8"),
            # Decimal digits only, every value in range.
            (["--frames", "0", "-n", "1"], 2, "--frames must be"),
            (["-n", "0x10"], 2, "--frames wants a whole number"),
            (["-n", "\uff15"], 2, "--frames wants a whole number"),
            (["--rate", "inf"], 2, "--rate wants a decimal number"),
            (["--rate", "1e1"], 2, "--rate wants a decimal number"),
            (["--output", ""], 2, "--output needs a directory"),
            (["--output", os.path.join(self.tmp, "x"), "extra"], 2, "unrecognized arguments"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                # Run where a default ./snapshots would show.
                result = run_script(args, cwd=self.tmp)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                for text in NEVER + ["\x1b"]:
                    self.assertNotIn(text, result.stderr)
                self.assertEqual(os.listdir(self.tmp), ["regular-file"])
                if status == 2:
                    self.assertEqual(result.stdout, "")

    def test_version(self):
        cpp = helpers.run([helpers.program("VANTREL_SNAPSHOT"), "--version"])
        version = re.fullmatch(r"vantrel-snapshot (\d+\.\d+\.\d+)\n", cpp.stdout)
        self.assertIsNotNone(version, cpp.stdout)
        result = run_script(["--version"], cwd=self.tmp)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "vantrel-snapshot.py %s\n" % version.group(1))
        self.assertEqual(os.listdir(self.tmp), [])


class Careful(TempDirTestCase):
    """Outside text, the umask and signals, as the C++ program takes them."""

    def test_runs(self):
        tmp = os.fsencode(self.tmp)
        latin1 = os.path.join(tmp, b"pylat2\xe9")
        control = {"Make": "Acme\x1b]0;owned\x07 Optics", "SerialNumber": "SN\t42\u009b"}
        wide = {"Make": "東京光学📷", "Model": "e\u0301" * 3 + "寬" * 40}
        long_make = "L" * 90000
        cases = [
            # (name, output directory, arguments, umask, what to check)
            ("Latin-1 directory", latin1, [], 0o022, self.check_latin1),
            ("umask 022", os.path.join(tmp, b"u022"), [], 0o022,
             lambda *a: self.check_mode(0o644, *a)),
            ("umask 077", os.path.join(tmp, b"u077"), [], 0o077,
             lambda *a: self.check_mode(0o600, *a)),
            ("control characters", os.path.join(tmp, b"control"),
             ["--make", control["Make"], "--serial", control["SerialNumber"]], 0o022,
             lambda *a: self.check_control(control, *a)),
            ("CJK identity", os.path.join(tmp, b"wide"),
             ["--make", wide["Make"], "--model", wide["Model"]], 0o022,
             lambda *a: self.check_wide(wide, *a)),
            ("90 KB identity", os.path.join(tmp, b"long"), ["--make", long_make], 0o022,
             lambda *a: self.check_long(long_make, *a)),
        ]
        env = dict(os.environ, LC_ALL="C.UTF-8")
        for name, out, args, umask, check in cases:
            with self.subTest(name):
                result = run_script([b"--frames", b"2", b"--rate", b"20", b"--output", out]
                                    + [os.fsencode(a) for a in args], umask=umask, env=env)
                output = result.stdout + result.stderr
                self.assertEqual(result.returncode, 0, output)
                for text in NEVER + ["no frame was written", "\udce9"]:
                    self.assertNotIn(text, output)
                files = sorted(os.path.join(out, n) for n in os.listdir(out))
                self.assertEqual([os.path.basename(f) for f in files],
                                 [b"snapshot-00000.jpg", b"snapshot-00001.jpg"])
                rows = helpers.table_rows(result.stdout)
                self.assertEqual(sorted(rows), ["snapshot-00000.jpg", "snapshot-00001.jpg"])
                check(result, files, rows)

    def check_latin1(self, result, files, rows):
        # Shown escaped as the C++ program shows it, in every line that
        # names the directory.
        self.assertIn("pylat2\\xe9/snapshot-00001.jpg", result.stdout)
        self.assertIn("into %s/pylat2\\xe9/ by this run" % self.tmp, result.stdout)
        self.assertEqual(position_count(result.stdout)[1], 2)
        for row in rows.values():
            self.assertEqual(row["Make"], helpers.DEFAULT_IDENTITY["Make"])

    def check_mode(self, mode, result, files, rows):
        for path in files:
            self.assertEqual(os.stat(path).st_mode & 0o777, mode, path)

    def check_control(self, identity, result, files, rows):
        for raw in ["\x1b", "\x07", "\t", "\u009b"]:
            self.assertNotIn(raw, result.stdout)
        self.assertIn('make "Acme\\e]0;owned\\x07 Optics"', result.stdout)
        for row in rows.values():
            self.assertEqual(row["Make"], "Acme\\e]0;owned\\x07 Optics")
            self.assertEqual(row["Serial"], "SN\\t42\\u009b")
        # The files carry the text as given.
        for record in helpers.read_exif([os.fsdecode(f) for f in files]):
            self.assertEqual(record.get("Make"), identity["Make"])
            self.assertEqual(record.get("SerialNumber"), identity["SerialNumber"])

    def check_wide(self, identity, result, files, rows):
        lines = result.stdout.splitlines()
        start = next(i for i, l in enumerate(lines) if l.startswith("file "))
        names = ["Make", "Model", "Software", "Serial", "Latitude"]
        header = column_starts(lines[start], names)
        for line in lines[start + 1:start + 1 + len(files)]:
            row = rows[line.split()[0]]
            self.assertEqual(column_starts(line, [row[n] for n in names]), header, line)
            self.assertEqual(row["Make"], identity["Make"])
            # Cut to 32 columns with an ellipsis, the marks kept with their letter.
            self.assertTrue(row["Model"].endswith("\u2026"), row["Model"])
            self.assertTrue(identity["Model"].startswith(row["Model"][:-1]))
            self.assertEqual(helpers.display_width(row["Model"]), 32)
        for record in helpers.read_exif([os.fsdecode(f) for f in files]):
            self.assertEqual(record.get("Make"), identity["Make"])
            self.assertEqual(record.get("Model"), identity["Model"])

    def check_long(self, make, result, files, rows):
        self.assertRegex(result.stderr, r"warning from exifmux\d*: .*shortened")
        for record in helpers.read_exif([os.fsdecode(f) for f in files]):
            shortened = record.get("Make")
            self.assertLess(len(shortened.encode()), 65533)
            self.assertTrue(make.startswith(shortened))

    def test_signals(self):
        """SIGINT or SIGTERM mid-run: the frame in hand finished, the table
        of every file, status 130, the pipeline stopped before the end."""
        for number, sig in enumerate([signal.SIGINT, signal.SIGTERM]):
            with self.subTest(signal=sig.name):
                out = os.path.join(self.tmp, "mid%d" % number)
                process, output = helpers.start(self, [PYTHON, helpers.program(
                    "VANTREL_SNAPSHOT_PY"), "--frames", "1000", "--rate", "10", "--output", out])
                self.assertTrue(output.wait_frames(3))
                process.send_signal(sig)
                self.assertEqual(process.wait(timeout=30), 130)
                text = output.text()
                for never in NEVER:
                    self.assertNotIn(never, text)
                self.assertIn("interrupted, finishing the files written so far", text)
                files = helpers.snapshot_files(out)
                self.assertGreaterEqual(len(files), 3)
                self.assertLess(len(files), 1000)
                self.assertEqual(sorted(os.listdir(out)), [os.path.basename(f) for f in files])
                self.assertEqual(sorted(helpers.table_rows(text)),
                                 [os.path.basename(f) for f in files])
                records = helpers.read_exif(files)
                self.assertEqual([r.get("Make") for r in records],
                                 [helpers.DEFAULT_IDENTITY["Make"]] * len(files))
                self.assertEqual(position_count(text),
                                 (sum(r.has_gps() for r in records), len(files)))

    def test_signal_at_start(self):
        """A signal that came before the script took the signals over: an
        empty table, status 130, no directory of its own making left."""
        for number, sig in enumerate([signal.SIGINT, signal.SIGTERM]):
            with self.subTest(signal=sig.name):
                out = os.path.join(self.tmp, "new%d" % number, "deeper")
                script = helpers.program("VANTREL_SNAPSHOT_PY")
                process = subprocess.Popen(
                    [PYTHON, script, "--output", out], stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                    preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK, {sig}))
                process.send_signal(sig)
                stdout, stderr = process.communicate(timeout=60)
                self.assertEqual(process.returncode, 130, stderr)
                for never in NEVER:
                    self.assertNotIn(never, stdout + stderr)
                self.assertIn("interrupted before the first frame", stderr)
                self.assertIn("\nfile  Make  Model", stdout)
                self.assertEqual(position_count(stdout), (0, 0))
                self.assertEqual(os.listdir(self.tmp), [])

    def test_output_closed(self):
        """The reader of the output goes away (`| head -4`): the run stops,
        the files written are kept, status 1 with a message."""
        out = os.path.join(self.tmp, "head")
        process = subprocess.Popen(
            [PYTHON, helpers.program("VANTREL_SNAPSHOT_PY"), "--frames", "1000", "--rate", "20",
             "--output", out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            stdin=subprocess.DEVNULL, text=True)
        # Up to the second frame's line (the receiver's line may come first).
        lines = []
        while len(lines) < 10 and not (lines and lines[-1].startswith("frame 2/1000: ")):
            lines.append(process.stdout.readline())
        self.assertTrue(lines[-1].startswith("frame 2/1000: "), lines)
        process.stdout.close()
        stderr = process.stderr.read()
        self.assertEqual(process.wait(timeout=30), 1, stderr)
        process.stderr.close()
        for never in NEVER:
            self.assertNotIn(never, stderr)
        self.assertRegex(stderr, r"standard output was closed; stopped after \d+ file\(s\)")
        files = helpers.snapshot_files(out)
        self.assertGreaterEqual(len(files), 2)
        self.assertLess(len(files), 1000)
        self.assertEqual(sorted(os.listdir(out)), [os.path.basename(f) for f in files])
        self.assertEqual([r.get("Make") for r in helpers.read_exif(files)],
                         [helpers.DEFAULT_IDENTITY["Make"]] * len(files))


if __name__ == "__main__":
    helpers.main()
