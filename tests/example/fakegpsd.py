# fakegpsd.py: a private gpsd on loopback fed with a recorded NMEA track
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Serve an NMEA log through a private gpsd, as gpsfake does.

Debian ships gpsfake's engine in python3-gps (the gps.fake module) and the
gpsfake program in gpsd-clients, which pulls in matplotlib and GTK; so this
drives the engine directly: gps.fake.TestSession
starts gpsd on a free loopback port with its own control socket, a FakePTY
plays the receiver, and a thread writes the log into it at a fixed pace, one
epoch (the sentences between two RMC sentences) per interval.

With cycle=True the track is driven to its end and back along itself, again
and again, the times counting on and the course turned round on the way
back, so that a long run sees no jump.

Each epoch played is varied by its number (vary_epoch): its time gains a
fraction of a second, and its altitude (above and below sea level in turn),
speed, DOPs and fix quality (DGPS every third epoch) are derived from the
number, so that no two reports close to each other agree in any of them. The
satellites in view are added, for gpsd's SKY reports, and sent first, so that
the SKY report of an epoch comes before its TPV report.

gpsd's own messages (such as the D-Bus error it gives where there is no
system bus) go to a log of the instance, not to the terminal.

Also usable from the command line, for trying the example by hand:

    /usr/bin/python3 fakegpsd.py [--port PORT] track.nmea

prints the port it serves on (a free one without --port) and the command that
runs vantrel-snapshot against it, and serves until Ctrl-C or SIGTERM; started
again with the same --port, it shows a client reconnecting.
"""

import argparse
import json
import os
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from gps import fake as gpsfake


def parse_track(path):
    """The fixes of the log's RMC sentences: (latitude, longitude, course)."""
    fixes = []
    with open(path, "r", encoding="ascii") as log:
        for line in log:
            if not line.startswith("$GPRMC"):
                continue
            fields = line.split("*")[0].split(",")
            if fields[2] != "A":
                continue
            lat = int(fields[3][:2]) + float(fields[3][2:]) / 60.0
            lon = int(fields[5][:3]) + float(fields[5][3:]) / 60.0
            if fields[4] == "S":
                lat = -lat
            if fields[6] == "W":
                lon = -lon
            fixes.append((lat, lon, float(fields[8])))
    return fixes


def nmea_checksum(body):
    """The checksum of a sentence's bytes between '$' and '*'."""
    value = 0
    for byte in body:
        value ^= byte
    return b"%02X" % value


def nmea_time(seconds):
    """hhmmss.ss for @seconds since midnight (wrapping at a day)."""
    seconds %= 86400
    return b"%02d%02d%05.2f" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def rewrite_epoch(epoch, seconds, backwards):
    """@epoch's sentences with the time @seconds since midnight and, when
    @backwards, the course turned round."""
    out = []
    for line in epoch:
        body, star, _ = line.strip().partition(b"*")
        fields = body.split(b",")
        if fields[0] in (b"$GPRMC", b"$GPGGA") and len(fields) > 1:
            fields[1] = nmea_time(seconds)
        if fields[0] == b"$GPRMC" and backwards and len(fields) > 8 and fields[8]:
            fields[8] = b"%.1f" % ((float(fields[8]) + 180.0) % 360.0)
        body = b",".join(fields)
        out.append(body + b"*" + nmea_checksum(body[1:]) + b"\r\n" if star else line)
    return out


# The satellites in view in every epoch: PRN, elevation, azimuth, SNR.
SATELLITES = [(4, 45, 120, 40), (5, 30, 60, 38), (9, 60, 200, 42), (12, 15, 300, 35),
              (17, 50, 30, 41), (20, 25, 250, 36), (24, 70, 150, 44), (25, 10, 330, 30)]


def sentence(fields):
    """A sentence of @fields (bytes, the first with its '$'), checksum and line end."""
    body = b",".join(fields)
    return body + b"*" + nmea_checksum(body[1:]) + b"\r\n"


def satellites_in_view():
    """GSV sentences for SATELLITES, four to a sentence."""
    count = (len(SATELLITES) + 3) // 4
    out = []
    for number in range(count):
        fields = [b"$GPGSV", b"%d" % count, b"%d" % (number + 1), b"%02d" % len(SATELLITES)]
        for satellite in SATELLITES[4 * number:4 * number + 4]:
            fields += [b"%02d" % value if i == 0 else b"%d" % value
                       for i, value in enumerate(satellite)]
        out.append(sentence(fields))
    return out


def varied(number):
    """The values epoch @number is played with: the fraction of a second
    added to its time, altitude above sea level in metres, speed in knots,
    PDOP, HDOP, and whether the fix is DGPS."""
    return {
        "fraction": (number * 37 % 100) / 100.0,
        "altitude": (12.5 + 0.75 * (number % 400)) * (-1 if number % 2 else 1),
        "knots": 10.0 + 0.37 * (number % 400),
        "pdop": 1.5 + 0.01 * (number % 200),
        "hdop": 0.9 + 0.01 * (number % 200),
        "dgps": number % 3 == 1,
    }


def vary_epoch(epoch, number):
    """@epoch with the values of varied(@number) and the satellites in view,
    its GSA and GSV sentences first."""
    values = varied(number)
    first, rest = [], []
    for line in epoch:
        body, star, _ = line.strip().partition(b"*")
        fields = body.split(b",")
        name = fields[0]
        if not star or name not in (b"$GPRMC", b"$GPGGA", b"$GPGSA"):
            rest.append(line)
            continue
        if name in (b"$GPRMC", b"$GPGGA") and len(fields[1]) >= 6:
            t = fields[1]
            seconds = int(t[0:2]) * 3600 + int(t[2:4]) * 60 + float(t[4:])
            fields[1] = nmea_time(seconds + values["fraction"])
        if name == b"$GPRMC" and len(fields) > 12:
            fields[7] = b"%.2f" % values["knots"]
            fields[12] = b"D" if values["dgps"] else b"A"
        if name == b"$GPGGA" and len(fields) > 9:
            fields[6] = b"2" if values["dgps"] else b"1"
            fields[9] = b"%.2f" % values["altitude"]
        if name == b"$GPGSA" and len(fields) > 16:
            fields[15] = b"%.2f" % values["pdop"]
            fields[16] = b"%.2f" % values["hdop"]
            first.append(sentence(fields))
            first += satellites_in_view()
            continue
        rest.append(sentence(fields))
    return first + rest


def epoch_seconds_of(epoch):
    """The time of day of @epoch's RMC sentence, in seconds; None without."""
    for line in epoch:
        fields = line.split(b",")
        if fields[0] == b"$GPRMC" and len(fields[1]) >= 6:
            t = fields[1]
            return int(t[0:2]) * 3600 + int(t[2:4]) * 60 + float(t[4:])
    return None


def epochs(sentences, cycle=False):
    """@sentences (lines of an NMEA log, as bytes) in epochs, each from one
    RMC sentence to the next; with @cycle, then back along the track and
    forth again without end, the times going on by the track's epoch
    interval and the course turned round on the way back."""
    track = [[]]
    for line in sentences:
        if line.startswith(b"#"):
            continue
        if line.startswith(b"$GPRMC") and track[-1]:
            track.append([])
        track[-1].append(line)
    yield from track
    if not cycle or len(track) < 2:
        return
    first, second = epoch_seconds_of(track[0]), epoch_seconds_of(track[1])
    step = (second - first) if first is not None and second is not None else 1.0
    period = 2 * len(track) - 2
    count = len(track)
    while True:
        leg = count % period
        index = leg if leg < len(track) else period - leg
        yield rewrite_epoch(track[index], (first or 0.0) + count * step,
                            backwards=leg >= len(track))
        count += 1


def free_port():
    """A loopback TCP port that nothing listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FakeGpsd:
    """A gpsd on 127.0.0.1:port reading a FakePTY that plays @track.

    Use as a context manager; stop_daemon() ends gpsd early, as when the
    service goes away while a client is connected; go_quiet() stops the
    receiver's sentences, unplug() takes the receiver from gpsd.
    """

    def __init__(self, track, epoch_seconds=0.25, cycle=False, port=None):
        self.track = track
        self.requested_port = port
        self.epoch_seconds = epoch_seconds
        self.cycle = cycle
        self.session = None
        self.port = None
        self._stop = threading.Event()
        self._quiet = threading.Event()
        self._feeder = None
        self._tmpdir = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        # The control socket goes into a directory of our own: the engine
        # names it after our pid under TMPDIR, which must not collide with a
        # concurrent run.
        # The engine reads TMPDIR once, when the session is made; the
        # programs under test must not inherit it.
        self._tmpdir = tempfile.TemporaryDirectory(prefix="fakegpsd-")
        self.log_path = os.path.join(self._tmpdir.name, "gpsd.log")
        saved = os.environ.get("TMPDIR")
        os.environ["TMPDIR"] = self._tmpdir.name
        try:
            # -n: poll the device at once, without waiting for a client.
            self.session = gpsfake.TestSession(
                options="-n", port=self.requested_port or free_port())
        finally:
            if saved is None:
                del os.environ["TMPDIR"]
            else:
                os.environ["TMPDIR"] = saved
        # gpsd inherits our stderr: it gets the log instead, for its whole
        # life.
        saved_stderr = os.dup(2)
        with open(self.log_path, "ab") as log:
            os.dup2(log.fileno(), 2)
        try:
            self.session.spawn()
        finally:
            os.dup2(saved_stderr, 2)
            os.close(saved_stderr)
        if not self.session.daemon.is_alive():
            raise RuntimeError("gpsd did not start: " + self.log())
        self.device = self.session.gps_add(self.track, speed=38400)
        self._gps = self.session.fakegpslist[self.device]
        self._feeder = threading.Thread(target=self._feed, daemon=True)
        self._feeder.start()
        self.port = self.session.port
        self._wait_listening()

    def _wait_listening(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("gpsd does not listen on port %d" % self.port)

    def log(self):
        """What gpsd wrote to its log so far."""
        try:
            with open(self.log_path, "r", encoding="utf-8", errors="replace") as log:
                return log.read()
        except OSError:
            return ""

    def _feed(self):
        for number, epoch in enumerate(epochs(self._gps.testload.sentences, self.cycle)):
            if self._stop.is_set() or self._quiet.is_set():
                return
            # Epochs are paced in real time.
            if number > 0 and self._stop.wait(self.epoch_seconds):
                return
            for line in vary_epoch(epoch, number):
                if self._quiet.is_set():
                    return
                try:
                    self._gps.read()  # drain what gpsd sent the "receiver"
                    self._gps.write(line)
                except OSError:
                    return

    def go_quiet(self):
        """The receiver sends nothing more; gpsd keeps it open."""
        self._quiet.set()
        self._feeder.join(timeout=5)

    def unplug(self):
        """gpsd closes the receiver, as when it is unplugged."""
        self.go_quiet()
        self.session.gps_remove(self.device)

    def stop_daemon(self):
        """Kills gpsd; clients see their connection close."""
        if self.session is not None and self.session.daemon is not None:
            self.session.daemon.kill()

    def stop(self):
        self._stop.set()
        if self._feeder is not None:
            self._feeder.join(timeout=5)
        if self.session is not None:
            self.session.cleanup()
            self.session = None
            # gpsfake's engine gives each gpsd a shared-memory segment keyed
            # by its port, which outlives the daemon.
            if self.port is not None:
                subprocess.run(["ipcrm", "-M", "0x4770%04X" % int(self.port)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               check=False)
        if self._tmpdir is not None:
            self._tmpdir.cleanup()
            self._tmpdir = None


class ReportLog:
    """The reports a client watching gpsd at 127.0.0.1:@port receives, in
    the order gpsd sends them, parsed, read on a thread of its own. Use as
    a context manager; the watch is on once it is entered."""

    def __init__(self, port):
        self.port = port
        self._reports = []
        self._changed = threading.Condition()
        self._sock = None
        self._reader = None

    def __enter__(self):
        self._sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self._sock.settimeout(None)
        self._sock.sendall(b'?WATCH={"enable":true,"json":true};\n')
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        with self._changed:
            if not self._changed.wait_for(
                    lambda: any(r.get("class") == "WATCH" for r in self._reports), 10):
                raise RuntimeError("gpsd does not answer ?WATCH")
        return self

    def __exit__(self, *exc):
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()
        self._reader.join(timeout=5)
        return False

    def _read(self):
        pending = b""
        while True:
            try:
                data = self._sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            *lines, pending = (pending + data).split(b"\n")
            with self._changed:
                self._reports += [json.loads(line) for line in lines if line.strip()]
                self._changed.notify_all()

    def reports(self):
        """The reports received so far."""
        with self._changed:
            return list(self._reports)


def serve_until_signalled(track, port=None):
    """Serves @track on @port (or a free one) until SIGINT or SIGTERM,
    telling the user how to use it."""
    ended = threading.Event()
    with FakeGpsd(track, cycle=True, port=port) as served:
        # gpsfake's engine puts handlers of its own on SIGINT and SIGTERM
        # that stop gpsd but not this program; ours end both.
        for signum in (signal.SIGINT, signal.SIGTERM):
            signal.signal(signum, lambda *_: ended.set())
        clone = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        build = os.path.join(clone, os.environ.get("BUILD_DIR", "build"))
        print("gpsd serves %s on 127.0.0.1:%d; Ctrl-C or SIGTERM ends it." % (track, served.port))
        print("In another shell, from any directory:")
        print("  GST_PLUGIN_PATH_1_0=%s %s --gpsd 127.0.0.1:%d"
              % (shlex.quote(os.path.join(build, "plugin")),
                 shlex.quote(os.path.join(build, "examples", "vantrel-snapshot")), served.port),
              flush=True)
        while not ended.wait(1):
            if not served.session.daemon.is_alive():
                sys.exit("fakegpsd.py: gpsd ended")
    print("fakegpsd.py: stopped", flush=True)


def port_number(text):
    if not text.isdigit() or not 1 <= int(text) <= 65535:
        raise argparse.ArgumentTypeError("a port from 1 to 65535, not %r" % text)
    return int(text)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="Serve an NMEA track through a private gpsd.")
    parser.add_argument("--port", type=port_number, help="the loopback port (default: a free one)")
    parser.add_argument("track", help="the NMEA log to play")
    arguments = parser.parse_args()
    serve_until_signalled(arguments.track, arguments.port)
