#!/usr/bin/python3
# test_gpsd_element.py: exifmux following gpsd on its own: the fields of one
# report in each frame, the element's messages, one connection per address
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
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "example"))

import gi  # noqa: E402

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

import helpers  # noqa: E402
from helpers import TempDirTestCase  # noqa: E402
from hostilegpsd import HostileGpsd, tpv  # noqa: E402

# A GLib critical aborts the test process.
os.environ["G_DEBUG"] = "fatal-criticals"
Gst.init(None)

EPOCH = datetime.datetime(2026, 12, 24, 9, 59, 58, 250000, tzinfo=datetime.timezone.utc)


def report(index, mode=3):
    """A TPV whose every value says which report it is."""
    at = EPOCH + datetime.timedelta(milliseconds=1001 * index)
    r = tpv(48.1 + index * 1e-4, 11.5 + index * 1e-4, track=(10.0 + index) % 360, mode=mode)
    r.update({"time": at.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (at.microsecond // 1000),
              "altMSL": -20.0 + index, "alt": 999.0, "speed": 1.0 + index * 0.5,
              "eph": 2.0 + index * 0.25, "status": 2 if index % 2 else 1})
    return r


SKY = {"class": "SKY", "device": "/dev/fake0", "hdop": 1.25, "pdop": 2.5, "satellites": []}


def index_of(record):
    lat = record.get("GPSLatitude")
    if lat is None:
        return None
    index = round((lat - 48.1) / 1e-4)
    return index if abs(48.1 + index * 1e-4 - lat) < 1e-7 else -1


def pipeline(address, extra=""):
    p = Gst.parse_launch(
        "videotestsrc is-live=true pattern=black ! video/x-raw,width=64,height=48,framerate=20/1"
        " ! jpegenc ! exifmux name=mux gpsd=%s gps-position=latest %s ! appsink name=sink sync=false" % (address, extra))
    return p, p.get_by_name("mux"), p.get_by_name("sink")


def gpsd_messages(bus, until, timeout=15.0):
    """The element's gpsd messages as (state, structure), up to the first
    for which @until is true."""
    seen = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        msg = bus.timed_pop_filtered(100 * Gst.MSECOND,
                                     Gst.MessageType.ELEMENT | Gst.MessageType.ERROR)
        if msg is None:
            continue
        if msg.type == Gst.MessageType.ERROR:
            raise AssertionError(msg.parse_error())
        s = msg.get_structure()
        if s is None or s.get_name() != "exifmux-gpsd":
            continue
        seen.append((s.get_string("state"), s))
        if until(seen[-1]):
            break
    return seen


class GpsdElement(TempDirTestCase):
    def pull_frames(self, sink, count, until=None):
        """Writes @count frames (after @until is true for one, when given)
        to files; returns their paths."""
        paths = []
        deadline = time.monotonic() + 30
        while len(paths) < count and time.monotonic() < deadline:
            sample = sink.emit("try-pull-sample", Gst.SECOND)
            if sample is None:
                continue
            buf = sample.get_buffer()
            data = buf.extract_dup(0, buf.get_size())
            path = os.path.join(self.tmp, "f%04d.jpg" % len(os.listdir(self.tmp)))
            with open(path, "wb") as f:
                f.write(data)
            if until is not None and not paths and not until(helpers.read_exif([path])[0]):
                continue
            paths.append(path)
        self.assertEqual(len(paths), count)
        return paths

    def test_each_frame_carries_one_report(self):
        # 3D reports, each 0.1 s, with the SKY between them; then 2D ones.
        reports = [report(i) for i in range(6)]
        cases = [("3D", [x for r in reports for x in (r, SKY)], 3),
                 ("2D", [x for i in range(6, 12) for x in (report(i, mode=2), SKY)], 2)]
        for name, repeat, mode in cases:
            with self.subTest(name), HostileGpsd(repeat=repeat, period=0.05) as gpsd:
                p, mux, sink = pipeline("127.0.0.1:%d" % gpsd.port)
                p.set_state(Gst.State.PLAYING)
                try:
                    # From the first SKY report on, every fix has its DOP.
                    paths = self.pull_frames(sink, 12, until=lambda r: r.get("GPSDOP"))
                finally:
                    p.set_state(Gst.State.NULL)
                seen = set()
                for path, record in zip(paths, helpers.read_exif(paths)):
                    i = index_of(record)
                    self.assertIsNotNone(i, path)
                    self.assertGreaterEqual(i, 0, "%s: a position no report sent" % path)
                    seen.add(i)
                    r = report(i, mode)
                    at = datetime.datetime.fromisoformat(r["time"].replace("Z", "+00:00"))
                    get = record.get
                    self.assertAlmostEqual(get("GPSLongitude"), r["lon"], 7)
                    self.assertEqual(get("GPSDateStamp"), at.strftime("%Y:%m:%d"))
                    h, m, s = (float(x) for x in get("GPSTimeStamp").split(":"))
                    self.assertEqual((h, m), (at.hour, at.minute), path)
                    self.assertAlmostEqual(s, at.second + at.microsecond / 1e6, 3)
                    self.assertAlmostEqual(get("GPSSpeed"), r["speed"] * 3.6, 3)
                    self.assertEqual(get("GPSSpeedRef"), "K")
                    self.assertAlmostEqual(get("GPSTrack"), r["track"], 3)
                    self.assertEqual(get("GPSTrackRef"), "T")
                    self.assertAlmostEqual(get("GPSHPositioningError"), r["eph"], 3)
                    self.assertEqual(str(get("GPSMeasureMode")), str(mode))
                    self.assertAlmostEqual(get("GPSDOP"), 2.5 if mode == 3 else 1.25, 3)
                    self.assertEqual(get("GPSDifferential"), 1 if r["status"] == 2 else None)
                    if mode == 3:
                        # altMSL wins over alt; below sea level has ref 1.
                        self.assertAlmostEqual(get("GPSAltitude"), abs(r["altMSL"]), 3)
                        self.assertEqual(get("GPSAltitudeRef"), 1 if r["altMSL"] < 0 else 0)
                    else:
                        self.assertIsNone(get("GPSAltitude"), path)
                    # The position is gpsd's: no image direction without a
                    # heading source.
                    self.assertIsNone(get("GPSImgDirection"), path)
                self.assertGreater(len(seen), 2, "the fix did not move")

    def test_messages_follow_the_fix(self):
        # (what the server turns to after a fix, gps-timeout, the reason the
        #  "no-fix" message gives)
        cases = [("mode 1", dict(repeat=[report(1, mode=1)]), 60, ""),
                 ("goes quiet", dict(), 0.3, "sent no fix for 0.3 s")]
        for name, after, timeout, reason in cases:
            with self.subTest(name), HostileGpsd(repeat=[report(0)], period=0.05) as gpsd:
                p, mux, sink = pipeline("127.0.0.1:%d" % gpsd.port, "gps-timeout=%g" % timeout)
                sink.set_property("drop", True)
                sink.set_property("max-buffers", 1)
                bus = p.get_bus()
                p.set_state(Gst.State.PLAYING)
                try:
                    first = gpsd_messages(bus, lambda m: m[0] == "fix")
                    gpsd.switch(**after)
                    lost = gpsd_messages(bus, lambda m: m[0] == "no-fix")
                    gpsd.switch(repeat=[report(2)])
                    back = gpsd_messages(bus, lambda m: m[0] == "fix")
                finally:
                    p.set_state(Gst.State.NULL)
                self.assertEqual([m[0] for m in first], ["connected", "fix"])
                self.assertEqual(first[0][1].get_string("address"), "127.0.0.1:%d" % gpsd.port)
                fix = first[1][1]
                self.assertEqual(fix.get_int("mode"), (True, 3))
                self.assertAlmostEqual(fix.get_double("latitude")[1], 48.1, 9)
                self.assertAlmostEqual(fix.get_double("longitude")[1], 11.5, 9)
                self.assertEqual([m[0] for m in lost], ["no-fix"])
                self.assertIn(reason, lost[0][1].get_string("reason"))
                if not reason:
                    self.assertEqual(lost[0][1].get_string("reason"), "")
                self.assertEqual([m[0] for m in back], ["fix"])
                self.assertAlmostEqual(back[0][1].get_double("latitude")[1], 48.1002, 9)

    def test_one_connection_per_address(self):
        with HostileGpsd(repeat=[report(0)], period=0.05) as gpsd:
            address = "127.0.0.1:%d" % gpsd.port
            pipelines = [pipeline(address) for _ in range(4)]
            for p, _, _ in pipelines:
                p.set_state(Gst.State.PLAYING)
            try:
                for p, mux, sink in pipelines:
                    self.assertTrue(gpsd_messages(p.get_bus(), lambda m: m[0] == "fix"))
                    paths = self.pull_frames(sink, 1, until=lambda r: r.has_gps())
                    self.assertEqual(index_of(helpers.read_exif(paths)[0]), 0)
                self.assertEqual(gpsd.connections, 1)
            finally:
                for p, _, _ in pipelines:
                    p.set_state(Gst.State.NULL)
            # The last one gone closes it; the next element connects again.
            p, _, _ = pipeline(address)
            p.set_state(Gst.State.PLAYING)
            try:
                self.assertTrue(gpsd_messages(p.get_bus(), lambda m: m[0] == "fix"))
            finally:
                p.set_state(Gst.State.NULL)
            self.assertEqual(gpsd.connections, 2)

    def test_heading_from_geolocation_position_from_gpsd(self):
        try:
            gi.require_version("Vantrel", "0")
            from gi.repository import Vantrel
        except (ValueError, ImportError):
            self.skipTest("no Vantrel typelib in this build")
        fix = Vantrel.Data()
        pos = Gst.ValueArray([1.0, 2.0])
        fix.set_property("geolocation-pos", pos)
        fix.set_property("geolocation-heading", 77.0)
        fix.set_property("geolocation-valid-pos", True)
        fix.set_property("geolocation-valid-heading", True)
        with HostileGpsd(repeat=[report(3)], period=0.05) as gpsd:
            p, mux, sink = pipeline("127.0.0.1:%d" % gpsd.port)
            mux.set_property("geolocation", fix)
            p.set_state(Gst.State.PLAYING)
            try:
                paths = self.pull_frames(sink, 2, until=lambda r: r.has_gps())
            finally:
                p.set_state(Gst.State.NULL)
        for record in helpers.read_exif(paths):
            self.assertEqual(index_of(record), 3)
            self.assertAlmostEqual(record.get("GPSImgDirection"), 77.0, 3)
            self.assertAlmostEqual(record.get("GPSTrack"), 13.0, 3)

    def test_attitude_from_att(self):
        """gpsd's ATT gives the camera's attitude (the default mount looks
        down: the vehicle's own angles) and the image direction, which a
        geolocation heading takes over."""
        att = {"class": "ATT", "device": "/dev/fake0", "heading": 30.0, "pitch": 5.0,
               "roll": -10.0}
        try:
            gi.require_version("Vantrel", "0")
            from gi.repository import Vantrel
        except (ValueError, ImportError):
            Vantrel = None
        cases = [("camera's yaw", None, 30.0)]
        if Vantrel is not None:
            cases.append(("geolocation heading", 77.0, 77.0))
        for name, heading, direction in cases:
            with self.subTest(name), HostileGpsd(repeat=[report(3), att], period=0.05) as gpsd:
                p, mux, sink = pipeline("127.0.0.1:%d" % gpsd.port)
                if heading is not None:
                    fix = Vantrel.Data()
                    fix.set_property("geolocation-heading", heading)
                    fix.set_property("geolocation-valid-heading", True)
                    mux.set_property("geolocation", fix)
                p.set_state(Gst.State.PLAYING)
                try:
                    paths = self.pull_frames(sink, 2, until=lambda r: r.get("Yaw") is not None)
                finally:
                    p.set_state(Gst.State.NULL)
                for path, record in zip(paths, helpers.read_exif(paths)):
                    self.assertEqual(index_of(record), 3, path)
                    self.assertAlmostEqual(record.get("GPSImgDirection"), direction, 3)
                    self.assertEqual(record.get("GPSImgDirectionRef"), "T")
                    self.assertAlmostEqual(record.get("Yaw"), 30.0, 3)
                    self.assertAlmostEqual(record.get("Pitch"), 5.0, 3)
                    self.assertAlmostEqual(record.get("Roll"), -10.0, 3)


if __name__ == "__main__":
    helpers.main()
