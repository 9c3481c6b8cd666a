# hostilegpsd.py: a small server of gpsd's JSON protocol on loopback that
# misbehaves on request
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later
"""A gpsd that sends what a test tells it to.

It listens on 127.0.0.1 on a port of the system's choosing and speaks the
part of gpsd's protocol a watching client sees: a VERSION report when a
client connects, DEVICES and WATCH after the client's ?WATCH command, then
TPV and SKY reports. Each behaviour ("serve", "accept-once", "silent", "close") is
one way a server on another host can treat its clients; switch() changes
what is served while a client is connected.

Reports are dicts, written with json.dumps (which writes NaN and Infinity,
as a broken server might), or bytes, written as they are.
"""

import json
import socket
import threading
import time

VERSION = {"class": "VERSION", "release": "3.22", "rev": "3.22", "proto_major": 3,
           "proto_minor": 14}
DEVICES = {"class": "DEVICES", "devices": [{"class": "DEVICE", "path": "/dev/fake0",
                                             "activated": "2026-12-22T00:00:00.000Z"}]}
WATCH = {"class": "WATCH", "enable": True, "json": True}


def tpv(lat, lon, track=None, mode=3, **members):
    """A TPV report; @members (altMSL, alt, time, speed, eph, status) are
    added as they are."""
    report = {"class": "TPV", "device": "/dev/fake0", "mode": mode, "lat": lat, "lon": lon}
    if track is not None:
        report["track"] = track
    report.update(members)
    return report


def sky(pdop=None, hdop=None, satellites=0):
    """A SKY report with @satellites satellites in view."""
    report = {"class": "SKY", "device": "/dev/fake0",
              "satellites": [{"PRN": n + 1, "el": 45.0, "az": float(n), "ss": 40.0,
                              "used": True} for n in range(satellites)]}
    for name, value in (("pdop", pdop), ("hdop", hdop)):
        if value is not None:
            report[name] = value
    return report


def raw(report, **members):
    """@report as a line, with @members added as the JSON text given (which
    may be what json.dumps does not write, such as 1e999)."""
    text = json.dumps(report)[:-1]
    for name, value in members.items():
        text += ', "%s": %s' % (name, value)
    return text.encode("utf-8") + b"}\r\n"


def device(path, activated):
    """A DEVICE report; gpsd sends "activated":0 when it closes a device."""
    return {"class": "DEVICE", "path": path, "activated": activated}


def encode(report):
    if isinstance(report, bytes):
        return report
    return json.dumps(report).encode("utf-8") + b"\r\n"


class HostileGpsd:
    """Use as a context manager.

    behaviour:
      "serve"        every client gets VERSION, then @first once and @repeat
                     over and over, one report per @period seconds;
      "accept-once"  the first client is served for @serve_seconds and then
                     dropped; after that the port takes no new connection
                     (connecting to it hangs);
      "silent"       clients are accepted and never sent anything;
      "close"        clients are accepted and closed at once.
    restart_after: with "serve", after that many seconds every connection
    is closed and the port closed for @down_seconds, then served again.
    """

    def __init__(self, behaviour="serve", first=(), repeat=(), period=0.1, serve_seconds=1.0,
                 restart_after=None, down_seconds=1.0):
        self.behaviour = behaviour
        self.first = list(first)
        self.repeat = list(repeat)
        self.period = period
        self.serve_seconds = serve_seconds
        self.restart_after = restart_after
        self.down_seconds = down_seconds
        self.connections = 0
        self.port = None
        self._generation = 0
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._sockets = []
        self._listener = None
        self._threads = []

    def __enter__(self):
        self._listen(0)
        self._spawn(self._accept_loop)
        if self.restart_after is not None:
            self._spawn(self._restart)
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._close_all()
        for thread in self._threads:
            thread.join(timeout=5)
        return False

    def switch(self, first=(), repeat=()):
        """From now on, every client connected with "serve" gets @first once
        and then @repeat over and over, instead of what it got so far."""
        with self._lock:
            self.first, self.repeat = list(first), list(repeat)
            self._generation += 1

    def _spawn(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        thread.start()
        self._threads.append(thread)

    def _listen(self, port):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        # A backlog of 0 holds a single connection that is not accepted yet,
        # which "accept-once" uses to make further connections hang.
        listener.listen(0 if self.behaviour == "accept-once" else 8)
        listener.settimeout(0.1)
        self.port = listener.getsockname()[1]
        with self._lock:
            self._listener = listener
            self._sockets.append(listener)

    def _track(self, sock):
        with self._lock:
            self._sockets.append(sock)

    def _close_all(self):
        with self._lock:
            sockets, self._sockets = self._sockets, []
            self._listener = None
        for sock in sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()

    def _accept_loop(self):
        while not self._stop.is_set():
            with self._lock:
                listener = self._listener
            if listener is None:
                time.sleep(0.05)
                continue
            try:
                client, _ = listener.accept()
            except (socket.timeout, OSError):
                continue
            self.connections += 1
            self._track(client)
            if self.behaviour == "close":
                client.close()
            elif self.behaviour == "silent":
                pass
            elif self.behaviour == "accept-once":
                self._spawn(self._serve, client, self.serve_seconds)
                # Fill the accept queue and take nothing more: the kernel
                # drops the handshake of every later client.
                filler = socket.create_connection(("127.0.0.1", self.port))
                self._track(filler)
                return
            else:
                self._spawn(self._serve, client, None)

    def _serve(self, client, seconds):
        ends = None if seconds is None else time.monotonic() + seconds
        try:
            client.sendall(encode(VERSION))
            client.settimeout(2)
            command = client.recv(4096)
            if command.startswith(b"?WATCH"):
                client.sendall(encode(DEVICES) + encode(WATCH))
            generation = None
            while not self._stop.is_set() and (ends is None or time.monotonic() < ends):
                with self._lock:
                    if generation != self._generation:
                        generation = self._generation
                        repeat = self.repeat
                        reports = iter(self.first)
                report = next(reports, None)
                if report is None:
                    if not repeat:
                        self._stop.wait(self.period)
                        continue
                    reports = iter(repeat)
                    continue
                client.sendall(encode(report))
                self._stop.wait(self.period)
        except OSError:
            pass
        finally:
            try:
                client.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            client.close()

    def _restart(self):
        if self._stop.wait(self.restart_after):
            return
        port = self.port
        self._close_all()
        if self._stop.wait(self.down_seconds):
            return
        self._listen(port)
