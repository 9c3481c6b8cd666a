#!/usr/bin/python3
# test_mavlink_element.py: exifmux following the test sender's circle over
# UDP on loopback: each frame's position, time and camera attitude against
# the truth at its own capture instant, and one socket for eight elements
# Copyright (C) 2027 The libvantrel authors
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
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "example"))
sys.path.insert(0, HERE)

import gi  # noqa: E402

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

import helpers  # noqa: E402
import sender as circle  # noqa: E402
from helpers import TempDirTestCase  # noqa: E402

# A GLib critical aborts the test process.
os.environ["G_DEBUG"] = "fatal-criticals"
Gst.init(None)

SENDER = os.path.join(HERE, "sender.py")
ODM_XMP_READER = os.path.join(HERE, "..", "support", "odm_xmp_reader.py")
# The mounts of the table: forward, along the right wing, straight down.
MOUNTS = ["0,0,0", "90,0,0", "0,-90,0"]

# The camera's attitude as exiftool names it in XMP.
ANGLES = ("Yaw", "Pitch", "Roll")

# The targets: metres, degrees, seconds.
POSITION_M = 0.3
YAW_DEG = 1.0
TILT_DEG = 0.5
GPS_TIME_S = 0.002

# The sender's first GLOBAL_POSITION_INT, on its clock: the boot time it
# starts at, and the fourth 10 ms tick.
FIRST_FIX_BOOT_MS = 100000 + 30
# Its second ATTITUDE (every fifth tick from the fifth on): a frame before
# it has one attitude sample, which is held as it is, not carried on.
SECOND_ATTITUDE_BOOT_MS = 100000 + 90


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def udp_sockets_on(port):
    """The UDP sockets of this process bound to @port."""
    inodes = set()
    for table in ("/proc/self/net/udp", "/proc/self/net/udp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except FileNotFoundError:
            continue
        for row in rows:
            fields = row.split()
            if int(fields[1].rpartition(":")[2], 16) == port:
                inodes.add(fields[9])
    ours = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            link = os.readlink(os.path.join("/proc/self/fd", fd))
        except OSError:
            continue
        ours += link.startswith("socket:[") and link[8:-1] in inodes
    return ours


# Rotations, as lists of rows: Z-Y-X angles in degrees, north-east-down.
def rot_z(a):
    c, s = math.cos(math.radians(a)), math.sin(math.radians(a))
    return [[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]]


def rot_y(a):
    c, s = math.cos(math.radians(a)), math.sin(math.radians(a))
    return [[c, 0.0, s], [0.0, 1.0, 0.0], [-s, 0.0, c]]


def rot_x(a):
    c, s = math.cos(math.radians(a)), math.sin(math.radians(a))
    return [[1.0, 0.0, 0.0], [0.0, c, -s], [0.0, s, c]]


def mul(*matrices):
    out = matrices[0]
    for m in matrices[1:]:
        out = [[sum(out[i][k] * m[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    return out


def zyx(yaw, pitch, roll):
    return mul(rot_z(yaw), rot_y(pitch), rot_x(roll))


# The camera as photogrammetry reads it has x to the top of the image, y to
# its right and z along the optical axis; the mount's frame has x along the
# optical axis, y to the image's right, z to its bottom.
MOUNT_TO_CAMERA = [[0.0, 0.0, 1.0], [0.0, 1.0, 0.0], [-1.0, 0.0, 0.0]]


def camera_angles(vehicle, mount):
    """The camera's (yaw, pitch, roll) in degrees for the vehicle's Z-Y-X
    angles and the mount's text: the Z-Y-X angles of the camera's frame
    against north, east, down; yaw in [0, 360)."""
    m = mul(zyx(*vehicle), zyx(*(float(x) for x in mount.split(","))), MOUNT_TO_CAMERA)
    pitch = math.degrees(math.asin(max(-1.0, min(1.0, -m[2][0]))))
    if abs(m[2][0]) > 1.0 - 1e-12:
        # Looking level: the roll is taken as 0, the yaw is the view's.
        return math.degrees(math.atan2(-m[0][1], m[1][1])) % 360.0, pitch, 0.0
    yaw = math.degrees(math.atan2(m[1][0], m[0][0])) % 360.0
    roll = math.degrees(math.atan2(m[2][1], m[2][2]))
    return yaw, pitch, roll


def truth(instant_us, epoch_us):
    """The sender's latitude, longitude and vehicle (yaw, pitch, roll) in
    degrees at the UTC instant."""
    lat, lon, _, _, yaw = circle.truth((instant_us - epoch_us) / 1e6)
    roll = math.atan(circle.SPEED ** 2 / (circle.RADIUS * circle.GRAVITY))
    return lat, lon, (math.degrees(yaw) % 360.0, math.degrees(circle.PITCH), math.degrees(roll))


def metres(lat0, lon0, lat1, lon1):
    north = math.radians(lat1 - lat0) * circle.EARTH
    east = math.radians(lon1 - lon0) * circle.EARTH * math.cos(math.radians(lat0))
    return math.hypot(north, east)


def angle_off(a, b):
    return abs((a - b + 180.0) % 360.0 - 180.0)


def capture_instant(record):
    """The frame's capture instant in UTC microseconds, from
    DateTimeOriginal, SubSecTimeOriginal and OffsetTimeOriginal."""
    local = datetime.datetime.strptime(record.get("DateTimeOriginal"), "%Y:%m:%d %H:%M:%S")
    sign, hours, minutes = record.get("OffsetTimeOriginal")[0], *record.get(
        "OffsetTimeOriginal")[1:].split(":")
    offset = datetime.timedelta(hours=int(hours), minutes=int(minutes))
    at = local.replace(tzinfo=datetime.timezone(offset if sign == "+" else -offset))
    # A number to exiftool: "078" stays text, "778" becomes 778.
    fraction = float("0." + str(record.get("SubSecTimeOriginal")))
    return round((at.timestamp() + fraction) * 1e6)


def gps_instant(record):
    """GPSDateStamp and GPSTimeStamp in UTC microseconds."""
    day = datetime.datetime.strptime(record.get("GPSDateStamp"), "%Y:%m:%d")
    h, m, s = (float(x) for x in str(record.get("GPSTimeStamp")).split(":"))
    day = day.replace(tzinfo=datetime.timezone.utc)
    return round((day.timestamp() + h * 3600 + m * 60 + s) * 1e6)


def odm_reading(path):
    """The XMP values as photogrammetry reads them (odm_xmp_reader.py):
    {"xy", "z", "yaw", "pitch", "roll": float or None} of the first
    description that has one."""
    out = subprocess.run([sys.executable, "-W", "error", ODM_XMP_READER, path],
                         capture_output=True, text=True, check=True, timeout=60)
    first = out.stdout.splitlines()[0]
    values = dict(pair.split("=") for pair in first.split())
    return {k: None if v == "None" else float(v) for k, v in values.items()}


class Flight:
    """The pipeline videotestsrc ! jpegenc ! tee, with one exifmux and
    appsink for each of @branches (the exifmux properties of each), all on
    one UDP port; the sender flies once they listen."""

    def __init__(self, test, branches, rate=10):
        self.test = test
        self.port = free_udp_port()
        self.epoch_us = None
        self.sockets = set()
        desc = ("videotestsrc is-live=true pattern=ball ! video/x-raw,width=64,height=48,"
                "framerate=%d/1 ! jpegenc ! tee name=t" % rate)
        for i, props in enumerate(branches):
            desc += (" t. ! queue ! exifmux mavlink=udp://127.0.0.1:%d %s"
                     " ! appsink name=sink%d sync=false emit-signals=true" % (self.port, props, i))
        self.pipeline = Gst.parse_launch(desc)
        self.frames = [[] for _ in branches]
        for i in range(len(branches)):
            self.pipeline.get_by_name("sink%d" % i).connect("new-sample", self._sample, i)
        self.sender = None
        test.addCleanup(self.stop)

    def _sample(self, sink, index):
        buf = sink.emit("pull-sample").get_buffer()
        self.frames[index].append(buf.extract_dup(0, buf.get_size()))
        return Gst.FlowReturn.OK

    def fly(self, duration):
        """Plays until the elements listen, starts the sender for @duration
        seconds and waits for it; the pipeline stops first."""
        self.pipeline.set_state(Gst.State.PLAYING)
        deadline = time.monotonic() + 10
        while udp_sockets_on(self.port) == 0 and time.monotonic() < deadline:
            time.sleep(0.02)
        self.sockets.add(udp_sockets_on(self.port))
        # The sender's own epoch: its clock starts as it sends.
        self.sender = subprocess.Popen(
            [sys.executable, SENDER, "--udp", "127.0.0.1:%d" % self.port, "--print-epoch",
             "--duration", str(duration + 2)],
            stdout=subprocess.PIPE, text=True)
        self.epoch_us = int(self.sender.stdout.readline())
        end = time.monotonic() + duration
        while time.monotonic() < end:
            self.sockets.add(udp_sockets_on(self.port))
            time.sleep(0.1)
        self.check_bus()
        self.stop()
        self.test.assertEqual(self.sockets, {1}, "UDP sockets on the port")

    def check_bus(self):
        bus = self.pipeline.get_bus()
        while True:
            msg = bus.pop_filtered(Gst.MessageType.ERROR | Gst.MessageType.WARNING)
            if msg is None:
                return
            self.test.fail("%s: %s" % (msg.src.get_name(), msg.parse_error()
                                       if msg.type == Gst.MessageType.ERROR else msg.parse_warning()))

    def stop(self):
        self.pipeline.set_state(Gst.State.NULL)
        if self.sender is not None:
            self.sender.kill()
            self.sender.wait()
            self.sender.stdout.close()
            self.sender = None

    def files(self, index, directory):
        paths = []
        for n, data in enumerate(self.frames[index]):
            path = os.path.join(directory, "b%d-%04d.jpg" % (index, n))
            with open(path, "wb") as f:
                f.write(data)
            paths.append(path)
        return paths


class MavlinkElement(TempDirTestCase):
    def flown(self, flight, index):
        """The records of the branch's frames from the first captured after
        the first fix and the second attitude sample that carries a position
        and an attitude on (a frame before the fix may be given the first
        attitude sample, held; one that reaches the element before the
        first sample does has none)."""
        records = helpers.read_exif(flight.files(index, self.tmp))
        first_us = flight.epoch_us + max(FIRST_FIX_BOOT_MS, SECOND_ATTITUDE_BOOT_MS) * 1000
        first = next((i for i, r in enumerate(records) if r.has_gps() and r.get(ANGLES[0])
                      and capture_instant(r) >= first_us), None)
        self.assertIsNotNone(first, "no frame with a position and an attitude")
        return records[first:]

    def test_frames_at_their_instant(self):
        # Every frame after the first fix carries the circle's position, the
        # time and the camera's attitude at its own capture instant, on each
        # mount, in both modes that take the frame's instant.
        for mode, rate in [("interpolate", 10), ("interpolate", 20), ("extrapolate", 10),
                           ("extrapolate", 20)]:
            with self.subTest(mode=mode, rate=rate):
                flight = Flight(self, ["gps-position=%s camera-mount=%s" % (mode, mount)
                                       for mount in MOUNTS], rate)
                flight.fly(4)
                for index, mount in enumerate(MOUNTS):
                    records = self.flown(flight, index)
                    self.assertGreater(len(records), 2 * rate, mount)
                    # Photogrammetry reads the angles and the accuracy
                    # exiftool reads.
                    last = records[-1]
                    odm = odm_reading(last.record["SourceFile"])
                    self.assertEqual([odm[k] for k in ("yaw", "pitch", "roll", "xy", "z")],
                                     [last.get(name) for name in ANGLES + (
                                         "GPSXYAccuracy", "GPSZAccuracy")], mount)
                    worst = [0.0] * 5
                    for record in records:
                        instant = capture_instant(record)
                        lat, lon, vehicle = truth(instant, flight.epoch_us)
                        want = camera_angles(vehicle, mount)
                        got = [record.get(name) for name in ANGLES]
                        self.assertTrue(record.has_gps(), "a frame after the first fix lacks it")
                        self.assertNotIn(None, got, "a frame after the first fix lacks an angle")
                        off = [metres(lat, lon, *record.position()),
                               abs(gps_instant(record) - instant) / 1e6]
                        off += [angle_off(g, w) for g, w in zip(got, want)]
                        worst = [max(a, b) for a, b in zip(worst, off)]
                        # The image direction is the camera's yaw.
                        self.assertAlmostEqual(record.get("GPSImgDirection"), got[0], delta=0.001)
                    bounds = [POSITION_M, GPS_TIME_S, YAW_DEG, TILT_DEG, TILT_DEG]
                    text = ("%s %d fps, %s: %d frames, worst position %.3f m, GPS time %.4f s, "
                            "yaw %.3f, pitch %.3f, roll %.3f degrees"
                            % (mode, rate, mount, len(records), *worst))
                    print(text)
                    self.assertTrue(all(w <= b for w, b in zip(worst, bounds)), text)

    def test_mount_angles(self):
        # The test's own rotations give the documented cases.
        cases = [((0.0, 0.0, 0.0), "0,-90,0", (0.0, 0.0, 0.0)),
                 ((90.0, 0.0, 0.0), "0,-90,0", (90.0, 0.0, 0.0)),
                 ((0.0, 10.0, 0.0), "0,-90,0", (0.0, 10.0, 0.0)),
                 ((0.0, 0.0, 0.0), "0,0,0", (0.0, 90.0, 0.0)),
                 ((0.0, 0.0, 0.0), "90,0,0", (90.0, 90.0, 0.0)),
                 ((123.0, 4.0, -25.0), "0,-90,0", (123.0, 4.0, -25.0))]
        for vehicle, mount, want in cases:
            got = camera_angles(vehicle, mount)
            for g, w in zip(got, want):
                self.assertLess(angle_off(g, w), 1e-9, (vehicle, mount, got))

    def test_eight_elements_one_socket(self):
        # One socket bound to the port all along (Flight checks it), and
        # every element's frames on the circle: each was given the fixes.
        flight = Flight(self, ["gps-position=latest"] * 8)
        flight.fly(2)
        for index in range(8):
            records = [r for r in helpers.read_exif(flight.files(index, self.tmp)) if r.has_gps()]
            self.assertGreater(len(records), 5, "element %d" % index)
            for record in records:
                radius = metres(circle.CENTRE_LAT, circle.CENTRE_LON, *record.position())
                self.assertAlmostEqual(radius, circle.RADIUS, delta=0.05)


if __name__ == "__main__":
    helpers.main()
