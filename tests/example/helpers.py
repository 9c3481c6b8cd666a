# helpers.py: running the example programs and reading their files back
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later
"""What the example suites share.

Meson passes the programs' paths in the environment: VANTREL_SNAPSHOT (the C++
program) and VANTREL_SNAPSHOT_PY (the Python script); GST_PLUGIN_PATH_1_0,
GI_TYPELIB_PATH and LD_LIBRARY_PATH point into the build tree.
"""

import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

# The identity the C++ program writes when given no options.
DEFAULT_IDENTITY = {
    "Make": "Example Camera Works",
    "Model": "Snapshot One",
    "SerialNumber": "SN-000001",
}

EXIFTOOL = shutil.which("exiftool")
EXIV2 = shutil.which("exiv2")

# The GPS IFD's fields by tag number, and those of them that are text.
GPS_TAGS = {1: "GPSLatitudeRef", 2: "GPSLatitude", 3: "GPSLongitudeRef", 4: "GPSLongitude",
            5: "GPSAltitudeRef", 6: "GPSAltitude", 7: "GPSTimeStamp", 10: "GPSMeasureMode",
            11: "GPSDOP", 12: "GPSSpeedRef", 13: "GPSSpeed", 14: "GPSTrackRef", 15: "GPSTrack",
            16: "GPSImgDirectionRef", 17: "GPSImgDirection", 29: "GPSDateStamp",
            30: "GPSDifferential", 31: "GPSHPositioningError"}
GPS_TEXT = {"GPSLatitudeRef", "GPSLongitudeRef", "GPSMeasureMode", "GPSSpeedRef", "GPSTrackRef",
            "GPSImgDirectionRef", "GPSDateStamp"}

# A progress line of a frame whose file carries a position.
FRAME_WITH_FIX = re.compile(r"frame \d+/\d+: .*\(file: -?\d")

# The closing line of a run.
POSITION_COUNT = re.compile(r"^vantrel-snapshot: (\d+) of (\d+) files carry a position$", re.M)


def program(variable):
    path = os.environ.get(variable)
    if not path:
        raise unittest.SkipTest(variable + " is not set: run through meson test")
    return path


def run(argv, timeout=60, env=None):
    """Runs @argv to its end; returns the CompletedProcess, output as text
    (UTF-8, whatever the locale of the program)."""
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, env=env,
                          encoding="utf-8", errors="surrogateescape",
                          stdin=subprocess.DEVNULL, check=False)


def position_count(stdout):
    """(files with a position, files) from the closing line, or None."""
    found = POSITION_COUNT.findall(stdout)
    return tuple(int(n) for n in found[-1]) if found else None


def read_exif(paths):
    """exiftool's reading of @paths, one dict per file in the order given,
    numbers as numbers (-n: signed decimal degrees for GPS)."""
    if EXIFTOOL is None:
        raise unittest.SkipTest("exiftool is missing (Debian: libimage-exiftool-perl)")
    out = subprocess.run([EXIFTOOL, "-j", "-n", "-G1", "-a"] + list(paths),
                         capture_output=True, text=True, check=False, timeout=60)
    records = {os.path.abspath(r["SourceFile"]): r for r in json.loads(out.stdout or "[]")}
    return [Fields(records.get(os.path.abspath(p), {})) for p in paths]


class Fields:
    """One file's EXIF fields by plain name, whatever group exiftool put them in."""

    def __init__(self, record):
        self.record = record
        self.by_name = {}
        for key, value in record.items():
            self.by_name.setdefault(key.split(":")[-1], value)
        # The GPS group's coordinates are unsigned (the sign is in the Ref
        # fields); exiftool's composite ones are signed.
        for name in ("GPSLatitude", "GPSLongitude"):
            if "Composite:" + name in record:
                self.by_name[name] = record["Composite:" + name]

    def get(self, name):
        return self.by_name.get(name)

    def has_gps(self):
        return self.get("GPSLatitude") is not None and self.get("GPSLongitude") is not None

    def position(self):
        return (self.get("GPSLatitude"), self.get("GPSLongitude"))


def gps_time_text(date, hms):
    """"YYYY-MM-DD HH:MM:SS.mmmZ", as the program's table shows it, from a
    GPSDateStamp "YYYY:MM:DD" and the GPSTimeStamp [hours, minutes,
    seconds]; None without both."""
    if date is None or hms is None or len(hms) != 3:
        return None
    ms = round((hms[0] * 3600 + hms[1] * 60 + hms[2]) * 1000)
    return "%s %02d:%02d:%02d.%03dZ" % (date.replace(":", "-"), ms // 3600000, ms // 60000 % 60,
                                        ms // 1000 % 60, ms % 1000)


def gps_summary(raw):
    """What the GPS IFD says, from @raw ({field name: text, or a list of
    numbers}, as one reader gives them): coordinates and altitude signed,
    the GPS time as gps_time_text() writes it, the other fields as they
    are; None for a field the file lacks."""
    def first(name):
        values = raw.get(name)
        return values[0] if values else None

    def degrees(name, ref, negative):
        values = raw.get(name)
        if values is None or len(values) != 3 or raw.get(ref) is None:
            return None
        value = values[0] + values[1] / 60.0 + values[2] / 3600.0
        return -value if raw[ref] == negative else value

    altitude = first("GPSAltitude")
    if altitude is not None and first("GPSAltitudeRef") == 1:
        altitude = -altitude
    return {
        "latitude": degrees("GPSLatitude", "GPSLatitudeRef", "S"),
        "longitude": degrees("GPSLongitude", "GPSLongitudeRef", "W"),
        "altitude": altitude,
        "time": gps_time_text(raw.get("GPSDateStamp"), raw.get("GPSTimeStamp")),
        "speed": first("GPSSpeed"),
        "speed_ref": raw.get("GPSSpeedRef"),
        "track": first("GPSTrack"),
        "track_ref": raw.get("GPSTrackRef"),
        "mode": raw.get("GPSMeasureMode"),
        "dop": first("GPSDOP"),
        "h_error": first("GPSHPositioningError"),
        "differential": first("GPSDifferential"),
        "direction": first("GPSImgDirection"),
    }


def _exiftool_gps(record):
    raw = {}
    for key, value in record.record.items():
        group, _, name = key.partition(":")
        if group != "GPS" or name not in GPS_TAGS.values():
            continue
        if name in GPS_TEXT:
            raw[name] = str(value)
        elif name == "GPSTimeStamp":
            raw[name] = [float(part) for part in str(value).split(":")]
        elif name in ("GPSLatitude", "GPSLongitude"):
            # -n gives the degrees, unsigned, as one number.
            raw[name] = [float(value), 0.0, 0.0]
        else:
            raw[name] = [float(part) for part in str(value).split()]
    return gps_summary(raw)


def _exiv2_gps(path):
    if EXIV2 is None:
        raise unittest.SkipTest("exiv2 is missing (Debian: exiv2)")
    out = subprocess.run([EXIV2, "-q", "-PExgv", path], capture_output=True, text=True,
                         check=False, timeout=60)
    raw = {}
    for line in out.stdout.splitlines():
        number, group, value = (line.split(None, 2) + ["", ""])[:3]
        name = GPS_TAGS.get(int(number, 16)) if group == "GPSInfo" else None
        if name is None:
            continue
        if name in GPS_TEXT:
            raw[name] = value.strip()
        else:
            raw[name] = [float(int(n)) / int(d) if "/" in part else float(part)
                         for part in value.split()
                         for n, _, d in [part.partition("/")]]
    return gps_summary(raw)


def _exifread_gps(path):
    try:
        import exifread
    except ImportError:
        raise unittest.SkipTest("exifread is missing (Debian: python3-exifread)")
    with open(path, "rb") as f:
        tags = exifread.process_file(f, details=False)
    raw = {}
    for key, tag in tags.items():
        name = GPS_TAGS.get(tag.tag) if key.startswith("GPS ") else None
        if name is None:
            continue
        if name in GPS_TEXT:
            raw[name] = str(tag.values).strip()
        else:
            raw[name] = [float(value) for value in tag.values]
    return gps_summary(raw)


def read_gps(paths, readers=("exiftool", "exiv2", "exifread")):
    """Each file's GPS fields (gps_summary()) as @readers (exiftool, exiv2,
    exifread) read them: {reader: [summary per file]}."""
    read = {
        "exiftool": lambda: [_exiftool_gps(record) for record in read_exif(paths)],
        "exiv2": lambda: [_exiv2_gps(path) for path in paths],
        "exifread": lambda: [_exifread_gps(path) for path in paths],
    }
    return {reader: read[reader]() for reader in readers}


def same_value(a, b, tolerance=1e-7):
    if isinstance(a, float) or isinstance(b, float):
        return a is not None and b is not None and math.isclose(a, b, rel_tol=0,
                                                                abs_tol=tolerance)
    return a == b


def validation_problems(paths):
    """What `exiftool -validate -warning` finds in each of @paths: a list of
    (file, its record) for every file that is not clean."""
    if EXIFTOOL is None:
        raise unittest.SkipTest("exiftool is missing (Debian: libimage-exiftool-perl)")
    out = subprocess.run([EXIFTOOL, "-j", "-validate", "-warning", "-a"] + list(paths),
                         capture_output=True, text=True, check=False, timeout=60)
    records = json.loads(out.stdout or "[]")
    problems = [(r.get("SourceFile"), r) for r in records
                if r.get("Validate") != "OK" or "Warning" in r]
    if len(records) != len(paths):
        problems.append(("(exiftool)", out.stderr))
    return problems


def snapshot_files(directory):
    return sorted(os.path.join(directory, name) for name in os.listdir(directory)
                  if name.endswith(".jpg"))


def display_width(text):
    """The columns @text takes on a UTF-8 terminal."""
    import unicodedata
    width = 0
    for char in text:
        if unicodedata.combining(char) or unicodedata.category(char) in ("Mn", "Me", "Cf"):
            continue
        width += 2 if unicodedata.east_asian_width(char) in ("W", "F") else 1
    return width


def table_rows(stdout):
    """The per-file table at the end of the program's output: a dict per
    file name, keyed by the header's column names."""
    lines = stdout.splitlines()
    try:
        start = next(i for i, line in enumerate(lines) if line.startswith("file "))
    except StopIteration:
        return {}
    # Column names may hold one space ("GPS time").
    header = [name for name in lines[start].split("  ") if name.strip()]
    header = [name.strip() for name in header]
    rows = {}
    for line in lines[start + 1:]:
        if not line.startswith("snapshot-"):
            break
        # Columns are separated by at least two spaces; values may hold one.
        cells = [cell for cell in line.split("  ") if cell.strip()]
        rows[cells[0].strip()] = dict(zip(header, (c.strip() for c in cells)))
    return rows


class Output:
    """The lines a running program writes, stdout and stderr as one stream,
    read as they come."""

    def __init__(self, stream):
        self.lines = []
        self.ended = False
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._reader.start()

    def _read(self, stream):
        for line in stream:
            with self._changed:
                self.lines.append(line)
                self._changed.notify_all()
        with self._changed:
            self.ended = True
            self._changed.notify_all()

    def frames(self):
        with self._changed:
            return sum(line.startswith("frame ") for line in self.lines)

    def wait(self, predicate, timeout=20):
        """Waits until @predicate holds for the lines so far; false if the
        program ends first."""
        with self._changed:
            self._changed.wait_for(lambda: self.ended or predicate(self.lines), timeout)
            return predicate(self.lines)

    def wait_frames(self, count):
        """Waits for @count more frames than there are now."""
        target = self.frames() + count
        return self.wait(lambda lines: sum(l.startswith("frame ") for l in lines) >= target)

    def wait_fixes(self, count):
        """Waits until @count frames in all were taken with a position."""
        return self.wait(lambda lines: sum(bool(FRAME_WITH_FIX.match(l)) for l in lines) >= count)

    def text(self):
        """All of it, once the program has ended."""
        self._reader.join(timeout=10)
        return "".join(self.lines)


def start(test, argv):
    """Starts @argv with stdout and stderr as one stream, read by an Output;
    the program is killed at the end of @test if it still runs. Returns the
    process and its Output."""
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, text=True)

    def end():
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stdout.close()

    test.addCleanup(end)
    return process, Output(process.stdout)


class TempDirTestCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vantrel-example-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)


def main():
    unittest.main(module="__main__", verbosity=2, argv=sys.argv[:1])
