/* exifmux: the frame's position and time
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

#include "gstexifmuxprivate.h"

#include "exiflog.h"
#include "gpsfields.h"

#include <cmath>

using vantrel::Ref;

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
  if (!fix.valid_pos || !GPS_FIELDS[GPS_LATITUDE].valid (fix.latitude) ||
      !GPS_FIELDS[GPS_LONGITUDE].valid (fix.longitude)) {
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
  fields.xmp[XMP_GPS_XY_ACCURACY].reset ();
  fields.xmp[XMP_GPS_Z_ACCURACY].reset ();
  if (estimate == nullptr)
    return;
  fields.xmp[XMP_GPS_XY_ACCURACY] = estimate->sigma_horizontal;
  if (estimate->at.mode == 3)
    fields.xmp[XMP_GPS_Z_ACCURACY] = estimate->sigma_vertical;
}

/* Polls the geolocation object and the live source: cheap while neither
 * changed. */
void
poll_sources (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;
  bool has_object = false;
  if (self->settings->fix_source.poll (state.fix, has_object)) {
    state.fix_changed = true;
    if (!state.feed)
      add_reading (state);
  }
  state.has_object = has_object;
  if (state.feed) {
    /* Outside "latest" the fields come from the history alone, at each
     * frame; carrying the newest fix needs it and the one before. */
    const gint mode = self->settings->gps_position.load (std::memory_order_relaxed);
    if (mode == POSITION_LATEST && state.feed->poll (state.gpsd_fix))
      state.feed_changed = true;
    state.feed->poll (state.feed_history, mode == POSITION_EXTRAPOLATE ? 2 : FixHistory::CAPACITY);
    /* "latest" holds the newest attitude, "extrapolate" carries the turn of
     * the two newest on. */
    state.feed->poll (state.attitudes,
        mode == POSITION_INTERPOLATE ? AttitudeHistory::CAPACITY
                                     : mode == POSITION_EXTRAPOLATE ? 2 : 1);
  }
}

/* Maps the tags and the fixes to the fields again when any changed; a fix
 * that moved under unchanged tags only has its own fields mapped again. The
 * gpsd fix, when the element follows gpsd, gives every GPS field but the
 * image direction, whatever the tags and the geolocation object say. */
void
refresh_fields (GstExifMux *self, PositionMode mode)
{
  GstExifMuxState &state = *self->state;

  const bool has_object = state.has_object;
  const bool fix_changed = state.fix_changed;
  const bool feed_changed = state.feed_changed;
  state.fix_changed = state.feed_changed = false;
  if (mode != state.logged_mode) {
    if (state.logged_mode >= 0 || mode != DEFAULT_GPS_POSITION)
      GST_DEBUG_OBJECT (self, "frames now carry the %s position", position_mode_nick (mode));
    state.logged_mode = mode;
    /* Everything mapped again: the last mode's fields are not this one's. */
    state.tags_dirty = true;
  }
  if (!fix_changed && !feed_changed && !state.tags_dirty)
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
    state.direction_given = state.fields.direction.has_value ();
  } else if (fix_changed) {
    omitted = exif_fields_set_fix (state.fix, state.fields);
    exif_omitted_add (omitted, state.omitted_by_tags_and_object, ~unsigned (EXIF_OMITTED_FIX));
    state.direction_given = state.fields.direction.has_value ();
  } else {
    omitted = state.omitted_by_tags_and_object;
  }
  state.omitted_by_tags_and_object = omitted;
  if (state.feed && mode == POSITION_LATEST) {
    exif_omitted_add (omitted, exif_fields_set_gpsd_fix (state.gpsd_fix, state.fields));
    PositionEstimate newest;
    const bool known = state.gpsd_fix.mode != 0 &&
                       position_estimate (state.feed_history, 0, POSITION_LATEST, 0.0, newest);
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
const FixHistory *
position_history (const GstExifMuxState &state)
{
  if (state.feed)
    return &state.feed_history;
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
  if (state.feed) {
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

/* The mount's turn, made again when the mount changed (read under the
 * object lock). */
static void
update_mount (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;
  const GstExifMuxSettings &settings = *self->settings;
  if (settings.mount_generation.load (std::memory_order_acquire) == state.seen_mount_generation)
    return;
  CameraMount mount;
  {
    vantrel::ObjectLocker lock (self);
    mount = settings.mount;
    state.seen_mount_generation = settings.mount_generation.load (std::memory_order_relaxed);
  }
  state.camera_turn = camera_turn (mount);
  GST_DEBUG_OBJECT (self, "camera mounted at yaw %g, pitch %g, roll %g degrees", mount.yaw,
      mount.pitch, mount.roll);
}

/* The camera's attitude at the frame's instant (@known: there is one),
 * from the live source's attitudes and the mount: the XMP angles, and the
 * image direction unless the tags or the geolocation object give it. A
 * frame without an attitude within the bounds carries none of them. */
static void
aim_camera (GstExifMux *self, PositionMode mode, bool known, gint64 instant_us)
{
  GstExifMuxState &state = *self->state;
  AttitudeEstimate &attitude = state.attitude;
  const gdouble limit = self->settings->gps_max_extrapolation.load (std::memory_order_relaxed);
  if (state.attitudes.empty () || (!known && mode != POSITION_LATEST) ||
      !attitude_estimate (state.attitudes, instant_us, mode, limit, attitude))
    attitude.used = 0;

  XmpValues &xmp = state.fields.xmp;
  if (attitude.used == 0) {
    xmp[XMP_YAW].reset ();
    xmp[XMP_PITCH].reset ();
    xmp[XMP_ROLL].reset ();
    if (!state.direction_given)
      state.fields.direction.reset ();
    return;
  }
  update_mount (self);
  const CameraAttitude camera = camera_attitude (attitude.at, state.camera_turn);
  xmp[XMP_YAW] = camera.yaw;
  xmp[XMP_PITCH] = camera.pitch;
  xmp[XMP_ROLL] = camera.roll;
  if (!state.direction_given)
    state.fields.direction = camera.yaw;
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
bool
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

/* The frame's time and, outside "latest", its position and the camera's
 * attitude, all at its instant. */
void
stamp_frame (GstExifMux *self, PositionMode mode, GstBuffer *buffer, const FrameInstant *held)
{
  GstExifMuxState &state = *self->state;
  const bool want_time =
      !state.time_from_tag && self->settings->capture_time.load (std::memory_order_relaxed);
  const bool want_position = mode != POSITION_LATEST && position_history (state) != nullptr;
  const bool want_attitude = mode != POSITION_LATEST && !state.attitudes.empty ();
  FrameInstant instant;
  if (held != nullptr)
    instant = *held;
  else if (want_time || want_position || want_attitude)
    instant.known = frame_instant (self, buffer, instant.unix_ns);
  stamp_time (self, instant.known, instant.unix_ns);
  if (want_position)
    place_frame (self, mode, instant.known, instant.unix_ns / 1000);
  else
    state.estimate.used = 0;
  if (state.feed)
    aim_camera (self, mode, instant.known, instant.unix_ns / 1000);
}
