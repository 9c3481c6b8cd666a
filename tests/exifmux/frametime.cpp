/* exifmux: each frame's position at its own capture instant, under GstHarness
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

/* The fixes come from a geolocation object, whose readings are keyed by the
 * real time they were written: each frame's instant is a "timestamp/x-unix"
 * meta near that time. The element's own waiting runs on a GstTestClock;
 * the clock message comes from the fake gpsd on loopback. */

#include "exifread.h"
#include "fakegpsd.h"
#include "jpegbytes.h"
#include "testfix.h"
#include "zonescope.h"

#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>
#include <gst/check/gsttestclock.h>

#include <libexif/exif-data.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

constexpr gint64 MS = 1000000; /* ns */

GstBuffer *
frame_at (gint64 unix_ns)
{
  GstBuffer *buffer = buffer_of (frame ());
  GstCaps *reference = gst_caps_new_empty_simple ("timestamp/x-unix");
  gst_buffer_add_reference_timestamp_meta (buffer, reference, unix_ns, GST_CLOCK_TIME_NONE);
  gst_caps_unref (reference);
  return buffer;
}

gint64
now_ns ()
{
  return g_get_real_time () * 1000;
}

/* What left the element's source pad, in order: "buffer" or an event's
 * name. */
class Sequence
{
public:
  explicit Sequence (GstElement *element)
  {
    pad_ = gst_element_get_static_pad (element, "src");
    probe_ = gst_pad_add_probe (pad_,
        GstPadProbeType (GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                         GST_PAD_PROBE_TYPE_EVENT_FLUSH),
        record, this, nullptr);
  }
  ~Sequence ()
  {
    gst_pad_remove_probe (pad_, probe_);
    gst_object_unref (pad_);
  }
  Sequence (const Sequence &) = delete;
  Sequence &operator= (const Sequence &) = delete;

  /* What came since the last call, stream-start, caps and segment left
   * out unless @all. */
  std::vector<std::string> take (bool all = false)
  {
    std::lock_guard<std::mutex> guard (lock_);
    std::vector<std::string> items;
    for (const std::string &item : items_)
      if (all || (item != "stream-start" && item != "caps" && item != "segment"))
        items.push_back (item);
    items_.clear ();
    return items;
  }

private:
  static GstPadProbeReturn record (GstPad *, GstPadProbeInfo *info, gpointer data)
  {
    auto *self = static_cast<Sequence *> (data);
    std::lock_guard<std::mutex> guard (self->lock_);
    if (GST_PAD_PROBE_INFO_TYPE (info) & GST_PAD_PROBE_TYPE_BUFFER)
      self->items_.push_back ("buffer");
    else
      self->items_.push_back (GST_EVENT_TYPE_NAME (GST_PAD_PROBE_INFO_EVENT (info)));
    return GST_PAD_PROBE_OK;
  }

  GstPad *pad_;
  gulong probe_;
  std::mutex lock_;
  std::vector<std::string> items_;
};

/* "exifmux" in "interpolate" on a test clock, following a geolocation
 * object. */
class Held
{
public:
  explicit Held (const char *mode = "interpolate")
  {
    h = gst_harness_new ("exifmux");
    gst_harness_use_testclock (h);
    clock = GST_TEST_CLOCK (gst_harness_get_testclock (h));
    gst_util_set_object_arg (G_OBJECT (h->element), "gps-position", mode);
    fix = G_OBJECT (g_object_new (TEST_TYPE_FIX, nullptr));
    g_object_set (h->element, "geolocation", fix, nullptr);
    gst_harness_set_src_caps_str (h, "image/jpeg");
  }
  ~Held ()
  {
    g_object_unref (fix);
    gst_object_unref (clock);
    gst_harness_teardown (h);
  }
  Held (const Held &) = delete;
  Held &operator= (const Held &) = delete;

  /* A reading at the real time now. */
  void write (gdouble latitude) { test_set_fix (fix, latitude, 20.0, TRUE, 0.0, FALSE); }

  GstHarness *h;
  GstTestClock *clock;
  GObject *fix;
};

bool
has_position (ExifData *exif)
{
  return exif_has (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE);
}

} // namespace

/* A frame waits until a reading after its instant, then carries the
 * position between the two readings around it; the next frame waits in
 * its turn. */
GST_START_TEST (test_fix_after_frame_releases_it)
{
  Held held;
  held.write (10.0);
  g_usleep (2000);
  fail_unless_equals_int (gst_harness_push (held.h, frame_at (now_ns ())), GST_FLOW_OK);
  fail_unless (gst_harness_try_pull (held.h) == nullptr, "the frame did not wait");
  g_usleep (2000);
  held.write (11.0);
  fail_unless_equals_int (gst_harness_push (held.h, frame_at (now_ns () + 1 * MS)), GST_FLOW_OK);

  GstBuffer *out = gst_harness_try_pull (held.h);
  fail_unless (out != nullptr, "the later reading did not release the frame");
  Exif exif = read_exif (out);
  gst_buffer_unref (out);
  const gdouble latitude = exif_latitude (exif.get ());
  fail_unless (latitude > 10.0 && latitude < 11.0, "latitude %f is not between the readings",
      latitude);
  fail_unless (gst_harness_try_pull (held.h) == nullptr, "the second frame did not wait");
}
GST_END_TEST;

/* Without a later reading the frame goes out gps-max-wait after its
 * instant, on the element's clock, extrapolated: the task wakes for it in
 * a stream that stalled. */
GST_START_TEST (test_max_wait_releases_extrapolated)
{
  Held held;
  g_object_set (held.h->element, "gps-max-wait", 1.0, nullptr);
  held.write (10.0);
  const GstClockTime start = gst_clock_get_time (GST_CLOCK (held.clock));
  fail_unless_equals_int (gst_harness_push (held.h, frame_at (now_ns ())), GST_FLOW_OK);
  fail_unless (gst_harness_try_pull (held.h) == nullptr);

  GstClockID id = nullptr;
  gst_test_clock_wait_for_next_pending_id (held.clock, &id);
  const GstClockTime at = gst_clock_id_get_time (id);
  gst_clock_id_unref (id);
  fail_unless (at > start + 900 * GST_MSECOND && at <= start + GST_SECOND,
      "the wait ends %" GST_TIME_FORMAT " after the frame", GST_TIME_ARGS (at - start));
  gst_test_clock_set_time (held.clock, at - GST_MSECOND);
  fail_unless (gst_harness_try_pull (held.h) == nullptr, "released early");

  gst_test_clock_set_time (held.clock, at);
  fail_unless (gst_test_clock_crank (held.clock));
  GstBuffer *out = gst_harness_pull (held.h);
  fail_unless (out != nullptr, "the wait's end did not release the frame");
  Exif exif = read_exif (out);
  gst_buffer_unref (out);
  fail_unless (std::fabs (exif_latitude (exif.get ()) - 10.0) < 1e-9);
}
GST_END_TEST;

/* The held frames go out before EOS, the serialized events between them in
 * their place; a tag event held behind a frame applies only to the frames
 * after it. */
GST_START_TEST (test_order_kept_and_eos_pushes_held)
{
  Held held;
  Sequence sequence (held.h->element);
  held.write (10.0);
  fail_unless_equals_int (gst_harness_push (held.h, frame_at (now_ns ())), GST_FLOW_OK);
  sequence.take ();
  fail_unless (gst_harness_push_event (held.h,
      gst_event_new_tag (gst_tag_list_new (GST_TAG_ARTIST, "After", nullptr))));
  fail_unless (gst_harness_push_event (held.h, gst_event_new_gap (0, GST_SECOND)));
  fail_unless_equals_int (gst_harness_push (held.h, frame_at (now_ns ())), GST_FLOW_OK);
  fail_unless (sequence.take ().empty (), "something went past the held frame");

  fail_unless (gst_harness_push_event (held.h, gst_event_new_eos ()));
  const std::vector<std::string> expected = { "buffer", "tag", "gap", "buffer", "eos" };
  fail_unless (sequence.take () == expected, "not in the order they came");

  GstBuffer *first = gst_harness_pull (held.h);
  GstBuffer *second = gst_harness_pull (held.h);
  Exif before = read_exif (first);
  Exif after = read_exif (second);
  gst_buffer_unref (first);
  gst_buffer_unref (second);
  fail_if (exif_has (before.get (), EXIF_IFD_0, EXIF_TAG_ARTIST));
  fail_unless (exif_string (after.get (), EXIF_IFD_0, EXIF_TAG_ARTIST) == "After");
  /* Nothing after the frames came, so both are carried from the reading. */
  fail_unless (has_position (before.get ()) && has_position (after.get ()));
}
GST_END_TEST;

/* A flush drops the held frames and events; the stream goes on after it. */
GST_START_TEST (test_flush_drops_held)
{
  Held held;
  Sequence sequence (held.h->element);
  held.write (10.0);
  for (int i = 0; i < 3; i++)
    fail_unless_equals_int (gst_harness_push (held.h, frame_at (now_ns ())), GST_FLOW_OK);
  fail_unless (gst_harness_push_event (held.h,
      gst_event_new_tag (gst_tag_list_new (GST_TAG_ARTIST, "Dropped", nullptr))));
  fail_unless (gst_harness_push_event (held.h, gst_event_new_flush_start ()));
  fail_unless (gst_harness_push_event (held.h, gst_event_new_flush_stop (TRUE)));
  const std::vector<std::string> expected = { "flush-start", "flush-stop" };
  fail_unless (sequence.take () == expected, "held frames or events went out");
  fail_unless_equals_int (gst_harness_buffers_in_queue (held.h), 0);

  /* A frame after the flush goes out at EOS, alone. */
  GstSegment segment;
  gst_segment_init (&segment, GST_FORMAT_TIME);
  fail_unless (gst_harness_push_event (held.h, gst_event_new_segment (&segment)));
  fail_unless_equals_int (gst_harness_push (held.h, frame_at (now_ns ())), GST_FLOW_OK);
  fail_unless (gst_harness_push_event (held.h, gst_event_new_eos ()));
  const std::vector<std::string> after = { "buffer", "eos" };
  fail_unless (sequence.take () == after);
  GstBuffer *out = gst_harness_pull (held.h);
  Exif exif = read_exif (out);
  gst_buffer_unref (out);
  fail_if (exif_has (exif.get (), EXIF_IFD_0, EXIF_TAG_ARTIST), "a dropped tag event applied");
}
GST_END_TEST;

/* The latency grows by gps-max-wait in "interpolate" only. */
GST_START_TEST (test_latency_adds_max_wait)
{
  const struct
  {
    const char *mode;
    GstClockTime added;
  } cases[] = { { "interpolate", 2 * GST_SECOND }, { "extrapolate", 0 }, { "latest", 0 } };
  for (const auto &c : cases) {
    Held held (c.mode);
    g_object_set (held.h->element, "gps-max-wait", 2.0, nullptr);
    gst_harness_set_upstream_latency (held.h, 40 * GST_MSECOND);
    fail_unless_equals_uint64 (gst_harness_query_latency (held.h), 40 * GST_MSECOND + c.added);
  }
}
GST_END_TEST;

/* A held frame does not keep a buffer of upstream's pool: four buffers go
 * round 30 frames held for the next reading without running out. */
GST_START_TEST (test_pooled_frames_copied)
{
  Held held;
  const Bytes bytes = frame ();
  GstBufferPool *pool = gst_buffer_pool_new ();
  GstStructure *config = gst_buffer_pool_get_config (pool);
  gst_buffer_pool_config_set_params (config, nullptr, guint (bytes.size ()), 4, 4);
  fail_unless (gst_buffer_pool_set_config (pool, config));
  fail_unless (gst_buffer_pool_set_active (pool, TRUE));

  held.write (10.0);
  int out = 0;
  for (int i = 0; i < 60; i++) {
    if (i == 30)
      held.write (10.5);
    GstBuffer *buffer = nullptr;
    GstBufferPoolAcquireParams params = {};
    params.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
    fail_unless_equals_int (gst_buffer_pool_acquire_buffer (pool, &buffer, &params), GST_FLOW_OK);
    gst_buffer_fill (buffer, 0, bytes.data (), bytes.size ());
    GstCaps *reference = gst_caps_new_empty_simple ("timestamp/x-unix");
    gst_buffer_add_reference_timestamp_meta (buffer, reference, now_ns (), GST_CLOCK_TIME_NONE);
    gst_caps_unref (reference);
    fail_unless_equals_int (gst_harness_push (held.h, buffer), GST_FLOW_OK);
    GstBuffer *pushed;
    while ((pushed = gst_harness_try_pull (held.h)) != nullptr) {
      out++;
      gst_buffer_unref (pushed);
    }
  }
  /* The second reading released the frames before it. */
  fail_unless (out >= 30, "%d frames out", out);
  fail_unless (gst_harness_push_event (held.h, gst_event_new_eos ()));
  GstBuffer *pushed;
  while ((pushed = gst_harness_try_pull (held.h)) != nullptr) {
    out++;
    gst_buffer_unref (pushed);
  }
  fail_unless_equals_int (out, 60);
  fail_unless (gst_buffer_pool_set_active (pool, FALSE));
  gst_object_unref (pool);
}
GST_END_TEST;

/* capture-offset moves DateTimeOriginal and the instant the position is
 * looked up at: a frame 2.5 s before the reading is beyond
 * gps-max-extrapolation, moved by 2.5 s it is at the reading. */
GST_START_TEST (test_capture_offset_moves_time_and_lookup)
{
  ZoneScope zone ("UTC");
  const struct
  {
    gdouble offset;
    bool position;
  } cases[] = { { 0.0, false }, { 2.5, true } };
  for (const auto &c : cases) {
    Held held ("extrapolate");
    g_object_set (held.h->element, "capture-offset", c.offset, nullptr);
    held.write (10.0);
    /* A whole second, 2.5 s back. */
    const gint64 at = (now_ns () / GST_SECOND) * GST_SECOND - 2500 * MS;
    fail_unless_equals_int (gst_harness_push (held.h, frame_at (at)), GST_FLOW_OK);
    GstBuffer *out = gst_harness_pull (held.h);
    Exif exif = read_exif (out);
    gst_buffer_unref (out);
    fail_unless_equals_int (has_position (exif.get ()), c.position);

    const gint64 written_ns = at + gint64 (c.offset * GST_SECOND);
    g_autoptr (GDateTime) when = g_date_time_new_from_unix_utc (written_ns / GST_SECOND);
    g_autofree gchar *text = g_date_time_format (when, "%Y:%m:%d %H:%M:%S");
    fail_unless (exif_string (exif.get (), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL) == text);
    const std::string sub_sec = c.offset == 0.0 ? "500" : "000";
    fail_unless (exif_string (exif.get (), EXIF_IFD_EXIF, EXIF_TAG_SUB_SEC_TIME_ORIGINAL) == sub_sec);
  }
}
GST_END_TEST;

/* gpsd's time two hours ahead of the system's is told once, as "clock"
 * with its offset; a synchronised one is not told. */
GST_START_TEST (test_clock_message)
{
  const struct
  {
    gint64 ahead;
    bool told;
  } cases[] = { { 7200, true }, { 0, false } };
  for (const auto &c : cases) {
    FakeGpsd gpsd;
    fail_unless (gpsd.start ());
    GstHarness *h = gst_harness_new ("exifmux");
    GstBus *bus = gst_bus_new ();
    gst_element_set_bus (h->element, bus);
    /* Read from READY to PAUSED. */
    gst_element_set_state (h->element, GST_STATE_NULL);
    g_object_set (h->element, "gpsd", gpsd.address ().c_str (), nullptr);
    gst_harness_play (h);
    fail_unless (gpsd.wait_accepts (1, std::chrono::seconds (10)));

    int clocks = 0, fixes = 0;
    gdouble offset = 0.0;
    std::string address;
    const gint64 deadline = g_get_monotonic_time () + 10 * G_USEC_PER_SEC;
    /* Five reports more after the fix is gained. */
    while (fixes < 6 && g_get_monotonic_time () < deadline) {
      g_autoptr (GDateTime) now = g_date_time_new_now_utc ();
      g_autoptr (GDateTime) then = g_date_time_add_seconds (now, gdouble (c.ahead));
      g_autofree gchar *time = g_date_time_format (then, "%Y-%m-%dT%H:%M:%S.%fZ");
      std::string tpv = std::string ("{\"class\":\"TPV\",\"mode\":3,\"lat\":48.5,\"lon\":11.25,"
                                     "\"time\":\"") +
                        std::string (time, 23) + "Z\"}";
      gpsd.send (tpv);
      if (fixes > 0)
        fixes++;
      GstMessage *message = gst_bus_timed_pop_filtered (bus, 100 * GST_MSECOND, GST_MESSAGE_ELEMENT);
      if (message == nullptr)
        continue;
      const GstStructure *s = gst_message_get_structure (message);
      const gchar *state = gst_structure_get_string (s, "state");
      if (g_strcmp0 (state, "clock") == 0) {
        clocks++;
        fail_unless (gst_structure_get_double (s, "offset", &offset));
        address = gst_structure_get_string (s, "address");
      } else if (g_strcmp0 (state, "fix") == 0 && fixes == 0) {
        fixes = 1;
      }
      gst_message_unref (message);
    }
    /* The last messages. */
    GstMessage *message;
    while ((message = gst_bus_pop_filtered (bus, GST_MESSAGE_ELEMENT)) != nullptr) {
      if (g_strcmp0 (gst_structure_get_string (gst_message_get_structure (message), "state"),
              "clock") == 0)
        clocks++;
      gst_message_unref (message);
    }
    fail_unless (fixes >= 6, "no fix");
    fail_unless_equals_int (clocks, c.told ? 1 : 0);
    if (c.told) {
      fail_unless (offset > 7199.0 && offset < 7200.5, "offset %f", offset);
      fail_unless (address == gpsd.address ());
    }
    gst_bus_set_flushing (bus, TRUE);
    gst_harness_teardown (h);
    gst_object_unref (bus);
  }
}
GST_END_TEST;

static Suite *
frametime_suite (void)
{
  Suite *s = suite_create ("exifmux-frametime");

  TCase *held = tcase_create ("held frames");
  tcase_add_test (held, test_fix_after_frame_releases_it);
  tcase_add_test (held, test_max_wait_releases_extrapolated);
  tcase_add_test (held, test_order_kept_and_eos_pushes_held);
  tcase_add_test (held, test_flush_drops_held);
  tcase_add_test (held, test_latency_adds_max_wait);
  tcase_add_test (held, test_pooled_frames_copied);
  suite_add_tcase (s, held);

  TCase *instant = tcase_create ("instant");
  tcase_add_test (instant, test_capture_offset_moves_time_and_lookup);
  tcase_add_test (instant, test_clock_message);
  suite_add_tcase (s, instant);
  return s;
}

GST_CHECK_MAIN (frametime);
