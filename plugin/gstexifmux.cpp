/* exifmux: writes device identity and geolocation into each JPEG frame's EXIF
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
 * "exif-mux-serial", the capture time from "date-time", and the position,
 * elevation and capture direction from the "geo-location-*" tags or from the
 * object in #GstExifMux:geolocation. The block goes right after SOI (and the
 * frame's leading JFIF APP0, if any); any EXIF block the frame carried is
 * removed. The compressed image is not copied: the output shares the input's
 * memory after the header.
 *
 * Tags come from the #GstTagSetter interface and from upstream tag events,
 * merged with the setter's merge mode. Tags set on the element while frames
 * flow, from any thread, show in the next frame. Once frames have flowed,
 * the setter's list also holds the tag "exif-mux-snapshot", which carries
 * nothing: the element adds it to read the list under the setter's lock.
 *
 * ## Example launch line
 * |[
 * gst-launch-1.0 videotestsrc num-buffers=1 ! jpegenc ! \
 *     taginject tags="device-manufacturer=Acme,device-model=Cam" ! \
 *     exifmux ! filesink location=frame.jpg
 * ]|
 */

#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "gstexifmux.h"

#include "exifblock.h"
#include "jpegheader.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

GST_DEBUG_CATEGORY_STATIC (exif_mux_debug);
#define GST_CAT_DEFAULT exif_mux_debug

/* A tag of the element's own, holding nothing: adding it to the setter's list
 * is how the streaming thread reads that list under the setter's lock (see
 * take_setter_snapshot()). */
#define EXIF_MUX_TAG_SNAPSHOT "exif-mux-snapshot"

namespace {

struct TagListUnref
{
  void operator() (GstTagList *list) const { gst_tag_list_unref (list); }
};
struct ObjectUnref
{
  void operator() (gpointer object) const { g_object_unref (object); }
};
struct BufferUnref
{
  void operator() (GstBuffer *buffer) const { gst_buffer_unref (buffer); }
};

using TagListPtr = std::unique_ptr<GstTagList, TagListUnref>;
using ObjectPtr = std::unique_ptr<GObject, ObjectUnref>;
using BufferPtr = std::unique_ptr<GstBuffer, BufferUnref>;

struct MemoryUnref
{
  void operator() (GstMemory *memory) const { gst_memory_unref (memory); }
};
using MemoryPtr = std::unique_ptr<GstMemory, MemoryUnref>;

/* Holds the object lock of a GstObject for the scope. */
class ObjectLocker
{
public:
  explicit ObjectLocker (gpointer object) : object_ (GST_OBJECT (object))
  {
    GST_OBJECT_LOCK (object_);
  }
  ~ObjectLocker () { GST_OBJECT_UNLOCK (object_); }
  ObjectLocker (const ObjectLocker &) = delete;
  ObjectLocker &operator= (const ObjectLocker &) = delete;

private:
  GstObject *object_;
};

/* Unmaps a buffer mapped for reading at the end of the scope. */
class BufferMapping
{
public:
  explicit BufferMapping (GstBuffer *buffer) : buffer_ (buffer)
  {
    mapped_ = gst_buffer_map (buffer_, &info_, GST_MAP_READ);
  }
  ~BufferMapping ()
  {
    if (mapped_)
      gst_buffer_unmap (buffer_, &info_);
  }
  BufferMapping (const BufferMapping &) = delete;
  BufferMapping &operator= (const BufferMapping &) = delete;

  bool mapped () const { return mapped_; }
  const guint8 *data () const { return info_.data; }
  gsize size () const { return info_.size; }

private:
  GstBuffer *buffer_;
  GstMapInfo info_ = GST_MAP_INFO_INIT;
  bool mapped_ = false;
};

/* The fields that come from tags; they change only when the tags do. */
struct TagFields
{
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> software;
  std::optional<std::string> serial;
  std::optional<std::string> date_time;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> altitude;
  std::optional<double> direction;

  bool operator== (const TagFields &other) const
  {
    return std::tie (make, model, software, serial, date_time, latitude, longitude, altitude,
               direction) == std::tie (other.make, other.model, other.software, other.serial,
                                 other.date_time, other.latitude, other.longitude, other.altitude,
                                 other.direction);
  }
};

/* The GPS fields of one frame, after the geolocation object and validation.
 * Invalid values never get here, so no NaN spoils the comparison. */
struct GeoFields
{
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> altitude;
  std::optional<double> direction;

  bool operator== (const GeoFields &other) const
  {
    return std::tie (latitude, longitude, altitude, direction) ==
           std::tie (other.latitude, other.longitude, other.altitude, other.direction);
  }
  bool operator!= (const GeoFields &other) const { return !(*this == other); }
};

/* One bit per reason for a warning message, so that each is posted once when
 * it starts to apply and again only after it has stopped applying. */
enum WarnBit : unsigned
{
  WARN_LATITUDE = 1 << 0,
  WARN_LONGITUDE = 1 << 1,
  WARN_ALTITUDE = 1 << 2,
  WARN_DIRECTION = 1 << 3,
  WARN_SHORTENED = 1 << 4,
};

struct SnapshotRequest
{
  GstTagSetter *setter;
  const GstTagList *previous;
  TagListPtr taken;
  bool changed;
};

} // namespace

/* The element's C++ state, created in instance init and destroyed in
 * finalize. */
struct GstExifMuxState
{
  /* Guarded by the object lock: the geolocation object, any thread may set
   * it. The streaming thread takes a reference under the lock and reads the
   * object's properties after releasing it, so that no two locks are ever
   * held together. */
  ObjectPtr geolocation;

  /* Everything below belongs to the streaming thread: chain and serialized
   * events run under the sink pad's stream lock, and the state is reset only
   * after the pads are deactivated. */
  TagListPtr stream_tags;
  TagListPtr setter_tags;
  GstTagMergeMode merge_mode = GST_TAG_MERGE_UNDEFINED;
  bool tags_dirty = true;
  TagFields tag_fields;
  guint64 tag_generation = 0;

  /* The encoded APP1 segment, for the tags of block_generation and the GPS
   * values of block_geo. */
  std::unique_ptr<guint8, decltype (&g_free)> block{ nullptr, g_free };
  gsize block_size = 0;
  guint64 block_generation = G_MAXUINT64;
  GeoFields block_geo;

  /* SOI, a copy of head_jfif and the block, in one read-only memory that
   * every output buffer shares until the block or the frames' JFIF segment
   * changes. */
  MemoryPtr head;
  std::vector<guint8> head_jfif;

  unsigned warned = 0;

  void reset ()
  {
    stream_tags.reset ();
    setter_tags.reset ();
    merge_mode = GST_TAG_MERGE_UNDEFINED;
    tags_dirty = true;
    tag_fields = TagFields ();
    tag_generation++;
    block.reset ();
    block_size = 0;
    block_generation = G_MAXUINT64;
    head.reset ();
    head_jfif.clear ();
    warned = 0;
  }
};

struct _GstExifMux
{
  GstElement parent;

  GstPad *sinkpad;
  GstPad *srcpad;

  GstExifMuxState *state;
};

enum
{
  PROP_0,
  PROP_GEOLOCATION,
};

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE ("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS ("image/jpeg"));

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE ("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS ("image/jpeg"));

G_DEFINE_TYPE_WITH_CODE (GstExifMux, gst_exif_mux, GST_TYPE_ELEMENT,
    G_IMPLEMENT_INTERFACE (GST_TYPE_TAG_SETTER, nullptr));

static gboolean
exif_mux_element_init (GstPlugin *plugin)
{
  gst_exif_mux_register_tags ();
  return gst_element_register (plugin, "exifmux", GST_RANK_NONE, GST_TYPE_EXIF_MUX);
}

GST_ELEMENT_REGISTER_DEFINE_CUSTOM (exifmux, exif_mux_element_init);

/* The snapshot tag's value type. Its copy function runs while GStreamer
 * holds the setter's lock (see take_setter_snapshot()); every copy it hands
 * out is the same empty sentinel, so the value kept in the setter's list
 * carries no request and copying that list elsewhere does nothing. */
static guint8 snapshot_sentinel;

static gpointer
snapshot_copy (gpointer boxed)
{
  if (boxed != &snapshot_sentinel) {
    /* Called from inside gst_tag_setter_add_tag_value(), with the setter's
     * lock held by this thread: no application thread can be changing the
     * list while it is compared and copied here. */
    auto *request = static_cast<SnapshotRequest *> (boxed);
    const GstTagList *current = gst_tag_setter_get_tag_list (request->setter);
    /* The copy keeps the snapshot tag itself (all its values compare equal),
     * so that an unchanged list compares equal by structure alone. */
    if (current != nullptr && request->previous != nullptr)
      request->changed = !gst_tag_list_is_equal (current, request->previous);
    else
      request->changed = current != request->previous;
    if (request->changed && current != nullptr)
      request->taken.reset (gst_tag_list_copy (current));
  }
  return &snapshot_sentinel;
}

static void
snapshot_free (gpointer)
{}

static gint
snapshot_compare (const GValue *, const GValue *)
{
  return GST_VALUE_EQUAL;
}

static gchar *
snapshot_serialize (const GValue *)
{
  return g_strdup ("snapshot");
}

static gboolean
snapshot_deserialize (GValue *, const gchar *)
{
  return FALSE;
}

/* Registered with GstValue so that lists holding the tag can be compared
 * and printed. */
static void
register_snapshot_value (GType type)
{
  static GstValueTable table = { 0, snapshot_compare, snapshot_serialize, snapshot_deserialize,
    nullptr, { nullptr } };
  table.type = type;
  gst_value_register (&table);
}

G_DEFINE_BOXED_TYPE_WITH_CODE (GstExifMuxSnapshot, gst_exif_mux_snapshot, snapshot_copy,
    snapshot_free, register_snapshot_value (g_define_type_id));

void
gst_exif_mux_register_tags (void)
{
  gst_tag_register_static (GST_EXIF_MUX_TAG_SERIAL, GST_TAG_FLAG_META, G_TYPE_STRING,
      "serial number", "serial number of the device", gst_tag_merge_use_first);
  gst_tag_register_static (EXIF_MUX_TAG_SNAPSHOT, GST_TAG_FLAG_META,
      gst_exif_mux_snapshot_get_type (), "exifmux snapshot", "private to exifmux; holds nothing",
      nullptr);
}

/* gst_tag_setter_get_tag_list() reads the setter's list without its lock,
 * while gst_tag_setter_add_tags() and its kin change that list in place
 * under the lock from any thread. So the streaming thread never reads the
 * list directly: it adds the snapshot tag, and the tag's copy function,
 * which GStreamer calls with the lock held, compares the list with the last
 * snapshot and copies it if it changed. Returns whether it changed. */
static bool
take_setter_snapshot (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;
  SnapshotRequest request{ GST_TAG_SETTER (self), state.setter_tags.get (), nullptr, false };

  GValue value = G_VALUE_INIT;
  g_value_init (&value, gst_exif_mux_snapshot_get_type ());
  g_value_set_static_boxed (&value, &request);
  gst_tag_setter_add_tag_value (
      GST_TAG_SETTER (self), GST_TAG_MERGE_REPLACE, EXIF_MUX_TAG_SNAPSHOT, &value);
  g_value_unset (&value);

  if (request.changed)
    state.setter_tags = std::move (request.taken);
  return request.changed;
}

static std::optional<std::string>
tag_string (const GstTagList *list, const gchar *tag)
{
  const gchar *value = nullptr;
  if (list != nullptr && gst_tag_list_peek_string_index (list, tag, 0, &value) && value != nullptr)
    return std::string (value);
  return std::nullopt;
}

static std::optional<double>
tag_double (const GstTagList *list, const gchar *tag)
{
  gdouble value = 0.0;
  if (list != nullptr && gst_tag_list_get_double_index (list, tag, 0, &value))
    return value;
  return std::nullopt;
}

/* EXIF dates are local time without a zone, "YYYY:MM:DD HH:MM:SS"; parts the
 * tag does not give are written as zero. */
static std::optional<std::string>
tag_date_time (const GstTagList *list)
{
  GstDateTime *raw = nullptr;
  if (list == nullptr || !gst_tag_list_get_date_time_index (list, GST_TAG_DATE_TIME, 0, &raw))
    return std::nullopt;
  g_autoptr (GstDateTime) date_time = raw;
  if (!gst_date_time_has_day (date_time))
    return std::nullopt;

  gint hour = 0, minute = 0, second = 0;
  if (gst_date_time_has_time (date_time)) {
    hour = gst_date_time_get_hour (date_time);
    minute = gst_date_time_get_minute (date_time);
    if (gst_date_time_has_second (date_time))
      second = gst_date_time_get_second (date_time);
  }
  gchar text[32];
  g_snprintf (text, sizeof (text), "%04d:%02d:%02d %02d:%02d:%02d",
      gst_date_time_get_year (date_time), gst_date_time_get_month (date_time),
      gst_date_time_get_day (date_time), hour, minute, second);
  return std::string (text);
}

/* Brings the tag-derived fields up to date with the setter and stream tags;
 * bumps the generation when they changed. */
static void
refresh_tags (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;

  const GstTagMergeMode mode = gst_tag_setter_get_tag_merge_mode (GST_TAG_SETTER (self));
  const bool setter_changed = take_setter_snapshot (self);
  if (!setter_changed && !state.tags_dirty && mode == state.merge_mode)
    return;

  state.merge_mode = mode;
  state.tags_dirty = false;

  TagListPtr merged (gst_tag_list_merge (state.setter_tags.get (), state.stream_tags.get (), mode));
  const GstTagList *tags = merged.get ();

  TagFields fields;
  fields.make = tag_string (tags, GST_TAG_DEVICE_MANUFACTURER);
  fields.model = tag_string (tags, GST_TAG_DEVICE_MODEL);
  fields.software = tag_string (tags, GST_TAG_APPLICATION_NAME);
  fields.serial = tag_string (tags, GST_EXIF_MUX_TAG_SERIAL);
  fields.date_time = tag_date_time (tags);
  fields.latitude = tag_double (tags, GST_TAG_GEO_LOCATION_LATITUDE);
  fields.longitude = tag_double (tags, GST_TAG_GEO_LOCATION_LONGITUDE);
  fields.altitude = tag_double (tags, GST_TAG_GEO_LOCATION_ELEVATION);
  fields.direction = tag_double (tags, GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION);
  /* The block depends on these fields only. (A NaN tag never compares
   * equal and so costs a new block per frame; it is left out all the same.) */
  if (fields == state.tag_fields)
    return;
  state.tag_fields = std::move (fields);
  state.tag_generation++;

  GST_DEBUG_OBJECT (self, "tags now %" GST_PTR_FORMAT, static_cast<const void *> (tags));
}

static bool
object_has_fix_properties (GObject *object)
{
  struct
  {
    const gchar *name;
    GType type;
  } const wanted[] = {
    { "geolocation-pos", GST_TYPE_ARRAY },
    { "geolocation-heading", G_TYPE_DOUBLE },
    { "geolocation-valid-pos", G_TYPE_BOOLEAN },
    { "geolocation-valid-heading", G_TYPE_BOOLEAN },
  };
  for (const auto &property : wanted) {
    GParamSpec *spec = g_object_class_find_property (G_OBJECT_GET_CLASS (object), property.name);
    if (spec == nullptr || spec->value_type != property.type || !(spec->flags & G_PARAM_READABLE))
      return false;
  }
  return true;
}

/* Reads the fix from the geolocation object, if there is one, into @geo: the
 * object then decides latitude, longitude and direction, each left out when
 * its flag is not set. */
static void
apply_geolocation (GstExifMux *self, GeoFields &geo)
{
  ObjectPtr object;
  {
    ObjectLocker lock (self);
    if (self->state->geolocation)
      object.reset (G_OBJECT (g_object_ref (self->state->geolocation.get ())));
  }
  if (!object)
    return;

  gboolean valid_pos = FALSE, valid_heading = FALSE;
  gdouble heading = 0.0;
  g_object_get (object.get (), "geolocation-valid-pos", &valid_pos, "geolocation-valid-heading",
      &valid_heading, "geolocation-heading", &heading, nullptr);

  geo.latitude.reset ();
  geo.longitude.reset ();
  geo.direction.reset ();

  if (valid_pos) {
    GValue pos = G_VALUE_INIT;
    g_value_init (&pos, GST_TYPE_ARRAY);
    g_object_get_property (object.get (), "geolocation-pos", &pos);
    if (gst_value_array_get_size (&pos) == 2) {
      const GValue *lat = gst_value_array_get_value (&pos, 0);
      const GValue *lon = gst_value_array_get_value (&pos, 1);
      if (G_VALUE_HOLDS_DOUBLE (lat) && G_VALUE_HOLDS_DOUBLE (lon)) {
        geo.latitude = g_value_get_double (lat);
        geo.longitude = g_value_get_double (lon);
      }
    }
    g_value_unset (&pos);
  }
  if (valid_heading)
    geo.direction = heading;
}

/* Leaves out a value its field cannot hold, posting one warning message when
 * that starts to happen. */
static void
check_value (GstExifMux *self, std::optional<double> &value, gboolean (*valid) (gdouble),
    WarnBit bit, const gchar *what, unsigned &invalid)
{
  if (!value || valid (*value))
    return;
  invalid |= bit;
  if (!(self->state->warned & bit))
    GST_ELEMENT_WARNING (self, STREAM, FORMAT,
        ("The %s %g is not valid; it is left out of the EXIF block.", what, *value),
        ("value %g out of range or not finite", *value));
  value.reset ();
}

/* Returns FALSE only when libexif could not encode the block. */
static gboolean
update_block (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;

  refresh_tags (self);

  GeoFields geo{ state.tag_fields.latitude, state.tag_fields.longitude, state.tag_fields.altitude,
    state.tag_fields.direction };
  apply_geolocation (self, geo);

  unsigned invalid = 0;
  check_value (
      self, geo.latitude, exif_block_latitude_is_valid, WARN_LATITUDE, "latitude", invalid);
  check_value (
      self, geo.longitude, exif_block_longitude_is_valid, WARN_LONGITUDE, "longitude", invalid);
  check_value (
      self, geo.altitude, exif_block_altitude_is_valid, WARN_ALTITUDE, "elevation", invalid);
  check_value (self, geo.direction, exif_block_img_direction_is_valid, WARN_DIRECTION,
      "capture direction", invalid);
  state.warned = (state.warned & WARN_SHORTENED) | invalid;

  if (state.block && state.block_generation == state.tag_generation && state.block_geo == geo)
    return TRUE;

  const TagFields &tags = state.tag_fields;
  auto c_str = [] (const std::optional<std::string> &s) { return s ? s->c_str () : nullptr; };
  ExifBlockFields fields = {};
  fields.make = c_str (tags.make);
  fields.model = c_str (tags.model);
  fields.software = c_str (tags.software);
  fields.body_serial_number = c_str (tags.serial);
  fields.date_time_original = c_str (tags.date_time);
  fields.has_latitude = geo.latitude.has_value ();
  fields.latitude = geo.latitude.value_or (0.0);
  fields.has_longitude = geo.longitude.has_value ();
  fields.longitude = geo.longitude.value_or (0.0);
  fields.has_altitude = geo.altitude.has_value ();
  fields.altitude = geo.altitude.value_or (0.0);
  fields.has_img_direction = geo.direction.has_value ();
  fields.img_direction = geo.direction.value_or (0.0);

  /* The head shares the block's bytes no longer: frames already pushed keep
   * their own copy, so the block may be rewritten. */
  state.head.reset ();

  /* A fix that moves changes only GPS numbers: rewriting them in place
   * costs far less than encoding the block again. */
  if (state.block && state.block_generation == state.tag_generation &&
      exif_block_update_gps (state.block.get (), state.block_size, &fields)) {
    state.block_geo = geo;
    GST_LOG_OBJECT (self, "rewrote the GPS values of the EXIF block");
    return TRUE;
  }

  gsize size = 0;
  gboolean shortened = FALSE;
  guint8 *block = exif_block_encode (&fields, &size, &shortened);
  if (block == nullptr) {
    state.block.reset ();
    return FALSE;
  }

  if (!shortened)
    state.warned &= ~WARN_SHORTENED;
  else if (!(state.warned & WARN_SHORTENED)) {
    state.warned |= WARN_SHORTENED;
    GST_ELEMENT_WARNING (self, STREAM, FORMAT,
        ("Tag strings are too long for one EXIF block; they were shortened."),
        ("the block's payload is limited to %d bytes", EXIF_BLOCK_MAX_PAYLOAD));
  }

  state.block.reset (block);
  state.block_size = size;
  state.block_generation = state.tag_generation;
  state.block_geo = geo;
  GST_DEBUG_OBJECT (self, "encoded a new EXIF block of %" G_GSIZE_FORMAT " bytes", size);
  return TRUE;
}

/* Makes sure state.head holds SOI, the frame's JFIF segment and the block. */
static bool
update_head (GstExifMux *self, const guint8 *jfif, gsize jfif_size)
{
  GstExifMuxState &state = *self->state;
  if (state.head && state.head_jfif.size () == jfif_size &&
      std::memcmp (state.head_jfif.data (), jfif, jfif_size) == 0)
    return true;

  static const guint8 soi[] = { 0xff, 0xd8 };
  const gsize size = sizeof (soi) + jfif_size + state.block_size;
  MemoryPtr head (gst_allocator_alloc (nullptr, size, nullptr));
  if (!head)
    return false;
  GstMapInfo map;
  if (!gst_memory_map (head.get (), &map, GST_MAP_WRITE))
    return false;
  std::memcpy (map.data, soi, sizeof (soi));
  std::memcpy (map.data + sizeof (soi), jfif, jfif_size);
  std::memcpy (map.data + sizeof (soi) + jfif_size, state.block.get (), state.block_size);
  gst_memory_unmap (head.get (), &map);
  /* Shared by many buffers: nobody downstream may write into it. */
  GST_MINI_OBJECT_FLAG_SET (head.get (), GST_MEMORY_FLAG_READONLY);

  state.head = std::move (head);
  state.head_jfif.assign (jfif, jfif + jfif_size);
  return true;
}

/* Output: the shared head (SOI, the input's leading JFIF APP0, our APP1),
 * then the kept runs of the input header and the scan, as shares of the
 * input's memory. */
static GstBuffer *
build_output (
    GstExifMux *self, GstBuffer *input, const BufferMapping &map, const JpegHeaderLayout &layout)
{
  GstExifMuxState &state = *self->state;

  if (!update_head (self, map.data () + layout.jfif.offset, layout.jfif.size))
    return nullptr;

  BufferPtr output (gst_buffer_new ());
  gst_buffer_append_memory (output.get (), gst_memory_ref (state.head.get ()));

  /* Timestamps are only copied by a copy starting at offset 0, so buffer
   * metadata and memory are copied separately. */
  if (!gst_buffer_copy_into (output.get (), input,
          GstBufferCopyFlags (
              GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS | GST_BUFFER_COPY_META),
          0, -1))
    return nullptr;

  for (guint i = 0; i < layout.n_kept; i++) {
    const JpegSpan &run = layout.kept[i];
    const bool last = i + 1 == layout.n_kept;
    const gsize size = last ? map.size () - run.offset : run.size;
    if (size == 0)
      continue;
    if (!gst_buffer_copy_into (output.get (), input, GST_BUFFER_COPY_MEMORY, run.offset, size))
      return nullptr;
  }
  return output.release ();
}

static GstFlowReturn
gst_exif_mux_chain (GstPad *, GstObject *parent, GstBuffer *raw_input)
{
  GstExifMux *self = GST_EXIF_MUX (parent);
  BufferPtr input (raw_input);
  GstBuffer *output = nullptr;
  JpegHeaderLayout layout;

  {
    BufferMapping map (input.get ());
    if (!map.mapped ())
      goto map_failed;
    if (!jpeg_header_parse (map.data (), map.size (), &layout))
      goto bad_header;
    if (!update_block (self))
      goto encode_failed;
    output = build_output (self, input.get (), map, layout);
    if (output == nullptr)
      goto output_failed;
  }

  GST_LOG_OBJECT (self,
      "frame of %" G_GSIZE_FORMAT " bytes, %u EXIF block(s) removed, scan at %" G_GSIZE_FORMAT
      ", out %" G_GSIZE_FORMAT " bytes",
      gst_buffer_get_size (input.get ()), layout.n_exif, layout.sos_offset,
      gst_buffer_get_size (output));
  return gst_pad_push (self->srcpad, output);

map_failed:
  GST_ELEMENT_ERROR (
      self, RESOURCE, READ, ("Could not read the frame."), ("failed to map the input buffer"));
  return GST_FLOW_ERROR;
bad_header:
  GST_ELEMENT_ERROR (self, STREAM, FORMAT, ("Invalid JPEG frame: %s.", layout.error),
      ("input buffer of %" G_GSIZE_FORMAT " bytes", gst_buffer_get_size (input.get ())));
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

static gboolean
gst_exif_mux_sink_event (GstPad *pad, GstObject *parent, GstEvent *event)
{
  GstExifMux *self = GST_EXIF_MUX (parent);

  if (GST_EVENT_TYPE (event) == GST_EVENT_TAG) {
    /* Serialized, so under the stream lock like the chain function. */
    GstExifMuxState &state = *self->state;
    GstTagList *list = nullptr;
    gst_event_parse_tag (event, &list);
    if (!state.stream_tags)
      state.stream_tags.reset (gst_tag_list_new_empty ());
    gst_tag_list_insert (state.stream_tags.get (), list, GST_TAG_MERGE_REPLACE);
    state.tags_dirty = true;
    GST_DEBUG_OBJECT (self, "stream tags %" GST_PTR_FORMAT, static_cast<void *> (list));
  }
  return gst_pad_event_default (pad, parent, event);
}

static GstStateChangeReturn
gst_exif_mux_change_state (GstElement *element, GstStateChange transition)
{
  GstExifMux *self = GST_EXIF_MUX (element);

  GstStateChangeReturn ret =
      GST_ELEMENT_CLASS (gst_exif_mux_parent_class)->change_state (element, transition);
  if (ret == GST_STATE_CHANGE_FAILURE)
    return ret;

  /* The pads are inactive by now, so no streaming thread uses the state. */
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY)
    self->state->reset ();
  return ret;
}

static void
gst_exif_mux_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  GstExifMux *self = GST_EXIF_MUX (object);

  switch (prop_id) {
    case PROP_GEOLOCATION: {
      GObject *geolocation = G_OBJECT (g_value_get_object (value));
      if (geolocation != nullptr && !object_has_fix_properties (geolocation)) {
        g_warning ("%s: refusing a %s as \"geolocation\": it lacks the properties "
                   "\"geolocation-pos\", \"geolocation-heading\", \"geolocation-valid-pos\" "
                   "and \"geolocation-valid-heading\"",
            GST_OBJECT_NAME (self), G_OBJECT_TYPE_NAME (geolocation));
        break;
      }
      ObjectPtr previous (geolocation ? G_OBJECT (g_object_ref (geolocation)) : nullptr);
      {
        ObjectLocker lock (self);
        std::swap (previous, self->state->geolocation);
      }
      /* The old object is released here, outside the lock. */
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

  switch (prop_id) {
    case PROP_GEOLOCATION: {
      ObjectLocker lock (self);
      g_value_set_object (value, self->state->geolocation.get ());
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
gst_exif_mux_dispose (GObject *object)
{
  GstExifMux *self = GST_EXIF_MUX (object);

  ObjectPtr geolocation;
  {
    ObjectLocker lock (self);
    std::swap (geolocation, self->state->geolocation);
  }
  geolocation.reset ();

  G_OBJECT_CLASS (gst_exif_mux_parent_class)->dispose (object);
}

static void
gst_exif_mux_finalize (GObject *object)
{
  GstExifMux *self = GST_EXIF_MUX (object);

  delete self->state;
  self->state = nullptr;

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
   * An object holding the current fix, read at every frame: any object with
   * the properties "geolocation-pos" (an array of latitude and longitude),
   * "geolocation-heading", "geolocation-valid-pos" and
   * "geolocation-valid-heading". When set, it gives the GPS position and
   * image direction in place of the geo-location tags.
   */
  g_object_class_install_property (gobject_class, PROP_GEOLOCATION,
      g_param_spec_object ("geolocation", "Geolocation",
          "Object holding the current geolocation fix, read at every frame", G_TYPE_OBJECT,
          GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  gst_element_class_add_static_pad_template (element_class, &sink_template);
  gst_element_class_add_static_pad_template (element_class, &src_template);
  gst_element_class_set_static_metadata (element_class, "EXIF writer", "Muxer/Formatter/Metadata",
      "Writes device identity and geolocation into the EXIF block of each JPEG frame",
      "The libvantrel authors");

  element_class->change_state = GST_DEBUG_FUNCPTR (gst_exif_mux_change_state);
}

static void
gst_exif_mux_init (GstExifMux *self)
{
  self->state = new GstExifMuxState ();

  self->sinkpad = gst_pad_new_from_static_template (&sink_template, "sink");
  gst_pad_set_chain_function (self->sinkpad, GST_DEBUG_FUNCPTR (gst_exif_mux_chain));
  gst_pad_set_event_function (self->sinkpad, GST_DEBUG_FUNCPTR (gst_exif_mux_sink_event));
  GST_PAD_SET_PROXY_CAPS (self->sinkpad);
  GST_PAD_SET_PROXY_ALLOCATION (self->sinkpad);
  gst_element_add_pad (GST_ELEMENT (self), self->sinkpad);

  self->srcpad = gst_pad_new_from_static_template (&src_template, "src");
  GST_PAD_SET_PROXY_CAPS (self->srcpad);
  gst_element_add_pad (GST_ELEMENT (self), self->srcpad);
}
