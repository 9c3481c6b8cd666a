/* libvantrel hardening: many threads on one factory and one fix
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

/* The library's objects under racing threads run for a fixed wall-clock
 * time, so that they stay short under valgrind and the sanitizers too; the
 * element's tests run for a fixed number of frames. Worker threads
 * never call check's fail macros (they are not thread-safe); they record the
 * first wrong value they see and the main thread fails the test with it.
 *
 * Every value a writer stores names its writer and the writer's sequence
 * number, and a writer announces a sequence number before it writes it. A
 * reader can therefore prove that a value it got was written, and written
 * whole: it rebuilds the exact value from the name and compares. */

#include "exiffactory.h"
#include "vantreldata.h"

#include "exifread.h"
#include "jpegbytes.h"
#include "testfix.h"

#include "position.h"

#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>

#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define UNDER_VALGRIND (RUNNING_ON_VALGRIND != 0)
#else
#define UNDER_VALGRIND false
#endif

namespace {

constexpr guint N_THREADS = 8;

/* Frames a streaming test pushes. valgrind runs one thread at a time, each
 * many times slower, and checks every access: a fifth of the frames goes
 * through the same handovers, hundreds of times, and finds a bad access as
 * well, in a fifth of the time. */
guint
frames_to_push (guint frames)
{
  return UNDER_VALGRIND ? frames / 5 : frames;
}
constexpr gint64 RUN_TIME_US = 2 * G_USEC_PER_SEC;

const gchar *const identity_properties[] = {
  "device-make",
  "device-model",
  "device-software",
  "device-serial-num",
};
const gchar *const identity_tags[] = {
  GST_TAG_DEVICE_MANUFACTURER,
  GST_TAG_DEVICE_MODEL,
  GST_TAG_APPLICATION_NAME,
  "exif-mux-serial",
};
constexpr guint N_IDENTITY = G_N_ELEMENTS (identity_properties);

/* The string writer @thread stores as its @seq-th value of property @prop:
 * its lengths vary from a few bytes to a few kilobytes, so that a torn copy
 * or a read of a freed string does not go unnoticed. */
std::string
identity_value (guint prop, guint thread, guint64 seq)
{
  std::string value =
      std::to_string (prop) + ":" + std::to_string (thread) + ":" + std::to_string (seq) + ":";
  value.append ((seq * 131 + thread * 17) % 3000 + 1, static_cast<char> ('a' + seq % 26));
  return value;
}

/* The position writer @thread stores as its @seq-th pair, as both latitude
 * and longitude: an integer that names writer and sequence number, plus a
 * quarter that a torn or mixed-up double would not keep. */
gdouble
position_value (guint thread, guint64 seq)
{
  return static_cast<gdouble> (seq * N_THREADS + thread) + 0.25;
}

struct Shared
{
  ExifFactory *factory = nullptr;
  VantrelData *fix = nullptr;
  gint64 deadline = 0;
  std::atomic<bool> go{ false };

  /* Sequence numbers announced, per writer: a value with a lower number may
   * be in the object. */
  std::array<std::array<std::atomic<guint64>, N_IDENTITY>, N_THREADS> identity_announced{};
  std::array<std::atomic<guint64>, N_THREADS> position_announced{};

  /* What each kind of operation did, over all threads. */
  std::atomic<guint64> identity_writes{ 0 }, identity_reads{ 0 }, identity_reads_set{ 0 };
  std::atomic<guint64> creates{ 0 }, tags_checked{ 0 };
  std::atomic<guint64> position_writes{ 0 }, position_reads{ 0 }, position_reads_set{ 0 };
  std::atomic<guint64> heading_writes{ 0 }, heading_reads{ 0 }, flag_ops{ 0 };
  std::atomic<guint64> new_objects{ 0 };

  std::mutex failure_lock;
  std::string failure; /* guarded by failure_lock: the first wrong value seen */

  void record (const std::string &what)
  {
    std::lock_guard<std::mutex> guard (failure_lock);
    if (failure.empty ())
      failure = what;
  }
};

/* NULL is what a property holds before its first write. */
void
check_identity (Shared &shared, guint prop, const gchar *value, const gchar *where)
{
  if (value == nullptr)
    return;
  guint got_prop = 0, thread = 0;
  guint64 seq = 0;
  if (std::sscanf (value, "%u:%u:%" G_GUINT64_FORMAT ":", &got_prop, &thread, &seq) != 3 ||
      got_prop != prop || thread >= N_THREADS) {
    shared.record (std::string (where) + ": " + identity_properties[prop] +
                   " holds a value nobody wrote: " + std::string (value).substr (0, 40));
    return;
  }
  if (seq >= shared.identity_announced[thread][prop].load ()) {
    shared.record (
        std::string (where) + ": " + identity_properties[prop] + " holds a value not written yet");
    return;
  }
  if (identity_value (prop, thread, seq) != value)
    shared.record (std::string (where) + ": " + identity_properties[prop] +
                   " holds a torn value of writer " + std::to_string (thread) + " seq " +
                   std::to_string (seq));
}

void
check_position (Shared &shared, VantrelData *fix)
{
  GValue pair = G_VALUE_INIT;
  g_value_init (&pair, GST_TYPE_ARRAY);
  g_object_get_property (G_OBJECT (fix), "geolocation-pos", &pair);
  shared.position_reads++;

  if (gst_value_array_get_size (&pair) != 2) {
    shared.record ("geolocation-pos read with " +
                   std::to_string (gst_value_array_get_size (&pair)) + " elements");
    g_value_unset (&pair);
    return;
  }
  const gdouble latitude = g_value_get_double (gst_value_array_get_value (&pair, 0));
  const gdouble longitude = g_value_get_double (gst_value_array_get_value (&pair, 1));
  g_value_unset (&pair);

  if (latitude == -DBL_MAX && longitude == -DBL_MAX)
    return;
  if (latitude != longitude) {
    shared.record ("geolocation-pos read as a mixed pair {" + std::to_string (latitude) + ", " +
                   std::to_string (longitude) + "}");
    return;
  }
  const gdouble whole = std::floor (latitude);
  const guint64 k = static_cast<guint64> (whole);
  const guint thread = k % N_THREADS;
  const guint64 seq = k / N_THREADS;
  if (latitude - whole != 0.25 || seq >= shared.position_announced[thread].load ())
    shared.record ("geolocation-pos holds a value nobody wrote: " + std::to_string (latitude));
  else
    shared.position_reads_set++;
}

void
check_created (Shared &shared, GstElement *element)
{
  shared.creates++;
  if (element == nullptr) {
    shared.record ("exif_factory_create returned NULL with exifmux available");
    return;
  }
  gst_object_ref_sink (element);
  const GstTagList *tags = gst_tag_setter_get_tag_list (GST_TAG_SETTER (element));
  for (guint prop = 0; prop < N_IDENTITY; prop++) {
    const gchar *value = nullptr;
    if (tags == nullptr || !gst_tag_list_peek_string_index (tags, identity_tags[prop], 0, &value))
      continue;
    if (gst_tag_list_get_tag_size (tags, identity_tags[prop]) != 1)
      shared.record (std::string ("tag ") + identity_tags[prop] + " added more than once");
    check_identity (shared, prop, value, "created element");
    shared.tags_checked++;
  }
  gst_object_unref (element);
}

/* One worker: a random mix of every operation, until the deadline. */
void
worker (Shared &shared, guint thread)
{
  GRand *rand = g_rand_new_with_seed (0x5eed + thread);
  std::array<guint64, N_IDENTITY> identity_seq{};
  guint64 position_seq = 0, heading_seq = 0;

  while (!shared.go.load ())
    std::this_thread::yield ();

  while (g_get_monotonic_time () < shared.deadline) {
    const guint op = g_rand_int_range (rand, 0, 100);
    if (op < 20) {
      const guint prop = g_rand_int_range (rand, 0, N_IDENTITY);
      const guint64 seq = identity_seq[prop]++;
      const std::string value = identity_value (prop, thread, seq);
      shared.identity_announced[thread][prop].store (seq + 1);
      g_object_set (shared.factory, identity_properties[prop], value.c_str (), NULL);
      shared.identity_writes++;
    } else if (op < 40) {
      const guint prop = g_rand_int_range (rand, 0, N_IDENTITY);
      gchar *value = nullptr;
      g_object_get (shared.factory, identity_properties[prop], &value, NULL);
      shared.identity_reads++;
      if (value != nullptr)
        shared.identity_reads_set++;
      check_identity (shared, prop, value, "property read");
      g_free (value);
    } else if (op < 50) {
      check_created (shared, exif_factory_create (shared.factory));
    } else if (op < 62) {
      const guint64 seq = position_seq++;
      shared.position_announced[thread].store (seq + 1);
      vantrel::set_position (
          shared.fix, position_value (thread, seq), position_value (thread, seq));
      shared.position_writes++;
    } else if (op < 80) {
      check_position (shared, shared.fix);
    } else if (op < 85) {
      /* Quarters of a degree from 0 to 360, all inside the spec's range. */
      const gdouble heading =
          static_cast<gdouble> ((heading_seq++ * N_THREADS + thread) % 1441) / 4;
      g_object_set (shared.fix, "geolocation-heading", heading, NULL);
      shared.heading_writes++;
    } else if (op < 90) {
      gdouble heading = -1.0;
      g_object_get (shared.fix, "geolocation-heading", &heading, NULL);
      shared.heading_reads++;
      if (heading < 0.0 || heading > 360.0 || std::floor (heading * 4) != heading * 4)
        shared.record (
            "geolocation-heading holds a value nobody wrote: " + std::to_string (heading));
    } else if (op < 96) {
      const gchar *flag =
          g_rand_boolean (rand) ? "geolocation-valid-pos" : "geolocation-valid-heading";
      if (g_rand_boolean (rand)) {
        g_object_set (shared.fix, flag, g_rand_boolean (rand), NULL);
      } else {
        gboolean value = 2;
        g_object_get (shared.fix, flag, &value, NULL);
        if (value != TRUE && value != FALSE)
          shared.record (std::string (flag) + " read as " + std::to_string (value));
      }
      shared.flag_ops++;
    } else {
      /* Objects of both types made and dropped while the shared ones are
       * busy: the type getters and finalisation under contention. */
      ExifFactory *factory = exif_factory_new ();
      for (const gchar *property : identity_properties)
        g_object_set (factory, property, "short-lived", NULL);
      VantrelData *fix = vantrel_data_new ();
      vantrel::set_position (fix, 1.5, 2.5);
      g_object_unref (fix);
      g_object_unref (factory);
      shared.new_objects++;
    }
  }
  g_rand_free (rand);
}

} // namespace

GST_START_TEST (test_mixed_threads)
{
  Shared shared;
  shared.factory = exif_factory_new ();
  shared.fix = vantrel_data_new ();

  std::vector<std::thread> threads;
  for (guint i = 0; i < N_THREADS; i++)
    threads.emplace_back (worker, std::ref (shared), i);
  shared.deadline = g_get_monotonic_time () + RUN_TIME_US;
  shared.go.store (true);
  for (auto &thread : threads)
    thread.join ();

  /* A last look at what the objects hold, with no writer left. */
  for (guint prop = 0; prop < N_IDENTITY; prop++) {
    gchar *value = nullptr;
    g_object_get (shared.factory, identity_properties[prop], &value, NULL);
    check_identity (shared, prop, value, "final read");
    g_free (value);
  }
  check_position (shared, shared.fix);

  GST_INFO ("identity: %" G_GUINT64_FORMAT " writes, %" G_GUINT64_FORMAT
            " reads; %" G_GUINT64_FORMAT " creates with %" G_GUINT64_FORMAT
            " tags; position: %" G_GUINT64_FORMAT " writes, %" G_GUINT64_FORMAT " reads",
      shared.identity_writes.load (), shared.identity_reads.load (), shared.creates.load (),
      shared.tags_checked.load (), shared.position_writes.load (), shared.position_reads.load ());

  fail_unless (shared.failure.empty (), "%s", shared.failure.c_str ());

  /* Every kind of operation ran, and the readers saw written values, not
   * only the initial ones: otherwise the checks above proved nothing. */
  fail_unless (shared.identity_writes.load () > 0);
  fail_unless (shared.identity_reads_set.load () > 0);
  fail_unless (shared.creates.load () > 0);
  fail_unless (shared.tags_checked.load () > 0);
  fail_unless (shared.position_writes.load () > 0);
  fail_unless (shared.position_reads_set.load () > 0);
  fail_unless (shared.heading_writes.load () > 0 && shared.heading_reads.load () > 0);
  fail_unless (shared.flag_ops.load () > 0 && shared.new_objects.load () > 0);

  g_object_unref (shared.fix);
  g_object_unref (shared.factory);
}
GST_END_TEST

/* ---- exifmux under threads ----
 *
 * Frames are made from bytes and pushed through a GstHarness by the test
 * thread, so that the element's chain runs there and every thread the test
 * has is one it started itself. */

namespace {

using namespace testsupport;

/* An "exifmux" with an identity from its factory, in a harness. */
struct Stream
{
  ExifFactory *factory;
  GstElement *mux;
  GstHarness *h = nullptr;

  Stream ()
  {
    factory = exif_factory_new ();
    g_object_set (factory, "device-make", "Stress", "device-model", "Mover", NULL);
    mux = exif_factory_create (factory);
    fail_unless (mux != nullptr);
    /* Each frame carries the write before it, as it is. */
    gst_util_set_object_arg (G_OBJECT (mux), "gps-position", "latest");
    /* The harness takes a reference of its own; this one is the test's. */
    gst_object_ref_sink (mux);
  }

  ~Stream ()
  {
    close ();
    g_object_unref (factory);
  }

  Stream (const Stream &) = delete;
  Stream &operator= (const Stream &) = delete;

  /* Starts the stream: the setter's tags are read now. */
  void start ()
  {
    h = gst_harness_new_with_element (mux, "sink", "src");
    gst_harness_set_src_caps_str (h, "image/jpeg");
  }

  /* Ends the stream and drops the test's reference to the element. */
  void close ()
  {
    if (h != nullptr)
      gst_harness_teardown (h);
    h = nullptr;
    if (mux != nullptr)
      gst_object_unref (mux);
    mux = nullptr;
  }

  Exif push ()
  {
    if (h == nullptr)
      start ();
    fail_unless_equals_int (gst_harness_push (h, buffer_of (frame ())), GST_FLOW_OK);
    GstBuffer *out = gst_harness_pull (h);
    fail_unless (out != nullptr);
    Exif exif = read_exif (out);
    gst_buffer_unref (out);
    return exif;
  }
};

/* The GPS position of a frame as written: each axis's rationals and
 * reference letter. */
struct FramePosition
{
  bool present = false;
  ExifRational latitude[3] = {}, longitude[3] = {};
  char latitude_ref = 0, longitude_ref = 0;
  gdouble degrees = 0.0; /* signed latitude */

  /* The same number on both axes gives the same rationals; the letters
   * say the signs. */
  bool same_magnitude () const
  {
    for (guint i = 0; i < 3; i++)
      if (latitude[i].numerator != longitude[i].numerator ||
          latitude[i].denominator != longitude[i].denominator)
        return false;
    return true;
  }
  /* {v, v} */
  bool equal () const
  {
    return same_magnitude () && ((latitude_ref == 'N' && longitude_ref == 'E') ||
                                    (latitude_ref == 'S' && longitude_ref == 'W'));
  }
  /* {v, -v} */
  bool mirrored () const
  {
    return same_magnitude () && ((latitude_ref == 'N' && longitude_ref == 'W') ||
                                    (latitude_ref == 'S' && longitude_ref == 'E'));
  }
};

FramePosition
frame_position (ExifData *exif)
{
  FramePosition position;
  const bool latitude = exif_has (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE);
  const bool longitude = exif_has (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE);
  fail_unless (latitude == longitude, "half a position written");
  if (!latitude)
    return position;
  position.present = true;
  for (guint i = 0; i < 3; i++) {
    position.latitude[i] = exif_rational_parts (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE, i);
    position.longitude[i] = exif_rational_parts (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE, i);
  }
  position.latitude_ref = exif_string (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF)[0];
  position.longitude_ref = exif_string (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF)[0];
  position.degrees = exif_latitude (exif);
  return position;
}

/* The @seq-th latitude a writer stores, from 1e-6 up; the block keeps
 * micro-arcseconds, so that the number comes back from a frame. */
gdouble
grid_value (guint64 seq)
{
  return 1e-6 * static_cast<gdouble> (seq + 1);
}

/* The sequence number of a value on that grid, or -1 when it is none. */
gint64
grid_seq (gdouble value)
{
  const gdouble scaled = std::fabs (value) * 1e6;
  const gdouble whole = std::round (scaled);
  if (std::fabs (scaled - whole) > 1e-3 || whole < 1 || whole > 80e6)
    return -1;
  return static_cast<gint64> (whole) - 1;
}

/* A first wrong value seen by a thread that may not fail the test itself. */
struct Failure
{
  std::mutex lock;
  std::string what;

  void record (const std::string &text)
  {
    std::lock_guard<std::mutex> guard (lock);
    if (what.empty ())
      what = text;
  }
  std::string get ()
  {
    std::lock_guard<std::mutex> guard (lock);
    return what;
  }
};

/* Writes equal pairs {v, v} along the grid, with the heading and both flags,
 * until stopped; announces each sequence number before writing it. */
struct PairWriter
{
  gpointer fix;
  std::atomic<bool> stop{ false };
  std::atomic<guint64> announced{ 0 };
  std::thread thread;

  explicit PairWriter (gpointer fix_) : fix (fix_) {}

  void run (bool mirrored)
  {
    thread = std::thread ([this, mirrored] {
      for (guint64 seq = 0; !stop.load () && seq < 79000000; seq++) {
        const gdouble v = grid_value (seq);
        announced.store (seq + 1);
        /* Tenths of a degree for the heading; it is valid every other
         * write. */
        test_set_fix (
            fix, v, mirrored ? -v : v, TRUE, static_cast<gdouble> (seq % 3600) / 10, seq % 2 == 0);
        /* Lets the streaming thread in between writes also where threads
         * share one processor (valgrind runs one thread at a time). */
        std::this_thread::yield ();
      }
    });
  }

  void join ()
  {
    stop.store (true);
    if (thread.joinable ())
      thread.join ();
  }
};

/* Whether anything is connected to the object's "notify". */
bool
has_notify_handler (gpointer object)
{
  return g_signal_has_handler_pending (object, g_signal_lookup ("notify", G_TYPE_OBJECT), 0, FALSE);
}

/* How many handlers are connected to the object's "notify": blocks them
 * one by one to find the next, then unblocks them, so only while nothing
 * writes the object. (g_signal_handlers_block_matched () would not match by
 * signal alone.) */
guint
count_notify_handlers (gpointer object)
{
  const guint id = g_signal_lookup ("notify", G_TYPE_OBJECT);
  std::vector<gulong> found;
  while (gulong handler = g_signal_handler_find (object,
             GSignalMatchType (G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), id, 0, nullptr,
             nullptr, nullptr)) {
    g_signal_handler_block (object, handler);
    found.push_back (handler);
  }
  for (gulong handler : found)
    g_signal_handler_unblock (object, handler);
  return found.size ();
}

} // namespace

namespace {

/* The heading of write @seq of a StepWriter, in tenths of a degree, and
 * whether it is valid: for four writes in a row, then not for four. */
gdouble
step_heading (guint64 seq)
{
  return static_cast<gdouble> (seq % 3600) / 10;
}

bool
step_heading_valid (guint64 seq)
{
  return seq / 4 % 2 == 0;
}

/* Writes one fix at a time on request, on a thread of its own: write @seq
 * is the pair {v, v} for grid value @seq, with the heading above. The test
 * thread starts a write, may push a frame while it runs, and then waits
 * until it has returned. */
struct StepWriter
{
  gpointer fix;
  std::mutex lock;
  std::condition_variable changed;
  guint64 requested = 0, done = 0; /* guarded by lock */
  bool stop = false;
  std::thread thread;

  explicit StepWriter (gpointer fix_) : fix (fix_)
  {
    thread = std::thread ([this] {
      std::unique_lock<std::mutex> guard (lock);
      while (true) {
        changed.wait (guard, [this] { return stop || requested > done; });
        if (stop)
          return;
        const guint64 seq = done;
        guard.unlock ();
        test_set_fix (fix, grid_value (seq), grid_value (seq), TRUE, step_heading (seq),
            step_heading_valid (seq));
        guard.lock ();
        done = seq + 1;
        changed.notify_all ();
      }
    });
  }

  ~StepWriter ()
  {
    {
      std::lock_guard<std::mutex> guard (lock);
      stop = true;
    }
    changed.notify_all ();
    thread.join ();
  }

  /* Has the writer thread begin the next write; returns its number. */
  guint64 start ()
  {
    std::lock_guard<std::mutex> guard (lock);
    const guint64 seq = requested++;
    changed.notify_all ();
    return seq;
  }

  /* Returns once write @seq has returned. */
  void wait (guint64 seq)
  {
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [&] { return done > seq; });
  }

  guint64 write ()
  {
    const guint64 seq = start ();
    wait (seq);
    return seq;
  }
};

/* The kinds of geolocation object the element follows: one that notifies
 * each write (by "notify", which the element counts), and one whose
 * properties are G_PARAM_EXPLICIT_NOTIFY and never notify (read at every
 * frame). */
struct FixKind
{
  const gchar *name;
  GObject *(*make) ();
  bool notifies;
};

const FixKind fix_kinds[] = {
  { "VantrelData", [] { return G_OBJECT (vantrel_data_new ()); }, true },
  { "notifying stand-in", [] { return G_OBJECT (g_object_new (TEST_TYPE_FIX, NULL)); }, true },
  { "explicit-notify stand-in",
      [] { return G_OBJECT (g_object_new (TEST_TYPE_EXPLICIT_FIX, NULL)); }, false },
};

void
count_notify (GObject *, GParamSpec *, gpointer data)
{
  g_atomic_int_inc (static_cast<gint *> (data));
}

} // namespace

/* While frames stream through exifmux, another thread writes the fix: equal
 * pairs, a heading and its flags. Each frame is pushed once write n has
 * returned and while write n + 1 runs: it carries the pair of one of the
 * two, whole, never older than the frame before's; the heading when both
 * made it valid, none when neither did, and a value one of them wrote. */
GST_START_TEST (test_every_frame_whole_pair)
{
  const guint N_FRAMES = frames_to_push (500);
  Stream stream;
  VantrelData *fix = vantrel_data_new ();
  g_object_set (stream.mux, "geolocation", fix, NULL);
  stream.start ();

  {
    StepWriter writer (fix);
    writer.write ();
    gint64 last = 0;
    for (guint frame = 0; frame < N_FRAMES; frame++) {
      const guint64 next = writer.start ();
      const Exif exif = stream.push ();
      writer.wait (next);

      const FramePosition position = frame_position (exif.get ());
      fail_unless (position.present, "frame %u has no position", frame);
      fail_unless (position.equal (), "frame %u carries a mixed pair (%c, %c)", frame,
          position.latitude_ref, position.longitude_ref);
      const gint64 seq = grid_seq (position.degrees);
      fail_unless (seq == gint64 (next) - 1 || seq == gint64 (next),
          "frame %u carries %.9f, not write %" G_GUINT64_FORMAT " or the one before", frame,
          position.degrees, next);
      fail_unless (seq >= last, "frame %u went back from %" G_GINT64_FORMAT " to %" G_GINT64_FORMAT,
          frame, last, seq);
      last = seq;

      const bool valid_before = step_heading_valid (next - 1),
                 valid_next = step_heading_valid (next);
      if (exif_has (exif.get (), EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION)) {
        const gdouble direction =
            exif_rational (exif.get (), EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION);
        fail_unless (valid_before || valid_next, "frame %u carries a heading made invalid", frame);
        fail_unless (std::fabs (direction - step_heading (next - 1)) < 1e-6 ||
                         std::fabs (direction - step_heading (next)) < 1e-6,
            "frame %u carries direction %f, which neither write gave", frame, direction);
      } else {
        fail_unless (!valid_before || !valid_next, "frame %u lost a valid heading", frame);
      }
    }
  }
  g_object_unref (fix);
}
GST_END_TEST

/* A write that returned before a frame reached the element shows in that
 * frame, again and again: no update is lost between the writer's thread and
 * the streaming thread, and a frame with no write before it keeps the last
 * value. */
GST_START_TEST (test_first_frame_after_write)
{
  constexpr guint N_WRITES = 200;
  const FixKind &kind = fix_kinds[__i__];
  Stream stream;
  GObject *fix = kind.make ();
  gint notified = 0;
  g_signal_connect (fix, "notify", G_CALLBACK (count_notify), &notified);
  g_object_set (stream.mux, "geolocation", fix, NULL);
  stream.start ();

  {
    StepWriter writer (fix);
    for (guint i = 0; i < N_WRITES; i++) {
      const guint64 seq = writer.write ();
      for (guint again = 0; again < (i % 3 == 0 ? 2u : 1u); again++) {
        const Exif exif = stream.push ();
        const FramePosition position = frame_position (exif.get ());
        fail_unless (
            position.present && position.equal (), "%s: write %u: no whole pair", kind.name, i);
        fail_unless_equals_int64 (grid_seq (position.degrees), gint64 (seq));
      }
    }
  }

  /* The stand-in really is what it stands for. */
  if (kind.notifies)
    fail_unless (g_atomic_int_get (&notified) >= gint (N_WRITES));
  else
    fail_unless_equals_int (g_atomic_int_get (&notified), 0);
  g_signal_handlers_disconnect_by_func (fix, (gpointer)count_notify, &notified);
  g_object_unref (fix);
}
GST_END_TEST

/* "geolocation" swapped between two objects by another thread while frames
 * flow and a third thread writes both: one holds pairs {v, v}, the other
 * {v, -v}. Every frame carries one object's pair, whole, and a value that
 * object was given. When the dust settles, only the object the element holds
 * has the element's handler; once the element is gone, neither has. */
GST_START_TEST (test_swap_geolocation)
{
  const guint N_FRAMES = frames_to_push (500);
  Stream stream;
  VantrelData *objects[2] = { vantrel_data_new (), vantrel_data_new () };
  for (guint i = 0; i < 2; i++)
    test_set_fix (
        objects[i], grid_value (0), i == 0 ? grid_value (0) : -grid_value (0), TRUE, 0.0, FALSE);
  g_object_set (stream.mux, "geolocation", objects[0], NULL);
  stream.start ();

  PairWriter equal (objects[0]), mirrored (objects[1]);
  equal.run (false);
  mirrored.run (true);
  std::atomic<bool> stop{ false };
  std::atomic<guint64> swaps{ 0 };
  std::thread swapper ([&] {
    for (guint64 i = 1; !stop.load (); i++) {
      g_object_set (stream.mux, "geolocation", objects[i % 2], NULL);
      swaps.store (i);
    }
  });

  guint seen[2] = { 0, 0 };
  for (guint frame = 0; frame < N_FRAMES; frame++) {
    if (frame % 10 == 0) {
      const guint64 before = swaps.load ();
      while (swaps.load () == before)
        std::this_thread::yield ();
    }
    const Exif exif = stream.push ();
    const FramePosition position = frame_position (exif.get ());
    fail_unless (position.present, "frame %u has no position", frame);
    fail_unless (position.equal () || position.mirrored (),
        "frame %u carries a pair of neither object (%c, %c)", frame, position.latitude_ref,
        position.longitude_ref);
    const guint which = position.equal () ? 0 : 1;
    const PairWriter &writer = which == 0 ? equal : mirrored;
    /* Value 0 is each object's first, given before its writer starts. */
    const gint64 seq = grid_seq (position.degrees);
    fail_unless (seq == 0 || (seq > 0 && guint64 (seq) < writer.announced.load ()),
        "frame %u carries %.9f, which object %u was never given", frame, position.degrees, which);
    seen[which]++;
  }
  stop.store (true);
  swapper.join ();
  equal.join ();
  mirrored.join ();

  fail_unless (
      seen[0] > 0 && seen[1] > 0, "frames of one object only: %u and %u", seen[0], seen[1]);

  GObject *held = nullptr;
  g_object_get (stream.mux, "geolocation", &held, NULL);
  const guint current = held == G_OBJECT (objects[0]) ? 0 : 1;
  fail_unless (held == G_OBJECT (objects[current]));
  g_object_unref (held);
  fail_unless_equals_int (count_notify_handlers (objects[current]), 1);
  fail_unless_equals_int (count_notify_handlers (objects[1 - current]), 0);

  stream.close ();
  for (VantrelData *object : objects) {
    fail_unless_equals_int (count_notify_handlers (object), 0);
    g_object_unref (object);
  }
}
GST_END_TEST

namespace {

void
mark_finalized (gpointer data, GObject *)
{
  *static_cast<bool *> (data) = true;
}

} // namespace

/* The element lets its fix go when it is disposed: no handler left on the
 * fix, the element's reference released, and writes to the fix afterwards
 * reach nothing of the element's (the sanitizers and valgrind would see it).
 * Also while another thread writes the fix all along, over many elements. */
GST_START_TEST (test_dispose_releases_fix)
{
  constexpr guint N_ELEMENTS = 25;
  VantrelData *shared = vantrel_data_new ();
  test_set_fix (shared, grid_value (0), grid_value (0), TRUE, 0.0, FALSE);
  PairWriter writer (shared);
  writer.run (false);

  for (guint i = 0; i < N_ELEMENTS; i++) {
    VantrelData *own = vantrel_data_new ();
    test_set_fix (own, 10.0, 10.0, TRUE, 0.0, FALSE);
    bool own_finalized = false, element_finalized = false;
    g_object_weak_ref (G_OBJECT (own), mark_finalized, &own_finalized);

    auto *stream = new Stream ();
    g_object_weak_ref (G_OBJECT (stream->mux), mark_finalized, &element_finalized);
    /* Two objects, one after the other: the first is let go at the swap,
     * the second when the element goes. */
    g_object_set (stream->mux, "geolocation", own, NULL);
    g_object_unref (own);
    fail_if (own_finalized, "the element holds no reference to its fix");
    stream->push ();
    g_object_set (stream->mux, "geolocation", shared, NULL);
    fail_unless (own_finalized, "element %u kept the fix it swapped out", i);
    fail_unless (stream->push ()->ifd[EXIF_IFD_GPS]->count > 0);
    fail_unless (has_notify_handler (shared));

    delete stream;
    fail_unless (element_finalized, "element %u outlived its last reference", i);
    fail_unless (!has_notify_handler (shared), "element %u left its handler on the fix", i);
  }

  bool shared_finalized = false;
  g_object_weak_ref (G_OBJECT (shared), mark_finalized, &shared_finalized);
  writer.join ();
  g_object_unref (shared);
  fail_unless (shared_finalized, "a reference to the fix is left over");
}
GST_END_TEST

namespace {

/* The identity set number @seq: each of the four strings names the set and
 * has a length of its own, so that a frame whose fields come from two sets,
 * or a string cut short, does not go unnoticed. */
std::string
identity_set_value (guint field, guint64 seq)
{
  std::string value = std::to_string (field) + ":" + std::to_string (seq) + ":";
  value.append ((seq * 131 + field * 577) % 2000 + 1, static_cast<char> ('a' + (seq + field) % 26));
  return value;
}

struct IdentitySet
{
  std::string values[N_IDENTITY];

  explicit IdentitySet (guint64 seq)
  {
    for (guint field = 0; field < N_IDENTITY; field++)
      values[field] = identity_set_value (field, seq);
  }

  /* One call, so that the setter takes all four under its lock at once. */
  void add_to (GstElement *mux) const
  {
    gst_tag_setter_add_tags (GST_TAG_SETTER (mux), GST_TAG_MERGE_REPLACE, identity_tags[0],
        values[0].c_str (), identity_tags[1], values[1].c_str (), identity_tags[2],
        values[2].c_str (), identity_tags[3], values[3].c_str (), NULL);
  }
};

/* The identity set a frame carries: all four fields from set @seq, whole. */
void
check_identity_set (ExifData *exif, guint64 seq, guint frame)
{
  struct
  {
    ExifIfd ifd;
    ExifTag tag;
  } const fields[N_IDENTITY] = {
    { EXIF_IFD_0, EXIF_TAG_MAKE },
    { EXIF_IFD_0, EXIF_TAG_MODEL },
    { EXIF_IFD_0, EXIF_TAG_SOFTWARE },
    { EXIF_IFD_EXIF, EXIF_TAG_BODY_SERIAL_NUMBER },
  };
  for (guint field = 0; field < N_IDENTITY; field++) {
    const std::string written = exif_string (exif, fields[field].ifd, fields[field].tag);
    const std::string expected = identity_set_value (field, seq);
    fail_unless (written == expected, "frame %u: %s is \"%.30s...\", not of set %" G_GUINT64_FORMAT,
        frame, identity_tags[field], written.c_str (), seq);
  }
}

} // namespace

/* Another thread writes whole identity sets on the element's tag setter
 * while frames flow. The setter's list is GStreamer's and has no lock a
 * reader could take, so, as GstTagSetter asks, the application orders its
 * writes with what reads them: here a lock of the test's held around each
 * write and around each tag event, at which the element reads the setter.
 * Frames until the first tag event carry the set of the stream's start, and
 * after each tag event the set last written before it, all four fields of
 * one set, however many sets the writer writes between events; the setter's
 * list ends up holding the user's four tags and nothing else. */
GST_START_TEST (test_tags_from_another_thread)
{
  const guint N_FRAMES = frames_to_push (300);
  Stream stream;
  IdentitySet (0).add_to (stream.mux);
  stream.start ();

  std::mutex app_lock;
  guint64 written = 0;                /* guarded by app_lock: the last whole set */
  std::atomic<guint64> progress{ 0 }; /* the same, to wait on */
  std::atomic<bool> stop{ false };
  std::thread writer ([&] {
    for (guint64 seq = 1; !stop.load (); seq++) {
      const IdentitySet set (seq);
      {
        std::lock_guard<std::mutex> guard (app_lock);
        set.add_to (stream.mux);
        written = seq;
      }
      progress.store (seq);
      std::this_thread::yield ();
    }
  });
  auto wait_for_set_beyond = [&] (guint64 seq) {
    while (progress.load () <= seq)
      std::this_thread::yield ();
  };

  /* In every ten frames: a tag event once the writer has written a new set,
   * then, halfway, a wait until it has written yet another one, which the
   * frames after it must not carry. */
  guint64 expected = 0;
  for (guint frame = 0; frame < N_FRAMES; frame++) {
    if (frame % 10 == 4)
      wait_for_set_beyond (expected);
    if (frame % 10 == 9) {
      wait_for_set_beyond (expected);
      std::lock_guard<std::mutex> guard (app_lock);
      expected = written;
      GstTagList *comment = gst_tag_list_new (GST_TAG_COMMENT, "tag event", NULL);
      fail_unless (gst_harness_push_event (stream.h, gst_event_new_tag (comment)));
    }
    const Exif exif = stream.push ();
    check_identity_set (exif.get (), expected, frame);
  }
  stop.store (true);
  writer.join ();

  /* The last write shows from the next tag event on. */
  fail_unless (gst_harness_push_event (
      stream.h, gst_event_new_tag (gst_tag_list_new (GST_TAG_COMMENT, "last", NULL))));
  check_identity_set (stream.push ().get (), written, N_FRAMES);

  /* The user's list: exactly the four tags of the last set, one value each,
   * and a list that goes through its text form and back. */
  const GstTagList *list = gst_tag_setter_get_tag_list (GST_TAG_SETTER (stream.mux));
  fail_unless (list != nullptr);
  fail_unless_equals_int (gst_tag_list_n_tags (list), N_IDENTITY);
  for (guint field = 0; field < N_IDENTITY; field++) {
    const gchar *value = nullptr;
    fail_unless_equals_int (gst_tag_list_get_tag_size (list, identity_tags[field]), 1);
    fail_unless (gst_tag_list_peek_string_index (list, identity_tags[field], 0, &value));
    fail_unless (identity_set_value (field, written) == value);
  }
  g_autofree gchar *text = gst_tag_list_to_string (list);
  fail_unless (text != nullptr);
  GstTagList *back = gst_tag_list_new_from_string (text);
  fail_unless (back != nullptr && gst_tag_list_is_equal (back, list));
  gst_tag_list_unref (back);
}
GST_END_TEST

static Suite *
stress_suite (void)
{
  Suite *s = suite_create ("stress");
  TCase *tc = tcase_create ("library");
  tcase_set_timeout (tc, 120);
  tcase_add_test (tc, test_mixed_threads);
  suite_add_tcase (s, tc);

  tc = tcase_create ("element");
  tcase_set_timeout (tc, 120);
  tcase_add_test (tc, test_every_frame_whole_pair);
  tcase_add_loop_test (tc, test_first_frame_after_write, 0, G_N_ELEMENTS (fix_kinds));
  tcase_add_test (tc, test_swap_geolocation);
  tcase_add_test (tc, test_dispose_releases_fix);
  tcase_add_test (tc, test_tags_from_another_thread);
  suite_add_tcase (s, tc);
  return s;
}

GST_CHECK_MAIN (stress);
