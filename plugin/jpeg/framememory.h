/* exifmux: the memory of output frames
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

#ifndef EXIFMUX_FRAME_MEMORY_H
#define EXIFMUX_FRAME_MEMORY_H

#include <gst/gst.h>

G_BEGIN_DECLS

/**
 * GstExifMuxAllocator:
 *
 * Makes the head memories of exifmux's output frames. Each element has one
 * of its own, so that streams do not all take and drop references on one
 * process-wide allocator at every frame.
 */
#define GST_TYPE_EXIF_MUX_ALLOCATOR (gst_exif_mux_allocator_get_type ())
G_DECLARE_FINAL_TYPE (
    GstExifMuxAllocator, gst_exif_mux_allocator, GST, EXIF_MUX_ALLOCATOR, GstAllocator)

GstAllocator *gst_exif_mux_allocator_new (void);

/* Writes @size bytes into @head, a memory of the allocator, when its
 * reference is the caller's alone (no buffer or share holds it, so no frame
 * pushed with it can still be read) and its size is @size. Returns FALSE,
 * changing nothing, otherwise. */
gboolean gst_exif_mux_allocator_rewrite (GstMemory *head, const guint8 *bytes, gsize size);

G_END_DECLS

#endif /* EXIFMUX_FRAME_MEMORY_H */
