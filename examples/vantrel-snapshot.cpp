/* vantrel-snapshot: JPEG snapshots carrying the device's identity and a
 * moving geolocation fix in their EXIF block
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
 * The program builds
 *
 *   videotestsrc|v4l2src ! videoconvert ! jpegenc ! exifmux ! fakesink
 *
 * where exifmux comes from exif_factory_create() with the identity given on
 * the command line. The fix comes from one of two places: a simulated
 * receiver thread moving along a track keeps a VantrelData up to date, bound
 * to the element's "geolocation" property; or, with --gpsd or --mavlink, the
 * element follows gpsd or a flight controller itself (its "gpsd" or "mavlink"
 * property) and tells the program about the fix in "exifmux-gpsd" or
 * "exifmux-mavlink" element messages, which give the console lines. The
 * sink hands each frame to a SnapshotDir, which publishes it as a new
 * numbered file without ever replacing one. Each file is read back with
 * libexif as it is published, for the progress line, and once more at the
 * end for the table.
 *
 * Exit status: 0 when every frame was written; 1 for a run-time failure
 * (missing element, unusable device or directory, pipeline error, no frame
 * written); 2 for a bad command line; 3 when --wait-fix was given and a file
 * was written without a position; 130 when SIGINT or SIGTERM ended the run
 * early, at any moment (the files written so far are complete and listed);
 * 141 when the standard output was closed, as by "| head" (the run stops as
 * on SIGINT, without the table). The file-size limit (SIGXFSZ) is a
 * run-time failure like any other failed write.
 */

#include "exiffactory.h"
#include "vantreldata.h"
#include "receiver.h"
#include "exiftable.h"
#include "printable.h"
#include "decimal.h"
#include "capturedevice.h"
#include "snapshotdir.h"

#include "gstref.h"

#include <glib-unix.h>
#include <gst/gst.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdarg>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int EXIT_RUNTIME = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_NO_POSITION = 3;
constexpr int EXIT_INTERRUPTED = 130;
constexpr int EXIT_OUTPUT_GONE = 141; /* as a shell shows an end by SIGPIPE */

/* How long the pipeline may go without writing a frame before the run is
 * given up: a camera that delivers nothing must not hang the program. At a
 * slow rate the limit is three frame intervals. */
constexpr double FRAME_STALL_SECONDS = 10.0;
constexpr double FRAME_STALL_INTERVALS = 3.0;

/* How long an interrupted stream may take to drain before it is stopped
 * where it stands: Ctrl-C must end the program within a second. */
constexpr guint INTERRUPT_DRAIN_MS = 500;

/* How often --wait-fix looks at the fix. */
constexpr guint WAIT_FIX_POLL_MS = 50;

/* The ranges the options take. */
constexpr long long FRAMES_MIN = 1, FRAMES_MAX = 100000;
constexpr double RATE_MIN = 0.1, RATE_MAX = 120.0;
constexpr double SECONDS_MIN = 0.1, SECONDS_MAX = 3600.0;

/* The bus message in which the sink's handoff says that a file is out. */
constexpr char FILE_MESSAGE[] = "vantrel-snapshot-file";

/* The element messages in which exifmux tells about the gpsd or MAVLink fix. */
constexpr char GPSD_MESSAGE[] = "exifmux-gpsd";
constexpr char MAVLINK_MESSAGE[] = "exifmux-mavlink";

constexpr long long MAVLINK_SYSTEM_MIN = 0, MAVLINK_SYSTEM_MAX = 255;

struct Options
{
  std::string make = "Example Camera Works";
  std::string model = "Snapshot One";
  std::string software = "vantrel-snapshot " VANTREL_SNAPSHOT_VERSION;
  std::string serial = "SN-000001";
  long long frames = 5;
  double rate = 2.0;
  bool rate_given = false;
  std::string output = "snapshots";
  std::string device;
  bool use_gpsd = false;
  std::string gpsd_text;    /* as given, or the default */
  std::string gpsd_address; /* as the element took it */
  bool use_mavlink = false;
  std::string mavlink_text;     /* as given */
  std::string mavlink_address;  /* as the element took it */
  long long mavlink_system = 0; /* 0: the first autopilot heard */
  bool mavlink_system_given = false;
  double gps_timeout = 3.0; /* seconds a live fix holds without a new one */
  bool gps_timeout_given = false;
  bool wait_fix = false;
  double wait_fix_seconds = 0.0; /* 0: no limit */
  bool version = false;
};

bool
in_range (double value, double low, double high)
{
  return value >= low && value <= high;
}

gboolean bad_value (GError **error, const char *format, ...) G_GNUC_PRINTF (2, 3);

/* Refuses an option's value with a message; returns FALSE for GOption. */
gboolean
bad_value (GError **error, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  g_autofree gchar *text = g_strdup_vprintf (format, args);
  va_end (args);
  g_set_error_literal (error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE, text);
  return FALSE;
}

std::string
echo (const gchar *value)
{
  return printable (value, ECHO_LIMIT);
}

/* An identity goes into the files byte for byte, so it must be UTF-8
 * whatever the locale's character set. */
gboolean
take_identity (const char *option, const gchar *value, std::string &into, GError **error)
{
  if (!g_utf8_validate (value, -1, nullptr))
    return bad_value (error,
        "%s is not valid UTF-8 (\"%s\"): EXIF text is written as UTF-8, so give it in UTF-8 "
        "whatever the locale",
        option, echo (value).c_str ());
  into = value;
  return TRUE;
}

gboolean
take_frames (const gchar *value, long long &into, GError **error)
{
  switch (parse_decimal_integer (value, FRAMES_MIN, FRAMES_MAX, into)) {
    case DecimalResult::NUMBER:
      return TRUE;
    case DecimalResult::OUT_OF_RANGE:
      return bad_value (error, "--frames must be from 1 to 100000, not %s", echo (value).c_str ());
    case DecimalResult::NOT_A_NUMBER:
      break;
  }
  return bad_value (
      error, "--frames wants a whole number in decimal digits, not \"%s\"", echo (value).c_str ());
}

gboolean
take_number (const char *option, const gchar *value, double low, double high, const char *unit,
    double &into, GError **error)
{
  double number = 0.0;
  if (!parse_decimal_number (value, number))
    return bad_value (
        error, "%s wants a decimal number, not \"%s\"", option, echo (value).c_str ());
  if (!in_range (number, low, high))
    return bad_value (error, "%s must be from %g to %g %s", option, low, high, unit);
  into = number;
  return TRUE;
}

/* Every option with a value comes here as it is met, so that each value is
 * checked, a repeated option's earlier one included. Values are the bytes
 * given, without GOption's conversion from the locale's character set. */
gboolean
take_option (const gchar *name, const gchar *value, gpointer data, GError **error)
{
  auto *options = static_cast<Options *> (data);
  static const struct
  {
    const char *short_name, *long_name;
  } aliases[] = { { "-n", "--frames" }, { "-o", "--output" }, { "-d", "--device" } };
  for (const auto &alias : aliases)
    if (strcmp (name, alias.short_name) == 0)
      name = alias.long_name;

  if (strcmp (name, "--make") == 0)
    return take_identity (name, value, options->make, error);
  if (strcmp (name, "--model") == 0)
    return take_identity (name, value, options->model, error);
  if (strcmp (name, "--software") == 0)
    return take_identity (name, value, options->software, error);
  if (strcmp (name, "--serial") == 0)
    return take_identity (name, value, options->serial, error);
  if (strcmp (name, "--frames") == 0)
    return take_frames (value, options->frames, error);
  if (strcmp (name, "--rate") == 0) {
    options->rate_given = true;
    return take_number (name, value, RATE_MIN, RATE_MAX, "frames per second", options->rate, error);
  }
  if (strcmp (name, "--mavlink") == 0) {
    /* The element checks the address once GStreamer is up. */
    options->use_mavlink = true;
    options->mavlink_text = value;
    return TRUE;
  }
  if (strcmp (name, "--mavlink-system") == 0) {
    options->mavlink_system_given = true;
    switch (parse_decimal_integer (
        value, MAVLINK_SYSTEM_MIN, MAVLINK_SYSTEM_MAX, options->mavlink_system)) {
      case DecimalResult::NUMBER:
        return TRUE;
      case DecimalResult::OUT_OF_RANGE:
        return bad_value (
            error, "--mavlink-system must be from 0 to 255, not %s", echo (value).c_str ());
      case DecimalResult::NOT_A_NUMBER:
        break;
    }
    return bad_value (error, "--mavlink-system wants a whole number in decimal digits, not \"%s\"",
        echo (value).c_str ());
  }
  if (strcmp (name, "--gps-timeout") == 0) {
    options->gps_timeout_given = true;
    return take_number (
        name, value, SECONDS_MIN, SECONDS_MAX, "seconds", options->gps_timeout, error);
  }
  if (strcmp (name, "--output") == 0) {
    if (*value == '\0')
      return bad_value (error, "--output needs a directory");
    options->output = value;
    return TRUE;
  }
  if (strcmp (name, "--device") == 0) {
    if (*value == '\0')
      return bad_value (error, "--device needs the path of a camera, such as /dev/video0; "
                               "without --device the frames come from the test source");
    options->device = value;
    return TRUE;
  }
  return bad_value (error, "unknown option %s", name);
}

/* --gpsd takes an optional HOST:PORT, which the element checks once
 * GStreamer is up. */
gboolean
take_gpsd_option (const gchar *, const gchar *value, gpointer data, GError **)
{
  auto *options = static_cast<Options *> (data);
  options->use_gpsd = true;
  options->gpsd_text = value != nullptr && *value != '\0' ? value : "localhost:2947";
  return TRUE;
}

/* --wait-fix takes optional SECONDS. */
gboolean
take_wait_fix_option (const gchar *, const gchar *value, gpointer data, GError **error)
{
  auto *options = static_cast<Options *> (data);
  options->wait_fix = true;
  options->wait_fix_seconds = 0.0;
  double seconds = 0.0;
  if (value == nullptr)
    return TRUE;
  if (!parse_decimal_number (value, seconds) || !in_range (seconds, SECONDS_MIN, SECONDS_MAX))
    return bad_value (error,
        "--wait-fix=SECONDS wants a decimal number from 0.1 to 3600, not \"%s\"",
        echo (value).c_str ());
  options->wait_fix_seconds = seconds;
  return TRUE;
}

void usage_error (const char *format, ...) G_GNUC_PRINTF (1, 2);

void
usage_error (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  g_autofree gchar *text = g_strdup_vprintf (format, args);
  va_end (args);
  g_printerr ("vantrel-snapshot: %s\n(try --help)\n", text);
}

/* Whether @arg is an option whose value is the next word. */
bool
takes_next_word (const char *arg)
{
  static const char *const options[] = { "-n", "-o", "-d", "--make", "--model", "--software",
    "--serial", "--frames", "--rate", "--output", "--device", "--gps-timeout", "--mavlink",
    "--mavlink-system" };
  for (const char *option : options)
    if (strcmp (arg, option) == 0)
      return true;
  return false;
}

/* The command line with a short option's attached value ("-n2", "-oshots")
 * given as a word of its own, which GOption does not take otherwise. A
 * word that is an option's value stays as it is. */
GStrv
split_short_values (int argc, char **argv)
{
  g_autoptr (GStrvBuilder) words = g_strv_builder_new ();
  bool options_end = false, is_value = false;
  for (int i = 0; i < argc; i++) {
    const char *arg = argv[i];
    const bool value = is_value;
    is_value = !value && takes_next_word (arg);
    if (!value && strcmp (arg, "--") == 0)
      options_end = true;
    if (i > 0 && !value && !options_end && arg[0] == '-' && arg[1] != '\0' &&
        strchr ("nod", arg[1]) != nullptr && arg[2] != '\0') {
      const char option[] = { '-', arg[1], '\0' };
      g_strv_builder_add (words, option);
      g_strv_builder_add (words, arg + 2);
    } else {
      g_strv_builder_add (words, arg);
    }
  }
  return g_strv_builder_end (words);
}

/* Keeps the element's warning about a refused address from the terminal:
 * the program says it in its own words. */
void
on_address_check_log (const gchar *, GLogLevelFlags, const gchar *, gpointer)
{}

enum class AddressCheck
{
  TAKEN,
  REFUSED,
  NO_ELEMENT, /* said when the pipeline is made */
};

/* Gives @text to an exifmux element as its @property ("gpsd" or "mavlink")
 * address. The element refuses a bad one with a warning and keeps no
 * address, so the property read back tells: @address is the address as the
 * element took it. The warning says what the program's message says, and is
 * not shown. An element without the property refuses every address. */
AddressCheck
check_address (const char *property, const std::string &text, std::string &address)
{
  GstElement *made = gst_element_factory_make ("exifmux", nullptr);
  if (made == nullptr)
    return AddressCheck::NO_ELEMENT;
  vantrel::Ref<GstElement> mux (GST_ELEMENT (gst_object_ref_sink (made)));
  if (g_object_class_find_property (G_OBJECT_GET_CLASS (mux.get ()), property) == nullptr)
    return AddressCheck::NO_ELEMENT;
  const guint handler =
      g_log_set_handler (nullptr, G_LOG_LEVEL_WARNING, on_address_check_log, nullptr);
  g_object_set (mux.get (), property, nullptr, nullptr);
  g_object_set (mux.get (), property, text.c_str (), nullptr);
  g_log_remove_handler (nullptr, handler);
  g_autofree gchar *taken = nullptr;
  g_object_get (mux.get (), property, &taken, nullptr);
  if (taken == nullptr)
    return AddressCheck::REFUSED;
  address = taken;
  return AddressCheck::TAKEN;
}

/* Returns 0 when the options are usable, otherwise the exit status, after
 * telling the user why. */
int
parse_options (int argc, char **argv, Options &options)
{
  gboolean version = FALSE;
  const auto value_flags = G_OPTION_FLAG_FILENAME;
  const auto take = reinterpret_cast<gpointer> (take_option);

  const GOptionEntry entries[] = {
    { "make", 0, value_flags, G_OPTION_ARG_CALLBACK, take,
        "Manufacturer written as EXIF Make (UTF-8)", "TEXT" },
    { "model", 0, value_flags, G_OPTION_ARG_CALLBACK, take, "Model written as EXIF Model (UTF-8)",
        "TEXT" },
    { "software", 0, value_flags, G_OPTION_ARG_CALLBACK, take,
        "Software written as EXIF Software (UTF-8)", "TEXT" },
    { "serial", 0, value_flags, G_OPTION_ARG_CALLBACK, take,
        "Serial number written as BodySerialNumber (UTF-8)", "TEXT" },
    { "frames", 'n', value_flags, G_OPTION_ARG_CALLBACK, take,
        "Number of snapshots to take, 1 to 100000 (default 5)", "N" },
    { "rate", 0, value_flags, G_OPTION_ARG_CALLBACK, take,
        "Snapshots per second from the test source, 0.1 to 120 (default 2)", "FPS" },
    { "output", 'o', value_flags, G_OPTION_ARG_CALLBACK, take,
        "Directory for the JPEG files (default ./snapshots); files already there are kept", "DIR" },
    { "device", 'd', value_flags, G_OPTION_ARG_CALLBACK, take,
        "V4L2 camera to use instead of the test source", "PATH" },
    { "gpsd", 0, G_OPTION_FLAG_OPTIONAL_ARG | value_flags, G_OPTION_ARG_CALLBACK,
        reinterpret_cast<gpointer> (take_gpsd_option),
        "Take the fix from gpsd (default localhost:2947) instead of the simulated receiver",
        "[HOST:PORT]" },
    { "mavlink", 0, value_flags, G_OPTION_ARG_CALLBACK, take,
        "Take the fix and the camera's attitude from a flight controller's MAVLink stream, "
        "udp://[HOST]:PORT (listen) or tcp://HOST:PORT (connect)",
        "ADDRESS" },
    { "mavlink-system", 0, value_flags, G_OPTION_ARG_CALLBACK, take,
        "With --mavlink: the MAVLink system to follow, 0 to 255 (default 0: the first "
        "autopilot heard)",
        "N" },
    { "gps-timeout", 0, value_flags, G_OPTION_ARG_CALLBACK, take,
        "With --gpsd or --mavlink: seconds a fix holds without a new one, 0.1 to 3600 "
        "(default 3)",
        "SECONDS" },
    { "wait-fix", 0, G_OPTION_FLAG_OPTIONAL_ARG | value_flags, G_OPTION_ARG_CALLBACK,
        reinterpret_cast<gpointer> (take_wait_fix_option),
        "Take the first frame once there is a fix, or after SECONDS, 0.1 to 3600 "
        "(no limit without =SECONDS)",
        "[SECONDS]" },
    { "version", 0, 0, G_OPTION_ARG_NONE, &version, "Show the program's version and exit",
        nullptr },
    { nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr },
  };

  g_autoptr (GOptionContext) context =
      g_option_context_new ("- take JPEG snapshots tagged with identity and GPS");
  g_option_context_set_description (context,
      "Numbers are decimal (leading zeros allowed). Files are named snapshot-NNNNN.jpg,\n"
      "numbered on from the highest already in the directory; none is ever replaced.\n"
      "Exit status: 0 every frame written, 1 run-time failure, 2 bad command line,\n"
      "3 --wait-fix given and a file carries no position, 130 interrupted,\n"
      "141 the reader of the standard output went away.\n");
  GOptionGroup *main_group = g_option_group_new (nullptr, nullptr, nullptr, &options, nullptr);
  g_option_group_add_entries (main_group, entries);
  g_option_context_set_main_group (context, main_group);
  g_option_context_add_group (context, gst_init_get_option_group ());

  g_auto (GStrv) words = split_short_values (argc, argv);
  g_autoptr (GError) error = nullptr;
  if (!g_option_context_parse_strv (context, &words, &error)) {
    usage_error ("%s", printable (error->message).c_str ());
    return EXIT_USAGE;
  }
  if (version) {
    options.version = true;
    return 0;
  }
  if (words[0] != nullptr && words[1] != nullptr) {
    usage_error ("unexpected argument \"%s\"", echo (words[1]).c_str ());
    return EXIT_USAGE;
  }
  if (!options.device.empty () && options.rate_given) {
    usage_error ("--rate paces the test source only; the camera given with --device "
                 "delivers frames at its own rate");
    return EXIT_USAGE;
  }
  if (options.use_gpsd && options.use_mavlink) {
    usage_error ("--gpsd and --mavlink both name where the fix comes from: give one of them");
    return EXIT_USAGE;
  }
  if (options.gps_timeout_given && !options.use_gpsd && !options.use_mavlink) {
    usage_error ("--gps-timeout is for the fix from gpsd or MAVLink: give --gpsd or --mavlink "
                 "as well (the simulated receiver's fix never lapses)");
    return EXIT_USAGE;
  }
  if (options.mavlink_system_given && !options.use_mavlink) {
    usage_error ("--mavlink-system picks a system of the MAVLink stream: give --mavlink as well");
    return EXIT_USAGE;
  }
  if (options.use_mavlink && check_address ("mavlink", options.mavlink_text,
                                 options.mavlink_address) == AddressCheck::REFUSED) {
    usage_error ("--mavlink wants udp://[HOST]:PORT (listen, HOST an IP address or none for "
                 "any) or tcp://HOST:PORT (connect), IPv6 in brackets and PORT from 1 to 65535, "
                 "not \"%s\"",
        echo (options.mavlink_text.c_str ()).c_str ());
    return EXIT_USAGE;
  }
  if (options.use_gpsd &&
      check_address ("gpsd", options.gpsd_text, options.gpsd_address) == AddressCheck::REFUSED) {
    usage_error ("--gpsd wants HOST, HOST:PORT, :PORT or [IPV6]:PORT, HOST a DNS name or an IP "
                 "address and PORT from 1 to 65535, not \"%s\"",
        echo (options.gpsd_text.c_str ()).c_str ());
    return EXIT_USAGE;
  }
  return 0;
}

void
unblock_interrupts ()
{
  sigset_t signals;
  sigemptyset (&signals);
  sigaddset (&signals, SIGINT);
  sigaddset (&signals, SIGTERM);
  pthread_sigmask (SIG_UNBLOCK, &signals, nullptr);
}

/* Makes an element of a GStreamer plug-in, or says which package is missing. */
GstElement *
make_element (const char *factory, const char *package)
{
  GstElement *element = gst_element_factory_make (factory, nullptr);
  if (element == nullptr)
    g_printerr (
        "vantrel-snapshot: GStreamer has no \"%s\" element (Debian: %s)\n", factory, package);
  return element;
}

/* SIGINT and SIGTERM are delivered through the main context from the start
 * of the program, so that they are seen wherever it stands: a running loop
 * acts on them at once, and every step of the start-up looks before it
 * goes on. */
struct Interrupt
{
  bool raised = false;
  GMainLoop *loop = nullptr; /* the loop that runs now, if any */
  GstElement *bin = nullptr; /* the pipeline while it plays */
  bool eos_sent = false;
  guint drain_source = 0;
  bool output_gone = false; /* the standard output took no more */
};

gboolean
on_drain_timeout (gpointer data)
{
  auto *interrupt = static_cast<Interrupt *> (data);
  interrupt->drain_source = 0;
  if (interrupt->loop != nullptr)
    g_main_loop_quit (interrupt->loop);
  return G_SOURCE_REMOVE;
}

gboolean
on_signal (gpointer data)
{
  auto *interrupt = static_cast<Interrupt *> (data);
  interrupt->raised = true;
  if (interrupt->bin != nullptr && !interrupt->eos_sent) {
    if (interrupt->output_gone)
      g_printerr ("vantrel-snapshot: the standard output was closed, finishing the files "
                  "written so far\n");
    else
      g_printerr ("vantrel-snapshot: interrupted, finishing the files written so far\n");
    /* End of stream lets the frame in hand be written; a stream that does
     * not drain in time is stopped where it stands. */
    gst_element_send_event (interrupt->bin, gst_event_new_eos ());
    interrupt->eos_sent = true;
    interrupt->drain_source = g_timeout_add (INTERRUPT_DRAIN_MS, on_drain_timeout, interrupt);
  } else if (interrupt->bin == nullptr && interrupt->loop != nullptr) {
    g_main_loop_quit (interrupt->loop);
  }
  return G_SOURCE_CONTINUE;
}

/* Whether the standard output has failed, as when its reader went away
 * (SIGPIPE is ignored, so that a write fails instead). */
bool
output_gone ()
{
  return ferror (stdout) != 0;
}

/* The reader of the output is gone: the run stops as on a signal, with
 * the frame in hand written. */
void
stop_for_output (Interrupt &interrupt)
{
  if (interrupt.output_gone)
    return;
  interrupt.output_gone = true;
  on_signal (&interrupt);
}

/* True once a signal came; takes in one that came while no loop ran. */
bool
interrupted (Interrupt &interrupt)
{
  while (g_main_context_iteration (nullptr, FALSE))
    ;
  return interrupt.raised;
}

/* The sink's side of writing: each frame becomes a file of its own. */
struct Writer
{
  SnapshotDir *dir;
  std::atomic<bool> failed{ false };
  std::atomic<unsigned> count{ 0 };
};

/* fakesink's "handoff", in the streaming thread. */
void
on_handoff (GstElement *sink, GstBuffer *buffer, GstPad *, gpointer data)
{
  auto *writer = static_cast<Writer *> (data);
  if (writer->failed.load ())
    return;
  GstMapInfo map;
  if (!gst_buffer_map (buffer, &map, GST_MAP_READ)) {
    writer->failed = true;
    g_autoptr (GError) error = g_error_new_literal (
        GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, "a frame could not be read");
    gst_element_post_message (sink, gst_message_new_error (GST_OBJECT (sink), error, nullptr));
    return;
  }
  std::string path, why;
  const bool ok = writer->dir->publish (map.data, map.size, path, why);
  gst_buffer_unmap (buffer, &map);
  if (!ok) {
    writer->failed = true;
    g_autoptr (GError) error =
        g_error_new_literal (GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_WRITE, why.c_str ());
    gst_element_post_message (sink, gst_message_new_error (GST_OBJECT (sink), error, nullptr));
    return;
  }
  /* The message carries the file's number only: a path need not be UTF-8,
   * which a structure's strings must be. */
  const unsigned number = ++writer->count;
  gst_element_post_message (
      sink, gst_message_new_application (GST_OBJECT (sink),
                gst_structure_new (FILE_MESSAGE, "number", G_TYPE_UINT, number, nullptr)));
}

struct Pipeline
{
  vantrel::Ref<GstElement> bin;
  GstElement *mux = nullptr; /* owned by bin */
};

/* Gives @mux the live source of its fix, gpsd or MAVLink; false, after
 * telling the user, when the element does not take the address the check of
 * the options accepted. */
bool
set_live_source (const Options &options, GstElement *mux)
{
  const char *property = options.use_mavlink ? "mavlink" : "gpsd";
  const std::string &address = options.use_mavlink ? options.mavlink_address : options.gpsd_address;
  g_object_set (mux, property, address.c_str (), "gps-timeout", options.gps_timeout, nullptr);
  if (options.use_mavlink)
    g_object_set (mux, "mavlink-system", static_cast<gint> (options.mavlink_system), nullptr);
  g_autofree gchar *taken = nullptr;
  g_object_get (mux, property, &taken, nullptr);
  if (taken != nullptr)
    return true;
  g_printerr ("vantrel-snapshot: the exifmux element refused the %s address %s\n",
      options.use_mavlink ? "MAVLink" : "gpsd", printable (address).c_str ());
  return false;
}

/* Returns the pipeline, or an empty one after telling the user what is
 * missing. The element takes its fix from @fix, or with --gpsd or --mavlink
 * (and @fix nullptr) from gpsd or the flight controller itself. */
Pipeline
build_pipeline (const Options &options, ExifFactory *factory, VantrelData *fix, Writer *writer)
{
  Pipeline result;
  GstElement *source, *convert, *encode, *sink;

  if (options.device.empty ())
    source = make_element ("videotestsrc", "gstreamer1.0-plugins-base");
  else
    source = make_element ("v4l2src", "gstreamer1.0-plugins-good");
  GstElement *caps = make_element ("capsfilter", "libgstreamer1.0-0");
  convert = make_element ("videoconvert", "gstreamer1.0-plugins-base");
  encode = make_element ("jpegenc", "gstreamer1.0-plugins-good");
  sink = make_element ("fakesink", "libgstreamer1.0-0");
  GstElement *mux = exif_factory_create (factory);
  if (mux == nullptr)
    g_printerr ("vantrel-snapshot: no \"exifmux\" element could be made: is the exifmux "
                "plug-in on GST_PLUGIN_PATH_1_0?\n");

  GstElement *all[] = { source, caps, convert, encode, mux, sink };
  bool complete = true;
  for (GstElement *element : all)
    complete = complete && element != nullptr;
  for (const char *property :
      { "geolocation", "gpsd", "gps-timeout", "mavlink", "mavlink-system" }) {
    const bool needed = options.use_mavlink || !g_str_has_prefix (property, "mavlink");
    if (complete && needed &&
        g_object_class_find_property (G_OBJECT_GET_CLASS (mux), property) == nullptr) {
      g_printerr ("vantrel-snapshot: this exifmux element has no \"%s\" property\n", property);
      complete = false;
    }
  }
  if (!complete) {
    for (GstElement *element : all)
      if (element != nullptr)
        gst_object_unref (gst_object_ref_sink (element));
    return result;
  }

  GstElement *pipeline = gst_pipeline_new ("snapshot");
  result.bin.reset (GST_ELEMENT (gst_object_ref_sink (pipeline)));
  gst_bin_add_many (GST_BIN (pipeline), source, caps, convert, encode, mux, sink, nullptr);

  g_object_set (source, "num-buffers", static_cast<gint> (options.frames), nullptr);
  if (options.device.empty ()) {
    /* A live source paces the frames in real time, so that the fix moves
     * between snapshots. */
    g_object_set (source, "is-live", TRUE, nullptr);
    gst_util_set_object_arg (G_OBJECT (source), "pattern", "ball");
    int num = 0, den = 0;
    gst_util_double_to_fraction (options.rate, &num, &den);
    g_autoptr (GstCaps) raw = gst_caps_new_simple ("video/x-raw", "width", G_TYPE_INT, 640,
        "height", G_TYPE_INT, 480, "framerate", GST_TYPE_FRACTION, num, den, nullptr);
    g_object_set (caps, "caps", raw, nullptr);
  } else {
    g_object_set (source, "device", options.device.c_str (), nullptr);
  }

  /* Each frame is written as soon as it arrives. */
  g_object_set (sink, "signal-handoffs", TRUE, "sync", FALSE, nullptr);
  g_signal_connect (sink, "handoff", G_CALLBACK (on_handoff), writer);
  /* Each snapshot carries the latest fix as it is, and its GPS time. */
  gst_util_set_object_arg (G_OBJECT (mux), "gps-position", "latest");
  if (fix != nullptr) {
    g_object_set (mux, "geolocation", fix, nullptr);
  } else if (!set_live_source (options, mux)) {
    result.bin.reset ();
    return result;
  }

  if (!gst_element_link_many (source, caps, convert, encode, mux, sink, nullptr)) {
    g_printerr ("vantrel-snapshot: the elements of the pipeline could not be linked\n");
    result.bin.reset ();
    return result;
  }
  result.mux = mux;
  return result;
}

/* A GStreamer debug string, one indented line per line of it. */
void
print_debug (const gchar *debug)
{
  if (debug == nullptr)
    return;
  g_auto (GStrv) lines = g_strsplit (debug, "\n", -1);
  for (gchar **line = lines; *line != nullptr; line++)
    if (**line != '\0')
      g_printerr ("  (%s)\n", printable (*line).c_str ());
}

/* What the pipeline's bus watch works on, from the start of the pipeline
 * (the wait for a fix included) to its end. */
struct Playback
{
  const Options *options;
  const SnapshotDir *dir;
  Interrupt *interrupt;
  GstElement *mux;
  VantrelData *fix;          /* the simulated receiver's; nullptr with --gpsd or --mavlink */
  GMainLoop *loop = nullptr; /* the loop that runs now, if any */
  bool failed = false;
  gint64 last_progress = 0;
  gint64 stall_us = 0; /* no frame for longer ends the run */
  /* With --gpsd or --mavlink: the fix the element's messages last told of. */
  bool live_fix = false;
  double live_latitude = 0.0, live_longitude = 0.0;
};

void
quit_loop (Playback *playback)
{
  if (playback->loop != nullptr)
    g_main_loop_quit (playback->loop);
}

/* An "exifmux-gpsd" or "exifmux-mavlink" message as a console line,
 * starting with @source: what the source says on stdout, why a fix was lost
 * on stderr. */
void
show_live_message (Playback *playback, const char *source, const GstStructure *s)
{
  const gchar *state = gst_structure_get_string (s, "state");
  const gchar *address = gst_structure_get_string (s, "address");
  if (state == nullptr)
    return;
  if (strcmp (state, "connected") == 0) {
    g_print ("%s: connected to %s, waiting for a fix\n", source,
        printable (address != nullptr ? address : source).c_str ());
  } else if (strcmp (state, "fix") == 0) {
    gint mode = 0;
    gdouble latitude = 0.0, longitude = 0.0;
    if (!gst_structure_get_int (s, "mode", &mode) ||
        !gst_structure_get_double (s, "latitude", &latitude) ||
        !gst_structure_get_double (s, "longitude", &longitude))
      return;
    playback->live_fix = true;
    playback->live_latitude = latitude;
    playback->live_longitude = longitude;
    g_print ("%s: %s fix %s\n", source, mode == 3 ? "3D" : "2D",
        describe_coordinates (latitude, longitude).c_str ());
  } else if (strcmp (state, "no-fix") == 0) {
    playback->live_fix = false;
    const gchar *reason = gst_structure_get_string (s, "reason");
    if (reason == nullptr || *reason == '\0')
      g_print ("%s: no fix\n", source);
    else
      g_printerr ("vantrel-snapshot: %s\n", printable (reason).c_str ());
  }
}

gboolean
on_bus_message (GstBus *, GstMessage *msg, gpointer data)
{
  auto *playback = static_cast<Playback *> (data);

  switch (GST_MESSAGE_TYPE (msg)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING: {
      g_autoptr (GError) error = nullptr;
      g_autofree gchar *debug = nullptr;
      const bool is_error = GST_MESSAGE_TYPE (msg) == GST_MESSAGE_ERROR;
      if (is_error)
        gst_message_parse_error (msg, &error, &debug);
      else
        gst_message_parse_warning (msg, &error, &debug);
      g_printerr ("vantrel-snapshot: %s from %s: %s\n", is_error ? "error" : "warning",
          GST_OBJECT_NAME (GST_MESSAGE_SRC (msg)), printable (error->message).c_str ());
      print_debug (debug);
      if (is_error) {
        playback->failed = true;
        quit_loop (playback);
      }
      break;
    }
    case GST_MESSAGE_EOS:
      quit_loop (playback);
      break;
    case GST_MESSAGE_ELEMENT: {
      const GstStructure *s = gst_message_get_structure (msg);
      if (GST_MESSAGE_SRC (msg) != GST_OBJECT (playback->mux) || s == nullptr)
        break;
      if (gst_structure_has_name (s, GPSD_MESSAGE))
        show_live_message (playback, "gpsd", s);
      else if (gst_structure_has_name (s, MAVLINK_MESSAGE))
        show_live_message (playback, "mavlink", s);
      break;
    }
    case GST_MESSAGE_APPLICATION: {
      const GstStructure *s = gst_message_get_structure (msg);
      if (s == nullptr || !gst_structure_has_name (s, FILE_MESSAGE))
        break;
      guint number = 0;
      if (!gst_structure_get_uint (s, "number", &number))
        break;
      playback->last_progress = g_get_monotonic_time ();
      const std::string filename = playback->dir->published_file (number - 1);
      /* What the file holds, not what the receiver has now. */
      ExifSummary summary;
      read_exif_summary (filename, summary);
      g_print ("frame %u/%lld: %s  (file: %s)\n", number, playback->options->frames,
          printable (filename).c_str (), describe_position (summary).c_str ());
      if (output_gone ())
        stop_for_output (*playback->interrupt);
      break;
    }
    default:
      break;
  }
  return G_SOURCE_CONTINUE;
}

gboolean
on_stall_check (gpointer data)
{
  auto *playback = static_cast<Playback *> (data);
  if (g_get_monotonic_time () - playback->last_progress > playback->stall_us) {
    g_printerr ("vantrel-snapshot: no frame for %g s, giving up\n",
        static_cast<double> (playback->stall_us) / G_USEC_PER_SEC);
    playback->failed = true;
    quit_loop (playback);
  }
  return G_SOURCE_CONTINUE;
}

/* Sets @bin to @state; false, after telling the user why, when it fails. */
bool
change_state (GstElement *bin, GstBus *bus, GstState state)
{
  if (gst_element_set_state (bin, state) != GST_STATE_CHANGE_FAILURE)
    return true;
  /* The reason, if any, is on the bus. */
  g_autoptr (GstMessage) msg = gst_bus_pop_filtered (bus, GST_MESSAGE_ERROR);
  g_autoptr (GError) error = nullptr;
  g_autofree gchar *debug = nullptr;
  if (msg != nullptr)
    gst_message_parse_error (msg, &error, &debug);
  g_printerr ("vantrel-snapshot: the pipeline did not start%s%s\n", error ? ": " : "",
      error ? printable (error->message).c_str () : "");
  print_debug (debug);
  return false;
}

bool
has_position (VantrelData *fix)
{
  gboolean valid = FALSE;
  g_object_get (fix, "geolocation-valid-pos", &valid, nullptr);
  return valid;
}

/* Whether the source of the fix has one now. */
bool
has_fix (const Playback &playback)
{
  return playback.fix != nullptr ? has_position (playback.fix) : playback.live_fix;
}

std::string
describe_current_fix (const Playback &playback)
{
  if (playback.fix != nullptr)
    return describe_fix (playback.fix);
  return describe_coordinates (playback.live_latitude, playback.live_longitude);
}

struct FixWait
{
  Playback *playback;
  gint64 deadline; /* 0: none */
};

gboolean
on_fix_poll (gpointer data)
{
  auto *wait = static_cast<FixWait *> (data);
  if (has_fix (*wait->playback) ||
      (wait->deadline != 0 && g_get_monotonic_time () >= wait->deadline))
    quit_loop (wait->playback);
  return G_SOURCE_CONTINUE;
}

/* Waits until the source of the fix has a position, the limit of
 * --wait-fix has passed, the pipeline failed or a signal came. The bus
 * watch runs meanwhile: gpsd's or MAVLink's messages are shown and followed. */
void
wait_for_fix (const Options &options, Playback &playback, Interrupt &interrupt)
{
  if (options.wait_fix_seconds > 0.0)
    g_print ("vantrel-snapshot: waiting for a fix before the first frame, at most %g s\n",
        options.wait_fix_seconds);
  else
    g_print ("vantrel-snapshot: waiting for a fix before the first frame (Ctrl-C ends the "
             "wait)\n");

  g_autoptr (GMainLoop) loop = g_main_loop_new (nullptr, FALSE);
  FixWait wait{ &playback,
    options.wait_fix_seconds > 0.0
        ? g_get_monotonic_time () + static_cast<gint64> (options.wait_fix_seconds * G_USEC_PER_SEC)
        : 0 };
  interrupt.loop = loop;
  playback.loop = loop;
  if (!interrupted (interrupt) && !playback.failed && !has_fix (playback)) {
    const guint poll = g_timeout_add (WAIT_FIX_POLL_MS, on_fix_poll, &wait);
    g_main_loop_run (loop);
    g_source_remove (poll);
  }
  interrupt.loop = nullptr;
  playback.loop = nullptr;
  if (interrupt.raised || playback.failed)
    return;
  if (has_fix (playback))
    g_print (
        "vantrel-snapshot: fix %s, taking the frames\n", describe_current_fix (playback).c_str ());
  else
    g_printerr ("vantrel-snapshot: no fix within %g s; taking the frames without waiting "
                "longer\n",
        options.wait_fix_seconds);
}

/* Plays the pipeline to its end (or until interrupted), after waiting for
 * a fix with --wait-fix; false when it failed. @fix is the simulated
 * receiver's, nullptr with --gpsd or --mavlink. */
bool
run_pipeline (const Pipeline &pipeline, const Options &options, const SnapshotDir *dir,
    VantrelData *fix, Interrupt &interrupt)
{
  GstElement *bin = pipeline.bin.get ();
  g_autoptr (GstBus) bus = gst_element_get_bus (bin);
  Playback playback{ &options, dir, &interrupt, pipeline.mux, fix };
  gst_bus_add_watch (bus, on_bus_message, &playback);

  bool started = true;
  if (options.wait_fix) {
    /* The element follows gpsd or MAVLink from PAUSED on, while the live
     * source holds back its frames until PLAYING. */
    started = change_state (bin, bus, GST_STATE_PAUSED);
    if (started)
      wait_for_fix (options, playback, interrupt);
  }

  if (started && !playback.failed && !interrupted (interrupt)) {
    started = change_state (bin, bus, GST_STATE_PLAYING);
    if (started) {
      g_autoptr (GMainLoop) loop = g_main_loop_new (nullptr, FALSE);
      playback.loop = loop;
      playback.last_progress = g_get_monotonic_time ();
      playback.stall_us = static_cast<gint64> (
          std::max (FRAME_STALL_SECONDS, FRAME_STALL_INTERVALS / options.rate) * G_USEC_PER_SEC);
      const guint stall_source = g_timeout_add (100, on_stall_check, &playback);
      interrupt.bin = bin;
      interrupt.loop = loop;
      /* A signal that came before the loop ran is acted on at once. */
      if (interrupted (interrupt))
        on_signal (&interrupt);
      g_main_loop_run (loop);
      interrupt.bin = nullptr;
      interrupt.loop = nullptr;
      playback.loop = nullptr;
      if (interrupt.drain_source != 0)
        g_source_remove (interrupt.drain_source);
      interrupt.drain_source = 0;
      g_source_remove (stall_source);
    }
  }
  gst_bus_remove_watch (bus);

  /* Stopping waits for a frame in hand to be written. */
  gst_element_set_state (bin, GST_STATE_NULL);
  return started && !playback.failed;
}

/* @path with one '/' at its end, as a directory is shown. */
std::string
directory_text (const std::string &path)
{
  const size_t end = path.find_last_not_of ('/');
  return end == std::string::npos ? "/" : path.substr (0, end + 1) + "/";
}

/* The closing report: the table of this run's files and how many of them
 * carry a position. Returns that number. */
size_t
report (const Options &options, const std::vector<std::string> &files)
{
  g_autofree gchar *where = g_canonicalize_filename (options.output.c_str (), nullptr);
  g_print ("\nvantrel-snapshot: %zu file(s) written into %s by this run, their EXIF as libexif "
           "reads it back:\n",
      files.size (), printable (directory_text (where)).c_str ());
  size_t gone = 0;
  const size_t with_position = print_exif_table (files, gone);
  if (gone > 0)
    g_print ("vantrel-snapshot: %zu of them are gone: something removed them after they were "
             "written\n",
        gone);
  g_print ("vantrel-snapshot: %zu of %zu files carry a position\n", with_position, files.size ());
  return with_position;
}

int
run (int argc, char **argv)
{
  /* Ctrl-C and SIGTERM, held since the program started, end the run in an
   * orderly way from here on, also when they came before. */
  Interrupt interrupt;
  struct SignalSources
  {
    guint a, b;
    ~SignalSources ()
    {
      g_source_remove (a);
      g_source_remove (b);
    }
  } signal_sources{ g_unix_signal_add (SIGINT, on_signal, &interrupt),
    g_unix_signal_add (SIGTERM, on_signal, &interrupt) };
  unblock_interrupts ();
  /* A closed standard output and the file-size limit are errors the writes
   * report, not deaths. */
  signal (SIGPIPE, SIG_IGN);
  signal (SIGXFSZ, SIG_IGN);

  Options options;
  if (const int status = parse_options (argc, argv, options))
    return status;
  if (options.version) {
    g_print ("vantrel-snapshot %s\n", VANTREL_SNAPSHOT_VERSION);
    return 0;
  }

  /* Before anything is made: a signal ends the run with an empty table. */
  if (interrupted (interrupt)) {
    g_printerr ("vantrel-snapshot: interrupted before the first frame\n");
    report (options, {});
    return EXIT_INTERRUPTED;
  }

  if (!options.device.empty ()) {
    std::string why;
    if (!check_capture_device (options.device, why)) {
      g_printerr ("vantrel-snapshot: %s\n", why.c_str ());
      return EXIT_RUNTIME;
    }
  }

  SnapshotDir dir;
  {
    std::string why;
    if (!dir.open (options.output, why)) {
      g_printerr ("vantrel-snapshot: %s\n", why.c_str ());
      return EXIT_RUNTIME;
    }
  }
  /* From here on a run that writes nothing takes away the directories it
   * made, and a signal still ends it with the table. */
  auto finish = [&] (bool ok) {
    const std::vector<std::string> files = dir.published ();
    if (files.empty ())
      dir.remove_created_if_empty ();
    const bool was_interrupted = interrupted (interrupt);
    if (interrupt.output_gone) {
      /* Nobody reads the table: the files are what is left to say. */
      g_printerr ("vantrel-snapshot: the standard output was closed; %zu file(s) written, "
                  "complete, into %s\n",
          files.size (), printable (directory_text (options.output)).c_str ());
      return EXIT_OUTPUT_GONE;
    }
    if (!ok)
      g_printerr ("vantrel-snapshot: the run failed after %zu file(s)\n", files.size ());
    else if (files.empty () && !was_interrupted)
      g_printerr ("vantrel-snapshot: no frame was written\n");
    else if (was_interrupted && files.empty () && !interrupt.eos_sent)
      g_printerr ("vantrel-snapshot: interrupted before the first frame\n");
    /* The table comes last: it is what the run has to show. */
    const size_t with_position = report (options, files);
    /* Ended by a signal: say so in the status, as a shell expects. */
    if (output_gone ())
      return EXIT_OUTPUT_GONE;
    if (was_interrupted || interrupted (interrupt))
      return EXIT_INTERRUPTED;
    if (!ok || files.empty ())
      return EXIT_RUNTIME;
    if (options.wait_fix && with_position < files.size ())
      return EXIT_NO_POSITION;
    return 0;
  };
  auto fail_early = [&] () {
    if (interrupted (interrupt))
      return finish (true);
    dir.remove_created_if_empty ();
    return EXIT_RUNTIME;
  };

  vantrel::Ref<ExifFactory> factory (exif_factory_new ());
  g_object_set (factory.get (), "device-make", options.make.c_str (), "device-model",
      options.model.c_str (), "device-software", options.software.c_str (), "device-serial-num",
      options.serial.c_str (), nullptr);
  /* With --gpsd or --mavlink the element follows the source itself and no
   * VantrelData is bound; otherwise the simulated receiver keeps one up to
   * date. */
  vantrel::Ref<VantrelData> fix;
  std::unique_ptr<Receiver> receiver;
  if (!options.use_gpsd && !options.use_mavlink) {
    fix.reset (vantrel_data_new ());
    receiver = make_simulated_receiver (fix.get ());
  }

  Writer writer{ &dir };
  Pipeline pipeline = build_pipeline (options, factory.get (), fix.get (), &writer);
  if (!pipeline.bin)
    return fail_early ();

  g_print ("vantrel-snapshot: %lld frame(s) from %s into %s\n", options.frames,
      options.device.empty () ? "the test source" : printable (options.device).c_str (),
      printable (directory_text (options.output)).c_str ());
  g_print ("vantrel-snapshot: identity: make \"%s\", model \"%s\", software \"%s\", serial "
           "\"%s\"\n",
      printable (options.make, ECHO_LIMIT).c_str (), printable (options.model, ECHO_LIMIT).c_str (),
      printable (options.software, ECHO_LIMIT).c_str (),
      printable (options.serial, ECHO_LIMIT).c_str ());
  std::string source;
  if (receiver)
    source = receiver->describe ();
  else if (options.use_mavlink)
    source = "MAVLink at " + printable (options.mavlink_address) +
             (options.mavlink_system != 0 ? ", system " + std::to_string (options.mavlink_system)
                                          : std::string (", the first autopilot heard"));
  else
    source = "gpsd at " + printable (options.gpsd_address);
  g_print ("vantrel-snapshot: GPS from %s\n", source.c_str ());

  if (interrupted (interrupt))
    return finish (true);
  if (receiver && !receiver->start ()) {
    g_printerr ("vantrel-snapshot: the receiver thread could not be started\n");
    return fail_early ();
  }

  const bool ok = run_pipeline (pipeline, options, &dir, fix.get (), interrupt);
  if (receiver)
    receiver->stop ();
  pipeline.bin.reset ();
  return finish (ok);
}

} // namespace

/* SIGINT and SIGTERM are held from the program's first instruction, before
 * the libraries it loads start up, until run () takes them over. */
static void
hold_interrupts (int, char **, char **)
{
  sigset_t signals;
  sigemptyset (&signals);
  sigaddset (&signals, SIGINT);
  sigaddset (&signals, SIGTERM);
  pthread_sigmask (SIG_BLOCK, &signals, nullptr);
}

__attribute__ ((section (".preinit_array"), used)) static void (*const hold_interrupts_early) (
    int, char **, char **) = hold_interrupts;

int
main (int argc, char **argv)
{
  setlocale (LC_ALL, "");
  try {
    return run (argc, argv);
  } catch (const std::exception &e) {
    g_printerr ("vantrel-snapshot: %s\n", e.what ());
    return EXIT_RUNTIME;
  }
}
