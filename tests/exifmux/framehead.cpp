/* exifmux tests: the head of an output frame and the frame's assembly on
 * their own, without an element
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <string>
#include <vector>

#include "framehead.h"
#include "framememory.h"
#include "headerbytes.h"
#include "jpegheader.h"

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
    JpegHeader &header, HeaderMemo &memo)
{
  HeaderBytes bytes (input, memo);
  JpegParse parsed = JpegParse::BAD;
  fail_unless (bytes.parse (header, parsed));
  fail_unless (parsed == JpegParse::OK, "%s", header.error);
  return head.assemble (allocator, input, header, bytes.data (), block.data (), block.size (), std::nullopt, std::nullopt);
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

static Suite *
framehead_suite (void)
{
  Suite *s = suite_create ("framehead");
  TCase *tc = tcase_create ("assembly");
  suite_add_tcase (s, tc);
  tcase_add_loop_test (tc, test_assembly, 0, gint (assembly_cases ().size ()));
  tcase_add_test (tc, test_head_reused);
  return s;
}

GST_CHECK_MAIN (framehead);
