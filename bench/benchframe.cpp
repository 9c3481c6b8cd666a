/* libvantrel benchmarks: JPEG frames through a GstHarness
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

#include "benchframe.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

vantrel::Ref<GstBuffer>
make_raw_i420 (gint width, gint height)
{
  const gsize luma = static_cast<gsize> (width) * height;
  const gsize chroma = static_cast<gsize> (width / 2) * (height / 2);
  vantrel::Ref<GstBuffer> raw (gst_buffer_new_allocate (nullptr, luma + 2 * chroma, nullptr));
  GstMapInfo map;
  if (!gst_buffer_map (raw.get (), &map, GST_MAP_WRITE))
    return nullptr;

  std::vector<gdouble> column (width), row (height);
  for (gint x = 0; x < width; x++)
    column[x] = std::sin (x / 97.0);
  for (gint y = 0; y < height; y++)
    row[y] = std::cos (y / 61.0);

  guint32 noise = 2463534242u;
  guint8 *plane = map.data;
  for (gint y = 0; y < height; y++) {
    for (gint x = 0; x < width; x++) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const gdouble shade = 60.0 + 50.0 * (1.0 + column[x] * row[y]);
      plane[static_cast<gsize> (y) * width + x] = static_cast<guint8> (shade + (noise % 25) - 12);
    }
  }
  guint8 *u = plane + luma;
  guint8 *v = u + chroma;
  for (gint y = 0; y < height / 2; y++) {
    for (gint x = 0; x < width / 2; x++) {
      const gsize at = static_cast<gsize> (y) * (width / 2) + x;
      u[at] = static_cast<guint8> (128.0 + 40.0 * column[(2 * x) % width]);
      v[at] = static_cast<guint8> (128.0 + 40.0 * row[(2 * y) % height]);
    }
  }
  gst_buffer_unmap (raw.get (), &map);
  return raw;
}

} // namespace

gboolean
bench_encode_jpeg (
    gint width, gint height, vantrel::Ref<GstBuffer> *jpeg, vantrel::Ref<GstCaps> *caps)
{
  HarnessPtr encoder (gst_harness_new ("jpegenc"));
  if (!encoder) {
    std::fprintf (stderr, "jpegenc is not available\n");
    return FALSE;
  }
  g_object_set (encoder->element, "quality", 85, nullptr);
  vantrel::Owned<gchar> raw_caps (
      g_strdup_printf ("video/x-raw,format=I420,width=%d,height=%d,framerate=30/1", width, height));
  gst_harness_set_src_caps_str (encoder.get (), raw_caps.get ());

  vantrel::Ref<GstBuffer> raw = make_raw_i420 (width, height);
  if (!raw || gst_harness_push (encoder.get (), raw.release ()) != GST_FLOW_OK) {
    std::fprintf (stderr, "could not encode a %dx%d frame\n", width, height);
    return FALSE;
  }
  jpeg->reset (gst_harness_pull (encoder.get ()));
  caps->reset (gst_pad_get_current_caps (encoder->sinkpad));
  return *jpeg && *caps;
}

guint
bench_count_exif_blocks (GstBuffer *buffer)
{
  /* A second reference keeps gst_buffer_map () from replacing the buffer's
   * memories with their merged copy. */
  vantrel::Ref<GstBuffer> reader (gst_buffer_ref (buffer));
  GstMapInfo map;
  if (!gst_buffer_map (reader.get (), &map, GST_MAP_READ))
    return 0;
  guint blocks = 0;
  const guint8 *data = map.data;
  gsize at = 2;
  if (map.size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    while (at + 4 <= map.size && data[at] == 0xFF && data[at + 1] != 0xDA) {
      const gsize length = (static_cast<gsize> (data[at + 2]) << 8) | data[at + 3];
      if (length < 2 || at + 2 + length > map.size)
        break;
      if (data[at + 1] == 0xE1 && length >= 8 && std::memcmp (data + at + 4, "Exif\0\0", 6) == 0)
        blocks++;
      at += 2 + length;
    }
  }
  gst_buffer_unmap (reader.get (), &map);
  return blocks;
}

/* A TIFF short or long at @p in the block's byte order. */
static guint32
tiff_read (const guint8 *p, gboolean big, guint bytes)
{
  guint32 value = 0;
  for (guint k = 0; k < bytes; k++)
    value |= guint32 (p[big ? k : bytes - 1 - k]) << (8 * (bytes - 1 - k));
  return value;
}

/* The entries of the GPS IFD of an EXIF block's TIFF data, 0 when none. */
static guint
tiff_gps_entries (const guint8 *tiff, gsize size)
{
  if (size < 8 || (std::memcmp (tiff, "MM", 2) != 0 && std::memcmp (tiff, "II", 2) != 0))
    return 0;
  const gboolean big = tiff[0] == 'M';
  const gsize ifd0 = tiff_read (tiff + 4, big, 4);
  if (ifd0 + 2 > size)
    return 0;
  const guint count = tiff_read (tiff + ifd0, big, 2);
  for (guint e = 0; e < count && ifd0 + 2 + 12 * (e + 1) <= size; e++) {
    const guint8 *entry = tiff + ifd0 + 2 + 12 * e;
    if (tiff_read (entry, big, 2) != 0x8825)
      continue;
    const gsize gps = tiff_read (entry + 8, big, 4);
    return gps + 2 <= size ? tiff_read (tiff + gps, big, 2) : 0;
  }
  return 0;
}

/* Whether the packet of @size bytes has the attribute @name with a number
 * (put in @value, when given). */
static gboolean
xmp_attribute (const gchar *packet, gsize size, const char *name, gdouble *value)
{
  vantrel::Owned<gchar> opening (g_strdup_printf (" %s=\"", name));
  const gchar *at = g_strstr_len (packet, gssize (size), opening.get ());
  if (at == nullptr)
    return FALSE;
  at += std::strlen (opening.get ());
  gchar number[24] = {};
  for (gsize i = 0; i + 1 < sizeof (number) && at + i < packet + size && at[i] != '"'; i++)
    number[i] = at[i];
  gchar *end = nullptr;
  const gdouble parsed = g_ascii_strtod (number, &end);
  if (end == number || *end != '\0')
    return FALSE;
  if (value != nullptr)
    *value = parsed;
  return TRUE;
}

BenchMetadata
bench_describe_metadata (GstBuffer *buffer)
{
  static const char xmp_header[] = "http://ns.adobe.com/xap/1.0/";
  BenchMetadata found;
  /* Only the head is read, into a copy of its own: the payload is never
   * touched, so that the check can follow every frame. */
  static guint8 data[32 * 1024];
  const gsize size = gst_buffer_extract (buffer, 0, data, sizeof (data));
  gsize at = 2;
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    while (at + 4 <= size && data[at] == 0xFF && data[at + 1] != 0xDA) {
      const gsize length = (static_cast<gsize> (data[at + 2]) << 8) | data[at + 3];
      if (length < 2 || at + 2 + length > size)
        break;
      if (data[at + 1] == 0xE1 && length >= 8 && std::memcmp (data + at + 4, "Exif\0\0", 6) == 0)
        found.gps_entries = tiff_gps_entries (data + at + 10, length - 8);
      if (data[at + 1] == 0xE1 && length >= 2 + sizeof (xmp_header) &&
          std::memcmp (data + at + 4, xmp_header, sizeof (xmp_header)) == 0) {
        found.xmp = TRUE;
        const gchar *packet = reinterpret_cast<const gchar *> (data + at + 4 + sizeof (xmp_header));
        const gsize packet_size = length - 2 - sizeof (xmp_header);
        found.xmp_accuracy = xmp_attribute (packet, packet_size, "Camera:GPSXYAccuracy", nullptr);
        xmp_attribute (packet, packet_size, "Camera:Yaw", &found.yaw);
        xmp_attribute (packet, packet_size, "Camera:Pitch", &found.pitch);
        xmp_attribute (packet, packet_size, "Camera:Roll", &found.roll);
      }
      at += 2 + length;
    }
  }
  return found;
}
