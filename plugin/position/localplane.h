/* exifmux: a local east/north plane around one position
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


#ifndef EXIFMUX_LOCAL_PLANE_H
#define EXIFMUX_LOCAL_PLANE_H

#include <glib.h>

/* The plane tangent to the WGS84 ellipsoid at an origin, in metres east
 * and north, on the radii of curvature there: within a centimetre of the
 * ground distance over a few hundred metres. */
class LocalPlane
{
public:
  LocalPlane (gdouble latitude, gdouble longitude, gdouble altitude = 0.0);

  /* Degrees to metres from the origin, longitude the short way round. */
  void to_local (gdouble latitude, gdouble longitude, gdouble &east, gdouble &north) const;
  /* Metres from the origin to degrees, latitude within +-90, longitude
   * within +-180. */
  void to_geodetic (gdouble east, gdouble north, gdouble &latitude, gdouble &longitude) const;

private:
  gdouble latitude_, longitude_;
  /* Metres per radian north and east. */
  gdouble north_scale_, east_scale_;
};

#endif /* EXIFMUX_LOCAL_PLANE_H */
