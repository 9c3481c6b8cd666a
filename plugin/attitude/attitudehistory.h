/* exifmux: the recent attitude samples of one source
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

#ifndef EXIFMUX_ATTITUDE_HISTORY_H
#define EXIFMUX_ATTITUDE_HISTORY_H

#include "attitudesample.h"
#include "rotation.h"
#include "samplering.h"

/* A sample as a history holds it: its angles also as a rotation
 * (rotation_from_angles ()), made once when it joined, on the connection's
 * thread, so that no frame makes it again. */
struct HeldAttitude : AttitudeSample
{
  Rotation rotation;
};

/* The attitude samples of the last max(timeout, 5 s): 5 s of a 25 Hz
 * source at least (samplering.h). */
class AttitudeHistory : public SampleRing<HeldAttitude, 128>
{
public:
  /* A sample of the instant of one held replaces it; one newer than the
   * newest is appended; one older, of no instant held, starts the history
   * again. */
  void add (const AttitudeSample &sample);
};

#endif /* EXIFMUX_ATTITUDE_HISTORY_H */
