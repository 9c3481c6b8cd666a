/* libvantrel benchmarks: many exifmux streams sharing one fix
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
 * Several cameras in one process with one position receiver: each streaming
 * thread has its own exifmux, made by exif_factory_create () with the four
 * identity strings, and every exifmux has the same VantrelData on
 * "geolocation". Three measurements:
 *
 * 1. 1, 2, 4 and 8 streaming threads push a 4K JPEG through a GstHarness
 *    each, while one thread writes the fix (the position pair, then the
 *    validity flags and the heading) ten times a second, or as fast as it
 *    can; or a gpsd on loopback sends a 3D fix ten times a second and every
 *    exifmux follows it on "gpsd" (one connection for all of them); or a
 *    flight controller on UDP loopback sends a position and an attitude ten
 *    times a second and every exifmux listens on the one "mavlink" address
 *    (one socket for all of them). identity in the same harness at the same
 *    thread count is the unit.
 *    The figures are medians of the per-frame times; the ratios come from the
 *    same run, and the configurations take turns in interleaved rounds, so a
 *    change of CPU clock spreads over all of them.
 * 2. The time of one "geolocation-pos" write while 8 exifmux streams push
 *    frames as fast as they can, and with nothing reading the fix.
 * 3. Resident size over a million frames through one exifmux whose fix moves
 *    between every two frames.
 *
 * The frame is encoded once. Each stream gets its own copy of it before the
 * clock starts, in a memory of an allocator of its own (a memfd through a
 * GstFdAllocator, as a camera driver that exports its buffers gives), and
 * every push is a gst_buffer_copy () of that copy (a new buffer sharing the
 * memory): streams share no memory and no allocator, so no reference count
 * is bounced between them that separate cameras would not bounce either.
 * (A share of a memory holds a reference on its allocator; memories of
 * GStreamer's default allocator all hold the one of the process.) The
 * clock runs from the push into the harness to the pull of the result; the
 * copy is made before and the output released after.
 *
 * A GstHarness calls the element in the pushing thread and hands the result
 * over through a queue of its own, so each stream takes only locks of its
 * own harness; identity (with its per-buffer "handoff" signal off) shows what
 * that costs at each thread count, and its own scaling is printed. (An
 * appsrc/fakesink pipeline would add a thread hand-off per frame and time the
 * scheduler rather than the element.)
 *
 * Only the element's public properties and the library's functions are used,
 * so the program measures any version of the element. (The MAVLink sender
 * takes its messages' layouts and CRC extras from the element's table.)
 *
 *   bench-exifmux-streams [--millis N] [--rounds N] [--writes N] [--frames N]
 *                         [--only 1|2|3]
 */

#include "benchframe.h"
#include "benchgpsd.h"
#include "benchmavlink.h"
#include "benchutil.h"
#include "exiffactory.h"
#include "gstref.h"
#include "position.h"
#include "vantreldata.h"

#include <gst/allocators/gstfdmemory.h>
#include <gst/gst.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using vantrel::Ref;

constexpr gint kWidth = 3840;
constexpr gint kHeight = 2160;
constexpr guint kStreamCounts[] = { 1, 2, 4, 8 };
constexpr guint kMostStreams = 8;
constexpr guint64 kWarmupFrames = 50;
/* A position receiver's rate: ten fixes a second. */
constexpr guint64 kPacedIntervalNs = G_GUINT64_CONSTANT (100000000);
/* Pause between two timed writes in the latency measurement. */
constexpr gulong kLatencyPauseUs = 500;

/* Per-frame times, kept as counts so that a long run needs no more memory
 * than a short one: 2 ns bins up to 20 us, 100 ns bins up to 2 ms, and one
 * bin for everything slower. */
class Histogram
{
public:
  Histogram () : bins_ (kBins, 0) {}

  void add (guint64 ns)
  {
    bins_[index_of (ns)]++;
    count_++;
    max_ = std::max (max_, ns);
  }

  void merge (const Histogram &other)
  {
    for (gsize i = 0; i < kBins; i++)
      bins_[i] += other.bins_[i];
    count_ += other.count_;
    max_ = std::max (max_, other.max_);
  }

  guint64 count () const { return count_; }

  /* Nearest rank, as bench_quantile (); the middle of the bin, in
   * microseconds. */
  gdouble quantile_us (gdouble fraction) const
  {
    if (count_ == 0)
      return 0.0;
    auto rank = static_cast<guint64> (std::ceil (fraction * static_cast<gdouble> (count_)));
    rank = std::clamp<guint64> (rank, 1, count_);
    guint64 seen = 0;
    for (gsize i = 0; i < kBins; i++) {
      seen += bins_[i];
      if (seen >= rank)
        return middle_of (i) / 1000.0;
    }
    return static_cast<gdouble> (max_) / 1000.0;
  }

private:
  static constexpr guint64 kFineWidth = 2;
  static constexpr guint64 kFineEnd = 20000;
  static constexpr guint64 kCoarseWidth = 100;
  static constexpr guint64 kCoarseEnd = 2000000;
  static constexpr gsize kFineBins = kFineEnd / kFineWidth;
  static constexpr gsize kBins = kFineBins + (kCoarseEnd - kFineEnd) / kCoarseWidth + 1;

  static gsize index_of (guint64 ns)
  {
    if (ns < kFineEnd)
      return ns / kFineWidth;
    if (ns < kCoarseEnd)
      return kFineBins + (ns - kFineEnd) / kCoarseWidth;
    return kBins - 1;
  }

  gdouble middle_of (gsize i) const
  {
    if (i < kFineBins)
      return static_cast<gdouble> (i * kFineWidth) + kFineWidth / 2.0;
    if (i + 1 < kBins)
      return static_cast<gdouble> (kFineEnd + (i - kFineBins) * kCoarseWidth) + kCoarseWidth / 2.0;
    return static_cast<gdouble> (max_);
  }

  std::vector<guint64> bins_;
  guint64 count_ = 0;
  guint64 max_ = 0;
};

/* One fix as a receiver writes it: the position, then the validity flags and
 * the heading. @step moves it by about 1 cm north-east and one degree. */
void
write_fix (VantrelData *fix, guint64 step)
{
  const gdouble moved = static_cast<gdouble> (step % 1000000) * 1e-7;
  vantrel::set_position (fix, kLatitude + moved, kLongitude + moved);
  g_object_set (fix, "geolocation-valid-pos", TRUE, "geolocation-valid-heading", TRUE,
      "geolocation-heading", std::fmod (kHeading + static_cast<gdouble> (step), 360.0), nullptr);
}

enum class ElementKind
{
  Identity,
  Exifmux,
};

enum class WriterKind
{
  Paced,
  FlatOut,
  /* A gpsd at 10 Hz that every exifmux stream follows, all on one
   * connection. */
  Gpsd,
  /* A flight controller at 10 Hz on UDP that every exifmux stream listens
   * to, all on one socket. */
  Mavlink,
};

const char *
writer_label (WriterKind kind)
{
  switch (kind) {
    case WriterKind::Paced:
      return "writer at 10 Hz";
    case WriterKind::FlatOut:
      return "writer flat out";
    case WriterKind::Gpsd:
      return "gpsd at 10 Hz";
    case WriterKind::Mavlink:
      return "MAVLink at 10 Hz";
  }
  return "?";
}

/* What every stream is made from. */
struct Setup
{
  ExifFactory *factory = nullptr;
  VantrelData *fix = nullptr;
  BenchGpsd *gpsd = nullptr;
  BenchMavlink *mavlink = nullptr;
  GstBuffer *jpeg = nullptr;
  GstCaps *caps = nullptr;
};

/* @jpeg's bytes in a memfd of their own, behind an allocator of their own;
 * NULL when the system has no memfd. */
GstBuffer *
copy_to_own_allocator (GstBuffer *jpeg)
{
  const gsize size = gst_buffer_get_size (jpeg);
  const int fd = memfd_create ("bench-frame", MFD_CLOEXEC);
  if (fd < 0 || ftruncate (fd, off_t (size)) != 0) {
    std::fprintf (stderr, "memfd for a stream's frame: %s\n", g_strerror (errno));
    if (fd >= 0)
      close (fd);
    return nullptr;
  }
  Ref<GstAllocator> allocator (gst_fd_allocator_new ());
  GstMemory *memory =
      gst_fd_allocator_alloc (allocator.get (), fd, size, GST_FD_MEMORY_FLAG_KEEP_MAPPED);
  GstMapInfo map;
  if (memory == nullptr || !gst_memory_map (memory, &map, GST_MAP_WRITE)) {
    std::fprintf (stderr, "cannot map a stream's frame\n");
    if (memory != nullptr)
      gst_memory_unref (memory);
    return nullptr;
  }
  gst_buffer_extract (jpeg, 0, map.data, size);
  gst_memory_unmap (memory, &map);
  GstBuffer *copy = gst_buffer_new ();
  gst_buffer_append_memory (copy, memory);
  return copy;
}

/* One streaming thread's element in its harness, with the frame it pushes.
 * Aligned so that no two streams' counters share a cache line. */
struct alignas (64) Stream
{
  HarnessPtr harness;
  Ref<GstBuffer> frame;
  guint64 frames_pushed = 0;
  gboolean failed = FALSE;
  guint exif_blocks = 0;
  /* The last warm-up frame's metadata. */
  BenchMetadata metadata;
};

std::unique_ptr<Stream>
make_stream (ElementKind kind, const Setup &setup, WriterKind writer = WriterKind::Paced)
{
  GstElement *made = kind == ElementKind::Identity ? gst_element_factory_make ("identity", nullptr)
                                                   : exif_factory_create (setup.factory);
  if (!made)
    return nullptr;
  Ref<GstElement> element (GST_ELEMENT (gst_object_ref_sink (made)));
  /* identity emits "handoff" for every buffer by default, and a signal
   * emission takes GLib's process-wide signal lock: left on, the unit itself
   * would slow down with more streams and flatter the ratios. */
  if (kind == ElementKind::Identity)
    g_object_set (element.get (), "signal-handoffs", FALSE, nullptr);
  if (kind == ElementKind::Exifmux && writer == WriterKind::Gpsd)
    g_object_set (element.get (), "gpsd", setup.gpsd->address ().c_str (), nullptr);
  else if (kind == ElementKind::Exifmux && writer == WriterKind::Mavlink)
    g_object_set (element.get (), "mavlink", setup.mavlink->address ().c_str (), nullptr);
  else if (kind == ElementKind::Exifmux)
    g_object_set (element.get (), "geolocation", setup.fix, nullptr);

  auto stream = std::make_unique<Stream> ();
  stream->harness.reset (gst_harness_new_with_element (element.get (), "sink", "src"));
  /* The harness's test clock stands still, far from the real time that
   * gpsd's fixes and the controller's messages are stamped with. Not live,
   * each frame is captured at the real time it arrives: just after the
   * newest fix. */
  if (kind == ElementKind::Exifmux && (writer == WriterKind::Gpsd || writer == WriterKind::Mavlink))
    gst_harness_set_live (stream->harness.get (), FALSE);
  gst_harness_set_src_caps (stream->harness.get (), gst_caps_copy (setup.caps));
  stream->frame.reset (copy_to_own_allocator (setup.jpeg));
  if (!stream->frame)
    return nullptr;
  return stream;
}

/* Pushes one frame and pulls the result; @elapsed_ns gets the time of the
 * two. NULL (and the stream marked failed) when no frame came out. */
Ref<GstBuffer>
push_frame (Stream *stream, guint64 *elapsed_ns)
{
  GstBuffer *in = gst_buffer_copy (stream->frame.get ());
  GST_BUFFER_PTS (in) = stream->frames_pushed * (GST_SECOND / 30);
  GST_BUFFER_DURATION (in) = GST_SECOND / 30;

  const guint64 start = bench_now_ns ();
  const GstFlowReturn flow = gst_harness_push (stream->harness.get (), in);
  Ref<GstBuffer> out (flow == GST_FLOW_OK ? gst_harness_pull (stream->harness.get ()) : nullptr);
  *elapsed_ns = bench_now_ns () - start;

  stream->frames_pushed++;
  if (!out) {
    std::fprintf (stderr, "frame %" G_GUINT64_FORMAT " gave %s\n", stream->frames_pushed,
        gst_flow_get_name (flow));
    stream->failed = TRUE;
  }
  return out;
}

/* Untimed frames before the first measurement; the first output's EXIF
 * blocks are counted, so that an element that gets fast by doing nothing is
 * seen at once. */
gboolean
warm_up (Stream *stream, guint64 frames)
{
  for (guint64 i = 0; i < frames; i++) {
    guint64 elapsed = 0;
    Ref<GstBuffer> out = push_frame (stream, &elapsed);
    if (!out)
      return FALSE;
    if (i == 0)
      stream->exif_blocks = bench_count_exif_blocks (out.get ());
    if (i + 1 == frames)
      stream->metadata = bench_describe_metadata (out.get ());
  }
  return TRUE;
}

/* Start line and stop flag of one measurement's threads. */
struct Run
{
  std::atomic<guint> ready{ 0 };
  std::atomic<gboolean> go{ FALSE };
  std::atomic<gboolean> stop{ FALSE };
};

void
wait_for_start (Run *run)
{
  run->ready++;
  while (!run->go.load (std::memory_order_acquire))
    ;
}

struct alignas (64) Lane
{
  Run *run = nullptr;
  Stream *stream = nullptr;
  Histogram times;
};

gpointer
stream_thread (gpointer user_data)
{
  auto *lane = static_cast<Lane *> (user_data);
  wait_for_start (lane->run);
  while (!lane->run->stop.load (std::memory_order_relaxed)) {
    guint64 elapsed = 0;
    if (!push_frame (lane->stream, &elapsed))
      break;
    lane->times.add (elapsed);
  }
  return nullptr;
}

struct FixWriter
{
  Run *run = nullptr;
  VantrelData *fix = nullptr;
  BenchGpsd *gpsd = nullptr;
  BenchMavlink *mavlink = nullptr;
  WriterKind kind = WriterKind::Paced;
  guint64 first_step = 0;
  guint64 writes = 0;
};

gpointer
fix_writer_thread (gpointer user_data)
{
  auto *writer = static_cast<FixWriter *> (user_data);
  wait_for_start (writer->run);
  guint64 due = bench_now_ns ();
  while (!writer->run->stop.load (std::memory_order_relaxed)) {
    if (writer->kind != WriterKind::FlatOut) {
      const guint64 now = bench_now_ns ();
      if (now < due) {
        g_usleep (std::min<guint64> ((due - now) / 1000 + 1, 1000));
        continue;
      }
      due += kPacedIntervalNs;
    }
    if (writer->kind == WriterKind::Gpsd)
      writer->gpsd->send_fix (writer->first_step + writer->writes);
    else if (writer->kind == WriterKind::Mavlink)
      writer->mavlink->send_step (writer->first_step + writer->writes);
    else
      write_fix (writer->fix, writer->first_step + writer->writes);
    writer->writes++;
  }
  return nullptr;
}

/* Starts a thread per lane and, when @extra is given, one more; lets them go
 * together. */
std::vector<GThread *>
start_threads (Run *run, std::vector<Lane> *lanes, GThreadFunc extra, gpointer extra_data)
{
  std::vector<GThread *> threads;
  for (Lane &lane : *lanes)
    threads.push_back (g_thread_new ("stream", stream_thread, &lane));
  if (extra)
    threads.push_back (g_thread_new ("writer", extra, extra_data));
  while (run->ready.load () < threads.size ())
    g_thread_yield ();
  run->go.store (TRUE, std::memory_order_release);
  return threads;
}

void
join_threads (std::vector<GThread *> *threads)
{
  for (GThread *thread : *threads)
    g_thread_join (thread);
  threads->clear ();
}

std::vector<Lane>
lanes_for (Run *run, const std::vector<std::unique_ptr<Stream>> &streams)
{
  std::vector<Lane> lanes (streams.size ());
  for (gsize i = 0; i < streams.size (); i++) {
    lanes[i].run = run;
    lanes[i].stream = streams[i].get ();
  }
  return lanes;
}

gboolean
any_failed (const std::vector<std::unique_ptr<Stream>> &streams)
{
  for (const auto &stream : streams)
    if (stream->failed)
      return TRUE;
  return FALSE;
}

/* --- 1. Many streams --- */

struct Config
{
  guint n_streams = 0;
  ElementKind element = ElementKind::Identity;
  WriterKind writer = WriterKind::Paced;
  std::vector<std::unique_ptr<Stream>> streams;
  Histogram times;
  guint64 writes = 0;
  gdouble seconds = 0.0;
  gboolean failed = FALSE;
};

void
run_config (Config *config, const Setup &setup, guint64 *step, guint64 millis)
{
  Run run;
  std::vector<Lane> lanes = lanes_for (&run, config->streams);
  FixWriter writer;
  writer.run = &run;
  writer.fix = setup.fix;
  writer.gpsd = setup.gpsd;
  writer.mavlink = setup.mavlink;
  writer.kind = config->writer;
  writer.first_step = *step;

  std::vector<GThread *> threads = start_threads (&run, &lanes, fix_writer_thread, &writer);
  const guint64 start = bench_now_ns ();
  g_usleep (millis * 1000);
  run.stop.store (TRUE);
  join_threads (&threads);
  config->seconds += static_cast<gdouble> (bench_now_ns () - start) / 1e9;

  for (const Lane &lane : lanes)
    config->times.merge (lane.times);
  config->writes += writer.writes;
  *step += writer.writes;
  if (any_failed (config->streams))
    config->failed = TRUE;
}

const Config *
find_config (
    const std::vector<Config> &configs, guint n_streams, ElementKind element, WriterKind writer)
{
  for (const Config &config : configs)
    if (config.n_streams == n_streams && config.element == element && config.writer == writer &&
        !config.failed && config.times.count () > 0)
      return &config;
  return nullptr;
}

gdouble
median_of (const Config *config)
{
  return config ? config->times.quantile_us (0.5) : 0.0;
}

/* exifmux over identity at the same thread count and writer; 0 if either is
 * missing. */
gdouble
ratio_at (const std::vector<Config> &configs, guint n_streams, WriterKind writer)
{
  const gdouble identity =
      median_of (find_config (configs, n_streams, ElementKind::Identity, writer));
  const gdouble exifmux =
      median_of (find_config (configs, n_streams, ElementKind::Exifmux, writer));
  return identity > 0.0 && exifmux > 0.0 ? exifmux / identity : 0.0;
}

void
print_figure (const char *what, gdouble value, const char *target, gboolean met)
{
  if (value <= 0.0) {
    std::printf ("   %-58s  not measured\n", what);
    return;
  }
  if (target)
    std::printf ("   %-58s %6.2fx   target %-9s %s\n", what, value, target, met ? "met" : "MISSED");
  else
    std::printf ("   %-58s %6.2fx\n", what, value);
}

gboolean
bench_streams (const Setup &setup, guint cpus, guint64 millis, guint64 rounds)
{
  std::printf ("1. Streams sharing one VantrelData: 4K JPEG (%.0f KiB) through a GstHarness each\n"
               "   (median microseconds per frame; %" G_GUINT64_FORMAT
               " ms a cell in each of %" G_GUINT64_FORMAT " interleaved rounds)\n\n",
      gst_buffer_get_size (setup.jpeg) / 1024.0, millis, rounds);

  std::vector<Config> configs;
  const std::vector<pid_t> mavlink_threads = BenchMavlink::threads_named ("mavlink");
  gboolean mavlink_heard = FALSE;
  guint64 mavlink_step = 0;
  for (WriterKind writer :
      { WriterKind::Paced, WriterKind::FlatOut, WriterKind::Gpsd, WriterKind::Mavlink })
    for (guint n : kStreamCounts)
      for (ElementKind element : { ElementKind::Identity, ElementKind::Exifmux }) {
        Config config;
        config.n_streams = n;
        config.element = element;
        config.writer = writer;
        for (guint i = 0; i < n; i++) {
          std::unique_ptr<Stream> stream = make_stream (element, setup, writer);
          const gboolean listens =
              stream && element == ElementKind::Exifmux && writer == WriterKind::Mavlink;
          /* The first stream's element listens now: the controller says
           * hello to it. Every stream that listens is told a position and
           * an attitude before its first frame. */
          if (listens && !mavlink_heard) {
            mavlink_heard = setup.mavlink->find_listener (mavlink_threads, 5 * G_USEC_PER_SEC) &&
                            setup.mavlink->hello ();
            if (!mavlink_heard) {
              std::fprintf (stderr, "the element did not listen to the bench's MAVLink sender\n");
              return FALSE;
            }
          }
          if (listens && !(setup.mavlink->send_step (mavlink_step++) &&
                             setup.mavlink->wait_read (5 * G_USEC_PER_SEC))) {
            std::fprintf (stderr, "the element's MAVLink connection did not read\n");
            return FALSE;
          }
          /* A stream that follows gpsd is sent a fix before its first
           * frame, once its connection is up (the first stream's makes
           * it). */
          if (stream && element == ElementKind::Exifmux && writer == WriterKind::Gpsd) {
            const gint64 deadline = g_get_monotonic_time () + 5 * G_USEC_PER_SEC;
            while (setup.gpsd->clients () == 0 && g_get_monotonic_time () < deadline)
              g_usleep (1000);
            setup.gpsd->send_fix (0);
            g_usleep (20000);
          }
          if (!stream || !warm_up (stream.get (), kWarmupFrames)) {
            std::fprintf (stderr, "could not make or start a stream\n");
            return FALSE;
          }
          config.streams.push_back (std::move (stream));
        }
        configs.push_back (std::move (config));
      }

  guint64 step = 1;
  for (guint64 round = 0; round < rounds; round++)
    for (gsize i = 0; i < configs.size (); i++)
      run_config (&configs[(i + round) % configs.size ()], setup, &step, millis);

  std::printf ("   %7s | %-38s | %-38s\n", "", writer_label (WriterKind::Paced),
      writer_label (WriterKind::FlatOut));
  std::printf ("   %7s | %9s %9s %9s %8s | %9s %9s %9s %8s\n", "streams", "identity", "exifmux",
      "ratio", "writes", "identity", "exifmux", "ratio", "writes/s");
  for (guint n : kStreamCounts) {
    std::printf ("   %7u |", n);
    for (WriterKind writer : { WriterKind::Paced, WriterKind::FlatOut }) {
      const Config *identity = find_config (configs, n, ElementKind::Identity, writer);
      const Config *exifmux = find_config (configs, n, ElementKind::Exifmux, writer);
      const gdouble ratio = ratio_at (configs, n, writer);
      std::printf (" %9.2f %9.2f %8.2fx", median_of (identity), median_of (exifmux), ratio);
      if (writer == WriterKind::Paced)
        std::printf (" %8" G_GUINT64_FORMAT " |", exifmux ? exifmux->writes : 0);
      else
        std::printf (" %8.0f", exifmux ? exifmux->writes / exifmux->seconds : 0.0);
    }
    std::printf ("\n");
  }

  guint missing_exif = 0;
  guint64 fewest = G_MAXUINT64, most = 0;
  for (const Config &config : configs) {
    fewest = std::min (fewest, config.times.count ());
    most = std::max (most, config.times.count ());
    if (config.failed)
      std::printf ("   %u %s streams, %s: a frame failed; not counted\n", config.n_streams,
          config.element == ElementKind::Identity ? "identity" : "exifmux",
          writer_label (config.writer));
    if (config.element == ElementKind::Exifmux)
      for (const auto &stream : config.streams)
        if (stream->exif_blocks != 1)
          missing_exif++;
  }
  if (missing_exif > 0)
    std::printf (
        "   %u exifmux streams' first output did not hold exactly one EXIF block\n", missing_exif);
  std::printf ("   (ratio: exifmux / identity at the same thread count and writer; writes:\n"
               "    fixes written while the row's exifmux streams ran; %" G_GUINT64_FORMAT
               " to %" G_GUINT64_FORMAT "\n"
               "    frames timed a cell)\n\n",
      fewest, most);

  const gdouble paced_1 = ratio_at (configs, 1, WriterKind::Paced);
  const gdouble paced_8 = ratio_at (configs, kMostStreams, WriterKind::Paced);
  const gdouble flat_1 = ratio_at (configs, 1, WriterKind::FlatOut);
  const gdouble flat_8 = ratio_at (configs, kMostStreams, WriterKind::FlatOut);
  const gdouble scaling = paced_1 > 0.0 ? paced_8 / paced_1 : 0.0;
  const gdouble flat_scaling = flat_1 > 0.0 ? flat_8 / flat_1 : 0.0;
  auto raw_scaling = [&] (ElementKind element) {
    const gdouble one = median_of (find_config (configs, 1, element, WriterKind::Paced));
    const gdouble most =
        median_of (find_config (configs, kMostStreams, element, WriterKind::Paced));
    return one > 0.0 ? most / one : 0.0;
  };

  std::printf ("   Figures and targets (medians of this run; the program checks nothing):\n");
  print_figure (
      "scaling, 10 Hz: ratio at 8 streams / ratio at 1", scaling, "<= 1.3", scaling <= 1.3);
  print_figure ("exifmux / identity at 8 streams, 10 Hz", paced_8, "<= 2.5", paced_8 <= 2.5);
  print_figure ("scaling, writer flat out", flat_scaling, nullptr, FALSE);
  print_figure ("exifmux / identity at 8 streams, writer flat out", flat_8, nullptr, FALSE);
  print_figure (
      "exifmux alone, 10 Hz: 8 streams / 1", raw_scaling (ElementKind::Exifmux), nullptr, FALSE);
  print_figure ("identity alone, 10 Hz: 8 streams / 1 (the harness's own)",
      raw_scaling (ElementKind::Identity), nullptr, FALSE);

  /* Every exifmux stream of the gpsd rows follows one address. */
  std::printf ("\n   %7s | %-38s\n", "", writer_label (WriterKind::Gpsd));
  std::printf ("   %7s | %9s %9s %9s %8s\n", "streams", "identity", "exifmux", "ratio", "reports");
  for (guint n : kStreamCounts) {
    const Config *exifmux = find_config (configs, n, ElementKind::Exifmux, WriterKind::Gpsd);
    std::printf ("   %7u | %9.2f %9.2f %8.2fx %8" G_GUINT64_FORMAT "\n", n,
        median_of (find_config (configs, n, ElementKind::Identity, WriterKind::Gpsd)),
        median_of (exifmux), ratio_at (configs, n, WriterKind::Gpsd),
        exifmux ? exifmux->writes : 0);
  }
  const gdouble gpsd_1 = ratio_at (configs, 1, WriterKind::Gpsd);
  const gdouble gpsd_8 = ratio_at (configs, kMostStreams, WriterKind::Gpsd);
  const gdouble gpsd_scaling = gpsd_1 > 0.0 ? gpsd_8 / gpsd_1 : 0.0;
  print_figure ("scaling, gpsd at 10 Hz: ratio at 8 streams / ratio at 1", gpsd_scaling, "<= 1.3",
      gpsd_scaling <= 1.3);
  std::printf ("   connections to gpsd from the %u exifmux streams that follow it: %u\n",
      1 + 2 + 4 + 8, setup.gpsd->clients ());
  guint without_fix = 0;
  for (const Config &config : configs)
    if (config.element == ElementKind::Exifmux && config.writer == WriterKind::Gpsd)
      for (const auto &stream : config.streams)
        if (stream->metadata.gps_entries == 0 || !stream->metadata.xmp_accuracy)
          without_fix++;
  std::printf ("   exifmux streams of these rows whose warm-up frames lack GPS or accuracy: %u\n",
      without_fix);

  /* Every exifmux stream of the MAVLink rows listens on one address. */
  std::printf ("\n   %7s | %-38s\n", "", writer_label (WriterKind::Mavlink));
  std::printf ("   %7s | %9s %9s %9s %8s\n", "streams", "identity", "exifmux", "ratio", "steps");
  for (guint n : kStreamCounts) {
    const Config *exifmux = find_config (configs, n, ElementKind::Exifmux, WriterKind::Mavlink);
    std::printf ("   %7u | %9.2f %9.2f %8.2fx %8" G_GUINT64_FORMAT "\n", n,
        median_of (find_config (configs, n, ElementKind::Identity, WriterKind::Mavlink)),
        median_of (exifmux), ratio_at (configs, n, WriterKind::Mavlink),
        exifmux ? exifmux->writes : 0);
  }
  const gdouble mavlink_1 = ratio_at (configs, 1, WriterKind::Mavlink);
  const gdouble mavlink_8 = ratio_at (configs, kMostStreams, WriterKind::Mavlink);
  const gdouble mavlink_scaling = mavlink_1 > 0.0 ? mavlink_8 / mavlink_1 : 0.0;
  print_figure ("scaling, MAVLink at 10 Hz: ratio at 8 streams / ratio at 1", mavlink_scaling,
      "<= 1.3", mavlink_scaling <= 1.3);
  guint sockets = 0;
  guint64 queued = 0;
  if (setup.mavlink->bound_sockets (sockets, queued))
    std::printf (
        "   sockets bound to the MAVLink port for the %u exifmux streams that listen: %u\n",
        1 + 2 + 4 + 8, sockets);
  else
    std::printf ("   sockets bound to the MAVLink port: /proc/net/udp cannot be read\n");
  /* A stream whose frames carry no position, accuracy or camera angles
   * measures nothing of what its row is named for. */
  guint without = 0;
  for (const Config &config : configs)
    if (config.element == ElementKind::Exifmux && config.writer == WriterKind::Mavlink)
      for (const auto &stream : config.streams)
        if (stream->metadata.gps_entries == 0 || !stream->metadata.xmp_accuracy ||
            std::isnan (stream->metadata.yaw) || std::isnan (stream->metadata.pitch) ||
            std::isnan (stream->metadata.roll))
          without++;
  std::printf ("   exifmux streams of these rows whose warm-up frames lack GPS, accuracy or "
               "angles: %u\n",
      without);
  if (cpus < kMostStreams)
    std::printf (
        "   Only %u CPUs: the 8 streams share cores, so the scaling figure means little.\n", cpus);
  else if (cpus < kMostStreams + 1)
    std::printf ("   %u CPUs: the 8 streams and the writer share them, so the scaling figure\n"
                 "   means little.\n",
        cpus);
  std::printf ("\n");
  return TRUE;
}

/* --- 2. Writer latency --- */

struct LatencyWriter
{
  Run *run = nullptr;
  VantrelData *fix = nullptr;
  guint64 writes = 0;
  guint64 first_step = 0;
  std::vector<gdouble> samples;
};

/* Times each g_object_set_property () alone: the value is built before the
 * clock starts and released after it stops. Stops the readers when done. */
gpointer
latency_writer_thread (gpointer user_data)
{
  auto *writer = static_cast<LatencyWriter *> (user_data);
  wait_for_start (writer->run);
  for (guint64 i = 0; i < writer->writes; i++) {
    const gdouble moved = static_cast<gdouble> ((writer->first_step + i) % 1000000) * 1e-7;
    vantrel::Value pair (GST_TYPE_ARRAY);
    vantrel::Value coordinate (G_TYPE_DOUBLE);
    g_value_set_double (coordinate.get (), kLatitude + moved);
    gst_value_array_append_value (pair.get (), coordinate.get ());
    g_value_set_double (coordinate.get (), kLongitude + moved);
    gst_value_array_append_value (pair.get (), coordinate.get ());

    const guint64 start = bench_now_ns ();
    g_object_set_property (G_OBJECT (writer->fix), "geolocation-pos", pair.get ());
    const guint64 end = bench_now_ns ();
    writer->samples.push_back (static_cast<gdouble> (end - start) / 1000.0);
    g_usleep (kLatencyPauseUs);
  }
  writer->run->stop.store (TRUE);
  return nullptr;
}

struct LatencyCase
{
  const char *label;
  std::vector<std::unique_ptr<Stream>> streams;
  std::vector<gdouble> samples;
  guint64 frames = 0;
  gdouble seconds = 0.0;
  gboolean failed = FALSE;
};

void
run_latency (LatencyCase *which, const Setup &setup, guint64 *step, guint64 writes)
{
  Run run;
  std::vector<Lane> lanes = lanes_for (&run, which->streams);
  LatencyWriter writer;
  writer.run = &run;
  writer.fix = setup.fix;
  writer.writes = writes;
  writer.first_step = *step;
  writer.samples.reserve (writes);

  std::vector<GThread *> threads = start_threads (&run, &lanes, latency_writer_thread, &writer);
  const guint64 start = bench_now_ns ();
  join_threads (&threads);
  which->seconds += static_cast<gdouble> (bench_now_ns () - start) / 1e9;
  *step += writes;
  which->samples.insert (which->samples.end (), writer.samples.begin (), writer.samples.end ());
  for (const Lane &lane : lanes)
    which->frames += lane.times.count ();
  if (any_failed (which->streams))
    which->failed = TRUE;
}

gboolean
bench_latency (const Setup &setup, guint64 writes, guint64 rounds)
{
  std::printf ("2. One \"geolocation-pos\" write (g_object_set_property, a two-double array),\n"
               "   %" G_GUINT64_FORMAT " writes a case, one every %lu us, in %" G_GUINT64_FORMAT
               " interleaved rounds (microseconds)\n\n",
      writes, kLatencyPauseUs, rounds);

  LatencyCase cases[3];
  cases[0].label = "no reader";
  cases[1].label = "8 exifmux streams reading at full speed";
  cases[2].label = "8 identity streams (load, not reading)";
  for (guint i = 0; i < kMostStreams; i++) {
    for (gsize c = 1; c < G_N_ELEMENTS (cases); c++) {
      std::unique_ptr<Stream> stream =
          make_stream (c == 1 ? ElementKind::Exifmux : ElementKind::Identity, setup);
      if (!stream || !warm_up (stream.get (), kWarmupFrames)) {
        std::fprintf (stderr, "could not make or start a stream\n");
        return FALSE;
      }
      cases[c].streams.push_back (std::move (stream));
    }
  }

  guint64 step = 1;
  const guint64 per_round = (writes + rounds - 1) / rounds;
  for (guint64 round = 0; round < rounds; round++)
    for (gsize c = 0; c < G_N_ELEMENTS (cases); c++)
      run_latency (&cases[(c + round) % G_N_ELEMENTS (cases)], setup, &step, per_round);

  std::printf ("   %-42s %9s %9s %9s %12s\n", "", "median", "p99", "max", "frames/s");
  gdouble p99_reading = 0.0;
  for (gsize c = 0; c < G_N_ELEMENTS (cases); c++) {
    LatencyCase &which = cases[c];
    if (which.failed) {
      std::printf ("   %-42s  a frame failed; not counted\n", which.label);
      continue;
    }
    const gsize n = which.samples.size ();
    const gdouble median = bench_quantile (which.samples.data (), n, 0.5);
    const gdouble p99 = bench_quantile (which.samples.data (), n, 0.99);
    const gdouble max = bench_quantile (which.samples.data (), n, 1.0);
    if (c == 1)
      p99_reading = p99;
    std::printf ("   %-42s %9.2f %9.2f %9.2f %12.0f\n", which.label, median, p99, max,
        which.seconds > 0.0 ? static_cast<gdouble> (which.frames) / which.seconds : 0.0);
  }
  std::printf ("\n   p99 with 8 exifmux streams reading: %.2f us   target <= 50 us   %s\n",
      p99_reading, p99_reading > 0.0 && p99_reading <= 50.0 ? "met" : "MISSED");
  std::printf ("   (frames/s: all streams of the case together)\n\n");
  return TRUE;
}

/* --- 3. Memory --- */

gboolean
bench_memory (const Setup &setup, guint64 frames)
{
  std::printf ("3. Resident size over %" G_GUINT64_FORMAT
               " frames through one exifmux, the fix moving between every two\n"
               "   frames (KiB, from /proc/self/statm)\n\n",
      frames);
  Ref<VantrelData> fix (vantrel_data_new ());
  write_fix (fix.get (), 0);
  Setup own = setup;
  own.fix = fix.get ();
  std::unique_ptr<Stream> stream = make_stream (ElementKind::Exifmux, own);
  if (!stream)
    return FALSE;

  auto run = [&] (guint64 from, guint64 to) -> gboolean {
    for (guint64 i = from; i < to; i++) {
      write_fix (fix.get (), i);
      guint64 elapsed = 0;
      if (!push_frame (stream.get (), &elapsed))
        return FALSE;
    }
    return TRUE;
  };

  /* One-time allocations of GLib and GStreamer are not growth. */
  if (!run (0, 1000))
    return FALSE;
  guint64 rss[5];
  rss[0] = bench_rss_kib ();
  const guint64 start = bench_now_ns ();
  for (guint quarter = 1; quarter <= 4; quarter++) {
    if (!run (1000 + frames * (quarter - 1) / 4, 1000 + frames * quarter / 4))
      return FALSE;
    rss[quarter] = bench_rss_kib ();
  }
  const gdouble seconds = static_cast<gdouble> (bench_now_ns () - start) / 1e9;
  const gint64 growth = static_cast<gint64> (rss[4]) - static_cast<gint64> (rss[0]);

  std::printf ("   %9s %9s %9s %9s %9s %9s %8s\n", "start", "25%", "50%", "75%", "end", "end-start",
      "seconds");
  std::printf ("   %9" G_GUINT64_FORMAT " %9" G_GUINT64_FORMAT " %9" G_GUINT64_FORMAT
               " %9" G_GUINT64_FORMAT " %9" G_GUINT64_FORMAT " %+9" G_GINT64_FORMAT " %8.2f\n",
      rss[0], rss[1], rss[2], rss[3], rss[4], growth, seconds);
  std::printf ("\n   growth %+" G_GINT64_FORMAT " KiB   target <= 1024 KiB   %s\n\n", growth,
      growth <= 1024 ? "met" : "MISSED");
  return TRUE;
}

/* TRUE when the registry has exifmux with a writable object property
 * "geolocation". */
gboolean
have_geolocation (void)
{
  GstElement *made = gst_element_factory_make ("exifmux", nullptr);
  if (!made) {
    std::printf ("exifmux: no such element in the registry (GST_PLUGIN_PATH_1_0=%s)\n",
        g_getenv ("GST_PLUGIN_PATH_1_0") ? g_getenv ("GST_PLUGIN_PATH_1_0") : "");
    return FALSE;
  }
  Ref<GstElement> probe (GST_ELEMENT (gst_object_ref_sink (made)));
  GstElementFactory *factory = gst_element_get_factory (probe.get ());
  GstPlugin *plugin =
      factory ? gst_plugin_feature_get_plugin (GST_PLUGIN_FEATURE (factory)) : nullptr;
  std::printf ("exifmux from %s\n",
      plugin && gst_plugin_get_filename (plugin) ? gst_plugin_get_filename (plugin) : "(unknown)");
  if (plugin)
    gst_object_unref (plugin);

  GParamSpec *spec =
      g_object_class_find_property (G_OBJECT_GET_CLASS (probe.get ()), "geolocation");
  if (!spec || !(spec->flags & G_PARAM_WRITABLE) ||
      !g_type_is_a (spec->value_type, G_TYPE_OBJECT)) {
    std::printf ("exifmux has no writable object property \"geolocation\"\n");
    return FALSE;
  }
  return TRUE;
}

} // namespace

int
main (int argc, char **argv)
{
  guint64 millis = 400;
  guint64 rounds = 7;
  guint64 writes = 4000;
  guint64 frames = 1000000;
  guint64 only = 0;
  if (!bench_parse_uint_option (&argc, &argv, "--millis", &millis) ||
      !bench_parse_uint_option (&argc, &argv, "--rounds", &rounds) ||
      !bench_parse_uint_option (&argc, &argv, "--writes", &writes) ||
      !bench_parse_uint_option (&argc, &argv, "--frames", &frames) ||
      !bench_parse_uint_option (&argc, &argv, "--only", &only))
    return 2;
  gst_init (&argc, &argv);

  const guint cpus = g_get_num_processors ();
  std::printf ("%u CPUs available to this process%s\n", cpus,
      cpus < kMostStreams ? " (fewer than 8: the scaling figure means little)" : "");
  if (!have_geolocation ()) {
    std::printf ("not measured\n");
    gst_deinit ();
    return 0;
  }
  std::printf ("\n");

  Ref<ExifFactory> factory (exif_factory_new ());
  g_object_set (factory.get (), "device-make", kMake, "device-model", kModel, "device-software",
      kSoftware, "device-serial-num", kSerial, nullptr);
  Ref<VantrelData> fix (vantrel_data_new ());
  write_fix (fix.get (), 0);
  Ref<GstBuffer> jpeg;
  Ref<GstCaps> caps;
  if (!bench_encode_jpeg (kWidth, kHeight, &jpeg, &caps))
    return 1;

  BenchGpsd gpsd;
  if (!gpsd.start ())
    return 1;
  BenchMavlink mavlink;
  if (!mavlink.start ())
    return 1;

  Setup setup;
  setup.gpsd = &gpsd;
  setup.mavlink = &mavlink;
  setup.factory = factory.get ();
  setup.fix = fix.get ();
  setup.jpeg = jpeg.get ();
  setup.caps = caps.get ();

  gboolean ok = TRUE;
  if (ok && (only == 0 || only == 1))
    ok = bench_streams (setup, cpus, millis, rounds);
  if (ok && (only == 0 || only == 2))
    ok = bench_latency (setup, writes, rounds);
  if (ok && (only == 0 || only == 3))
    ok = bench_memory (setup, frames);

  jpeg.reset ();
  caps.reset ();
  fix.reset ();
  factory.reset ();
  gst_deinit ();
  return ok ? 0 : 1;
}
