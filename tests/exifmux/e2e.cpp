/* exifmux tests: a real pipeline, its file read by exiftool and exiv2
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
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "exiffactory.h"
#include "vantreldata.h"

#include "../position.h"

#include <glib/gstdio.h>
#include <gst/check/gstcheck.h>

/* The fix and identity written, and what the readers must find. */
static const gchar *const MAKE = "Vantrel Test Works";
static const gchar *const MODEL = "Model ÄÖ 7";
static const gchar *const SOFTWARE = "snapshot 1.2.3";
static const gchar *const SERIAL = "SN-000123456";
static const double LATITUDE = -33.85678912;
static const double LONGITUDE = -0.12345678;
static const double HEADING = 271.5;
static const double ELEVATION = 58.125;

static gchar *
run (const std::vector<std::string> &argv)
{
  std::vector<gchar *> args;
  for (const std::string &a : argv)
    args.push_back (const_cast<gchar *> (a.c_str ()));
  args.push_back (nullptr);
  gchar *out = NULL, *err = NULL;
  gint status = 0;
  GError *error = NULL;
  fail_unless (g_spawn_sync (NULL, args.data (), NULL, G_SPAWN_DEFAULT, NULL, NULL, &out, &err,
                   &status, &error),
      "cannot run %s: %s", argv[0].c_str (), error ? error->message : "");
  fail_unless (g_spawn_check_wait_status (status, NULL), "%s failed: %s", argv[0].c_str (), err);
  g_free (err);
  return out;
}

static const gchar *
tool (const gchar *variable, const gchar *fallback)
{
  const gchar *path = g_getenv (variable);
  return path != NULL ? path : fallback;
}

/* Writes one frame through videotestsrc ! jpegenc ! exifmux ! filesink, the
 * exifmux made by the library's ExifFactory. */
static std::string
write_frame (void)
{
  g_autofree gchar *dir = g_dir_make_tmp ("exifmux-e2e-XXXXXX", NULL);
  fail_unless (dir != NULL);
  std::string path = std::string (dir) + "/frame.jpg";

  ExifFactory *factory = exif_factory_new ();
  g_object_set (factory, "device-make", MAKE, "device-model", MODEL, "device-software", SOFTWARE,
      "device-serial-num", SERIAL, NULL);
  GstElement *mux = GST_ELEMENT (exif_factory_create (factory));
  fail_unless (mux != NULL);
  g_object_unref (factory);

  VantrelData *fix = vantrel_data_new ();
  test_set_position (fix, LATITUDE, LONGITUDE);
  g_object_set (fix, "geolocation-heading", HEADING, "geolocation-valid-pos", TRUE,
      "geolocation-valid-heading", TRUE, NULL);
  g_object_set (mux, "geolocation", fix, NULL);
  g_object_unref (fix);

  GstDateTime *when = gst_date_time_new (0.0, 2025, 7, 14, 9, 5, 3.0);
  gst_tag_setter_add_tags (GST_TAG_SETTER (mux), GST_TAG_MERGE_REPLACE,
      GST_TAG_GEO_LOCATION_ELEVATION, ELEVATION, GST_TAG_DATE_TIME, when, NULL);
  gst_date_time_unref (when);

  GstElement *pipeline = gst_pipeline_new (NULL);
  GstElement *src = gst_element_factory_make ("videotestsrc", NULL);
  GstElement *caps = gst_element_factory_make ("capsfilter", NULL);
  GstElement *enc = gst_element_factory_make ("jpegenc", NULL);
  GstElement *sink = gst_element_factory_make ("filesink", NULL);
  fail_unless (src && caps && enc && sink);
  g_object_set (src, "num-buffers", 1, NULL);
  GstCaps *raw = gst_caps_from_string ("video/x-raw,width=320,height=240");
  g_object_set (caps, "caps", raw, NULL);
  gst_caps_unref (raw);
  g_object_set (sink, "location", path.c_str (), NULL);
  gst_bin_add_many (GST_BIN (pipeline), src, caps, enc, mux, sink, NULL);
  fail_unless (gst_element_link_many (src, caps, enc, mux, sink, NULL));

  fail_unless (gst_element_set_state (pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
  GstBus *bus = gst_element_get_bus (pipeline);
  GstMessage *message = gst_bus_timed_pop_filtered (bus, 30 * GST_SECOND,
      GstMessageType (GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
  fail_unless (message != NULL);
  fail_unless_equals_int (GST_MESSAGE_TYPE (message), GST_MESSAGE_EOS);
  gst_message_unref (message);
  gst_object_unref (bus);
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (pipeline);
  return path;
}

static void
remove_frame (const std::string &path)
{
  g_remove (path.c_str ());
  g_autofree gchar *dir = g_path_get_dirname (path.c_str ());
  g_rmdir (dir);
}

/* "a/b c/d e/f" as degrees, minutes, seconds. */
static double
exiv2_dms (const std::string &text)
{
  std::istringstream in (text);
  double parts[3] = { 0, 0, 0 };
  for (double &part : parts) {
    long num = 0, den = 1;
    char slash = 0;
    in >> num >> slash >> den;
    fail_unless (in && slash == '/' && den != 0, "bad rational in '%s'", text.c_str ());
    part = double (num) / double (den);
  }
  return parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
}

static double
exiv2_rational (const std::string &text)
{
  long num = 0, den = 1;
  char slash = 0;
  std::istringstream in (text);
  in >> num >> slash >> den;
  fail_unless (in && slash == '/' && den != 0, "bad rational '%s'", text.c_str ());
  return double (num) / double (den);
}

GST_START_TEST (test_exiv2_reads_every_field)
{
  std::string path = write_frame ();
  g_autofree gchar *out = run ({ tool ("EXIV2", "exiv2"), "-q", "-Pkv", path });

  std::map<std::string, std::string> keys;
  std::map<std::string, int> seen;
  std::istringstream lines (out);
  std::string line;
  while (std::getline (lines, line)) {
    gsize space = line.find (' ');
    fail_unless (space != std::string::npos, "line '%s'", line.c_str ());
    gsize value = line.find_first_not_of (' ', space);
    std::string key = line.substr (0, space);
    keys[key] = value == std::string::npos ? "" : line.substr (value);
    seen[key]++;
  }
  for (const auto &entry : seen)
    fail_unless_equals_int (entry.second, 1);

  fail_unless_equals_string (keys["Exif.Image.Make"].c_str (), MAKE);
  fail_unless_equals_string (keys["Exif.Image.Model"].c_str (), MODEL);
  fail_unless_equals_string (keys["Exif.Image.Software"].c_str (), SOFTWARE);
  fail_unless_equals_string (keys["Exif.Photo.BodySerialNumber"].c_str (), SERIAL);
  fail_unless_equals_string (keys["Exif.Photo.DateTimeOriginal"].c_str (), "2025:07:14 09:05:03");
  fail_unless_equals_string (keys["Exif.GPSInfo.GPSVersionID"].c_str (), "2 3 0 0");
  fail_unless_equals_string (keys["Exif.GPSInfo.GPSLatitudeRef"].c_str (), "S");
  fail_unless_equals_string (keys["Exif.GPSInfo.GPSLongitudeRef"].c_str (), "W");
  fail_unless (std::fabs (-exiv2_dms (keys["Exif.GPSInfo.GPSLatitude"]) - LATITUDE) < 1e-6);
  fail_unless (std::fabs (-exiv2_dms (keys["Exif.GPSInfo.GPSLongitude"]) - LONGITUDE) < 1e-6);
  fail_unless_equals_string (keys["Exif.GPSInfo.GPSAltitudeRef"].c_str (), "0");
  fail_unless (std::fabs (exiv2_rational (keys["Exif.GPSInfo.GPSAltitude"]) - ELEVATION) < 1e-6);
  fail_unless_equals_string (keys["Exif.GPSInfo.GPSImgDirectionRef"].c_str (), "T");
  fail_unless (std::fabs (exiv2_rational (keys["Exif.GPSInfo.GPSImgDirection"]) - HEADING) < 1e-6);

  remove_frame (path);
}
GST_END_TEST;

GST_START_TEST (test_exiftool_reads_every_field)
{
  std::string path = write_frame ();
  /* -n: numbers, with the composite GPS values signed by their Ref. */
  g_autofree gchar *out = run ({ tool ("EXIFTOOL", "exiftool"), "-n", "-S", "-a", "-G1",
      "-IFD0:all", "-ExifIFD:all", "-GPS:all", "-Composite:GPSLatitude", "-Composite:GPSLongitude",
      "-Composite:GPSAltitude", "-Warning", "-Error", path });

  std::map<std::string, std::string> keys;
  std::map<std::string, int> seen;
  std::istringstream lines (out);
  std::string line;
  while (std::getline (lines, line)) {
    gsize colon = line.find (": ");
    fail_unless (colon != std::string::npos, "line '%s'", line.c_str ());
    std::string key = line.substr (0, colon);
    keys[key] = line.substr (colon + 2);
    seen[key]++;
  }
  for (const auto &entry : seen)
    fail_unless_equals_int (entry.second, 1);
  fail_if (
      keys.count ("[ExifTool] Warning"), "exiftool warns: %s", keys["[ExifTool] Warning"].c_str ());
  fail_if (
      keys.count ("[ExifTool] Error"), "exiftool error: %s", keys["[ExifTool] Error"].c_str ());

  fail_unless_equals_string (keys["[IFD0] Make"].c_str (), MAKE);
  fail_unless_equals_string (keys["[IFD0] Model"].c_str (), MODEL);
  fail_unless_equals_string (keys["[IFD0] Software"].c_str (), SOFTWARE);
  fail_unless_equals_string (keys["[ExifIFD] SerialNumber"].c_str (), SERIAL);
  fail_unless_equals_string (keys["[ExifIFD] DateTimeOriginal"].c_str (), "2025:07:14 09:05:03");
  fail_unless_equals_string (keys["[GPS] GPSVersionID"].c_str (), "2 3 0 0");
  fail_unless_equals_string (keys["[GPS] GPSLatitudeRef"].c_str (), "S");
  fail_unless_equals_string (keys["[GPS] GPSLongitudeRef"].c_str (), "W");
  fail_unless (std::fabs (std::atof (keys["[Composite] GPSLatitude"].c_str ()) - LATITUDE) < 1e-6);
  fail_unless (
      std::fabs (std::atof (keys["[Composite] GPSLongitude"].c_str ()) - LONGITUDE) < 1e-6);
  fail_unless (std::fabs (std::atof (keys["[Composite] GPSAltitude"].c_str ()) - ELEVATION) < 1e-6);
  fail_unless_equals_string (keys["[GPS] GPSImgDirectionRef"].c_str (), "T");
  fail_unless (std::fabs (std::atof (keys["[GPS] GPSImgDirection"].c_str ()) - HEADING) < 1e-6);

  remove_frame (path);
}
GST_END_TEST;

static Suite *
e2e_suite (void)
{
  Suite *s = suite_create ("exifmux-e2e");
  TCase *readers = tcase_create ("readers");
  tcase_add_test (readers, test_exiv2_reads_every_field);
  tcase_add_test (readers, test_exiftool_reads_every_field);
  suite_add_tcase (s, readers);
  return s;
}

GST_CHECK_MAIN (e2e);
