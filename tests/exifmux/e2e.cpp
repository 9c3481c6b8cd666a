/* exifmux tests: real pipelines, their frames read by exiv2, exiftool,
 * Pillow and GStreamer's own reader, and decoded
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "exiffactory.h"
#include "vantreldata.h"

#include "framefile.h"
#include "jpegbytes.h"
#include "readers.h"
#include "testfix.h"

#include <glib/gstdio.h>
#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>

using namespace testsupport;

namespace {

// These values are both written into the frame and compared with what the readers report, so a
// change here moves both sides at once. The model has non-ASCII letters, so its UTF-8 bytes must
// survive each reader.
const gchar *const MAKE = "Vantrel Test Works";
const gchar *const MODEL = "Model ÄÖ 7";
const gchar *const SOFTWARE = "snapshot 1.2.3";
const gchar *const SERIAL = "SN-000123456";
// Both coordinates are negative, so the frame needs the S and W references. The longitude has zero
// whole degrees, so its sign can't come from the degrees number and has to come from the
// reference.
const double LATITUDE = -33.85678912;
const double LONGITUDE = -0.12345678;
const double HEADING = 271.5;
const double ELEVATION = 58.125;

/* Runs videotestsrc ! @format ! jpegenc ! exifmux ! filesink to the end; the
 * exifmux comes from the library's ExifFactory, with a fix and the
 * elevation and "datetime" tags. */
void
write_frame (const std::string &path, const char *format, bool with_date_time = true)
{
  ExifFactory *factory = exif_factory_new ();
  g_object_set (factory, "device-make", MAKE, "device-model", MODEL, "device-software", SOFTWARE,
      "device-serial-num", SERIAL, NULL);
  GstElement *mux = GST_ELEMENT (exif_factory_create (factory));
  fail_unless (mux != nullptr);
  // The element is used long after its factory is released, so it must hold the device values
  // itself.
  g_object_unref (factory);

  // The fix carries position and heading, both marked valid. The local reference is dropped right
  // after the property is set, so the rest of the run depends on the element's own reference.
  VantrelData *fix = vantrel_data_new ();
  test_set_fix (fix, LATITUDE, LONGITUDE, TRUE, HEADING, TRUE);
  g_object_set (mux, "geolocation", fix, NULL);
  g_object_unref (fix);
  // The elevation goes in as a tag because the fix has no value for it. REPLACE affects only tags
  // of the same name, so the date-time added below leaves it in place.
  gst_tag_setter_add_tags (
      GST_TAG_SETTER (mux), GST_TAG_MERGE_REPLACE, GST_TAG_GEO_LOCATION_ELEVATION, ELEVATION, NULL);
  if (with_date_time) {
    // The arguments are chosen to show in separate fields: zone 5.5 hours reads back as "+05:30",
    // and 3.25 seconds as "03" with sub-seconds "250".
    g_autoptr (GstDateTime) when = gst_date_time_new (5.5, 2025, 7, 14, 9, 5, 3.25);
    gst_tag_setter_add_tags (
        GST_TAG_SETTER (mux), GST_TAG_MERGE_REPLACE, GST_TAG_DATE_TIME, when, NULL);
  }

  // One buffer makes the source send end of stream after a single frame, so the file holds exactly
  // one JPEG. The 64 by 48 size is what the readers' dimension checks expect.
  g_autofree gchar *description = g_strdup_printf (
      "videotestsrc num-buffers=1 ! video/x-raw,format=%s,width=64,height=48 ! jpegenc", format);
  GError *error = nullptr;
  // TRUE exposes the encoder's unlinked source pad on the bin, which lets the whole description be
  // linked like one element.
  GstElement *head = gst_parse_bin_from_description (description, TRUE, &error);
  fail_unless (head != nullptr, "%s", error ? error->message : "");
  GstElement *sink = gst_element_factory_make ("filesink", nullptr);
  g_object_set (sink, "location", path.c_str (), NULL);
  GstElement *pipeline = gst_pipeline_new (nullptr);
  // The pipeline takes over the three elements, so releasing it frees them. They must be added
  // before linking, since elements without a common parent can't be linked.
  gst_bin_add_many (GST_BIN (pipeline), head, mux, sink, NULL);
  fail_unless (gst_element_link_many (head, mux, sink, NULL));

  fail_unless (gst_element_set_state (pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
  GstBus *bus = gst_element_get_bus (pipeline);
  // Warnings are waited for as well, because exifmux drops a bad frame with only a warning and the
  // stream would still reach its end. A null message means 30 seconds passed without any of the
  // three.
  GstMessage *message = gst_bus_timed_pop_filtered (bus, 30 * GST_SECOND,
      GstMessageType (GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
  fail_unless (message != nullptr);
  fail_unless_equals_int (GST_MESSAGE_TYPE (message), GST_MESSAGE_EOS);
  gst_message_unref (message);
  gst_object_unref (bus);
  // Going to NULL closes the file before an external reader opens it, and an element must be in
  // this state before its last reference goes.
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (pipeline);
}

/* "a/b c/d e/f" as degrees, minutes, seconds, or one "a/b". */
double
rationals (const std::string &text)
{
  // For "33/1 51/1 2444083/100000" the sum is 33 + 51/60 + 24.44083/3600, about 33.856789. The
  // result has no sign, since the hemisphere is in a separate field, and empty text gives 0.
  std::istringstream in (text);
  double value = 0, scale = 1;
  long num = 0, den = 1;
  char slash = 0;
  // Extraction fails at the end of the text, which ends the loop, so one rational and three take
  // the same path.
  while (in >> num >> slash >> den) {
    fail_unless (slash == '/' && den != 0, "bad rational in '%s'", text.c_str ());
    value += double (num) / double (den) / scale;
    scale *= 60;
  }
  return value;
}

// A missing key yields an empty string, so an absent field fails the comparison. As a macro, it
// reports the line of the failing check, not one shared line.
#define assert_key(keys, key, expected) fail_unless_equals_string ((keys)[key].c_str (), expected)

} // namespace

GST_START_TEST (test_exiv2_reads_every_field)
{
  FrameFile file;
  write_frame (file.path, "I420");
  std::string err;
  // The output has one key and plain value per line. Standard error is kept apart so that even a
  // warning about an otherwise readable file fails the test.
  auto keys = parse_lines (run ({ tool ("EXIV2", "exiv2"), "-Pkv", file.path }, &err), " ");
  fail_unless (err.empty (), "exiv2 says: %s", err.c_str ());

  assert_key (keys, "Exif.Image.Make", MAKE);
  assert_key (keys, "Exif.Image.Model", MODEL);
  assert_key (keys, "Exif.Image.Software", SOFTWARE);
  // The tag's own wall-clock time is expected, with no conversion to UTC or to the machine's zone.
  assert_key (keys, "Exif.Image.DateTime", "2025:07:14 09:05:03");
  assert_key (keys, "Exif.Image.XResolution", "72/1");
  assert_key (keys, "Exif.Image.ResolutionUnit", "2");
  assert_key (keys, "Exif.Image.YCbCrPositioning", "1");
  assert_key (keys, "Exif.Photo.BodySerialNumber", SERIAL);
  assert_key (keys, "Exif.Photo.DateTimeOriginal", "2025:07:14 09:05:03");
  assert_key (keys, "Exif.Photo.SubSecTimeOriginal", "250");
  assert_key (keys, "Exif.Photo.OffsetTimeOriginal", "+05:30");
  // This field is undefined bytes, not text, so exiv2 prints character codes: 48 50 51 50 spell
  // "0232", the form the exiftool test compares.
  assert_key (keys, "Exif.Photo.ExifVersion", "48 50 51 50");
  assert_key (keys, "Exif.Photo.FlashpixVersion", "48 49 48 48");
  assert_key (keys, "Exif.Photo.ColorSpace", "1");
  assert_key (keys, "Exif.Photo.PixelXDimension", "64");
  assert_key (keys, "Exif.Photo.PixelYDimension", "48");
  assert_key (keys, "Exif.GPSInfo.GPSVersionID", "2 3 0 0");
  assert_key (keys, "Exif.GPSInfo.GPSLatitudeRef", "S");
  assert_key (keys, "Exif.GPSInfo.GPSLongitudeRef", "W");
  // The stored rationals are magnitudes, so they are negated to match the negative constants; the
  // S and W checks above cover the sign. A missing field would read as 0 and miss the tolerance.
  fail_unless (std::fabs (-rationals (keys["Exif.GPSInfo.GPSLatitude"]) - LATITUDE) < 1e-6);
  fail_unless (std::fabs (-rationals (keys["Exif.GPSInfo.GPSLongitude"]) - LONGITUDE) < 1e-6);
  assert_key (keys, "Exif.GPSInfo.GPSAltitudeRef", "0");
  fail_unless (std::fabs (rationals (keys["Exif.GPSInfo.GPSAltitude"]) - ELEVATION) < 1e-6);
  assert_key (keys, "Exif.GPSInfo.GPSImgDirectionRef", "T");
  fail_unless (std::fabs (rationals (keys["Exif.GPSInfo.GPSImgDirection"]) - HEADING) < 1e-6);
  // The "datetime" tag gives the capture time, not the time of the fix, so it must not leak into
  // the GPS stamps.
  fail_if (keys.count ("Exif.GPSInfo.GPSDateStamp") || keys.count ("Exif.GPSInfo.GPSTimeStamp"));
}
GST_END_TEST;

GST_START_TEST (test_exiftool_reads_every_field)
{
  FrameFile file;
  write_frame (file.path, "I420");
  /* -n: numbers, with the composite GPS values signed by their Ref. */
  auto keys = parse_lines (
      run ({ tool ("EXIFTOOL", "exiftool"), "-n", "-S", "-a", "-G1", "-IFD0:all", "-ExifIFD:all",
          "-GPS:all", "-Composite:GPSLatitude", "-Composite:GPSLongitude", "-Composite:GPSAltitude",
          "-Warning", "-Error", file.path }),
      ": ");
  // These entries exist only if exiftool had something to report. The test uses count() because
  // indexing would itself create the entry.
  fail_if (keys.count ("[ExifTool] Warning"), "%s", keys["[ExifTool] Warning"].c_str ());
  fail_if (keys.count ("[ExifTool] Error"), "%s", keys["[ExifTool] Error"].c_str ());

  assert_key (keys, "[IFD0] Make", MAKE);
  assert_key (keys, "[IFD0] Model", MODEL);
  assert_key (keys, "[IFD0] Software", SOFTWARE);
  // exiftool has its own names for some fields: ModifyDate is EXIF's DateTime, and CreateDate
  // below is DateTimeDigitized.
  assert_key (keys, "[IFD0] ModifyDate", "2025:07:14 09:05:03");
  assert_key (keys, "[ExifIFD] SerialNumber", SERIAL);
  assert_key (keys, "[ExifIFD] DateTimeOriginal", "2025:07:14 09:05:03");
  assert_key (keys, "[ExifIFD] CreateDate", "2025:07:14 09:05:03");
  assert_key (keys, "[ExifIFD] SubSecTimeOriginal", "250");
  assert_key (keys, "[ExifIFD] OffsetTimeOriginal", "+05:30");
  assert_key (keys, "[ExifIFD] ExifVersion", "0232");
  assert_key (keys, "[ExifIFD] ExifImageWidth", "64");
  assert_key (keys, "[ExifIFD] ExifImageHeight", "48");
  assert_key (keys, "[GPS] GPSVersionID", "2 3 0 0");
  // Unlike the exiv2 values, these are already signed decimal degrees, so no negation is needed.
  // The tolerance of 1e-6 degrees is about 0.1 m of latitude.
  fail_unless (std::fabs (std::atof (keys["[Composite] GPSLatitude"].c_str ()) - LATITUDE) < 1e-6);
  fail_unless (
      std::fabs (std::atof (keys["[Composite] GPSLongitude"].c_str ()) - LONGITUDE) < 1e-6);
  fail_unless (std::fabs (std::atof (keys["[Composite] GPSAltitude"].c_str ()) - ELEVATION) < 1e-6);
  fail_unless (std::fabs (std::atof (keys["[GPS] GPSImgDirection"].c_str ()) - HEADING) < 1e-6);
}
GST_END_TEST;

// The loop tests index this table with __i__. The pixel test also has its length, 4, written into
// its index arithmetic, so adding an entry means changing that too.
const char *const formats[] = { "I420", "Y42B", "Y444", "GRAY8" };

/* Frames of every encoding jpegenc writes validate without a warning, with
 * the capture time the element writes itself. */
GST_START_TEST (test_exiftool_validates)
{
  FrameFile file;
  write_frame (file.path, formats[__i__], false);
  const std::string out =
      run ({ tool ("EXIFTOOL", "exiftool"), "-validate", "-warning", "-error", "-a", file.path });
  // Requiring "Validate" and "OK" as well as the absence of complaints keeps empty output, as from
  // a tool that did not run properly, from passing.
  fail_unless (out.find ("Validate") != std::string::npos && out.find ("OK") != std::string::npos &&
                   out.find ("Warning") == std::string::npos &&
                   out.find ("Error") == std::string::npos,
      "%s: %s", formats[__i__], out.c_str ());
}
GST_END_TEST;

/* GStreamer's own reader finds the identity, the position and a date-time
 * equal to DateTimeOriginal. */
GST_START_TEST (test_gstreamer_reads_tags)
{
  FrameFile file;
  write_frame (file.path, "I420");
  g_autofree gchar *description =
      g_strdup_printf ("filesrc location=\"%s\" ! jpegparse ! fakesink", file.path.c_str ());
  GstElement *pipeline = gst_parse_launch (description, nullptr);
  fail_unless (pipeline != nullptr);
  fail_unless (gst_element_set_state (pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
  GstBus *bus = gst_element_get_bus (pipeline);
  // Tags can arrive in several messages, so they are gathered here until end of stream. APPEND
  // keeps earlier values first, so index 0 below is the first value posted.
  GstTagList *tags = gst_tag_list_new_empty ();
  while (true) {
    GstMessage *message = gst_bus_timed_pop_filtered (bus, 30 * GST_SECOND,
        GstMessageType (GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_TAG));
    fail_unless (message != nullptr);
    if (GST_MESSAGE_TYPE (message) == GST_MESSAGE_TAG) {
      GstTagList *found = nullptr;
      gst_message_parse_tag (message, &found);
      gst_tag_list_insert (tags, found, GST_TAG_MERGE_APPEND);
      // Parsing the message hands out a list of the caller's own, which has to be released in
      // addition to the message.
      gst_tag_list_unref (found);
      gst_message_unref (message);
      continue;
    }
    fail_unless_equals_int (GST_MESSAGE_TYPE (message), GST_MESSAGE_EOS);
    gst_message_unref (message);
    break;
  }
  gst_object_unref (bus);
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (pipeline);

  // The peeked strings belong to the list and are not freed, so the list must live until the last
  // comparison. The date-time is a reference of its own and is released separately.
  const gchar *value = nullptr;
  fail_unless (gst_tag_list_peek_string_index (tags, GST_TAG_DEVICE_MANUFACTURER, 0, &value));
  fail_unless_equals_string (value, MAKE);
  fail_unless (gst_tag_list_peek_string_index (tags, GST_TAG_DEVICE_MODEL, 0, &value));
  fail_unless_equals_string (value, MODEL);
  fail_unless (gst_tag_list_peek_string_index (tags, GST_TAG_APPLICATION_NAME, 0, &value));
  fail_unless_equals_string (value, SOFTWARE);
  gdouble latitude = 0, longitude = 0;
  fail_unless (gst_tag_list_get_double (tags, GST_TAG_GEO_LOCATION_LATITUDE, &latitude));
  fail_unless (gst_tag_list_get_double (tags, GST_TAG_GEO_LOCATION_LONGITUDE, &longitude));
  fail_unless (std::fabs (latitude - LATITUDE) < 1e-6 && std::fabs (longitude - LONGITUDE) < 1e-6);
  GstDateTime *when = nullptr;
  fail_unless (gst_tag_list_get_date_time (tags, GST_TAG_DATE_TIME, &when));
  g_autofree gchar *text = g_strdup_printf ("%04d:%02d:%02d %02d:%02d:%02d",
      gst_date_time_get_year (when), gst_date_time_get_month (when), gst_date_time_get_day (when),
      gst_date_time_get_hour (when), gst_date_time_get_minute (when),
      gst_date_time_get_second (when));
  fail_unless_equals_string (text, "2025:07:14 09:05:03");
  gst_date_time_unref (when);
  gst_tag_list_unref (tags);
}
GST_END_TEST;

/* Pillow reads the new fields, with Python's warnings made errors. */
GST_START_TEST (test_pillow_reads_fields)
{
  FrameFile file;
  write_frame (file.path, "I420");
  // load() decodes the whole picture, so damaged image data fails here too. A missing field raises
  // KeyError, whose traceback lands on standard error and trips the check below.
  const char *script =
      "import sys\n"
      "from PIL import Image\n"
      "with Image.open(sys.argv[1]) as im:\n"
      "    im.load()\n"
      "    ifd0 = im.getexif()\n"
      "    exif = ifd0.get_ifd(0x8769)\n"
      "    print(ifd0[0x0132], exif[0x9003], exif[0x9291], exif[0x9011], exif[0xa002],\n"
      "          exif[0xa003], exif[0xa001], exif[0x9000].decode(), sep='|')\n";
  std::string err;
  const std::string out =
      run ({ tool ("PYTHON3", "python3"), "-W", "error", "-c", script, file.path }, &err);
  fail_unless (err.empty (), "Pillow says: %s", err.c_str ());
  fail_unless_equals_string (
      out.c_str (), "2025:07:14 09:05:03|2025:07:14 09:05:03|250|+05:30|64|48|1|0232\n");
}
GST_END_TEST;

namespace {

/* One frame of @format from jpegenc. */
Bytes
encode (const char *format)
{
  g_autofree gchar *description = g_strdup_printf (
      "videotestsrc num-buffers=1 pattern=ball ! video/x-raw,format=%s,width=64,height=48 ! "
      "jpegenc",
      format);
  GstHarness *h = gst_harness_new_parse (description);
  // A harness doesn't start a source by itself, so without this call no frame would be produced
  // for the pull.
  gst_harness_play (h);
  GstBuffer *frame = gst_harness_pull (h);
  fail_unless (frame != nullptr);
  Bytes bytes = bytes_of (frame);
  gst_buffer_unref (frame);
  gst_harness_teardown (h);
  return bytes;
}

/* @jpeg through one @element, then end of stream: the one buffer out. */
Bytes
through (const gchar *element, const gchar *caps, const Bytes &jpeg)
{
  GstHarness *h = gst_harness_new (element);
  // Caps have to be set before the push, because the harness sends them ahead of the first buffer.
  gst_harness_set_src_caps_str (h, caps);
  fail_unless_equals_int (gst_harness_push (h, buffer_of (jpeg)), GST_FLOW_OK);
  // End of stream makes an element that holds a frame back release it before the pull.
  fail_unless (gst_harness_push_event (h, gst_event_new_eos ()));
  GstBuffer *out = gst_harness_pull (h);
  fail_unless (out != nullptr, "nothing came out of %s", element);
  Bytes bytes = bytes_of (out);
  gst_buffer_unref (out);
  gst_harness_teardown (h);
  return bytes;
}

// Gives the raw picture bytes. Both sides of the pixel comparison go through this same decoder, so
// a difference can come only from the JPEG data.
Bytes
decode (const Bytes &jpeg)
{
  return through ("jpegdec", "image/jpeg,framerate=0/1", jpeg);
}

} // namespace

/* The frame decodes to the input's pixels, also when the input carried
 * extraneous bytes before a marker, which stay as they were. */
GST_START_TEST (test_decodes_to_same_pixels)
{
  // Rounds 0 to 3 take each format as encoded and 4 to 7 repeat them with the extra bytes: round 6
  // is "Y444" with three bytes put before its first 0xdb marker.
  const Bytes plain = encode (formats[__i__ % 4]);
  Bytes in = plain;
  if (__i__ >= 4) {
    const gsize dqt = find_marker (in, 0xdb);
    fail_unless (dqt != G_MAXSIZE);
    // None of these bytes is 0xff, so none can be read as the start of a marker.
    in.insert (in.begin () + dqt, { 0x00, 0x12, 0x34 });
  }
  const Bytes out = through ("exifmux", "image/jpeg", in);
  fail_unless_equals_int (count_exif (out), 1);
  // The reference is the untouched frame, so the extra bytes may not alter the picture either. The
  // emptiness check stops two failed decodes from comparing equal.
  const Bytes expected = decode (plain);
  fail_unless (!expected.empty ());
  fail_unless (decode (out) == expected, "%s: pixels differ", formats[__i__ % 4]);
}
GST_END_TEST;

static Suite *
e2e_suite (void)
{
  Suite *s = suite_create ("exifmux-e2e");
  TCase *readers = tcase_create ("readers");
  // The external programs can be slow to start. The limit also exceeds the 30-second bus wait, so
  // a stalled pipeline fails at its own assertion first.
  tcase_set_timeout (readers, 120);
  tcase_add_test (readers, test_exiv2_reads_every_field);
  tcase_add_test (readers, test_exiftool_reads_every_field);
  tcase_add_loop_test (readers, test_exiftool_validates, 0, G_N_ELEMENTS (formats));
  tcase_add_test (readers, test_gstreamer_reads_tags);
  tcase_add_test (readers, test_pillow_reads_fields);
  // The upper bound is exclusive: twice four formats gives rounds 0 to 7, the plain half and the
  // half with extra bytes.
  tcase_add_loop_test (readers, test_decodes_to_same_pixels, 0, 2 * G_N_ELEMENTS (formats));
  suite_add_tcase (s, readers);
  return s;
}

// The macro builds main() around a function named from its argument plus "_suite", so e2e_suite
// must keep its name.
GST_CHECK_MAIN (e2e);
