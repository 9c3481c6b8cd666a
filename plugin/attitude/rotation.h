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

#ifndef EXIFMUX_ROTATION_H
#define EXIFMUX_ROTATION_H

#include <glib.h>

/* A rotation as a unit quaternion: from a frame's own axes to those of the
 * frame it lies in (a body's to north, east, down). */
struct Rotation
{
  gdouble w = 1.0, x = 0.0, y = 0.0, z = 0.0;
};

/* The Z-Y-X angles in degrees: about z by @yaw, then about the new y by
 * @pitch, then about the newest x by @roll. */
Rotation rotation_from_angles (gdouble yaw, gdouble pitch, gdouble roll);

/* The angles of @rotation: yaw in [0, 360), pitch in [-90, 90], roll in
 * (-180, 180]. With pitch at +-90 (within 1e-4 degrees) the roll is 0 and
 * the yaw carries the turn about the vertical. */
void rotation_to_angles (const Rotation &rotation, gdouble &yaw, gdouble &pitch, gdouble &roll);

/* Whether rotation_to_angles () gives @yaw, @pitch and @roll back (to
 * rounding) for their rotation: they lie in its ranges, the pitch clear of
 * +-90 by more than its band. */
bool rotation_angles_in_range (gdouble yaw, gdouble pitch, gdouble roll);

/* @outer then @inner: the rotation of a frame given in @inner's frame,
 * which @outer puts in its own. */
Rotation rotation_compose (const Rotation &outer, const Rotation &inner);

/* The turn from @a to @b the short way round, set up once: rotation_turn_at
 * () gives the rotation at @u of the way (0: @a, 1: @b; beyond: carried
 * on) at a constant rate. */
struct RotationTurn
{
  Rotation a, b;
  gdouble angle = 0.0, sin_angle = 0.0, cos_angle = 1.0;
  /* Nearly no turn: linear, then normalised. */
  bool linear = true;
};

RotationTurn rotation_turn (const Rotation &a, const Rotation &b);
Rotation rotation_turn_at (const RotationTurn &turn, gdouble u);

#endif /* EXIFMUX_ROTATION_H */
