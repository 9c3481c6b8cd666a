# trajectory.py: a vehicle whose true position is known at every instant
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The true motion of a vehicle, as a function of GPS time (UTC seconds).

Positions are metres east and north of an origin; to_geodetic() and
to_local() convert to and from degrees with the same local tangent plane, so
a position read back from a frame compares with the true one exactly.
"""

import math

# WGS 84.
_A = 6378137.0
_E2 = 6.69437999014e-3

ORIGIN = (48.137, 11.575, 520.0)   # latitude, longitude, altitude MSL


def _radii(lat):
    s = math.sin(math.radians(lat))
    w = math.sqrt(1.0 - _E2 * s * s)
    meridian = _A * (1.0 - _E2) / (w * w * w)
    normal = _A / w
    return meridian, normal * math.cos(math.radians(lat))


_M, _P = _radii(ORIGIN[0])


def to_geodetic(east, north):
    """(latitude, longitude) in degrees of a point @east, @north metres
    from ORIGIN."""
    return (ORIGIN[0] + math.degrees(north / _M), ORIGIN[1] + math.degrees(east / _P))


def to_local(lat, lon):
    """(east, north) in metres of a point in degrees: to_geodetic()'s inverse."""
    return (math.radians(lon - ORIGIN[1]) * _P, math.radians(lat - ORIGIN[0]) * _M)


class State:
    """Where the vehicle is at one instant: metres east and north, speed
    over ground in m/s, course over ground in degrees from true north."""

    def __init__(self, east, north, speed, course):
        self.east, self.north, self.speed, self.course = east, north, speed, course % 360.0

    def position(self):
        return to_geodetic(self.east, self.north)


class Trajectory:
    """A case of motion that starts at @t0 (GPS time, seconds): the vehicle
    is already moving before it, so every fix has a true position."""

    name = None

    def __init__(self, t0):
        self.t0 = t0

    def at(self, t):
        raise NotImplementedError

    def stopped_since(self, t):
        """The instant since which the vehicle has stood still at @t, or
        None while it moves."""
        return None


class Straight(Trajectory):
    """20 m/s due north."""

    name = "straight"
    speed = 20.0

    def at(self, t):
        return State(0.0, self.speed * (t - self.t0), self.speed, 0.0)


class Braking(Trajectory):
    """20 m/s due north for @cruise seconds after t0, then 5 m/s² to a stop,
    then standing."""

    name = "braking"
    speed = 20.0
    deceleration = 5.0
    cruise = 2.0

    def stop_time(self):
        return self.t0 + self.cruise + self.speed / self.deceleration

    def at(self, t):
        brake = self.t0 + self.cruise
        if t <= brake:
            return State(0.0, self.speed * (t - self.t0), self.speed, 0.0)
        dt = min(t, self.stop_time()) - brake
        north = self.speed * self.cruise + self.speed * dt - 0.5 * self.deceleration * dt * dt
        return State(0.0, north, self.speed - self.deceleration * dt, 0.0)

    def stopped_since(self, t):
        stop = self.stop_time()
        return stop if t >= stop else None


class Turn(Trajectory):
    """A right-hand circle of radius 50 m at 20 m/s, heading north at t0."""

    name = "turn"
    speed = 20.0
    radius = 50.0

    def at(self, t):
        theta = self.speed / self.radius * (t - self.t0)
        return State(self.radius * (1.0 - math.cos(theta)), self.radius * math.sin(theta),
                     self.speed, math.degrees(theta))


CASES = {cls.name: cls for cls in (Straight, Braking, Turn)}
