#!/usr/bin/python3
# test_mavlink.py: vantrel-snapshot --mavlink against the test sender's
# simulated flight, and the options that go with it
# Copyright (C) 2027 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later

import math
import os
import socket
import subprocess

import helpers
from helpers import TempDirTestCase

SENDER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "mavlink",
                      "sender.py")

# The sender's flight (its docstring): a circle of 50 m around the centre,
# yaw along the track, pitch 0.05 rad, roll atan(v^2 / (r g)) at 15 m/s.
CENTRE = (48.137, 11.575)
RADIUS = 50.0
EARTH = 6371008.8
PITCH = math.degrees(0.05)
ROLL = math.degrees(math.atan(15.0 ** 2 / (RADIUS * 9.80665)))

# The position is the newest GLOBAL_POSITION_INT (10 Hz), the attitude the
# newest ATTITUDE (20 Hz): the yaw may be up to 100 ms, 1.7 degrees, on.
YAW_TOLERANCE = 3.0


def free_port(kind=socket.SOCK_DGRAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def on_circle(lat, lon):
    """The distance from the centre (m) and the yaw of the track there, in
    degrees clockwise from north."""
    north = math.radians(lat - CENTRE[0]) * EARTH
    east = math.radians(lon - CENTRE[1]) * EARTH * math.cos(math.radians(CENTRE[0]))
    return math.hypot(north, east), (math.degrees(math.atan2(east, north)) + 90.0) % 360.0


def angle_between(a, b):
    return abs((a - b + 180.0) % 360.0 - 180.0)


class Mavlink(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.snapshot = helpers.program("VANTREL_SNAPSHOT")
        self.out = os.path.join(self.tmp, "out")

    def sender(self, *args):
        process = subprocess.Popen(["/usr/bin/python3", SENDER, "--duration", "60"] + list(args),
                                   stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)

        def end():
            process.kill()
            process.wait()
            process.stdout.close()

        self.addCleanup(end)
        return process

    def test_frames_carry_the_flight(self):
        udp = free_port()
        cases = [
            # (how the sender sends, --mavlink, more options, the address shown)
            ("udp", ["--udp", "127.0.0.1:%d" % udp], "udp://127.0.0.1:%d" % udp,
             ["--mavlink-system", "1"]),
            # The first autopilot heard: the sender's own system, which
            # sends its HEARTBEAT first once connected.
            ("tcp", ["--tcp-server", "0"], None, []),
        ]
        for name, sender_args, address, more in cases:
            with self.subTest(name):
                self.out = os.path.join(self.tmp, name)
                sender = self.sender(*sender_args)
                if address is None:
                    address = "tcp://127.0.0.1:%d" % int(sender.stdout.readline())
                result = helpers.run([self.snapshot, "--mavlink", address, "--frames", "4",
                                      "--rate", "4", "--wait-fix=10", "--output", self.out]
                                     + more, timeout=60)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("GPS from MAVLink at %s" % address, result.stdout)
                self.assertIn("mavlink: connected to %s, waiting for a fix\n" % address,
                              result.stdout)
                self.assertRegex(result.stdout, r"mavlink: 3D fix 48\.13\d+, 11\.57\d+\n")

                files = helpers.snapshot_files(self.out)
                self.assertEqual(len(files), 4)
                records = helpers.read_exif(files)
                rows = helpers.table_rows(result.stdout)
                self.assertEqual(sorted(rows), [os.path.basename(f) for f in files])
                for path, record in zip(files, records):
                    row = rows[os.path.basename(path)]
                    where = "%s: %s" % (path, row)
                    # The table shows what the file holds.
                    lat, lon = record.position()
                    self.assertEqual((row["Latitude"], row["Longitude"]),
                                     ("%.6f" % lat, "%.6f" % lon), where)
                    for column in ("Yaw", "Pitch", "Roll"):
                        self.assertAlmostEqual(float(row[column]), record.get(column),
                                               delta=0.051, msg=where)
                    # The image direction is the camera's yaw.
                    self.assertAlmostEqual(float(row["Heading"]), float(row["Yaw"]),
                                           delta=0.11, msg=where)
                    self.assertAlmostEqual(float(row["Altitude"]), 520.0, 3, where)
                    # And the file holds the flight.
                    radius, track_yaw = on_circle(lat, lon)
                    self.assertAlmostEqual(radius, RADIUS, delta=0.5, msg=where)
                    self.assertLess(angle_between(record.get("Yaw"), track_yaw), YAW_TOLERANCE,
                                    where)
                    self.assertAlmostEqual(record.get("Pitch"), PITCH, delta=0.002, msg=where)
                    self.assertAlmostEqual(record.get("Roll"), ROLL, delta=0.002, msg=where)
                # The drone moves on under the frames.
                self.assertEqual(len({row["Yaw"] for row in rows.values()}), 4, rows)

    def test_addresses_taken(self):
        # Nothing sends: each run goes on without GPS, and its table shows no
        # attitude; without --mavlink neither.
        udp, tcp = free_port(), free_port(socket.SOCK_STREAM)
        cases = [
            # (arguments, what the "GPS from" line names)
            (["--mavlink", "udp://:%d" % udp, "--gps-timeout", "1"],
             "MAVLink at udp://:%d, the first autopilot heard" % udp),
            (["--mavlink=udp://[::1]:%d" % udp, "--mavlink-system", "007"],
             "MAVLink at udp://[::1]:%d, system 7" % udp),
            (["--mavlink", "tcp://127.0.0.1:%d" % tcp], "MAVLink at tcp://127.0.0.1:%d" % tcp),
            ([], "the simulated receiver"),
        ]
        for number, (args, named) in enumerate(cases):
            with self.subTest(args=args):
                out = os.path.join(self.tmp, "taken%d" % number)
                result = helpers.run([self.snapshot, "--frames", "1", "--rate", "20",
                                      "--output", out] + args, timeout=30)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("GPS from " + named, result.stdout)
                rows = list(helpers.table_rows(result.stdout).values())
                self.assertEqual(len(rows), 1, result.stdout)
                self.assertEqual([rows[0][c] for c in ("Yaw", "Pitch", "Roll")], ["-"] * 3)

    def test_refused(self):
        cases = [
            # (arguments, the message's text)
            (["--mavlink", "udp://127.0.0.1"], "--mavlink wants udp://[HOST]:PORT"),
            (["--mavlink", "udp://:0"], "--mavlink wants"),
            (["--mavlink", "udp://:65536"], "--mavlink wants"),
            (["--mavlink", "udp://drone.example:14550"], "--mavlink wants"),
            (["--mavlink", "tcp://:5760"], "--mavlink wants"),
            (["--mavlink", "serial:///dev/ttyACM0"], "--mavlink wants"),
            (["--mavlink", "127.0.0.1:14550"], "--mavlink wants"),
            (["--mavlink", ""], "--mavlink wants"),
            (["--mavlink", "udp://\x1b[2J:1"], "not \"udp://\\e[2J:1\""),
            (["--mavlink"], "--mavlink"),
            (["--mavlink", "udp://:14550", "--gpsd"], "--gpsd and --mavlink"),
            (["--gpsd=127.0.0.1:1", "--mavlink", "udp://:14550"], "--gpsd and --mavlink"),
            (["--mavlink-system", "1"], "give --mavlink as well"),
            (["--mavlink", "udp://:14550", "--mavlink-system", "256"],
             "--mavlink-system must be from 0 to 255"),
            (["--mavlink", "udp://:14550", "--mavlink-system", "0x1"],
             "--mavlink-system wants a whole number"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = helpers.run([self.snapshot, "--output", self.out] + args, timeout=30)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotIn("\x1b", result.stderr)
                self.assertLess(len(result.stderr), 1000)
                self.assertFalse(os.path.exists(self.out))


if __name__ == "__main__":
    helpers.main()
