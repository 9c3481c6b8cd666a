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

import helpers
from helpers import TempDirTestCase

PYTHON = "/usr/bin/python3"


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
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = helpers.run([PYTHON, self.script] + args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    helpers.main()
