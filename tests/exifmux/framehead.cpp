/* exifmux tests: the head of an output frame and the frame's assembly on
 * their own, without an element
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "framehead.h"
#include "framememory.h"
#include "headerbytes.h"
#include "jpegheader.h"
#include "xmppacket.h"

#include "gstref.h"
#include "jpegbytes.h"

#include <gst/check/gstcheck.h>

using namespace testsupport;
using vantrel::Ref;

namespace {

/* Stands in for the EXIF block: the head takes its bytes as they are. */
const Bytes BLOCK = segment (0xe1, bytes_from ("Exif\0\0block", 11));

/* A frame whose scan is long enough to cut into many memories. */
Bytes
long_frame ()
{
  return cat ({ soi (), jfif (), dqt (), sof (8, 8), sos (), repeat ({ 0x12, 0x34 }, 40), eoi () });
}

/* Cuts every @step bytes from @first on, @n cuts. */
std::vector<gsize>
cuts_from (gsize first, gsize step, guint n)
{
  std::vector<gsize> cuts;
  for (guint i = 0; i < n; i++)
    cuts.push_back (first + i * step);
  return cuts;
}

struct AssemblyCase
{
  const char *name;
  Bytes frame;
  /* Where the input is cut into memories. */
  std::vector<gsize> cuts;
  /* The head: what comes before the block and after it. */
  Bytes before_block, after_block;
  /* Where in the input the output's shared memories start. */
  gsize shared_from;
  /* How many memories of the output are shares of the input's. */
  guint shares;
};

std::vector<AssemblyCase>
assembly_cases ()
{
  const Bytes plain = frame ();
  const Bytes with_exif =
      cat ({ soi (), jfif (), exif_app1 (), dqt (), exif_app1 (30), sof (8, 8), sos (), scan () });
  const Bytes no_jfif = cat ({ soi (), exif_app1 (), dqt (), sof (8, 8), sos (), scan () });
  const Bytes long_one = long_frame ();
  const gsize after_jfif = soi ().size () + jfif ().size ();
  const guint max = gst_buffer_get_max_memory ();
  return {
    { "JFIF frame in one memory", plain, {}, cat ({ soi (), jfif () }), {}, after_jfif, 1 },
    { "EXIF blocks removed, the runs between them kept", with_exif, {}, cat ({ soi (), jfif () }),
        dqt (), after_jfif + exif_app1 ().size () + dqt ().size () + exif_app1 (30).size (), 1 },
    { "no JFIF", no_jfif, {}, soi (), {}, soi ().size () + exif_app1 ().size (), 1 },
    { "header across memories", plain, { 5, 30 }, cat ({ soi (), jfif () }), {}, after_jfif, 2 },
    { "scan in three memories", long_one, cuts_from (after_jfif + 120, 20, 2),
        cat ({ soi (), jfif () }), {}, after_jfif, 3 },
    /* With the head, one memory more than a buffer holds: the rest of the
     * memory the scan starts in goes into the head. */
    { "as many memories as a buffer holds", long_one, cuts_from (after_jfif + 4, 4, max - 1),
        cat ({ soi (), jfif () }), Bytes (long_one.begin () + after_jfif,
                                       long_one.begin () + after_jfif + 4),
        after_jfif + 4, max - 1 },
  };
}

/* Whether @memory's bytes lie inside one of @input's memories. */
bool
shares_input (GstMemory *memory, GstBuffer *input)
{
  GstMapInfo map;
  fail_unless (gst_memory_map (memory, &map, GST_MAP_READ));
  bool inside = false;
  for (guint i = 0; i < gst_buffer_n_memory (input) && !inside; i++) {
    GstMapInfo in;
    GstMemory *candidate = gst_buffer_peek_memory (input, i);
    fail_unless (gst_memory_map (candidate, &in, GST_MAP_READ));
    inside = map.data >= in.data && map.data + map.size <= in.data + in.size;
    gst_memory_unmap (candidate, &in);
  }
  gst_memory_unmap (memory, &map);
  return inside;
}

Bytes
memory_bytes (GstMemory *memory)
{
  GstMapInfo map;
  fail_unless (gst_memory_map (memory, &map, GST_MAP_READ));
  Bytes bytes (map.data, map.data + map.size);
  gst_memory_unmap (memory, &map);
  return bytes;
}

/* Assembles @input's output with @block, as the element does. */
GstBuffer *
assemble (FrameHead &head, GstAllocator *allocator, GstBuffer *input, const Bytes &block,
    JpegHeader &header, HeaderMemo &memo, std::optional<gdouble> xy = std::nullopt,
    std::optional<gdouble> z = std::nullopt)
{
  HeaderBytes bytes (input, memo);
  JpegParse parsed = JpegParse::BAD;
  fail_unless (bytes.parse (header, parsed));
  fail_unless (parsed == JpegParse::OK, "%s", header.error);
  return head.assemble (
      allocator, input, header, bytes.data (), block.data (), block.size (), { xy, z });
}

} // namespace

/* The head holds SOI, the JFIF segment, the block and the runs kept before
 * the last; everything from the last run on is the input's memory, shared.
 * The whole output is the frame without its EXIF blocks, with the block,
 * and carries the input's timestamps. */
GST_START_TEST (test_assembly)
{
  const AssemblyCase c = assembly_cases ()[__i__];
  Ref<GstAllocator> allocator (gst_exif_mux_allocator_new ());
  Ref<GstBuffer> input (buffer_split (c.frame, c.cuts));
  GST_BUFFER_PTS (input.get ()) = 7 * GST_SECOND;
  GST_BUFFER_DURATION (input.get ()) = GST_SECOND;
  FrameHead head;
  JpegHeader header;
  HeaderMemo memo;

  Ref<GstBuffer> output (assemble (head, allocator.get (), input.get (), BLOCK, header, memo));
  fail_unless (output != nullptr, "%s: no output", c.name);

  const Bytes expected_head = cat ({ c.before_block, BLOCK, c.after_block });
  const Bytes shared (c.frame.begin () + c.shared_from, c.frame.end ());
  fail_unless (bytes_of (output.get ()) == cat ({ expected_head, shared }), "%s: output", c.name);
  fail_unless (gst_buffer_n_memory (output.get ()) == 1 + c.shares, "%s: %u memories", c.name,
      gst_buffer_n_memory (output.get ()));
  fail_unless (gst_buffer_peek_memory (output.get (), 0) == head.memory (), "%s", c.name);
  fail_unless (memory_bytes (head.memory ()) == expected_head, "%s: head", c.name);
  fail_unless (GST_MEMORY_IS_READONLY (head.memory ()), "%s: head writable", c.name);
  for (guint i = 1; i < gst_buffer_n_memory (output.get ()); i++)
    fail_unless (shares_input (gst_buffer_peek_memory (output.get (), i), input.get ()),
        "%s: memory %u is a copy", c.name, i);
  fail_unless_equals_uint64 (GST_BUFFER_PTS (output.get ()), 7 * GST_SECOND);
  fail_unless_equals_uint64 (GST_BUFFER_DURATION (output.get ()), GST_SECOND);
}
GST_END_TEST;

/* A frame whose head comes out the same shares the last head; another head
 * is written into the last one's memory only when no frame holds it, so a
 * frame already put together never changes. */
GST_START_TEST (test_head_reused)
{
  Ref<GstAllocator> allocator (gst_exif_mux_allocator_new ());
  Ref<GstBuffer> input (buffer_of (frame ()));
  const Bytes other_block = segment (0xe1, bytes_from ("Exif\0\0other", 11));
  FrameHead head;
  JpegHeader header;
  HeaderMemo memo;

  Ref<GstBuffer> first (assemble (head, allocator.get (), input.get (), BLOCK, header, memo));
  GstMemory *const first_head = head.memory ();
  Ref<GstBuffer> same (assemble (head, allocator.get (), input.get (), BLOCK, header, memo));
  fail_unless (head.memory () == first_head);

  const Bytes first_bytes = bytes_of (first.get ());
  Ref<GstBuffer> other (assemble (head, allocator.get (), input.get (), other_block, header, memo));
  fail_unless (head.memory () != first_head, "a head that frames hold was rewritten");
  fail_unless (bytes_of (first.get ()) == first_bytes);
  fail_unless (bytes_of (same.get ()) == first_bytes);

  GstMemory *const other_head = head.memory ();
  other.reset ();
  Ref<GstBuffer> again (assemble (head, allocator.get (), input.get (), BLOCK, header, memo));
  fail_unless (head.memory () == other_head, "a head no frame holds was not written again");
  fail_unless (bytes_of (again.get ()) == first_bytes);
}
GST_END_TEST;

namespace {

Bytes
xmp_segment (const char *packet)
{
  return segment (0xe1, cat ({ bytes_from (XMP_APP1_NAMESPACE, XMP_APP1_NAMESPACE_SIZE),
                            bytes_from (packet, std::strlen (packet)) }));
}

/* How many standard XMP APP1 segments @bytes holds. */
guint
count_xmp (const Bytes &bytes)
{
  guint n = 0;
  for (gsize at = 0; at + 4 + XMP_APP1_NAMESPACE_SIZE <= bytes.size (); at++)
    n += bytes[at] == 0xff && bytes[at + 1] == 0xe1 &&
         std::memcmp (bytes.data () + at + 4, XMP_APP1_NAMESPACE, XMP_APP1_NAMESPACE_SIZE) == 0;
  return n;
}

const char INPUT_PACKET[] =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
    "22-rdf-syntax-ns#\"><rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "dc:format=\"image/jpeg\"/></rdf:RDF></x:xmpmeta>";

struct XmpAssemblyCase
{
  const char *name;
  Bytes frame;
  std::optional<gdouble> xy, z;
  /* The packet the XMP segment carries: from none or the input's. */
  const char *input_packet;
  /* The head after the XMP segment, and where the shared part starts. */
  Bytes after_xmp;
  gsize shared_from;
  bool warns;
};

std::vector<XmpAssemblyCase>
xmp_assembly_cases ()
{
  const Bytes input = xmp_segment (INPUT_PACKET);
  const Bytes malformed = xmp_segment ("<rdf:Description>");
  const gsize after_jfif = soi ().size () + jfif ().size ();
  const Bytes before_sof =
      cat ({ soi (), jfif (), exif_app1 (), dqt (), input, sof (8, 8), sos (), scan () });
  const Bytes in_last_run = cat ({ soi (), jfif (), dqt (), sof (8, 8), input, sos (), scan () });
  const Bytes bad = cat ({ soi (), jfif (), malformed, dqt (), sof (8, 8), sos (), scan () });
  return {
    { "own packet, no input packet", frame (), 1.5, 2.5, nullptr, {}, after_jfif, false },
    { "the input's packet edited, left out where it was", before_sof, 1.5, std::nullopt,
        INPUT_PACKET, dqt (), after_jfif + exif_app1 ().size () + dqt ().size () + input.size (),
        false },
    { "the input's packet in the last run", in_last_run, std::nullopt, 3.0, INPUT_PACKET,
        cat ({ dqt (), sof (8, 8) }),
        after_jfif + dqt ().size () + sof (8, 8).size () + input.size (), false },
    { "the input's packet as it is, without accuracy", before_sof, std::nullopt, std::nullopt,
        INPUT_PACKET, dqt (), after_jfif + exif_app1 ().size () + dqt ().size () + input.size (),
        false },
    { "a malformed input packet as it is, with a warning", bad, 1.0, 1.0, "<rdf:Description>", {},
        after_jfif + malformed.size (), true },
  };
}

} // namespace

/* The XMP segment comes right after the block: the input's packet, left
 * out where it was, edited there; one packet in the output, the rest of
 * the frame shared as without it. */
GST_START_TEST (test_assembly_xmp)
{
  const XmpAssemblyCase c = xmp_assembly_cases ()[__i__];
  Ref<GstAllocator> allocator (gst_exif_mux_allocator_new ());
  Ref<GstBuffer> input (buffer_of (c.frame));
  FrameHead head;
  JpegHeader header;
  HeaderMemo memo;

  Ref<GstBuffer> output (
      assemble (head, allocator.get (), input.get (), BLOCK, header, memo, c.xy, c.z));
  fail_unless (output != nullptr, "%s: no output", c.name);
  const char *warning = head.take_xmp_warning ();
  fail_unless ((warning != nullptr) == c.warns, "%s: warning %s", c.name, warning);
  fail_unless (head.take_xmp_warning () == nullptr, "%s: warned twice", c.name);

  XmpPacket xmp;
  const char *packet = c.input_packet;
  xmp.update (
      reinterpret_cast<const guint8 *> (packet), packet ? std::strlen (packet) : 0, { c.xy, c.z });
  const Bytes segment (xmp.data (), xmp.data () + xmp.size ());
  fail_unless (!segment.empty ());
  const Bytes expected_head = cat ({ soi (), jfif (), BLOCK, segment, c.after_xmp });
  const Bytes bytes = bytes_of (output.get ());
  fail_unless (memory_bytes (head.memory ()) == expected_head, "%s: head", c.name);
  fail_unless (
      bytes == cat ({ expected_head, Bytes (c.frame.begin () + c.shared_from, c.frame.end ()) }),
      "%s: output", c.name);
  fail_unless_equals_int (count_xmp (bytes), 1);
  for (guint i = 1; i < gst_buffer_n_memory (output.get ()); i++)
    fail_unless (shares_input (gst_buffer_peek_memory (output.get (), i), input.get ()),
        "%s: memory %u is a copy", c.name, i);

  /* With the input's packet as it is, the segment is the input's byte for byte. */
  if (c.warns || (!c.xy && !c.z))
    fail_unless (
        Bytes (bytes.begin () + expected_head.size () - c.after_xmp.size () - segment.size (),
            bytes.begin () + expected_head.size () - c.after_xmp.size ()) == xmp_segment (packet));
}
GST_END_TEST;

/* An accuracy that moves every frame changes the numbers only: the head
 * that no frame holds any longer is written again in place. */
GST_START_TEST (test_accuracy_moves)
{
  Ref<GstAllocator> allocator (gst_exif_mux_allocator_new ());
  Ref<GstBuffer> input (buffer_of (frame ()));
  FrameHead head;
  JpegHeader header;
  HeaderMemo memo;
  Ref<GstBuffer> first (
      assemble (head, allocator.get (), input.get (), BLOCK, header, memo, 1.0, 2.0));
  GstMemory *const memory = head.memory ();
  const Bytes first_bytes = memory_bytes (memory);
  first.reset ();
  for (int i = 1; i <= 3; i++) {
    Ref<GstBuffer> next (
        assemble (head, allocator.get (), input.get (), BLOCK, header, memo, 1.0 + i, 2.0));
    fail_unless (head.memory () == memory, "frame %d: a new head", i);
    const Bytes bytes = memory_bytes (memory);
    fail_unless_equals_uint64 (bytes.size (), first_bytes.size ());
    const std::string text (bytes.begin (), bytes.end ());
    g_autofree gchar *want = g_strdup_printf ("Camera:GPSXYAccuracy=\"%d.000\"", 1 + i);
    fail_unless (text.find (want) != std::string::npos, "frame %d: %s", i, want);
  }
}
GST_END_TEST;

static Suite *
framehead_suite (void)
{
  Suite *s = suite_create ("framehead");
  TCase *tc = tcase_create ("assembly");
  suite_add_tcase (s, tc);
  tcase_add_loop_test (tc, test_assembly, 0, gint (assembly_cases ().size ()));
  tcase_add_test (tc, test_head_reused);
  tcase_add_loop_test (tc, test_assembly_xmp, 0, gint (xmp_assembly_cases ().size ()));
  tcase_add_test (tc, test_accuracy_moves);
  return s;
}

GST_CHECK_MAIN (framehead);
