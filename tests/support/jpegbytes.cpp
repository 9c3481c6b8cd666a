/* libvantrel tests: JPEG frames put together byte by byte
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#include "jpegbytes.h"

#include <cstring>

#include <glib/gstdio.h>
#include <gst/check/gstcheck.h>

namespace testsupport {

// Assembles JPEG headers from small byte-vector builders, turns them into GstBuffers with a chosen
// memory layout, and walks finished frames to find segments. The marker segments that carry a
// payload get their length from one common builder, and joining the pieces in order gives a frame.
// Buffers are returned with a reference the caller must release, and they hold copies, so the
// source vector may go away. A real encoder pipeline supplies a frame where a decodable image is
// needed.
Bytes
cat (std::initializer_list<Bytes> parts)
{
  Bytes all;
  for (const Bytes &part : parts)
    all.insert (all.end (), part.begin (), part.end ());
  return all;
}

Bytes
repeat (const Bytes &unit, guint times)
{
  Bytes all;
  for (guint i = 0; i < times; i++)
    all.insert (all.end (), unit.begin (), unit.end ());
  return all;
}

Bytes
bytes_from (const char *data, gsize size)
{
  return Bytes (
      reinterpret_cast<const guint8 *> (data), reinterpret_cast<const guint8 *> (data) + size);
}

Bytes
soi ()
{
  return { 0xff, 0xd8 };
}

Bytes
eoi ()
{
  return { 0xff, 0xd9 };
}

// The length counts its own two bytes but not the marker: a 14-byte payload gives 16, stored as
// 0x00 0x10. The assertion limits a payload to 65533 bytes, beyond which the 16-bit field would
// wrap.
Bytes
segment (guint8 marker, const Bytes &payload)
{
  const gsize length = payload.size () + 2;
  g_assert (length <= G_MAXUINT16);
  Bytes out = { 0xff, marker, guint8 (length >> 8), guint8 (length & 0xff) };
  out.insert (out.end (), payload.begin (), payload.end ());
  return out;
}

Bytes
jfif (guint8 unit, guint16 x_density, guint16 y_density)
{
  return segment (
      0xe0, { 'J', 'F', 'I', 'F', 0, 1, 1, unit, guint8 (x_density >> 8), guint8 (x_density & 0xff),
                guint8 (y_density >> 8), guint8 (y_density & 0xff), 0, 0 });
}

Bytes
exif_app1 (gsize payload_size)
{
  g_assert (payload_size >= 20);
  // Six bytes of identifier, then a little-endian TIFF header whose offset 8 points just past
  // itself, an entry count of 0 and a next-IFD offset of 0: 6 + 8 + 2 + 4 = 20.
  Bytes payload = bytes_from ("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20);
  payload.resize (payload_size, 0);
  return segment (0xe1, payload);
}

Bytes
icc_app2 ()
{
  Bytes payload = bytes_from ("ICC_PROFILE\0\x01\x01", 14);
  for (guint8 b = 0; b < 16; b++)
    payload.push_back (b);
  return segment (0xe2, payload);
}

Bytes
xmp_app1 ()
{
  return segment (0xe1, bytes_from ("http://ns.adobe.com/xap/1.0/\0<x/>", 33));
}

Bytes
comment (const char *text)
{
  return segment (0xfe, bytes_from (text, std::strlen (text)));
}

Bytes
dqt ()
{
  Bytes payload (65, 1);
  // Table 0 with 8-bit values, the table that sof () assigns to its components.
  payload[0] = 0;
  return segment (0xdb, payload);
}

Bytes
sof (guint16 width, guint16 height, guint components, guint8 marker, bool rgb_ids)
{
  // Height comes before width in a frame header, the reverse of the parameter order.
  Bytes payload = { 8, guint8 (height >> 8), guint8 (height & 0xff), guint8 (width >> 8),
    guint8 (width & 0xff), guint8 (components) };
  static const guint8 rgb[] = { 'R', 'G', 'B' };
  for (guint i = 0; i < components; i++) {
    // Only three letters exist, so a fourth component gets identifier 4 even with @rgb_ids.
    payload.push_back (rgb_ids && i < 3 ? rgb[i] : guint8 (i + 1));
    // The first component is sampled 2x2 and the others 1x1, which is 4:2:0 for three components.
    payload.push_back (i == 0 ? 0x22 : 0x11);
    payload.push_back (0);
  }
  return segment (marker, payload);
}

Bytes
adobe_app14 (guint8 transform)
{
  return segment (0xee, { 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform });
}

Bytes
sos (guint components)
{
  Bytes payload = { guint8 (components) };
  for (guint i = 0; i < components; i++) {
    payload.push_back (guint8 (i + 1));
    payload.push_back (0);
  }
  // Spectral selection 0 to 63 and no successive approximation, as in a baseline scan.
  payload.insert (payload.end (), { 0, 0x3f, 0 });
  return segment (0xda, payload);
}

Bytes
scan ()
{
  // Ends with EOI, so a frame that finishes with these bytes needs no eoi () after it.
  return { 0x12, 0x34, 0xff, 0x00, 0x56, 0x78, 0x9a, 0xff, 0xd9 };
}

Bytes
frame (guint16 width, guint16 height)
{
  return cat ({ soi (), jfif (), dqt (), sof (width, height), sos (), scan () });
}

GstBuffer *
buffer_of (const Bytes &bytes)
{
  return bytes.empty () ? gst_buffer_new () : gst_buffer_new_memdup (bytes.data (), bytes.size ());
}

// Each cut ends one piece and starts the next, and the total size is added as the last end. Ten
// bytes cut at 4 and 7 give memories of 4, 3 and 3 bytes.
GstBuffer *
buffer_split (const Bytes &bytes, const std::vector<gsize> &cuts)
{
  GstBuffer *buffer = gst_buffer_new ();
  gsize start = 0;
  std::vector<gsize> ends (cuts);
  ends.push_back (bytes.size ());
  for (gsize end : ends) {
    // Rejects decreasing cuts, for which the unsigned end - start would wrap.
    g_assert (end >= start && end <= bytes.size ());
    // A repeated cut, or one at either end, adds no empty memory.
    if (end > start) {
      gpointer piece = g_memdup2 (bytes.data () + start, end - start);
      // The memory owns its copy and frees it with g_free when it is destroyed; the buffer takes
      // over the memory.
      gst_buffer_append_memory (buffer, gst_memory_new_wrapped (GstMemoryFlags (0), piece,
                                            end - start, 0, end - start, piece, g_free));
    }
    start = end;
  }
  return buffer;
}

GstBuffer *
buffer_in_pieces (const Bytes &bytes, guint n)
{
  std::vector<gsize> cuts;
  for (guint i = 1; i < n; i++)
    cuts.push_back (bytes.size () * i / n);
  return buffer_split (bytes, cuts);
}

Bytes
bytes_of (GstBuffer *buffer)
{
  Bytes bytes (gst_buffer_get_size (buffer));
  if (!bytes.empty ())
    bytes.resize (gst_buffer_extract (buffer, 0, bytes.data (), bytes.size ()));
  return bytes;
}

Bytes
bytes_of_file (const std::string &path)
{
  gchar *contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents (path.c_str (), &contents, &size, nullptr))
    return {};
  Bytes bytes (reinterpret_cast<guint8 *> (contents), reinterpret_cast<guint8 *> (contents) + size);
  g_free (contents);
  return bytes;
}

Bytes
jpegenc_frame (const std::string &path)
{
  g_autofree gchar *launch =
      g_strdup_printf ("videotestsrc num-buffers=1 ! video/x-raw,width=64,height=48 ! jpegenc ! "
                       "filesink location=%s",
          path.c_str ());
  GstElement *pipeline = gst_parse_launch (launch, nullptr);
  fail_unless (pipeline != nullptr);
  // The state change may finish asynchronously, so success here only means it has started; the bus
  // reports the outcome.
  fail_unless (gst_element_set_state (pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
  GstBus *bus = gst_element_get_bus (pipeline);
  // Returns NULL after 30 seconds without either message, so a stalled pipeline fails the test
  // instead of hanging it.
  GstMessage *message = gst_bus_timed_pop_filtered (
      bus, 30 * GST_SECOND, GstMessageType (GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  fail_unless (message != nullptr && GST_MESSAGE_TYPE (message) == GST_MESSAGE_EOS);
  gst_message_unref (message);
  gst_object_unref (bus);
  // An element must be back in the NULL state before its last reference goes; this also makes
  // filesink close the file before it is read.
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (pipeline);
  Bytes jpeg = bytes_of_file (path);
  g_remove (path.c_str ());
  fail_unless (!jpeg.empty ());
  return jpeg;
}

// @from must be the start of a segment, not any offset; the default of 2 steps over SOI.
gsize
find_marker (const Bytes &frame, guint8 marker, gsize from)
{
  gsize pos = from;
  // Four bytes must remain, so the marker and length can be read, also by a caller given this
  // position.
  while (pos + 4 <= frame.size () && frame[pos] == 0xff) {
    // Tested before the stop at SOS, so that SOS itself can be searched for.
    if (frame[pos + 1] == marker)
      return pos;
    if (frame[pos + 1] == 0xda)
      break;
    // Two marker bytes plus the length: a JFIF segment at 2 with length 16 leads to 20.
    pos += 2 + ((frame[pos + 2] << 8) | frame[pos + 3]);
  }
  return G_MAXSIZE;
}

guint
count_exif (const Bytes &frame)
{
  guint n = 0;
  gsize pos = find_marker (frame, 0xe1);
  while (pos != G_MAXSIZE) {
    // XMP shares marker 0xe1, so the identifier decides. The literal's own terminating NUL is the
    // sixth byte compared, and 4 + 6 bytes must be present.
    if (pos + 10 <= frame.size () && std::memcmp (frame.data () + pos + 4, "Exif\0", 6) == 0)
      n++;
    pos = find_marker (frame, 0xe1, pos + 2 + ((frame[pos + 2] << 8) | frame[pos + 3]));
  }
  return n;
}

} // namespace testsupport
