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


#include "localplane.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr gdouble WGS84_A = 6378137.0;
constexpr gdouble WGS84_F = 1.0 / 298.257223563;
constexpr gdouble WGS84_E2 = WGS84_F * (2.0 - WGS84_F);
/* At a pole the east scale would be none. */
constexpr gdouble MIN_COS_LATITUDE = 1e-9;

gdouble
radians (gdouble degrees)
{
  return degrees * G_PI / 180.0;
}

gdouble
degrees (gdouble radians)
{
  return radians * 180.0 / G_PI;
}

/* @longitude_difference in degrees, within +-180: as it is when it is
 * already, which is what the remainder gives then too. */
gdouble
wrap (gdouble longitude_difference)
{
  if (std::fabs (longitude_difference) <= 180.0)
    return longitude_difference;
  return std::remainder (longitude_difference, 360.0);
}

} // namespace

LocalPlane::LocalPlane (gdouble latitude, gdouble longitude, gdouble altitude)
    : latitude_ (latitude), longitude_ (longitude)
{
  const gdouble sin_latitude = std::sin (radians (latitude));
  const gdouble w = std::sqrt (1.0 - WGS84_E2 * sin_latitude * sin_latitude);
  const gdouble meridian = WGS84_A * (1.0 - WGS84_E2) / (w * w * w);
  const gdouble prime_vertical = WGS84_A / w;
  north_scale_ = meridian + altitude;
  east_scale_ =
      (prime_vertical + altitude) * std::max (std::cos (radians (latitude)), MIN_COS_LATITUDE);
}

void
LocalPlane::to_local (gdouble latitude, gdouble longitude, gdouble &east, gdouble &north) const
{
  north = radians (latitude - latitude_) * north_scale_;
  east = radians (wrap (longitude - longitude_)) * east_scale_;
}

void
LocalPlane::to_geodetic (gdouble east, gdouble north, gdouble &latitude, gdouble &longitude) const
{
  latitude = std::clamp (latitude_ + degrees (north / north_scale_), -90.0, 90.0);
  longitude = wrap (longitude_ + degrees (east / east_scale_));
  if (longitude == -180.0)
    longitude = 180.0;
}
