# nmea.py: a receiver's NMEA 0183 output for a trajectory, written into a pty
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later
"""One epoch a second on whole seconds of GPS time, as a receiver reports it:
RMC, GGA and GSA (and GST with --gst), written @delay seconds after the
epoch's instant. GPS time is the system's real-time clock plus @clock_shift
seconds, so a shift of 7200 is a receiver two hours ahead of a system clock
that was never set."""

import datetime
import errno
import math
import os
import threading
import time
import tty

KNOTS = 3600.0 / 1852.0
GEOID_SEPARATION = 47.5
HDOP, VDOP, PDOP = 0.9, 1.2, 1.5
# 1-sigma deviations in GST: latitude, longitude, altitude (metres).
GST_DEVIATIONS = (0.8, 0.6, 1.5)


def checksum(body):
    value = 0
    for byte in body.encode("ascii"):
        value ^= byte
    return "%02X" % value


def sentence(body):
    return "$%s*%s\r\n" % (body, checksum(body))


def _angle(value, degree_digits, hemispheres):
    hemisphere = hemispheres[0] if value >= 0 else hemispheres[1]
    value = abs(value)
    degrees = int(value)
    minutes = (value - degrees) * 60.0
    if round(minutes, 6) >= 60.0:
        degrees, minutes = degrees + 1, 0.0
    return "%0*d%09.6f" % (degree_digits, degrees, minutes), hemisphere


def epoch_sentences(when, state, altitude, gst=False):
    """The sentences of the epoch at @when (a UTC datetime) with the vehicle
    in @state (a trajectory.State)."""
    lat, lon = state.position()
    lat_text, ns = _angle(lat, 2, "NS")
    lon_text, ew = _angle(lon, 3, "EW")
    hms = when.strftime("%H%M%S") + ".%02d" % (when.microsecond // 10000)
    out = [
        "GPRMC,%s,A,%s,%s,%s,%s,%.3f,%.2f,%s,,,A" % (
            hms, lat_text, ns, lon_text, ew, state.speed * KNOTS, state.course,
            when.strftime("%d%m%y")),
        "GPGGA,%s,%s,%s,%s,%s,1,10,%.1f,%.2f,M,%.1f,M,," % (
            hms, lat_text, ns, lon_text, ew, HDOP, altitude, GEOID_SEPARATION),
        "GPGSA,A,3,02,05,07,09,13,15,18,20,25,29,,,%.1f,%.1f,%.1f" % (PDOP, HDOP, VDOP),
    ]
    if gst:
        lat_dev, lon_dev, alt_dev = GST_DEVIATIONS
        out.append("GPGST,%s,1.2,%.2f,%.2f,0.0,%.2f,%.2f,%.2f" % (
            hms, max(lat_dev, lon_dev), min(lat_dev, lon_dev), lat_dev, lon_dev, alt_dev))
    return "".join(sentence(body) for body in out)


class Feed:
    """A pty whose slave is the receiver gpsd reads; a thread writes the
    epochs of @trajectory into its master. Use as a context manager: leaving
    it stops the thread and closes the pty."""

    def __init__(self, trajectory, delay=0.15, clock_shift=0.0, gst=False,
                 altitude=None, stop_after=None):
        from trajectory import ORIGIN
        self.trajectory = trajectory
        self.delay = delay
        self.clock_shift = clock_shift
        self.gst = gst
        self.altitude = ORIGIN[2] if altitude is None else altitude
        self.stop_after = stop_after      # GPS time after which no epoch is sent
        self.written = []                 # (GPS time of the epoch, system time written)
        self.errors = []
        self._stop = threading.Event()
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        # Raw, no echo: what is written reaches gpsd byte for byte.
        tty.setraw(self.slave)
        os.chmod(self.path, 0o666)
        os.set_blocking(self.master, False)
        self._thread = threading.Thread(target=self._run, name="nmea-feed", daemon=True)

    def gps_time(self, system_time=None):
        return (time.time() if system_time is None else system_time) + self.clock_shift

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join(5)
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        self.master = self.slave = -1

    def _drain(self):
        # Whatever gpsd writes to its device (nothing with -b) is discarded.
        try:
            while os.read(self.master, 4096):
                pass
        except OSError:
            pass

    def _run(self):
        epoch = math.floor(self.gps_time()) + 1
        while not self._stop.is_set():
            if self.stop_after is not None and epoch > self.stop_after:
                self._stop.wait(0.1)
                self._drain()
                continue
            due = epoch - self.clock_shift + self.delay
            while not self._stop.is_set():
                left = due - time.time()
                if left <= 0:
                    break
                self._stop.wait(min(left, 0.05))
            if self._stop.is_set():
                return
            when = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
            data = epoch_sentences(when, self.trajectory.at(epoch), self.altitude,
                                   self.gst).encode("ascii")
            try:
                os.write(self.master, data)
                self.written.append((epoch, time.time()))
            except OSError as e:
                # A full pty (no reader yet) loses the epoch, as a serial
                # line would.
                if e.errno != errno.EAGAIN:
                    self.errors.append(str(e))
                    return
            self._drain()
            epoch += 1
