#!/usr/bin/python3
# exifmux tests: a MAVLink sender that flies a simulated drone
# Copyright (C) 2027 The libvantrel authors
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Flies a circle of radius 50 m at 15 m/s, yaw along the track, and sends
what a flight controller would: GLOBAL_POSITION_INT at 10 Hz, ATTITUDE at
20 Hz, GPS_RAW_INT at 5 Hz, SYSTEM_TIME and HEARTBEAT at 1 Hz, as MAVLink 2
(zero-truncated) with some MAVLink 1 and signed frames, another system's
messages, corrupted and truncated frames mixed in. Over UDP to HOST:PORT,
or as a TCP server (the port bound is printed on the first line).

The truth: at the controller's boot time t (s), the angle is 0.3 t rad;
north = 50 cos, east = 50 sin around CENTRE; the boot is at --epoch (UTC
microseconds) in SYSTEM_TIME (--print-epoch prints it). The other vehicle,
system 2 (a PX4 HEARTBEAT), flies the same circle 0.01 degrees further
north at 100 m, with a 3D fix.

--hostile adds random bytes (up to --noise-rate bytes a second), a flood of
another system's frames, and frames whose length lies about their payload.
"""

import argparse
import math
import os
import random
import socket
import struct
import sys
import time

# CRC extras from MAVLink's common message definitions.
CRC_EXTRA = {0: 50, 2: 137, 24: 24, 30: 39, 33: 104}

RADIUS = 50.0
SPEED = 15.0
OMEGA = SPEED / RADIUS
CENTRE_LAT = 48.137
CENTRE_LON = 11.575
ALTITUDE = 520.0
EARTH = 6371008.8
GRAVITY = 9.80665
PITCH = 0.05


def crc16(data, crc=0xFFFF):
    for byte in data:
        tmp = byte ^ (crc & 0xFF)
        tmp = (tmp ^ (tmp << 4)) & 0xFF
        crc = ((crc >> 8) ^ (tmp << 8) ^ (tmp << 3) ^ (tmp >> 4)) & 0xFFFF
    return crc


class Framer:
    def __init__(self):
        self.seq = 0
        self.count = 0

    def frame(self, system, msgid, payload, version=2, signed=False, component=1):
        self.seq = (self.seq + 1) & 0xFF
        if version == 2:
            payload = payload.rstrip(b"\0") or b"\0"
            header = struct.pack("<BBBBBBBHB", 0xFD, len(payload), 1 if signed else 0, 0,
                                 self.seq, system, component, msgid & 0xFFFF, msgid >> 16)
        else:
            header = struct.pack("<BBBBBB", 0xFE, len(payload), self.seq, system, component, msgid)
        body = header + payload
        crc = crc16(bytes([CRC_EXTRA[msgid]]), crc16(body[1:]))
        out = body + struct.pack("<H", crc)
        if signed:
            out += bytes([1]) + os.urandom(12)
        return out


def truth(boot_s):
    """Latitude, longitude, vn, ve (m/s), yaw (rad) at boot time boot_s."""
    angle = OMEGA * boot_s
    north, east = RADIUS * math.cos(angle), RADIUS * math.sin(angle)
    lat = CENTRE_LAT + math.degrees(north / EARTH)
    lon = CENTRE_LON + math.degrees(east / (EARTH * math.cos(math.radians(CENTRE_LAT))))
    vn, ve = -SPEED * math.sin(angle), SPEED * math.cos(angle)
    return lat, lon, vn, ve, math.atan2(ve, vn)


def global_position(boot_ms, lat, lon, alt, vn, ve, yaw):
    hdg = int(round(math.degrees(yaw) % 360.0 * 100)) % 36000
    return struct.pack("<IiiiihhhH", boot_ms, int(round(lat * 1e7)), int(round(lon * 1e7)),
                       int(round(alt * 1000)), 30000, int(round(vn * 100)), int(round(ve * 100)),
                       0, hdg)


def gps_raw(boot_ms, lat, lon, extensions):
    base = struct.pack("<QiiiHHHHBB", boot_ms * 1000, int(round(lat * 1e7)),
                       int(round(lon * 1e7)), int(ALTITUDE * 1000), 90, 150, int(SPEED * 100),
                       0, 3, 14)
    if not extensions:
        return base
    return base + struct.pack("<iIIIIH", int(ALTITUDE * 1000) + 47000, 800, 1200, 300, 0, 0)


def attitude(boot_ms, yaw):
    roll = math.atan(SPEED * SPEED / (RADIUS * GRAVITY))
    return struct.pack("<Iffffff", boot_ms, roll, PITCH, yaw, 0.0, 0.0, OMEGA)


def heartbeat(autopilot, kind=2):
    return struct.pack("<IBBBBB", 0, kind, autopilot, 0x81, 4, 3)


def system_time(unix_us, boot_ms):
    return struct.pack("<QI", unix_us, boot_ms)


class Drone:
    """The frames of each 10 ms tick."""

    def __init__(self, args):
        self.args = args
        self.framer = Framer()
        self.rand = random.Random(23)
        self.tick = 0

    def mixed(self, system, msgid, payload, extensions_payload=None):
        """A frame of the stream: mostly MAVLink 2, every 7th MAVLink 1,
        every 5th signed; now and then a corrupted copy or a cut one ahead."""
        n = self.framer.count = self.framer.count + 1
        out = []
        if n % 11 == 0:
            bad = bytearray(self.framer.frame(system, msgid, payload))
            bad[len(bad) // 2] ^= 0x5A
            out.append(bytes(bad))
        if n % 13 == 0:
            cut = self.framer.frame(system, msgid, payload)
            out.append(cut[: len(cut) // 2])
        if n % 7 == 0:
            out.append(self.framer.frame(system, msgid, payload, version=1))
        else:
            out.append(self.framer.frame(system, msgid, extensions_payload or payload,
                                         signed=(n % 5 == 0)))
        return out

    def frames(self, boot_ms):
        t = self.tick
        self.tick += 1
        out = []
        lat, lon, vn, ve, yaw = truth(boot_ms / 1000.0)
        if t % 100 == 0:
            out += self.mixed(1, 0, heartbeat(3))
            # A ground station, and another vehicle, after this one.
            out.append(self.framer.frame(255, 0, heartbeat(8, 6)))
        if t % 100 == 50:
            out.append(self.framer.frame(2, 0, heartbeat(12)))
        if t % 100 == 1 and not self.args.no_system_time:
            out += self.mixed(1, 2, system_time(self.args.epoch + boot_ms * 1000, boot_ms))
        if t % 20 == 2:
            out += self.mixed(1, 24, gps_raw(boot_ms, lat, lon, False),
                              gps_raw(boot_ms, lat, lon, True))
            # The other vehicle's fix.
            out.append(self.framer.frame(2, 24, gps_raw(boot_ms, lat + 0.01, lon, True)))
        if t % 10 == 3:
            out += self.mixed(1, 33, global_position(boot_ms, lat, lon, ALTITUDE, vn, ve, yaw))
            # The other vehicle, 1 km away.
            out.append(self.framer.frame(2, 33, global_position(boot_ms, lat + 0.01, lon, 100.0,
                                                                 0.0, 0.0, 0.0)))
        if t % 5 == 4:
            out += self.mixed(1, 30, attitude(boot_ms, yaw))
        return out

    def hostile(self, boot_ms, budget):
        """Noise of about @budget bytes, a flood of system 7, a lying frame."""
        out = []
        if budget > 0:
            out.append(os.urandom(budget))
        for _ in range(20):
            out.append(self.framer.frame(7, 33, global_position(boot_ms, 10.0, 10.0, 5.0, 0, 0, 0)))
        if self.tick % 10 == 0:
            # A whole payload (a heading ends it) whose length says less.
            lie = bytearray(self.framer.frame(1, 33, global_position(boot_ms, -45.0, 100.0, 9.0,
                                                                      0, 0, 1.0)))
            assert lie[1] == 28
            lie[1] = 22
            out.append(bytes(lie))
        return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--udp", metavar="HOST:PORT")
    where.add_argument("--tcp-server", metavar="PORT", type=int)
    parser.add_argument("--duration", type=float, default=10.0)
    parser.add_argument("--epoch", type=int, default=None,
                        help="the controller's boot, UTC microseconds (default: now - boot)")
    parser.add_argument("--boot-ms", type=int, default=100000,
                        help="the controller's boot time at the start")
    parser.add_argument("--no-system-time", action="store_true",
                        help="send SYSTEM_TIME with time_unix_usec 0")
    parser.add_argument("--print-epoch", action="store_true",
                        help="print the epoch used on the first line (before a TCP port)")
    parser.add_argument("--hostile", action="store_true")
    parser.add_argument("--noise-rate", type=float, default=10e6)
    args = parser.parse_args()
    if args.epoch is None:
        args.epoch = int(time.time() * 1e6) - args.boot_ms * 1000
    if args.no_system_time:
        args.epoch = 0

    if args.print_epoch:
        print(args.epoch, flush=True)
    drone = Drone(args)
    if args.udp:
        host, _, port = args.udp.rpartition(":")
        sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_DGRAM)
        target = (host.strip("[]"), int(port))

        def send(parts):
            # Several frames to a datagram, as a router packs them; noise apart.
            datagram = b""
            for part in parts:
                if len(datagram) + len(part) > 1400:
                    if datagram:
                        sock.sendto(datagram, target)
                    datagram = b""
                if len(part) > 1400:
                    for at in range(0, len(part), 1400):
                        sock.sendto(part[at:at + 1400], target)
                else:
                    datagram += part
            if datagram:
                sock.sendto(datagram, target)
    else:
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", args.tcp_server))
        server.listen(1)
        print(server.getsockname()[1], flush=True)
        conn, _ = server.accept()

        def send(parts):
            conn.sendall(b"".join(parts))

    start = time.monotonic()
    tick = 0
    try:
        while True:
            elapsed = time.monotonic() - start
            if elapsed >= args.duration:
                break
            while tick * 0.01 <= elapsed:
                boot_ms = args.boot_ms + tick * 10
                parts = drone.frames(boot_ms)
                if args.hostile:
                    parts = drone.hostile(boot_ms, int(args.noise_rate * 0.01)) + parts
                send(parts)
                tick += 1
            time.sleep(max(0.0, tick * 0.01 - (time.monotonic() - start)))
    except (BrokenPipeError, ConnectionResetError):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
