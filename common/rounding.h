/* libvantrel: rounding to the nearest integer without a call into libm
 * Copyright (C) 2027 The libvantrel authors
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

#ifndef EXIFMUX_ROUNDING_H
#define EXIFMUX_ROUNDING_H

#include <glib.h>

#include <cmath>

/* std::llround (@value): halves away from zero. A frame's writers round a
 * dozen values, and llround () is a call into libm on x86-64; below 2^52 a
 * double's fraction is exact, so truncating and looking at what is left
 * gives the same integer inline. NaN, infinities and larger values go to
 * llround () itself. */
inline gint64
round_half_away (gdouble value)
{
  constexpr gdouble EXACT_FRACTIONS = 4503599627370496.0; /* 2^52 */
  if (!(std::fabs (value) < EXACT_FRACTIONS))
    return std::llround (value);
  const auto whole = static_cast<gint64> (value);
  const gdouble fraction = value - static_cast<gdouble> (whole);
  if (fraction >= 0.5)
    return whole + 1;
  if (fraction <= -0.5)
    return whole - 1;
  return whole;
}

#endif /* EXIFMUX_ROUNDING_H */
