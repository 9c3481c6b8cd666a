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
 * altitude, GPS time, speed, track, DOP and accuracy of one report) or a
 * flight controller's MAVLink stream (#GstExifMux:mavlink, with the
 * camera's attitude in XMP, see #GstExifMux:camera-mount). The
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

#include "gstexifmuxprivate.h"

#include "exiflog.h"
#include "framememory.h"
#include "printable.h"

#include <optional>
#include <string>

GST_DEBUG_CATEGORY (exif_mux_debug);

using vantrel::Ref;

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
  PROP_MAVLINK,
  PROP_MAVLINK_SYSTEM,
  PROP_CAMERA_MOUNT,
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
  const AttitudeEstimate &attitude = state.attitude;
  for (int i = 0; i < attitude.used; i++) {
    gchar part[96];
    g_snprintf (part, sizeof part, "%s attitude at %.3f s, frame %+.3f s from it",
        i == 0 ? (attitude.interpolated ? "; interpolated between the" : "; the") : " and the",
        static_cast<gdouble> (attitude.sample_instant_us[i]) / G_USEC_PER_SEC,
        static_cast<gdouble> (attitude.at.instant_us - attitude.sample_instant_us[i]) /
            G_USEC_PER_SEC);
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
GstFlowReturn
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
        state.block.data (), state.block.size (), state.fields.xmp));
    if (!output)
      goto output_failed;
    if (const char *why = state.head.take_xmp_warning ())
      GST_ELEMENT_WARNING (self, STREAM, FORMAT,
          ("The frame's XMP packet is kept as it is, without the GPS accuracy and the camera's "
           "attitude."),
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

static GstFlowReturn
gst_exif_mux_chain (GstPad *, GstObject *parent, GstBuffer *raw_input)
{
  GstExifMux *self = GST_EXIF_MUX (parent);
  GstExifMuxState &state = *self->state;
  Ref<GstBuffer> input (raw_input);

  if (state.feed)
    state.feed->prefetch ();
  const auto mode = PositionMode (self->settings->gps_position.load (std::memory_order_relaxed));
  if (mode == POSITION_INTERPOLATE || !state.held.empty ())
    return hold_frame (self, mode, std::move (input));
  poll_sources (self);
  return process_frame (self, mode, std::move (input), nullptr);
}

/* What an event does to the fields, then downstream; a serialized event
 * that was held does it when the frames before it have gone. */
gboolean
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
    if (!start_feed (self))
      return GST_STATE_CHANGE_FAILURE;
  }
  /* The bin has set the base time by now. */
  if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING)
    g_atomic_int_inc (&self->clock_generation);

  GstStateChangeReturn ret =
      GST_ELEMENT_CLASS (gst_exif_mux_parent_class)->change_state (element, transition);
  if (ret == GST_STATE_CHANGE_FAILURE) {
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED)
      self->state->feed.reset ();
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

/* Whether the other live source is set, so that @text (nullptr: none) is
 * refused as @property: the element follows one source at a time. Called
 * under the object lock. */
static bool
refuse_second_source (GstExifMux *self, const gchar *property, const gchar *text, bool other_set)
{
  if (text == nullptr || !other_set)
    return false;
  const char *other = g_str_equal (property, "gpsd") ? "mavlink" : "gpsd";
  g_warning ("%s: refusing \"%s\" as \"%s\": \"%s\" is set, and the element follows one "
             "of them; set \"%s\" to none first",
      GST_OBJECT_NAME (self), printable (text, ECHO_LIMIT).c_str (), property, other, other);
  return true;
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
  if (refuse_second_source (self, "gpsd", text, settings.mavlink_set))
    return;
  settings.gpsd_set = text != nullptr;
  settings.gpsd_host = host;
  settings.gpsd_port = port;
}

/* Takes the MAVLink address @text (nullptr: none), unless it is none. */
static void
set_mavlink (GstExifMux *self, const gchar *text)
{
  MavlinkAddress address;
  std::string error;
  if (text != nullptr && !mavlink_parse_address (text, address, error)) {
    g_warning ("%s: refusing \"%s\" as \"mavlink\": %s", GST_OBJECT_NAME (self),
        printable (text, ECHO_LIMIT).c_str (), error.c_str ());
    return;
  }
  GstExifMuxSettings &settings = *self->settings;
  vantrel::ObjectLocker lock (self);
  if (refuse_second_source (self, "mavlink", text, settings.gpsd_set))
    return;
  settings.mavlink_set = text != nullptr;
  settings.mavlink_address = address;
}

/* Takes the camera's mount @text, unless it is no mount (nullptr: the
 * default). */
static void
set_camera_mount (GstExifMux *self, const gchar *text)
{
  CameraMount mount;
  std::string error;
  if (!camera_mount_parse (text != nullptr ? text : CAMERA_MOUNT_DEFAULT, mount, error)) {
    g_warning ("%s: refusing \"%s\" as \"camera-mount\": %s", GST_OBJECT_NAME (self),
        printable (text, ECHO_LIMIT).c_str (), error.c_str ());
    return;
  }
  GstExifMuxSettings &settings = *self->settings;
  vantrel::ObjectLocker lock (self);
  settings.mount = mount;
  settings.mount_generation.fetch_add (1, std::memory_order_release);
}

/* The mount as "YAW,PITCH,ROLL", each number as short as reads back the
 * same. */
static std::string
camera_mount_text (const CameraMount &mount)
{
  std::string text;
  for (gdouble angle : { mount.yaw, mount.pitch, mount.roll }) {
    gchar number[G_ASCII_DTOSTR_BUF_SIZE];
    if (!text.empty ())
      text += ',';
    text += g_ascii_dtostr (number, sizeof number, angle);
  }
  return text;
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
    case PROP_MAVLINK:
      set_mavlink (self, g_value_get_string (value));
      break;
    case PROP_MAVLINK_SYSTEM: {
      vantrel::ObjectLocker lock (self);
      settings.mavlink_system = guint8 (g_value_get_int (value));
      break;
    }
    case PROP_CAMERA_MOUNT:
      set_camera_mount (self, g_value_get_string (value));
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
    case PROP_MAVLINK:
      g_value_set_string (value,
          settings.mavlink_set ? mavlink_join_address (settings.mavlink_address).c_str () : nullptr);
      break;
    case PROP_MAVLINK_SYSTEM:
      g_value_set_int (value, settings.mavlink_system);
      break;
    case PROP_CAMERA_MOUNT:
      g_value_set_string (value, camera_mount_text (settings.mount).c_str ());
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

  /* Disconnects from the geolocation object and lets it go; no listener
   * of the live source runs once this returns. */
  self->settings->fix_source.set (nullptr);
  self->state->feed.reset ();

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

  /**
   * GstExifMux:mavlink:
   *
   * The address of a MAVLink stream to follow, "udp://[HOST]:PORT" (listen
   * on that port, as a ground station does on 14550; HOST an IP address,
   * any IPv4 address when left out) or "tcp://HOST:PORT" (connect, as to
   * a simulator's 5760), or none. From READY to PAUSED until PAUSED to
   * READY the element then takes every GPS field but the image direction
   * from the system in #GstExifMux:mavlink-system, as with
   * #GstExifMux:gpsd (GLOBAL_POSITION_INT, GPS_RAW_INT, SYSTEM_TIME), and
   * the camera's attitude from its ATTITUDE messages. Refused while
   * #GstExifMux:gpsd is set. Elements of one process following one address
   * share one socket. Its messages are named "exifmux-mavlink", with the
   * states of "exifmux-gpsd".
   */
  g_object_class_install_property (gobject_class, PROP_MAVLINK,
      g_param_spec_string ("mavlink", "MAVLink",
          "Address (udp://[HOST]:PORT or tcp://HOST:PORT) of a MAVLink stream whose position and "
          "attitude the frames carry, or none",
          nullptr,
          GParamFlags (G_PARAM_READWRITE | GST_PARAM_MUTABLE_READY | G_PARAM_STATIC_STRINGS)));

  /**
   * GstExifMux:mavlink-system:
   *
   * The MAVLink system followed; 0 follows the first system that sends a
   * HEARTBEAT from an autopilot.
   */
  g_object_class_install_property (gobject_class, PROP_MAVLINK_SYSTEM,
      g_param_spec_int ("mavlink-system", "MAVLink system",
          "MAVLink system ID to follow (0: the first autopilot heard)", 0, 255,
          DEFAULT_MAVLINK_SYSTEM,
          GParamFlags (G_PARAM_READWRITE | GST_PARAM_MUTABLE_READY | G_PARAM_STATIC_STRINGS)));

  /**
   * GstExifMux:camera-mount:
   *
   * The camera's rotation on the vehicle's body, "YAW,PITCH,ROLL" in
   * degrees (yaw -360 to 360, pitch and roll -180 to 180): at "0,0,0" it
   * looks along the nose, upright; the default "0,-90,0" looks straight
   * down, the top of the image toward the nose. It turns the vehicle's
   * attitude (MAVLink's ATTITUDE, gpsd's ATT) into the camera's, written as
   * XMP Camera:Yaw, Camera:Pitch and Camera:Roll and as GPSImgDirection.
   */
  g_object_class_install_property (gobject_class, PROP_CAMERA_MOUNT,
      g_param_spec_string ("camera-mount", "Camera mount",
          "The camera's rotation on the vehicle, YAW,PITCH,ROLL in degrees",
          CAMERA_MOUNT_DEFAULT,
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
