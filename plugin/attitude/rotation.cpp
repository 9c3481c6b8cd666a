/* exifmux: rotations as unit quaternions, from and to Z-Y-X angles
 * Copyright (C) 2026 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * This library is distributed in the hope that it will be useful,
 * but WITHOUT ANY WARRANTY; without even the implied warranty of
 * MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the GNU
 * Lesser General Public License for more details.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#include "rotation.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr gdouble RADIANS = G_PI / 180.0;
/* Within this of +-90 degrees the pitch is taken as straight up or down. */
constexpr gdouble VERTICAL_DEGREES = 1e-4;

Rotation
normalised (const Rotation &q)
{
  const gdouble norm = std::sqrt (q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  return { q.w / norm, q.x / norm, q.y / norm, q.z / norm };
}

} // namespace

Rotation
rotation_from_angles (gdouble yaw, gdouble pitch, gdouble roll)
{
  const gdouble cy = std::cos (yaw * RADIANS / 2), sy = std::sin (yaw * RADIANS / 2);
  const gdouble cp = std::cos (pitch * RADIANS / 2), sp = std::sin (pitch * RADIANS / 2);
  const gdouble cr = std::cos (roll * RADIANS / 2), sr = std::sin (roll * RADIANS / 2);
  return { cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
    cr * cp * sy - sr * sp * cy };
}

void
rotation_to_angles (const Rotation &rotation, gdouble &yaw, gdouble &pitch, gdouble &roll)
{
  const Rotation q = normalised (rotation);
  /* The matrix's first column and last row: (cos yaw cos pitch, sin yaw
   * cos pitch, -sin pitch) and (-sin pitch, cos pitch sin roll, cos pitch
   * cos roll). */
  const gdouble m00 = 1.0 - 2.0 * (q.y * q.y + q.z * q.z), m10 = 2.0 * (q.x * q.y + q.w * q.z);
  const gdouble m20 = 2.0 * (q.x * q.z - q.w * q.y);
  const gdouble m21 = 2.0 * (q.y * q.z + q.w * q.x), m22 = 1.0 - 2.0 * (q.x * q.x + q.y * q.y);
  /* Both within [-1, 1]: no overflow for hypot () to guard against. */
  const gdouble cos_pitch = std::sqrt (m21 * m21 + m22 * m22);
  pitch = std::atan2 (-m20, cos_pitch) / RADIANS;
  gdouble yaw_radians;
  if (cos_pitch < std::sin (VERTICAL_DEGREES * RADIANS)) {
    /* Looking straight up or down the z axis: yaw and roll turn about the
     * same axis; all of it is yaw, from the second column. */
    pitch = m20 < 0.0 ? 90.0 : -90.0;
    roll = 0.0;
    yaw_radians = std::atan2 (-2.0 * (q.x * q.y - q.w * q.z), 1.0 - 2.0 * (q.x * q.x + q.z * q.z));
  } else {
    roll = std::atan2 (m21, m22) / RADIANS;
    yaw_radians = std::atan2 (m10, m00);
  }
  /* atan2 () gives -180 to 180; adding 0 turns -0 into 0. */
  yaw = yaw_radians / RADIANS + 0.0;
  if (yaw < 0.0)
    yaw += 360.0;
  if (yaw >= 360.0)
    yaw = 0.0;
  if (roll <= -180.0)
    roll = 180.0;
}

bool
rotation_angles_in_range (gdouble yaw, gdouble pitch, gdouble roll)
{
  /* Ten times the band: clear of it whatever the rounding. */
  return yaw >= 0.0 && yaw < 360.0 && std::fabs (pitch) < 90.0 - 10 * VERTICAL_DEGREES &&
         roll > -180.0 && roll <= 180.0;
}

Rotation
rotation_compose (const Rotation &a, const Rotation &b)
{
  return { a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
    a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
    a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w };
}

RotationTurn
rotation_turn (const Rotation &a, const Rotation &from_b)
{
  RotationTurn turn;
  turn.a = a;
  turn.b = from_b;
  Rotation &b = turn.b;
  gdouble dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  /* q and -q are the same rotation: the nearer one is the short way. */
  if (dot < 0.0) {
    b = { -b.w, -b.x, -b.y, -b.z };
    dot = -dot;
  }
  if (dot < 0.9999) {
    turn.linear = false;
    turn.angle = std::acos (std::min (dot, 1.0));
    turn.sin_angle = std::sin (turn.angle);
    turn.cos_angle = dot;
  }
  return turn;
}

Rotation
rotation_turn_at (const RotationTurn &turn, gdouble u)
{
  gdouble ka = 1.0 - u, kb = u;
  if (!turn.linear) {
    /* sin ((1 - u) angle) from the sine and cosine of u angle. */
    const gdouble s = std::sin (u * turn.angle), c = std::cos (u * turn.angle);
    ka = c - turn.cos_angle * s / turn.sin_angle;
    kb = s / turn.sin_angle;
  }
  const Rotation &a = turn.a, &b = turn.b;
  return normalised (
      { ka * a.w + kb * b.w, ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z });
}
