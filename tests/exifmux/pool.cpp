/* exifmux tests: frames from an upstream buffer pool, as a camera driver
 * hands them out, and the element's answer to the allocation query
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "jpegbytes.h"

#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>

using namespace testsupport;

/* ---- a driver's pool ---------------------------------------------------- */

/* A pool like a capture driver's: a fixed set of buffers, none ever
 * allocated in place of one that is away. A buffer that comes back while
 * its memory is still locked by someone else is kept aside and queued again
 * only once that memory is writable; a plain GstBufferPool would drop it
 * and allocate another. */
#define TEST_TYPE_DRIVER_POOL (test_driver_pool_get_type ())
G_DECLARE_FINAL_TYPE (TestDriverPool, test_driver_pool, TEST, DRIVER_POOL, GstBufferPool)

struct _TestDriverPool
{
  GstBufferPool parent;
  GQueue locked;
};

G_DEFINE_TYPE (TestDriverPool, test_driver_pool, GST_TYPE_BUFFER_POOL)

/* Queues again what was kept aside and is free by now; with @all, also
 * what is not (the default release then drops it). */
static void
test_driver_pool_requeue (TestDriverPool *self, bool all)
{
  GstBufferPoolClass *parent = GST_BUFFER_POOL_CLASS (test_driver_pool_parent_class);
  for (GList *link = self->locked.head; link != nullptr;) {
    GList *next = link->next;
    auto *buffer = static_cast<GstBuffer *> (link->data);
    if (all || gst_buffer_is_all_memory_writable (buffer)) {
      g_queue_delete_link (&self->locked, link);
      parent->release_buffer (GST_BUFFER_POOL (self), buffer);
    }
    link = next;
  }
}

static GstFlowReturn
test_driver_pool_acquire (
    GstBufferPool *pool, GstBuffer **buffer, GstBufferPoolAcquireParams *params)
{
  test_driver_pool_requeue (TEST_DRIVER_POOL (pool), false);
  return GST_BUFFER_POOL_CLASS (test_driver_pool_parent_class)
      ->acquire_buffer (pool, buffer, params);
}

static void
test_driver_pool_release (GstBufferPool *pool, GstBuffer *buffer)
{
  if (!gst_buffer_is_all_memory_writable (buffer))
    g_queue_push_tail (&TEST_DRIVER_POOL (pool)->locked, buffer);
  else
    GST_BUFFER_POOL_CLASS (test_driver_pool_parent_class)->release_buffer (pool, buffer);
}

static gboolean
test_driver_pool_stop (GstBufferPool *pool)
{
  test_driver_pool_requeue (TEST_DRIVER_POOL (pool), true);
  return GST_BUFFER_POOL_CLASS (test_driver_pool_parent_class)->stop (pool);
}

static void
test_driver_pool_class_init (TestDriverPoolClass *klass)
{
  GstBufferPoolClass *pool_class = GST_BUFFER_POOL_CLASS (klass);
  pool_class->acquire_buffer = test_driver_pool_acquire;
  pool_class->release_buffer = test_driver_pool_release;
  pool_class->stop = test_driver_pool_stop;
}

static void
test_driver_pool_init (TestDriverPool *self)
{
  g_queue_init (&self->locked);
}

namespace {

/* An active pool of @type with @n buffers of @size bytes. */
GstBufferPool *
pool_new (GType type, guint n, gsize size)
{
  auto *pool = GST_BUFFER_POOL (g_object_new (type, nullptr));
  gst_object_ref_sink (pool);
  GstStructure *config = gst_buffer_pool_get_config (pool);
  GstCaps *caps = gst_caps_new_empty_simple ("image/jpeg");
  gst_buffer_pool_config_set_params (config, caps, guint (size), n, n);
  gst_caps_unref (caps);
  fail_unless (gst_buffer_pool_set_config (pool, config));
  fail_unless (gst_buffer_pool_set_active (pool, TRUE));
  return pool;
}

/* The next buffer, or nullptr when the pool has none to give. */
GstBuffer *
try_acquire (GstBufferPool *pool)
{
  GstBufferPoolAcquireParams params = {};
  params.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
  GstBuffer *buffer = nullptr;
  if (gst_buffer_pool_acquire_buffer (pool, &buffer, &params) != GST_FLOW_OK)
    return nullptr;
  return buffer;
}

/* Where the buffer's one memory keeps its bytes. */
const guint8 *
data_of (GstBuffer *buffer)
{
  fail_unless_equals_int (gst_buffer_n_memory (buffer), 1);
  GstMapInfo map;
  fail_unless (gst_buffer_map (buffer, &map, GST_MAP_READ));
  const guint8 *data = map.data;
  gst_buffer_unmap (buffer, &map);
  return data;
}

/* A JPEG frame whose entropy-coded bytes depend on @n; every such frame has
 * the same size. */
Bytes
numbered_frame (guint n)
{
  Bytes scan_bytes (512);
  for (gsize i = 0; i < scan_bytes.size (); i++)
    scan_bytes[i] = guint8 ((n * 31 + i) % 255);
  return cat ({ soi (), jfif (), dqt (), sof (8, 8), sos (), scan_bytes, eoi () });
}

/* exifmux in a harness, without a capture time: frames with the same input
 * give the same output. */
GstHarness *
mux_new ()
{
  GstHarness *h = gst_harness_new ("exifmux");
  fail_unless (h != nullptr);
  g_object_set (h->element, "capture-time", FALSE, nullptr);
  gst_harness_set_src_caps_str (h, "image/jpeg");
  return h;
}

} // namespace

/* ---- one buffer, its frame held ------------------------------------------ */

struct HeldCase
{
  const char *name;
  GType (*type) (void);
  /* The pool has no buffer to give while the frame is held, and gives the
   * same one back once it is released. */
  bool fixed_set;
};

const HeldCase held_cases[] = {
  { "driver's pool", test_driver_pool_get_type, true },
  { "GstBufferPool", gst_buffer_pool_get_type, false },
};

/* While a frame made from a pool's buffer is held downstream, no buffer the
 * pool hands out shows that buffer's bytes: the driver would write the next
 * image into a frame still waiting to be written. Once the frame is gone,
 * the buffer is the pool's again. */
GST_START_TEST (test_held_frame_keeps_its_buffer)
{
  const HeldCase &c = held_cases[__i__];
  const Bytes in = frame ();
  GstBufferPool *pool = pool_new (c.type (), 1, in.size ());
  GstHarness *h = mux_new ();

  GstBuffer *buffer = try_acquire (pool);
  fail_unless (buffer != nullptr);
  fail_unless_equals_uint64 (gst_buffer_fill (buffer, 0, in.data (), in.size ()), in.size ());
  const guint8 *data = data_of (buffer);
  fail_unless_equals_int (gst_harness_push (h, buffer), GST_FLOW_OK);
  GstBuffer *held = gst_harness_pull (h);
  fail_unless (held != nullptr);
  const Bytes out = bytes_of (held);

  GstBuffer *next = try_acquire (pool);
  if (c.fixed_set)
    fail_unless (next == nullptr, "%s: a buffer was handed out while its frame is held", c.name);
  if (next != nullptr) {
    fail_if (data_of (next) == data, "%s: the held frame's memory was handed out again", c.name);
    gst_buffer_unref (next);
  }
  fail_unless (bytes_of (held) == out);
  gst_buffer_unref (held);

  next = try_acquire (pool);
  fail_unless (next != nullptr, "%s: no buffer after the frame was released", c.name);
  if (c.fixed_set)
    fail_unless (data_of (next) == data, "%s: not the same buffer back", c.name);
  gst_buffer_unref (next);

  gst_harness_teardown (h);
  fail_unless (gst_buffer_pool_set_active (pool, FALSE));
  gst_object_unref (pool);
}
GST_END_TEST;

/* ---- many frames held, the pool going on ---------------------------------- */

/* Thirty frames from a pool of four wait downstream while the camera goes
 * on writing. Each buffer is mapped once, when first seen; later images go
 * in through the pointer kept from that map, as a driver's DMA writes,
 * without mapping again. No frame that waits may change. */
GST_START_TEST (test_queued_frames_never_change)
{
  constexpr guint POOL_SIZE = 4, FRAMES = 30;
  const gsize size = numbered_frame (0).size ();
  GstBufferPool *pool = pool_new (GST_TYPE_BUFFER_POOL, POOL_SIZE, size);
  GstHarness *h = mux_new ();

  std::map<GstMemory *, guint8 *> dma;
  std::vector<GstBuffer *> held;
  std::vector<Bytes> pushed;
  for (guint n = 0; n < FRAMES; n++) {
    GstBuffer *buffer = try_acquire (pool);
    fail_unless (buffer != nullptr, "frame %u: the pool has no buffer", n);
    fail_unless_equals_int (gst_buffer_n_memory (buffer), 1);
    GstMemory *memory = gst_buffer_peek_memory (buffer, 0);
    const Bytes in = numbered_frame (n);
    if (dma.count (memory) == 0) {
      GstMapInfo map;
      fail_unless (gst_memory_map (memory, &map, GST_MAP_WRITE));
      dma[memory] = map.data;
      gst_memory_unmap (memory, &map);
    }
    std::memcpy (dma[memory], in.data (), in.size ());

    fail_unless_equals_int (gst_harness_push (h, buffer), GST_FLOW_OK);
    GstBuffer *out = gst_harness_pull (h);
    fail_unless (out != nullptr);
    held.push_back (out);
    pushed.push_back (bytes_of (out));
    /* The frame ends with this image's entropy-coded bytes. */
    const gsize scan = in.size () - find_marker (in, 0xda);
    fail_unless (pushed.back ().size () > scan);
    fail_unless (
        std::equal (in.end () - gssize (scan), in.end (), pushed.back ().end () - gssize (scan)));
  }

  guint changed = 0;
  for (guint n = 0; n < FRAMES; n++)
    if (bytes_of (held[n]) != pushed[n])
      changed++;
  fail_unless_equals_int (changed, 0);

  for (GstBuffer *out : held)
    gst_buffer_unref (out);
  gst_harness_teardown (h);
  fail_unless (gst_buffer_pool_set_active (pool, FALSE));
  gst_object_unref (pool);
}
GST_END_TEST;

/* ---- the allocation query --------------------------------------------------- */

/* The element makes new buffers: what downstream offers is not for
 * upstream, which gets an answer with nothing proposed. */
GST_START_TEST (test_allocation_query_not_forwarded)
{
  GstHarness *h = mux_new ();
  GstAllocationParams params;
  gst_allocation_params_init (&params);
  gst_harness_set_propose_allocator (h, gst_allocator_find (nullptr), &params);

  GstCaps *caps = gst_caps_new_empty_simple ("image/jpeg");
  GstQuery *query = gst_query_new_allocation (caps, TRUE);
  gst_caps_unref (caps);
  fail_unless (gst_pad_peer_query (h->srcpad, query));
  fail_unless_equals_int (gst_query_get_n_allocation_params (query), 0);
  fail_unless_equals_int (gst_query_get_n_allocation_pools (query), 0);
  gst_query_unref (query);
  gst_harness_teardown (h);
}
GST_END_TEST;

static Suite *
exifmux_pool_suite (void)
{
  Suite *s = suite_create ("exifmux-pool");

  TCase *pools = tcase_create ("upstream pools");
  tcase_add_loop_test (pools, test_held_frame_keeps_its_buffer, 0, G_N_ELEMENTS (held_cases));
  tcase_add_test (pools, test_queued_frames_never_change);
  tcase_add_test (pools, test_allocation_query_not_forwarded);
  suite_add_tcase (s, pools);

  return s;
}

GST_CHECK_MAIN (exifmux_pool);
