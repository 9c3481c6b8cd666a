/* exifmux tests: the element driven by GstHarness on the calling thread,
 * frames put together from bytes, output read by libexif
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "vantreldata.h"

#include "badframes.h"
#include "exifread.h"
#include "jpegbytes.h"
#include "testfix.h"
#include "zonescope.h"

#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>
#include <gst/check/gsttestclock.h>

using namespace testsupport;

namespace {

constexpr gint64 NS = 1000000000;
/* 2024-01-15 12:34:56 UTC and 2024-07-15 12:34:56 UTC. */
constexpr gint64 WINTER = 1705322096;
constexpr gint64 SUMMER = 1721046896;

/* One "exifmux" in a harness, posting to a bus of its own. */
class Mux
{
public:
  Mux ()
  {
    h = gst_harness_new ("exifmux");
    fail_unless (h != nullptr);
    bus_ = gst_bus_new ();
    gst_element_set_bus (h->element, bus_);
    gst_harness_set_src_caps_str (h, "image/jpeg");
  }
  ~Mux ()
  {
    /* Queued messages hold references to the element. */
    gst_bus_set_flushing (bus_, TRUE);
    gst_harness_teardown (h);
    gst_object_unref (bus_);
  }
  Mux (const Mux &) = delete;
  Mux &operator= (const Mux &) = delete;

  GstTagSetter *setter () { return GST_TAG_SETTER (h->element); }

  /* Pushes @in (taken) and returns what came out. */
  GstBuffer *push_pull (GstBuffer *in)
  {
    fail_unless_equals_int (gst_harness_push (h, in), GST_FLOW_OK);
    GstBuffer *out = gst_harness_try_pull (h);
    fail_unless (out != nullptr, "no frame came out");
    return out;
  }

  /* Pushes @frame and returns the output's bytes. */
  Bytes push_bytes (const Bytes &frame)
  {
    GstBuffer *out = push_pull (buffer_of (frame));
    Bytes bytes = bytes_of (out);
    gst_buffer_unref (out);
    return bytes;
  }

  Exif push_exif (const Bytes &frame) { return read_exif (push_bytes (frame)); }

  /* The texts of the messages of @type posted since the last call. */
  std::vector<std::string> messages (GstMessageType type)
  {
    GstMessage *message;
    while ((message = gst_bus_pop_filtered (
                bus_, GstMessageType (GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) != nullptr) {
      GError *error = nullptr;
      const bool is_error = GST_MESSAGE_TYPE (message) == GST_MESSAGE_ERROR;
      if (is_error)
        gst_message_parse_error (message, &error, nullptr);
      else
        gst_message_parse_warning (message, &error, nullptr);
      fail_unless (
          g_error_matches (error, GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT), "%s", error->message);
      (is_error ? errors_ : warnings_).push_back (error->message);
      g_error_free (error);
      gst_message_unref (message);
    }
    std::vector<std::string> texts;
    std::swap (texts, type == GST_MESSAGE_ERROR ? errors_ : warnings_);
    return texts;
  }

  /* PLAYING -> READY -> PLAYING, then a new stream's events. */
  void restart ()
  {
    fail_unless (gst_element_set_state (h->element, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS);
    fail_unless (gst_element_set_state (h->element, GST_STATE_PLAYING) == GST_STATE_CHANGE_SUCCESS);
    fail_unless (gst_harness_push_event (h, gst_event_new_stream_start ("restarted")));
    GstCaps *caps = gst_caps_new_empty_simple ("image/jpeg");
    fail_unless (gst_harness_push_event (h, gst_event_new_caps (caps)));
    gst_caps_unref (caps);
    GstSegment segment;
    gst_segment_init (&segment, GST_FORMAT_TIME);
    fail_unless (gst_harness_push_event (h, gst_event_new_segment (&segment)));
  }

  GstHarness *h;

private:
  GstBus *bus_;
  std::vector<std::string> errors_, warnings_;
};

/* Fails unless the ASCII field holds exactly @expected. */
#define assert_text(exif, ifd, tag, expected)                                                      \
  do {                                                                                             \
    const std::string text_ = exif_string (exif, ifd, tag);                                        \
    fail_unless_equals_string (text_.c_str (), expected);                                          \
  } while (0)

const int TIME_TAGS[][2] = {
  { EXIF_IFD_0, EXIF_TAG_DATE_TIME },
  { EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL },
  { EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED },
};
const int SUB_SEC_TAGS[] = { EXIF_TAG_SUB_SEC_TIME, EXIF_TAG_SUB_SEC_TIME_ORIGINAL,
  EXIF_TAG_SUB_SEC_TIME_DIGITIZED };
const int OFFSET_TAGS[] = { 0x9010, 0x9011, 0x9012 };

/* The time fields of @exif hold these texts; nullptr: the field is absent. */
void
assert_time (ExifData *exif, const char *date_time, const char *sub_sec, const char *offset)
{
  for (const auto &field : TIME_TAGS) {
    bool present = false;
    const std::string value = exif_string (exif, ExifIfd (field[0]), field[1], &present);
    fail_unless_equals_int (present, date_time != nullptr);
    if (date_time)
      fail_unless_equals_string (value.c_str (), date_time);
  }
  for (int tag : SUB_SEC_TAGS) {
    bool present = false;
    const std::string value = exif_string (exif, EXIF_IFD_EXIF, tag, &present);
    fail_unless_equals_int (present, sub_sec != nullptr);
    if (sub_sec)
      fail_unless_equals_string (value.c_str (), sub_sec);
  }
  for (int tag : OFFSET_TAGS) {
    bool present = false;
    const std::string value = exif_string (exif, EXIF_IFD_EXIF, tag, &present);
    fail_unless_equals_int (present, offset != nullptr);
    if (offset)
      fail_unless_equals_string (value.c_str (), offset);
  }
  /* The time of the fix itself is unknown: never written. */
  fail_if (exif_has (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_DATE_STAMP));
  fail_if (exif_has (exif, EXIF_IFD_GPS, EXIF_TAG_GPS_TIME_STAMP));
}

/* The capture time written, in ms since the epoch; TZ must be UTC. */
gint64
written_unix_ms (ExifData *exif)
{
  const std::string date_time = exif_string (exif, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
  const std::string sub_sec = exif_string (exif, EXIF_IFD_EXIF, EXIF_TAG_SUB_SEC_TIME_ORIGINAL);
  const std::string offset = exif_string (exif, EXIF_IFD_EXIF, 0x9011);
  fail_unless_equals_string (offset.c_str (), "+00:00");
  int y, mo, d, hh, mm, ss;
  fail_unless (
      std::sscanf (date_time.c_str (), "%d:%d:%d %d:%d:%d", &y, &mo, &d, &hh, &mm, &ss) == 6);
  g_autoptr (GDateTime) utc = g_date_time_new_utc (y, mo, d, hh, mm, ss);
  fail_unless (utc != nullptr);
  return g_date_time_to_unix (utc) * 1000 + std::atoi (sub_sec.c_str ());
}

/* Adds a "timestamp/x-unix" reference timestamp meta to @buffer. */
GstBuffer *
with_unix_meta (GstBuffer *buffer, guint64 unix_ns)
{
  GstCaps *reference = gst_caps_new_empty_simple ("timestamp/x-unix");
  gst_buffer_add_reference_timestamp_meta (buffer, reference, unix_ns, GST_CLOCK_TIME_NONE);
  gst_caps_unref (reference);
  return buffer;
}

GstBuffer *
meta_frame (guint64 unix_ns)
{
  return with_unix_meta (buffer_of (frame ()), unix_ns);
}

} // namespace

/* ---- tags to fields ---------------------------------------------------- */

/* The identity tags, the geo tags and a "datetime" tag give their fields;
 * every frame carries the fields its own header gives. */
GST_START_TEST (test_tags_to_fields)
{
  Mux mux;
  g_autoptr (GstDateTime) when = gst_date_time_new (0.0, 2024, 2, 29, 23, 59, 58.0);
  gst_harness_push_event (
      mux.h, gst_event_new_tag (gst_tag_list_new (GST_TAG_DEVICE_MANUFACTURER, "Måke",
                 GST_TAG_DEVICE_MODEL, "Model 7", GST_TAG_APPLICATION_NAME, "app 1.0",
                 "exif-mux-serial", "SN-1", GST_TAG_GEO_LOCATION_LATITUDE, -33.8688197,
                 GST_TAG_GEO_LOCATION_LONGITUDE, 151.2092955, GST_TAG_GEO_LOCATION_ELEVATION, -12.5,
                 GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION, 271.125, GST_TAG_DATE_TIME, when, nullptr)));

  const Bytes in = cat ({ soi (), jfif (2, 118, 59), sof (640, 480, 3), sos (3), scan () });
  Exif exif = mux.push_exif (in);
  ExifData *e = exif.get ();
  assert_text (e, EXIF_IFD_0, EXIF_TAG_MAKE, "Måke");
  assert_text (e, EXIF_IFD_0, EXIF_TAG_MODEL, "Model 7");
  assert_text (e, EXIF_IFD_0, EXIF_TAG_SOFTWARE, "app 1.0");
  assert_text (e, EXIF_IFD_EXIF, EXIF_TAG_BODY_SERIAL_NUMBER, "SN-1");
  assert_time (e, "2024:02:29 23:59:58", nullptr, "+00:00");

  fail_unless (exif_bytes (e, EXIF_IFD_GPS, EXIF_TAG_GPS_VERSION_ID) == Bytes ({ 2, 3, 0, 0 }));
  fail_unless (std::fabs (exif_latitude (e) + 33.8688197) < 1e-9);
  fail_unless (std::fabs (exif_longitude (e) - 151.2092955) < 1e-9);
  fail_unless (exif_bytes (e, EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE_REF) == Bytes ({ 1 }));
  fail_unless (std::fabs (exif_rational (e, EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE) - 12.5) < 1e-3);
  assert_text (e, EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION_REF, "T");
  fail_unless (
      std::fabs (exif_rational (e, EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION) - 271.125) < 1e-6);

  /* The fields every JPEG's EXIF must have, from this frame's header. */
  fail_unless_equals_int (exif_rational (e, EXIF_IFD_0, EXIF_TAG_X_RESOLUTION), 118);
  fail_unless_equals_int (exif_rational (e, EXIF_IFD_0, EXIF_TAG_Y_RESOLUTION), 59);
  fail_unless_equals_int (exif_uint (e, EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT), 3);
  fail_unless_equals_int (exif_uint (e, EXIF_IFD_0, EXIF_TAG_YCBCR_POSITIONING), 1);
  fail_unless (exif_bytes (e, EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION) == bytes_from ("0232", 4));
  fail_unless (exif_bytes (e, EXIF_IFD_EXIF, EXIF_TAG_FLASH_PIX_VERSION) == bytes_from ("0100", 4));
  fail_unless_equals_int (exif_uint (e, EXIF_IFD_EXIF, EXIF_TAG_COLOR_SPACE), 1);
  fail_unless (
      exif_bytes (e, EXIF_IFD_EXIF, EXIF_TAG_COMPONENTS_CONFIGURATION) == Bytes ({ 1, 2, 3, 0 }));
  fail_unless_equals_int (exif_uint (e, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), 640);
  fail_unless_equals_int (exif_uint (e, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), 480);
  fail_unless (mux.messages (GST_MESSAGE_WARNING).empty ());
}
GST_END_TEST;

struct MergeCase
{
  GstTagMergeMode mode;
  const char *make;     /* setter "Setter", stream "Stream" */
  const char *model;    /* only the stream has a model */
  const char *software; /* only the setter has software */
};

const MergeCase merge_cases[] = {
  { GST_TAG_MERGE_KEEP, "Setter", "StreamModel", "SetterSoftware" },
  { GST_TAG_MERGE_REPLACE, "Stream", "StreamModel", "SetterSoftware" },
  { GST_TAG_MERGE_REPLACE_ALL, "Stream", "StreamModel", nullptr },
  { GST_TAG_MERGE_KEEP_ALL, "Setter", nullptr, "SetterSoftware" },
  { GST_TAG_MERGE_APPEND, "Setter", "StreamModel", "SetterSoftware" },
  { GST_TAG_MERGE_PREPEND, "Stream", "StreamModel", "SetterSoftware" },
};

/* Setter and stream tags merge by the setter's mode, as in GStreamer's tag
 * muxers. */
GST_START_TEST (test_setter_and_stream_tags_merge)
{
  const MergeCase &c = merge_cases[__i__];
  Mux mux;
  gst_tag_setter_set_tag_merge_mode (mux.setter (), c.mode);
  gst_tag_setter_add_tags (mux.setter (), GST_TAG_MERGE_REPLACE, GST_TAG_DEVICE_MANUFACTURER,
      "Setter", GST_TAG_APPLICATION_NAME, "SetterSoftware", nullptr);
  fail_unless (gst_harness_push_event (
      mux.h, gst_event_new_tag (gst_tag_list_new (GST_TAG_DEVICE_MANUFACTURER, "Stream",
                 GST_TAG_DEVICE_MODEL, "StreamModel", nullptr))));

  Exif exif = mux.push_exif (frame ());
  bool present = false;
  assert_text (exif.get (), EXIF_IFD_0, EXIF_TAG_MAKE, c.make);
  const std::string model = exif_string (exif.get (), EXIF_IFD_0, EXIF_TAG_MODEL, &present);
  fail_unless_equals_int (present, c.model != nullptr);
  if (c.model)
    fail_unless_equals_string (model.c_str (), c.model);
  const std::string software = exif_string (exif.get (), EXIF_IFD_0, EXIF_TAG_SOFTWARE, &present);
  fail_unless_equals_int (present, c.software != nullptr);
  if (c.software)
    fail_unless_equals_string (software.c_str (), c.software);
}
GST_END_TEST;

/* The setter's list holds exactly what the user put there, however many
 * frames and tag events passed: it equals a list built the same way, it
 * round-trips through its text form, and once reset it stays empty. */
GST_START_TEST (test_setter_list_is_the_users)
{
  Mux mux;
  gst_tag_setter_add_tags (mux.setter (), GST_TAG_MERGE_REPLACE, GST_TAG_DEVICE_MODEL, "Model",
      GST_TAG_GEO_LOCATION_LATITUDE, 10.5, nullptr);
  g_autoptr (GstTagList) expected =
      gst_tag_list_new (GST_TAG_DEVICE_MODEL, "Model", GST_TAG_GEO_LOCATION_LATITUDE, 10.5, nullptr);

  for (int i = 0; i < 3; i++) {
    mux.push_bytes (frame ());
    fail_unless (gst_harness_push_event (
        mux.h, gst_event_new_tag (gst_tag_list_new (GST_TAG_DEVICE_MANUFACTURER, "Stream", nullptr))));
  }
  mux.restart ();
  mux.push_bytes (frame ());

  const GstTagList *list = gst_tag_setter_get_tag_list (mux.setter ());
  fail_unless (list != nullptr && gst_tag_list_is_equal (list, expected), "setter holds %s",
      list != nullptr ? gst_tag_list_to_string (list) : "nothing");
  g_autofree gchar *as_text = gst_tag_list_to_string (list);
  g_autoptr (GstTagList) parsed = gst_tag_list_new_from_string (as_text);
  fail_unless (parsed != nullptr && gst_tag_list_is_equal (parsed, list), "'%s'", as_text);

  gst_tag_setter_reset_tags (mux.setter ());
  mux.push_bytes (frame ());
  fail_unless (gst_harness_push_event (
      mux.h, gst_event_new_tag (gst_tag_list_new (GST_TAG_DEVICE_MANUFACTURER, "Stream", nullptr))));
  mux.push_bytes (frame ());
  mux.restart ();
  mux.push_bytes (frame ());
  list = gst_tag_setter_get_tag_list (mux.setter ());
  fail_unless (list == nullptr || gst_tag_list_is_empty (list));
}
GST_END_TEST;

/* A setter change while frames flow shows from the next tag event on, or
 * from the next start of the stream; never in between. */
GST_START_TEST (test_setter_change_shows_at_tag_event_and_restart)
{
  Mux mux;
  gst_tag_setter_add_tags (
      mux.setter (), GST_TAG_MERGE_REPLACE, GST_TAG_DEVICE_MODEL, "First", nullptr);
  /* Tags set once the stream runs are read at the next tag event. */
  Exif exif = mux.push_exif (frame ());
  fail_if (exif_has (exif.get (), EXIF_IFD_0, EXIF_TAG_MODEL));
  fail_unless (gst_harness_push_event (
      mux.h, gst_event_new_tag (gst_tag_list_new (GST_TAG_APPLICATION_NAME, "app", nullptr))));
  exif = mux.push_exif (frame ());
  assert_text (exif.get (), EXIF_IFD_0, EXIF_TAG_MODEL, "First");
  assert_text (exif.get (), EXIF_IFD_0, EXIF_TAG_SOFTWARE, "app");

  gst_tag_setter_add_tags (
      mux.setter (), GST_TAG_MERGE_REPLACE, GST_TAG_DEVICE_MODEL, "Second", nullptr);
  exif = mux.push_exif (frame ());
  assert_text (exif.get (), EXIF_IFD_0, EXIF_TAG_MODEL, "First");

  mux.restart ();
  exif = mux.push_exif (frame ());
  assert_text (exif.get (), EXIF_IFD_0, EXIF_TAG_MODEL, "Second");
  /* A new stream starts without the old stream's tags. */
  fail_if (exif_has (exif.get (), EXIF_IFD_0, EXIF_TAG_SOFTWARE));
}
GST_END_TEST;

/* After PLAYING -> READY -> PLAYING with new tags and a new fix, the next
 * frame carries only the new values. */
GST_START_TEST (test_restart_has_only_new_values)
{
  Mux mux;
  VantrelData *old_fix = vantrel_data_new ();
  test_set_fix (old_fix, 10.0, 20.0, TRUE, 30.0, TRUE);
  g_object_set (mux.h->element, "geolocation", old_fix, nullptr);
  fail_unless (gst_harness_push_event (
      mux.h, gst_event_new_tag (gst_tag_list_new (GST_TAG_DEVICE_MANUFACTURER, "Old",
                 GST_TAG_GEO_LOCATION_ELEVATION, 100.0, "exif-mux-serial", "SN-old", nullptr))));
  Exif exif = mux.push_exif (frame ());
  assert_text (exif.get (), EXIF_IFD_0, EXIF_TAG_MAKE, "Old");
  fail_unless (std::fabs (exif_latitude (exif.get ()) - 10.0) < 1e-9);

  fail_unless (gst_element_set_state (mux.h->element, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS);
  TestFix *new_fix = TEST_FIX (g_object_new (TEST_TYPE_FIX, nullptr));
  test_set_fix (new_fix, -1.0, -2.0, TRUE, 0.0, FALSE);
  g_object_set (mux.h->element, "geolocation", new_fix, nullptr);
  gst_tag_setter_add_tags (mux.setter (), GST_TAG_MERGE_REPLACE, GST_TAG_DEVICE_MODEL, "New", nullptr);
  /* Written to the old object after it was let go: must not show. */
  test_set_fix (old_fix, 50.0, 60.0, TRUE, 70.0, TRUE);
  mux.restart ();

  exif = mux.push_exif (frame ());
  ExifData *e = exif.get ();
  assert_text (e, EXIF_IFD_0, EXIF_TAG_MODEL, "New");
  fail_if (exif_has (e, EXIF_IFD_0, EXIF_TAG_MAKE));
  fail_if (exif_has (e, EXIF_IFD_EXIF, EXIF_TAG_BODY_SERIAL_NUMBER));
  fail_if (exif_has (e, EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE));
  fail_if (exif_has (e, EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION));
  fail_unless (std::fabs (exif_latitude (e) + 1.0) < 1e-9);
  fail_unless (std::fabs (exif_longitude (e) + 2.0) < 1e-9);

  g_object_unref (new_fix);
  g_object_unref (old_fix);
}
GST_END_TEST;

struct StreamSwitchCase
{
  const char *name;
  const char *next_stream_id;
  /* The first stream's tags of stream scope still show after it. */
  bool stream_tags_stay;
};

const StreamSwitchCase stream_switch_cases[] = {
  { "new stream", "second", false },
  { "same stream started again", "first", true },
};

/* Upstream's stream tags ("datetime", model, position) belong to their
 * stream: a stream-start with a new stream-id drops them, one with the
 * same id does not. Tags of global scope stay either way. */
GST_START_TEST (test_stream_tags_end_with_their_stream)
{
  const StreamSwitchCase &c = stream_switch_cases[__i__];
  Mux mux;
  g_object_set (mux.h->element, "capture-time", FALSE, nullptr);
  fail_unless (gst_harness_push_event (mux.h, gst_event_new_stream_start ("first")));
  GstTagList *global =
      gst_tag_list_new (GST_TAG_DEVICE_MANUFACTURER, "Global", "exif-mux-serial", "SN-1", nullptr);
  gst_tag_list_set_scope (global, GST_TAG_SCOPE_GLOBAL);
  fail_unless (gst_harness_push_event (mux.h, gst_event_new_tag (global)));
  g_autoptr (GstDateTime) when = gst_date_time_new (0.0, 2024, 2, 29, 23, 59, 58.0);
  fail_unless (gst_harness_push_event (mux.h,
      gst_event_new_tag (gst_tag_list_new (GST_TAG_DEVICE_MODEL, "Model 1", GST_TAG_DATE_TIME, when,
          GST_TAG_GEO_LOCATION_LATITUDE, 10.0, GST_TAG_GEO_LOCATION_LONGITUDE, 20.0, nullptr))));

  for (int stream = 0; stream < 2; stream++) {
    if (stream == 1)
      fail_unless (gst_harness_push_event (mux.h, gst_event_new_stream_start (c.next_stream_id)));
    Exif exif = mux.push_exif (frame ());
    ExifData *e = exif.get ();
    assert_text (e, EXIF_IFD_0, EXIF_TAG_MAKE, "Global");
    assert_text (e, EXIF_IFD_EXIF, EXIF_TAG_BODY_SERIAL_NUMBER, "SN-1");
    const bool kept = stream == 0 || c.stream_tags_stay;
    fail_unless_equals_int (exif_has (e, EXIF_IFD_0, EXIF_TAG_MODEL), kept);
    fail_unless_equals_int (exif_has (e, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE), kept);
    fail_unless_equals_int (exif_has (e, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE), kept);
    if (kept) {
      assert_text (e, EXIF_IFD_0, EXIF_TAG_MODEL, "Model 1");
      fail_unless (std::fabs (exif_latitude (e) - 10.0) < 1e-9);
      assert_time (e, "2024:02:29 23:59:58", nullptr, "+00:00");
    } else {
      assert_time (e, nullptr, nullptr, nullptr);
    }
  }

  /* The new stream's own tags show as they come. */
  fail_unless (gst_harness_push_event (
      mux.h, gst_event_new_tag (gst_tag_list_new (GST_TAG_DEVICE_MODEL, "Model 2", nullptr))));
  Exif exif = mux.push_exif (frame ());
  assert_text (exif.get (), EXIF_IFD_0, EXIF_TAG_MODEL, "Model 2");
  assert_text (exif.get (), EXIF_IFD_0, EXIF_TAG_MAKE, "Global");
}
GST_END_TEST;

/* ---- frames and their memory ------------------------------------------- */

/* Output: SOI, the leading JFIF, our APP1, then the input's header without
 * its EXIF blocks (extraneous bytes included, as they were), then the scan;
 * the buffer's timestamps, offsets and flags are the input's. */
GST_START_TEST (test_output_layout)
{
  std::vector<Bytes> exif_blocks;
  const Bytes many_exif = repeat (exif_app1 (30), 100);
  const Bytes extraneous = { 0x00, 0x12, 0x34 };
  const Bytes kept = cat ({ xmp_app1 (), extraneous, comment ("hi"), dqt (), sof (8, 8), sos () });
  const Bytes in = cat ({ soi (), jfif (), many_exif, kept, scan () });

  Mux mux;
  GstBuffer *buffer = buffer_of (in);
  GST_BUFFER_PTS (buffer) = 3 * GST_SECOND;
  GST_BUFFER_DTS (buffer) = 2 * GST_SECOND;
  GST_BUFFER_DURATION (buffer) = GST_SECOND / 30;
  GST_BUFFER_OFFSET (buffer) = 7;
  GST_BUFFER_OFFSET_END (buffer) = 8;
  GST_BUFFER_FLAG_SET (buffer, GST_BUFFER_FLAG_DISCONT);
  GstBuffer *out = mux.push_pull (buffer);
  fail_unless_equals_uint64 (GST_BUFFER_PTS (out), 3 * GST_SECOND);
  fail_unless_equals_uint64 (GST_BUFFER_DTS (out), 2 * GST_SECOND);
  fail_unless_equals_uint64 (GST_BUFFER_DURATION (out), GST_SECOND / 30);
  fail_unless_equals_uint64 (GST_BUFFER_OFFSET (out), 7);
  fail_unless_equals_uint64 (GST_BUFFER_OFFSET_END (out), 8);
  fail_unless (GST_BUFFER_FLAG_IS_SET (out, GST_BUFFER_FLAG_DISCONT));
  const Bytes bytes = bytes_of (out);
  gst_buffer_unref (out);

  const gsize app1 = 2 + jfif ().size ();
  fail_unless (Bytes (bytes.begin (), bytes.begin () + app1) == cat ({ soi (), jfif () }));
  fail_unless (bytes[app1] == 0xff && bytes[app1 + 1] == 0xe1);
  fail_unless (std::memcmp (bytes.data () + app1 + 4, "Exif\0\0", 6) == 0);
  const gsize app1_end = app1 + 2 + ((bytes[app1 + 2] << 8) | bytes[app1 + 3]);
  fail_unless (Bytes (bytes.begin () + app1_end, bytes.end ()) == cat ({ kept, scan () }));
  fail_unless_equals_int (count_exif (bytes), 1);
}
GST_END_TEST;

/* A frame already pushed never changes: frame N is held while the fix moves
 * and N+1 passes, with the capture time on and off. */
GST_START_TEST (test_pushed_frame_never_changes)
{
  Mux mux;
  g_object_set (mux.h->element, "capture-time", __i__ == 0, nullptr);
  /* Each frame carries the reading written just before it. */
  gst_util_set_object_arg (G_OBJECT (mux.h->element), "gps-position", "latest");
  TestFix *fix = TEST_FIX (g_object_new (TEST_TYPE_FIX, nullptr));
  g_object_set (mux.h->element, "geolocation", fix, nullptr);
  test_set_fix (fix, 10.0, 20.0, TRUE, 30.0, TRUE);

  GstBuffer *held = mux.push_pull (buffer_of (frame ()));
  const Bytes before = bytes_of (held);
  for (int i = 1; i <= 3; i++) {
    test_set_fix (fix, 10.0 + i, 20.0 - i, TRUE, 30.0 + i, TRUE);
    Exif next = mux.push_exif (frame ());
    fail_unless (std::fabs (exif_latitude (next.get ()) - (10.0 + i)) < 1e-9);
  }
  fail_unless (bytes_of (held) == before, "a pushed frame changed");
  Exif exif = read_exif (held);
  fail_unless (std::fabs (exif_latitude (exif.get ()) - 10.0) < 1e-9);
  gst_buffer_unref (held);
  g_object_unref (fix);
}
GST_END_TEST;

struct MemoryCase
{
  const char *name;
  /* Cuts of the input frame, from its start or (negative) from the end of
   * its header. */
  std::vector<gssize> cuts;
};

const MemoryCase memory_cases[] = {
  { "four memories, header in the first", { 100, 1100, 2100 } },
  { "header across three memories", { 5, 40 } },
  { "memory boundary at the end of the header", { 0, 1000 } },
  { "sixteen memories, the scan starting in the first",
      { 1000, 1200, 1400, 1600, 1800, 2000, 2200, 2400, 2500, 2600, 2700, 2800, 2900, 3000,
          3100 } },
  { "sixteen memories",
      { 20, 200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800, 2000, 2200, 2400, 2600, 2800 } },
};

/* A frame in several memories comes out as the same bytes as in one: the
 * scan is shared from the input's own memories, never copied, and the
 * output stays within the 16 memories past which GStreamer would merge. */
GST_START_TEST (test_multi_memory_input)
{
  const MemoryCase &c = memory_cases[__i__];
  Bytes scan_bytes (3000);
  for (gsize i = 0; i < scan_bytes.size (); i++)
    scan_bytes[i] = guint8 (i % 251 == 0xff ? 0 : i % 251);
  const Bytes header = cat ({ soi (), jfif (), exif_app1 (), dqt (), sof (64, 48, 3), sos (3) });
  const Bytes in = cat ({ header, scan_bytes, eoi () });
  std::vector<gsize> cuts;
  for (gssize cut : c.cuts)
    cuts.push_back (cut > 0 ? gsize (cut) : header.size () + gsize (-cut));
  if (c.cuts.size () == 2 && c.cuts[0] == 0)
    cuts = { header.size (), header.size () + 1000 };

  Mux mux;
  g_object_set (mux.h->element, "capture-time", FALSE, nullptr);
  const Bytes expected = mux.push_bytes (in);

  GstBuffer *input = buffer_split (in, cuts);
  const guint n_in = gst_buffer_n_memory (input);
  fail_unless_equals_int (n_in, cuts.size () + 1);
  /* Where each input memory's bytes live. */
  std::vector<std::pair<const guint8 *, gsize>> spans;
  for (guint i = 0; i < n_in; i++) {
    GstMapInfo map;
    GstMemory *memory = gst_buffer_peek_memory (input, i);
    fail_unless (gst_memory_map (memory, &map, GST_MAP_READ));
    spans.emplace_back (map.data, map.size);
    gst_memory_unmap (memory, &map);
  }
  gst_buffer_ref (input);
  GstBuffer *out = mux.push_pull (input);
  fail_unless_equals_int (gst_buffer_n_memory (input), n_in);

  const guint n_out = gst_buffer_n_memory (out);
  fail_unless (n_out <= 16, "%s: %u memories out", c.name, n_out);
  /* Only the head is the element's own; the header's tables from where the
   * removed EXIF block ended, and the scan after them, lie in the input's
   * memories. With sixteen input memories and the scan starting in the
   * first, the rest of that first memory goes into the head, so that the
   * output needs no seventeenth memory. */
  const gsize shared_from = cat ({ soi (), jfif (), exif_app1 () }).size ();
  const gsize may_copy = n_in == 16 && cuts[0] > header.size () ? cuts[0] - shared_from : 0;
  gsize shared_bytes = 0;
  for (guint i = 0; i < n_out; i++) {
    GstMemory *memory = gst_buffer_peek_memory (out, i);
    GstMapInfo map;
    fail_unless (gst_memory_map (memory, &map, GST_MAP_READ));
    bool shared = false;
    for (const auto &span : spans)
      shared =
          shared || (map.data >= span.first && map.data + map.size <= span.first + span.second);
    fail_unless_equals_int (shared, i > 0);
    if (shared)
      shared_bytes += map.size;
    gst_memory_unmap (memory, &map);
  }
  fail_unless_equals_uint64 (shared_bytes, in.size () - shared_from - may_copy);
  fail_unless (bytes_of (out) == expected, "%s: bytes differ from a one-memory push", c.name);
  /* The scan's memories stay locked while the frame lives: a pool would
   * not hand them out again before. */
  fail_if (gst_buffer_is_all_memory_writable (input), "%s: input writable under a frame", c.name);
  gst_buffer_unref (out);
  fail_unless (gst_buffer_is_all_memory_writable (input), "%s: input still locked", c.name);
  gst_buffer_unref (input);
}
GST_END_TEST;

/* The frame's own size goes into every frame, also when it changes. */
GST_START_TEST (test_size_changes_mid_stream)
{
  Mux mux;
  const guint16 sizes[][2] = { { 8, 8 }, { 1920, 1080 }, { 1920, 1080 }, { 17, 65535 }, { 8, 8 } };
  for (const auto &size : sizes) {
    Exif exif = mux.push_exif (frame (size[0], size[1]));
    fail_unless_equals_int (
        exif_uint (exif.get (), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), size[0]);
    fail_unless_equals_int (
        exif_uint (exif.get (), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), size[1]);
  }
}
GST_END_TEST;

/* ---- bad frames -------------------------------------------------------- */

/* A frame that cannot be parsed is refused with its reason in the message,
 * nothing is pushed for it, and the next good frame passes. */
GST_START_TEST (test_bad_input)
{
  const BadFrame &c = bad_frames ()[__i__];
  Mux mux;
  g_object_set (mux.h->element, "max-errors", 0, nullptr);
  GstBuffer *in = c.pieces > 1 ? buffer_in_pieces (c.bytes, c.pieces) : buffer_of (c.bytes);
  fail_unless_equals_int (gst_harness_push (mux.h, in), GST_FLOW_ERROR);
  fail_unless_equals_int (gst_harness_buffers_in_queue (mux.h), 0);
  const std::vector<std::string> errors = mux.messages (GST_MESSAGE_ERROR);
  fail_unless_equals_int (errors.size (), 1);
  const std::string expected = std::string ("Invalid JPEG frame: ") + c.error + ".";
  fail_unless_equals_string (errors[0].c_str (), expected.c_str ());

  fail_unless_equals_int (count_exif (mux.push_bytes (frame ())), 1);
  fail_unless (mux.messages (GST_MESSAGE_ERROR).empty ());
}
GST_END_TEST;

struct MaxErrorsCase
{
  const char *name;
  gint max_errors;    /* G_MININT: the default */
  std::string frames; /* 'g' good, 'b' bad */
  std::string flows;  /* per frame: 'o' GST_FLOW_OK, 'e' GST_FLOW_ERROR */
  guint warnings, errors;
};

std::vector<MaxErrorsCase>
max_errors_cases ()
{
  return {
    { "default: ten bad frames pass", G_MININT, std::string (10, 'b'), std::string (10, 'o'), 10,
        0 },
    { "default: the eleventh is an error", G_MININT, std::string (11, 'b') + "g",
        std::string (10, 'o') + "eo", 10, 1 },
    { "0: the first is an error", 0, "bgb", "eoe", 0, 2 },
    { "-1: never an error", -1, std::string (50, 'b') + "g", std::string (51, 'o'), 50, 0 },
    { "a good frame starts the count again", 2, "bbgbbgbbb", "ooooooooe", 6, 1 },
  };
}

/* Bad frames are dropped with a warning until more than max-errors come in
 * a row; that one is an error and the chain says so. Nothing malformed is
 * pushed. */
GST_START_TEST (test_max_errors)
{
  const MaxErrorsCase c = max_errors_cases ()[__i__];
  Mux mux;
  gint value = 0;
  g_object_get (mux.h->element, "max-errors", &value, nullptr);
  fail_unless_equals_int (value, 10);
  if (c.max_errors != G_MININT)
    g_object_set (mux.h->element, "max-errors", c.max_errors, nullptr);

  const Bytes bad = cat ({ soi (), jfif (), sos (), scan () });
  guint good = 0;
  for (gsize i = 0; i < c.frames.size (); i++) {
    const bool is_good = c.frames[i] == 'g';
    good += is_good;
    const GstFlowReturn flow = gst_harness_push (mux.h, buffer_of (is_good ? frame () : bad));
    fail_unless_equals_int (flow, c.flows[i] == 'o' ? GST_FLOW_OK : GST_FLOW_ERROR);
  }
  fail_unless_equals_int (gst_harness_buffers_in_queue (mux.h), good);

  const std::string reason =
      "Invalid JPEG frame: start of scan at byte 20 before any frame header.";
  const std::vector<std::string> warnings = mux.messages (GST_MESSAGE_WARNING);
  fail_unless_equals_int (warnings.size (), c.warnings);
  for (const std::string &warning : warnings)
    fail_unless_equals_string (warning.c_str (), reason.c_str ());
  const std::vector<std::string> errors = mux.messages (GST_MESSAGE_ERROR);
  fail_unless_equals_int (errors.size (), c.errors);
  for (const std::string &error : errors)
    fail_unless_equals_string (error.c_str (), reason.c_str ());
}
GST_END_TEST;

/* ---- the geolocation object -------------------------------------------- */

GObject *
new_fix (int kind)
{
  switch (kind) {
    case 0:
      return G_OBJECT (vantrel_data_new ());
    case 1:
      return G_OBJECT (g_object_new (TEST_TYPE_FIX, nullptr));
    default:
      return G_OBJECT (g_object_new (TEST_TYPE_EXPLICIT_FIX, nullptr));
  }
}

/* A VantrelData, an object of the test's own, and one that never notifies:
 * a write between frames shows in the next frame, a cleared flag drops its
 * field, the fix wins over the geo tags, and without an object the tags
 * give the position again. */
GST_START_TEST (test_fix_changes_between_frames)
{
  Mux mux;
  gst_util_set_object_arg (G_OBJECT (mux.h->element), "gps-position", "latest");
  GObject *fix = new_fix (__i__);
  fail_unless (gst_harness_push_event (
      mux.h, gst_event_new_tag (gst_tag_list_new (GST_TAG_GEO_LOCATION_LATITUDE, 1.0,
                 GST_TAG_GEO_LOCATION_LONGITUDE, 2.0, GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION, 3.0,
                 GST_TAG_GEO_LOCATION_ELEVATION, 4.0, nullptr))));
  g_object_set (mux.h->element, "geolocation", fix, nullptr);
  GObject *read_back = nullptr;
  g_object_get (mux.h->element, "geolocation", &read_back, nullptr);
  fail_unless (read_back == fix);
  g_object_unref (read_back);

  struct Step
  {
    gdouble latitude, longitude;
    gboolean valid_pos;
    gdouble heading;
    gboolean valid_heading;
  } const steps[] = {
    { 48.1, 11.5, TRUE, 90.5, TRUE },
    { -33.8688197, 151.2092955, TRUE, 359.0, TRUE },
    { -33.8688197, 151.2092955, TRUE, 12.0, FALSE },
    { 10.0, 20.0, FALSE, 45.0, TRUE },
    { 0.0, -0.0000001, TRUE, 0.0, TRUE },
  };
  for (const Step &s : steps) {
    test_set_fix (fix, s.latitude, s.longitude, s.valid_pos, s.heading, s.valid_heading);
    Exif exif = mux.push_exif (frame ());
    ExifData *e = exif.get ();
    fail_unless_equals_int (exif_has (e, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE), s.valid_pos);
    fail_unless_equals_int (exif_has (e, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE), s.valid_pos);
    if (s.valid_pos) {
      fail_unless (std::fabs (exif_latitude (e) - s.latitude) < 1e-9);
      fail_unless (std::fabs (exif_longitude (e) - s.longitude) < 1e-9);
    }
    fail_unless_equals_int (
        exif_has (e, EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION), s.valid_heading);
    if (s.valid_heading)
      fail_unless (std::fabs (exif_rational (e, EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION) -
                              s.heading) < 1e-6);
    /* The elevation has no source in the fix: the tag stays. */
    fail_unless (std::fabs (exif_rational (e, EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE) - 4.0) < 1e-3);
  }

  g_object_set (mux.h->element, "geolocation", nullptr, nullptr);
  Exif exif = mux.push_exif (frame ());
  fail_unless (std::fabs (exif_latitude (exif.get ()) - 1.0) < 1e-9);
  fail_unless (std::fabs (exif_longitude (exif.get ()) - 2.0) < 1e-9);
  fail_unless (std::fabs (exif_rational (exif.get (), EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION) -
                          3.0) < 1e-6);
  fail_unless (mux.messages (GST_MESSAGE_WARNING).empty ());
  g_object_unref (fix);
}
GST_END_TEST;

/* An object without the four properties is refused with a warning, and the
 * one set before stays. */
GST_START_TEST (test_fix_refuses_other_objects)
{
  GstElement *element = gst_element_factory_make ("exifmux", nullptr);
  fail_unless (element != nullptr);
  VantrelData *fix = vantrel_data_new ();
  g_object_set (element, "geolocation", fix, nullptr);

  GObject *plain = G_OBJECT (g_object_new (G_TYPE_OBJECT, nullptr));
  ASSERT_WARNING (g_object_set (element, "geolocation", plain, nullptr));
  GObject *current = nullptr;
  g_object_get (element, "geolocation", &current, nullptr);
  fail_unless (current == G_OBJECT (fix));
  g_object_unref (current);

  g_object_unref (plain);
  gst_object_unref (element);
  g_object_unref (fix);
}
GST_END_TEST;

/* "gpsd" takes what the snapshot program's --gpsd takes, written back in
 * full; anything else is refused with a warning and the last value stays. */
GST_START_TEST (test_gpsd_address)
{
  const struct
  {
    const char *set;
    const char *got; /* nullptr: refused */
  } cases[] = {
    { "gps.example.org:2948", "gps.example.org:2948" },
    { "192.0.2.7", "192.0.2.7:2947" },
    { ":3000", "localhost:3000" },
    { "[2001:db8::1]:2950", "[2001:db8::1]:2950" },
    { "2001:db8::1", "[2001:db8::1]:2947" },
    { "", nullptr },
    { "host:0", nullptr },
    { "host:65536", nullptr },
    { "host:12ab", nullptr },
    { "[2001:db8::1", nullptr },
    { "-bad-.example", nullptr },
    { "host name", nullptr },
    { "a;rm -rf /:2947", nullptr },
  };
  GstElement *element = gst_element_factory_make ("exifmux", nullptr);
  fail_unless (element != nullptr);
  gchar *value = nullptr;
  g_object_get (element, "gpsd", &value, nullptr);
  fail_unless (value == nullptr);

  for (const auto &c : cases) {
    g_object_set (element, "gpsd", "before:1", nullptr);
    if (c.got == nullptr)
      ASSERT_WARNING (g_object_set (element, "gpsd", c.set, nullptr));
    else
      g_object_set (element, "gpsd", c.set, nullptr);
    g_object_get (element, "gpsd", &value, nullptr);
    fail_unless_equals_string (value, c.got != nullptr ? c.got : "before:1");
    g_free (value);
  }
  g_object_set (element, "gpsd", nullptr, nullptr);
  g_object_get (element, "gpsd", &value, nullptr);
  fail_unless (value == nullptr);

  gdouble timeout = 0.0;
  g_object_get (element, "gps-timeout", &timeout, nullptr);
  fail_unless_equals_float (timeout, 3.0);
  gst_object_unref (element);
}
GST_END_TEST;

struct InvalidValueCase
{
  const char *name;
  /* Makes the value valid (FALSE) or not (TRUE). */
  void (*set) (Mux &mux, GObject *fix, bool invalid);
  int tag; /* the GPS field that is left out */
  const char *warning;
};

const InvalidValueCase invalid_value_cases[] = {
  { "fix latitude beyond 90",
      [] (Mux &, GObject *fix, bool invalid) {
        test_set_fix (fix, invalid ? 91.0 : 45.0, 10.0, TRUE, 0.0, FALSE);
      },
      EXIF_TAG_GPS_LATITUDE, "The latitude 91 is not valid; it is left out of the EXIF block." },
  { "fix heading beyond 360",
      [] (Mux &, GObject *fix, bool invalid) {
        test_set_fix (fix, 0.0, 0.0, FALSE, invalid ? 361.0 : 1.0, TRUE);
      },
      EXIF_TAG_GPS_IMG_DIRECTION,
      "The capture direction 361 is not valid; it is left out of the EXIF block." },
  { "elevation tag too high",
      [] (Mux &mux, GObject *, bool invalid) {
        fail_unless (gst_harness_push_event (mux.h,
            gst_event_new_tag (
                gst_tag_list_new (GST_TAG_GEO_LOCATION_ELEVATION, invalid ? 5e6 : 5.0, nullptr))));
      },
      EXIF_TAG_GPS_ALTITUDE,
      "The elevation 5e+06 is not valid; it is left out of the EXIF block." },
};

/* A value its field cannot hold is left out with one warning, however many
 * frames follow; once valid and then invalid again, it is warned again. */
GST_START_TEST (test_invalid_value_warned_once)
{
  const InvalidValueCase &c = invalid_value_cases[__i__];
  Mux mux;
  GObject *fix = G_OBJECT (g_object_new (TEST_TYPE_FIX, nullptr));
  g_object_set (mux.h->element, "geolocation", fix, nullptr);

  c.set (mux, fix, true);
  for (int i = 0; i < 3; i++) {
    Exif exif = mux.push_exif (frame ());
    fail_if (exif_has (exif.get (), EXIF_IFD_GPS, c.tag), "%s: written", c.name);
  }
  std::vector<std::string> warnings = mux.messages (GST_MESSAGE_WARNING);
  fail_unless_equals_int (warnings.size (), 1);
  fail_unless_equals_string (warnings[0].c_str (), c.warning);

  c.set (mux, fix, false);
  Exif exif = mux.push_exif (frame ());
  fail_unless (exif_has (exif.get (), EXIF_IFD_GPS, c.tag), "%s: missing once valid", c.name);
  c.set (mux, fix, true);
  mux.push_bytes (frame ());
  mux.push_bytes (frame ());
  warnings = mux.messages (GST_MESSAGE_WARNING);
  fail_unless_equals_int (warnings.size (), 1);
  fail_unless_equals_string (warnings[0].c_str (), c.warning);
  g_object_unref (fix);
}
GST_END_TEST;

/* ---- capture time ------------------------------------------------------ */

struct ZoneCase
{
  const char *zone;
  gint64 unix_seconds;
  const char *date_time, *offset;
};

const ZoneCase zone_cases[] = {
  { "UTC", WINTER, "2024:01:15 12:34:56", "+00:00" },
  { "Asia/Kolkata", WINTER, "2024:01:15 18:04:56", "+05:30" },
  { "America/St_Johns", WINTER, "2024:01:15 09:04:56", "-03:30" },
  { "America/St_Johns", SUMMER, "2024:07:15 10:04:56", "-02:30" },
};

/* A "timestamp/x-unix" meta gives the capture time, in the process's zone,
 * with milliseconds and the zone's offset, in place of the clock's. */
GST_START_TEST (test_capture_time_from_meta)
{
  const ZoneCase &c = zone_cases[__i__];
  ZoneScope zone (c.zone);
  Mux mux;
  gboolean capture_time = FALSE;
  g_object_get (mux.h->element, "capture-time", &capture_time, nullptr);
  fail_unless (capture_time);

  GstBuffer *in = meta_frame (guint64 (c.unix_seconds) * NS + 789999999);
  GST_BUFFER_PTS (in) = 0;
  GstBuffer *out = mux.push_pull (in);
  Exif exif = read_exif (out);
  gst_buffer_unref (out);
  assert_time (exif.get (), c.date_time, "789", c.offset);
}
GST_END_TEST;

struct LiveCase
{
  const char *name;
  GstClockTime clock_now, base_time, segment_start, pts;
};

const LiveCase live_cases[] = {
  { "held 3 s in a queue", 10 * GST_SECOND, 0, 0, 7 * GST_SECOND },
  { "with a base time", 10 * GST_SECOND, 2 * GST_SECOND, 0, 7 * GST_SECOND },
  { "in a segment that starts later", 100 * GST_SECOND, 0, 50 * GST_SECOND, 60 * GST_SECOND },
  { "captured now", 10 * GST_SECOND, 0, 0, 10 * GST_SECOND },
};

namespace {

/* Pushes a frame with @pts and checks that the capture time it carries is
 * the real time of the push moved by @captured_ms. */
void
assert_written_at (Mux &mux, GstClockTime pts, gint64 captured_ms, const char *what)
{
  GstBuffer *in = buffer_of (frame ());
  GST_BUFFER_PTS (in) = pts;
  const gint64 before = g_get_real_time () / 1000;
  GstBuffer *out = mux.push_pull (in);
  const gint64 after = g_get_real_time () / 1000;
  Exif exif = read_exif (out);
  gst_buffer_unref (out);
  const gint64 written = written_unix_ms (exif.get ());
  fail_unless (written >= before + captured_ms - 1 && written <= after + captured_ms,
      "%s: written %" G_GINT64_FORMAT " ms, expected %" G_GINT64_FORMAT
      " ms within [%" G_GINT64_FORMAT ", %" G_GINT64_FORMAT "]",
      what, written, captured_ms, before, after);
}

} // namespace

/* Live: the buffer's running time through the base time to the pipeline
 * clock, moved to real time by the offset measured at the frame, so that a
 * frame held before the element carries the time it was captured, not the
 * time it arrived. */
GST_START_TEST (test_capture_time_live)
{
  const LiveCase &c = live_cases[__i__];
  ZoneScope zone ("UTC");
  Mux mux;
  GstSegment segment;
  gst_segment_init (&segment, GST_FORMAT_TIME);
  segment.start = segment.time = c.segment_start;
  fail_unless (gst_harness_push_event (mux.h, gst_event_new_segment (&segment)));
  gst_element_set_base_time (mux.h->element, c.base_time);
  fail_unless (gst_harness_set_time (mux.h, c.clock_now));
  assert_written_at (mux, c.pts,
      (gint64 (c.pts - c.segment_start + c.base_time) - gint64 (c.clock_now)) / 1000000, c.name);
}
GST_END_TEST;

/* The base time a pipeline sets when it plays again (after a pause) is the
 * one the next frame's capture time goes through. */
GST_START_TEST (test_capture_time_new_base_time)
{
  ZoneScope zone ("UTC");
  Mux mux;
  GstSegment segment;
  gst_segment_init (&segment, GST_FORMAT_TIME);
  fail_unless (gst_harness_push_event (mux.h, gst_event_new_segment (&segment)));
  fail_unless (gst_harness_set_time (mux.h, 10 * GST_SECOND));

  const GstClockTime base_times[] = { 0, 4 * GST_SECOND };
  for (GstClockTime base_time : base_times) {
    fail_unless (
        gst_element_set_state (mux.h->element, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE);
    gst_element_set_base_time (mux.h->element, base_time);
    fail_unless (
        gst_element_set_state (mux.h->element, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
    /* Captured at running time 5 s, on the clock at 5 s + base time; the
     * clock reads 10 s. */
    g_autofree gchar *what =
        g_strdup_printf ("base time %" GST_TIME_FORMAT, GST_TIME_ARGS (base_time));
    assert_written_at (mux, 5 * GST_SECOND,
        (gint64 (5 * GST_SECOND + base_time) - 10 * GST_SECOND) / 1000000, what);
  }
}
GST_END_TEST;

/* Not live: the time the frame reaches the element, whatever its PTS. */
GST_START_TEST (test_capture_time_not_live)
{
  ZoneScope zone ("UTC");
  Mux mux;
  gst_harness_set_live (mux.h, FALSE);
  fail_unless (gst_harness_set_time (mux.h, 100 * GST_SECOND));
  assert_written_at (mux, 10 * GST_SECOND, 0, "not live");
}
GST_END_TEST;

struct DateTimeTagCase
{
  const char *name;
  GstDateTime *(*value) ();
  gboolean capture_time;
  const char *date_time, *sub_sec, *offset;
};

const DateTimeTagCase date_time_tag_cases[] = {
  { "with sub-seconds and zone", [] { return gst_date_time_new (5.5, 2024, 2, 29, 23, 59, 58.25); },
      TRUE, "2024:02:29 23:59:58", "250", "+05:30" },
  { "with sub-seconds and zone, capture time off",
      [] { return gst_date_time_new (-3.5, 2024, 2, 29, 23, 59, 58.25); }, FALSE,
      "2024:02:29 23:59:58", "250", "-03:30" },
  { "a day only", [] { return gst_date_time_new_ymd (2020, 1, 2); }, TRUE, "2020:01:02 00:00:00",
      nullptr, nullptr },
};

/* A "datetime" tag wins over the capture time, with what it has. */
GST_START_TEST (test_date_time_tag_wins)
{
  const DateTimeTagCase &c = date_time_tag_cases[__i__];
  ZoneScope zone ("UTC");
  Mux mux;
  g_object_set (mux.h->element, "capture-time", c.capture_time, nullptr);
  g_autoptr (GstDateTime) when = c.value ();
  fail_unless (gst_harness_push_event (
      mux.h, gst_event_new_tag (gst_tag_list_new (GST_TAG_DATE_TIME, when, nullptr))));
  for (int i = 0; i < 2; i++) {
    GstBuffer *out = mux.push_pull (meta_frame (guint64 (WINTER) * NS));
    Exif exif = read_exif (out);
    gst_buffer_unref (out);
    assert_time (exif.get (), c.date_time, c.sub_sec, c.offset);
  }
}
GST_END_TEST;

/* capture-time FALSE and no "datetime" tag: no time fields at all. */
GST_START_TEST (test_capture_time_off)
{
  Mux mux;
  g_object_set (mux.h->element, "capture-time", FALSE, nullptr);
  GstBuffer *out = mux.push_pull (meta_frame (guint64 (WINTER) * NS));
  Exif exif = read_exif (out);
  gst_buffer_unref (out);
  assert_time (exif.get (), nullptr, nullptr, nullptr);
  exif = mux.push_exif (frame ());
  assert_time (exif.get (), nullptr, nullptr, nullptr);
}
GST_END_TEST;

/* A time EXIF cannot hold is left out, with one warning while it lasts. */
GST_START_TEST (test_capture_time_out_of_range)
{
  ZoneScope zone ("UTC");
  Mux mux;
  const char *warning =
      "The capture time is outside the years 1 to 9999; it is left out of the EXIF block.";
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < 3; i++) {
      GstBuffer *out = mux.push_pull (meta_frame (guint64 (G_MAXINT64) + 1));
      Exif exif = read_exif (out);
      gst_buffer_unref (out);
      assert_time (exif.get (), nullptr, nullptr, nullptr);
    }
    const std::vector<std::string> warnings = mux.messages (GST_MESSAGE_WARNING);
    fail_unless_equals_int (warnings.size (), 1);
    fail_unless_equals_string (warnings[0].c_str (), warning);

    GstBuffer *out = mux.push_pull (meta_frame (guint64 (WINTER) * NS));
    Exif exif = read_exif (out);
    gst_buffer_unref (out);
    assert_time (exif.get (), "2024:01:15 12:34:56", "000", "+00:00");
    fail_unless (mux.messages (GST_MESSAGE_WARNING).empty ());
  }
}
GST_END_TEST;

/* ---- debug log --------------------------------------------------------- */

/* Lines of the "exifmux" category, captured while the scope lasts, with
 * the category at LOG. */
class LogCapture
{
public:
  LogCapture ()
  {
    gst_debug_set_threshold_for_name ("exifmux", GST_LEVEL_LOG);
    gst_debug_add_log_function (capture, this, nullptr);
  }
  ~LogCapture ()
  {
    gst_debug_remove_log_function_by_data (this);
    gst_debug_unset_threshold_for_name ("exifmux");
  }
  LogCapture (const LogCapture &) = delete;
  LogCapture &operator= (const LogCapture &) = delete;

  /* The lines at @level since the last call for that level. */
  std::vector<std::string> take (GstDebugLevel level)
  {
    std::lock_guard<std::mutex> guard (lock_);
    std::vector<std::string> taken;
    std::vector<std::pair<GstDebugLevel, std::string>> kept;
    for (auto &line : lines_) {
      if (line.first == level)
        taken.push_back (line.second);
      else
        kept.push_back (line);
    }
    std::swap (lines_, kept);
    return taken;
  }

private:
  static void capture (GstDebugCategory *category, GstDebugLevel level, const gchar *,
      const gchar *, gint, GObject *, GstDebugMessage *message, gpointer data)
  {
    if (std::strcmp (gst_debug_category_get_name (category), "exifmux") != 0)
      return;
    auto *self = static_cast<LogCapture *> (data);
    std::lock_guard<std::mutex> guard (self->lock_);
    self->lines_.emplace_back (level, gst_debug_message_get (message));
  }

  std::mutex lock_;
  std::vector<std::pair<GstDebugLevel, std::string>> lines_;
};

/* The numbers of a log line, in order: "scan at 623, time 2024:01:15
 * 12:34:56.250 +00:00" gives 623, 2024:01:15, 12:34:56.250 and +00:00. */
std::vector<std::string>
numbers_of (const std::string &line)
{
  std::vector<std::string> numbers;
  for (gsize i = 0; i < line.size ();) {
    const bool sign = (line[i] == '+' || line[i] == '-') && i + 1 < line.size () &&
                      g_ascii_isdigit (line[i + 1]);
    if (!sign && !g_ascii_isdigit (line[i])) {
      i++;
      continue;
    }
    const gsize end = line.find_first_not_of ("0123456789.:", i + 1);
    numbers.push_back (line.substr (i, end == std::string::npos ? end : end - i));
    i = end == std::string::npos ? line.size () : end;
  }
  return numbers;
}

/* Whether @values come in @line's numbers in that order. */
bool
carries (const std::string &line, const std::vector<std::string> &values)
{
  const std::vector<std::string> numbers = numbers_of (line);
  auto at = numbers.begin ();
  for (const std::string &value : values) {
    at = std::find (at, numbers.end (), value);
    if (at == numbers.end ())
      return false;
    ++at;
  }
  return true;
}

std::string
joined (const std::vector<std::string> &values)
{
  std::string text;
  for (const std::string &value : values)
    text += (text.empty () ? "" : " ") + value;
  return text;
}

struct LogStep
{
  const char *name;
  gdouble latitude, longitude;
  gboolean valid_pos;
  gdouble heading;
  gboolean valid_heading;
  guint64 unix_ns;
  /* The frame's DEBUG lines, in order: the values each carries. */
  std::vector<std::vector<std::string>> debug;
  /* The GPS values the frame's LOG line says were written. */
  std::vector<std::string> wrote;
};

const guint64 LOG_TIME = guint64 (WINTER) * NS + 250000000;
const std::vector<std::string> LOG_TIME_VALUES = { "2024:01:15", "12:34:56.250", "+00:00" };

const std::vector<LogStep> &
log_steps ()
{
  static const std::vector<LogStep> steps = {
    { "fix gained", 48.1, 11.5, TRUE, 0.0, FALSE, LOG_TIME, { { "48.1000000", "11.5000000" } },
        { "48.1000000", "11.5000000" } },
    { "same fix written again", 48.1, 11.5, TRUE, 0.0, FALSE, LOG_TIME, {},
        { "48.1000000", "11.5000000" } },
    { "fix moved", 48.1000002, 11.5, TRUE, 0.0, FALSE, LOG_TIME,
        { { "48.1000000", "11.5000000", "48.1000002", "11.5000000" } },
        { "48.1000002", "11.5000000" } },
    { "heading gained", 48.1000002, 11.5, TRUE, 359.5, TRUE, LOG_TIME, { { "359.50" } },
        { "48.1000002", "11.5000000", "359.50" } },
    { "latitude out of range", 91.0, 11.5, TRUE, 359.5, TRUE, LOG_TIME,
        { { "91" }, { "48.1000002", "11.5000000" } }, { "359.50" } },
    { "another latitude out of range", 90.25, 11.5, TRUE, 359.5, TRUE, LOG_TIME, { { "90.25" } },
        { "359.50" } },
    { "fix lost", 48.1, 11.5, FALSE, 359.5, FALSE, LOG_TIME, { { "359.50" } }, {} },
    { "capture time out of range", 48.1, 11.5, FALSE, 359.5, FALSE, guint64 (G_MAXINT64) + 1,
        { {} }, {} },
  };
  return steps;
}

/* At DEBUG each change of the GPS fields, and each value left out, gives
 * one line with its values (a frame that changes nothing gives none); at
 * LOG each frame gives one line with its fields: its size, the EXIF blocks
 * removed, where its scan starts, the output's size, then the GPS values
 * and the time it wrote, and nothing else. */
GST_START_TEST (test_debug_log)
{
  ZoneScope zone ("UTC");
  LogCapture log;
  Mux mux;
  /* The fields change only with the readings. */
  gst_util_set_object_arg (G_OBJECT (mux.h->element), "gps-position", "latest");
  GObject *fix = G_OBJECT (g_object_new (TEST_TYPE_FIX, nullptr));
  g_object_set (mux.h->element, "geolocation", fix, nullptr);
  /* The first frame: the tags and whether upstream is live, no fix yet. */
  test_set_fix (fix, 0.0, 0.0, FALSE, 0.0, FALSE);
  gst_buffer_unref (mux.push_pull (meta_frame (LOG_TIME)));
  log.take (GST_LEVEL_DEBUG);
  log.take (GST_LEVEL_LOG);

  const Bytes input = frame ();
  const gsize sos = find_marker (input, 0xda);
  const gsize scan_offset = sos + 2 + ((input[sos + 2] << 8) | input[sos + 3]);
  for (const LogStep &step : log_steps ()) {
    test_set_fix (
        fix, step.latitude, step.longitude, step.valid_pos, step.heading, step.valid_heading);
    GstBuffer *out = mux.push_pull (meta_frame (step.unix_ns));
    const gsize out_size = gst_buffer_get_size (out);
    gst_buffer_unref (out);

    const std::vector<std::string> debug = log.take (GST_LEVEL_DEBUG);
    fail_unless (debug.size () == step.debug.size (), "%s: %zu DEBUG lines, expected %zu",
        step.name, debug.size (), step.debug.size ());
    for (size_t i = 0; i < debug.size (); i++)
      fail_unless (carries (debug[i], step.debug[i]), "%s: DEBUG line \"%s\" without %s",
          step.name, debug[i].c_str (), joined (step.debug[i]).c_str ());

    const std::vector<std::string> frames = log.take (GST_LEVEL_LOG);
    fail_unless (frames.size () == 1, "%s: %zu LOG lines", step.name, frames.size ());
    std::vector<std::string> fields = { std::to_string (input.size ()), "0",
      std::to_string (scan_offset), std::to_string (out_size) };
    fields.insert (fields.end (), step.wrote.begin (), step.wrote.end ());
    if (step.unix_ns == LOG_TIME)
      fields.insert (fields.end (), LOG_TIME_VALUES.begin (), LOG_TIME_VALUES.end ());
    const std::string logged = joined (numbers_of (frames[0]));
    const std::string expected = joined (fields);
    fail_unless (logged == expected, "%s: LOG line \"%s\" carries %s, expected %s", step.name,
        frames[0].c_str (), logged.c_str (), expected.c_str ());
  }
  g_object_unref (fix);
}
GST_END_TEST;

static Suite *
exifmux_suite (void)
{
  Suite *s = suite_create ("exifmux");

  TCase *tags = tcase_create ("tags");
  tcase_add_test (tags, test_tags_to_fields);
  tcase_add_loop_test (tags, test_setter_and_stream_tags_merge, 0, G_N_ELEMENTS (merge_cases));
  tcase_add_test (tags, test_setter_list_is_the_users);
  tcase_add_test (tags, test_setter_change_shows_at_tag_event_and_restart);
  tcase_add_test (tags, test_restart_has_only_new_values);
  tcase_add_loop_test (
      tags, test_stream_tags_end_with_their_stream, 0, G_N_ELEMENTS (stream_switch_cases));
  suite_add_tcase (s, tags);

  TCase *frames = tcase_create ("frames");
  tcase_add_test (frames, test_output_layout);
  tcase_add_loop_test (frames, test_pushed_frame_never_changes, 0, 2);
  tcase_add_loop_test (frames, test_multi_memory_input, 0, G_N_ELEMENTS (memory_cases));
  tcase_add_test (frames, test_size_changes_mid_stream);
  suite_add_tcase (s, frames);

  TCase *bad = tcase_create ("bad frames");
  tcase_add_loop_test (bad, test_bad_input, 0, gint (bad_frames ().size ()));
  tcase_add_loop_test (bad, test_max_errors, 0, gint (max_errors_cases ().size ()));
  suite_add_tcase (s, bad);

  TCase *fix = tcase_create ("geolocation");
  tcase_add_loop_test (fix, test_fix_changes_between_frames, 0, 3);
  tcase_add_test (fix, test_fix_refuses_other_objects);
  tcase_add_test (fix, test_gpsd_address);
  tcase_add_loop_test (fix, test_invalid_value_warned_once, 0, G_N_ELEMENTS (invalid_value_cases));
  suite_add_tcase (s, fix);

  TCase *time = tcase_create ("capture time");
  tcase_add_loop_test (time, test_capture_time_from_meta, 0, G_N_ELEMENTS (zone_cases));
  tcase_add_loop_test (time, test_capture_time_live, 0, G_N_ELEMENTS (live_cases));
  tcase_add_test (time, test_capture_time_new_base_time);
  tcase_add_test (time, test_capture_time_not_live);
  tcase_add_loop_test (time, test_date_time_tag_wins, 0, G_N_ELEMENTS (date_time_tag_cases));
  tcase_add_test (time, test_capture_time_off);
  tcase_add_test (time, test_capture_time_out_of_range);
  suite_add_tcase (s, time);

#ifndef GST_DISABLE_GST_DEBUG
  TCase *log = tcase_create ("debug log");
  tcase_add_test (log, test_debug_log);
  suite_add_tcase (s, log);
#endif

  return s;
}

GST_CHECK_MAIN (exifmux);
