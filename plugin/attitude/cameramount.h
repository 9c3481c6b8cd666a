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

#ifndef EXIFMUX_CAMERA_MOUNT_H
#define EXIFMUX_CAMERA_MOUNT_H

#include "attitudesample.h"
#include "rotation.h"

#include <glib.h>

#include <string>

/*
 * The mount: the camera's Z-Y-X angles in degrees relative to the vehicle's
 * body, the camera's own axes being x along its optical axis, y to the
 * image's right, z to the image's bottom. At 0,0,0 it looks along the nose,
 * upright; pitch -90 turns it to look straight down, the top of the image
 * toward the nose ("0,-90,0", the survey case, the default); yaw 90 turns it
 * to the right wing.
 *
 * The camera's attitude is written in the convention of the Camera:Yaw,
 * Camera:Pitch, Camera:Roll that photogrammetry reads (OpenDroneMap's
 * opendm/photo.py, ODM_Photo.compute_opk): the Z-Y-X angles of a frame whose
 * x is the top of the image, y its right and z the optical axis, against
 * north, east, down. So at 0,0,0 the camera looks straight down with the top
 * of the image to the north; yaw is the direction of the top of the image
 * (of the view, looking forward), clockwise from north; pitch 0 is nadir and
 * +90 looking forward, level; roll positive turns the view to the left (the
 * right side of the image down). A vehicle level and flying north with the
 * default mount gives 0,0,0; yawed 90 degrees, 90,0,0; the body's own angles
 * are the camera's for that mount.
 */
struct CameraMount
{
  gdouble yaw = 0.0;
  gdouble pitch = -90.0;
  gdouble roll = 0.0;
};

constexpr char CAMERA_MOUNT_DEFAULT[] = "0,-90,0";

/* "YAW,PITCH,ROLL": three decimal numbers in degrees ("-12.5"; no exponent,
 * no hexadecimal, no infinity; spaces around each allowed), yaw -360 to
 * 360, pitch and roll -180 to 180. False, with @error saying what is wrong
 * in a sentence, for anything else. */
bool camera_mount_parse (const char *text, CameraMount &mount, std::string &error);

/* The camera's attitude (above) on @vehicle's body: yaw in [0, 360), pitch
 * in [-90, 90], roll in (-180, 180]. With pitch at +-90 the roll is 0. */
struct CameraAttitude
{
  gdouble yaw = 0.0;
  gdouble pitch = 0.0;
  gdouble roll = 0.0;
};

/* The frame the angles are written in, in the body's: the mount, then the
 * camera's axes (optical axis, image right, image bottom) turned into
 * those of the written frame (image top, image right, optical axis), a
 * quarter turn about the image's right. Made once per mount. */
struct CameraTurn
{
  Rotation rotation;
  /* No turn (the default mount): the written angles are the body's. */
  bool identity = false;
};

CameraTurn camera_turn (const CameraMount &mount);

CameraAttitude camera_attitude (const AttitudeSample &vehicle, const CameraTurn &turn);
inline CameraAttitude
camera_attitude (const AttitudeSample &vehicle, const CameraMount &mount)
{
  return camera_attitude (vehicle, camera_turn (mount));
}

#endif /* EXIFMUX_CAMERA_MOUNT_H */
