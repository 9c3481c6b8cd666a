/* exifmux: the head of an output frame and the frame's assembly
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

#ifndef EXIFMUX_FRAME_HEAD_H
#define EXIFMUX_FRAME_HEAD_H

#include "jpegheader.h"
#include "xmppacket.h"

#include "gstref.h"

#include <gst/gst.h>

#include <vector>

/* The head's bytes: SOI, the input's leading JFIF APP0, @block, the XMP
 * segment @xmp (none when @xmp_size is 0), then the header runs kept but
 * the last. The last run, which ends where the scan starts, is shared with
 * the scan. */
void frame_head_bytes (const JpegHeader &header, const guint8 *header_bytes, const guint8 *block,
    gsize block_size, const guint8 *xmp, gsize xmp_size, std::vector<guint8> &bytes);

/* A buffer of more than gst_buffer_get_max_memory () memories merges them
 * all, a copy of the whole frame. When the head and the scan's memories
 * would be more, the rest of the memory the scan starts in is appended to
 * @bytes: a copy of that part only. Returns where the shared scan starts. */
gsize frame_fit_memory_limit (GstBuffer *input, gsize scan_start, std::vector<guint8> &bytes);

/* The output: @head, then the input from @scan_start on as shares of its
 * memories, with the input's timestamps, flags and metas. nullptr when
 * sharing or copying the metas failed. */
GstBuffer *frame_output_new (GstMemory *head, GstBuffer *input, gsize scan_start);

/* The head of the last frame put together and its bytes; a frame whose
 * head comes out the same shares it. Read-only: a frame already pushed
 * never changes. */
class FrameHead
{
public:
  /* The output for @input, whose @header was parsed from @header_bytes,
   * with the EXIF block @block and an XMP packet of the input's and the
   * values @xmp (see xmppacket.h); the head comes from @allocator (see
   * framememory.h). nullptr when allocating or sharing failed. */
  GstBuffer *assemble (GstAllocator *allocator, GstBuffer *input, const JpegHeader &header,
      const guint8 *header_bytes, const guint8 *block, gsize block_size, const XmpValues &xmp);

  GstMemory *memory () const { return memory_.get (); }

  /* Why an input's XMP packet went out without the accuracy and the
   * attitude: once, at the first such frame; then nullptr. */
  const char *take_xmp_warning ();

private:
  bool update (GstAllocator *allocator, std::vector<guint8> &bytes);

  XmpPacket xmp_;
  bool xmp_warned_ = false;
  const char *xmp_warning_ = nullptr;
  vantrel::Ref<GstMemory> memory_;
  std::vector<guint8> bytes_;
  /* Room for the next head's bytes, kept to allocate nothing. */
  std::vector<guint8> next_bytes_;
};

#endif /* EXIFMUX_FRAME_HEAD_H */
