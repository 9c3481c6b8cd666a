#!/usr/bin/python3
# vantrel-snapshot.py: JPEG snapshots carrying the device's identity and a
# moving geolocation fix, through libvantrel's GObject introspection data
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Take JPEG snapshots whose EXIF carries the device identity and GPS.

The same job as the C++ vantrel-snapshot: videotestsrc ! jpegenc ! exifmux !
fakesink, with exifmux made by a Vantrel.ExifFactory and its "geolocation"
property bound to a Vantrel.Data that a thread moves along a track. The
sink hands each frame to a SnapshotDir, which publishes it as the next
numbered file without ever replacing one. At the end, the files are read
back with exiftool.

Runs with Debian's own interpreter (python3-gi, python3-gst-1.0). From a build
tree, point GI_TYPELIB_PATH at <build>/gir, LD_LIBRARY_PATH at <build>/src and
GST_PLUGIN_PATH_1_0 at <build>/plugin; after an install outside /usr, at the
installed directories the README's Install section names.
"""

import argparse
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

import gi

gi.require_version("Gst", "1.0")
try:
    gi.require_version("Vantrel", "0")
except ValueError:
    sys.exit("vantrel-snapshot.py: GObject introspection finds no Vantrel-0.typelib: point "
             "GI_TYPELIB_PATH at the directory that holds it (<build>/gir in a build tree, "
             "LIBDIR/girepository-1.0 after an install), with LD_LIBRARY_PATH and "
             "GST_PLUGIN_PATH_1_0 to match")
from gi.repository import Gst, Vantrel  # noqa: E402

EXIT_RUNTIME = 1
EXIT_USAGE = 2

# The bus message in which the sink's handoff says that a file is out.
FILE_MESSAGE = "vantrel-snapshot-file"


class SnapshotDir:
    """Publishes frames as snapshot-NNNNN.jpg in a directory, numbered on
    from the highest number already there, and never replaces a file: each
    frame is written under a hidden name first and then linked to a name
    that nothing holds, so that another run into the same directory keeps
    its files too."""

    NAME = re.compile(r"^snapshot-(\d{5,})\.jpg$")

    def __init__(self, directory):
        self.directory = directory
        numbers = [int(m.group(1)) for m in map(self.NAME.match, os.listdir(directory)) if m]
        self.next = max(numbers, default=-1) + 1

    def publish(self, data):
        """Writes @data as the next file and returns its path; OSError when
        it could not be written."""
        fd, hidden = tempfile.mkstemp(prefix=".vantrel-snapshot-", suffix=".part",
                                      dir=self.directory)
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
            while True:
                path = os.path.join(self.directory, "snapshot-%05d.jpg" % self.next)
                self.next += 1
                try:
                    os.link(hidden, path)
                    return path
                except FileExistsError:
                    continue
        finally:
            os.unlink(hidden)


class SimulatedReceiver(threading.Thread):
    """Plays a GPS unit: no fix for 0.8 s, then a new position every 100 ms.

    The heading is the course between two positions, so it is valid from the
    second fix on. Values are written before their flags.
    """

    def __init__(self, fix):
        super().__init__(daemon=True)
        self.fix = fix
        self.stopping = threading.Event()

    def run(self):
        if self.stopping.wait(0.8):
            return
        lat, lon = 48.137154, 11.576124
        self.fix.props.geolocation_pos = Gst.ValueArray([lat, lon])
        self.fix.props.geolocation_valid_pos = True
        print(f"receiver: first fix {lat:.6f}, {lon:.6f}", flush=True)
        step = 1
        while not self.stopping.wait(0.1):
            course = 40.0 + 30.0 * math.sin(step * 0.05)
            rad = math.radians(course)
            lat += 12.0 * 0.1 * math.cos(rad) / 111320.0
            lon += 12.0 * 0.1 * math.sin(rad) / (111320.0 * math.cos(math.radians(lat)))
            self.fix.props.geolocation_pos = Gst.ValueArray([lat, lon])
            self.fix.props.geolocation_heading = course % 360.0
            self.fix.props.geolocation_valid_heading = True
            step += 1

    def stop(self):
        self.stopping.set()
        self.join()


def describe_fix(fix):
    if not fix.props.geolocation_valid_pos:
        text = "no fix"
    else:
        lat, lon = list(fix.props.geolocation_pos)
        text = f"{lat:.6f}, {lon:.6f}"
    if fix.props.geolocation_valid_heading:
        text += f", heading {fix.props.geolocation_heading:.1f}"
    return text


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Take JPEG snapshots tagged with identity and GPS.")
    parser.add_argument("--make", default="Example Camera Works")
    parser.add_argument("--model", default="Snapshot One")
    parser.add_argument("--software", default="vantrel-snapshot.py")
    parser.add_argument("--serial", default="SN-000001")
    parser.add_argument("--frames", "-n", type=int, default=5)
    parser.add_argument("--rate", type=float, default=2.0, help="frames per second")
    parser.add_argument("--output", "-o", default="snapshots", help="directory for the files")
    args = parser.parse_args(argv)
    if not 1 <= args.frames <= 100000:
        parser.error("--frames must be from 1 to 100000")
    if not 0.1 <= args.rate <= 120.0:
        parser.error("--rate must be from 0.1 to 120")
    return args


def prepare_output(directory):
    try:
        os.makedirs(directory, exist_ok=True)
        fd, probe = tempfile.mkstemp(prefix=".vantrel-snapshot-", dir=directory)
        os.close(fd)
        os.unlink(probe)
    except OSError as e:
        print(f"vantrel-snapshot.py: cannot write into {directory}: {e.strerror}", file=sys.stderr)
        return False
    return True


def build_pipeline(args, factory, fix):
    pipeline = Gst.Pipeline.new("snapshot")
    names = ["videotestsrc", "capsfilter", "videoconvert", "jpegenc"]
    elements = [Gst.ElementFactory.make(name, None) for name in names]
    mux = factory.create()
    sink = Gst.ElementFactory.make("fakesink", None)
    for name, element in zip(names + ["exifmux", "fakesink"], elements + [mux, sink]):
        if element is None:
            print(f'vantrel-snapshot.py: no "{name}" element could be made', file=sys.stderr)
            return None
    source, caps = elements[0], elements[1]
    source.props.num_buffers = args.frames
    source.props.is_live = True
    Gst.util_set_object_arg(source, "pattern", "ball")
    num, den = Gst.util_double_to_fraction(args.rate)
    caps.props.caps = Gst.Caps.from_string(
        f"video/x-raw,width=640,height=480,framerate={num}/{den}")
    mux.props.geolocation = fix
    # Each frame is written as soon as it arrives, on the streaming thread;
    # the bus tells the main loop.
    snapshots = SnapshotDir(args.output)
    sink.props.signal_handoffs = True
    sink.props.sync = False

    def on_handoff(sink, buffer, pad):
        try:
            fields = {"filename": snapshots.publish(buffer.extract_dup(0, buffer.get_size()))}
        except OSError as e:
            fields = {"error": f"cannot write into {args.output}: {e.strerror}"}
        structure = Gst.Structure.new_empty(FILE_MESSAGE)
        for name, value in fields.items():
            structure.set_value(name, value)
        sink.post_message(Gst.Message.new_application(sink, structure))

    sink.connect("handoff", on_handoff)

    chain = elements + [mux, sink]
    for element in chain:
        pipeline.add(element)
    for upstream, downstream in zip(chain, chain[1:]):
        if not upstream.link(downstream):
            print("vantrel-snapshot.py: the pipeline could not be linked", file=sys.stderr)
            return None
    return pipeline


def run_pipeline(pipeline, args, fix):
    files = []
    bus = pipeline.get_bus()
    if pipeline.set_state(Gst.State.PLAYING) == Gst.StateChangeReturn.FAILURE:
        print("vantrel-snapshot.py: the pipeline did not start", file=sys.stderr)
        pipeline.set_state(Gst.State.NULL)
        return False, files
    ok = True
    while True:
        msg = bus.timed_pop_filtered(
            10 * Gst.SECOND,
            Gst.MessageType.ERROR | Gst.MessageType.EOS | Gst.MessageType.APPLICATION)
        if msg is None:
            print("vantrel-snapshot.py: no frame for 10 s, giving up", file=sys.stderr)
            ok = False
            break
        if msg.type == Gst.MessageType.ERROR:
            error, debug = msg.parse_error()
            print(f"vantrel-snapshot.py: error from {msg.src.get_name()}: {error.message}",
                  file=sys.stderr)
            ok = False
            break
        if msg.type == Gst.MessageType.EOS:
            break
        structure = msg.get_structure()
        if structure is None or structure.get_name() != FILE_MESSAGE:
            continue
        if structure.has_field("error"):
            print(f"vantrel-snapshot.py: {structure.get_string('error')}", file=sys.stderr)
            ok = False
            break
        if structure.has_field("filename"):
            filename = structure.get_string("filename")
            files.append(filename)
            print(f"frame {len(files)}/{args.frames}: {filename}  (receiver: {describe_fix(fix)})",
                  flush=True)
    pipeline.set_state(Gst.State.NULL)
    return ok, files


def print_table(files):
    exiftool = shutil.which("exiftool")
    if exiftool is None:
        print("exiftool not found (Debian: libimage-exiftool-perl): no table", file=sys.stderr)
        return
    out = subprocess.run([exiftool, "-j", "-n", "-Make", "-Model", "-Software", "-SerialNumber",
                          "-GPSLatitude", "-GPSLongitude", "-GPSImgDirection"] + files,
                         capture_output=True, text=True, check=False)
    records = json.loads(out.stdout or "[]")
    keys = ["Make", "Model", "Software", "SerialNumber", "GPSLatitude", "GPSLongitude",
            "GPSImgDirection"]
    rows = [["file", "Make", "Model", "Software", "Serial", "Latitude", "Longitude", "Heading"]]
    for record in records:
        row = [os.path.basename(record["SourceFile"])]
        for key in keys:
            value = record.get(key)
            if value is None:
                row.append("-")
            elif key.startswith("GPSL"):
                row.append(f"{value:.6f}")
            elif key == "GPSImgDirection":
                row.append(f"{value:.1f}")
            else:
                row.append(str(value))
        rows.append(row)
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  ".join(text.ljust(width) for text, width in zip(row, widths)).rstrip())


def main(argv):
    args = parse_args(argv)
    if not prepare_output(args.output):
        return EXIT_RUNTIME
    Gst.init(None)

    factory = Vantrel.ExifFactory.new()
    factory.props.device_make = args.make
    factory.props.device_model = args.model
    factory.props.device_software = args.software
    factory.props.device_serial_num = args.serial
    fix = Vantrel.Data.new()

    pipeline = build_pipeline(args, factory, fix)
    if pipeline is None:
        return EXIT_RUNTIME
    print(f"vantrel-snapshot.py: {args.frames} frame(s) into {args.output}/, "
          "GPS from the simulated receiver", flush=True)
    receiver = SimulatedReceiver(fix)
    receiver.start()
    try:
        ok, files = run_pipeline(pipeline, args, fix)
    finally:
        receiver.stop()
    if files:
        print("\nEXIF read back from the files (exiftool):")
        print_table(files)
    if not ok:
        return EXIT_RUNTIME
    if not files:
        print("vantrel-snapshot.py: no frame was written", file=sys.stderr)
        return EXIT_RUNTIME
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
