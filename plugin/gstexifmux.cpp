/* exifmux: writes device identity, capture time and geolocation into each JPEG frame's EXIF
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

/**
 * SECTION:element-exifmux
 * @title: exifmux
 *
 * Writes one EXIF block into every JPEG frame: the device's identity from
 * the tags "device-manufacturer", "device-model", "application-name" and
 * "exif-mux-serial"; the capture time (#GstExifMux:capture-time, or the
 * "datetime" tag when the tags carry one); the frame's size, resolution and
 * colour space from its own header; the description, artist, copyright,
 * orientation, resolution and capture settings from the tags GStreamer's own
 * EXIF writer maps ("image-*", "capturing-*"), with the values it gives; and
 * the GPS fields from the "geo-location-*" tags, from the object in
 * #GstExifMux:geolocation, or from gpsd itself (#GstExifMux:gpsd: position,
 * altitude, GPS time, speed, track, DOP and accuracy of one report). The
 * block goes right after SOI (and the frame's
 * leading JFIF APP0, if any); any EXIF block the frame carried is removed.
 * The compressed image is not copied: the output shares the input's memory
 * from the start of the entropy-coded data. Sharing locks that memory, so a
 * buffer pool upstream (a camera's, say) gets its buffers back only when the
 * frames showing them are released: a queue that holds many frames needs a
 * pool with as many buffers.
 *
 * Tags come from the #GstTagSetter interface and from upstream tag events,
 * merged with the setter's merge mode. As with GStreamer's tag muxers, the
 * setter's tags are read when the element goes from READY to PAUSED and when
 * a tag event arrives: set them before the stream starts. A change made on
 * the setter while frames flow shows from the next tag event or the next
 * start of the stream on. The setter's list holds only what was put there.
 * Tags from upstream belong to their stream: a stream-start event with a new
 * stream-id clears them, except those of global scope.
 *
 * A frame that cannot be parsed is dropped with a warning message; more than
 * #GstExifMux:max-errors of them in a row end the stream with an error.
 *
 * ## Example launch line
 * |[
 * gst-launch-1.0 videotestsrc num-buffers=1 ! jpegenc ! \
 *     taginject tags="device-manufacturer=Acme,device-model=Cam" ! \
 *     exifmux ! filesink location=frame.jpg
 * ]|
 */

#include "gstexifmux.h"

#include "gstexifmuxstate.h"

#include "exiflog.h"
#include "framememory.h"
#include "printable.h"

#include <cmath>
#include <optional>
#include <string>

GST_DEBUG_CATEGORY_STATIC (exif_mux_debug);
#define GST_CAT_DEFAULT exif_mux_debug

/* The name of the element messages about the gpsd fix. */
#define GPSD_MESSAGE "exifmux-gpsd"

using vantrel::Ref;

namespace {

/* Whether the element's category logs at @level: the global minimum first,
 * so that a disabled log costs one load. */
inline bool
log_enabled (GstDebugLevel level)
{
#ifndef GST_DISABLE_GST_DEBUG
  return G_UNLIKELY (level <= _gst_debug_min) &&
         gst_debug_category_get_threshold (GST_CAT_DEFAULT) >= level;
#else
  (void)level;
  return false;
#endif
}

} // namespace

struct _GstExifMux
{
  GstElement parent;

  GstPad *sinkpad;
  GstPad *srcpad;

  GstExifMuxSettings *settings;
  GstExifMuxState *state;
  HoldTimer *timer;
  /* Makes every memory the element pushes; the element's own. */
  GstAllocator *allocator;
  /* Moves (atomically) when the element's clock or base time may have
   * changed: a new clock, or PAUSED to PLAYING. */
  guint clock_generation;

  /* A cache line after the members above, which the chain reads at every
   * frame: instances lie back to back in GLib's slices, and the next one's
   * reference count, which its own streaming thread changes at every frame,
   * would otherwise share a line with them. New members go above. */
  guint8 padding[64];
};

enum
{
  PROP_0,
  PROP_GEOLOCATION,
  PROP_MAX_ERRORS,
  PROP_CAPTURE_TIME,
  PROP_GPSD,
  PROP_GPS_TIMEOUT,
  PROP_CAPTURE_OFFSET,
  PROP_GPS_POSITION,
  PROP_GPS_MAX_EXTRAPOLATION,
  PROP_GPS_MAX_WAIT,
};

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE ("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS ("image/jpeg"));

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE ("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS ("image/jpeg"));

GType
gst_exif_mux_gps_position_get_type (void)
{
  static GType type = 0;
  static const GEnumValue values[] = {
    { GST_EXIF_MUX_GPS_POSITION_LATEST, "The newest fix as it is", "latest" },
    { GST_EXIF_MUX_GPS_POSITION_EXTRAPOLATE, "The newest fix carried to the frame's instant",
        "extrapolate" },
    { GST_EXIF_MUX_GPS_POSITION_INTERPOLATE,
        "Between the fixes around the frame's instant, waiting for the later one",
        "interpolate" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("GstExifMuxGpsPosition", values));
  return type;
}

static_assert (int (GST_EXIF_MUX_GPS_POSITION_LATEST) == int (POSITION_LATEST) &&
                   int (GST_EXIF_MUX_GPS_POSITION_EXTRAPOLATE) == int (POSITION_EXTRAPOLATE) &&
                   int (GST_EXIF_MUX_GPS_POSITION_INTERPOLATE) == int (POSITION_INTERPOLATE),
    "the property's values are the estimate's modes");

G_DEFINE_TYPE_WITH_CODE (GstExifMux, gst_exif_mux, GST_TYPE_ELEMENT,
    G_IMPLEMENT_INTERFACE (GST_TYPE_TAG_SETTER, nullptr));

static gboolean
exif_mux_element_init (GstPlugin *plugin)
{
  gst_exif_mux_register_tags ();
  return gst_element_register (plugin, "exifmux", GST_RANK_NONE, GST_TYPE_EXIF_MUX);
}

GST_ELEMENT_REGISTER_DEFINE_CUSTOM (exifmux, exif_mux_element_init);

void
gst_exif_mux_register_tags (void)
{
  gst_tag_register_static (GST_EXIF_MUX_TAG_SERIAL, GST_TAG_FLAG_META, G_TYPE_STRING,
      "serial number", "serial number of the device", gst_tag_merge_use_first);
  exif_fields_register_tags ();
}

/* Takes a copy of the setter's list. Called where GStreamer's tag muxers
 * read it: when the stream starts and when a tag event arrives. */
static void
read_setter_tags (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;
  const GstTagList *list = gst_tag_setter_get_tag_list (GST_TAG_SETTER (self));
  state.setter_tags.reset (list != nullptr ? gst_tag_list_copy (list) : nullptr);
  state.merge_mode = gst_tag_setter_get_tag_merge_mode (GST_TAG_SETTER (self));
  state.tags_dirty = true;
}

static const gchar *
position_mode_nick (gint mode)
{
  GEnumClass *klass = G_ENUM_CLASS (g_type_class_peek (GST_TYPE_EXIF_MUX_GPS_POSITION));
  const GEnumValue *value = klass != nullptr ? g_enum_get_value (klass, mode) : nullptr;
  return value != nullptr ? value->value_nick : "unknown";
}

/* A reading of the geolocation object joins its history at the time it
 * was read; one without a position in range empties it. */
static void
add_reading (GstExifMuxState &state)
{
  const GeolocationReading &fix = state.fix;
  /* One that cannot be placed is no position (the mapping warns of it). */
  if (!fix.valid_pos || !(std::fabs (fix.latitude) <= 90.0) ||
      !(std::fabs (fix.longitude) <= 180.0)) {
    state.object_history.clear ();
    return;
  }
  PositionSample sample;
  sample.instant_us = fix.real_time_us;
  sample.gps_time_us = fix.real_time_us;
  sample.mode = 2;
  sample.latitude = fix.latitude;
  sample.longitude = fix.longitude;
  state.object_history.add (sample);
}

/* The 1 sigma accuracies of @estimate (nullptr: none); the vertical one
 * only for a 3D fix. */
static void
set_accuracy (const PositionEstimate *estimate, ExifFields &fields)
{
  fields.gps_xy_accuracy.reset ();
  fields.gps_z_accuracy.reset ();
  if (estimate == nullptr)
    return;
  fields.gps_xy_accuracy = estimate->sigma_horizontal;
  if (estimate->at.mode == 3)
    fields.gps_z_accuracy = estimate->sigma_vertical;
}

/* Polls the geolocation object and gpsd: cheap while neither changed. */
static void
poll_sources (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;
  bool has_object = false;
  if (self->settings->fix_source.poll (state.fix, has_object)) {
    state.fix_changed = true;
    if (!state.gpsd)
      add_reading (state);
  }
  state.has_object = has_object;
  if (state.gpsd) {
    /* Outside "latest" the fields come from the history alone, at each
     * frame; carrying the newest fix needs it and the one before. */
    const gint mode = self->settings->gps_position.load (std::memory_order_relaxed);
    if (mode == POSITION_LATEST && state.gpsd->poll (state.gpsd_fix))
      state.gpsd_changed = true;
    state.gpsd->poll (state.gpsd_history, mode == POSITION_EXTRAPOLATE ? 2 : FixHistory::CAPACITY);
  }
}

/* Maps the tags and the fixes to the fields again when any changed; a fix
 * that moved under unchanged tags only has its own fields mapped again. The
 * gpsd fix, when the element follows gpsd, gives every GPS field but the
 * image direction, whatever the tags and the geolocation object say. */
static void
refresh_fields (GstExifMux *self, PositionMode mode)
{
  GstExifMuxState &state = *self->state;

  const bool has_object = state.has_object;
  const bool fix_changed = state.fix_changed;
  const bool gpsd_changed = state.gpsd_changed;
  state.fix_changed = state.gpsd_changed = false;
  if (mode != state.logged_mode) {
    if (state.logged_mode >= 0 || mode != DEFAULT_GPS_POSITION)
      GST_DEBUG_OBJECT (self, "frames now carry the %s position", position_mode_nick (mode));
    state.logged_mode = mode;
    /* Everything mapped again: the last mode's fields are not this one's. */
    state.tags_dirty = true;
  }
  if (!fix_changed && !gpsd_changed && !state.tags_dirty)
    return;

  const bool debug = log_enabled (GST_LEVEL_DEBUG);
  GpsSnapshot before;
  if (debug)
    before = gps_snapshot (state.fields);

  ExifOmitted omitted;
  if (state.tags_dirty || (fix_changed && !has_object)) {
    if (state.tags_dirty) {
      Ref<GstTagList> upstream (gst_tag_list_merge (
          state.stream_tags.get (), state.global_tags.get (), GST_TAG_MERGE_KEEP));
      state.merged_tags.reset (
          gst_tag_list_merge (state.setter_tags.get (), upstream.get (), state.merge_mode));
      state.tags_dirty = false;
      GST_DEBUG_OBJECT (
          self, "tags now %" GST_PTR_FORMAT, static_cast<const void *> (state.merged_tags.get ()));
    }
    omitted = exif_fields_from_tags (
        state.merged_tags.get (), has_object ? &state.fix : nullptr, state.fields);
    state.time_from_tag = state.fields.time.has_value ();
  } else if (fix_changed) {
    omitted = exif_fields_set_fix (state.fix, state.fields);
    exif_omitted_add (omitted, state.omitted_by_tags_and_object, ~unsigned (EXIF_OMITTED_FIX));
  } else {
    omitted = state.omitted_by_tags_and_object;
  }
  state.omitted_by_tags_and_object = omitted;
  if (state.gpsd && mode == POSITION_LATEST) {
    exif_omitted_add (omitted, exif_fields_set_gpsd_fix (state.gpsd_fix, state.fields));
    PositionEstimate newest;
    const bool known = state.gpsd_fix.mode != 0 &&
                       position_estimate (state.gpsd_history, 0, POSITION_LATEST, 0.0, newest);
    set_accuracy (known ? &newest : nullptr, state.fields);
  }
  exif_warn_omitted (GST_ELEMENT (self), GST_CAT_DEFAULT, omitted, state.omitted, state.warned);
  /* Outside "latest" the position moves at every frame: the frame's log
   * line tells it. */
  if (debug && mode == POSITION_LATEST)
    exif_log_gps_changes (GST_CAT_DEFAULT, G_OBJECT (self), before, gps_snapshot (state.fields));
}

/* Which history the frames' positions come from: gpsd's, else the
 * geolocation object's; nullptr when neither gives positions. */
static const FixHistory *
position_history (const GstExifMuxState &state)
{
  if (state.gpsd)
    return &state.gpsd_history;
  return state.has_object ? &state.object_history : nullptr;
}

/* Outside "latest": the fields of the frame at @instant_us from the
 * history's estimate, or no position when there is none. */
static void
place_frame (GstExifMux *self, PositionMode mode, bool known, gint64 instant_us)
{
  GstExifMuxState &state = *self->state;
  const FixHistory *history = position_history (state);
  if (history == nullptr)
    return;
  PositionEstimate &estimate = state.estimate;
  const gdouble limit = self->settings->gps_max_extrapolation.load (std::memory_order_relaxed);
  if (!known || !position_estimate (*history, instant_us, mode, limit, estimate))
    estimate.used = 0;
  const bool found = estimate.used != 0;

  ExifOmitted omitted;
  if (state.gpsd) {
    GpsdFix fix;
    if (found) {
      const PositionSample &at = estimate.at;
      fix.mode = at.mode;
      fix.latitude = at.latitude;
      fix.longitude = at.longitude;
      fix.altitude = at.altitude;
      fix.time_ms = at.gps_time_us / 1000;
      fix.speed = at.speed;
      fix.track = at.track;
      fix.eph = estimate.horizontal_error;
      fix.dop = at.dop;
      fix.differential = at.differential;
    }
    omitted = exif_fields_set_gpsd_fix (fix, state.fields);
    set_accuracy (found ? &estimate : nullptr, state.fields);
  } else {
    GeolocationReading reading = state.fix;
    reading.valid_pos = found;
    reading.latitude = estimate.at.latitude;
    reading.longitude = estimate.at.longitude;
    omitted = exif_fields_set_fix (reading, state.fields);
  }
  if (G_UNLIKELY (omitted.bits != 0)) {
    ExifOmitted all = state.omitted_by_tags_and_object;
    exif_omitted_add (all, omitted);
    exif_warn_omitted (GST_ELEMENT (self), GST_CAT_DEFAULT, all, state.omitted, state.warned);
  }
}

/* Whether upstream is live, asked once per stream. */
static void
query_live (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;
  state.live_known = true;
  g_autoptr (GstQuery) query = gst_query_new_latency ();
  gboolean live = FALSE;
  if (gst_pad_peer_query (self->sinkpad, query))
    gst_query_parse_latency (query, &live, nullptr, nullptr);
  state.capture.live = live;
  GST_DEBUG_OBJECT (self, "upstream is %slive", live ? "" : "not ");
}

/* The element's clock and base time, read under its object lock; a
 * reference is taken only when the clock is another one. */
static void
update_clock (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;
  vantrel::ObjectLocker lock (self);
  GstClock *clock = GST_ELEMENT_CLOCK (self);
  if (clock != state.clock.get ()) {
    state.clock = vantrel::ref_object (clock);
    state.capture.offset_known = false;
  }
  state.capture.clock = state.clock.get ();
  state.capture.base_time = GST_ELEMENT_CAST (self)->base_time;
}

/* The frame's capture instant (capture_time_unix_ns ()) moved by
 * capture-offset, in UTC nanoseconds; FALSE when no signed 64-bit count of
 * nanoseconds holds it. */
static bool
frame_instant (GstExifMux *self, GstBuffer *buffer, gint64 &unix_ns)
{
  GstExifMuxState &state = *self->state;
  if (!state.live_known)
    query_live (self);
  if (state.capture.live) {
    const guint generation = guint (g_atomic_int_get (&self->clock_generation));
    if (generation != state.seen_clock_generation) {
      state.seen_clock_generation = generation;
      update_clock (self);
    }
  }
  if (!capture_time_unix_ns (buffer, state.capture, unix_ns))
    return false;
  const gdouble offset = self->settings->capture_offset.load (std::memory_order_relaxed);
  if (offset == 0.0)
    return true;
  const auto offset_ns = static_cast<gint64> (std::llround (offset * GST_SECOND));
  if (offset_ns > 0 ? unix_ns > G_MAXINT64 - offset_ns : unix_ns < G_MININT64 - offset_ns)
    return false;
  unix_ns += offset_ns;
  return true;
}

/* Sets the time fields of the frame from its instant (@known: there is
 * one), unless a "datetime" tag gives them. */
static void
stamp_time (GstExifMux *self, bool known, gint64 unix_ns)
{
  GstExifMuxState &state = *self->state;
  if (state.time_from_tag)
    return;
  state.fields.time.reset ();
  if (!self->settings->capture_time.load (std::memory_order_relaxed))
    return;

  ExifTime time;
  if (known && state.formatter.format (unix_ns, time)) {
    state.fields.time = time;
    state.warned &= ~EXIF_WARNED_TIME;
  } else if (!(state.warned & EXIF_WARNED_TIME)) {
    state.warned |= EXIF_WARNED_TIME;
    GST_ELEMENT_WARNING (self, STREAM, FORMAT,
        ("The capture time is outside the years 1 to 9999; it is left out of the EXIF block."),
        ("%" G_GINT64_FORMAT " ns since the epoch", unix_ns));
    if (known)
      GST_DEBUG_OBJECT (self,
          "capture time %" G_GINT64_FORMAT " ns since the epoch left out: outside the years 1 "
          "to 9999",
          unix_ns);
    else
      GST_DEBUG_OBJECT (self, "capture time left out: beyond 64-bit nanoseconds since the epoch");
  }
}

/* The frame's time and, outside "latest", its position, both at its
 * instant. */
static void
stamp_frame (GstExifMux *self, PositionMode mode, GstBuffer *buffer, const FrameInstant *held)
{
  GstExifMuxState &state = *self->state;
  const bool want_time =
      !state.time_from_tag && self->settings->capture_time.load (std::memory_order_relaxed);
  const bool want_position = mode != POSITION_LATEST && position_history (state) != nullptr;
  FrameInstant instant;
  if (held != nullptr)
    instant = *held;
  else if (want_time || want_position)
    instant.known = frame_instant (self, buffer, instant.unix_ns);
  stamp_time (self, instant.known, instant.unix_ns);
  if (want_position)
    place_frame (self, mode, instant.known, instant.unix_ns / 1000);
  else
    state.estimate.used = 0;
}

/* Writes the fields into the EXIF block; FALSE when libexif gave no data. */
static bool
update_block (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;
  switch (state.block.update (state.fields)) {
    case ExifBlock::Update::FAILED:
      return false;
    case ExifBlock::Update::SHORTENED:
      if (!(state.warned & EXIF_WARNED_SHORTENED))
        GST_ELEMENT_WARNING (self, STREAM, FORMAT,
            ("Tag strings are too long for one EXIF block; they were shortened."),
            ("shortened %s: the block's payload is limited to %d bytes",
                state.block.shortened ().c_str (), EXIF_BLOCK_MAX_PAYLOAD));
      state.warned |= EXIF_WARNED_SHORTENED;
      break;
    case ExifBlock::Update::OK:
      state.warned &= ~EXIF_WARNED_SHORTENED;
      break;
  }
  return true;
}

/* Drops a frame that cannot be parsed; more than max-errors in a row end the
 * stream. */
static GstFlowReturn
bad_frame (GstExifMux *self, GstBuffer *input)
{
  GstExifMuxState &state = *self->state;
  const gint max_errors = self->settings->max_errors.load (std::memory_order_relaxed);
  if (state.bad_frames < G_MAXINT)
    state.bad_frames++;
  if (max_errors >= 0 && state.bad_frames > max_errors) {
    GST_ELEMENT_ERROR (self, STREAM, FORMAT, ("Invalid JPEG frame: %s.", state.header.error),
        ("input buffer of %" G_GSIZE_FORMAT " bytes, %d bad frame(s) in a row",
            gst_buffer_get_size (input), state.bad_frames));
    return GST_FLOW_ERROR;
  }
  GST_ELEMENT_WARNING (self, STREAM, FORMAT, ("Invalid JPEG frame: %s.", state.header.error),
      ("input buffer of %" G_GSIZE_FORMAT " bytes dropped, %d bad frame(s) in a row",
          gst_buffer_get_size (input), state.bad_frames));
  return GST_FLOW_OK;
}

/* One line per frame: its sizes and the GPS values and time written. */
G_GNUC_NO_INLINE static void
log_frame (GstExifMux *self, GstBuffer *input, GstBuffer *output)
{
  const GstExifMuxState &state = *self->state;
  std::string written;
  exif_append_gps_written (written, state.fields);
  if (state.fields.time) {
    const ExifTime &time = *state.fields.time;
    written += std::string ("time ") + time.date_time;
    if (time.sub_sec[0] != '\0')
      written += std::string (".") + time.sub_sec;
    if (time.offset[0] != '\0')
      written += std::string (" ") + time.offset;
  } else {
    written += "no time";
  }
  const PositionEstimate &estimate = state.estimate;
  for (int i = 0; i < estimate.used; i++) {
    gchar part[96];
    g_snprintf (part, sizeof part, "%s fix at %.3f s, frame %+.3f s from it",
        i == 0 ? (estimate.interpolated ? "; interpolated between the" : "; the") : " and the",
        static_cast<gdouble> (estimate.sample_instant_us[i]) / G_USEC_PER_SEC,
        static_cast<gdouble> (estimate.frame_minus_sample_us[i]) / G_USEC_PER_SEC);
    written += part;
  }
  GST_LOG_OBJECT (self,
      "frame of %" G_GSIZE_FORMAT " bytes, %u EXIF block(s) removed, scan at %" G_GSIZE_FORMAT
      ", out %" G_GSIZE_FORMAT " bytes; wrote %s",
      gst_buffer_get_size (input), state.header.n_exif, state.header.scan_offset,
      gst_buffer_get_size (output), written.c_str ());
}

/* Writes the EXIF block into @input and pushes it; @held is the instant
 * of a frame that was held, nullptr to take the frame's own now. */
static GstFlowReturn
process_frame (GstExifMux *self, PositionMode mode, Ref<GstBuffer> input, const FrameInstant *held)
{
  GstExifMuxState &state = *self->state;
  Ref<GstBuffer> output;
  JpegParse parsed;

  {
    HeaderBytes bytes (input.get (), state.header_memo);
    if (!bytes.parse (state.header, parsed))
      goto map_failed;
    if (parsed != JpegParse::OK)
      return bad_frame (self, input.get ());
    state.bad_frames = 0;

    refresh_fields (self, mode);
    exif_fields_set_frame (state.fields, state.header);
    stamp_frame (self, mode, input.get (), held);
    if (!update_block (self))
      goto encode_failed;
    output.reset (state.head.assemble (self->allocator, input.get (), state.header, bytes.data (),
        state.block.data (), state.block.size (), state.fields.gps_xy_accuracy,
        state.fields.gps_z_accuracy));
    if (!output)
      goto output_failed;
    if (const char *why = state.head.take_xmp_warning ())
      GST_ELEMENT_WARNING (self, STREAM, FORMAT,
          ("The frame's XMP packet is kept as it is, without the GPS accuracy."),
          ("the packet cannot be edited safely: %s", why));
  }

  if (log_enabled (GST_LEVEL_LOG))
    log_frame (self, input.get (), output.get ());
  return gst_pad_push (self->srcpad, output.release ());

map_failed:
  GST_ELEMENT_ERROR (
      self, RESOURCE, READ, ("Could not read the frame."), ("failed to map the input buffer"));
  return GST_FLOW_ERROR;
encode_failed:
  GST_ELEMENT_ERROR (
      self, LIBRARY, FAILED, ("Could not encode the EXIF block."), ("libexif returned no data"));
  return GST_FLOW_ERROR;
output_failed:
  GST_ELEMENT_ERROR (self, CORE, FAILED, ("Could not build the output frame."),
      ("allocating or sharing buffer memory failed"));
  return GST_FLOW_ERROR;
}

static gboolean handle_sink_event (GstExifMux *self, GstPad *pad, GstEvent *event);

/* The real time now, in nanoseconds, on the clock held frames are timed
 * by. */
static gint64
hold_now_ns (const GstExifMuxState &state)
{
  return gint64 (gst_clock_get_time (state.hold_clock.get ())) + state.hold_real_minus_clock;
}

static gint64
max_wait_ns (GstExifMux *self)
{
  return static_cast<gint64> (
      self->settings->gps_max_wait.load (std::memory_order_relaxed) * GST_SECOND);
}

/* The clock held frames are timed by: the element's, else the system
 * clock; taken again when the element's clock may have changed, the offset
 * of the real time from it measured then. */
static void
take_hold_clock (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;
  const guint generation = guint (g_atomic_int_get (&self->clock_generation));
  if (state.hold_clock && generation == state.hold_clock_generation)
    return;
  state.hold_clock_generation = generation;
  GstClock *clock = gst_element_get_clock (GST_ELEMENT (self));
  if (clock == nullptr)
    clock = gst_system_clock_obtain ();
  if (clock == state.hold_clock.get ()) {
    gst_object_unref (clock);
    return;
  }
  state.hold_clock.reset (clock);
  state.hold_real_minus_clock =
      g_get_real_time () * 1000 - gint64 (gst_clock_get_time (state.hold_clock.get ()));
}

/* The deadline of the first held frame that waits, on the hold clock; NONE
 * when none waits. */
static GstClockTime
hold_deadline (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;
  const gint64 wait_ns = max_wait_ns (self);
  for (const HeldItem &item : state.held) {
    if (!item.waits)
      continue;
    const gint64 at = item.instant.unix_ns + wait_ns - state.hold_real_minus_clock;
    return at > 0 ? GstClockTime (at) : 0;
  }
  return GST_CLOCK_TIME_NONE;
}

/* Tells the task the deadline of the first waiting frame. */
static void
schedule_release (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;
  HoldTimer &timer = *self->timer;
  const GstClockTime deadline = hold_deadline (self);
  {
    std::lock_guard<std::mutex> guard (timer.lock);
    if (deadline == timer.deadline && timer.clock.get () == state.hold_clock.get ())
      return;
    timer.deadline = deadline;
    timer.clock = vantrel::ref_object (state.hold_clock.get ());
    if (timer.id != nullptr)
      gst_clock_id_unschedule (timer.id);
  }
  timer.changed.notify_one ();
}

/* Pushes the held frames and events from the first on, until a frame that
 * still waits (@all: to the last); returns the first failed push, else
 * that of the last. */
static GstFlowReturn
release_held (GstExifMux *self, bool all)
{
  GstExifMuxState &state = *self->state;
  const auto mode = PositionMode (self->settings->gps_position.load (std::memory_order_relaxed));
  const gint64 wait_ns = max_wait_ns (self);
  poll_sources (self);
  const gint64 now_ns = state.held.empty () || !state.hold_clock ? 0 : hold_now_ns (state);
  GstFlowReturn ret = GST_FLOW_OK;
  while (!state.held.empty ()) {
    HeldItem &item = state.held.front ();
    if (item.event) {
      Ref<GstEvent> event (item.event.release ());
      state.held.pop_front ();
      handle_sink_event (self, self->sinkpad, event.release ());
      continue;
    }
    const gint64 instant_us = item.instant.unix_ns / 1000;
    const FixHistory *history = position_history (state);
    if (!all && item.waits && mode == POSITION_INTERPOLATE && history != nullptr &&
        !history->has_sample_after (instant_us) && now_ns < item.instant.unix_ns + wait_ns)
      break;
    Ref<GstBuffer> buffer (item.buffer.release ());
    const FrameInstant instant = item.instant;
    state.held.pop_front ();
    const GstFlowReturn pushed = process_frame (self, mode, std::move (buffer), &instant);
    if (ret == GST_FLOW_OK || pushed != GST_FLOW_OK)
      ret = pushed;
    state.flow = pushed;
  }
  schedule_release (self);
  return ret;
}

/* The source pad's task: waits on the hold clock for the first waiting
 * frame's deadline, then releases what is due, so that a stream that
 * stalls still gets its frames out. */
static void
release_loop (gpointer data)
{
  GstExifMux *self = GST_EXIF_MUX (data);
  HoldTimer &timer = *self->timer;
  GstClockID id = nullptr;
  {
    std::unique_lock<std::mutex> guard (timer.lock);
    timer.changed.wait (
        guard, [&] { return timer.stopping || timer.deadline != GST_CLOCK_TIME_NONE; });
    if (timer.stopping) {
      gst_pad_pause_task (self->srcpad);
      return;
    }
    id = gst_clock_new_single_shot_id (timer.clock.get (), timer.deadline);
    timer.id = id;
  }
  const GstClockReturn waited = gst_clock_id_wait (id, nullptr);
  {
    std::lock_guard<std::mutex> guard (timer.lock);
    timer.id = nullptr;
    /* Unscheduled: a new deadline, or the task stops. */
    if (waited == GST_CLOCK_UNSCHEDULED || timer.stopping) {
      gst_clock_id_unref (id);
      return;
    }
    timer.deadline = GST_CLOCK_TIME_NONE;
  }
  gst_clock_id_unref (id);
  GST_PAD_STREAM_LOCK (self->sinkpad);
  if (!self->state->held.empty ()) {
    GST_LOG_OBJECT (self, "held frames due");
    release_held (self, false);
  }
  GST_PAD_STREAM_UNLOCK (self->sinkpad);
}

/* The streaming thread: starts the task when frames are first held. */
static void
start_release_task (GstExifMux *self)
{
  HoldTimer &timer = *self->timer;
  if (timer.started || GST_PAD_IS_FLUSHING (self->srcpad))
    return;
  {
    std::lock_guard<std::mutex> guard (timer.lock);
    timer.stopping = false;
  }
  timer.started = gst_pad_start_task (self->srcpad, release_loop, self, nullptr);
}

/* Stops the task and waits for it; it starts again with the next frame
 * held. */
static void
stop_release_task (GstExifMux *self)
{
  HoldTimer &timer = *self->timer;
  {
    std::lock_guard<std::mutex> guard (timer.lock);
    timer.stopping = true;
    if (timer.id != nullptr)
      gst_clock_id_unschedule (timer.id);
  }
  timer.changed.notify_one ();
  gst_pad_stop_task (self->srcpad);
  std::lock_guard<std::mutex> guard (timer.lock);
  timer.started = false;
  timer.deadline = GST_CLOCK_TIME_NONE;
  timer.clock.reset ();
}

/* Drops the held frames and events. */
static void
drop_held (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;
  if (!state.held.empty ())
    GST_DEBUG_OBJECT (self, "dropping %zu held frames and events", state.held.size ());
  state.held.clear ();
  state.flow = GST_FLOW_OK;
  schedule_release (self);
}

/* A frame to hold must not keep an upstream pool's buffer, nor memory
 * that cannot be shared. */
static Ref<GstBuffer>
buffer_to_hold (Ref<GstBuffer> input)
{
  bool copy = input->pool != nullptr;
  for (guint i = 0, n = gst_buffer_n_memory (input.get ()); !copy && i < n; i++)
    copy = GST_MEMORY_IS_NO_SHARE (gst_buffer_peek_memory (input.get (), i));
  if (!copy)
    return input;
  return Ref<GstBuffer> (gst_buffer_copy_deep (input.get ()));
}

/* "interpolate": the frame waits, behind those held, for a fix after its
 * instant. */
static GstFlowReturn
hold_frame (GstExifMux *self, PositionMode mode, Ref<GstBuffer> input)
{
  GstExifMuxState &state = *self->state;
  poll_sources (self);
  take_hold_clock (self);
  HeldItem item;
  item.instant.known = frame_instant (self, input.get (), item.instant.unix_ns);
  item.waits = mode == POSITION_INTERPOLATE && item.instant.known &&
               position_history (state) != nullptr;
  if (item.waits || !state.held.empty ()) {
    input = buffer_to_hold (std::move (input));
    if (!input) {
      GST_ELEMENT_ERROR (self, CORE, FAILED, ("Could not build the output frame."),
          ("copying a held frame failed"));
      return GST_FLOW_ERROR;
    }
  }
  GST_LOG_OBJECT (self, "frame at %" G_GINT64_FORMAT " ns held%s", item.instant.unix_ns,
      item.waits ? " for a later fix" : " behind others");
  item.buffer = std::move (input);
  state.held.push_back (std::move (item));
  start_release_task (self);
  const GstFlowReturn ret = release_held (self, false);
  if (ret != GST_FLOW_OK)
    return ret;
  return state.flow;
}

static GstFlowReturn
gst_exif_mux_chain (GstPad *, GstObject *parent, GstBuffer *raw_input)
{
  GstExifMux *self = GST_EXIF_MUX (parent);
  GstExifMuxState &state = *self->state;
  Ref<GstBuffer> input (raw_input);

  if (state.gpsd)
    state.gpsd->prefetch ();
  const auto mode = PositionMode (self->settings->gps_position.load (std::memory_order_relaxed));
  if (mode == POSITION_INTERPOLATE || !state.held.empty ())
    return hold_frame (self, mode, std::move (input));
  poll_sources (self);
  return process_frame (self, mode, std::move (input), nullptr);
}

/* What an event does to the fields, then downstream; a serialized event
 * that was held does it when the frames before it have gone. */
static gboolean
handle_sink_event (GstExifMux *self, GstPad *pad, GstEvent *event)
{
  /* Serialized events run under the stream lock, like the chain function. */
  GstExifMuxState &state = *self->state;

  switch (GST_EVENT_TYPE (event)) {
    case GST_EVENT_TAG: {
      GstTagList *list = nullptr;
      gst_event_parse_tag (event, &list);
      Ref<GstTagList> &kept = gst_tag_list_get_scope (list) == GST_TAG_SCOPE_GLOBAL
                                  ? state.global_tags
                                  : state.stream_tags;
      if (!kept)
        kept.reset (gst_tag_list_new_empty ());
      gst_tag_list_insert (kept.get (), list, GST_TAG_MERGE_REPLACE);
      read_setter_tags (self);
      GST_DEBUG_OBJECT (self, "upstream tags %" GST_PTR_FORMAT, static_cast<void *> (list));
      break;
    }
    case GST_EVENT_STREAM_START: {
      const gchar *stream_id = nullptr;
      gst_event_parse_stream_start (event, &stream_id);
      if (stream_id == nullptr)
        stream_id = "";
      if (state.stream_id != stream_id) {
        /* A new stream: the last one's tags are not its own. */
        state.stream_id = stream_id;
        if (state.stream_tags) {
          state.stream_tags.reset ();
          state.tags_dirty = true;
        }
      }
      break;
    }
    case GST_EVENT_FLUSH_STOP:
      gst_segment_init (&state.capture.segment, GST_FORMAT_UNDEFINED);
      break;
    default:
      break;
  }
  return gst_pad_event_default (pad, GST_OBJECT (self), event);
}

static gboolean
gst_exif_mux_sink_event (GstPad *pad, GstObject *parent, GstEvent *event)
{
  GstExifMux *self = GST_EXIF_MUX (parent);
  GstExifMuxState &state = *self->state;

  switch (GST_EVENT_TYPE (event)) {
    case GST_EVENT_FLUSH_START: {
      /* Downstream first, so that a push in progress returns. */
      const gboolean ret = gst_pad_event_default (pad, parent, event);
      GST_PAD_STREAM_LOCK (pad);
      drop_held (self);
      GST_PAD_STREAM_UNLOCK (pad);
      return ret;
    }
    case GST_EVENT_FLUSH_STOP:
      drop_held (self);
      break;
    case GST_EVENT_EOS:
      release_held (self, true);
      break;
    /* What the frames that come after it are timed by. */
    case GST_EVENT_SEGMENT:
      gst_event_copy_segment (event, &state.capture.segment);
      break;
    case GST_EVENT_STREAM_START:
      state.live_known = false;
      break;
    default:
      break;
  }
  if (GST_EVENT_IS_SERIALIZED (event) && !state.held.empty ()) {
    HeldItem item;
    item.event.reset (event);
    state.held.push_back (std::move (item));
    return TRUE;
  }
  return handle_sink_event (self, pad, event);
}

/* The latency grows by the longest a frame is held. */
static gboolean
gst_exif_mux_src_query (GstPad *pad, GstObject *parent, GstQuery *query)
{
  GstExifMux *self = GST_EXIF_MUX (parent);
  if (GST_QUERY_TYPE (query) != GST_QUERY_LATENCY)
    return gst_pad_query_default (pad, parent, query);
  if (!gst_pad_query_default (pad, parent, query))
    return FALSE;
  if (self->settings->gps_position.load (std::memory_order_relaxed) != POSITION_INTERPOLATE)
    return TRUE;
  gboolean live = FALSE;
  GstClockTime min = 0, max = GST_CLOCK_TIME_NONE;
  gst_query_parse_latency (query, &live, &min, &max);
  const auto wait = GstClockTime (max_wait_ns (self));
  min += wait;
  if (GST_CLOCK_TIME_IS_VALID (max))
    max += wait;
  gst_query_set_latency (query, live, min, max);
  GST_DEBUG_OBJECT (self, "latency %" GST_TIME_FORMAT " to %" GST_TIME_FORMAT " with %"
      GST_TIME_FORMAT " of held frames", GST_TIME_ARGS (min), GST_TIME_ARGS (max),
      GST_TIME_ARGS (wait));
  return TRUE;
}

/* The task stops before the pad's stream lock is taken. */
static gboolean
gst_exif_mux_src_activate_mode (GstPad *pad, GstObject *parent, GstPadMode mode, gboolean active)
{
  if (mode != GST_PAD_MODE_PUSH)
    return FALSE;
  if (!active)
    stop_release_task (GST_EXIF_MUX (parent));
  (void)pad;
  return TRUE;
}

/* Upstream allocates buffers that only this element reads: downstream's
 * pool and allocator are not for them. The query is answered with nothing
 * proposed, so upstream uses its own. */
static gboolean
gst_exif_mux_sink_query (GstPad *pad, GstObject *parent, GstQuery *query)
{
  if (GST_QUERY_TYPE (query) == GST_QUERY_ALLOCATION)
    return TRUE;
  return gst_pad_query_default (pad, parent, query);
}

/* On the connection's thread: what the element's gpsd client heard, as an
 * element message ("connected", "fix", "no-fix") or a warning. */
static void
post_gpsd_event (GstExifMux *self, const std::string &address, const GpsdEvent &event)
{
  GstStructure *s = nullptr;
  switch (event.kind) {
    case GpsdEvent::CONNECTED:
      GST_INFO_OBJECT (self, "gpsd at %s answered", address.c_str ());
      s = gst_structure_new (GPSD_MESSAGE, "state", G_TYPE_STRING, "connected", "address",
          G_TYPE_STRING, address.c_str (), nullptr);
      break;
    case GpsdEvent::FIX:
      GST_INFO_OBJECT (self, "gpsd fix, mode %d", event.mode);
      s = gst_structure_new (GPSD_MESSAGE, "state", G_TYPE_STRING, "fix", "address", G_TYPE_STRING,
          address.c_str (), "mode", G_TYPE_INT, event.mode, "latitude", G_TYPE_DOUBLE,
          event.latitude, "longitude", G_TYPE_DOUBLE, event.longitude, nullptr);
      break;
    case GpsdEvent::NO_FIX:
      GST_INFO_OBJECT (self, "gpsd fix lost: %s", event.text.c_str ());
      s = gst_structure_new (GPSD_MESSAGE, "state", G_TYPE_STRING, "no-fix", "address",
          G_TYPE_STRING, address.c_str (), "reason", G_TYPE_STRING, event.text.c_str (), nullptr);
      break;
    case GpsdEvent::TROUBLE:
      GST_ELEMENT_WARNING (self, RESOURCE, READ, ("%s", event.text.c_str ()),
          ("following gpsd at %s", address.c_str ()));
      return;
  }
  gst_element_post_message (GST_ELEMENT (self), gst_message_new_element (GST_OBJECT (self), s));
}

/* On the connection's thread: the GPS time's offset from the system's
 * real-time clock (0: they agree again), as an element message outside
 * "latest". */
static void
post_gpsd_clock (GstExifMux *self, const std::string &address, gdouble offset)
{
  /* The listener tells the system time minus the fixes'. */
  offset = -offset;
  GST_DEBUG_OBJECT (self, "gpsd's time is %.3f s ahead of the system clock%s", offset,
      offset == 0.0 ? ": taken as synchronised" : ": fixes moved onto the system clock");
  /* The newest fix as it is does not depend on it. */
  if (self->settings->gps_position.load (std::memory_order_relaxed) == POSITION_LATEST)
    return;
  GstStructure *s = gst_structure_new (GPSD_MESSAGE, "state", G_TYPE_STRING, "clock", "address",
      G_TYPE_STRING, address.c_str (), "offset", G_TYPE_DOUBLE, offset, nullptr);
  gst_element_post_message (GST_ELEMENT (self), gst_message_new_element (GST_OBJECT (self), s));
}

/* Starts following gpsd when "gpsd" is set; FALSE, with an error message,
 * when the client could not be started. */
static bool
start_gpsd (GstExifMux *self)
{
  const GstExifMuxSettings &settings = *self->settings;
  std::string host, port;
  gdouble timeout;
  {
    vantrel::ObjectLocker lock (self);
    if (!settings.gpsd_set)
      return true;
    host = settings.gpsd_host;
    port = settings.gpsd_port;
    timeout = settings.gps_timeout;
  }
  const std::string address = gpsd_join_address (host, port);
  self->state->gpsd = GpsdSubscription::create (
      host, port, timeout,
      [self, address] (const GpsdEvent &event) { post_gpsd_event (self, address, event); },
      [self, address] (gdouble offset) { post_gpsd_clock (self, address, offset); });
  if (!self->state->gpsd) {
    GST_ELEMENT_ERROR (self, RESOURCE, FAILED,
        ("Could not start following gpsd at %s.", address.c_str ()),
        ("the client's thread could not be started"));
    return false;
  }
  GST_DEBUG_OBJECT (self, "following gpsd at %s", address.c_str ());
  return true;
}

static gboolean
gst_exif_mux_set_clock (GstElement *element, GstClock *clock)
{
  g_atomic_int_inc (&GST_EXIF_MUX (element)->clock_generation);
  return GST_ELEMENT_CLASS (gst_exif_mux_parent_class)->set_clock (element, clock);
}

static GstStateChangeReturn
gst_exif_mux_change_state (GstElement *element, GstStateChange transition)
{
  GstExifMux *self = GST_EXIF_MUX (element);

  /* The pads are still inactive: no streaming thread uses the state. */
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    read_setter_tags (self);
    if (!start_gpsd (self))
      return GST_STATE_CHANGE_FAILURE;
  }
  /* The bin has set the base time by now. */
  if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING)
    g_atomic_int_inc (&self->clock_generation);

  GstStateChangeReturn ret =
      GST_ELEMENT_CLASS (gst_exif_mux_parent_class)->change_state (element, transition);
  if (ret == GST_STATE_CHANGE_FAILURE) {
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED)
      self->state->gpsd.reset ();
    return ret;
  }

  /* The pads are inactive again by now: the next stream starts afresh. */
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    /* A frame held may have started it again meanwhile. */
    stop_release_task (self);
    *self->state = GstExifMuxState ();
    self->settings->fix_source.forget ();
  }
  return ret;
}

/* Follows @geolocation, unless it is no fix. */
static void
set_geolocation (GstExifMux *self, GObject *geolocation)
{
  if (geolocation != nullptr && !FixSource::accepts (geolocation)) {
    g_warning ("%s: refusing a %s as \"geolocation\": it lacks the properties "
               "\"geolocation-pos\", \"geolocation-heading\", \"geolocation-valid-pos\" "
               "and \"geolocation-valid-heading\"",
        GST_OBJECT_NAME (self), G_OBJECT_TYPE_NAME (geolocation));
    return;
  }
  self->settings->fix_source.set (geolocation);
}

/* Takes the gpsd address @text (nullptr: none), unless it is none. */
static void
set_gpsd (GstExifMux *self, const gchar *text)
{
  std::string host, port;
  if (text != nullptr && !gpsd_split_address (text, host, port)) {
    g_warning ("%s: refusing \"%s\" as \"gpsd\": it wants HOST, HOST:PORT, :PORT or "
               "[IPV6]:PORT, HOST a DNS name or an IP address and PORT 1 to 65535",
        GST_OBJECT_NAME (self), printable (text, ECHO_LIMIT).c_str ());
    return;
  }
  GstExifMuxSettings &settings = *self->settings;
  vantrel::ObjectLocker lock (self);
  settings.gpsd_set = text != nullptr;
  settings.gpsd_host = host;
  settings.gpsd_port = port;
}

static void
gst_exif_mux_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  GstExifMux *self = GST_EXIF_MUX (object);
  GstExifMuxSettings &settings = *self->settings;

  switch (prop_id) {
    case PROP_GEOLOCATION:
      set_geolocation (self, G_OBJECT (g_value_get_object (value)));
      break;
    case PROP_MAX_ERRORS: {
      vantrel::ObjectLocker lock (self);
      settings.max_errors.store (g_value_get_int (value));
      break;
    }
    case PROP_CAPTURE_TIME: {
      vantrel::ObjectLocker lock (self);
      settings.capture_time.store (g_value_get_boolean (value));
      break;
    }
    case PROP_GPSD:
      set_gpsd (self, g_value_get_string (value));
      break;
    case PROP_GPS_TIMEOUT: {
      vantrel::ObjectLocker lock (self);
      settings.gps_timeout = g_value_get_double (value);
      break;
    }
    case PROP_CAPTURE_OFFSET: {
      vantrel::ObjectLocker lock (self);
      settings.capture_offset.store (g_value_get_double (value));
      break;
    }
    case PROP_GPS_POSITION: {
      vantrel::ObjectLocker lock (self);
      settings.gps_position.store (g_value_get_enum (value));
      break;
    }
    case PROP_GPS_MAX_EXTRAPOLATION: {
      vantrel::ObjectLocker lock (self);
      settings.gps_max_extrapolation.store (g_value_get_double (value));
      break;
    }
    case PROP_GPS_MAX_WAIT: {
      vantrel::ObjectLocker lock (self);
      settings.gps_max_wait.store (g_value_get_double (value));
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
gst_exif_mux_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  GstExifMux *self = GST_EXIF_MUX (object);
  GstExifMuxSettings &settings = *self->settings;

  if (prop_id == PROP_GEOLOCATION) {
    g_value_take_object (value, settings.fix_source.get ().release ());
    return;
  }
  vantrel::ObjectLocker lock (self);
  switch (prop_id) {
    case PROP_MAX_ERRORS:
      g_value_set_int (value, settings.max_errors.load ());
      break;
    case PROP_CAPTURE_TIME:
      g_value_set_boolean (value, settings.capture_time.load ());
      break;
    case PROP_GPSD:
      g_value_set_string (value, settings.gpsd_set
                                     ? gpsd_join_address (settings.gpsd_host, settings.gpsd_port).c_str ()
                                     : nullptr);
      break;
    case PROP_GPS_TIMEOUT:
      g_value_set_double (value, settings.gps_timeout);
      break;
    case PROP_CAPTURE_OFFSET:
      g_value_set_double (value, settings.capture_offset.load ());
      break;
    case PROP_GPS_POSITION:
      g_value_set_enum (value, settings.gps_position.load ());
      break;
    case PROP_GPS_MAX_EXTRAPOLATION:
      g_value_set_double (value, settings.gps_max_extrapolation.load ());
      break;
    case PROP_GPS_MAX_WAIT:
      g_value_set_double (value, settings.gps_max_wait.load ());
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
gst_exif_mux_dispose (GObject *object)
{
  GstExifMux *self = GST_EXIF_MUX (object);

  /* Disconnects from the geolocation object and lets it go; no gpsd
   * listener runs once this returns. */
  self->settings->fix_source.set (nullptr);
  self->state->gpsd.reset ();

  G_OBJECT_CLASS (gst_exif_mux_parent_class)->dispose (object);
}

static void
gst_exif_mux_finalize (GObject *object)
{
  GstExifMux *self = GST_EXIF_MUX (object);

  delete self->state;
  self->state = nullptr;
  delete self->settings;
  self->settings = nullptr;
  delete self->timer;
  self->timer = nullptr;
  gst_clear_object (&self->allocator);

  G_OBJECT_CLASS (gst_exif_mux_parent_class)->finalize (object);
}

static void
gst_exif_mux_class_init (GstExifMuxClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS (klass);

  GST_DEBUG_CATEGORY_INIT (exif_mux_debug, "exifmux", 0, "EXIF writer for JPEG frames");

  gobject_class->set_property = gst_exif_mux_set_property;
  gobject_class->get_property = gst_exif_mux_get_property;
  gobject_class->dispose = gst_exif_mux_dispose;
  gobject_class->finalize = gst_exif_mux_finalize;

  /**
   * GstExifMux:geolocation:
   *
   * An object holding the current fix: any object with the properties
   * "geolocation-pos" (an array of latitude and longitude),
   * "geolocation-heading", "geolocation-valid-pos" and
   * "geolocation-valid-heading". When set, it gives the GPS position and
   * image direction in place of the geo-location tags (with
   * #GstExifMux:gpsd set, the image direction only). Its properties are
   * read again after it notifies a change (at every frame if they notify
   * only explicitly); any thread may write them.
   */
  g_object_class_install_property (gobject_class, PROP_GEOLOCATION,
      g_param_spec_object ("geolocation", "Geolocation",
          "Object holding the current geolocation fix, read when it changes", G_TYPE_OBJECT,
          GParamFlags (G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING | G_PARAM_STATIC_STRINGS)));

  /**
   * GstExifMux:max-errors:
   *
   * How many frames in a row may fail to parse, each dropped with a warning
   * message, before the stream ends with an error: 0 makes the first such
   * frame an error, -1 never. A good frame starts the count again.
   */
  g_object_class_install_property (gobject_class, PROP_MAX_ERRORS,
      g_param_spec_int ("max-errors", "Max errors",
          "Maximum number of consecutive frames that cannot be parsed before the stream fails "
          "(0: the first one; -1: never)",
          -1, G_MAXINT, DEFAULT_MAX_ERRORS,
          GParamFlags (G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING | G_PARAM_STATIC_STRINGS)));

  /**
   * GstExifMux:capture-time:
   *
   * Whether each frame carries the time it was captured, in the process's
   * local time (DateTime, DateTimeOriginal, DateTimeDigitized, with
   * milliseconds and the zone's offset): from a "timestamp/x-unix"
   * reference timestamp meta, else in a live pipeline from the buffer's
   * running time on the pipeline clock, else the time the frame arrives. A
   * "datetime" tag wins over it; when FALSE, only that tag gives a time.
   */
  g_object_class_install_property (gobject_class, PROP_CAPTURE_TIME,
      g_param_spec_boolean ("capture-time", "Capture time",
          "Write the time each frame was captured, unless a datetime tag gives one",
          DEFAULT_CAPTURE_TIME,
          GParamFlags (G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING | G_PARAM_STATIC_STRINGS)));

  /**
   * GstExifMux:gpsd:
   *
   * The address of a gpsd to follow, "HOST:PORT" ("HOST", ":PORT" and
   * "[IPV6]:PORT" too; the defaults are localhost and 2947), or none. From
   * READY to PAUSED until PAUSED to READY the element then takes every GPS
   * field but the image direction from gpsd's latest fix: position,
   * altitude (3D fixes), GPS date and time, speed, track, measure mode,
   * DOP, horizontal error and differential correction, all from one
   * report. The position from "geolocation" or the tags is not used; the
   * heading still comes from "geolocation" (or the capture-direction tag).
   * Elements of one process following one address share one connection.
   * Messages named "exifmux-gpsd" tell when gpsd answers ("state"
   * "connected"), when a fix is gained ("fix", with "mode", "latitude" and
   * "longitude") and when it is lost ("no-fix", with a "reason" that is
   * empty when gpsd reports no fix); trouble with gpsd is a warning.
   */
  g_object_class_install_property (gobject_class, PROP_GPSD,
      g_param_spec_string ("gpsd", "gpsd",
          "Address (HOST:PORT) of a gpsd whose fix the frames carry, or none", nullptr,
          GParamFlags (G_PARAM_READWRITE | GST_PARAM_MUTABLE_READY | G_PARAM_STATIC_STRINGS)));

  /**
   * GstExifMux:gps-timeout:
   *
   * Seconds a gpsd fix holds without a new report with a fix; after that
   * the frames carry no GPS until one comes.
   */
  g_object_class_install_property (gobject_class, PROP_GPS_TIMEOUT,
      g_param_spec_double ("gps-timeout", "GPS timeout",
          "Seconds a gpsd fix holds without a new one", MIN_GPS_TIMEOUT, MAX_GPS_TIMEOUT,
          DEFAULT_GPS_TIMEOUT,
          GParamFlags (G_PARAM_READWRITE | GST_PARAM_MUTABLE_READY | G_PARAM_STATIC_STRINGS)));

  /**
   * GstExifMux:capture-offset:
   *
   * Seconds added to each frame's capture instant (#GstExifMux:capture-time)
   * before it is written and before the frame's position is looked up at
   * it: negative for a source whose timestamps mark the end of the
   * exposure, say.
   */
  g_object_class_install_property (gobject_class, PROP_CAPTURE_OFFSET,
      g_param_spec_double ("capture-offset", "Capture offset",
          "Seconds added to each frame's capture instant, for its time and its position",
          -MAX_CAPTURE_OFFSET, MAX_CAPTURE_OFFSET, DEFAULT_CAPTURE_OFFSET,
          GParamFlags (G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING | G_PARAM_STATIC_STRINGS)));

  /**
   * GstExifMux:gps-position:
   *
   * Which position a frame carries, from gpsd's fixes or the readings of
   * #GstExifMux:geolocation: "latest", the newest fix as it is (its own
   * time as GPSTimeStamp); "extrapolate", the newest fix carried to the
   * frame's capture instant by its speed and track (by the last two fixes
   * without them); "interpolate", between the fixes before and after the
   * instant, the frame waiting for the later one at most
   * #GstExifMux:gps-max-wait. Outside "latest" GPSDateStamp and
   * GPSTimeStamp are the frame's instant on GPS time, the errors grow with
   * the time the fix is carried over, and a frame further than
   * #GstExifMux:gps-max-extrapolation from every fix carries no position.
   */
  g_object_class_install_property (gobject_class, PROP_GPS_POSITION,
      g_param_spec_enum ("gps-position", "GPS position",
          "Which position a frame carries: the latest fix, or the fixes carried or interpolated "
          "to its capture instant",
          GST_TYPE_EXIF_MUX_GPS_POSITION, DEFAULT_GPS_POSITION,
          GParamFlags (G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING | G_PARAM_STATIC_STRINGS)));

  /**
   * GstExifMux:gps-max-extrapolation:
   *
   * Seconds a fix may be carried forwards or backwards to a frame's
   * instant (#GstExifMux:gps-position "extrapolate" and "interpolate");
   * a frame further from every fix carries no GPS field.
   */
  g_object_class_install_property (gobject_class, PROP_GPS_MAX_EXTRAPOLATION,
      g_param_spec_double ("gps-max-extrapolation", "GPS max extrapolation",
          "Seconds a fix may be carried to a frame's instant", 0.0, MAX_GPS_MAX_EXTRAPOLATION,
          DEFAULT_GPS_MAX_EXTRAPOLATION,
          GParamFlags (G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING | G_PARAM_STATIC_STRINGS)));

  /**
   * GstExifMux:gps-max-wait:
   *
   * With #GstExifMux:gps-position "interpolate": the most seconds after
   * its capture instant (on the real-time clock) a frame waits for a fix
   * after that instant; then it goes out extrapolated. The element's
   * latency grows by as much.
   */
  g_object_class_install_property (gobject_class, PROP_GPS_MAX_WAIT,
      g_param_spec_double ("gps-max-wait", "GPS max wait",
          "Seconds a frame waits for a later fix to interpolate its position", 0.0,
          MAX_GPS_MAX_WAIT, DEFAULT_GPS_MAX_WAIT,
          GParamFlags (G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING | G_PARAM_STATIC_STRINGS)));

  gst_element_class_add_static_pad_template (element_class, &sink_template);
  gst_element_class_add_static_pad_template (element_class, &src_template);
  gst_element_class_set_static_metadata (element_class, "EXIF writer", "Formatter/Metadata",
      "Writes device identity, capture time and geolocation into the EXIF block of each JPEG "
      "frame",
      "The libvantrel authors");

  gst_type_mark_as_plugin_api (GST_TYPE_EXIF_MUX_GPS_POSITION, GstPluginAPIFlags (0));

  element_class->change_state = GST_DEBUG_FUNCPTR (gst_exif_mux_change_state);
  element_class->set_clock = GST_DEBUG_FUNCPTR (gst_exif_mux_set_clock);
}

static void
gst_exif_mux_init (GstExifMux *self)
{
  self->settings = new GstExifMuxSettings ();
  self->state = new GstExifMuxState ();
  self->timer = new HoldTimer ();
  self->allocator = gst_exif_mux_allocator_new ();

  self->sinkpad = gst_pad_new_from_static_template (&sink_template, "sink");
  gst_pad_set_chain_function (self->sinkpad, GST_DEBUG_FUNCPTR (gst_exif_mux_chain));
  gst_pad_set_event_function (self->sinkpad, GST_DEBUG_FUNCPTR (gst_exif_mux_sink_event));
  gst_pad_set_query_function (self->sinkpad, GST_DEBUG_FUNCPTR (gst_exif_mux_sink_query));
  GST_PAD_SET_PROXY_CAPS (self->sinkpad);
  gst_element_add_pad (GST_ELEMENT (self), self->sinkpad);

  self->srcpad = gst_pad_new_from_static_template (&src_template, "src");
  gst_pad_set_query_function (self->srcpad, GST_DEBUG_FUNCPTR (gst_exif_mux_src_query));
  gst_pad_set_activatemode_function (
      self->srcpad, GST_DEBUG_FUNCPTR (gst_exif_mux_src_activate_mode));
  GST_PAD_SET_PROXY_CAPS (self->srcpad);
  gst_element_add_pad (GST_ELEMENT (self), self->srcpad);
}
