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

Debian ships gpsfake's engine (the gps.fake module of python3-gps) but not
the gpsfake program, so this drives the engine directly: gps.fake.TestSession
starts gpsd on a free loopback port with its own control socket, a FakePTY
plays the receiver, and a thread writes the log into it at a fixed pace, one
epoch (the sentences between two RMC sentences) per interval.

Also usable from the command line, for trying the example by hand:

    /usr/bin/python3 fakegpsd.py track.nmea

prints the port it got and the command that runs vantrel-snapshot against it,
and serves until Ctrl-C or SIGTERM.
"""

import os
import shlex
import signal
import socket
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

    def __init__(self, track, epoch_seconds=0.25, cycle=False):
        self.track = track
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
        saved = os.environ.get("TMPDIR")
        os.environ["TMPDIR"] = self._tmpdir.name
        try:
            # -n: poll the device at once, without waiting for a client.
            self.session = gpsfake.TestSession(options="-n", port=free_port())
        finally:
            if saved is None:
                del os.environ["TMPDIR"]
            else:
                os.environ["TMPDIR"] = saved
        self.session.spawn()
        if not self.session.daemon.is_alive():
            raise RuntimeError("gpsd did not start")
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

    def _feed(self):
        sentences = self._gps.testload.sentences
        index = 0
        while not self._stop.is_set() and not self._quiet.is_set():
            if index == len(sentences):
                if not self.cycle:
                    return
                index = 0
            line = sentences[index]
            # A new epoch starts with RMC: pace the epochs in real time.
            if line.startswith(b"$GPRMC") and index > 0 and self._stop.wait(self.epoch_seconds):
                return
            try:
                self._gps.read()  # drain what gpsd sent the "receiver"
                self._gps.write(line)
            except OSError:
                return
            index += 1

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
        if self._tmpdir is not None:
            self._tmpdir.cleanup()
            self._tmpdir = None


def serve_until_signalled(track):
    """Serves @track until SIGINT or SIGTERM, telling the user how to use it."""
    ended = threading.Event()
    with FakeGpsd(track, cycle=True) as served:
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


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: fakegpsd.py TRACK.nmea")
    serve_until_signalled(sys.argv[1])
