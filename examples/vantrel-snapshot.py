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

The same job as the C++ vantrel-snapshot, with its rules: videotestsrc !
jpegenc ! exifmux ! fakesink, with exifmux made by a Vantrel.ExifFactory and
its "geolocation" property bound to a Vantrel.Data that a thread moves along
a track. The sink hands each frame to a SnapshotDir, which publishes it as
the next numbered file without ever replacing one. At the end, the files are
read back with exiftool.

Paths and identities are taken as the bytes given; an identity must be UTF-8.
Whatever is printed of outside text shows control characters and bytes that
are not UTF-8 escaped. SIGINT and SIGTERM end the run at any moment: the
frame in hand is finished, the table printed, and the exit status is 130.
An output closed by its reader stops the run the same way, with status 1.

Runs with Debian's own interpreter (python3-gi, python3-gst-1.0). From a build
tree, point GI_TYPELIB_PATH at <build>/gir, LD_LIBRARY_PATH at <build>/src and
GST_PLUGIN_PATH_1_0 at <build>/plugin; after an install outside /usr, at the
installed directories the README's Install section names.
"""

import signal


class Interrupt:
    """SIGINT and SIGTERM, taken over before anything else is done. The
    handler only records the signal: Python runs it between two steps of
    the main thread, which may be in the middle of a print. While the main
    loop runs, the loop acts on it at once."""

    def __init__(self):
        self.raised = False
        self.act = None  # called from the main loop, while one runs

    def on_signal(self, signum, frame):
        self.raised = True
        if self.act is not None:
            GLib.idle_add(self.act)


INTERRUPT = Interrupt()
signal.signal(signal.SIGINT, INTERRUPT.on_signal)
signal.signal(signal.SIGTERM, INTERRUPT.on_signal)
# Also when the program was started with them blocked.
signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT, signal.SIGTERM})

import argparse  # noqa: E402
import codecs  # noqa: E402
import contextlib  # noqa: E402
import json  # noqa: E402
import math  # noqa: E402
import os  # noqa: E402
import re  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
import unicodedata  # noqa: E402

import gi  # noqa: E402

gi.require_version("Gst", "1.0")
try:
    gi.require_version("Vantrel", "0")
except ValueError:
    sys.exit("vantrel-snapshot.py: GObject introspection finds no Vantrel-0.typelib: point "
             "GI_TYPELIB_PATH at the directory that holds it (<build>/gir in a build tree, "
             "LIBDIR/girepository-1.0 after an install), with LD_LIBRARY_PATH and "
             "GST_PLUGIN_PATH_1_0 to match")
from gi.repository import GLib, Gst, Vantrel  # noqa: E402

PROGRAM = "vantrel-snapshot.py"

EXIT_RUNTIME = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130

# The ranges the options take.
FRAMES_MIN, FRAMES_MAX = 1, 100000
RATE_MIN, RATE_MAX = 0.1, 120.0

# How long the pipeline may go without writing a frame before the run is
# given up; at a slow rate, three frame intervals.
FRAME_STALL_SECONDS = 10.0
FRAME_STALL_INTERVALS = 3.0

# How long an interrupted stream may take to drain before it is stopped
# where it stands.
INTERRUPT_DRAIN_MS = 500

# How much of a piece of outside text a message repeats.
ECHO_LIMIT = 80

# The widest a cell of the table is shown.
CELL_COLUMNS = 32

# The bus message in which the sink's handoff says that a file is out.
FILE_MESSAGE = "vantrel-snapshot-file"

# Numbers are decimal digits, with one '.' for a fraction: no sign other
# than '-', no exponent, no "inf", no digits of other scripts.
INTEGER = re.compile(r"-?[0-9]+")
DECIMAL = re.compile(r"-?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)")


def printable(text, limit=0):
    """@text (bytes, taken as UTF-8, or str) with every control character
    (C0, DEL and C1) written as an escape, "\\n", "\\t", "\\e" or "\\xHH" (C1
    as "\\u0080" to "\\u009f"), and every byte that is not part of valid
    UTF-8 as "\\xHH"; everything else as it is. With @limit, at most that
    many characters are shown, then "..."."""
    if isinstance(text, bytes):
        text = text.decode("utf-8", "surrogateescape")
    out = []
    for shown, char in enumerate(text):
        if limit and shown == limit:
            out.append("...")
            break
        code = ord(char)
        if 0xDC80 <= code <= 0xDCFF:
            out.append("\\x%02x" % (code - 0xDC00))  # a byte that is not UTF-8
        elif 0xD800 <= code <= 0xDFFF:
            out.append("\\u%04x" % code)
        elif char == "\n":
            out.append("\\n")
        elif char == "\t":
            out.append("\\t")
        elif code == 0x1B:
            out.append("\\e")
        elif code < 0x20 or code == 0x7F:
            out.append("\\x%02x" % code)
        elif 0x80 <= code < 0xA0:
            out.append("\\u%04x" % code)
        else:
            out.append(char)
    return "".join(out)


def terminal_is_utf8():
    return codecs.lookup(sys.stdout.encoding or "ascii").name == "utf-8"


def char_width(char, utf8):
    """The columns @char takes on the terminal: none for a combining mark or
    other zero-width character, two for a wide one. Where the terminal's
    character set is not UTF-8 each character shows as itself or one '?'."""
    if not utf8:
        return 1
    code = ord(char)
    if code != 0xAD and (unicodedata.category(char) in ("Mn", "Me", "Cf")
                         or 0x1160 <= code < 0x1200 or 0xD7B0 <= code < 0xD800
                         or code == 0x200B):
        return 0
    return 2 if unicodedata.east_asian_width(char) in ("W", "F") else 1


def display_width(text):
    utf8 = terminal_is_utf8()
    return sum(char_width(char, utf8) for char in text)


def fit_width(text, columns):
    """@text cut to at most @columns display columns, its end replaced by an
    ellipsis when it had to be cut."""
    if display_width(text) <= columns:
        return text
    utf8 = terminal_is_utf8()
    ellipsis = "\u2026" if utf8 else "..."
    room = columns - len(ellipsis)
    width = 0
    end = 0
    while end < len(text):
        w = char_width(text[end], utf8)
        if width + w > room:
            break
        width += w
        end += 1
    # Combining marks stay with the character they belong to.
    while end < len(text) and char_width(text[end], utf8) == 0:
        end += 1
    return text[:end] + ellipsis


class Output:
    """Standard output, which its reader may close (`| head`): the run then
    stops as an interrupted one does, keeping the files written, and what
    is left to print goes nowhere."""

    closed = False


def say(text):
    try:
        print(text, flush=True)
    except BrokenPipeError:
        output_closed()


def output_closed():
    if Output.closed:
        return
    Output.closed = True
    nowhere = os.open(os.devnull, os.O_WRONLY)
    os.dup2(nowhere, sys.stdout.fileno())
    os.close(nowhere)
    if INTERRUPT.act is not None:
        GLib.idle_add(INTERRUPT.act)


def stopping():
    """Whether a signal or the reader of the output ended the run."""
    return INTERRUPT.raised or Output.closed


def complain(text):
    print(f"{PROGRAM}: {text}", file=sys.stderr, flush=True)


def error_text(error):
    if error.errno:
        return os.strerror(error.errno)
    return printable(str(error))


class SnapshotDir:
    """Publishes frames as snapshot-NNNNN.jpg in a directory, numbered on
    from the highest number already there, and never replaces a file: each
    frame is written under a hidden name first and then linked to a name
    that nothing holds, so that another run into the same directory keeps
    its files too. Paths are bytes, as the file system has them."""

    NAME = re.compile(rb"snapshot-([0-9]{5,18})\.jpg")

    def __init__(self, directory):
        self.directory = directory
        self.created = []  # the directories this run made, outermost first
        self.lock = threading.Lock()
        self.files = []
        self.next = 0
        self.mode = 0o600

    def open(self):
        """Makes the directory where missing and proves that a file can be
        made in it; OSError when it cannot."""
        missing = []
        path = self.directory
        while True:
            try:
                os.stat(path)
                break
            except FileNotFoundError:
                missing.append(path)
                parent = os.path.dirname(path.rstrip(b"/")) or b"."
                if parent == path:
                    break
                path = parent
        for path in reversed(missing):
            try:
                os.mkdir(path, 0o755)
                self.created.append(path)
            except FileExistsError:
                pass
            except OSError:
                self.remove_created_if_empty()
                raise
        if not os.path.isdir(self.directory):
            raise NotADirectoryError(20, os.strerror(20))
        try:
            fd, probe = tempfile.mkstemp(prefix=b".snapshot-", suffix=b".tmp",
                                         dir=self.directory)
            os.close(fd)
            os.unlink(probe)
            names = os.listdir(self.directory)
        except OSError:
            self.remove_created_if_empty()
            raise
        # Files are made as open(2) with 0666 would make them; read once,
        # while no other thread runs.
        mask = os.umask(0)
        os.umask(mask)
        self.mode = 0o666 & ~mask
        numbers = [int(m.group(1)) for m in map(self.NAME.fullmatch, names) if m]
        self.next = max(numbers, default=-1) + 1

    def publish(self, data):
        """Writes @data as the next file and returns its number in this run;
        OSError when it could not be written."""
        fd, hidden = tempfile.mkstemp(prefix=b".snapshot-", suffix=b".tmp",
                                      dir=self.directory)
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
                f.flush()
                os.fchmod(f.fileno(), self.mode)
                os.fsync(f.fileno())
            with self.lock:
                while True:
                    path = os.path.join(self.directory, b"snapshot-%05d.jpg" % self.next)
                    self.next += 1
                    try:
                        os.link(hidden, path)
                    except FileExistsError:
                        continue  # another run took this number
                    self.files.append(path)
                    return len(self.files)
        finally:
            with contextlib.suppress(OSError):
                os.unlink(hidden)

    def published(self):
        with self.lock:
            return list(self.files)

    def path(self, number):
        """The path of this run's file @number (from 1)."""
        with self.lock:
            return self.files[number - 1]

    def remove_created_if_empty(self):
        for path in reversed(self.created):
            try:
                os.rmdir(path)
            except OSError:
                break
        self.created = []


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
        say(f"receiver: first fix {lat:.6f}, {lon:.6f}")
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
        if self.is_alive():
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


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(EXIT_USAGE, f"{PROGRAM}: {printable(message)}\n(try --help)\n")


def parse_args(argv):
    """The options, each value checked every time it is given; exits with
    status 2 and a message on a bad one. Values are taken as the bytes given,
    whatever the locale's character set."""
    parser = Parser(prog=PROGRAM, allow_abbrev=False,
                    description="Take JPEG snapshots tagged with identity and GPS.",
                    epilog="Numbers are decimal (leading zeros allowed). Files are named "
                    "snapshot-NNNNN.jpg, numbered on from the highest already in the "
                    "directory; none is ever replaced. Exit status: 0 every frame written, "
                    "1 run-time failure, 2 bad command line, 130 interrupted.")
    for option, meaning in [("--make", "EXIF Make"), ("--model", "EXIF Model"),
                            ("--software", "EXIF Software"),
                            ("--serial", "EXIF BodySerialNumber")]:
        parser.add_argument(option, action="append", metavar="TEXT",
                            help=meaning + " (UTF-8)")
    parser.add_argument("--frames", "-n", action="append", metavar="N",
                        help="number of snapshots, 1 to 100000 (default 5)")
    parser.add_argument("--rate", action="append", metavar="FPS",
                        help="frames per second, 0.1 to 120 (default 2)")
    parser.add_argument("--output", "-o", action="append", metavar="DIR",
                        help="directory for the files, made if missing (default ./snapshots)")
    parser.add_argument("--version", action="store_true", help="show the version and exit")
    args = parser.parse_args(argv)
    if args.version:
        return args

    def last(values, default):
        return values[-1] if values else default

    for option in ("make", "model", "software", "serial"):
        texts = []
        for value in getattr(args, option) or []:
            raw = os.fsencode(value)
            try:
                texts.append(raw.decode("utf-8"))
            except UnicodeDecodeError:
                parser.error(f'--{option} is not valid UTF-8 ("{printable(raw, ECHO_LIMIT)}"): '
                             "EXIF text is written as UTF-8, so give it in UTF-8 whatever "
                             "the locale")
        setattr(args, option, last(texts, None))

    frames = []
    for value in args.frames or []:
        if not INTEGER.fullmatch(value):
            parser.error("--frames wants a whole number in decimal digits, not "
                         f'"{printable(os.fsencode(value), ECHO_LIMIT)}"')
        if not FRAMES_MIN <= int(value) <= FRAMES_MAX:
            parser.error(f"--frames must be from 1 to 100000, not {printable(value, ECHO_LIMIT)}")
        frames.append(int(value))
    args.frames = last(frames, 5)

    rates = []
    for value in args.rate or []:
        if not DECIMAL.fullmatch(value):
            parser.error("--rate wants a decimal number, not "
                         f'"{printable(os.fsencode(value), ECHO_LIMIT)}"')
        if not RATE_MIN <= float(value) <= RATE_MAX:
            parser.error("--rate must be from 0.1 to 120 frames per second")
        rates.append(float(value))
    args.rate = last(rates, 2.0)

    outputs = [os.fsencode(value) for value in args.output or []]
    if any(not output for output in outputs):
        parser.error("--output needs a directory")
    args.output = last(outputs, b"snapshots")
    return args


def plugin_version():
    """The version of the exifmux plug-in GStreamer finds, or None."""
    plugin = Gst.Registry.get().find_plugin("exifmux")
    return plugin.get_version() if plugin is not None else None


def build_pipeline(args, factory, fix, snapshots, writer):
    pipeline = Gst.Pipeline.new("snapshot")
    names = ["videotestsrc", "capsfilter", "videoconvert", "jpegenc"]
    elements = [Gst.ElementFactory.make(name, None) for name in names]
    mux = factory.create()
    sink = Gst.ElementFactory.make("fakesink", None)
    for name, element in zip(names + ["exifmux", "fakesink"], elements + [mux, sink]):
        if element is None:
            complain(f'no "{name}" element could be made')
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
    # the bus tells the main loop its number (the path, in bytes, stays with
    # the SnapshotDir: a message's strings must be UTF-8).
    sink.props.signal_handoffs = True
    sink.props.sync = False

    def on_handoff(sink, buffer, pad):
        if writer["failed"]:
            return
        structure = Gst.Structure.new_empty(FILE_MESSAGE)
        try:
            number = snapshots.publish(buffer.extract_dup(0, buffer.get_size()))
            structure.set_value("number", number)
        except OSError as e:
            writer["failed"] = True
            structure.set_value("error", f"cannot write into {printable(args.output)}: "
                                f"{error_text(e)}")
        sink.post_message(Gst.Message.new_application(sink, structure))

    sink.connect("handoff", on_handoff)

    chain = elements + [mux, sink]
    for element in chain:
        pipeline.add(element)
    for upstream, downstream in zip(chain, chain[1:]):
        if not upstream.link(downstream):
            complain("the pipeline could not be linked")
            return None
    return pipeline


def print_debug(debug):
    for line in (debug or "").split("\n"):
        if line:
            print(f"  ({printable(line)})", file=sys.stderr, flush=True)


def run_pipeline(pipeline, args, fix, snapshots):
    """Plays @pipeline to its end, or until a signal or a failure; false
    when it failed. The pipeline is stopped (NULL) on every path."""
    bus = pipeline.get_bus()
    loop = GLib.MainLoop()
    state = {"failed": False, "eos_sent": False, "drain": 0,
             "last_progress": time.monotonic()}
    stall = max(FRAME_STALL_SECONDS, FRAME_STALL_INTERVALS / args.rate)

    def on_message(bus, msg):
        if msg.type in (Gst.MessageType.ERROR, Gst.MessageType.WARNING):
            is_error = msg.type == Gst.MessageType.ERROR
            error, debug = msg.parse_error() if is_error else msg.parse_warning()
            complain(f"{'error' if is_error else 'warning'} from "
                     f"{printable(msg.src.get_name())}: {printable(error.message)}")
            print_debug(debug)
            if is_error:
                state["failed"] = True
                loop.quit()
        elif msg.type == Gst.MessageType.EOS:
            loop.quit()
        elif msg.type == Gst.MessageType.APPLICATION:
            structure = msg.get_structure()
            if structure is None or structure.get_name() != FILE_MESSAGE:
                return True
            if structure.has_field("error"):
                complain(structure.get_string("error"))
                state["failed"] = True
                loop.quit()
            elif structure.has_field("number"):
                number = structure.get_value("number")
                state["last_progress"] = time.monotonic()
                path = snapshots.path(number)
                say(f"frame {number}/{args.frames}: {printable(path)}  "
                    f"(receiver: {describe_fix(fix)})")
        return True

    def on_stall_check():
        if time.monotonic() - state["last_progress"] > stall:
            complain(f"no frame for {stall:g} s, giving up")
            state["failed"] = True
            loop.quit()
        return True

    def on_drain_timeout():
        state["drain"] = 0
        loop.quit()
        return False

    def on_interrupt():
        # End of stream lets the frame in hand be written; a stream that
        # does not drain in time is stopped where it stands.
        if not state["eos_sent"]:
            complain(("interrupted" if INTERRUPT.raised else "standard output is closed")
                     + ", finishing the files written so far")
            pipeline.send_event(Gst.Event.new_eos())
            state["eos_sent"] = True
            state["drain"] = GLib.timeout_add(INTERRUPT_DRAIN_MS, on_drain_timeout)
        return False

    bus.add_watch(GLib.PRIORITY_DEFAULT, on_message)
    started = False
    try:
        if pipeline.set_state(Gst.State.PLAYING) == Gst.StateChangeReturn.FAILURE:
            msg = bus.pop_filtered(Gst.MessageType.ERROR)
            reason = f": {printable(msg.parse_error()[0].message)}" if msg else ""
            complain(f"the pipeline did not start{reason}")
            return False, False
        started = True
        stall_source = GLib.timeout_add(100, on_stall_check)
        INTERRUPT.act = on_interrupt
        # A signal that came before the loop ran is acted on at once.
        if stopping():
            GLib.idle_add(on_interrupt)
        loop.run()
        INTERRUPT.act = None
        GLib.source_remove(stall_source)
        if state["drain"]:
            GLib.source_remove(state["drain"])
    finally:
        INTERRUPT.act = None
        bus.remove_watch()
        # Stopping waits for a frame in hand to be written.
        pipeline.set_state(Gst.State.NULL)
    return started and not state["failed"], state["eos_sent"]


def exiftool_records(directory, names):
    """exiftool's reading of the files @names in @directory: {name: record},
    or None without exiftool. Numbers and numeric-looking text are kept as
    the text exiftool gives, not rounded through a float."""
    exiftool = shutil.which("exiftool")
    if exiftool is None:
        complain("exiftool not found (Debian: libimage-exiftool-perl): no table")
        return None
    # The names are ASCII, the directory any bytes: exiftool runs inside it
    # and reads the names from its standard input (any number of them). It
    # has a process group of its own, so that Ctrl-C on the terminal, which
    # this program takes as the end of the run, does not stop it.
    if not names:
        return {}
    try:
        out = subprocess.run([exiftool, "-j", "-n", "-Make", "-Model", "-Software",
                              "-SerialNumber", "-GPSLatitude", "-GPSLongitude",
                              "-GPSImgDirection", "-@", "-"],
                             input="".join(name + "\n" for name in names), cwd=directory,
                             capture_output=True, text=True, encoding="utf-8",
                             errors="surrogateescape", check=False, process_group=0)
        records = json.loads(out.stdout or "[]", parse_float=str, parse_int=str)
    except (OSError, ValueError):
        # The directory is gone, or exiftool said nothing useful: each
        # file's row tells which.
        records = []
    return {record.get("SourceFile"): record for record in records}


def print_table(directory, files):
    """The table of @files (paths in @directory) as exiftool reads them back;
    returns how many carry a position, or None without exiftool."""
    names = [os.path.basename(path).decode("ascii") for path in files]
    records = exiftool_records(directory, names)
    if records is None:
        return None
    keys = ["Make", "Model", "Software", "SerialNumber", "GPSLatitude", "GPSLongitude",
            "GPSImgDirection"]
    formats = {"GPSLatitude": "{:.6f}", "GPSLongitude": "{:.6f}", "GPSImgDirection": "{:.1f}"}
    rows = [["file", "Make", "Model", "Software", "Serial", "Latitude", "Longitude", "Heading"]]
    with_position = 0
    for name, path in zip(names, files):
        record = records.get(name)
        if record is None:
            gone = not os.path.lexists(path)
            rows.append([name, "(gone)" if gone else "(no EXIF)"] + ["-"] * (len(keys) - 1))
            continue
        if record.get("GPSLatitude") is not None and record.get("GPSLongitude") is not None:
            with_position += 1
        row = [name]
        for key in keys:
            value = record.get(key)
            if value is None or value == "":
                row.append("-")
            elif key in formats:
                try:
                    row.append(formats[key].format(float(value)))
                except ValueError:
                    row.append(printable(str(value)))
            else:
                row.append(printable(str(value)))
        rows.append(row)
    rows = [[fit_width(text, CELL_COLUMNS) for text in row] for row in rows]
    widths = [max(display_width(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        cells = [text + " " * (width - display_width(text)) for text, width in zip(row, widths)]
        say("  ".join(cells).rstrip())
    return with_position


def shown_directory(directory):
    """@directory as a message shows it, followed by a '/'."""
    return printable(directory.rstrip(b"/"))


def report(directory, files):
    where = shown_directory(os.path.abspath(directory))
    say(f"\n{PROGRAM}: {len(files)} file(s) written into {where}/ by this run, their EXIF as "
        "exiftool reads it back:")
    with_position = print_table(directory, files)
    if with_position is not None:
        say(f"{PROGRAM}: {with_position} of {len(files)} files carry a position")


def run(argv):
    args = parse_args(argv)
    Gst.init(None)
    version = plugin_version()
    if args.version:
        if version is None:
            complain("GStreamer finds no exifmux plug-in: is it on GST_PLUGIN_PATH_1_0?")
            return EXIT_RUNTIME
        say(f"{PROGRAM} {version}")
        return 0

    snapshots = SnapshotDir(args.output)
    if stopping():
        complain("interrupted before the first frame")
        report(args.output, [])
        return EXIT_INTERRUPTED
    try:
        snapshots.open()
    except OSError as e:
        complain(f"cannot write into {printable(args.output)}: {error_text(e)}")
        return EXIT_RUNTIME

    def finish(ok, eos_sent=False):
        files = snapshots.published()
        if not files:
            snapshots.remove_created_if_empty()
        interrupted = INTERRUPT.raised
        if Output.closed and not interrupted:
            complain(f"standard output was closed; stopped after {len(files)} file(s)")
            return EXIT_RUNTIME
        if not ok:
            complain(f"the run failed after {len(files)} file(s)")
        elif not files and not interrupted:
            complain("no frame was written")
        elif interrupted and not files and not eos_sent:
            complain("interrupted before the first frame")
        # The table comes last: it is what the run has to show.
        report(args.output, files)
        if interrupted or INTERRUPT.raised:
            return EXIT_INTERRUPTED
        if not ok or not files:
            return EXIT_RUNTIME
        return 0

    factory = Vantrel.ExifFactory.new()
    factory.props.device_make = args.make or "Example Camera Works"
    factory.props.device_model = args.model or "Snapshot One"
    factory.props.device_software = args.software or f"{PROGRAM} {version or ''}".strip()
    factory.props.device_serial_num = args.serial or "SN-000001"
    fix = Vantrel.Data.new()

    writer = {"failed": False}
    pipeline = build_pipeline(args, factory, fix, snapshots, writer)
    if pipeline is None:
        if stopping():
            return finish(True)
        snapshots.remove_created_if_empty()
        return EXIT_RUNTIME
    say(f"{PROGRAM}: {args.frames} frame(s) into {shown_directory(args.output)}/, "
        "GPS from the simulated receiver")
    say(f"{PROGRAM}: identity: make \"{printable(factory.props.device_make, ECHO_LIMIT)}\", "
        f"model \"{printable(factory.props.device_model, ECHO_LIMIT)}\", "
        f"software \"{printable(factory.props.device_software, ECHO_LIMIT)}\", "
        f"serial \"{printable(factory.props.device_serial_num, ECHO_LIMIT)}\"")
    if stopping():
        return finish(True)
    receiver = SimulatedReceiver(fix)
    receiver.start()
    try:
        ok, eos_sent = run_pipeline(pipeline, args, fix, snapshots)
    finally:
        receiver.stop()
    return finish(ok, eos_sent)


def main(argv):
    # What cannot be shown in the terminal's character set is shown as '?'.
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(errors="replace")
    return run(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
