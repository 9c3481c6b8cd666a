/* libvantrel benchmarks: per-frame cost of the exifmux element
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
 * Pushes one JPEG frame of each size (1080p, 4K, 8K) many times through a
 * GstHarness around identity, jifmux and exifmux, all carrying the same tags,
 * and prints the median time per frame in microseconds with the ratios the
 * element is held to.
 *
 * Each frame is encoded once, before any timing. Every push gets a fresh
 * GstBuffer from gst_buffer_copy (), which only takes a reference on the
 * encoded memory, and the copy is made and the output released outside the
 * timed span: the clock runs from the push into the harness to the pull of
 * the result, so it measures the element (plus the harness's own pad and
 * queue work, which identity shows on its own).
 *
 * The configurations are measured in interleaved rounds so that a change of
 * CPU clock during the run spreads over all of them instead of falling on one.
 *
 *   bench-exifmux-frame [--frames N] [--rounds N] [--only K]
 *
 * --only K keeps identity and the K-th configuration of the table (2 jifmux,
 * 3 exifmux with static tags, 4 with an unchanged fix, 5 with a moving one, 6
 * with a gpsd fix that moves every frame, 7 with a MAVLink fix and attitude
 * that move every frame, 8 identity with the same gpsd traffic, which 6
 * keeps too, 9 identity with the same MAVLink traffic, which 7 keeps too),
 * for profiling one of them.
 */

#include "benchcourier.h"
#include "benchframe.h"
#include "benchgpsd.h"
#include "benchthread.h"
#include "benchmavlink.h"
#include "benchutil.h"
#include "exiffactory.h"
#include "gstref.h"
#include "position.h"
#include "vantreldata.h"
#include "attitudeestimate.h"
#include "cameramount.h"
#include "capturetime.h"
#include "exifblock.h"
#include "gpsdclient.h"
#include "mavlinkclient.h"
#include "framehead.h"
#include "jpegheader.h"
#include "xmppacket.h"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using vantrel::Ref;

/* Beside the identity of benchframe.h: the elevation given as a stream tag. */
constexpr const char *kSerialTag = "exif-mux-serial";
constexpr gdouble kElevation = 519.0;
/* One frame in this many of a row with a fix every frame is read back. */
constexpr guint64 CHECK_EVERY = 16;

struct FrameSize
{
  const char *label;
  gint width;
  gint height;
};

constexpr FrameSize kFrameSizes[] = {
  { "1080p", 1920, 1080 },
  { "4K", 3840, 2160 },
  { "8K", 7680, 4320 },
};

enum class Kind
{
  Identity,
  Jifmux,
  ExifmuxTags,
  ExifmuxFixStatic,
  ExifmuxFixMoving,
  ExifmuxGpsdMoving,
  ExifmuxMavlinkMoving,
  /* identity while the bench sends and waits for a gpsd fix before every
   * frame, as for ExifmuxGpsdMoving: what that traffic alone costs the
   * frames that follow it. */
  IdentityGpsd,
  /* identity while the bench's controller sends a position and an
   * attitude before every frame and waits until a subscription of the
   * bench's own has read them, as for ExifmuxMavlinkMoving. */
  IdentityMavlink,
};

const char *
kind_label (Kind kind)
{
  switch (kind) {
    case Kind::Identity:
      return "identity";
    case Kind::Jifmux:
      return "jifmux";
    case Kind::ExifmuxTags:
      return "exifmux, static tags";
    case Kind::ExifmuxFixStatic:
      return "exifmux, fix unchanged";
    case Kind::ExifmuxFixMoving:
      return "exifmux, fix moves every frame";
    case Kind::ExifmuxGpsdMoving:
      return "exifmux, gpsd fix every frame";
    case Kind::ExifmuxMavlinkMoving:
      return "exifmux, MAVLink every frame";
    case Kind::IdentityGpsd:
      return "identity, gpsd fix every frame";
    case Kind::IdentityMavlink:
      return "identity, MAVLink every frame";
  }
  return "?";
}

struct Encoded
{
  FrameSize size;
  Ref<GstBuffer> jpeg;
  Ref<GstCaps> caps;
};

struct Config
{
  const Encoded *frame = nullptr;
  Kind kind = Kind::Identity;
  HarnessPtr harness;
  Ref<VantrelData> fix;
  /* With a gpsd fix: the server; a subscription of the bench's own, which
   * tells when a client has read the fix (on a connection of its own: the
   * bench has its own copy of the gpsd client, apart from the plug-in's);
   * and the element's connection thread, which has given the fix to the
   * element once it sleeps again. */
  std::unique_ptr<BenchGpsd> gpsd;
  std::unique_ptr<GpsdSubscription> watch;
  BenchThread reader;
  /* With MAVLink: the controller, which knows when the element's
   * connection has read what it sent; the frames that carried another
   * yaw than the one sent before them. */
  std::unique_ptr<BenchMavlink> mavlink;
  /* identity's row: the subscription whose connection reads them. */
  std::unique_ptr<MavlinkSubscription> mavlink_watch;
  guint64 stale_attitudes = 0;
  std::vector<gdouble> samples;
  guint64 frames_pushed = 0;
  gboolean failed = FALSE;
  /* Facts about the first output, printed beside the figures so that a fast
   * element that does the wrong thing is seen at once. */
  gssize added_bytes = 0;
  gboolean payload_shared = FALSE;
  guint exif_blocks = 0;
  BenchMetadata metadata;
  gboolean described = FALSE;
  /* With a gpsd or MAVLink source: the thread that sends each fix and waits
   * until the element has it, while the timed thread spins. Last, so that
   * it ends before what its errand uses. */
  std::unique_ptr<BenchCourier> courier;
  /* The frame before was read back (see run_frames ()). */
  gboolean after_check = FALSE;
  guint64 frames_checked = 0;
};

gboolean
encode_frame (const FrameSize &size, Encoded *out)
{
  out->size = size;
  return bench_encode_jpeg (size.width, size.height, &out->jpeg, &out->caps);
}

Ref<GstTagList>
fix_tags (void)
{
  Ref<GstDateTime> now (gst_date_time_new (0.0, 2026, 12, 22, 15, 30, 5.0));
  Ref<GstTagList> tags (gst_tag_list_new (GST_TAG_GEO_LOCATION_LATITUDE, kLatitude,
      GST_TAG_GEO_LOCATION_LONGITUDE, kLongitude, GST_TAG_GEO_LOCATION_ELEVATION, kElevation,
      GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION, kHeading, GST_TAG_DATE_TIME, now.get (), nullptr));
  return tags;
}

/* A kind whose frames each follow a new fix of the bench's gpsd. */
bool
follows_gpsd (Kind kind)
{
  return kind == Kind::ExifmuxGpsdMoving || kind == Kind::IdentityGpsd;
}

/* A kind whose frames each follow a new position and attitude of the
 * bench's controller. */
bool
follows_mavlink (Kind kind)
{
  return kind == Kind::ExifmuxMavlinkMoving || kind == Kind::IdentityMavlink;
}

/* Everything exif_factory_create () adds, plus the fix: what the comparison
 * elements get so that all of them carry the same tags. */
Ref<GstTagList>
all_tags (void)
{
  Ref<GstTagList> tags = fix_tags ();
  gst_tag_list_add (tags.get (), GST_TAG_MERGE_REPLACE, GST_TAG_DEVICE_MANUFACTURER, kMake,
      GST_TAG_DEVICE_MODEL, kModel, GST_TAG_APPLICATION_NAME, kSoftware, nullptr);
  /* Registered by the exifmux plug-in when it loads; without it the tag does
   * not exist and jifmux would not know it anyway. */
  if (gst_tag_exists (kSerialTag))
    gst_tag_list_add (tags.get (), GST_TAG_MERGE_REPLACE, kSerialTag, kSerial, nullptr);
  return tags;
}

void
set_fix (VantrelData *data, gdouble latitude, gdouble longitude, gdouble heading)
{
  vantrel::set_position (data, latitude, longitude);
  g_object_set (data, "geolocation-heading", heading, "geolocation-valid-pos", TRUE,
      "geolocation-valid-heading", TRUE, nullptr);
}

void
describe_output (Config *config, GstBuffer *in, GstBuffer *out)
{
  config->added_bytes = static_cast<gssize> (gst_buffer_get_size (out)) -
                        static_cast<gssize> (gst_buffer_get_size (in));

  /* Shared means that a piece of the output points into the input's bytes,
   * whatever way the memory was shared or wrapped. Each memory is mapped on
   * its own: mapping a whole buffer of several would merge them. */
  GstMapInfo input;
  if (gst_buffer_map (in, &input, GST_MAP_READ)) {
    for (guint i = 0; i < gst_buffer_n_memory (out); i++) {
      GstMemory *memory = gst_buffer_peek_memory (out, i);
      GstMapInfo piece;
      if (!gst_memory_map (memory, &piece, GST_MAP_READ))
        continue;
      if (piece.size > 0 && piece.data >= input.data &&
          piece.data + piece.size <= input.data + input.size)
        config->payload_shared = TRUE;
      gst_memory_unmap (memory, &piece);
    }
    gst_buffer_unmap (in, &input);
  }

  config->exif_blocks = bench_count_exif_blocks (out);
  config->metadata = bench_describe_metadata (out);
}

/* The one gpsd connection thread that is none of the threads @before:
 * @id. */
bool
one_thread_came (const std::vector<gint64> &before, gint64 &id)
{
  std::vector<gint64> came;
  for (gint64 thread : bench_threads_named ("gpsd"))
    if (std::find (before.begin (), before.end (), thread) == before.end ())
      came.push_back (thread);
  if (came.size () != 1)
    return false;
  id = came[0];
  return true;
}

gboolean
setup_config (Config *config, ExifFactory *factory)
{
  GstElement *element = nullptr;
  switch (config->kind) {
    case Kind::Identity:
    case Kind::IdentityGpsd:
    case Kind::IdentityMavlink:
      element = gst_element_factory_make ("identity", nullptr);
      break;
    case Kind::Jifmux:
      element = gst_element_factory_make ("jifmux", nullptr);
      break;
    case Kind::ExifmuxTags:
    case Kind::ExifmuxFixStatic:
    case Kind::ExifmuxFixMoving:
    case Kind::ExifmuxGpsdMoving:
    case Kind::ExifmuxMavlinkMoving:
      element = exif_factory_create (factory);
      break;
  }
  if (!element)
    return FALSE;
  if (follows_gpsd (config->kind)) {
    config->gpsd = std::make_unique<BenchGpsd> ();
    if (!config->gpsd->start ()) {
      gst_object_unref (gst_object_ref_sink (element));
      return FALSE;
    }
    if (config->kind == Kind::ExifmuxGpsdMoving)
      g_object_set (element, "gpsd", config->gpsd->address ().c_str (), nullptr);
  }
  std::vector<pid_t> mavlink_threads;
  if (follows_mavlink (config->kind)) {
    config->mavlink = std::make_unique<BenchMavlink> ();
    if (!config->mavlink->start ()) {
      gst_object_unref (gst_object_ref_sink (element));
      return FALSE;
    }
    mavlink_threads = BenchMavlink::threads_named ("mavlink");
    if (config->kind == Kind::ExifmuxMavlinkMoving)
      g_object_set (element, "mavlink", config->mavlink->address ().c_str (), nullptr);
  }

  /* The element's connection thread is the one that comes with it: a
   * gpsd thread that is none of the threads before it (a thread just made
   * may not have its name yet). */
  const std::vector<gint64> threads_before = bench_threads_named (nullptr);
  config->harness.reset (gst_harness_new_with_element (element, "sink", "src"));
  if (config->kind == Kind::ExifmuxGpsdMoving || config->kind == Kind::ExifmuxMavlinkMoving) {
    /* The harness's test clock stands still while its frames' timestamps
     * run at 30 a second, far ahead of the real time the fixes are stamped
     * with. Not live, each frame is captured at the real time it arrives:
     * just after the fix sent before it. */
    gst_harness_set_live (config->harness.get (), FALSE);
  }
  gst_harness_set_src_caps (config->harness.get (), gst_caps_copy (config->frame->caps.get ()));

  switch (config->kind) {
    case Kind::Identity:
      /* identity has no tag setter: the same tags travel as a stream event. */
      gst_harness_push_event (config->harness.get (), gst_event_new_tag (all_tags ().release ()));
      break;
    case Kind::IdentityMavlink: {
      gst_harness_push_event (config->harness.get (), gst_event_new_tag (all_tags ().release ()));
      /* The bench's subscription alone, waited for as the element is in
       * the exifmux row. */
      MavlinkAddress address;
      std::string error;
      if (mavlink_parse_address (config->mavlink->address ().c_str (), address, error))
        config->mavlink_watch =
            MavlinkSubscription::create (address, 0, 3600.0, [] (const GpsdEvent &) {});
      if (!config->mavlink_watch ||
          !config->mavlink->find_listener (mavlink_threads, 5 * G_USEC_PER_SEC) ||
          !config->mavlink->hello () || !config->mavlink->wait_read (5 * G_USEC_PER_SEC)) {
        std::fprintf (stderr, "the bench's subscription did not listen to its MAVLink sender\n");
        gst_object_unref (element);
        return FALSE;
      }
      break;
    }
    case Kind::IdentityGpsd: {
      gst_harness_push_event (config->harness.get (), gst_event_new_tag (all_tags ().release ()));
      /* The bench's subscription alone, once its connection has read gpsd's
       * greeting; each fix is waited for as in the exifmux row, its
       * connection thread in place of the element's. */
      auto connected = std::make_shared<std::atomic<bool>> (false);
      std::string host, port;
      gpsd_split_address (config->gpsd->address (), host, port);
      config->watch =
          GpsdSubscription::create (host, port, 3600.0, [connected] (const GpsdEvent &e) {
            if (e.kind == GpsdEvent::CONNECTED)
              connected->store (true);
          });
      const gint64 deadline = g_get_monotonic_time () + 5 * G_USEC_PER_SEC;
      while (config->watch && !connected->load () && g_get_monotonic_time () < deadline)
        g_usleep (1000);
      gint64 thread = 0;
      if (!config->watch || !connected->load () || !one_thread_came (threads_before, thread)) {
        std::fprintf (stderr, "the bench's subscription did not connect to its gpsd on a thread "
                              "of its own\n");
        gst_object_unref (element);
        return FALSE;
      }
      config->reader = BenchThread (thread);
      break;
    }
    case Kind::Jifmux:
      gst_tag_setter_merge_tags (
          GST_TAG_SETTER (element), all_tags ().get (), GST_TAG_MERGE_REPLACE);
      break;
    case Kind::ExifmuxTags:
      gst_tag_setter_merge_tags (
          GST_TAG_SETTER (element), fix_tags ().get (), GST_TAG_MERGE_REPLACE);
      break;
    case Kind::ExifmuxFixStatic:
    case Kind::ExifmuxFixMoving:
      gst_tag_setter_merge_tags (
          GST_TAG_SETTER (element), fix_tags ().get (), GST_TAG_MERGE_REPLACE);
      config->fix.reset (vantrel_data_new ());
      set_fix (config->fix.get (), kLatitude, kLongitude, kHeading);
      g_object_set (element, "geolocation", config->fix.get (), nullptr);
      break;
    case Kind::ExifmuxGpsdMoving: {
      gst_tag_setter_merge_tags (
          GST_TAG_SETTER (element), fix_tags ().get (), GST_TAG_MERGE_REPLACE);
      /* The harness has started the element: it connects now. */
      const gint64 deadline = g_get_monotonic_time () + 5 * G_USEC_PER_SEC;
      while (config->gpsd->clients () == 0 && g_get_monotonic_time () < deadline)
        g_usleep (1000);
      gint64 thread = 0;
      if (config->gpsd->clients () != 1 || !one_thread_came (threads_before, thread)) {
        std::fprintf (stderr, "the element did not connect to the bench's gpsd on a thread of "
                              "its own\n");
        gst_object_unref (element);
        return FALSE;
      }
      config->reader = BenchThread (thread);
      std::string host, port;
      gpsd_split_address (config->gpsd->address (), host, port);
      config->watch = GpsdSubscription::create (host, port, 3600.0, [] (const GpsdEvent &) {});
      if (!config->watch) {
        gst_object_unref (element);
        return FALSE;
      }
      break;
    }
    case Kind::ExifmuxMavlinkMoving:
      /* No tags: the position, the time and the image direction come from
       * the controller and the frame, as on a drone's camera. The element
       * listens now; it hears the controller from its first message. */
      if (!config->mavlink->find_listener (mavlink_threads, 5 * G_USEC_PER_SEC) ||
          !config->mavlink->hello () || !config->mavlink->wait_read (5 * G_USEC_PER_SEC)) {
        std::fprintf (stderr, "the element did not listen to the bench's MAVLink sender\n");
        gst_object_unref (element);
        return FALSE;
      }
      break;
  }
  /* gst_harness_new_with_element () took its own reference. */
  gst_object_unref (element);
  return TRUE;
}

/* Sends the next gpsd fix and waits until the bench's subscription has read
 * it and the element holds it: the element's connection thread (identity's
 * row: the subscription's), woken by the report, has gone back to sleep. */
gboolean
next_gpsd_fix (Config *config)
{
  /* The thread sleeps now; the report wakes it, not always before the
   * bench's subscription has read the report too. */
  guint64 switches_before = 0;
  bool asleep = false;
  if (config->reader.valid () && !config->reader.read (switches_before, asleep)) {
    std::fprintf (stderr, "the gpsd connection thread waited for is gone\n");
    return FALSE;
  }
  config->gpsd->send_fix (config->frames_pushed);
  const gdouble latitude = BenchGpsd::latitude_at (config->frames_pushed);
  const gint64 deadline = g_get_monotonic_time () + 5 * G_USEC_PER_SEC;
  GpsdFix fix;
  bool read = false;
  while (g_get_monotonic_time () < deadline) {
    if (!read)
      read =
          config->watch->poll (fix) && fix.mode == 3 && std::fabs (fix.latitude - latitude) < 1e-9;
    /* A look at the thread is a few microseconds in the kernel: only once
     * the fix was read. */
    guint64 switches = 0;
    bool sleeping = false;
    if (read && (!config->reader.valid () || (config->reader.read (switches, sleeping) &&
                                                 sleeping && switches > switches_before)))
      return TRUE;
    g_thread_yield ();
  }
  std::fprintf (stderr, "gpsd fix %" G_GUINT64_FORMAT " did not arrive\n", config->frames_pushed);
  return FALSE;
}

/* Sends the next position and attitude and waits until the element's
 * connection has read them. */
gboolean
next_mavlink_step (Config *config)
{
  if (config->mavlink->send_step (config->frames_pushed) &&
      config->mavlink->wait_read (5 * G_USEC_PER_SEC))
    return TRUE;
  std::fprintf (stderr, "MAVLink step %" G_GUINT64_FORMAT " was not read\n", config->frames_pushed);
  return FALSE;
}

/* A frame of the MAVLink row carries the position, the accuracy and the
 * camera's three angles, the yaw the one sent before it (the default mount
 * gives the camera the vehicle's angles); FALSE, said on stderr, when
 * anything is missing. */
gboolean
check_mavlink_frame (Config *config, GstBuffer *out)
{
  const BenchMetadata metadata = bench_describe_metadata (out);
  if (metadata.gps_entries == 0 || !metadata.xmp_accuracy || std::isnan (metadata.yaw) ||
      std::isnan (metadata.pitch) || std::isnan (metadata.roll)) {
    std::fprintf (stderr,
        "%s, %s: frame %" G_GUINT64_FORMAT " carries %u GPS entries, %s accuracy, yaw %g, pitch "
        "%g, roll %g\n",
        config->frame->size.label, kind_label (config->kind), config->frames_pushed,
        metadata.gps_entries, metadata.xmp_accuracy ? "an" : "no", metadata.yaw, metadata.pitch,
        metadata.roll);
    return FALSE;
  }
  /* The yaw sent, or beyond it: "extrapolate" carries the turn of the
   * last two samples on to the frame's instant (ATTITUDE's millisecond
   * times put several of the bench's steps in one). One behind it is
   * stale. */
  const gdouble sent = BenchMavlink::yaw_at (config->frames_pushed - 1);
  if (std::remainder (metadata.yaw - sent, 360.0) < -0.002)
    config->stale_attitudes++;
  return TRUE;
}

void
run_frames (Config *config, guint64 frames, gboolean record)
{
  /* Awake, the courier burns a core: only while its own row runs. */
  struct Awake
  {
    BenchCourier *courier;
    explicit Awake (BenchCourier *c) : courier (c)
    {
      if (courier)
        courier->wake ();
    }
    ~Awake ()
    {
      if (courier)
        courier->park ();
    }
  } awake (config->courier.get ());

  for (guint64 i = 0; i < frames && !config->failed; i++) {
    GstBuffer *in = gst_buffer_copy (config->frame->jpeg.get ());
    GST_BUFFER_PTS (in) = config->frames_pushed * (GST_SECOND / 30);
    GST_BUFFER_DURATION (in) = GST_SECOND / 30;
    if (config->kind == Kind::ExifmuxFixMoving) {
      /* A fix that walks north-east by about 1 cm a frame: every frame
       * needs a new block. */
      const gdouble step = static_cast<gdouble> (config->frames_pushed) * 1e-7;
      set_fix (config->fix.get (), kLatitude + step, kLongitude + step,
          std::fmod (kHeading + static_cast<gdouble> (config->frames_pushed), 360.0));
    }
    /* The next fix, sent and waited for on the courier's core: the timed
     * thread only spins meanwhile, as a streaming thread's core stays its
     * own while a client's thread takes in a fix. */
    if (config->courier && !config->courier->run ()) {
      config->failed = TRUE;
      break;
    }
    /* The first frame timed is the one described: by then the element
     * has had its first gpsd fix for a while. */
    const gboolean first = record && !config->described;
    Ref<GstBuffer> keep (first ? gst_buffer_ref (in) : nullptr);

    const guint64 start = bench_now_ns ();
    GstFlowReturn flow = gst_harness_push (config->harness.get (), in);
    GstBuffer *out = flow == GST_FLOW_OK ? gst_harness_pull (config->harness.get ()) : nullptr;
    const guint64 end = bench_now_ns ();

    config->frames_pushed++;
    if (!out) {
      std::fprintf (stderr, "%s, %s: frame %" G_GUINT64_FORMAT " gave %s\n",
          config->frame->size.label, kind_label (config->kind), config->frames_pushed,
          gst_flow_get_name (flow));
      config->failed = TRUE;
      break;
    }
    if (first) {
      describe_output (config, keep.get (), out);
      config->described = TRUE;
    }
    /* A row whose frames carry no position or no accuracy measures nothing
     * of what it is named for. One frame in CHECK_EVERY is read back: the
     * reading (libexif's parse, the XMP's) takes the timed thread's caches
     * as no streaming thread's are taken, so the frame after it is not
     * timed. */
    const gboolean check = record && config->courier && config->frames_pushed % CHECK_EVERY == 0;
    const gboolean timed = record && !config->after_check;
    config->after_check = check;
    config->frames_checked += check;
    if (check && config->kind == Kind::ExifmuxGpsdMoving) {
      const BenchMetadata metadata = bench_describe_metadata (out);
      if (metadata.gps_entries == 0 || !metadata.xmp) {
        std::fprintf (stderr,
            "%s, %s: frame %" G_GUINT64_FORMAT " carries %u GPS entries and %s XMP packet\n",
            config->frame->size.label, kind_label (config->kind), config->frames_pushed,
            metadata.gps_entries, metadata.xmp ? "an" : "no");
        config->failed = TRUE;
      }
    }
    if (check && config->kind == Kind::ExifmuxMavlinkMoving && !check_mavlink_frame (config, out))
      config->failed = TRUE;
    gst_buffer_unref (out);
    if (config->failed)
      break;
    if (timed)
      config->samples.push_back (static_cast<gdouble> (end - start) / 1000.0);
  }
}

struct Figures
{
  gdouble median = 0.0;
  gdouble p90 = 0.0;
};

Figures
figures_of (const Config &config)
{
  std::vector<gdouble> sorted (config.samples);
  Figures figures;
  figures.median = bench_quantile (sorted.data (), sorted.size (), 0.5);
  figures.p90 = bench_quantile (sorted.data (), sorted.size (), 0.9);
  return figures;
}

const Config *
find_config (const std::vector<Config> &configs, const char *frame, Kind kind)
{
  for (const Config &config : configs)
    if (config.kind == kind && std::string (config.frame->size.label) == frame && !config.failed &&
        !config.samples.empty ())
      return &config;
  return nullptr;
}

void
print_target (const char *what, const Config *numerator, const Config *denominator,
    gboolean as_difference, gdouble target, gboolean at_most)
{
  if (!numerator || !denominator) {
    std::printf ("  %-46s  not measured\n", what);
    return;
  }
  const gdouble a = figures_of (*numerator).median;
  const gdouble b = figures_of (*denominator).median;
  const gdouble value = as_difference ? a - b : a / b;
  const gboolean met = at_most ? value <= target : value >= target;
  std::printf ("  %-46s %8.2f%s   target %s %g%s   %s\n", what, value, as_difference ? " us" : "x ",
      at_most ? "<=" : ">=", target, as_difference ? " us" : "x", met ? "met" : "MISSED");
}

/* A ratio of two rows' medians, or their difference in microseconds, that
 * has no target, printed beside the targets to read them by. */
void
print_reference (
    const char *what, const Config *numerator, const Config *denominator, gboolean as_difference)
{
  if (!numerator || !denominator) {
    std::printf ("  %-46s  not measured\n", what);
    return;
  }
  const gdouble a = figures_of (*numerator).median;
  const gdouble b = figures_of (*denominator).median;
  if (as_difference)
    std::printf ("  %-46s %8.2f us  for reference\n", what, a - b);
  else
    std::printf ("  %-46s %8.2fx   for reference\n", what, a / b);
}

/* The element's own parts called directly, without pads or harness, to show
 * where a frame's time goes. */
template <typename Step>
gdouble
median_of (guint64 runs, Step step)
{
  std::vector<gdouble> samples;
  samples.reserve (runs);
  for (guint64 i = 0; i < runs; i++) {
    const guint64 start = bench_now_ns ();
    step (i);
    const guint64 end = bench_now_ns ();
    samples.push_back (static_cast<gdouble> (end - start) / 1000.0);
  }
  return bench_quantile (samples.data (), samples.size (), 0.5);
}

/* The XMP values of frame @i: the accuracy and the attitude, every one
 * moving. */
XmpValues
moving_xmp (guint64 i)
{
  const gdouble step = static_cast<gdouble> (i % 1000) * 1e-3;
  return { 1.0 + step, 2.0 + step, 180.0 + step, -85.0 - step, 2.0 - step };
}

void
print_parts (const Encoded &frame, guint64 runs)
{
  ExifFields fields;
  fields.make = kMake;
  fields.model = kModel;
  fields.software = kSoftware;
  fields.serial = kSerial;
  fields.altitude = kElevation;
  fields.direction = kHeading;
  fields.width = 3840;
  fields.height = 2160;
  LocalTimeFormatter formatter;
  ExifTime time;
  formatter.format (gint64 (1766417405) * 1000000000, time);
  fields.time = time;
  gsize total = 0;
  auto move_fix = [&] (guint64 i) {
    fields.latitude = kLatitude + static_cast<gdouble> (i) * 1e-7;
    fields.longitude = kLongitude + static_cast<gdouble> (i) * 1e-7;
  };
  const gdouble encode = median_of (runs, [&] (guint64 i) {
    move_fix (i);
    ExifBlock block;
    block.update (fields);
    total += block.size ();
  });
  ExifBlock patched;
  const gdouble patch = median_of (runs, [&] (guint64 i) {
    move_fix (i);
    patched.update (fields);
    total += patched.size ();
  });
  const gdouble format = median_of (runs, [&] (guint64 i) {
    formatter.format (gint64 (1766417405) * 1000000000 + gint64 (i) * 33333333, time);
    total += time.sub_sec[2];
  });

  GstMapInfo map;
  gdouble parse = 0.0, head_plain = 0.0, head_xmp = 0.0;
  if (gst_buffer_map (frame.jpeg.get (), &map, GST_MAP_READ)) {
    JpegHeader header{};
    parse = median_of (runs, [&] (guint64) {
      total += jpeg_header_parse (map.data, map.size, map.size, header) == JpegParse::OK
                   ? header.scan_offset
                   : 0;
    });
    /* The head's bytes with the block of a new fix, without and with the
     * accuracy and the attitude moving in XMP (the allocator's memory is the
     * plug-in's, and this program loads the plug-in: its rewrite in place is
     * not here). */
    std::vector<guint8> bytes;
    XmpPacket moving;
    head_plain = median_of (runs, [&] (guint64 i) {
      move_fix (i);
      patched.update (fields);
      frame_head_bytes (header, map.data, patched.data (), patched.size (), nullptr, 0, bytes);
      total += bytes.size ();
    });
    head_xmp = median_of (runs, [&] (guint64 i) {
      move_fix (i);
      patched.update (fields);
      moving.update (nullptr, 0, moving_xmp (i));
      frame_head_bytes (header, map.data, patched.data (), patched.size (), moving.data (),
          moving.size (), bytes);
      total += bytes.size ();
    });
    gst_buffer_unmap (frame.jpeg.get (), &map);
  }

  /* The accuracy and the attitude moving every frame: their numbers
   * written in place; and a packet built again, as at a change of layout. */
  XmpPacket xmp;
  const gdouble xmp_patch = median_of (runs, [&] (guint64 i) {
    xmp.update (nullptr, 0, moving_xmp (i));
    total += xmp.size ();
  });
  const gdouble xmp_build = median_of (runs, [&] (guint64 i) {
    XmpPacket built;
    XmpValues values = moving_xmp (i);
    if (i % 2)
      values[XMP_GPS_Z_ACCURACY].reset ();
    built.update (nullptr, 0, values);
    total += built.size ();
  });

  /* The attitudes of a MAVLink controller at 50 Hz, a full history: a
   * poll copies it whole when a new one came; a frame holds the newest and
   * turns it by the default mount. */
  AttitudeHistory attitudes;
  for (guint64 i = 0; i < AttitudeHistory::CAPACITY; i++) {
    AttitudeSample sample;
    sample.instant_us = gint64 (1766417405) * G_USEC_PER_SEC + gint64 (i) * 20000;
    sample.yaw = std::fmod (30.0 + static_cast<gdouble> (i), 360.0);
    sample.pitch = 2.0;
    sample.roll = -1.5;
    attitudes.add (sample);
  }
  AttitudeHistory polled;
  const gdouble copy_attitudes = median_of (runs, [&] (guint64) {
    polled = attitudes;
    total += polled.size ();
  });
  const CameraTurn turn = camera_turn (CameraMount ());
  AttitudeEstimate attitude;
  const gdouble aim = median_of (runs, [&] (guint64 i) {
    const gint64 instant = attitudes.newest ().instant_us + gint64 (i % 1000);
    if (attitude_estimate (attitudes, instant, POSITION_EXTRAPOLATE, 1.5, attitude))
      total += gsize (camera_attitude (attitude.at, turn).yaw);
  });

  Ref<VantrelData> fix (vantrel_data_new ());
  set_fix (fix.get (), kLatitude, kLongitude, kHeading);
  const gdouble read_fix = median_of (runs, [&] (guint64) {
    gboolean valid_pos = FALSE, valid_heading = FALSE;
    gdouble heading = 0.0;
    g_object_get (fix.get (), "geolocation-valid-pos", &valid_pos, "geolocation-valid-heading",
        &valid_heading, "geolocation-heading", &heading, nullptr);
    vantrel::Value pair (GST_TYPE_ARRAY);
    g_object_get_property (G_OBJECT (fix.get ()), "geolocation-pos", pair.get ());
    total += gst_value_array_get_size (pair.get ()) + valid_pos + valid_heading;
  });

  std::printf ("\nParts of a frame, called directly (median of %" G_GUINT64_FORMAT
               " calls, microseconds)\n",
      runs);
  std::printf ("  %-58s %8.2f\n", "EXIF block encoded with libexif (all fields, new fix)", encode);
  std::printf ("  %-58s %8.2f\n", "EXIF block patched in place (new fix)", patch);
  std::printf (
      "  %-58s %8.2f\n", "capture time formatted (a new frame in the same second)", format);
  std::printf (
      "  %-58s %8.2f\n", "XMP packet's five values patched in place (new values)", xmp_patch);
  std::printf ("  %-58s %8.2f\n", "XMP packet built (a new layout)", xmp_build);
  std::printf ("  %-58s %8.2f\n", "JPEG header walked, SOI to SOS (4K frame)", parse);
  std::printf ("  %-58s %8.2f\n", "head bytes, new fix, no XMP (4K frame)", head_plain);
  std::printf ("  %-58s %8.2f\n", "head bytes, new fix and XMP values patched", head_xmp);
  std::printf ("  %-58s %8.2f\n", "fix read from a VantrelData (four property reads)", read_fix);
  std::printf (
      "  %-58s %8.2f\n", "attitude history copied (128 samples, as a poll)", copy_attitudes);
  std::printf ("  %-58s %8.2f\n", "camera attitude: newest held, turned by the mount", aim);
  /* Printed so that the compiler cannot drop the calls. */
  std::printf ("  (checksum %" G_GSIZE_FORMAT ")\n", total);
}

} // namespace

int
main (int argc, char **argv)
{
  guint64 frames = 4000;
  guint64 rounds = 20;
  guint64 only = 0;
  if (!bench_parse_uint_option (&argc, &argv, "--frames", &frames) ||
      !bench_parse_uint_option (&argc, &argv, "--rounds", &rounds) ||
      !bench_parse_uint_option (&argc, &argv, "--only", &only))
    return 2;
  gst_init (&argc, &argv);

  GstElementFactory *exifmux = gst_element_factory_find ("exifmux");
  gboolean have_geolocation = FALSE;
  if (exifmux) {
    /* Loading the plug-in registers the serial-number tag, which the
     * comparison elements' tag lists need too. */
    GstPluginFeature *loaded = gst_plugin_feature_load (GST_PLUGIN_FEATURE (exifmux));
    GstPlugin *plugin = loaded ? gst_plugin_feature_get_plugin (loaded) : nullptr;
    std::printf ("exifmux from %s\n", plugin && gst_plugin_get_filename (plugin)
                                          ? gst_plugin_get_filename (plugin)
                                          : "(could not load)");
    if (plugin)
      gst_object_unref (plugin);
    if (loaded) {
      GstElement *probe = gst_element_factory_create (GST_ELEMENT_FACTORY (loaded), nullptr);
      if (probe) {
        have_geolocation =
            g_object_class_find_property (G_OBJECT_GET_CLASS (probe), "geolocation") != nullptr;
        gst_object_unref (gst_object_ref_sink (probe));
      }
      gst_object_unref (loaded);
    }
    gst_object_unref (exifmux);
  } else {
    std::printf ("exifmux: no such element in the registry (GST_PLUGIN_PATH_1_0=%s); "
                 "measuring the comparison elements only\n",
        g_getenv ("GST_PLUGIN_PATH_1_0") ? g_getenv ("GST_PLUGIN_PATH_1_0") : "");
  }

  Ref<ExifFactory> factory (exif_factory_new ());
  g_object_set (factory.get (), "device-make", kMake, "device-model", kModel, "device-software",
      kSoftware, "device-serial-num", kSerial, nullptr);

  std::vector<Encoded> encoded (G_N_ELEMENTS (kFrameSizes));
  for (gsize i = 0; i < G_N_ELEMENTS (kFrameSizes); i++)
    if (!encode_frame (kFrameSizes[i], &encoded[i]))
      return 1;

  std::vector<Config> configs;
  for (const Encoded &frame : encoded) {
    std::vector<Kind> kinds = { Kind::Identity, Kind::Jifmux };
    if (exifmux) {
      kinds.push_back (Kind::ExifmuxTags);
      if (have_geolocation) {
        kinds.push_back (Kind::ExifmuxFixStatic);
        kinds.push_back (Kind::ExifmuxFixMoving);
        kinds.push_back (Kind::ExifmuxGpsdMoving);
        kinds.push_back (Kind::ExifmuxMavlinkMoving);
        kinds.push_back (Kind::IdentityGpsd);
        kinds.push_back (Kind::IdentityMavlink);
      }
    }
    for (Kind kind : kinds) {
      /* Identity stays: every ratio is taken against it; the gpsd and
       * MAVLink rows keep their own identity with the same traffic too. */
      const bool kept = kind == Kind::Identity || static_cast<guint64> (kind) + 1 == only ||
                        (kind == Kind::IdentityGpsd &&
                            only == static_cast<guint64> (Kind::ExifmuxGpsdMoving) + 1) ||
                        (kind == Kind::IdentityMavlink &&
                            only == static_cast<guint64> (Kind::ExifmuxMavlinkMoving) + 1);
      if (only != 0 && !kept)
        continue;
      Config config;
      config.frame = &frame;
      config.kind = kind;
      if (!setup_config (&config, factory.get ())) {
        std::fprintf (stderr, "%s: could not make %s\n", frame.size.label, kind_label (kind));
        return 1;
      }
      config.samples.reserve (frames);
      configs.push_back (std::move (config));
    }
  }

  /* Each row that takes a fix before every frame gets its courier once its
   * Config has its place for good: the errand holds a pointer to it. */
  for (Config &config : configs) {
    Config *row = &config;
    if (follows_gpsd (config.kind))
      config.courier = std::make_unique<BenchCourier> ([row] { return next_gpsd_fix (row); });
    else if (follows_mavlink (config.kind))
      config.courier = std::make_unique<BenchCourier> ([row] { return next_mavlink_step (row); });
  }

  for (Config &config : configs)
    run_frames (&config, 50, FALSE);
  const guint64 per_round = (frames + rounds - 1) / rounds;
  for (guint64 round = 0; round < rounds; round++)
    for (Config &config : configs)
      run_frames (&config, per_round, TRUE);

  std::printf ("\nTime per frame through a GstHarness, %" G_GUINT64_FORMAT
               " frames each in %" G_GUINT64_FORMAT " interleaved rounds (microseconds)\n\n",
      per_round * rounds, rounds);
  std::printf ("%-6s %10s  %-31s %9s %9s %10s %10s %6s %4s %4s  %s\n", "frame", "jpeg", "element",
      "median", "p90", "/identity", "added B", "EXIF", "GPS", "XMP", "payload");
  for (const Config &config : configs) {
    if (config.failed) {
      std::printf (
          "%-6s %10s  %-31s  failed\n", config.frame->size.label, "", kind_label (config.kind));
      continue;
    }
    const Figures figures = figures_of (config);
    const Config *identity = find_config (configs, config.frame->size.label, Kind::Identity);
    const gdouble baseline = identity ? figures_of (*identity).median : 0.0;
    vantrel::Owned<gchar> size (
        g_strdup_printf ("%.0f KiB", gst_buffer_get_size (config.frame->jpeg.get ()) / 1024.0));
    std::printf ("%-6s %10s  %-31s %9.2f %9.2f %9.2fx %10" G_GSSIZE_FORMAT " %6u %4u %4s  %s\n",
        config.frame->size.label, size.get (), kind_label (config.kind), figures.median,
        figures.p90, baseline > 0.0 ? figures.median / baseline : 0.0, config.added_bytes,
        config.exif_blocks, config.metadata.gps_entries, config.metadata.xmp ? "yes" : "no",
        config.payload_shared ? "shared" : "copied");
  }

  for (const Config &config : configs)
    if (config.kind == Kind::ExifmuxMavlinkMoving && !config.failed)
      std::printf ("%s, MAVLink: %" G_GUINT64_FORMAT " of %" G_GUINT64_FORMAT
                   " frames read back carried a yaw "
                   "from before the one sent before them\n",
          config.frame->size.label, config.stale_attitudes, config.frames_checked);

  print_parts (encoded[1], frames);

  std::printf ("\nTargets (medians)\n");
  /* Capture time on (the element's default) in every exifmux row. A target
   * is a ratio of two rows' medians, or the difference in microseconds. */
  struct Target
  {
    const char *what;
    const char *frame;
    Kind kind;
    const char *base_frame;
    Kind base_kind;
    gboolean as_difference;
    gdouble target;
    gboolean at_most;
  };
  static const Target targets[] = {
    { "4K: exifmux static tags / identity", "4K", Kind::ExifmuxTags, "4K", Kind::Identity, FALSE,
        1.6, TRUE },
    { "4K: exifmux fix unchanged / identity", "4K", Kind::ExifmuxFixStatic, "4K", Kind::Identity,
        FALSE, 2.0, TRUE },
    { "4K: exifmux fix moving / identity", "4K", Kind::ExifmuxFixMoving, "4K", Kind::Identity,
        FALSE, 2.3, TRUE },
    { "4K: exifmux gpsd fix moving / identity", "4K", Kind::ExifmuxGpsdMoving, "4K", Kind::Identity,
        FALSE, 2.3, TRUE },
    { "4K: MAVLink fix and attitude moving / identity", "4K", Kind::ExifmuxMavlinkMoving, "4K",
        Kind::Identity, FALSE, 2.5, TRUE },
    { "4K: jifmux / exifmux fix unchanged", "4K", Kind::Jifmux, "4K", Kind::ExifmuxFixStatic, FALSE,
        20.0, FALSE },
    { "exifmux fix unchanged: 8K / 1080p", "8K", Kind::ExifmuxFixStatic, "1080p",
        Kind::ExifmuxFixStatic, FALSE, 1.1, TRUE },
    { "exifmux fix moving: 8K / 1080p", "8K", Kind::ExifmuxFixMoving, "1080p",
        Kind::ExifmuxFixMoving, FALSE, 1.1, TRUE },
    { "4K: fix moving, added to an unchanged fix", "4K", Kind::ExifmuxFixMoving, "4K",
        Kind::ExifmuxFixStatic, TRUE, 5.0, TRUE },
    { "4K: fix moving, added to no fix object", "4K", Kind::ExifmuxFixMoving, "4K",
        Kind::ExifmuxTags, TRUE, 5.0, TRUE },
    { "8K: fix moving, added to an unchanged fix", "8K", Kind::ExifmuxFixMoving, "8K",
        Kind::ExifmuxFixStatic, TRUE, 5.0, TRUE },
  };
  for (const Target &t : targets)
    print_target (t.what, find_config (configs, t.frame, t.kind),
        find_config (configs, t.base_frame, t.base_kind), t.as_difference, t.target, t.at_most);
  /* For reference: what the traffic alone costs identity's frames, the
   * rows with a live source against identity with the same traffic, and
   * what the element adds to a frame whose fix moves every frame, from
   * each source. */
  struct Reference
  {
    const char *what;
    Kind kind, base_kind;
    gboolean as_difference;
  };
  static const Reference references[] = {
    { "4K: identity with gpsd traffic / identity", Kind::IdentityGpsd, Kind::Identity, FALSE },
    { "4K: exifmux gpsd / identity with gpsd traffic", Kind::ExifmuxGpsdMoving, Kind::IdentityGpsd,
        FALSE },
    { "4K: identity with MAVLink traffic / identity", Kind::IdentityMavlink, Kind::Identity,
        FALSE },
    { "4K: MAVLink / identity with MAVLink traffic", Kind::ExifmuxMavlinkMoving,
        Kind::IdentityMavlink, FALSE },
    { "4K: exifmux gpsd, added to identity with traffic", Kind::ExifmuxGpsdMoving,
        Kind::IdentityGpsd, TRUE },
    { "4K: exifmux MAVLink, added to identity with traffic", Kind::ExifmuxMavlinkMoving,
        Kind::IdentityMavlink, TRUE },
    { "4K: exifmux fix moving, added to identity", Kind::ExifmuxFixMoving, Kind::Identity, TRUE },
  };
  for (const Reference &r : references)
    print_reference (r.what, find_config (configs, "4K", r.kind),
        find_config (configs, "4K", r.base_kind), r.as_difference);

  configs.clear ();
  encoded.clear ();
  factory.reset ();
  gst_deinit ();
  return 0;
}
