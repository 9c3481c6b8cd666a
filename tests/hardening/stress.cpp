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

/* Each test runs for a fixed wall-clock time, not a fixed amount of work, so
 * that it stays short under valgrind and the sanitizers too. Worker threads
 * never call check's fail macros (they are not thread-safe); they record the
 * first wrong value they see and the main thread fails the test with it.
 *
 * Every value a writer stores names its writer and the writer's sequence
 * number, and a writer announces a sequence number before it writes it. A
 * reader can therefore prove that a value it got was written, and written
 * whole: it rebuilds the exact value from the name and compares. */

#include "exiffactory.h"
#include "vantreldata.h"

#include "../position.h"

#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>
#include <libexif/exif-data.h>

#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr guint N_THREADS = 8;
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
      test_set_position (shared.fix, position_value (thread, seq), position_value (thread, seq));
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
      test_set_position (fix, 1.5, 2.5);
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

namespace {

/* A small JPEG frame of the seed corpus (HARDENING_FRAME, from the build). */
const gchar *const jpeg_path = HARDENING_FRAME;

/* The three rationals of a GPS coordinate and its reference letter. */
struct Coordinate
{
  bool present = false;
  ExifRational dms[3] = {};
  char ref = 0;
};

Coordinate
gps_coordinate (ExifData *exif, ExifTag tag, ExifTag ref_tag)
{
  Coordinate coordinate;
  ExifEntry *entry = exif_content_get_entry (exif->ifd[EXIF_IFD_GPS], tag);
  ExifEntry *ref = exif_content_get_entry (exif->ifd[EXIF_IFD_GPS], ref_tag);
  if (entry == nullptr || ref == nullptr || entry->format != EXIF_FORMAT_RATIONAL ||
      entry->components != 3 || ref->size < 1)
    return coordinate;
  const ExifByteOrder order = exif_data_get_byte_order (exif);
  for (guint i = 0; i < 3; i++)
    coordinate.dms[i] = exif_get_rational (entry->data + 8 * i, order);
  coordinate.ref = static_cast<char> (ref->data[0]);
  coordinate.present = true;
  return coordinate;
}

gdouble
degrees (const Coordinate &c)
{
  gdouble value = 0.0;
  const gdouble scale[3] = { 1.0, 60.0, 3600.0 };
  for (guint i = 0; i < 3; i++)
    value += static_cast<gdouble> (c.dms[i].numerator) / c.dms[i].denominator / scale[i];
  return c.ref == 'S' || c.ref == 'W' ? -value : value;
}

} // namespace

/* While frames stream through exifmux, a thread keeps moving the fix along
 * the line latitude == longitude. Every frame's EXIF must carry an equal
 * pair: the element reads the pair in one piece. */
GST_START_TEST (test_streaming_moving_fix)
{
  constexpr guint N_FRAMES = 300;

  gchar *jpeg = nullptr;
  gsize jpeg_size = 0;
  fail_unless (
      g_file_get_contents (jpeg_path, &jpeg, &jpeg_size, NULL), "cannot read %s", jpeg_path);

  ExifFactory *factory = exif_factory_new ();
  g_object_set (factory, "device-make", "Stress", "device-model", "Mover", NULL);
  GstElement *mux = exif_factory_create (factory);
  fail_unless (mux != nullptr);
  /* The harness takes a reference of its own; this one is the test's. */
  gst_object_ref_sink (mux);
  VantrelData *fix = vantrel_data_new ();
  test_set_position (fix, 10.0, 10.0);
  g_object_set (fix, "geolocation-valid-pos", TRUE, NULL);
  g_object_set (mux, "geolocation", fix, NULL);

  GstHarness *h = gst_harness_new_with_element (mux, "sink", "src");
  gst_harness_set_src_caps_str (h, "image/jpeg");

  std::atomic<bool> stop{ false };
  std::atomic<guint64> moves{ 0 };
  std::thread mover ([&] {
    for (guint64 i = 0; !stop.load (); i++) {
      /* Hundredths of a degree between -80 and 80: valid for both. */
      const gdouble value = -80.0 + static_cast<gdouble> (i % 16001) / 100.0;
      test_set_position (fix, value, value);
      moves.store (i + 1);
    }
  });

  guint distinct = 0;
  gdouble last = G_MAXDOUBLE;
  std::string failure;
  for (guint frame = 0; frame < N_FRAMES && failure.empty (); frame++) {
    /* Every tenth frame waits until the fix has moved again, so that the
     * stream sees many positions however the threads are scheduled. */
    if (frame % 10 == 0) {
      const guint64 seen = moves.load ();
      while (moves.load () == seen)
        std::this_thread::yield ();
    }

    fail_unless_equals_int (
        gst_harness_push (h, gst_buffer_new_memdup (jpeg, jpeg_size)), GST_FLOW_OK);
    GstBuffer *out = gst_harness_pull (h);
    fail_unless (out != nullptr);

    GstMapInfo map;
    fail_unless (gst_buffer_map (out, &map, GST_MAP_READ));
    ExifData *exif = exif_data_new_from_data (map.data, map.size);
    gst_buffer_unmap (out, &map);
    gst_buffer_unref (out);
    fail_unless (exif != nullptr);

    const Coordinate latitude = gps_coordinate (exif, static_cast<ExifTag> (EXIF_TAG_GPS_LATITUDE),
        static_cast<ExifTag> (EXIF_TAG_GPS_LATITUDE_REF));
    const Coordinate longitude =
        gps_coordinate (exif, static_cast<ExifTag> (EXIF_TAG_GPS_LONGITUDE),
            static_cast<ExifTag> (EXIF_TAG_GPS_LONGITUDE_REF));
    exif_data_unref (exif);

    gchar text[160];
    if (!latitude.present || !longitude.present) {
      g_snprintf (text, sizeof (text), "frame %u has no GPS position", frame);
      failure = text;
      break;
    }
    /* The same number must give the same rationals; only the reference
     * letter differs between the axes. */
    bool equal = (latitude.ref == 'N' && longitude.ref == 'E') ||
                 (latitude.ref == 'S' && longitude.ref == 'W');
    for (guint i = 0; i < 3; i++)
      equal = equal && latitude.dms[i].numerator == longitude.dms[i].numerator &&
              latitude.dms[i].denominator == longitude.dms[i].denominator;
    const gdouble value = degrees (latitude);
    if (!equal || value < -80.0005 || value > 80.0005) {
      g_snprintf (text, sizeof (text), "frame %u carries latitude %.6f %c and longitude %.6f %c",
          frame, value, latitude.ref, degrees (longitude), longitude.ref);
      failure = text;
    }
    if (value != last)
      distinct++;
    last = value;
  }

  stop.store (true);
  mover.join ();

  fail_unless (failure.empty (), "%s", failure.c_str ());
  /* At least one new position every ten frames reached the stream. */
  fail_unless (
      distinct >= N_FRAMES / 10, "only %u distinct positions in %u frames", distinct, N_FRAMES);

  gst_harness_teardown (h);
  gst_object_unref (mux);
  g_object_unref (fix);
  g_object_unref (factory);
  g_free (jpeg);
}
GST_END_TEST

static Suite *
stress_suite (void)
{
  Suite *s = suite_create ("stress");
  TCase *tc = tcase_create ("threads");
  tcase_set_timeout (tc, 120);
  tcase_add_test (tc, test_mixed_threads);
  tcase_add_test (tc, test_streaming_moving_fix);
  suite_add_tcase (s, tc);
  return s;
}

GST_CHECK_MAIN (stress);
