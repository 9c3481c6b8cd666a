# test_tag_vocabulary.py: every tag that GStreamer's own EXIF writer maps, as
# exifmux writes it and jifmux writes it, read back by exiftool, exiv2 and
# exifread
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The same tag list through jifmux and through exifmux, from a tag event
(taginject) and from the tag setter, gives the same EXIF fields; exiv2 and
exifread read each with its value; exiftool validates the frame; a value no
field can hold is left out with one warning."""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

import exifread  # noqa: E402

EXIFTOOL = os.environ.get("EXIFTOOL") or shutil.which("exiftool")
EXIV2 = os.environ.get("EXIV2") or shutil.which("exiv2")

# Every tag the EXIF writer maps, with a value each.
TAGS = ",".join([
    'description="A view"',
    "artist=Someone",
    'copyright="(c) Someone"',
    "image-orientation=rotate-90",
    "image-horizontal-ppi=300.0",
    "image-vertical-ppi=150.5",
    "capturing-shutter-speed=(fraction)1/250",
    "capturing-focal-ratio=2.8",
    "capturing-exposure-program=aperture-priority",
    "capturing-iso-speed=400",
    "capturing-exposure-compensation=-0.7",
    "capturing-metering-mode=spot",
    "capturing-flash-fired=true",
    "capturing-flash-mode=auto",
    "capturing-focal-length=35.0",
    "capturing-focal-length-35mm=52.0",
    "capturing-source=dsc",
    "capturing-white-balance=manual",
    "capturing-digital-zoom-ratio=1.5",
    "capturing-scene-capture-type=landscape",
    "capturing-gain-adjustment=low-gain-up",
    "capturing-contrast=soft",
    "capturing-saturation=high-saturation",
    "capturing-sharpness=hard",
    "capturing-exposure-mode=manual-exposure",
    "geo-location-latitude=48.1",
    "geo-location-longitude=-11.5",
    "geo-location-elevation=-12.5",
    "geo-location-movement-speed=12.5",
    "geo-location-movement-direction=271.25",
    "geo-location-horizontal-error=3.5",
    "geo-location-capture-direction=45.0",
])

# (exiftool's name, its value with -n, exiv2's key, exifread's keys, the
# value as stored): the fields the tags give. The position, elevation and
# capture direction were written before; the readers' tests of them live
# in e2e.cpp.
FIELDS = [
    ("IFD0:ImageDescription", "A view", "Exif.Image.ImageDescription",
     ["Image ImageDescription"], "A view"),
    ("IFD0:Artist", "Someone", "Exif.Image.Artist", ["Image Artist"], "Someone"),
    ("IFD0:Copyright", "(c) Someone", "Exif.Image.Copyright", ["Image Copyright"],
     "(c) Someone"),
    ("IFD0:Orientation", 6, "Exif.Image.Orientation", ["Image Orientation"], 6),
    ("IFD0:XResolution", 300, "Exif.Image.XResolution", ["Image XResolution"], 300),
    ("IFD0:YResolution", 150.5, "Exif.Image.YResolution", ["Image YResolution"], 150.5),
    ("ExifIFD:ExposureTime", 0.004, "Exif.Photo.ExposureTime", ["EXIF ExposureTime"], 0.004),
    ("ExifIFD:ShutterSpeedValue", 0.004, "Exif.Photo.ShutterSpeedValue",
     ["EXIF ShutterSpeedValue"], math.log2(250)),
    ("ExifIFD:FNumber", 2.8, "Exif.Photo.FNumber", ["EXIF FNumber"], 2.8),
    ("ExifIFD:ApertureValue", 2.8, "Exif.Photo.ApertureValue", ["EXIF ApertureValue"],
     2 * math.log2(2.8)),
    ("ExifIFD:ExposureProgram", 3, "Exif.Photo.ExposureProgram", ["EXIF ExposureProgram"], 3),
    ("ExifIFD:ISO", 400, "Exif.Photo.ISOSpeedRatings", ["EXIF ISOSpeedRatings"], 400),
    ("ExifIFD:SensitivityType", 3, "Exif.Photo.SensitivityType", ["EXIF SensitivityType"], 3),
    ("ExifIFD:ISOSpeed", 400, "Exif.Photo.ISOSpeed", ["EXIF ISOSpeed"], 400),
    ("ExifIFD:ExposureCompensation", -0.7, "Exif.Photo.ExposureBiasValue",
     ["EXIF ExposureBiasValue"], -0.7),
    ("ExifIFD:MeteringMode", 3, "Exif.Photo.MeteringMode", ["EXIF MeteringMode"], 3),
    ("ExifIFD:Flash", 25, "Exif.Photo.Flash", ["EXIF Flash"], 25),
    ("ExifIFD:FocalLength", 35, "Exif.Photo.FocalLength", ["EXIF FocalLength"], 35),
    ("ExifIFD:FocalLengthIn35mmFormat", 52, "Exif.Photo.FocalLengthIn35mmFilm",
     ["EXIF FocalLengthIn35mmFilm"], 52),
    ("ExifIFD:FileSource", 3, "Exif.Photo.FileSource", ["EXIF FileSource"], 3),
    ("ExifIFD:SceneType", 1, "Exif.Photo.SceneType", ["EXIF SceneType"], 1),
    ("ExifIFD:WhiteBalance", 1, "Exif.Photo.WhiteBalance", ["EXIF WhiteBalance"], 1),
    ("ExifIFD:DigitalZoomRatio", 1.5, "Exif.Photo.DigitalZoomRatio", ["EXIF DigitalZoomRatio"],
     1.5),
    ("ExifIFD:SceneCaptureType", 1, "Exif.Photo.SceneCaptureType", ["EXIF SceneCaptureType"],
     1),
    ("ExifIFD:GainControl", 1, "Exif.Photo.GainControl", ["EXIF GainControl"], 1),
    ("ExifIFD:Contrast", 1, "Exif.Photo.Contrast", ["EXIF Contrast"], 1),
    ("ExifIFD:Saturation", 2, "Exif.Photo.Saturation", ["EXIF Saturation"], 2),
    ("ExifIFD:Sharpness", 2, "Exif.Photo.Sharpness", ["EXIF Sharpness"], 2),
    ("ExifIFD:ExposureMode", 1, "Exif.Photo.ExposureMode", ["EXIF ExposureMode"], 1),
    ("GPS:GPSSpeedRef", "K", "Exif.GPSInfo.GPSSpeedRef", ["GPS GPSSpeedRef"], "K"),
    ("GPS:GPSSpeed", 45, "Exif.GPSInfo.GPSSpeed", ["GPS GPSSpeed"], 45),
    ("GPS:GPSTrackRef", "T", "Exif.GPSInfo.GPSTrackRef", ["GPS GPSTrackRef"], "T"),
    ("GPS:GPSTrack", 271.25, "Exif.GPSInfo.GPSTrack", ["GPS GPSTrack"], 271.25),
    # exifread 3.0 has no name for 0x1f.
    ("GPS:GPSHPositioningError", 3.5, "Exif.GPSInfo.GPSHPositioningError",
     ["GPS GPSHPositioningError", "GPS Tag 0x001F"], 3.5),
]

# What jifmux writes that is not the tags' (its EXIF version) and the
# file's own name.
NOT_COMPARED = {"ExifIFD:ExifVersion", "SourceFile"}


def same(got, want):
    """Equal texts, or numbers equal to a millionth (exiftool gives some
    numbers as text)."""
    try:
        return math.isclose(float(got), float(want), rel_tol=1e-6, abs_tol=1e-9)
    except ValueError:
        return str(got) == str(want)


def rational(text):
    """exiv2's "a/b" or "a" as a number."""
    num, _, den = text.partition("/")
    return float(num) / float(den or 1)


class TagVocabulary(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        Gst.init(None)
        for name in ("exifmux", "jifmux", "taginject", "jpegenc"):
            if Gst.ElementFactory.find(name) is None:
                raise AssertionError("element %s is not available" % name)
        cls.dir = tempfile.mkdtemp(prefix="exifmux-tags-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def frame(self, mux, tags, setter):
        """Writes one frame through @mux with @tags, from a taginject
        upstream or from the mux's tag setter; returns the file and the
        warning messages posted."""
        path = os.path.join(self.dir, "%s-%s.jpg" % (mux, "setter" if setter else "event"))
        inject = "" if setter else " ! taginject name=inject"
        pipeline = Gst.parse_launch(
            "videotestsrc num-buffers=1 ! video/x-raw,width=64,height=48 ! jpegenc%s"
            " ! %s name=mux ! filesink location=%s" % (inject, mux, path))
        if setter:
            taglist = Gst.TagList.new_from_string("taglist," + tags)
            self.assertIsNotNone(taglist, tags)
            pipeline.get_by_name("mux").merge_tags(taglist, Gst.TagMergeMode.REPLACE)
        else:
            pipeline.get_by_name("inject").set_property("tags", tags)
        warnings = []
        pipeline.set_state(Gst.State.PLAYING)
        bus = pipeline.get_bus()
        try:
            while True:
                message = bus.timed_pop_filtered(
                    30 * Gst.SECOND,
                    Gst.MessageType.EOS | Gst.MessageType.ERROR | Gst.MessageType.WARNING)
                self.assertIsNotNone(message, "the pipeline did not end")
                if message.type == Gst.MessageType.WARNING:
                    warnings.append(message.parse_warning()[0].message)
                    continue
                self.assertEqual(message.type, Gst.MessageType.EOS,
                                 message.parse_error()[0].message
                                 if message.type == Gst.MessageType.ERROR else "")
                break
        finally:
            pipeline.set_state(Gst.State.NULL)
        return path, warnings

    def exiftool(self, *paths):
        out = subprocess.run([EXIFTOOL, "-j", "-n", "-a", "-G1", "-IFD0:all", "-ExifIFD:all",
                              "-GPS:all"] + list(paths),
                             capture_output=True, text=True, check=True).stdout
        return json.loads(out)

    def test_same_fields_as_jifmux(self):
        for setter in (False, True):
            with self.subTest(setter=setter):
                ours, ours_warnings = self.frame("exifmux", TAGS, setter)
                theirs, _ = self.frame("jifmux", TAGS, setter)
                self.assertEqual(ours_warnings, [])
                mine, jif = self.exiftool(ours, theirs)
                # Every field of the table, from both, with its value.
                for name, want, _, _, _ in FIELDS:
                    self.assertIn(name, jif)
                    self.assertIn(name, mine)
                    self.assertTrue(same(jif[name], want), "%s: jifmux %r" % (name, jif[name]))
                    self.assertTrue(same(mine[name], want), "%s: %r, not %r"
                                    % (name, mine[name], want))
                # And no field jifmux writes that we do not, or write otherwise.
                for name, value in jif.items():
                    if name in NOT_COMPARED:
                        continue
                    self.assertIn(name, mine, "jifmux writes %s" % name)
                    self.assertTrue(same(mine[name], value), "%s: %r, jifmux %r"
                                    % (name, mine[name], value))
                # The tags' resolution is per inch.
                self.assertEqual(mine["IFD0:ResolutionUnit"], 2)

    def test_readers_read_every_field(self):
        path, _ = self.frame("exifmux", TAGS, False)
        exiv2 = {}
        out = subprocess.run([EXIV2, "-Pkv", path], capture_output=True, text=True,
                             check=True).stdout
        for line in out.splitlines():
            key, _, value = line.partition(" ")
            exiv2[key] = value.strip()
        with open(path, "rb") as file:
            tags = exifread.process_file(file, details=False)
        for name, _, exiv2_key, exifread_keys, stored in FIELDS:
            with self.subTest(field=name):
                self.assertIn(exiv2_key, exiv2)
                got = exiv2[exiv2_key] if isinstance(stored, str) else rational(exiv2[exiv2_key])
                self.assertTrue(same(got, stored), "exiv2 %s: %r" % (exiv2_key, got))
                found = [key for key in exifread_keys if key in tags]
                self.assertTrue(found, "exifread finds no %s" % exifread_keys)
                values = tags[found[0]].values
                got = values if isinstance(values, str) else float(values[0])
                self.assertTrue(same(got, stored), "exifread %s: %r" % (found[0], got))

    def test_exiftool_validates(self):
        path, _ = self.frame("exifmux", TAGS, True)
        out = subprocess.run([EXIFTOOL, "-validate", "-warning", "-error", "-a", path],
                             capture_output=True, text=True, check=True).stdout
        self.assertRegex(out, r"Validate\s*:\s*OK")
        self.assertNotIn("Warning", out)
        self.assertNotIn("Error", out)

    def test_values_no_field_holds_are_left_out_with_one_warning(self):
        tags = "artist=Someone,image-orientation=sideways,capturing-iso-speed=-5"
        path, warnings = self.frame("exifmux", tags, False)
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn("image-orientation", warnings[0])
        self.assertIn("capturing-iso-speed", warnings[0])
        (fields,) = self.exiftool(path)
        self.assertEqual(fields.get("IFD0:Artist"), "Someone")
        self.assertNotIn("IFD0:Orientation", fields)
        self.assertNotIn("ExifIFD:ISO", fields)


if __name__ == "__main__":
    sys.exit(unittest.main(verbosity=2))
