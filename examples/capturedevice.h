/* vantrel-snapshot: is a path a camera the program can take frames from?
 * Copyright (C) 2026 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef VANTREL_SNAPSHOT_CAPTUREDEVICE_H
#define VANTREL_SNAPSHOT_CAPTUREDEVICE_H

#include <string>

/* True when @path is a V4L2 device that captures video. Otherwise false,
 * with @error set to one plain sentence that says why. */
bool check_capture_device (const std::string &path, std::string &error);

#endif /* VANTREL_SNAPSHOT_CAPTUREDEVICE_H */
