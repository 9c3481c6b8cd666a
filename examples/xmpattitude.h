/* vantrel-snapshot: the camera's attitude a JPEG file's XMP packet carries
 * Copyright (C) 2027 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef VANTREL_SNAPSHOT_XMP_ATTITUDE_H
#define VANTREL_SNAPSHOT_XMP_ATTITUDE_H

#include <cstddef>
#include <string>

/* Camera:Yaw, Camera:Pitch and Camera:Roll (namespace
 * http://pix4d.com/camera/1.0/), degrees; a has_ flag is false where the
 * packet has no such number. */
struct CameraAttitude
{
  bool has_yaw = false, has_pitch = false, has_roll = false;
  double yaw = 0.0, pitch = 0.0, roll = 0.0;
};

/* The angles of the XMP packet @packet (@size bytes), as attributes of an
 * rdf:Description or as its simple properties; the first of each counts.
 * A packet that is not well-formed XML gives none. */
CameraAttitude xmp_camera_attitude (const char *packet, size_t size);

/* The angles in the standard XMP segment of the JPEG file @path, looked for
 * among the segments before the image data; none when the file has none. */
CameraAttitude read_camera_attitude (const std::string &path);

#endif /* VANTREL_SNAPSHOT_XMP_ATTITUDE_H */
