/* exifmux: the tag the element registers for the EXIF fields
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

#ifndef EXIFMUX_SERIAL_TAG_H
#define EXIFMUX_SERIAL_TAG_H

/**
 * GST_EXIF_MUX_TAG_SERIAL:
 *
 * The device's serial number (string), written as BodySerialNumber.
 * Registered when the plug-in is loaded.
 */
#define GST_EXIF_MUX_TAG_SERIAL "exif-mux-serial"

#endif /* EXIFMUX_SERIAL_TAG_H */
