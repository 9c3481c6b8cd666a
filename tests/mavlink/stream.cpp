/* exifmux tests: the element following the test sender over UDP on
 * loopback: a hostile stream, the system followed, and the edges of the
 * MAVLink properties
 * Copyright (C) 2027 The libvantrel authors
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

/* The C++ headers come first: check's fail() macro would break them. */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "exifread.h"

#include "../library/logexpect.h"

#include "senderprocess.h"

#include <gio/gio.h>
#include <gst/check/gstcheck.h>

using namespace testsupport;

namespace {

/* The sender's circle (sender.py); its other vehicle flies one 0.01
 * degrees north, at 100 m. */
constexpr gdouble RADIUS = 50.0, CENTRE_LAT = 48.137, CENTRE_LON = 11.575, EARTH = 6371008.8;
constexpr gdouble ALTITUDE = 520.0;
constexpr gdouble OTHER_LAT = CENTRE_LAT + 0.01, OTHER_ALTITUDE = 100.0;

/* Metres between two positions, on a plane around the first. */
gdouble
metres (gdouble lat0, gdouble lon0, gdouble lat1, gdouble lon1)
{
  const gdouble north = (lat1 - lat0) * G_PI / 180.0 * EARTH;
  const gdouble east = (lon1 - lon0) * G_PI / 180.0 * EARTH * std::cos (lat0 * G_PI / 180.0);
  return std::hypot (north, east);
}


/* The UDP sockets of this process bound to @port: the kernel's table of
 * them, matched by inode with the process's descriptors. */
int
udp_sockets_on (guint16 port)
{
  std::set<std::string> inodes;
  g_autofree gchar *table = nullptr;
  if (g_file_get_contents ("/proc/self/net/udp", &table, nullptr, nullptr)) {
    g_auto (GStrv) rows = g_strsplit (table, "\n", -1);
    for (gint i = 1; rows[i] != nullptr; i++) {
      unsigned local_port = 0;
      char inode[32] = "";
      if (std::sscanf (rows[i], " %*s %*[0-9A-Fa-f]:%x %*s %*s %*s %*s %*s %*s %*s %31s",
              &local_port, inode) == 2 &&
          local_port == port)
        inodes.insert (inode);
    }
  }
  int ours = 0;
  g_autoptr (GDir) fds = g_dir_open ("/proc/self/fd", 0, nullptr);
  fail_unless (fds != nullptr);
  while (const gchar *fd = g_dir_read_name (fds)) {
    g_autofree gchar *path = g_build_filename ("/proc/self/fd", fd, nullptr);
    g_autofree gchar *link = g_file_read_link (path, nullptr);
    if (link != nullptr && g_str_has_prefix (link, "socket:[")) {
      const std::string inode (link + 8, strlen (link) - 9);
      ours += inodes.count (inode) != 0;
    }
  }
  return ours;
}

/* Kilobytes of memory resident. */
gint64
resident_kb ()
{
  g_autofree gchar *status = nullptr;
  fail_unless (g_file_get_contents ("/proc/self/status", &status, nullptr, nullptr));
  const char *at = strstr (status, "\nVmRSS:");
  fail_unless (at != nullptr);
  return g_ascii_strtoll (at + 7, nullptr, 10);
}


/* What one exifmux's frames carried, as a fakesink's handoff reads them on
 * the streaming thread; checked on the test's. */
struct Frames
{
  std::mutex mutex;
  guint count = 0;
  guint with_position = 0;
  /* Frames off the circle around @centre_lat at @altitude, and the first
   * of them. */
  guint elsewhere = 0;
  std::string first_elsewhere;
  gdouble centre_lat = CENTRE_LAT, altitude = ALTITUDE;

  guint frames ()
  {
    std::lock_guard<std::mutex> guard (mutex);
    return count;
  }

  static void on_handoff (GstElement *, GstBuffer *buffer, GstPad *, gpointer data)
  {
    auto *self = static_cast<Frames *> (data);
    const Exif exif = read_exif (buffer);
    std::lock_guard<std::mutex> guard (self->mutex);
    self->count++;
    if (!exif_has (exif.get (), EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE))
      return;
    self->with_position++;
    const gdouble lat = exif_latitude (exif.get ());
    const gdouble lon = exif_longitude (exif.get ());
    const gdouble alt = exif_has (exif.get (), EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE)
                            ? exif_rational (exif.get (), EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE)
                            : -1.0;
    const bool there = std::fabs (metres (self->centre_lat, CENTRE_LON, lat, lon) - RADIUS) < 1.0 &&
                       std::fabs (alt - self->altitude) < 0.01;
    if (!there && self->elsewhere++ == 0) {
      g_autofree gchar *text = g_strdup_printf ("%.7f, %.7f at %.3f m", lat, lon, alt);
      self->first_elsewhere = text;
    }
  }
};

/* videotestsrc ! jpegenc ! tee, then an exifmux with each of @branches'
 * properties, following the sender on one UDP port, and a fakesink that
 * reads its frames. */
struct Flight
{
  guint16 port = free_udp_port ();
  GstElement *pipeline = nullptr;
  std::vector<std::unique_ptr<Frames>> frames;
  GSubprocess *sender = nullptr;

  explicit Flight (const std::vector<std::string> &branches)
  {
    std::string description = "videotestsrc is-live=true pattern=ball ! "
                              "video/x-raw,width=64,height=48,framerate=20/1 ! jpegenc ! tee name=t";
    for (size_t i = 0; i < branches.size (); i++) {
      g_autofree gchar *branch = g_strdup_printf (
          " t. ! queue ! exifmux mavlink=udp://127.0.0.1:%u %s ! fakesink name=sink%zu "
          "signal-handoffs=true sync=false",
          port, branches[i].c_str (), i);
      description += branch;
    }
    g_autoptr (GError) error = nullptr;
    pipeline = gst_parse_launch (description.c_str (), &error);
    fail_unless (pipeline != nullptr && error == nullptr, "%s", error ? error->message : "");
    for (size_t i = 0; i < branches.size (); i++) {
      frames.push_back (std::make_unique<Frames> ());
      g_autofree gchar *name = g_strdup_printf ("sink%zu", i);
      g_autoptr (GstElement) sink = gst_bin_get_by_name (GST_BIN (pipeline), name);
      g_signal_connect (sink, "handoff", G_CALLBACK (Frames::on_handoff), frames.back ().get ());
    }
  }

  ~Flight ()
  {
    stop ();
    gst_object_unref (pipeline);
  }

  /* Plays until the elements listen, then starts the sender. */
  void fly (std::vector<std::string> arguments)
  {
    fail_unless (gst_element_set_state (pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
    for (int i = 0; i < 250 && udp_sockets_on (port) == 0; i++)
      g_usleep (20000);
    fail_unless_equals_int (udp_sockets_on (port), 1);
    g_autofree gchar *to = g_strdup_printf ("127.0.0.1:%u", port);
    arguments.insert (arguments.begin (), { "--udp", to });
    sender = start_sender (arguments);
  }

  /* No error or warning on the bus. */
  void check_bus ()
  {
    g_autoptr (GstBus) bus = gst_element_get_bus (pipeline);
    while (GstMessage *message =
               gst_bus_pop_filtered (bus, GstMessageType (GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
      g_autoptr (GError) error = nullptr;
      g_autofree gchar *debug = nullptr;
      if (GST_MESSAGE_TYPE (message) == GST_MESSAGE_ERROR)
        gst_message_parse_error (message, &error, &debug);
      else
        gst_message_parse_warning (message, &error, &debug);
      g_autofree gchar *text = g_strdup_printf ("%s (%s)", error->message, debug ? debug : "");
      gst_message_unref (message);
      fail ("%s", text);
    }
  }

  void stop ()
  {
    gst_element_set_state (pipeline, GST_STATE_NULL);
    if (sender != nullptr) {
      g_subprocess_force_exit (sender);
      g_subprocess_wait (sender, nullptr, nullptr);
      g_clear_object (&sender);
    }
  }
};

} // namespace

/* Random bytes at 10 MB/s, a flood of another system's positions and frames
 * whose length lies: frames keep flowing at the source's rate, with the
 * drone's positions alone, and the memory stays flat. */
GST_START_TEST (test_hostile_stream)
{
  Flight flight ({ "gps-position=extrapolate" });
  flight.fly ({ "--hostile", "--duration", "8" });
  /* The first second: the fix, and the memory the flow takes. */
  g_usleep (G_USEC_PER_SEC);
  const guint frames_before = flight.frames[0]->frames ();
  const gint64 resident_before = resident_kb ();
  gint64 resident_most = resident_before;
  for (int i = 0; i < 20; i++) {
    g_usleep (G_USEC_PER_SEC / 4);
    resident_most = std::max (resident_most, resident_kb ());
  }
  const guint frames_after = flight.frames[0]->frames ();
  flight.check_bus ();
  flight.stop ();

  /* 5 s at 20 frames a second. */
  fail_unless (frames_after - frames_before >= 80, "%u frames in 5 s", frames_after - frames_before);
  Frames &seen = *flight.frames[0];
  fail_unless (seen.with_position >= 80, "%u of %u frames with a position", seen.with_position,
      seen.count);
  fail_unless (seen.elsewhere == 0, "%u frames off the circle, the first at %s", seen.elsewhere,
      seen.first_elsewhere.c_str ());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  /* The sanitizers' own allocator holds on to freed memory. */
  fail_unless (resident_most - resident_before < 2048, "%" G_GINT64_FORMAT " kB grown",
      resident_most - resident_before);
#endif
}
GST_END_TEST;

/* "mavlink-system" picks the system: 1 flies the circle, 2 its twin 1 km
 * north; both on the one socket. */
GST_START_TEST (test_system_followed)
{
  Flight flight ({ "mavlink-system=1 gps-position=latest", "mavlink-system=2 gps-position=latest" });
  flight.frames[1]->centre_lat = OTHER_LAT;
  flight.frames[1]->altitude = OTHER_ALTITUDE;
  flight.fly ({ "--duration", "4" });
  for (int i = 0; i < 15; i++) {
    g_usleep (G_USEC_PER_SEC / 5);
    fail_unless_equals_int (udp_sockets_on (flight.port), 1);
  }
  flight.check_bus ();
  flight.stop ();
  for (const auto &seen : flight.frames) {
    fail_unless (seen->with_position >= 20, "%u of %u frames with a position",
        seen->with_position, seen->count);
    fail_unless (seen->elsewhere == 0, "%u frames elsewhere, the first at %s", seen->elsewhere,
        seen->first_elsewhere.c_str ());
  }
}
GST_END_TEST;

namespace {

/* Sets @property to @text, which is refused with the warning that ends in
 * @reason (a regular expression); the value before stays. */
void
refused (GstElement *mux, const char *property, const char *text, const char *reason)
{
  gchar *before = nullptr;
  g_object_get (mux, property, &before, nullptr);
  g_autofree gchar *quoted = g_regex_escape_string (text, -1);
  g_autofree gchar *pattern = g_strdup_printf (
      "%s: refusing \"%s\" as \"%s\": %s", GST_OBJECT_NAME (mux), quoted, property, reason);
  {
    LogExpectation warned (nullptr, G_LOG_LEVEL_WARNING, pattern);
    g_object_set (mux, property, text, nullptr);
    fail_unless_equals_int (warned.count (), 1);
  }
  gchar *after = nullptr;
  g_object_get (mux, property, &after, nullptr);
  fail_unless (g_strcmp0 (before, after) == 0, "%s: \"%s\" became \"%s\"", property, before, after);
  g_free (before);
  g_free (after);
}

void
taken (GstElement *mux, const char *property, const char *text, const char *read_back)
{
  g_object_set (mux, property, text, nullptr);
  gchar *value = nullptr;
  g_object_get (mux, property, &value, nullptr);
  fail_unless (g_strcmp0 (value, read_back) == 0, "%s: \"%s\" read back as \"%s\"", property,
      text, value);
  g_free (value);
}

const char BAD_ADDRESS[] = "a MAVLink address is .*";
const char SECOND_SOURCE[] = "\"(gpsd|mavlink)\" is set, and the element follows one of them; "
                             "set \"(gpsd|mavlink)\" to none first";
const char BAD_MOUNT[] = ".+";

struct PropertyCase
{
  const char *property;
  const char *text;
  const char *read_back; /* nullptr: refused, with the warning ending in reason */
  const char *reason = nullptr;
};

/* Each row on an element with "mavlink" at udp://:14550 and the default
 * mount. */
const PropertyCase property_cases[] = {
  { "mavlink", "udp://127.0.0.1:14551", "udp://127.0.0.1:14551" },
  { "mavlink", "udp://:1", "udp://:1" },
  { "mavlink", "udp://[::1]:65535", "udp://[::1]:65535" },
  { "mavlink", "tcp://127.0.0.1:5760", "tcp://127.0.0.1:5760" },
  { "mavlink", "tcp://sim.example:5760", "tcp://sim.example:5760" },
  { "mavlink", "udp://:0", nullptr, BAD_ADDRESS },
  { "mavlink", "udp://:65536", nullptr, BAD_ADDRESS },
  { "mavlink", "udp://host.example:14550", nullptr, BAD_ADDRESS },
  { "mavlink", "tcp://:5760", nullptr, BAD_ADDRESS },
  { "mavlink", "serial:///dev/ttyACM0", nullptr, BAD_ADDRESS },
  { "mavlink", "14550", nullptr, BAD_ADDRESS },
  { "mavlink", "", nullptr, BAD_ADDRESS },
  { "gpsd", "localhost:2947", nullptr, SECOND_SOURCE },
  { "camera-mount", "0,0,0", "0,0,0" },
  { "camera-mount", "90,0,0", "90,0,0" },
  { "camera-mount", " 12.5 , -45 ,180 ", "12.5,-45,180" },
  { "camera-mount", "-360,-180,-180", "-360,-180,-180" },
  { "camera-mount", "0.1,-90,0", "0.1,-90,0" },
  { "camera-mount", "0.00001,-89.99,1.5", "0.00001,-89.99,1.5" },
  { "camera-mount", "0.000000000000000000000000000001,+1.5,-.5", "0.000000000000000000000000000001,1.5,-0.5" },
  { "camera-mount", nullptr, "0,-90,0" },
  { "camera-mount", "0,-90", nullptr, BAD_MOUNT },
  { "camera-mount", "0,-90,0,0", nullptr, BAD_MOUNT },
  { "camera-mount", "361,0,0", nullptr, BAD_MOUNT },
  { "camera-mount", "0,180.5,0", nullptr, BAD_MOUNT },
  { "camera-mount", "1e2,0,0", nullptr, BAD_MOUNT },
  { "camera-mount", "0x10,0,0", nullptr, BAD_MOUNT },
  { "camera-mount", "nan,0,0", nullptr, BAD_MOUNT },
  { "camera-mount", "inf,0,0", nullptr, BAD_MOUNT },
  { "camera-mount", "0;-90;0", nullptr, BAD_MOUNT },
  { "camera-mount", "", nullptr, BAD_MOUNT },
};

} // namespace

/* A good value is read back as the element writes it, which it takes
 * again; a bad one is refused with a warning that names it, and the value
 * before stays. */
GST_START_TEST (test_property_edges)
{
  const PropertyCase &c = property_cases[__i__];
  GstElement *mux = gst_element_factory_make ("exifmux", nullptr);
  fail_unless (mux != nullptr);
  taken (mux, "mavlink", "udp://:14550", "udp://:14550");
  if (c.read_back != nullptr) {
    taken (mux, c.property, c.text, c.read_back);
    /* What is read back is taken again as it is. */
    taken (mux, c.property, c.read_back, c.read_back);
  } else
    refused (mux, c.property, c.text, c.reason);
  gst_object_unref (mux);
}
GST_END_TEST;

/* "gpsd" and "mavlink" exclude each other, both ways, until the one set
 * is set to none; "mavlink-system" reads back. */
GST_START_TEST (test_one_source)
{
  GstElement *mux = gst_element_factory_make ("exifmux", nullptr);
  fail_unless (mux != nullptr);
  taken (mux, "gpsd", "localhost:2947", "localhost:2947");
  refused (mux, "mavlink", "udp://:14550", SECOND_SOURCE);
  taken (mux, "gpsd", nullptr, nullptr);
  taken (mux, "mavlink", "udp://:14550", "udp://:14550");
  refused (mux, "gpsd", "localhost:2947", SECOND_SOURCE);
  taken (mux, "mavlink", nullptr, nullptr);
  taken (mux, "gpsd", "localhost:2947", "localhost:2947");

  gint system = -1;
  g_object_get (mux, "mavlink-system", &system, nullptr);
  fail_unless_equals_int (system, 0);
  g_object_set (mux, "mavlink-system", 255, nullptr);
  g_object_get (mux, "mavlink-system", &system, nullptr);
  fail_unless_equals_int (system, 255);
  gst_object_unref (mux);
}
GST_END_TEST;

static Suite *
mavlink_stream_suite (void)
{
  Suite *s = suite_create ("exifmux-mavlink-stream");
  TCase *properties = tcase_create ("properties");
  suite_add_tcase (s, properties);
  tcase_add_loop_test (properties, test_property_edges, 0, G_N_ELEMENTS (property_cases));
  tcase_add_test (properties, test_one_source);
  TCase *flights = tcase_create ("flights");
  tcase_set_timeout (flights, 120);
  suite_add_tcase (s, flights);
  tcase_add_test (flights, test_hostile_stream);
  tcase_add_test (flights, test_system_followed);
  return s;
}

GST_CHECK_MAIN (mavlink_stream);
