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

#include "framehead.h"

#include "framememory.h"

#include <cstring>

void
frame_head_bytes (const JpegHeader &header, const guint8 *header_bytes, const guint8 *block,
    gsize block_size, const guint8 *xmp, gsize xmp_size, std::vector<guint8> &bytes)
{
  static const guint8 soi[] = { 0xff, 0xd8 };
  bytes.assign (soi, soi + sizeof (soi));
  bytes.insert (bytes.end (), header_bytes + header.jfif.offset,
      header_bytes + header.jfif.offset + header.jfif.size);
  bytes.insert (bytes.end (), block, block + block_size);
  bytes.insert (bytes.end (), xmp, xmp + xmp_size);
  for (gsize i = 0; i + 1 < header.kept.size (); i++)
    bytes.insert (bytes.end (), header_bytes + header.kept[i].offset,
        header_bytes + header.kept[i].offset + header.kept[i].size);
}

gsize
frame_fit_memory_limit (GstBuffer *input, gsize scan_start, std::vector<guint8> &bytes)
{
  /* With the head, fewer memories than the input has plus one. */
  if (gst_buffer_n_memory (input) < guint (gst_buffer_get_max_memory ()))
    return scan_start;
  const gsize total = gst_buffer_get_size (input);
  guint first = 0, n_scan = 0;
  gsize skip = 0;
  if (scan_start >= total ||
      !gst_buffer_find_memory (input, scan_start, total - scan_start, &first, &n_scan, &skip) ||
      1 + n_scan <= guint (gst_buffer_get_max_memory ()))
    return scan_start;

  const gsize rest = gst_buffer_peek_memory (input, first)->size - skip;
  const gsize at = bytes.size ();
  bytes.resize (at + rest);
  gst_buffer_extract (input, scan_start, bytes.data () + at, rest);
  return scan_start + rest;
}

/* A share locks its input memory, so a buffer pool upstream gets that
 * memory back only when every frame showing it is gone. Metas and
 * timestamps are the whole frame's: they are copied apart, by a copy from
 * offset 0. */
GstBuffer *
frame_output_new (GstMemory *head, GstBuffer *input, gsize scan_start)
{
  vantrel::Ref<GstBuffer> output (gst_buffer_new ());
  gst_buffer_append_memory (output.get (), gst_memory_ref (head));
  GST_BUFFER_PTS (output.get ()) = GST_BUFFER_PTS (input);
  GST_BUFFER_DTS (output.get ()) = GST_BUFFER_DTS (input);
  GST_BUFFER_DURATION (output.get ()) = GST_BUFFER_DURATION (input);
  GST_BUFFER_OFFSET (output.get ()) = GST_BUFFER_OFFSET (input);
  GST_BUFFER_OFFSET_END (output.get ()) = GST_BUFFER_OFFSET_END (input);
  GST_MINI_OBJECT_FLAGS (output.get ()) |=
      GST_MINI_OBJECT_FLAGS (input) & ~guint (GST_BUFFER_FLAG_TAG_MEMORY);
  gpointer meta_state = nullptr;
  if (gst_buffer_iterate_meta (input, &meta_state) != nullptr &&
      !gst_buffer_copy_into (output.get (), input, GST_BUFFER_COPY_META, 0, -1))
    return nullptr;
  const gsize total = gst_buffer_get_size (input);
  if (scan_start < total && !gst_buffer_copy_into (output.get (), input, GST_BUFFER_COPY_MEMORY,
                                scan_start, total - scan_start))
    return nullptr;
  return output.release ();
}

/* Makes the head hold @bytes (which it may take): the last head when its
 * bytes are the same, written again in place when no frame holds it any
 * longer, else a new read-only memory. FALSE when allocating failed. */
bool
FrameHead::update (GstAllocator *allocator, std::vector<guint8> &bytes)
{
  if (memory_ && bytes == bytes_)
    return true;
  if (memory_ && gst_exif_mux_allocator_rewrite (memory_.get (), bytes.data (), bytes.size ())) {
    std::swap (bytes_, bytes);
    return true;
  }

  vantrel::Ref<GstMemory> memory (gst_allocator_alloc (allocator, bytes.size (), nullptr));
  GstMapInfo map;
  if (!memory || !gst_memory_map (memory.get (), &map, GST_MAP_WRITE))
    return false;
  std::memcpy (map.data, bytes.data (), bytes.size ());
  gst_memory_unmap (memory.get (), &map);
  /* Shared by many buffers: nobody downstream may write into it. */
  GST_MINI_OBJECT_FLAG_SET (memory.get (), GST_MEMORY_FLAG_READONLY);
  memory_ = std::move (memory);
  std::swap (bytes_, bytes);
  return true;
}

GstBuffer *
FrameHead::assemble (GstAllocator *allocator, GstBuffer *input, const JpegHeader &header,
    const guint8 *header_bytes, const guint8 *block, gsize block_size, const XmpValues &xmp)
{
  const guint8 *input_xmp = header.has_xmp ? header_bytes + header.xmp.offset : nullptr;
  if (xmp_.update (input_xmp, header.xmp.size, xmp) == XmpPacket::Update::INPUT_KEPT &&
      !xmp_warned_) {
    xmp_warned_ = true;
    xmp_warning_ = xmp_.reason ();
  }
  frame_head_bytes (
      header, header_bytes, block, block_size, xmp_.data (), xmp_.size (), next_bytes_);
  const gsize shared_start = header.kept.back ().offset;
  const gsize scan_start = frame_fit_memory_limit (input, shared_start, next_bytes_);
  if (!update (allocator, next_bytes_))
    return nullptr;
  return frame_output_new (memory_.get (), input, scan_start);
}

const char *
FrameHead::take_xmp_warning ()
{
  const char *warning = xmp_warning_;
  xmp_warning_ = nullptr;
  return warning;
}
