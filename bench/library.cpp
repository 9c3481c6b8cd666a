/* libvantrel benchmarks: element creation, shared fix reads, memory over time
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

/*
 * Three measurements of the library, printed as tables:
 *
 * 1. exif_factory_create () with all four identity strings set, against a
 *    bare gst_element_factory_make ("exifmux", NULL), in alternating batches
 *    of the same run.
 * 2. Reads of "geolocation-pos" per second from 1, 2, 4 and 8 threads, with
 *    no writer and with one thread writing the pair as fast as it can.
 * 3. Resident size before and after a million create/unref cycles and a
 *    million property writes.
 *
 *   bench-library [--creates N] [--millis N] [--cycles N] [--only 1|2|3]
 */

#include "benchutil.h"
#include "exiffactory.h"
#include "gstref.h"
#include "position.h"
#include "vantreldata.h"

#include <gst/gst.h>

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

using vantrel::Ref;

constexpr guint kBatch = 100;

void
drop_elements (std::vector<GstElement *> *elements)
{
  for (GstElement *element : *elements)
    if (element)
      gst_object_unref (gst_object_ref_sink (element));
  elements->clear ();
}

/* Microseconds per element for one batch; the elements are released after
 * the clock stops, so the figure is the making alone. */
gdouble
time_batch (ExifFactory *factory, std::vector<GstElement *> *elements, gboolean *failed)
{
  const guint64 start = bench_now_ns ();
  for (guint i = 0; i < kBatch; i++)
    elements->push_back (
        factory ? exif_factory_create (factory) : gst_element_factory_make ("exifmux", nullptr));
  const guint64 end = bench_now_ns ();
  for (GstElement *element : *elements)
    if (!element)
      *failed = TRUE;
  drop_elements (elements);
  return static_cast<gdouble> (end - start) / 1000.0 / kBatch;
}

void
bench_create (guint64 creates)
{
  std::printf (
      "1. Making an exifmux element (microseconds per element, batches of %u)\n\n", kBatch);
  GstElementFactory *exifmux = gst_element_factory_find ("exifmux");
  if (!exifmux) {
    std::printf ("   not measured: no exifmux element in the registry\n\n");
    return;
  }
  gst_object_unref (exifmux);

  Ref<ExifFactory> tagged (exif_factory_new ());
  g_object_set (tagged.get (), "device-make", "Example Optics", "device-model", "EO-4000 Survey",
      "device-software", "survey-camera 2.4.1", "device-serial-num", "EO4-000123-B", nullptr);
  Ref<ExifFactory> untagged (exif_factory_new ());

  struct Row
  {
    const char *label;
    ExifFactory *factory;
    std::vector<gdouble> samples;
  };
  Row rows[] = {
    { "gst_element_factory_make (\"exifmux\", NULL)", nullptr, {} },
    { "exif_factory_create, four tags", tagged.get (), {} },
    { "exif_factory_create, no identity set", untagged.get (), {} },
  };

  std::vector<GstElement *> elements;
  elements.reserve (kBatch);
  gboolean failed = FALSE;
  for (Row &row : rows)
    time_batch (row.factory, &elements, &failed);
  const guint64 batches = (creates + kBatch - 1) / kBatch;
  for (guint64 b = 0; b < batches && !failed; b++)
    for (Row &row : rows)
      row.samples.push_back (time_batch (row.factory, &elements, &failed));
  if (failed) {
    std::printf ("   not measured: making an exifmux element failed\n\n");
    return;
  }

  std::printf ("   %-44s %9s %9s %8s\n", "", "median", "p90", "ratio");
  gdouble bare = 0.0;
  for (Row &row : rows) {
    const gdouble median = bench_quantile (row.samples.data (), row.samples.size (), 0.5);
    const gdouble p90 = bench_quantile (row.samples.data (), row.samples.size (), 0.9);
    if (!row.factory)
      bare = median;
    std::printf ("   %-44s %9.2f %9.2f %7.2fx\n", row.label, median, p90, median / bare);
  }
  const gdouble ratio =
      bench_quantile (rows[1].samples.data (), rows[1].samples.size (), 0.5) / bare;
  std::printf ("\n   four tags / bare: %.2fx   target <= 1.5x   %s\n", ratio,
      ratio <= 1.5 ? "met" : "MISSED");
  std::printf ("   (%" G_GUINT64_FORMAT " elements of each kind)\n\n", batches * kBatch);
}

/* The same fix without the object system around it: what the instance's
 * reader/writer lock costs on its own, to tell its share of a property read
 * from GObject's. */
struct BareFix
{
  GRWLock lock;
  gdouble pos[2];
};

struct Contention
{
  VantrelData *data = nullptr;
  BareFix bare;
  std::atomic<guint> ready{ 0 };
  std::atomic<gboolean> go{ FALSE };
  std::atomic<gboolean> stop{ FALSE };
};

struct Worker
{
  Contention *shared = nullptr;
  gboolean bare = FALSE;
  /* 0: write as fast as possible; otherwise pause this long between writes. */
  gulong pause_us = 0;
  guint64 operations = 0;
  guint64 torn = 0;
};

/* An equal pair: a reader that sees unequal elements saw a torn write. */
void
write_position (GObject *data, gdouble value)
{
  vantrel::set_position (data, value, value);
}

/* Returns TRUE for a whole pair: the writers only write equal halves. */
gboolean
read_position (Worker *worker)
{
  if (worker->bare) {
    BareFix *bare = &worker->shared->bare;
    g_rw_lock_reader_lock (&bare->lock);
    const gdouble latitude = bare->pos[0];
    const gdouble longitude = bare->pos[1];
    g_rw_lock_reader_unlock (&bare->lock);
    return latitude == longitude;
  }
  vantrel::Value pair (GST_TYPE_ARRAY);
  g_object_get_property (G_OBJECT (worker->shared->data), "geolocation-pos", pair.get ());
  return gst_value_array_get_size (pair.get ()) == 2 &&
         g_value_get_double (gst_value_array_get_value (pair.get (), 0)) ==
             g_value_get_double (gst_value_array_get_value (pair.get (), 1));
}

void
write_pair (Worker *worker, gdouble value)
{
  if (worker->bare) {
    BareFix *bare = &worker->shared->bare;
    g_rw_lock_writer_lock (&bare->lock);
    bare->pos[0] = value;
    bare->pos[1] = value;
    g_rw_lock_writer_unlock (&bare->lock);
    return;
  }
  write_position (G_OBJECT (worker->shared->data), value);
}

void
wait_for_start (Contention *shared)
{
  shared->ready++;
  while (!shared->go.load (std::memory_order_acquire))
    ;
}

gpointer
read_positions (gpointer user_data)
{
  auto *worker = static_cast<Worker *> (user_data);
  wait_for_start (worker->shared);
  guint64 reads = 0, torn = 0;
  while (!worker->shared->stop.load (std::memory_order_relaxed)) {
    if (!read_position (worker))
      torn++;
    reads++;
  }
  worker->operations = reads;
  worker->torn = torn;
  return nullptr;
}

gpointer
write_positions (gpointer user_data)
{
  auto *worker = static_cast<Worker *> (user_data);
  wait_for_start (worker->shared);
  guint64 writes = 0;
  while (!worker->shared->stop.load (std::memory_order_relaxed)) {
    write_pair (worker, static_cast<gdouble> (++writes) * 1e-6);
    if (worker->pause_us)
      g_usleep (worker->pause_us);
  }
  worker->operations = writes;
  return nullptr;
}

struct RunResult
{
  gdouble reads_per_second = 0.0;
  gdouble writes_per_second = 0.0;
  guint64 torn = 0;
};

RunResult
run_contention (guint readers, gboolean writer, gulong pause_us, gboolean bare, guint64 millis)
{
  Ref<VantrelData> data (vantrel_data_new ());
  write_position (G_OBJECT (data.get ()), 0.0);
  Contention shared;
  shared.data = data.get ();
  g_rw_lock_init (&shared.bare.lock);
  shared.bare.pos[0] = shared.bare.pos[1] = 0.0;

  std::vector<Worker> workers (readers + (writer ? 1 : 0));
  std::vector<GThread *> threads;
  for (guint i = 0; i < workers.size (); i++) {
    workers[i].shared = &shared;
    workers[i].bare = bare;
    workers[i].pause_us = pause_us;
    const gboolean writes = writer && i == readers;
    threads.push_back (g_thread_new (
        writes ? "writer" : "reader", writes ? write_positions : read_positions, &workers[i]));
  }
  while (shared.ready.load () < workers.size ())
    g_thread_yield ();
  const guint64 start = bench_now_ns ();
  shared.go.store (TRUE, std::memory_order_release);
  g_usleep (millis * 1000);
  shared.stop.store (TRUE);
  for (GThread *thread : threads)
    g_thread_join (thread);
  const gdouble seconds = static_cast<gdouble> (bench_now_ns () - start) / 1e9;
  g_rw_lock_clear (&shared.bare.lock);

  RunResult result;
  for (guint i = 0; i < readers; i++) {
    result.reads_per_second += static_cast<gdouble> (workers[i].operations) / seconds;
    result.torn += workers[i].torn;
  }
  if (writer)
    result.writes_per_second = static_cast<gdouble> (workers[readers].operations) / seconds;
  return result;
}

void
print_contention_table (gboolean bare, guint64 millis)
{
  /* The first run warms up the CPU clock and the allocator; the baseline is
   * the median of three. */
  run_contention (1, FALSE, 0, bare, millis / 2 + 1);
  gdouble runs[3];
  for (gdouble &run : runs)
    run = run_contention (1, FALSE, 0, bare, millis).reads_per_second;
  const gdouble baseline = bench_quantile (runs, G_N_ELEMENTS (runs), 0.5);
  std::printf ("   uncontended baseline (1 reader, no writer): %.2f M reads/s, %.0f ns a read\n\n",
      baseline / 1e6, 1e9 / baseline);

  std::printf (
      "   %7s | %-20s | %-29s | %-29s |\n", "", "no writer", "writer at ~1 kHz", "writer flat out");
  std::printf ("   %7s | %10s %9s | %10s %9s %8s | %10s %9s %8s | %s\n", "readers", "M reads/s",
      "/baseline", "M reads/s", "/baseline", "writes/s", "M reads/s", "/baseline", "writes/s",
      "torn");
  for (guint readers : { 1u, 2u, 4u, 8u }) {
    const RunResult alone = run_contention (readers, FALSE, 0, bare, millis);
    const RunResult paced = run_contention (readers, TRUE, 1000, bare, millis);
    const RunResult flat_out = run_contention (readers, TRUE, 0, bare, millis);
    std::printf (
        "   %7u | %10.2f %8.2fx | %10.2f %8.2fx %8.0f | %10.2f %8.2fx %8.0f | %" G_GUINT64_FORMAT
        "\n",
        readers, alone.reads_per_second / 1e6, alone.reads_per_second / baseline,
        paced.reads_per_second / 1e6, paced.reads_per_second / baseline, paced.writes_per_second,
        flat_out.reads_per_second / 1e6, flat_out.reads_per_second / baseline,
        flat_out.writes_per_second, alone.torn + paced.torn + flat_out.torn);
  }
  std::printf ("\n");
}

void
bench_contention (guint64 millis)
{
  std::printf ("2. Reading \"geolocation-pos\" from several threads (%" G_GUINT64_FORMAT
               " ms a cell; millions of reads per second, all threads together)\n\n",
      millis);
  std::printf ("   g_object_get_property (\"geolocation-pos\"), writer g_object_set_property:\n");
  print_contention_table (FALSE, millis);
  std::printf ("   for comparison, a bare GRWLock around two doubles, same threads:\n");
  print_contention_table (TRUE, millis);
  std::printf (
      "   (torn: reads whose two halves differ; the writer only writes equal halves;\n"
      "    a position receiver writes a few times a second; flat out is the worst case)\n\n");
}

struct MemoryPhase
{
  const char *label;
  gboolean needs_exifmux;
  void (*step) (guint64 i, ExifFactory *factory, VantrelData *data);
};

void
step_element (guint64, ExifFactory *factory, VantrelData *)
{
  GstElement *element = exif_factory_create (factory);
  if (element)
    gst_object_unref (gst_object_ref_sink (element));
}

void
step_factory (guint64, ExifFactory *, VantrelData *)
{
  g_object_unref (exif_factory_new ());
}

void
step_data (guint64, ExifFactory *, VantrelData *)
{
  g_object_unref (vantrel_data_new ());
}

void
step_string_write (guint64 i, ExifFactory *factory, VantrelData *)
{
  /* Strings of changing length, so a leaked or misplaced copy shows. */
  static const char *const kModels[] = { "EO-1", "EO-4000 Survey", "EO-4000 Survey, long-range" };
  g_object_set (factory, "device-model", kModels[i % G_N_ELEMENTS (kModels)], "device-serial-num",
      (i % 4 == 0) ? nullptr : "EO4-000123-B", nullptr);
}

void
step_position_write (guint64 i, ExifFactory *, VantrelData *data)
{
  write_position (G_OBJECT (data), static_cast<gdouble> (i % 1000) * 0.01);
}

void
step_position_read (guint64, ExifFactory *, VantrelData *data)
{
  vantrel::Value pair (GST_TYPE_ARRAY);
  g_object_get_property (G_OBJECT (data), "geolocation-pos", pair.get ());
}

void
bench_memory (guint64 cycles)
{
  std::printf ("3. Resident size over %" G_GUINT64_FORMAT
               " cycles (KiB, from /proc/self/statm)\n\n",
      cycles);
  GstElementFactory *exifmux = gst_element_factory_find ("exifmux");
  const gboolean have_exifmux = exifmux != nullptr;
  if (exifmux)
    gst_object_unref (exifmux);

  Ref<ExifFactory> factory (exif_factory_new ());
  g_object_set (factory.get (), "device-make", "Example Optics", "device-model", "EO-4000 Survey",
      "device-software", "survey-camera 2.4.1", "device-serial-num", "EO4-000123-B", nullptr);
  Ref<VantrelData> data (vantrel_data_new ());

  const MemoryPhase phases[] = {
    { "exif_factory_create + unref (four tags)", TRUE, step_element },
    { "exif_factory_new + unref", FALSE, step_factory },
    { "vantrel_data_new + unref", FALSE, step_data },
    { "string property writes (two a cycle)", FALSE, step_string_write },
    { "\"geolocation-pos\" writes", FALSE, step_position_write },
    { "\"geolocation-pos\" reads", FALSE, step_position_read },
  };

  std::printf ("   %-40s %9s %9s %9s %9s %9s %8s %8s\n", "", "start", "25%", "50%", "75%", "end",
      "end-start", "seconds");
  for (const MemoryPhase &phase : phases) {
    if (phase.needs_exifmux && !have_exifmux) {
      std::printf ("   %-40s not measured: no exifmux element\n", phase.label);
      continue;
    }
    /* Warm up first: one-time allocations of GLib and GStreamer (type
     * classes, quarks, the element's name counter) are not growth. */
    for (guint64 i = 0; i < 1000; i++)
      phase.step (i, factory.get (), data.get ());
    guint64 rss[5];
    rss[0] = bench_rss_kib ();
    const guint64 start = bench_now_ns ();
    for (guint quarter = 1; quarter <= 4; quarter++) {
      const guint64 end = cycles * quarter / 4;
      for (guint64 i = cycles * (quarter - 1) / 4; i < end; i++)
        phase.step (i, factory.get (), data.get ());
      rss[quarter] = bench_rss_kib ();
    }
    const gdouble seconds = static_cast<gdouble> (bench_now_ns () - start) / 1e9;
    std::printf ("   %-40s %9" G_GUINT64_FORMAT " %9" G_GUINT64_FORMAT " %9" G_GUINT64_FORMAT
                 " %9" G_GUINT64_FORMAT " %9" G_GUINT64_FORMAT " %+9" G_GINT64_FORMAT " %8.2f\n",
        phase.label, rss[0], rss[1], rss[2], rss[3], rss[4],
        static_cast<gint64> (rss[4]) - static_cast<gint64> (rss[0]), seconds);
  }
  std::printf ("\n");
}

} // namespace

int
main (int argc, char **argv)
{
  guint64 creates = 20000;
  guint64 millis = 500;
  guint64 cycles = 1000000;
  guint64 only = 0;
  if (!bench_parse_uint_option (&argc, &argv, "--creates", &creates) ||
      !bench_parse_uint_option (&argc, &argv, "--millis", &millis) ||
      !bench_parse_uint_option (&argc, &argv, "--cycles", &cycles) ||
      !bench_parse_uint_option (&argc, &argv, "--only", &only))
    return 2;
  gst_init (&argc, &argv);

  if (only == 0 || only == 1)
    bench_create (creates);
  if (only == 0 || only == 2)
    bench_contention (millis);
  if (only == 0 || only == 3)
    bench_memory (cycles);

  gst_deinit ();
  return 0;
}
