/* exifmux tests: the element driven by GstHarness, its output read by libexif
 * Copyright (C) 2026 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vantreldata.h"

#include "../position.h"

#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>
#include <libexif/exif-data.h>

#define SERIAL_TAG "exif-mux-serial"

/* ---- fixtures ---------------------------------------------------------- */

/* One real JPEG frame from jpegenc, small so that the suite stays quick. */
static GstBuffer *
make_jpeg (void)
{
  GstHarness *src = gst_harness_new_parse (
      "videotestsrc num-buffers=1 pattern=ball ! video/x-raw,width=64,height=48 ! jpegenc");
  gst_harness_play (src);
  GstBuffer *frame = gst_harness_pull (src);
  fail_unless (frame != NULL);
  gst_harness_teardown (src);
  return frame;
}

/* A frame that already carries EXIF, as jifmux writes it. */
static GstBuffer *
make_jifmux_jpeg (void)
{
  GstHarness *src = gst_harness_new_parse (
      "videotestsrc num-buffers=1 ! video/x-raw,width=64,height=48 ! jpegenc ! "
      "taginject tags=\"device-model=Old,device-manufacturer=Old\" ! jifmux");
  gst_harness_play (src);
  GstBuffer *frame = gst_harness_pull (src);
  fail_unless (frame != NULL);
  gst_harness_teardown (src);
  return frame;
}

static GstHarness *
new_exifmux (void)
{
  GstHarness *h = gst_harness_new ("exifmux");
  gst_harness_set_src_caps_str (h, "image/jpeg,width=64,height=48,framerate=30/1");
  GstBus *bus = gst_bus_new ();
  gst_element_set_bus (h->element, bus);
  gst_object_unref (bus);
  return h;
}

/* Queued messages hold references to the element, which holds the bus: drop
 * them, or the three keep each other alive. */
static void
teardown_exifmux (GstHarness *h)
{
  GstBus *bus = gst_element_get_bus (h->element);
  gst_bus_set_flushing (bus, TRUE);
  gst_object_unref (bus);
  gst_harness_teardown (h);
}

/* Number of messages of @type on the element's bus; pops them. */
static guint
pop_messages (GstHarness *h, GstMessageType type, GError **first_error)
{
  GstBus *bus = gst_element_get_bus (h->element);
  guint n = 0;
  GstMessage *message;
  while ((message = gst_bus_pop_filtered (bus, type)) != NULL) {
    if (n == 0 && first_error != NULL) {
      if (type == GST_MESSAGE_ERROR)
        gst_message_parse_error (message, first_error, NULL);
      else
        gst_message_parse_warning (message, first_error, NULL);
    }
    n++;
    gst_message_unref (message);
  }
  gst_object_unref (bus);
  return n;
}

/* Pushes a copy of @frame and returns what comes out. */
static GstBuffer *
push_pull (GstHarness *h, GstBuffer *frame)
{
  fail_unless_equals_int (gst_harness_push (h, gst_buffer_copy (frame)), GST_FLOW_OK);
  GstBuffer *out = gst_harness_pull (h);
  fail_unless (out != NULL);
  return out;
}

/* The EXIF of @buffer as libexif reads it. */
static ExifData *
read_exif (GstBuffer *buffer)
{
  GstMapInfo map;
  fail_unless (gst_buffer_map (buffer, &map, GST_MAP_READ));
  /* With every libexif option off: its default fix-ups on load would add
   * the fields EXIF calls mandatory and hide what was really written. */
  ExifData *exif = exif_data_new ();
  fail_unless (exif != NULL);
  for (unsigned option = EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS;
       option <= EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE; option <<= 1)
    exif_data_unset_option (exif, static_cast<ExifDataOption> (option));
  exif_data_load_data (exif, map.data, map.size);
  gst_buffer_unmap (buffer, &map);
  return exif;
}

static std::string
exif_string (ExifData *exif, ExifIfd ifd, ExifTag tag, bool *present = nullptr)
{
  ExifEntry *entry = exif_content_get_entry (exif->ifd[ifd], tag);
  if (present != nullptr)
    *present = entry != NULL;
  if (entry == NULL)
    return "";
  fail_unless_equals_int (entry->format, EXIF_FORMAT_ASCII);
  return std::string (reinterpret_cast<const char *> (entry->data),
      strnlen (reinterpret_cast<const char *> (entry->data), entry->size));
}

/* Fails unless the ASCII field holds exactly @expected. */
#define check_string(exif, ifd, tag, expected)                                                     \
  do {                                                                                             \
    std::string check_value_ = exif_string (exif, ifd, ExifTag (tag));                             \
    fail_unless_equals_string (check_value_.c_str (), expected);                                   \
  } while (0)

static bool
exif_has (ExifData *exif, ExifIfd ifd, int tag)
{
  return exif_content_get_entry (exif->ifd[ifd], ExifTag (tag)) != NULL;
}

static double
exif_rational (ExifData *exif, ExifIfd ifd, int tag, unsigned index)
{
  ExifEntry *entry = exif_content_get_entry (exif->ifd[ifd], ExifTag (tag));
  fail_unless (entry != NULL);
  fail_unless_equals_int (entry->format, EXIF_FORMAT_RATIONAL);
  fail_unless (index < entry->components);
  ExifRational r = exif_get_rational (entry->data + 8 * index, exif_data_get_byte_order (exif));
  fail_unless (r.denominator != 0);
  return double (r.numerator) / double (r.denominator);
}

/* A signed coordinate from its Ref and degrees/minutes/seconds. */
static double
exif_coordinate (ExifData *exif, int ref_tag, int value_tag, const char *negative)
{
  std::string ref = exif_string (exif, EXIF_IFD_GPS, ExifTag (ref_tag));
  double value = exif_rational (exif, EXIF_IFD_GPS, value_tag, 0) +
                 exif_rational (exif, EXIF_IFD_GPS, value_tag, 1) / 60.0 +
                 exif_rational (exif, EXIF_IFD_GPS, value_tag, 2) / 3600.0;
  return ref == negative ? -value : value;
}

/* Scans the header by hand for APP1 segments that start with "Exif\0\0". */
static guint
count_exif_segments (GstBuffer *buffer)
{
  GstMapInfo map;
  fail_unless (gst_buffer_map (buffer, &map, GST_MAP_READ));
  guint n = 0;
  gsize pos = 2;
  while (pos + 4 <= map.size && map.data[pos] == 0xff && map.data[pos + 1] != 0xda) {
    gsize len = (map.data[pos + 2] << 8) | map.data[pos + 3];
    if (map.data[pos + 1] == 0xe1 && pos + 10 <= map.size &&
        memcmp (map.data + pos + 4, "Exif\0", 6) == 0)
      n++;
    pos += 2 + len;
  }
  gst_buffer_unmap (buffer, &map);
  return n;
}

/* A stand-in fix object of the test's own: any object with these four
 * properties must be accepted. */
#define TEST_TYPE_FIX (test_fix_get_type ())
G_DECLARE_FINAL_TYPE (TestFix, test_fix, TEST, FIX, GObject)

struct _TestFix
{
  GObject parent;
  gdouble pos[2];
  gdouble heading;
  gboolean valid_pos;
  gboolean valid_heading;
};

G_DEFINE_TYPE (TestFix, test_fix, G_TYPE_OBJECT)

static void
test_fix_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  TestFix *self = TEST_FIX (object);
  switch (id) {
    case 1:
      self->pos[0] = g_value_get_double (gst_value_array_get_value (value, 0));
      self->pos[1] = g_value_get_double (gst_value_array_get_value (value, 1));
      break;
    case 2:
      self->heading = g_value_get_double (value);
      break;
    case 3:
      self->valid_pos = g_value_get_boolean (value);
      break;
    case 4:
      self->valid_heading = g_value_get_boolean (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

static void
test_fix_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  TestFix *self = TEST_FIX (object);
  switch (id) {
    case 1:
      for (double v : self->pos) {
        GValue element = G_VALUE_INIT;
        g_value_init (&element, G_TYPE_DOUBLE);
        g_value_set_double (&element, v);
        gst_value_array_append_value (value, &element);
        g_value_unset (&element);
      }
      break;
    case 2:
      g_value_set_double (value, self->heading);
      break;
    case 3:
      g_value_set_boolean (value, self->valid_pos);
      break;
    case 4:
      g_value_set_boolean (value, self->valid_heading);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

static void
test_fix_class_init (TestFixClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->set_property = test_fix_set_property;
  object_class->get_property = test_fix_get_property;
  GParamFlags flags = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (object_class, 1,
      gst_param_spec_array ("geolocation-pos", "pos", "pos",
          g_param_spec_double ("v", "v", "v", -DBL_MAX, DBL_MAX, 0, flags), flags));
  g_object_class_install_property (
      object_class, 2, g_param_spec_double ("geolocation-heading", "h", "h", 0, 360, 0, flags));
  g_object_class_install_property (
      object_class, 3, g_param_spec_boolean ("geolocation-valid-pos", "vp", "vp", FALSE, flags));
  g_object_class_install_property (object_class, 4,
      g_param_spec_boolean ("geolocation-valid-heading", "vh", "vh", FALSE, flags));
}

static void
test_fix_init (TestFix *)
{}

/* An object with only some of the properties, and of the wrong type. */
#define TEST_TYPE_NOT_A_FIX (test_not_a_fix_get_type ())
G_DECLARE_FINAL_TYPE (TestNotAFix, test_not_a_fix, TEST, NOT_A_FIX, GObject)
struct _TestNotAFix
{
  GObject parent;
};
G_DEFINE_TYPE (TestNotAFix, test_not_a_fix, G_TYPE_OBJECT)

static void
test_not_a_fix_get_property (GObject *, guint, GValue *value, GParamSpec *)
{
  g_value_set_string (value, "x");
}

static void
test_not_a_fix_class_init (TestNotAFixClass *klass)
{
  G_OBJECT_CLASS (klass)->get_property = test_not_a_fix_get_property;
  /* Right name, wrong type: a string where an array belongs. */
  g_object_class_install_property (G_OBJECT_CLASS (klass), 1,
      g_param_spec_string ("geolocation-pos", "p", "p", NULL,
          GParamFlags (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
}

static void
test_not_a_fix_init (TestNotAFix *)
{}

static void
set_fix (GObject *fix, double lat, double lon, gboolean valid_pos, double heading,
    gboolean valid_heading)
{
  test_set_position (fix, lat, lon);
  g_object_set (fix, "geolocation-heading", heading, "geolocation-valid-pos", valid_pos,
      "geolocation-valid-heading", valid_heading, NULL);
}

/* ---- the plug-in ------------------------------------------------------- */

GST_START_TEST (test_plugin_registers_serial_tag)
{
  GstPlugin *plugin = gst_plugin_load_by_name ("exifmux");
  fail_unless (plugin != NULL);
  gst_object_unref (plugin);

  /* Loading alone registers the tag; no element has been made. */
  fail_unless (gst_tag_exists (SERIAL_TAG));
  fail_unless_equals_int (gst_tag_get_type (SERIAL_TAG), G_TYPE_STRING);
  fail_unless_equals_int (gst_tag_get_flag (SERIAL_TAG), GST_TAG_FLAG_META);
}
GST_END_TEST;

GST_START_TEST (test_element_interface)
{
  GstElement *element = gst_element_factory_make ("exifmux", NULL);
  fail_unless (element != NULL);
  fail_unless (GST_IS_TAG_SETTER (element));

  GParamSpec *spec = g_object_class_find_property (G_OBJECT_GET_CLASS (element), "geolocation");
  fail_unless (spec != NULL);
  fail_unless (G_IS_PARAM_SPEC_OBJECT (spec));
  fail_unless ((spec->flags & G_PARAM_READWRITE) == G_PARAM_READWRITE);
  GObject *geolocation = (GObject *)0x1;
  g_object_get (element, "geolocation", &geolocation, NULL);
  fail_unless (geolocation == NULL);

  for (const gchar *name : { "sink", "src" }) {
    GstPad *pad = gst_element_get_static_pad (element, name);
    fail_unless (pad != NULL);
    GstCaps *caps = gst_pad_get_pad_template_caps (pad);
    GstCaps *jpeg = gst_caps_from_string ("image/jpeg");
    fail_unless (gst_caps_is_equal (caps, jpeg));
    gst_caps_unref (jpeg);
    gst_caps_unref (caps);
    fail_unless_equals_int (GST_PAD_TEMPLATE_PRESENCE (GST_PAD_PAD_TEMPLATE (pad)), GST_PAD_ALWAYS);
    gst_object_unref (pad);
  }
  gst_object_unref (element);
}
GST_END_TEST;

/* ---- tags to fields ---------------------------------------------------- */

struct StringCase
{
  const gchar *tag;
  ExifIfd ifd;
  ExifTag field;
};

static const StringCase string_cases[] = {
  { GST_TAG_DEVICE_MANUFACTURER, EXIF_IFD_0, EXIF_TAG_MAKE },
  { GST_TAG_DEVICE_MODEL, EXIF_IFD_0, EXIF_TAG_MODEL },
  { GST_TAG_APPLICATION_NAME, EXIF_IFD_0, EXIF_TAG_SOFTWARE },
  { SERIAL_TAG, EXIF_IFD_EXIF, EXIF_TAG_BODY_SERIAL_NUMBER },
};

/* Each string tag alone gives its field and nothing else: no other string
 * field, and no GPS block. */
GST_START_TEST (test_string_tag_to_field)
{
  const StringCase &c = string_cases[__i__];
  GstBuffer *frame = make_jpeg ();
  GstHarness *h = new_exifmux ();
  gst_tag_setter_add_tags (
      GST_TAG_SETTER (h->element), GST_TAG_MERGE_REPLACE, c.tag, "Vålue 1", NULL);

  GstBuffer *out = push_pull (h, frame);
  ExifData *exif = read_exif (out);
  check_string (exif, c.ifd, c.field, "Vålue 1");
  for (const StringCase &other : string_cases)
    if (&other != &c)
      fail_if (exif_has (exif, other.ifd, other.field), "%s written", other.tag);
  fail_unless_equals_int (exif->ifd[EXIF_IFD_GPS]->count, 0);
  fail_if (exif_has (exif, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL));

  exif_data_unref (exif);
  gst_buffer_unref (out);
  gst_buffer_unref (frame);
  teardown_exifmux (h);
}
GST_END_TEST;

struct GpsCase
{
  const gchar *name;
  double latitude, longitude;
  const char *lat_ref, *lon_ref;
};

/* The sign survives for every magnitude, including below one degree, and the
 * degrees/minutes/seconds keep 1e-7 degrees. */
static const GpsCase gps_cases[] = {
  { "south below one degree", -0.5, -0.25, "S", "W" },
  { "tiny negatives", -0.0000001, -0.0000003, "S", "W" },
  { "north east", 48.1372634, 11.5754687, "N", "E" },
  { "near the limits", 89.9999999, -179.9999999, "N", "W" },
  { "exact limits", -90.0, 180.0, "S", "E" },
  { "zero", 0.0, 0.0, "N", "E" },
  { "minutes carry", 10.9999999999, -20.99999999999, "N", "W" },
};

GST_START_TEST (test_gps_tags_to_fields)
{
  const GpsCase &c = gps_cases[__i__];
  GstBuffer *frame = make_jpeg ();
  GstHarness *h = new_exifmux ();
  gst_tag_setter_add_tags (GST_TAG_SETTER (h->element), GST_TAG_MERGE_REPLACE,
      GST_TAG_GEO_LOCATION_LATITUDE, c.latitude, GST_TAG_GEO_LOCATION_LONGITUDE, c.longitude, NULL);

  GstBuffer *out = push_pull (h, frame);
  ExifData *exif = read_exif (out);

  ExifEntry *version =
      exif_content_get_entry (exif->ifd[EXIF_IFD_GPS], ExifTag (EXIF_TAG_GPS_VERSION_ID));
  fail_unless (version != NULL, "%s", c.name);
  fail_unless_equals_int (version->format, EXIF_FORMAT_BYTE);
  fail_unless_equals_int (version->components, 4);
  fail_unless (memcmp (version->data, "\2\3\0\0", 4) == 0);

  check_string (exif, EXIF_IFD_GPS, ExifTag (EXIF_TAG_GPS_LATITUDE_REF), c.lat_ref);
  check_string (exif, EXIF_IFD_GPS, ExifTag (EXIF_TAG_GPS_LONGITUDE_REF), c.lon_ref);
  double lat = exif_coordinate (exif, EXIF_TAG_GPS_LATITUDE_REF, EXIF_TAG_GPS_LATITUDE, "S");
  double lon = exif_coordinate (exif, EXIF_TAG_GPS_LONGITUDE_REF, EXIF_TAG_GPS_LONGITUDE, "W");
  fail_unless (std::fabs (lat - c.latitude) < 1e-7, "%s: latitude %.10f", c.name, lat);
  fail_unless (std::fabs (lon - c.longitude) < 1e-7, "%s: longitude %.10f", c.name, lon);
  /* Minutes and seconds stay below 60. */
  for (int tag : { EXIF_TAG_GPS_LATITUDE, EXIF_TAG_GPS_LONGITUDE }) {
    fail_unless (exif_rational (exif, EXIF_IFD_GPS, tag, 1) < 60.0);
    fail_unless (exif_rational (exif, EXIF_IFD_GPS, tag, 2) < 60.0);
  }
  fail_if (exif_has (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE));
  fail_if (exif_has (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION));
  fail_unless_equals_int (exif->ifd[EXIF_IFD_0]->count, 0);

  exif_data_unref (exif);
  gst_buffer_unref (out);
  gst_buffer_unref (frame);
  teardown_exifmux (h);
}
GST_END_TEST;

struct AltitudeCase
{
  double elevation;
  guint8 ref;
};

static const AltitudeCase altitude_cases[] = {
  { 519.25, 0 },
  { -12.5, 1 },
  { 0.0, 0 },
};

GST_START_TEST (test_elevation_direction_and_date)
{
  const AltitudeCase &c = altitude_cases[__i__];
  GstBuffer *frame = make_jpeg ();
  GstHarness *h = new_exifmux ();
  GstDateTime *when = gst_date_time_new (0.0, 2024, 2, 29, 23, 59, 58.0);
  gst_tag_setter_add_tags (GST_TAG_SETTER (h->element), GST_TAG_MERGE_REPLACE,
      GST_TAG_GEO_LOCATION_ELEVATION, c.elevation, GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION, 271.125,
      GST_TAG_DATE_TIME, when, NULL);
  gst_date_time_unref (when);

  GstBuffer *out = push_pull (h, frame);
  ExifData *exif = read_exif (out);

  fail_unless (exif_has (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_VERSION_ID));
  ExifEntry *ref =
      exif_content_get_entry (exif->ifd[EXIF_IFD_GPS], ExifTag (EXIF_TAG_GPS_ALTITUDE_REF));
  fail_unless (ref != NULL);
  fail_unless_equals_int (ref->format, EXIF_FORMAT_BYTE);
  fail_unless_equals_int (ref->data[0], c.ref);
  fail_unless (std::fabs (exif_rational (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE, 0) -
                          std::fabs (c.elevation)) < 1e-3);
  check_string (exif, EXIF_IFD_GPS, ExifTag (EXIF_TAG_GPS_IMG_DIRECTION_REF), "T");
  fail_unless (std::fabs (exif_rational (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION, 0) -
                          271.125) < 1e-6);
  check_string (exif, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2024:02:29 23:59:58");
  fail_if (exif_has (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE));
  fail_if (exif_has (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE));

  exif_data_unref (exif);
  gst_buffer_unref (out);
  gst_buffer_unref (frame);
  teardown_exifmux (h);
}
GST_END_TEST;

/* No tags at all still gives one (empty) EXIF block: the frame's old one is
 * gone and nothing is invented. */
GST_START_TEST (test_no_tags)
{
  GstBuffer *frame = make_jpeg ();
  GstHarness *h = new_exifmux ();
  GstBuffer *out = push_pull (h, frame);
  fail_unless_equals_int (count_exif_segments (out), 1);
  ExifData *exif = read_exif (out);
  for (int ifd = 0; ifd < EXIF_IFD_COUNT; ifd++)
    fail_unless_equals_int (exif->ifd[ifd]->count, 0);
  exif_data_unref (exif);
  gst_buffer_unref (out);
  gst_buffer_unref (frame);
  teardown_exifmux (h);
}
GST_END_TEST;

/* ---- merging setter and stream tags ------------------------------------ */

struct MergeCase
{
  GstTagMergeMode mode;
  const char *make;     /* expected Make: setter "Setter", stream "Stream" */
  const char *model;    /* only the stream has a model */
  const char *software; /* only the setter has software */
};

static const MergeCase merge_cases[] = {
  { GST_TAG_MERGE_KEEP, "Setter", "StreamModel", "SetterSoftware" },
  { GST_TAG_MERGE_REPLACE, "Stream", "StreamModel", "SetterSoftware" },
  { GST_TAG_MERGE_REPLACE_ALL, "Stream", "StreamModel", nullptr },
  { GST_TAG_MERGE_KEEP_ALL, "Setter", nullptr, "SetterSoftware" },
  { GST_TAG_MERGE_APPEND, "Setter", "StreamModel", "SetterSoftware" },
  { GST_TAG_MERGE_PREPEND, "Stream", "StreamModel", "SetterSoftware" },
};

GST_START_TEST (test_setter_and_stream_tags_merge)
{
  const MergeCase &c = merge_cases[__i__];
  GstBuffer *frame = make_jpeg ();
  GstHarness *h = new_exifmux ();
  GstTagSetter *setter = GST_TAG_SETTER (h->element);
  gst_tag_setter_set_tag_merge_mode (setter, c.mode);
  gst_tag_setter_add_tags (setter, GST_TAG_MERGE_REPLACE, GST_TAG_DEVICE_MANUFACTURER, "Setter",
      GST_TAG_APPLICATION_NAME, "SetterSoftware", NULL);
  fail_unless (
      gst_harness_push_event (h, gst_event_new_tag (gst_tag_list_new (GST_TAG_DEVICE_MANUFACTURER,
                                     "Stream", GST_TAG_DEVICE_MODEL, "StreamModel", NULL))));

  GstBuffer *out = push_pull (h, frame);
  ExifData *exif = read_exif (out);
  bool present = false;
  check_string (exif, EXIF_IFD_0, EXIF_TAG_MAKE, c.make);
  std::string model = exif_string (exif, EXIF_IFD_0, EXIF_TAG_MODEL, &present);
  fail_unless_equals_int (present, c.model != nullptr);
  if (c.model)
    fail_unless_equals_string (model.c_str (), c.model);
  std::string software = exif_string (exif, EXIF_IFD_0, EXIF_TAG_SOFTWARE, &present);
  fail_unless_equals_int (present, c.software != nullptr);
  if (c.software)
    fail_unless_equals_string (software.c_str (), c.software);

  exif_data_unref (exif);
  gst_buffer_unref (out);
  gst_buffer_unref (frame);
  teardown_exifmux (h);
}
GST_END_TEST;

/* Tags changed on the setter between frames show in the very next frame;
 * a later tag event changes the stream's part. */
GST_START_TEST (test_tags_change_between_frames)
{
  GstBuffer *frame = make_jpeg ();
  GstHarness *h = new_exifmux ();
  GstTagSetter *setter = GST_TAG_SETTER (h->element);

  const char *makes[] = { "First", "Second", "Third" };
  for (const char *make : makes) {
    gst_tag_setter_add_tags (
        setter, GST_TAG_MERGE_REPLACE, GST_TAG_DEVICE_MANUFACTURER, make, NULL);
    GstBuffer *out = push_pull (h, frame);
    ExifData *exif = read_exif (out);
    check_string (exif, EXIF_IFD_0, EXIF_TAG_MAKE, make);
    exif_data_unref (exif);
    gst_buffer_unref (out);
  }

  gst_tag_setter_reset_tags (setter);
  fail_unless (gst_harness_push_event (
      h, gst_event_new_tag (gst_tag_list_new (GST_TAG_DEVICE_MODEL, "StreamModel", NULL))));
  GstBuffer *out = push_pull (h, frame);
  ExifData *exif = read_exif (out);
  fail_if (exif_has (exif, EXIF_IFD_0, EXIF_TAG_MAKE));
  check_string (exif, EXIF_IFD_0, EXIF_TAG_MODEL, "StreamModel");
  exif_data_unref (exif);
  gst_buffer_unref (out);

  gst_buffer_unref (frame);
  teardown_exifmux (h);
}
GST_END_TEST;

/* The application changes the setter from its own thread while frames flow:
 * every frame carries one of the values written, whole, and once the writer
 * is done the next frame carries its last value. */
GST_START_TEST (test_tags_change_from_another_thread)
{
  GstBuffer *frame = make_jpeg ();
  GstHarness *h = new_exifmux ();
  GstTagSetter *setter = GST_TAG_SETTER (h->element);
  gst_tag_setter_add_tags (setter, GST_TAG_MERGE_REPLACE, GST_TAG_DEVICE_MODEL, "model-0", NULL);

  const int writes = 2000;
  std::thread writer ([setter] () {
    for (int i = 1; i <= writes; i++) {
      g_autofree gchar *model = g_strdup_printf ("model-%d", i);
      gst_tag_setter_add_tags (setter, GST_TAG_MERGE_REPLACE, GST_TAG_DEVICE_MODEL, model,
          GST_TAG_DEVICE_MANUFACTURER, model, NULL);
    }
  });
  for (int frame_no = 0; frame_no < 200; frame_no++) {
    GstBuffer *out = push_pull (h, frame);
    ExifData *exif = read_exif (out);
    std::string model = exif_string (exif, EXIF_IFD_0, EXIF_TAG_MODEL);
    fail_unless (g_str_has_prefix (model.c_str (), "model-"), "model '%s'", model.c_str ());
    exif_data_unref (exif);
    gst_buffer_unref (out);
  }
  writer.join ();

  GstBuffer *out = push_pull (h, frame);
  ExifData *exif = read_exif (out);
  g_autofree gchar *last = g_strdup_printf ("model-%d", writes);
  check_string (exif, EXIF_IFD_0, EXIF_TAG_MODEL, last);
  check_string (exif, EXIF_IFD_0, EXIF_TAG_MAKE, last);
  exif_data_unref (exif);
  gst_buffer_unref (out);

  gst_buffer_unref (frame);
  teardown_exifmux (h);
}
GST_END_TEST;

/* ---- layout ------------------------------------------------------------ */

/* jifmux's output carries EXIF already: ours replaces it, so there is one
 * block, holding our fields and none of the old ones. */
GST_START_TEST (test_existing_exif_replaced)
{
  GstBuffer *frame = make_jifmux_jpeg ();
  fail_unless_equals_int (count_exif_segments (frame), 1);
  GstHarness *h = new_exifmux ();
  gst_tag_setter_add_tags (
      GST_TAG_SETTER (h->element), GST_TAG_MERGE_REPLACE, GST_TAG_DEVICE_MANUFACTURER, "New", NULL);

  for (int i = 0; i < 2; i++) {
    GstBuffer *out = push_pull (h, frame);
    fail_unless_equals_int (count_exif_segments (out), 1);
    ExifData *exif = read_exif (out);
    check_string (exif, EXIF_IFD_0, EXIF_TAG_MAKE, "New");
    fail_if (exif_has (exif, EXIF_IFD_0, EXIF_TAG_MODEL));
    exif_data_unref (exif);
    gst_buffer_unref (out);
  }
  gst_buffer_unref (frame);
  teardown_exifmux (h);
}
GST_END_TEST;

/* Output: SOI, the input's JFIF APP0, our APP1, then the input from its
 * second segment on, byte for byte; the part after the header is the
 * input's own memory, and the buffer's metadata is kept. */
GST_START_TEST (test_layout_and_shared_payload)
{
  GstBuffer *frame = make_jpeg ();
  GstHarness *h = new_exifmux ();
  gst_tag_setter_add_tags (
      GST_TAG_SETTER (h->element), GST_TAG_MERGE_REPLACE, GST_TAG_DEVICE_MODEL, "Layout", NULL);

  GstBuffer *in = gst_buffer_copy (frame);
  GST_BUFFER_PTS (in) = 3 * GST_SECOND;
  GST_BUFFER_DTS (in) = 2 * GST_SECOND;
  GST_BUFFER_DURATION (in) = GST_SECOND / 30;
  GST_BUFFER_OFFSET (in) = 7;
  GST_BUFFER_OFFSET_END (in) = 8;
  GST_BUFFER_FLAG_SET (in, GST_BUFFER_FLAG_DISCONT);
  GST_BUFFER_FLAG_SET (in, GST_BUFFER_FLAG_HEADER);
  GstMemory *in_memory = gst_buffer_get_memory (in, 0);
  GstMapInfo in_map;
  fail_unless (gst_buffer_map (in, &in_map, GST_MAP_READ));
  /* jpegenc writes SOI, then a JFIF APP0. */
  fail_unless (in_map.data[2] == 0xff && in_map.data[3] == 0xe0);
  const gsize jfif_end = 4 + ((in_map.data[4] << 8) | in_map.data[5]);
  std::vector<guint8> input (in_map.data, in_map.data + in_map.size);
  const guint8 *in_data = in_map.data;
  gst_buffer_unmap (in, &in_map);

  gst_buffer_ref (in);
  fail_unless_equals_int (gst_harness_push (h, in), GST_FLOW_OK);
  GstBuffer *out = gst_harness_pull (h);

  fail_unless_equals_uint64 (GST_BUFFER_PTS (out), 3 * GST_SECOND);
  fail_unless_equals_uint64 (GST_BUFFER_DTS (out), 2 * GST_SECOND);
  fail_unless_equals_uint64 (GST_BUFFER_DURATION (out), GST_SECOND / 30);
  fail_unless_equals_uint64 (GST_BUFFER_OFFSET (out), 7);
  fail_unless_equals_uint64 (GST_BUFFER_OFFSET_END (out), 8);
  fail_unless (GST_BUFFER_FLAG_IS_SET (out, GST_BUFFER_FLAG_DISCONT));
  fail_unless (GST_BUFFER_FLAG_IS_SET (out, GST_BUFFER_FLAG_HEADER));

  /* The rest is a share of the input's memory, not a copy. Checked before
   * mapping the whole buffer, which would merge its memories. */
  fail_unless_equals_int (gst_buffer_n_memory (out), 2);
  GstMemory *tail = gst_buffer_peek_memory (out, 1);
  fail_unless (tail->parent == in_memory || tail == in_memory || tail->parent == in_memory->parent);
  GstMapInfo tail_map;
  fail_unless (gst_memory_map (tail, &tail_map, GST_MAP_READ));
  fail_unless (tail_map.data == in_data + jfif_end);
  gst_memory_unmap (tail, &tail_map);

  GstMapInfo out_map;
  fail_unless (gst_buffer_map (out, &out_map, GST_MAP_READ));
  const guint8 *o = out_map.data;
  fail_unless (o[0] == 0xff && o[1] == 0xd8);
  fail_unless (memcmp (o + 2, input.data () + 2, jfif_end - 2) == 0, "JFIF APP0 not kept first");
  const gsize app1 = jfif_end;
  fail_unless (o[app1] == 0xff && o[app1 + 1] == 0xe1);
  const gsize app1_end = app1 + 2 + ((o[app1 + 2] << 8) | o[app1 + 3]);
  fail_unless (memcmp (o + app1 + 4, "Exif\0", 6) == 0);
  fail_unless_equals_uint64 (out_map.size - app1_end, input.size () - jfif_end);
  fail_unless (memcmp (o + app1_end, input.data () + jfif_end, input.size () - jfif_end) == 0);
  gst_buffer_unmap (out, &out_map);

  gst_memory_unref (in_memory);
  gst_buffer_unref (in);
  gst_buffer_unref (out);
  gst_buffer_unref (frame);
  teardown_exifmux (h);
}
GST_END_TEST;

/* Segments other than EXIF stay, in order; an APP1 that is not EXIF (XMP)
 * is one of them. A frame without JFIF gets our APP1 right after SOI. */
GST_START_TEST (test_other_segments_kept)
{
  GstBuffer *frame = make_jpeg ();
  GstMapInfo map;
  fail_unless (gst_buffer_map (frame, &map, GST_MAP_READ));
  const gsize jfif_end = 4 + ((map.data[4] << 8) | map.data[5]);

  /* SOI, XMP APP1, EXIF APP1, COM, then the frame without its SOI and JFIF. */
  static const guint8 xmp[] = { 0xff, 0xe1, 0x00, 0x0f, 'h', 't', 't', 'p', ':', '/', '/', 'x', 'm',
    'p', '\0', 'x', 'y' };
  static const guint8 exif[] = { 0xff, 0xe1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2a,
    0, 8, 0, 0, 0 };
  static const guint8 com[] = { 0xff, 0xfe, 0x00, 0x05, 'h', 'i', '!' };
  std::vector<guint8> bytes = { 0xff, 0xd8 };
  bytes.insert (bytes.end (), xmp, xmp + sizeof (xmp));
  bytes.insert (bytes.end (), exif, exif + sizeof (exif));
  bytes.insert (bytes.end (), com, com + sizeof (com));
  bytes.insert (bytes.end (), map.data + jfif_end, map.data + map.size);
  gst_buffer_unmap (frame, &map);

  GstHarness *h = new_exifmux ();
  GstBuffer *in = gst_buffer_new_memdup (bytes.data (), bytes.size ());
  fail_unless_equals_int (gst_harness_push (h, in), GST_FLOW_OK);
  GstBuffer *out = gst_harness_pull (h);
  fail_unless_equals_int (count_exif_segments (out), 1);

  fail_unless (gst_buffer_map (out, &map, GST_MAP_READ));
  fail_unless (map.data[2] == 0xff && map.data[3] == 0xe1);
  fail_unless (memcmp (map.data + 6, "Exif\0", 6) == 0);
  const gsize ours_end = 4 + ((map.data[4] << 8) | map.data[5]);
  std::vector<guint8> expected (xmp, xmp + sizeof (xmp));
  expected.insert (expected.end (), com, com + sizeof (com));
  expected.insert (expected.end (),
      bytes.begin () + 2 + sizeof (xmp) + sizeof (exif) + sizeof (com), bytes.end ());
  fail_unless_equals_uint64 (map.size - ours_end, expected.size ());
  fail_unless (memcmp (map.data + ours_end, expected.data (), expected.size ()) == 0);
  gst_buffer_unmap (out, &map);

  gst_buffer_unref (out);
  gst_buffer_unref (frame);
  teardown_exifmux (h);
}
GST_END_TEST;

/* ---- the geolocation object -------------------------------------------- */

/* VantrelData and an object of the test's own are both read at every frame:
 * a change between frames shows in the next one, a cleared flag drops its
 * field, and the fix wins over the geo tags. */
GST_START_TEST (test_geolocation_changes_between_frames)
{
  GObject *fix =
      __i__ == 0 ? G_OBJECT (vantrel_data_new ()) : G_OBJECT (g_object_new (TEST_TYPE_FIX, NULL));
  GstBuffer *frame = make_jpeg ();
  GstHarness *h = new_exifmux ();
  gst_tag_setter_add_tags (GST_TAG_SETTER (h->element), GST_TAG_MERGE_REPLACE,
      GST_TAG_GEO_LOCATION_LATITUDE, 1.0, GST_TAG_GEO_LOCATION_LONGITUDE, 2.0,
      GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION, 3.0, GST_TAG_GEO_LOCATION_ELEVATION, 4.0, NULL);
  g_object_set (h->element, "geolocation", fix, NULL);
  GObject *read_back = NULL;
  g_object_get (h->element, "geolocation", &read_back, NULL);
  fail_unless (read_back == fix);
  g_object_unref (read_back);

  struct Step
  {
    double lat, lon;
    gboolean valid_pos;
    double heading;
    gboolean valid_heading;
  } const steps[] = {
    { 48.1, 11.5, TRUE, 90.5, TRUE },
    { -33.8688197, 151.2092955, TRUE, 359.0, TRUE },
    { -33.8688197, 151.2092955, TRUE, 12.0, FALSE },
    { 10.0, 20.0, FALSE, 45.0, TRUE },
  };
  for (const Step &s : steps) {
    set_fix (fix, s.lat, s.lon, s.valid_pos, s.heading, s.valid_heading);
    GstBuffer *out = push_pull (h, frame);
    ExifData *exif = read_exif (out);
    fail_unless_equals_int (exif_has (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE), s.valid_pos);
    fail_unless_equals_int (exif_has (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE), s.valid_pos);
    if (s.valid_pos) {
      fail_unless (
          std::fabs (exif_coordinate (exif, EXIF_TAG_GPS_LATITUDE_REF, EXIF_TAG_GPS_LATITUDE, "S") -
                     s.lat) < 1e-7);
      fail_unless (std::fabs (exif_coordinate (
                                  exif, EXIF_TAG_GPS_LONGITUDE_REF, EXIF_TAG_GPS_LONGITUDE, "W") -
                              s.lon) < 1e-7);
    }
    fail_unless_equals_int (
        exif_has (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION), s.valid_heading);
    if (s.valid_heading)
      fail_unless (std::fabs (exif_rational (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION, 0) -
                              s.heading) < 1e-6);
    /* The elevation has no source in the fix: the tag stays. */
    fail_unless (
        std::fabs (exif_rational (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE, 0) - 4.0) < 1e-3);
    exif_data_unref (exif);
    gst_buffer_unref (out);
  }

  /* Without the object, the tags give the position again. */
  g_object_set (h->element, "geolocation", NULL, NULL);
  GstBuffer *out = push_pull (h, frame);
  ExifData *exif = read_exif (out);
  fail_unless (
      std::fabs (exif_coordinate (exif, EXIF_TAG_GPS_LATITUDE_REF, EXIF_TAG_GPS_LATITUDE, "S") -
                 1.0) < 1e-7);
  fail_unless (
      std::fabs (exif_rational (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION, 0) - 3.0) < 1e-6);
  exif_data_unref (exif);
  gst_buffer_unref (out);

  fail_unless_equals_int (pop_messages (h, GST_MESSAGE_WARNING, NULL), 0);
  gst_buffer_unref (frame);
  teardown_exifmux (h);
  g_object_unref (fix);
}
GST_END_TEST;

/* An object without the four properties is refused with a warning, and the
 * previous object stays. */
GST_START_TEST (test_geolocation_refuses_other_objects)
{
  GstElement *element = gst_element_factory_make ("exifmux", NULL);
  VantrelData *fix = vantrel_data_new ();
  g_object_set (element, "geolocation", fix, NULL);

  GObject *plain = G_OBJECT (g_object_new (G_TYPE_OBJECT, NULL));
  ASSERT_WARNING (g_object_set (element, "geolocation", plain, NULL));
  GObject *wrong = G_OBJECT (g_object_new (TEST_TYPE_NOT_A_FIX, NULL));
  ASSERT_WARNING (g_object_set (element, "geolocation", wrong, NULL));

  GObject *current = NULL;
  g_object_get (element, "geolocation", &current, NULL);
  fail_unless (current == G_OBJECT (fix));
  g_object_unref (current);

  g_object_unref (wrong);
  g_object_unref (plain);
  gst_object_unref (element);
  g_object_unref (fix);
}
GST_END_TEST;

struct InvalidFixCase
{
  const gchar *name;
  bool via_tags; /* a fix object cannot hold what its property specs refuse */
  double lat, lon;
  bool lat_written, lon_written;
};

static const InvalidFixCase invalid_fix_cases[] = {
  { "never written", false, -DBL_MAX, -DBL_MAX, false, false },
  { "latitude beyond 90", false, 90.0000001, 10.0, false, true },
  { "longitude beyond -180", false, 10.0, -180.5, true, false },
  { "latitude tag not a number", true, NAN, 10.0, false, true },
  { "longitude tag infinite", true, 10.0, INFINITY, true, false },
  { "latitude tag beyond -90", true, -91.0, 10.0, false, true },
};

static void
set_position (GstHarness *h, GObject *fix, const InvalidFixCase &c, double lat, double lon)
{
  if (c.via_tags)
    gst_tag_setter_add_tags (GST_TAG_SETTER (h->element), GST_TAG_MERGE_REPLACE,
        GST_TAG_GEO_LOCATION_LATITUDE, lat, GST_TAG_GEO_LOCATION_LONGITUDE, lon, NULL);
  else
    set_fix (fix, lat, lon, TRUE, 0.0, FALSE);
}

/* A value no field can hold, from a valid fix or from the tags: it is left
 * out and one warning message is posted, however many frames follow. */
GST_START_TEST (test_geolocation_invalid_values)
{
  const InvalidFixCase &c = invalid_fix_cases[__i__];
  GObject *fix = G_OBJECT (g_object_new (TEST_TYPE_FIX, NULL));
  GstBuffer *frame = make_jpeg ();
  GstHarness *h = new_exifmux ();
  if (!c.via_tags)
    g_object_set (h->element, "geolocation", fix, NULL);
  set_position (h, fix, c, c.lat, c.lon);

  for (int i = 0; i < 3; i++) {
    GstBuffer *out = push_pull (h, frame);
    ExifData *exif = read_exif (out);
    fail_unless_equals_int (exif_has (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE), c.lat_written);
    fail_unless_equals_int (exif_has (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE), c.lon_written);
    exif_data_unref (exif);
    gst_buffer_unref (out);
  }
  const guint expected = (c.lat_written ? 0 : 1) + (c.lon_written ? 0 : 1);
  GError *warning = NULL;
  fail_unless_equals_int (pop_messages (h, GST_MESSAGE_WARNING, &warning), expected);
  fail_unless (strstr (warning->message, "left out") != NULL, "%s", warning->message);
  g_error_free (warning);

  /* Once valid again and then invalid again, it is reported again. */
  set_position (h, fix, c, 1.0, 1.0);
  gst_buffer_unref (push_pull (h, frame));
  set_position (h, fix, c, c.lat, c.lon);
  gst_buffer_unref (push_pull (h, frame));
  fail_unless_equals_int (pop_messages (h, GST_MESSAGE_WARNING, NULL), expected);

  gst_buffer_unref (frame);
  teardown_exifmux (h);
  g_object_unref (fix);
}
GST_END_TEST;

/* ---- limits ------------------------------------------------------------ */

/* A string too long for one segment is shortened so that the segment fits,
 * at a character boundary, with one warning message. */
GST_START_TEST (test_long_strings_shortened)
{
  std::string make;
  while (make.size () < 70000)
    make += "ä";
  std::string model (40000, 'm');
  GstBuffer *frame = make_jpeg ();
  GstHarness *h = new_exifmux ();
  gst_tag_setter_add_tags (GST_TAG_SETTER (h->element), GST_TAG_MERGE_REPLACE,
      GST_TAG_DEVICE_MANUFACTURER, make.c_str (), GST_TAG_DEVICE_MODEL, model.c_str (), NULL);
  GObject *fix = G_OBJECT (g_object_new (TEST_TYPE_FIX, NULL));
  g_object_set (h->element, "geolocation", fix, NULL);

  for (int i = 0; i < 3; i++) {
    /* A fix changing every frame makes the block be encoded again. */
    set_fix (fix, 10.0 + i, 20.0, TRUE, 0.0, FALSE);
    GstBuffer *out = push_pull (h, frame);
    GstMapInfo map;
    fail_unless (gst_buffer_map (out, &map, GST_MAP_READ));
    const gsize jfif_end = 4 + ((map.data[4] << 8) | map.data[5]);
    fail_unless (map.data[jfif_end] == 0xff && map.data[jfif_end + 1] == 0xe1);
    const gsize length = (map.data[jfif_end + 2] << 8) | map.data[jfif_end + 3];
    fail_unless (length >= 60000 && length <= 65535, "segment length %" G_GSIZE_FORMAT, length);
    gst_buffer_unmap (out, &map);

    ExifData *exif = read_exif (out);
    std::string written_make = exif_string (exif, EXIF_IFD_0, EXIF_TAG_MAKE);
    std::string written_model = exif_string (exif, EXIF_IFD_0, EXIF_TAG_MODEL);
    fail_unless (written_make.size () < make.size ());
    fail_unless (g_utf8_validate (written_make.c_str (), -1, NULL));
    fail_unless (make.compare (0, written_make.size (), written_make) == 0);
    fail_unless (model.compare (0, written_model.size (), written_model) == 0);
    fail_unless (exif_has (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE));
    exif_data_unref (exif);
    gst_buffer_unref (out);
  }
  fail_unless_equals_int (pop_messages (h, GST_MESSAGE_WARNING, NULL), 1);

  g_object_unref (fix);
  gst_buffer_unref (frame);
  teardown_exifmux (h);
}
GST_END_TEST;

/* ---- bad input --------------------------------------------------------- */

struct BadInputCase
{
  const gchar *name;
  std::vector<guint8> bytes;
  const gchar *says; /* part of the error message */
};

static const guint8 SOF0[] = { 0xff, 0xc0, 0x00, 0x0b, 8, 0, 8, 0, 8, 1, 1, 0x11, 0 };
static const guint8 SOS[] = { 0xff, 0xda, 0x00, 0x08, 1, 1, 0, 0, 0x3f, 0 };

static std::vector<guint8>
cat (std::initializer_list<std::vector<guint8>> parts)
{
  std::vector<guint8> all;
  for (const auto &part : parts)
    all.insert (all.end (), part.begin (), part.end ());
  return all;
}

static const std::vector<guint8> soi{ 0xff, 0xd8 };
static const std::vector<guint8> sof (SOF0, SOF0 + sizeof (SOF0));
static const std::vector<guint8> sos (SOS, SOS + sizeof (SOS));
static const std::vector<guint8> scan{ 0x12, 0x34, 0xff, 0x00, 0xff, 0xd9 };

static const BadInputCase bad_inputs[] = {
  { "empty", {}, "SOI" },
  { "one byte", { 0xff }, "SOI" },
  { "PNG", { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a }, "SOI" },
  { "SOI only", soi, "before the start of scan" },
  { "no marker after SOI", cat ({ soi, { 0x00, 0x11, 0x22 } }), "expected a marker" },
  { "length cut off", cat ({ soi, { 0xff, 0xe0, 0x00 } }), "truncated" },
  { "segment longer than buffer", cat ({ soi, { 0xff, 0xe0, 0x40, 0x00, 'J', 'F' } }),
      "truncated" },
  { "length below two", cat ({ soi, { 0xff, 0xfe, 0x00, 0x01 }, sof, sos, scan }),
      "invalid length" },
  { "EOI before SOS", cat ({ soi, sof, { 0xff, 0xd9 } }), "unexpected marker" },
  { "second SOI", cat ({ soi, soi, sof, sos, scan }), "unexpected marker" },
  { "SOS without frame header", cat ({ soi, sos, scan }), "before any frame header" },
  { "SOS cut off", cat ({ soi, sof, { 0xff, 0xda, 0x00, 0x08, 1, 1 } }), "truncated" },
  { "SOS with wrong component count",
      cat ({ soi, sof, { 0xff, 0xda, 0x00, 0x08, 3, 1, 0, 0, 0x3f, 0 }, scan }), "inconsistent" },
  { "only fill bytes", cat ({ soi, { 0xff, 0xff, 0xff } }), "inside a marker" },
};

GST_START_TEST (test_bad_input)
{
  const BadInputCase &c = bad_inputs[__i__];
  GstHarness *h = new_exifmux ();
  GstBuffer *in = c.bytes.empty () ? gst_buffer_new ()
                                   : gst_buffer_new_memdup (c.bytes.data (), c.bytes.size ());

  fail_unless_equals_int (gst_harness_push (h, in), GST_FLOW_ERROR);
  fail_unless_equals_int (gst_harness_buffers_in_queue (h), 0);
  GError *error = NULL;
  fail_unless_equals_int (pop_messages (h, GST_MESSAGE_ERROR, &error), 1);
  fail_unless (g_error_matches (error, GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT), "%s: %s", c.name,
      error->message);
  fail_unless (strstr (error->message, c.says) != NULL, "%s: message '%s'", c.name, error->message);
  g_error_free (error);
  teardown_exifmux (h);
}
GST_END_TEST;

/* The smallest well-formed header, with 0xff fill bytes before a marker,
 * passes. */
GST_START_TEST (test_minimal_header_accepted)
{
  std::vector<guint8> bytes = cat ({ soi, { 0xff, 0xff }, sof, sos, scan });
  GstHarness *h = new_exifmux ();
  fail_unless_equals_int (
      gst_harness_push (h, gst_buffer_new_memdup (bytes.data (), bytes.size ())), GST_FLOW_OK);
  GstBuffer *out = gst_harness_pull (h);
  fail_unless_equals_int (count_exif_segments (out), 1);
  gst_buffer_unref (out);
  teardown_exifmux (h);
}
GST_END_TEST;

/* ---- events ------------------------------------------------------------ */

GST_START_TEST (test_events_pass_through)
{
  GstBuffer *frame = make_jpeg ();
  GstHarness *h = new_exifmux ();

  gst_buffer_unref (push_pull (h, frame));

  /* Caps reach downstream unchanged. */
  GstPad *src = gst_element_get_static_pad (h->element, "src");
  GstCaps *caps = gst_pad_get_current_caps (src);
  GstCaps *expected = gst_caps_from_string ("image/jpeg,width=64,height=48,framerate=30/1");
  fail_unless (caps != NULL && gst_caps_is_equal (caps, expected));
  gst_caps_unref (expected);
  gst_caps_unref (caps);
  gst_object_unref (src);

  /* Flush, then the stream goes on. */
  fail_unless (gst_harness_push_event (h, gst_event_new_flush_start ()));
  fail_unless (gst_harness_push_event (h, gst_event_new_flush_stop (TRUE)));
  GstSegment segment;
  gst_segment_init (&segment, GST_FORMAT_TIME);
  fail_unless (gst_harness_push_event (h, gst_event_new_segment (&segment)));
  gst_buffer_unref (push_pull (h, frame));

  fail_unless (gst_harness_push_event (h, gst_event_new_eos ()));
  GstEvent *event;
  bool saw_flush_start = false, saw_flush_stop = false, saw_eos = false;
  while ((event = gst_harness_try_pull_event (h)) != NULL) {
    saw_flush_start |= GST_EVENT_TYPE (event) == GST_EVENT_FLUSH_START;
    saw_flush_stop |= GST_EVENT_TYPE (event) == GST_EVENT_FLUSH_STOP;
    saw_eos |= GST_EVENT_TYPE (event) == GST_EVENT_EOS;
    gst_event_unref (event);
  }
  fail_unless (saw_flush_start && saw_flush_stop && saw_eos);

  gst_buffer_unref (frame);
  teardown_exifmux (h);
}
GST_END_TEST;

static Suite *
exifmux_suite (void)
{
  Suite *s = suite_create ("exifmux");

  TCase *plugin = tcase_create ("plugin");
  tcase_add_test (plugin, test_plugin_registers_serial_tag);
  tcase_add_test (plugin, test_element_interface);
  suite_add_tcase (s, plugin);

  TCase *fields = tcase_create ("fields");
  tcase_add_loop_test (fields, test_string_tag_to_field, 0, G_N_ELEMENTS (string_cases));
  tcase_add_loop_test (fields, test_gps_tags_to_fields, 0, G_N_ELEMENTS (gps_cases));
  tcase_add_loop_test (fields, test_elevation_direction_and_date, 0, G_N_ELEMENTS (altitude_cases));
  tcase_add_test (fields, test_no_tags);
  suite_add_tcase (s, fields);

  TCase *tags = tcase_create ("tags");
  tcase_add_loop_test (tags, test_setter_and_stream_tags_merge, 0, G_N_ELEMENTS (merge_cases));
  tcase_add_test (tags, test_tags_change_between_frames);
  tcase_add_test (tags, test_tags_change_from_another_thread);
  suite_add_tcase (s, tags);

  TCase *layout = tcase_create ("layout");
  tcase_add_test (layout, test_existing_exif_replaced);
  tcase_add_test (layout, test_layout_and_shared_payload);
  tcase_add_test (layout, test_other_segments_kept);
  suite_add_tcase (s, layout);

  TCase *geolocation = tcase_create ("geolocation");
  tcase_add_loop_test (geolocation, test_geolocation_changes_between_frames, 0, 2);
  tcase_add_test (geolocation, test_geolocation_refuses_other_objects);
  tcase_add_loop_test (
      geolocation, test_geolocation_invalid_values, 0, G_N_ELEMENTS (invalid_fix_cases));
  suite_add_tcase (s, geolocation);

  TCase *limits = tcase_create ("limits");
  tcase_add_test (limits, test_long_strings_shortened);
  tcase_add_loop_test (limits, test_bad_input, 0, G_N_ELEMENTS (bad_inputs));
  tcase_add_test (limits, test_minimal_header_accepted);
  suite_add_tcase (s, limits);

  TCase *events = tcase_create ("events");
  tcase_add_test (events, test_events_pass_through);
  suite_add_tcase (s, events);

  return s;
}

GST_CHECK_MAIN (exifmux);
