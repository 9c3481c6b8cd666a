/* vantrel-snapshot: is a path a camera the program can take frames from?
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

#include "capturedevice.h"
#include "printable.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool
check_capture_device (const std::string &path, std::string &error)
{
  const std::string shown = printable (path);
  struct stat st;
  if (g_stat (path.c_str (), &st) != 0) {
    error = "there is no camera at " + shown + " (" + g_strerror (errno) + ").";
    return false;
  }
  if (!S_ISCHR (st.st_mode)) {
    error = shown + " is not a V4L2 capture device.";
    return false;
  }
  /* Non-blocking, so that a device of another kind cannot hold the program
   * up in open (). */
  const int fd = open (path.c_str (), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = "the camera at " + shown + " cannot be opened (" + g_strerror (errno) + ").";
    return false;
  }
  struct v4l2_capability caps;
  memset (&caps, 0, sizeof caps);
  int result;
  do
    result = ioctl (fd, VIDIOC_QUERYCAP, &caps);
  while (result != 0 && errno == EINTR);
  close (fd);
  const guint32 offered =
      (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
  if (result != 0 || (offered & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) == 0) {
    error = shown + " is not a V4L2 capture device.";
    return false;
  }
  return true;
}
