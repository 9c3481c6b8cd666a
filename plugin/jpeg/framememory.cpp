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

/* A memory of the allocator: a head, whose bytes follow the structure, or a
 * share of one. */
struct HeadMemory
{
  GstMemory memory;
  guint8 *data;
};

constexpr const char *MEMORY_TYPE = "ExifMuxMemory";

gpointer
head_memory_map (GstMemory *memory, gsize, GstMapFlags)
{
  return reinterpret_cast<HeadMemory *> (memory)->data;
}

void
head_memory_unmap (GstMemory *)
{}

GstMemory *
head_memory_share (GstMemory *memory, gssize offset, gssize size)
{
  GstMemory *parent = memory->parent != nullptr ? memory->parent : memory;
  if (size == -1)
    size = gssize (memory->size) - offset;

  auto *share = g_new (HeadMemory, 1);
  share->data = reinterpret_cast<HeadMemory *> (memory)->data;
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

/* The bytes are left as they are: a head is written in full before anyone
 * reads it. */
static GstMemory *
gst_exif_mux_allocator_alloc (GstAllocator *allocator, gsize size, GstAllocationParams *params)
{
  auto *head = static_cast<HeadMemory *> (g_malloc (sizeof (HeadMemory) + size));
  head->data = reinterpret_cast<guint8 *> (head + 1);
  gst_memory_init (&head->memory, params ? params->flags : GstMemoryFlags (0), allocator, nullptr,
      size, 0, 0, size);
  return &head->memory;
}

static void
gst_exif_mux_allocator_free (GstAllocator *, GstMemory *memory)
{
  g_free (memory);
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
  allocator->mem_map = head_memory_map;
  allocator->mem_unmap = head_memory_unmap;
  allocator->mem_share = head_memory_share;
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

gboolean
gst_exif_mux_allocator_rewrite (GstMemory *head, const guint8 *bytes, gsize size)
{
  g_return_val_if_fail (head != nullptr, FALSE);

  if (!GST_IS_EXIF_MUX_ALLOCATOR (head->allocator) || head->parent != nullptr ||
      GST_MINI_OBJECT_REFCOUNT_VALUE (head) != 1 || head->size != size || head->offset != 0)
    return FALSE;
  std::memcpy (reinterpret_cast<HeadMemory *> (head)->data, bytes, size);
  return TRUE;
}
