#!/usr/bin/python3
# test_gpsd.py: vantrel-snapshot --gpsd against a private gpsd fed with a
# recorded track, and against a gpsd that is not there or goes away
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later

import os
import signal
import subprocess
import threading
import time

import fakegpsd
import helpers
from helpers import TempDirTestCase

TRACK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "track.nmea")

# A GLib critical (a JSON member read as the wrong type, say) aborts the
# program, and so fails the test.
os.environ["G_DEBUG"] = "fatal-criticals"

# How far a value read back may be from the one gpsd sent: what its field's
# denominator resolves (degrees to 1e-6 seconds, metres, km/h and DOP to
# thousandths).
TOLERANCE = {"latitude": 1e-7, "longitude": 1e-7, "altitude": 0.0005, "speed": 0.0006,
             "track": 1e-6, "dop": 0.0005, "h_error": 0.0005}


def expected_gps(tpv, sky):
    """The GPS fields (helpers.gps_summary()) of a frame that carries @tpv,
    a TPV report with a fix, @sky being the last SKY report before it."""
    mode = tpv["mode"]
    day, _, clock = tpv["time"].partition("T")
    return {
        "latitude": tpv["lat"], "longitude": tpv["lon"],
        "altitude": tpv["altMSL"] if mode == 3 else None,
        "time": day + " " + clock,
        "speed": tpv["speed"] * 3.6, "speed_ref": "K",
        "track": tpv["track"], "track_ref": "T",
        "mode": str(mode),
        "dop": None if sky is None else sky["pdop" if mode == 3 else "hdop"],
        "h_error": tpv["eph"],
        "differential": 1 if tpv.get("status") in (2, 3, 4) else 0,
        "direction": None,
    }


def differences(summary, expected):
    """The fields in which @summary is not @expected, within TOLERANCE; a
    missing GPSDifferential counts as 0."""
    summary = dict(summary, differential=summary["differential"] or 0)
    return {key: (summary[key], value) for key, value in expected.items()
            if not helpers.same_value(summary[key], value, TOLERANCE.get(key, 1e-7))}


class Gpsd(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.snapshot = helpers.program("VANTREL_SNAPSHOT")
        self.out = os.path.join(self.tmp, "out")
        self.track = fakegpsd.parse_track(TRACK)
        self.assertGreater(len(self.track), 20)

    def command(self, port, frames, rate=4):
        return [self.snapshot, "--gpsd", "127.0.0.1:%d" % port, "--frames", str(frames),
                "--rate", str(rate), "--output", self.out]

    def track_index(self, record):
        """The index of the track fix that @record's position is, or None."""
        lat, lon = record.position()
        for index, (t_lat, t_lon, _) in enumerate(self.track):
            if abs(lat - t_lat) < 1e-6 and abs(lon - t_lon) < 1e-6:
                return index
        return None

    def test_frames_carry_the_track(self):
        with fakegpsd.FakeGpsd(TRACK, epoch_seconds=0.2) as gpsd:
            with fakegpsd.ReportLog(gpsd.port) as log:
                result = helpers.run(self.command(gpsd.port, 8), timeout=60)
                reports = log.reports()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("gpsd: connected to 127.0.0.1:%d, waiting for a fix\n" % gpsd.port,
                      result.stdout)
        self.assertIn("gpsd: 3D fix", result.stdout)
        files = helpers.snapshot_files(self.out)
        self.assertEqual(len(files), 8)
        self.assertEqual(helpers.validation_problems(files), [])

        # Every reader finds the same fields with the same values.
        by_reader = helpers.read_gps(files)
        fields = by_reader["exiftool"]
        for reader in ("exiv2", "exifread"):
            for path, theirs, ours in zip(files, by_reader[reader], fields):
                self.assertEqual(differences(theirs, dict(ours, differential=ours[
                    "differential"] or 0)), {}, "%s, %s" % (reader, path))

        # Each report's time is its own (every epoch moves it on by its own
        # fraction of a second), and so are its other values: a frame that
        # mixed two reports matches none of them. The DOP is the latest SKY
        # report's while the TPV is the fix: the one before it, or one that
        # came after it and before the next TPV.
        tpvs, sky, held = {}, None, None
        for report in reports:
            if report.get("class") == "SKY":
                sky = report
                if held is not None:
                    held.append(sky)
            elif report.get("class") == "TPV" and report.get("mode") in (2, 3):
                day, _, clock = report["time"].partition("T")
                held = [sky]
                tpvs[day + " " + clock] = (report, held)
            elif report.get("class") == "TPV":
                held = None
        indices = []
        for path, summary in zip(files, fields):
            if summary["latitude"] is None:
                # Only before the first report: once there is a fix, it stays.
                self.assertEqual(indices, [], path + " lost the fix")
                self.assertEqual({k: v for k, v in summary.items() if v is not None}, {}, path)
                continue
            self.assertIn(summary["time"], tpvs, path)
            tpv, skies = tpvs[summary["time"]]
            self.assertIn({}, [differences(summary, expected_gps(tpv, sky)) for sky in skies],
                          "%s: %s" % (path, differences(summary, expected_gps(tpv, skies[0]))))
            index = self.track_index(helpers.Fields({"GPSLatitude": summary["latitude"],
                                                     "GPSLongitude": summary["longitude"]}))
            self.assertIsNotNone(index, "%s: %s is not on the track" % (path, summary))
            self.assertAlmostEqual(summary["track"], self.track[index][2], 3, path)
            indices.append(index)
        self.assertGreaterEqual(len(indices), 4, "too few frames carry GPS")
        # The frames follow the track forward, and it moves under them.
        self.assertEqual(indices, sorted(indices))
        self.assertGreaterEqual(len(set(indices)), 3)

        # The table shows what the files hold.
        rows = helpers.table_rows(result.stdout)
        self.assertEqual(sorted(rows), [os.path.basename(f) for f in files])
        for path, summary in zip(files, fields):
            row = rows[os.path.basename(path)]
            if summary["altitude"] is None:
                self.assertEqual(row["Altitude"], "-")
            else:
                self.assertAlmostEqual(float(row["Altitude"]), summary["altitude"], 3)
            self.assertEqual(row["GPS time"], summary["time"] or "-")
            self.assertEqual(row["Heading"], "-")

        # The fake gpsd leaves no shared memory behind.
        segments = subprocess.run(["ipcs", "-m"], capture_output=True, text=True).stdout
        self.assertNotIn("0x4770%04x " % gpsd.port, segments.lower())

    def test_gpsd_not_running(self):
        port = fakegpsd.free_port()
        started = time.monotonic()
        result = helpers.run(self.command(port, 3), timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertLess(time.monotonic() - started, 15)
        self.assertIn("gpsd is not reachable at 127.0.0.1:%d" % port, result.stderr)
        self.assertIn("frames carry no GPS", result.stderr)
        fields = helpers.read_exif(helpers.snapshot_files(self.out))
        self.assertEqual(len(fields), 3)
        for record in fields:
            self.assertFalse(record.has_gps())
            self.assertEqual(record.get("Make"), helpers.DEFAULT_IDENTITY["Make"])

    def test_gpsd_goes_away(self):
        with fakegpsd.FakeGpsd(TRACK, epoch_seconds=0.2, cycle=True) as gpsd:
            process = subprocess.Popen(self.command(gpsd.port, 12), stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                       text=True)
            stdout_lines = []
            fixed = threading.Event()

            def read_stdout():
                for line in process.stdout:
                    stdout_lines.append(line)
                    # Two frames after the fix, the service goes away.
                    if sum(bool(helpers.FRAME_WITH_FIX.match(l)) for l in stdout_lines) >= 2:
                        fixed.set()

            reader = threading.Thread(target=read_stdout, daemon=True)
            reader.start()
            self.assertTrue(fixed.wait(20), "no frame with a fix")
            gpsd.stop_daemon()
            try:
                stderr = process.communicate(timeout=30)[1]
            except subprocess.TimeoutExpired:
                process.kill()
                self.fail("vantrel-snapshot hangs after gpsd went away")
            reader.join(timeout=5)

        self.assertEqual(process.returncode, 0, stderr)
        self.assertIn("went away; frames carry no GPS until it is back", stderr)
        fields = helpers.read_exif(helpers.snapshot_files(self.out))
        self.assertEqual(len(fields), 12)
        with_gps = [record.has_gps() for record in fields]
        self.assertTrue(any(with_gps))
        # After the loss, the flags are cleared: the last frames have no GPS.
        self.assertFalse(with_gps[-1], with_gps)
        last_with_gps = len(with_gps) - 1 - with_gps[::-1].index(True)
        self.assertFalse(any(with_gps[last_with_gps + 1:]))
        for record in fields:
            if record.has_gps():
                self.assertIsNotNone(self.track_index(record))

    def test_receiver_lost(self):
        cases = [
            # (name, what happens to the receiver, --gps-timeout, the message)
            # The long timeout leaves gpsd's report to drop the fix.
            ("unplugged", fakegpsd.FakeGpsd.unplug, 60, "reports the receiver {device} closed"),
            ("goes quiet", fakegpsd.FakeGpsd.go_quiet, 0.5, "sent no fix for 0.5 s"),
        ]
        for name, lose, timeout, message in cases:
            with self.subTest(name):
                self.out = os.path.join(self.tmp, name.replace(" ", "-"))
                with fakegpsd.FakeGpsd(TRACK, epoch_seconds=0.2, cycle=True) as gpsd:
                    message = message.format(device=gpsd.device)
                    argv = self.command(gpsd.port, 1000) + ["--gps-timeout", str(timeout)]
                    process, output = helpers.start(self, argv)
                    self.assertTrue(output.wait_fixes(2), "no frame with a fix")
                    lose(gpsd)
                    self.assertTrue(output.wait(lambda lines: any(message in l for l in lines)),
                                    "".join(output.lines))
                    # Frames taken after that carry no GPS.
                    self.assertTrue(output.wait_frames(3))
                    process.send_signal(signal.SIGINT)
                    self.assertEqual(process.wait(timeout=30), 130)
                text = output.text()
                self.assertEqual(text.count("frames carry no GPS until"), 1, text)
                self.assertIn(message, text)
                fields = helpers.read_exif(helpers.snapshot_files(self.out))
                # GPS from the first fix to the loss, none after it.
                runs = "".join("1" if record.has_gps() else "0" for record in fields)
                self.assertRegex(runs, r"^0*1+00+$")
                for record in fields:
                    self.assertIsNone(record.get("GPSImgDirection"))
                    if record.has_gps():
                        self.assertIsNotNone(self.track_index(record))
                    else:
                        # No field of the lost fix is left behind.
                        self.assertEqual([k for k in record.record if k.startswith("GPS:")],
                                         [], record.record)


if __name__ == "__main__":
    helpers.main()
