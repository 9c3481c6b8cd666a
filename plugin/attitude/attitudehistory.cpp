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

#include "attitudehistory.h"

void
AttitudeHistory::add (const AttitudeSample &given)
{
  const HeldAttitude sample{ given, rotation_from_angles (given.yaw, given.pitch, given.roll) };
  if (HeldAttitude *same =
          held ([&] (const HeldAttitude &h) { return h.instant_us == sample.instant_us; }))
    *same = sample;
  else
    append (sample);
}
