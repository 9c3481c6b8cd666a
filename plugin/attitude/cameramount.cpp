/* exifmux: the camera's mount on the vehicle, and the camera's attitude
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

#include "cameramount.h"

#include "rotation.h"

#include <cmath>
#include <cstring>

namespace {

/* One decimal number, spaces around it allowed: [-+]DIGITS[.DIGITS] or
 * [-+].DIGITS, up to @end. */
bool
parse_decimal (const char *start, const char *end, gdouble &value)
{
  while (start < end && *start == ' ')
    start++;
  while (end > start && end[-1] == ' ')
    end--;
  const char *p = start;
  if (p < end && (*p == '-' || *p == '+'))
    p++;
  size_t digits = 0;
  while (p < end && g_ascii_isdigit (*p)) {
    p++;
    digits++;
  }
  if (p < end && *p == '.') {
    p++;
    while (p < end && g_ascii_isdigit (*p)) {
      p++;
      digits++;
    }
  }
  if (digits == 0 || p != end || end - start > 32)
    return false;
  const std::string number (start, end);
  value = g_ascii_strtod (number.c_str (), nullptr);
  return std::isfinite (value);
}

} // namespace

bool
camera_mount_parse (const char *text, CameraMount &mount, std::string &error)
{
  static const char *const names[] = { "yaw", "pitch", "roll" };
  static const gdouble limits[] = { 360.0, 180.0, 180.0 };
  if (text == nullptr) {
    error = "no camera mount given; it is YAW,PITCH,ROLL in degrees, e.g. \"0,-90,0\"";
    return false;
  }
  gdouble values[3];
  const char *from = text;
  for (int i = 0; i < 3; i++) {
    const char *comma = strchr (from, ',');
    const char *end = comma != nullptr ? comma : from + strlen (from);
    if ((i < 2) != (comma != nullptr) || !parse_decimal (from, end, values[i])) {
      error = "the camera mount is YAW,PITCH,ROLL in degrees, three decimal numbers, "
              "e.g. \"0,-90,0\"";
      return false;
    }
    if (std::fabs (values[i]) > limits[i]) {
      g_autofree gchar *text_error = g_strdup_printf (
          "the camera mount's %s must be from %g to %g degrees", names[i], -limits[i], limits[i]);
      error = text_error;
      return false;
    }
    from = end + 1;
  }
  mount = { values[0], values[1], values[2] };
  return true;
}

CameraTurn
camera_turn (const CameraMount &mount)
{
  CameraTurn turn;
  const Rotation written_in_camera = rotation_from_angles (0.0, 90.0, 0.0);
  const Rotation &q = turn.rotation = rotation_compose (
      rotation_from_angles (mount.yaw, mount.pitch, mount.roll), written_in_camera);
  constexpr gdouble ROUNDING = 1e-12;
  turn.identity = std::fabs (std::fabs (q.w) - 1.0) < ROUNDING && std::fabs (q.x) < ROUNDING &&
                  std::fabs (q.y) < ROUNDING && std::fabs (q.z) < ROUNDING;
  return turn;
}

CameraAttitude
camera_attitude (const AttitudeSample &vehicle, const CameraTurn &turned)
{
  CameraAttitude attitude;
  if (turned.identity && rotation_angles_in_range (vehicle.yaw, vehicle.pitch, vehicle.roll)) {
    attitude.yaw = vehicle.yaw;
    attitude.pitch = vehicle.pitch;
    attitude.roll = vehicle.roll;
    return attitude;
  }
  const Rotation body = rotation_from_angles (vehicle.yaw, vehicle.pitch, vehicle.roll);
  rotation_to_angles (
      rotation_compose (body, turned.rotation), attitude.yaw, attitude.pitch, attitude.roll);
  return attitude;
}
