/* exifmux: little-endian values written into the EXIF block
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

#ifndef EXIFMUX_EXIF_BYTES_H
#define EXIFMUX_EXIF_BYTES_H

#include <glib.h>

/* Byte by byte: the values in the block have no alignment. */
inline void
exif_put_u16 (guint8 *at, guint16 value)
{
  at[0] = guint8 (value);
  at[1] = guint8 (value >> 8);
}

inline void
exif_put_u32 (guint8 *at, guint32 value)
{
  at[0] = guint8 (value);
  at[1] = guint8 (value >> 8);
  at[2] = guint8 (value >> 16);
  at[3] = guint8 (value >> 24);
}

/* An unsigned rational: numerator, then denominator. */
inline void
exif_put_rational (guint8 *at, guint32 numerator, guint32 denominator)
{
  exif_put_u32 (at, numerator);
  exif_put_u32 (at + 4, denominator);
}

#endif /* EXIFMUX_EXIF_BYTES_H */
