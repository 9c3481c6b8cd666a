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

#include "framememory.h"

#include <cstring>

namespace {

/* A memory of the allocator: its bytes follow the structure (a head), or
 * belong to a mapped input memory (a view), or to its parent (a share). */
struct FrameMemory
{
  GstMemory memory;
  guint8 *data;
  GstMemory *source;
  GstMapInfo source_map;
};

constexpr const char *MEMORY_TYPE = "ExifMuxMemory";

/* The bytes after the structure are left as they are: a head is written in
 * full before anyone reads it. */
FrameMemory *
frame_memory_new (gsize extra)
{
  auto *memory = static_cast<FrameMemory *> (g_malloc (sizeof (FrameMemory) + extra));
  memory->data = nullptr;
  memory->source = nullptr;
  memory->source_map = GST_MAP_INFO_INIT;
  return memory;
}

gpointer
frame_memory_map (GstMemory *memory, gsize, GstMapFlags)
{
  return reinterpret_cast<FrameMemory *> (memory)->data;
}

void
frame_memory_unmap (GstMemory *)
{}

GstMemory *
frame_memory_share (GstMemory *memory, gssize offset, gssize size)
{
  auto *self = reinterpret_cast<FrameMemory *> (memory);
  GstMemory *parent = memory->parent != nullptr ? memory->parent : memory;
  if (size == -1)
    size = gssize (memory->size) - offset;

  FrameMemory *share = frame_memory_new (0);
  share->data = self->data;
  gst_memory_init (&share->memory,
      GstMemoryFlags (GST_MINI_OBJECT_FLAGS (parent) | GST_MINI_OBJECT_FLAG_LOCK_READONLY),
      memory->allocator, parent, memory->maxsize, memory->align, memory->offset + gsize (offset),
      gsize (size));
  return &share->memory;
}

} // namespace

struct _GstExifMuxAllocator
{
  GstAllocator parent;
};

G_DEFINE_TYPE (GstExifMuxAllocator, gst_exif_mux_allocator, GST_TYPE_ALLOCATOR)

/* A head: @size bytes of its own, writable until the element marks it
 * read-only. */
static GstMemory *
gst_exif_mux_allocator_alloc (GstAllocator *allocator, gsize size, GstAllocationParams *params)
{
  FrameMemory *memory = frame_memory_new (size);
  memory->data = reinterpret_cast<guint8 *> (memory + 1);
  gst_memory_init (&memory->memory, params ? params->flags : GstMemoryFlags (0), allocator, nullptr,
      size, 0, 0, size);
  return &memory->memory;
}

static void
gst_exif_mux_allocator_free (GstAllocator *, GstMemory *memory)
{
  auto *self = reinterpret_cast<FrameMemory *> (memory);
  if (self->source != nullptr) {
    gst_memory_unmap (self->source, &self->source_map);
    gst_memory_unref (self->source);
  }
  g_free (self);
}

static void
gst_exif_mux_allocator_class_init (GstExifMuxAllocatorClass *klass)
{
  GstAllocatorClass *allocator_class = GST_ALLOCATOR_CLASS (klass);
  allocator_class->alloc = gst_exif_mux_allocator_alloc;
  allocator_class->free = gst_exif_mux_allocator_free;
}

static void
gst_exif_mux_allocator_init (GstExifMuxAllocator *self)
{
  GstAllocator *allocator = GST_ALLOCATOR (self);
  allocator->mem_type = MEMORY_TYPE;
  allocator->mem_map = frame_memory_map;
  allocator->mem_unmap = frame_memory_unmap;
  allocator->mem_share = frame_memory_share;
  /* Not gst_allocator_alloc ()'s default for other elements. */
  GST_OBJECT_FLAG_SET (self, GST_ALLOCATOR_FLAG_CUSTOM_ALLOC);
}

GstAllocator *
gst_exif_mux_allocator_new (void)
{
  auto *allocator = GST_ALLOCATOR (
      g_object_new (GST_TYPE_EXIF_MUX_ALLOCATOR, "name", "exifmuxallocator", nullptr));
  gst_object_ref_sink (allocator);
  return allocator;
}

GstMemory *
gst_exif_mux_allocator_view (GstAllocator *allocator, GstMemory *source, gsize offset, gsize size)
{
  g_return_val_if_fail (GST_IS_EXIF_MUX_ALLOCATOR (allocator), nullptr);
  g_return_val_if_fail (source != nullptr, nullptr);

  if (GST_MEMORY_FLAG_IS_SET (source, GST_MEMORY_FLAG_NO_SHARE))
    return nullptr;
  FrameMemory *view = frame_memory_new (0);
  if (!gst_memory_map (source, &view->source_map, GST_MAP_READ)) {
    g_free (view);
    return nullptr;
  }
  if (offset > view->source_map.size || view->source_map.size - offset < size) {
    gst_memory_unmap (source, &view->source_map);
    g_free (view);
    return nullptr;
  }
  view->source = gst_memory_ref (source);
  view->data = view->source_map.data;
  gst_memory_init (&view->memory,
      GstMemoryFlags (GST_MEMORY_FLAG_READONLY | GST_MINI_OBJECT_FLAG_LOCK_READONLY), allocator,
      nullptr, view->source_map.size, 0, offset, size);
  return &view->memory;
}

gboolean
gst_exif_mux_allocator_rewrite (GstMemory *head, const guint8 *bytes, gsize size)
{
  g_return_val_if_fail (head != nullptr, FALSE);

  auto *self = reinterpret_cast<FrameMemory *> (head);
  if (!GST_IS_EXIF_MUX_ALLOCATOR (head->allocator) || self->source != nullptr ||
      head->parent != nullptr || self->data != reinterpret_cast<guint8 *> (self + 1) ||
      GST_MINI_OBJECT_REFCOUNT_VALUE (head) != 1 || head->size != size || head->offset != 0)
    return FALSE;
  std::memcpy (self->data, bytes, size);
  return TRUE;
}
