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
 *   videotestsrc|v4l2src ! videoconvert ! jpegenc ! exifmux ! multifilesink
 *
 * where exifmux comes from exif_factory_create() with the identity given on
 * the command line, and its "geolocation" property holds a VantrelData that a
 * receiver thread keeps up to date: a simulated receiver moving along a track,
 * or gpsd with --gpsd. When the pipeline is done, every written file is read
 * back with libexif and summarised in a table.
 *
 * Exit status: 0 on success, 1 for a run-time failure (missing element or
 * device, unwritable directory, pipeline error, no frame written), 2 for a bad
 * command line, 130 when SIGINT or SIGTERM ended the run early (the files
 * written so far are complete and listed).
 */

#include "exiffactory.h"
#include "vantreldata.h"
#include "receiver.h"
#include "exiftable.h"
#include "printable.h"

#include "gstref.h"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gst/gst.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int EXIT_RUNTIME = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 130;

/* How long the pipeline may go without writing a frame before the run is
 * given up: a camera that delivers nothing must not hang the program. At a
 * slow rate the limit is three frame intervals. */
constexpr double FRAME_STALL_SECONDS = 10.0;
constexpr double FRAME_STALL_INTERVALS = 3.0;

/* How long an interrupted stream may take to drain before it is stopped
 * where it stands: Ctrl-C must end the program within a second. */
constexpr guint INTERRUPT_DRAIN_MS = 500;

/* How much of a bad --gpsd value the message repeats. */
constexpr size_t ECHO_LIMIT = 80;

struct Options
{
  std::string make = "Example Camera Works";
  std::string model = "Snapshot One";
  std::string software = "vantrel-snapshot " VANTREL_SNAPSHOT_VERSION;
  std::string serial = "SN-000001";
  int frames = 5;
  double rate = 2.0;
  std::string output = "snapshots";
  std::string device;
  bool use_gpsd = false;
  std::string gpsd_host = "localhost";
  std::string gpsd_port = "2947";
  double gps_timeout = 3.0; /* seconds a gpsd fix holds without a new one */
};

/* --gpsd takes an optional HOST:PORT, which GOption only offers through a
 * callback. */
gboolean
parse_gpsd_option (const gchar *, const gchar *value, gpointer data, GError **error)
{
  auto *options = static_cast<Options *> (data);
  options->use_gpsd = true;
  if (value == NULL || *value == '\0')
    return TRUE;

  std::string host, port;
  if (!split_host_port (value, host, port)) {
    g_set_error (error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
        "--gpsd wants HOST, HOST:PORT, :PORT or [IPV6]:PORT, HOST a DNS name or an IP address "
        "and PORT from 1 to 65535, not \"%s\"",
        printable (value, ECHO_LIMIT).c_str ());
    return FALSE;
  }
  if (!host.empty ())
    options->gpsd_host = host;
  if (!port.empty ())
    options->gpsd_port = port;
  return TRUE;
}

/* Returns 0 when the options are usable, otherwise the exit status, after
 * telling the user why. */
int
parse_options (int &argc, char **&argv, Options &options)
{
  gchar *make = NULL, *model = NULL, *software = NULL, *serial = NULL;
  gchar *output = NULL, *device = NULL;
  gint frames = options.frames;
  gdouble rate = options.rate;
  gdouble gps_timeout = options.gps_timeout;

  const GOptionEntry entries[] = {
    { "make", 0, 0, G_OPTION_ARG_STRING, &make, "Manufacturer written as EXIF Make", "TEXT" },
    { "model", 0, 0, G_OPTION_ARG_STRING, &model, "Model written as EXIF Model", "TEXT" },
    { "software", 0, 0, G_OPTION_ARG_STRING, &software, "Software written as EXIF Software",
        "TEXT" },
    { "serial", 0, 0, G_OPTION_ARG_STRING, &serial, "Serial number written as BodySerialNumber",
        "TEXT" },
    { "frames", 'n', 0, G_OPTION_ARG_INT, &frames, "Number of snapshots to take (default 5)", "N" },
    { "rate", 0, 0, G_OPTION_ARG_DOUBLE, &rate,
        "Snapshots per second from the test source (default 2)", "FPS" },
    { "output", 'o', 0, G_OPTION_ARG_FILENAME, &output,
        "Directory for the JPEG files (default ./snapshots)", "DIR" },
    { "device", 'd', 0, G_OPTION_ARG_FILENAME, &device,
        "V4L2 camera to use instead of the test source", "PATH" },
    { "gpsd", 0, G_OPTION_FLAG_OPTIONAL_ARG, G_OPTION_ARG_CALLBACK,
        reinterpret_cast<gpointer> (parse_gpsd_option),
        "Take the fix from gpsd (default localhost:2947) instead of the simulated receiver",
        "[HOST:PORT]" },
    { "gps-timeout", 0, 0, G_OPTION_ARG_DOUBLE, &gps_timeout,
        "Seconds a fix from gpsd holds without a new one (default 3)", "SECONDS" },
    { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL },
  };

  g_autoptr (GOptionContext) context =
      g_option_context_new ("- take JPEG snapshots tagged with identity and GPS");
  GOptionGroup *main_group = g_option_group_new (NULL, NULL, NULL, &options, NULL);
  g_option_group_add_entries (main_group, entries);
  g_option_context_set_main_group (context, main_group);
  g_option_context_add_group (context, gst_init_get_option_group ());

  g_autoptr (GError) error = NULL;
  const gboolean parsed = g_option_context_parse (context, &argc, &argv, &error);

  auto take = [] (gchar *value, std::string &into) {
    if (value != NULL)
      into = value;
    g_free (value);
  };
  take (make, options.make);
  take (model, options.model);
  take (software, options.software);
  take (serial, options.serial);
  take (output, options.output);
  take (device, options.device);
  options.frames = frames;
  options.rate = rate;
  options.gps_timeout = gps_timeout;

  if (!parsed) {
    g_printerr ("vantrel-snapshot: %s\n(try --help)\n", printable (error->message).c_str ());
    return EXIT_USAGE;
  }
  if (argc > 1) {
    g_printerr ("vantrel-snapshot: unexpected argument \"%s\"\n(try --help)\n",
        printable (argv[1], ECHO_LIMIT).c_str ());
    return EXIT_USAGE;
  }
  if (options.frames < 1 || options.frames > 100000) {
    g_printerr ("vantrel-snapshot: --frames must be from 1 to 100000, not %d\n", options.frames);
    return EXIT_USAGE;
  }
  if (!(options.rate >= 0.1 && options.rate <= 120.0)) {
    g_printerr ("vantrel-snapshot: --rate must be from 0.1 to 120 frames per second\n");
    return EXIT_USAGE;
  }
  if (!(options.gps_timeout >= 0.1 && options.gps_timeout <= 3600.0)) {
    g_printerr ("vantrel-snapshot: --gps-timeout must be from 0.1 to 3600 seconds\n");
    return EXIT_USAGE;
  }
  if (options.output.empty ()) {
    g_printerr ("vantrel-snapshot: --output needs a directory\n");
    return EXIT_USAGE;
  }
#ifndef VANTREL_SNAPSHOT_HAVE_GPSD
  if (options.use_gpsd) {
    g_printerr ("vantrel-snapshot: --gpsd is not available: this build has no gpsd client "
                "(it needs json-glib; Debian: libjson-glib-dev, then rebuild)\n");
    return EXIT_USAGE;
  }
#endif
  return 0;
}

/* Makes the directory if needed and proves that a file can be created in it,
 * so that an unwritable place is reported before any pipeline runs. */
bool
prepare_output (const std::string &dir)
{
  if (g_mkdir_with_parents (dir.c_str (), 0755) != 0) {
    const int saved = errno;
    g_printerr ("vantrel-snapshot: cannot create the output directory %s: %s\n",
        printable (dir).c_str (), g_strerror (saved));
    return false;
  }
  if (!g_file_test (dir.c_str (), G_FILE_TEST_IS_DIR)) {
    g_printerr ("vantrel-snapshot: %s is not a directory\n", printable (dir).c_str ());
    return false;
  }
  g_autofree gchar *probe = g_build_filename (dir.c_str (), ".vantrel-snapshot-XXXXXX", NULL);
  const int fd = g_mkstemp (probe);
  if (fd < 0) {
    const int saved = errno;
    g_printerr ("vantrel-snapshot: cannot write into %s: %s\n", printable (dir).c_str (),
        g_strerror (saved));
    return false;
  }
  close (fd);
  g_unlink (probe);
  return true;
}

bool
check_device (const std::string &path)
{
  struct stat st;
  if (g_stat (path.c_str (), &st) != 0) {
    const int saved = errno;
    g_printerr (
        "vantrel-snapshot: no camera at %s: %s\n", printable (path).c_str (), g_strerror (saved));
    return false;
  }
  if (!S_ISCHR (st.st_mode)) {
    g_printerr ("vantrel-snapshot: %s is not a video device\n", printable (path).c_str ());
    return false;
  }
  return true;
}

/* Makes an element of a GStreamer plug-in, or says which package is missing. */
GstElement *
make_element (const char *factory, const char *package)
{
  GstElement *element = gst_element_factory_make (factory, NULL);
  if (element == NULL)
    g_printerr (
        "vantrel-snapshot: GStreamer has no \"%s\" element (Debian: %s)\n", factory, package);
  return element;
}

/* SIGINT and SIGTERM are delivered through the main context, so that they are
 * seen wherever the program stands; the pipeline's loop acts on them. */
struct Interrupt
{
  bool raised = false;
  GMainLoop *loop = NULL; /* the pipeline's loop while it runs */
  GstElement *bin = NULL; /* the pipeline while it runs */
  bool eos_sent = false;
  guint drain_source = 0;
};

gboolean
on_drain_timeout (gpointer data)
{
  auto *interrupt = static_cast<Interrupt *> (data);
  interrupt->drain_source = 0;
  if (interrupt->loop != NULL)
    g_main_loop_quit (interrupt->loop);
  return G_SOURCE_REMOVE;
}

gboolean
on_signal (gpointer data)
{
  auto *interrupt = static_cast<Interrupt *> (data);
  interrupt->raised = true;
  if (interrupt->bin != NULL && !interrupt->eos_sent) {
    g_printerr ("vantrel-snapshot: interrupted, finishing the files written so far\n");
    /* End of stream closes the last file properly; a stream that does not
     * drain in time is stopped where it stands. */
    gst_element_send_event (interrupt->bin, gst_event_new_eos ());
    interrupt->eos_sent = true;
    interrupt->drain_source = g_timeout_add (INTERRUPT_DRAIN_MS, on_drain_timeout, interrupt);
  }
  return G_SOURCE_CONTINUE;
}

/* multifilesink's location is a printf pattern: the directory's own '%' are
 * doubled so that they stand for themselves. */
std::string
location_pattern (const std::string &dir)
{
  std::string escaped;
  for (char c : dir) {
    escaped += c;
    if (c == '%')
      escaped += '%';
  }
  g_autofree gchar *pattern = g_build_filename (escaped.c_str (), "snapshot-%05d.jpg", NULL);
  return pattern;
}

struct Pipeline
{
  vantrel::Ref<GstElement> bin;
  GstElement *mux = NULL; /* owned by bin */
};

/* Returns the pipeline, or an empty one after telling the user what is missing. */
Pipeline
build_pipeline (const Options &options, ExifFactory *factory, VantrelData *fix)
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
  sink = make_element ("multifilesink", "gstreamer1.0-plugins-good");
  GstElement *mux = exif_factory_create (factory);
  if (mux == NULL)
    g_printerr ("vantrel-snapshot: no \"exifmux\" element could be made: is the exifmux "
                "plug-in on GST_PLUGIN_PATH_1_0?\n");

  GstElement *all[] = { source, caps, convert, encode, mux, sink };
  bool complete = true;
  for (GstElement *element : all)
    complete = complete && element != NULL;
  if (complete && g_object_class_find_property (G_OBJECT_GET_CLASS (mux), "geolocation") == NULL) {
    g_printerr ("vantrel-snapshot: this exifmux element has no \"geolocation\" property\n");
    complete = false;
  }
  if (!complete) {
    for (GstElement *element : all)
      if (element != NULL)
        gst_object_unref (gst_object_ref_sink (element));
    return result;
  }

  GstElement *pipeline = gst_pipeline_new ("snapshot");
  result.bin.reset (GST_ELEMENT (gst_object_ref_sink (pipeline)));
  gst_bin_add_many (GST_BIN (pipeline), source, caps, convert, encode, mux, sink, NULL);

  g_object_set (source, "num-buffers", options.frames, NULL);
  if (options.device.empty ()) {
    /* A live source paces the frames in real time, so that the fix moves
     * between snapshots. */
    g_object_set (source, "is-live", TRUE, NULL);
    gst_util_set_object_arg (G_OBJECT (source), "pattern", "ball");
    int num = 0, den = 0;
    gst_util_double_to_fraction (options.rate, &num, &den);
    g_autoptr (GstCaps) raw = gst_caps_new_simple ("video/x-raw", "width", G_TYPE_INT, 640,
        "height", G_TYPE_INT, 480, "framerate", GST_TYPE_FRACTION, num, den, NULL);
    g_object_set (caps, "caps", raw, NULL);
  } else {
    g_object_set (source, "device", options.device.c_str (), NULL);
  }

  const std::string location = location_pattern (options.output);
  g_object_set (sink, "location", location.c_str (), "post-messages", TRUE, NULL);
  g_object_set (mux, "geolocation", fix, NULL);

  if (!gst_element_link_many (source, caps, convert, encode, mux, sink, NULL)) {
    g_printerr ("vantrel-snapshot: the elements of the pipeline could not be linked\n");
    result.bin.reset ();
    return result;
  }
  result.mux = mux;
  return result;
}

struct RunResult
{
  bool ok = false;
  std::vector<std::string> files;
};

/* What the pipeline's bus watch works on. */
struct Playback
{
  const Options *options;
  VantrelData *fix;
  GMainLoop *loop;
  RunResult result;
  bool failed = false;
  gint64 last_progress = 0;
  gint64 stall_us = 0; /* no frame for longer ends the run */
};

gboolean
on_bus_message (GstBus *, GstMessage *msg, gpointer data)
{
  auto *playback = static_cast<Playback *> (data);

  switch (GST_MESSAGE_TYPE (msg)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING: {
      g_autoptr (GError) error = NULL;
      g_autofree gchar *debug = NULL;
      const bool is_error = GST_MESSAGE_TYPE (msg) == GST_MESSAGE_ERROR;
      if (is_error)
        gst_message_parse_error (msg, &error, &debug);
      else
        gst_message_parse_warning (msg, &error, &debug);
      g_printerr ("vantrel-snapshot: %s from %s: %s\n", is_error ? "error" : "warning",
          GST_OBJECT_NAME (GST_MESSAGE_SRC (msg)), printable (error->message).c_str ());
      if (debug != NULL)
        g_printerr ("  (%s)\n", printable (debug).c_str ());
      if (is_error) {
        playback->failed = true;
        g_main_loop_quit (playback->loop);
      }
      break;
    }
    case GST_MESSAGE_EOS:
      g_main_loop_quit (playback->loop);
      break;
    case GST_MESSAGE_ELEMENT: {
      const GstStructure *s = gst_message_get_structure (msg);
      if (s == NULL || !gst_structure_has_name (s, "GstMultiFileSink"))
        break;
      const gchar *filename = gst_structure_get_string (s, "filename");
      if (filename == NULL)
        break;
      playback->result.files.emplace_back (filename);
      playback->last_progress = g_get_monotonic_time ();
      const std::string fix_text = describe_fix (playback->fix);
      g_print ("frame %zu/%d: %s  (receiver: %s)\n", playback->result.files.size (),
          playback->options->frames, printable (filename).c_str (), fix_text.c_str ());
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
    g_main_loop_quit (playback->loop);
  }
  return G_SOURCE_CONTINUE;
}

/* Plays the pipeline to its end (or until interrupted) and collects the names
 * of the files written. */
RunResult
run_pipeline (
    const Pipeline &pipeline, const Options &options, VantrelData *fix, Interrupt &interrupt)
{
  GstElement *bin = pipeline.bin.get ();
  g_autoptr (GstBus) bus = gst_element_get_bus (bin);
  g_autoptr (GMainLoop) loop = g_main_loop_new (NULL, FALSE);
  Playback playback{ &options, fix, loop, {} };

  if (gst_element_set_state (bin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    /* The reason, if any, is on the bus. */
    g_autoptr (GstMessage) msg = gst_bus_pop_filtered (bus, GST_MESSAGE_ERROR);
    g_autoptr (GError) error = NULL;
    g_autofree gchar *debug = NULL;
    if (msg != NULL)
      gst_message_parse_error (msg, &error, &debug);
    g_printerr ("vantrel-snapshot: the pipeline did not start%s%s\n", error ? ": " : "",
        error ? printable (error->message).c_str () : "");
    if (debug != NULL)
      g_printerr ("  (%s)\n", printable (debug).c_str ());
    gst_element_set_state (bin, GST_STATE_NULL);
    return playback.result;
  }

  playback.last_progress = g_get_monotonic_time ();
  playback.stall_us = static_cast<gint64> (
      std::max (FRAME_STALL_SECONDS, FRAME_STALL_INTERVALS / options.rate) * G_USEC_PER_SEC);
  gst_bus_add_watch (bus, on_bus_message, &playback);
  const guint stall_source = g_timeout_add (100, on_stall_check, &playback);
  interrupt.bin = bin;
  interrupt.loop = loop;
  /* A signal that came before the loop ran is acted on at once. */
  if (interrupt.raised) {
    interrupt.raised = false;
    on_signal (&interrupt);
  }
  g_main_loop_run (loop);
  interrupt.bin = NULL;
  interrupt.loop = NULL;
  if (interrupt.drain_source != 0)
    g_source_remove (interrupt.drain_source);
  interrupt.drain_source = 0;
  g_source_remove (stall_source);
  gst_bus_remove_watch (bus);

  gst_element_set_state (bin, GST_STATE_NULL);
  playback.result.ok = !playback.failed;
  return playback.result;
}

int
run (int argc, char **argv)
{
  Options options;
  if (const int status = parse_options (argc, argv, options))
    return status;

  if (!options.device.empty () && !check_device (options.device))
    return EXIT_RUNTIME;
  if (!prepare_output (options.output))
    return EXIT_RUNTIME;

  vantrel::Ref<ExifFactory> factory (exif_factory_new ());
  g_object_set (factory.get (), "device-make", options.make.c_str (), "device-model",
      options.model.c_str (), "device-software", options.software.c_str (), "device-serial-num",
      options.serial.c_str (), NULL);
  vantrel::Ref<VantrelData> fix (vantrel_data_new ());

  Pipeline pipeline = build_pipeline (options, factory.get (), fix.get ());
  if (!pipeline.bin)
    return EXIT_RUNTIME;

  std::unique_ptr<Receiver> receiver;
  if (options.use_gpsd)
    receiver =
        make_gpsd_receiver (fix.get (), options.gpsd_host, options.gpsd_port, options.gps_timeout);
  else
    receiver = make_simulated_receiver (fix.get ());
  if (!receiver) {
    g_printerr ("vantrel-snapshot: no receiver for the chosen GPS source in this build\n");
    return EXIT_RUNTIME;
  }

  g_print ("vantrel-snapshot: %d frame(s) from %s into %s/\n", options.frames,
      options.device.empty () ? "the test source" : printable (options.device).c_str (),
      printable (options.output).c_str ());
  g_print ("vantrel-snapshot: identity: make \"%s\", model \"%s\", software \"%s\", serial "
           "\"%s\"\n",
      printable (options.make).c_str (), printable (options.model).c_str (),
      printable (options.software).c_str (), printable (options.serial).c_str ());
  g_print ("vantrel-snapshot: GPS from %s\n", receiver->describe ().c_str ());

  /* From here on Ctrl-C and SIGTERM end the run in an orderly way. (Before,
   * nothing has been written that needs finishing.) */
  Interrupt interrupt;
  const guint sigint_source = g_unix_signal_add (SIGINT, on_signal, &interrupt);
  const guint sigterm_source = g_unix_signal_add (SIGTERM, on_signal, &interrupt);
  auto interrupted = [&interrupt] {
    /* Takes in a signal that came while no loop ran. */
    while (g_main_context_iteration (NULL, FALSE))
      ;
    return interrupt.raised || interrupt.eos_sent;
  };
  struct SignalSources
  {
    guint a, b;
    ~SignalSources ()
    {
      g_source_remove (a);
      g_source_remove (b);
    }
  } signal_sources{ sigint_source, sigterm_source };

  if (!receiver->start ()) {
    g_printerr ("vantrel-snapshot: the receiver thread could not be started\n");
    return EXIT_RUNTIME;
  }

  RunResult result = run_pipeline (pipeline, options, fix.get (), interrupt);
  receiver->stop ();
  pipeline.bin.reset ();

  /* The table comes last: it is what the run has to show. */
  const bool was_interrupted = interrupted ();
  g_autofree gchar *where = g_canonicalize_filename (options.output.c_str (), NULL);
  if (!result.ok)
    g_printerr ("vantrel-snapshot: the run failed after %zu file(s)\n", result.files.size ());
  else if (result.files.empty ())
    g_printerr ("vantrel-snapshot: no frame was written\n");
  if (!result.files.empty ()) {
    g_print ("\nvantrel-snapshot: %zu file(s) in %s/, their EXIF as libexif reads it back:\n",
        result.files.size (), printable (where).c_str ());
    print_exif_table (result.files);
  }
  /* Ended by a signal: say so in the status, as a shell expects. */
  if (was_interrupted || interrupted ())
    return EXIT_INTERRUPTED;
  if (!result.ok || result.files.empty ())
    return EXIT_RUNTIME;
  return 0;
}

} // namespace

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
