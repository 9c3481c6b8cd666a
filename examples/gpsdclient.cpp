/* vantrel-snapshot: a gpsd client that speaks gpsd's JSON protocol over GIO
 * Copyright (C) 2026 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/*
 * gpsd may run on another host, so all it sends is outside input. The client
 * runs on a main context of its own in the receiver's thread, and every
 * operation on the socket is asynchronous and cancellable, so that:
 *
 * - a connection (name lookup, TCP connect and gpsd's first report) gives up
 *   after CONNECT_SECONDS, however the server behaves;
 * - stop () ends the thread at once, whatever it waits for: the loop is
 *   quit and the operation in flight cancelled;
 * - a lost or failed connection is retried after 1, 2, 4, 8, then every 10 s;
 * - a line longer than LINE_LIMIT is dropped up to its end, and the reports
 *   after it are read as usual;
 * - a fix is cleared when it is older than the fix timeout, when gpsd reports
 *   the device that gave it closed, or when the connection is lost.
 *
 * Each report is parsed with json-glib, and every member is type-checked
 * before it is read; TPV and DEVICE reports are used. Exactly one operation
 * is in flight at any time (connect, then the WATCH command, then one read
 * after the other), so a callback always belongs to the current connection.
 */

#include "receiver.h"

#include "printable.h"

#include <gio/gio.h>
#include <json-glib/json-glib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace {

constexpr guint CONNECT_SECONDS = 3;
constexpr guint RETRY_FIRST_SECONDS = 1;
constexpr guint RETRY_LAST_SECONDS = 10;
constexpr size_t LINE_LIMIT = 64 * 1024;
constexpr size_t READ_SIZE = 16 * 1024;
/* How much of a device name a message repeats. */
constexpr size_t ECHO_LIMIT = 80;

const char WATCH_COMMAND[] = "?WATCH={\"enable\":true,\"json\":true};\n";

/* Cuts a byte stream into lines of at most LINE_LIMIT bytes. */
class LineSplitter
{
public:
  /* Appends @size bytes. Each complete line goes to @lines without its line
   * end; a line that outgrows the limit is dropped up to its end and
   * counted in @overlong. */
  void feed (const char *data, size_t size, std::vector<std::string> &lines, unsigned &overlong)
  {
    while (size > 0) {
      const char *end = static_cast<const char *> (std::memchr (data, '\n', size));
      const size_t take = end != nullptr ? static_cast<size_t> (end - data) : size;
      if (!skipping_) {
        if (partial_.size () + take > LINE_LIMIT) {
          skipping_ = true;
          partial_.clear ();
          partial_.shrink_to_fit ();
          overlong++;
        } else {
          partial_.append (data, take);
        }
      }
      if (end == nullptr)
        return;
      if (!skipping_) {
        if (!partial_.empty () && partial_.back () == '\r')
          partial_.pop_back ();
        lines.push_back (std::move (partial_));
        partial_.clear ();
      }
      skipping_ = false;
      data = end + 1;
      size -= take + 1;
    }
  }

  void reset ()
  {
    partial_.clear ();
    skipping_ = false;
  }

private:
  std::string partial_;
  bool skipping_ = false;
};

/* The member @name if it is a value of a type in @types; NULL for a member
 * that is missing, null, an object or an array, or another kind of value. */
JsonNode *
value_member (JsonObject *object, const char *name, std::initializer_list<GType> types)
{
  JsonNode *node = json_object_get_member (object, name);
  if (node == NULL || !JSON_NODE_HOLDS_VALUE (node))
    return NULL;
  const GType type = json_node_get_value_type (node);
  return std::find (types.begin (), types.end (), type) != types.end () ? node : NULL;
}

/* A member that is a JSON number (integer or not), as a double. */
bool
number_member (JsonObject *object, const char *name, double &value)
{
  JsonNode *node = value_member (object, name, { G_TYPE_INT64, G_TYPE_DOUBLE });
  if (node == NULL)
    return false;
  value = json_node_get_double (node);
  return true;
}

/* A member that is a JSON string; NULL otherwise. */
const char *
string_member (JsonObject *object, const char *name)
{
  JsonNode *node = value_member (object, name, { G_TYPE_STRING });
  return node != NULL ? json_node_get_string (node) : NULL;
}

class GpsdReceiver final : public Receiver
{
public:
  GpsdReceiver (
      VantrelData *fix, const std::string &host, const std::string &port, double fix_timeout)
      : Receiver (fix), host_ (host), port_ (static_cast<guint16> (std::atoi (port.c_str ()))),
        where_ (join_host_port (host, port)), fix_timeout_ (fix_timeout),
        parser_ (json_parser_new ()), buffer_ (READ_SIZE)
  {}
  ~GpsdReceiver () override { stop (); }

  std::string describe () const override { return "gpsd at " + where_; }

protected:
  /* From the stopping thread: the loop is quit from inside, on its own
   * thread, so that the operation in flight is cancelled there. */
  void wake () override
  {
    std::lock_guard<std::mutex> guard (context_mutex_);
    if (context_ != NULL)
      g_main_context_invoke (context_, on_stop, this);
  }

  void run () override
  {
    g_autoptr (GMainContext) context = g_main_context_new ();
    g_main_context_push_thread_default (context);
    g_autoptr (GMainLoop) loop = g_main_loop_new (context, FALSE);
    loop_ = loop;
    client_.reset (g_socket_client_new ());
    {
      std::lock_guard<std::mutex> guard (context_mutex_);
      context_ = context;
    }

    /* A stop requested before the context was published has no wake () to
     * come; one requested after it has. */
    if (!stopping ()) {
      connect ();
      g_main_loop_run (loop);
    }
    {
      std::lock_guard<std::mutex> guard (context_mutex_);
      context_ = NULL;
    }

    /* The operation in flight has been cancelled; its callback still runs,
     * and must find this object whole. */
    while (pending_ > 0)
      g_main_context_iteration (context, TRUE);
    remove_source (deadline_);
    remove_source (retry_);
    close_connection ();
    client_.reset ();
    /* The stop request's own callback, if it has not run yet. */
    while (g_main_context_iteration (context, FALSE))
      ;
    g_main_context_pop_thread_default (context);
    loop_ = NULL;
  }

private:
  static gboolean on_stop (gpointer data)
  {
    auto *self = static_cast<GpsdReceiver *> (data);
    if (self->attempt_)
      g_cancellable_cancel (self->attempt_.get ());
    g_main_loop_quit (self->loop_);
    return G_SOURCE_REMOVE;
  }

  GSource *add_timeout (guint seconds, GSourceFunc callback)
  {
    return attach (g_timeout_source_new_seconds (seconds), callback);
  }

  GSource *attach (GSource *source, GSourceFunc callback)
  {
    g_source_set_callback (source, callback, this, NULL);
    g_source_attach (source, g_main_context_get_thread_default ());
    return source;
  }

  static void remove_source (GSource *&source)
  {
    if (source != NULL) {
      g_source_destroy (source);
      g_source_unref (source);
      source = NULL;
    }
  }

  void connect ()
  {
    attempt_.reset (g_cancellable_new ());
    timed_out_ = false;
    answered_ = false;
    lines_.reset ();
    deadline_ = add_timeout (CONNECT_SECONDS, on_deadline);
    g_autoptr (GSocketConnectable) address = g_network_address_new (host_.c_str (), port_);
    pending_++;
    g_socket_client_connect_async (client_.get (), address, attempt_.get (), on_connected, this);
  }

  static gboolean on_deadline (gpointer data)
  {
    auto *self = static_cast<GpsdReceiver *> (data);
    self->timed_out_ = true;
    g_cancellable_cancel (self->attempt_.get ());
    /* The source is destroyed when the connection is dropped. */
    return G_SOURCE_CONTINUE;
  }

  static void on_connected (GObject *client, GAsyncResult *result, gpointer data)
  {
    auto *self = static_cast<GpsdReceiver *> (data);
    self->pending_--;
    g_autoptr (GError) error = NULL;
    vantrel::Ref<GSocketConnection> connection (
        g_socket_client_connect_finish (G_SOCKET_CLIENT (client), result, &error));
    if (self->stopping ())
      return;
    if (!connection) {
      self->fail (Trouble::UNREACHABLE, error);
      return;
    }
    self->connection_ = std::move (connection);
    GOutputStream *out = g_io_stream_get_output_stream (G_IO_STREAM (self->connection_.get ()));
    self->pending_++;
    g_output_stream_write_all_async (out, WATCH_COMMAND, strlen (WATCH_COMMAND), G_PRIORITY_DEFAULT,
        self->attempt_.get (), on_written, self);
  }

  static void on_written (GObject *stream, GAsyncResult *result, gpointer data)
  {
    auto *self = static_cast<GpsdReceiver *> (data);
    self->pending_--;
    g_autoptr (GError) error = NULL;
    const gboolean written =
        g_output_stream_write_all_finish (G_OUTPUT_STREAM (stream), result, NULL, &error);
    if (self->stopping ())
      return;
    if (!written) {
      self->fail (Trouble::CLOSED, error);
      return;
    }
    self->read_more ();
  }

  void read_more ()
  {
    GInputStream *in = g_io_stream_get_input_stream (G_IO_STREAM (connection_.get ()));
    pending_++;
    g_input_stream_read_async (
        in, buffer_.data (), buffer_.size (), G_PRIORITY_DEFAULT, attempt_.get (), on_read, this);
  }

  static void on_read (GObject *stream, GAsyncResult *result, gpointer data)
  {
    auto *self = static_cast<GpsdReceiver *> (data);
    self->pending_--;
    g_autoptr (GError) error = NULL;
    const gssize size = g_input_stream_read_finish (G_INPUT_STREAM (stream), result, &error);
    if (self->stopping ())
      return;
    if (size <= 0) {
      self->fail (Trouble::CLOSED, error);
      return;
    }

    std::vector<std::string> lines;
    unsigned overlong = 0;
    self->lines_.feed (self->buffer_.data (), static_cast<size_t> (size), lines, overlong);
    if (overlong > 0 && !self->said_overlong_) {
      g_printerr ("vantrel-snapshot: gpsd at %s sent a line longer than %zu bytes; skipped\n",
          self->where_.c_str (), LINE_LIMIT);
      self->said_overlong_ = true;
    }
    for (const std::string &line : lines)
      self->take_line (line);
    self->read_more ();
  }

  /* How a connection went wrong; one that outlived its deadline did not
   * answer, whatever ended it. */
  enum class Trouble
  {
    UNREACHABLE,
    CLOSED
  };

  /* Ends the current connection. Says so once per outage, clears the fix
   * and tries again later. */
  void fail (Trouble trouble, const GError *error)
  {
    close_connection ();
    drop_fix (STATE_UNKNOWN);

    if (!said_failure_) {
      const bool had_answered = answered_;
      if (had_answered)
        g_printerr ("vantrel-snapshot: gpsd at %s went away; frames carry no GPS until it is "
                    "back\n",
            where_.c_str ());
      else if (timed_out_)
        g_printerr ("vantrel-snapshot: gpsd at %s does not answer within %u s; frames carry no "
                    "GPS until it answers\n",
            where_.c_str (), CONNECT_SECONDS);
      else if (trouble == Trouble::UNREACHABLE)
        g_printerr ("vantrel-snapshot: gpsd is not reachable at %s: %s; frames carry no GPS "
                    "until it answers\n",
            where_.c_str (), error != NULL ? error->message : "no address");
      else
        g_printerr ("vantrel-snapshot: gpsd at %s closed the connection without answering; "
                    "frames carry no GPS until it answers\n",
            where_.c_str ());
      said_failure_ = true;
    }

    retry_ = add_timeout (retry_seconds_, on_retry);
    retry_seconds_ = std::min (retry_seconds_ * 2, RETRY_LAST_SECONDS);
  }

  static gboolean on_retry (gpointer data)
  {
    auto *self = static_cast<GpsdReceiver *> (data);
    g_source_unref (self->retry_);
    self->retry_ = NULL;
    self->connect ();
    return G_SOURCE_REMOVE;
  }

  void close_connection ()
  {
    remove_source (deadline_);
    remove_source (stale_);
    if (connection_)
      g_io_stream_close (G_IO_STREAM (connection_.get ()), NULL, NULL);
    connection_.reset ();
    lines_.reset ();
  }

  /* One line from gpsd: a JSON object with a "class", or something to skip. */
  void take_line (const std::string &line)
  {
    if (line.empty ())
      return;
    JsonObject *object = NULL;
    if (json_parser_load_from_data (parser_.get (), line.data (), line.size (), NULL)) {
      JsonNode *root = json_parser_get_root (parser_.get ());
      if (root != NULL && JSON_NODE_HOLDS_OBJECT (root))
        object = json_node_get_object (root);
    }
    const char *report_class = object != NULL ? string_member (object, "class") : NULL;
    if (report_class == NULL) {
      if (!said_garbage_)
        g_printerr ("vantrel-snapshot: gpsd at %s sent a line that is no JSON report; skipped\n",
            where_.c_str ());
      said_garbage_ = true;
      return;
    }
    said_garbage_ = false;
    said_overlong_ = false;

    if (!answered_) {
      /* gpsd's first report ends the connection's set-up. */
      answered_ = true;
      said_failure_ = false;
      retry_seconds_ = RETRY_FIRST_SECONDS;
      remove_source (deadline_);
      g_print ("gpsd: connected to %s, waiting for a fix\n", where_.c_str ());
    }
    if (strcmp (report_class, "TPV") == 0)
      apply (object);
    else if (strcmp (report_class, "DEVICE") == 0)
      take_device (object);
  }

  /* What the client last said about the fix: a fix mode (2 or 3), or why
   * there is none. */
  enum State
  {
    STATE_GONE = -4,
    STATE_STALE = -3,
    STATE_UNKNOWN = -2,
    STATE_BAD = -1,
    STATE_NO_FIX = 0
  };

  bool holding_fix () const { return last_state_ == 2 || last_state_ == 3; }

  /* Clears both flags at once and forgets the fix. */
  void drop_fix (int state)
  {
    remove_source (stale_);
    invalidate (true, true);
    last_state_ = state;
  }

  static gboolean on_stale (gpointer data)
  {
    auto *self = static_cast<GpsdReceiver *> (data);
    g_source_unref (self->stale_);
    self->stale_ = NULL;
    self->drop_fix (STATE_STALE);
    g_printerr ("vantrel-snapshot: gpsd at %s sent no fix for %g s; frames carry no GPS until "
                "it sends one\n",
        self->where_.c_str (), self->fix_timeout_);
    return G_SOURCE_REMOVE;
  }

  /* A DEVICE report. "activated" is 0 when gpsd closes the device; that ends
   * the fix unless the report names another device than the one that gave
   * it. A report or a fix without a device name may be about any device. */
  void take_device (JsonObject *report)
  {
    double activated = -1.0;
    if (!holding_fix () || !number_member (report, "activated", activated) || activated != 0.0)
      return;
    const char *path = string_member (report, "path");
    if (path != NULL && fix_device_known_ && fix_device_ != path)
      return;
    drop_fix (STATE_GONE);
    const std::string receiver = path != NULL ? "the receiver " + printable (path, ECHO_LIMIT)
                                              : std::string ("its receiver");
    g_printerr ("vantrel-snapshot: gpsd at %s reports %s closed; frames carry no GPS until it "
                "sends a fix\n",
        where_.c_str (), receiver.c_str ());
  }

  /* A TPV report. A 2D or 3D fix with a whole position in range gives a
   * valid position, and a course in range with it a valid heading; anything
   * less clears the flags. Nothing is ever mended into a value gpsd did not
   * send. */
  void apply (JsonObject *report)
  {
    double mode_number = 0.0;
    if (!number_member (report, "mode", mode_number))
      mode_number = 0.0;
    const bool fix_mode = mode_number == 2.0 || mode_number == 3.0;

    double latitude = 0.0, longitude = 0.0;
    bool position_ok = false;
    if (fix_mode) {
      const bool have =
          number_member (report, "lat", latitude) && number_member (report, "lon", longitude);
      position_ok = have && valid_position (latitude, longitude);
      if (!position_ok && !said_bad_position_) {
        if (have)
          g_printerr ("vantrel-snapshot: gpsd at %s reports a position out of range "
                      "(latitude %g, longitude %g); taken as no fix\n",
              where_.c_str (), latitude, longitude);
        else
          g_printerr ("vantrel-snapshot: gpsd at %s reports a fix without a position; "
                      "taken as no fix\n",
              where_.c_str ());
      }
      said_bad_position_ = !position_ok;
    }

    remove_source (stale_);
    if (!position_ok) {
      invalidate (true, true);
    } else {
      double track = 0.0;
      const bool have_track = number_member (report, "track", track);
      const bool track_ok = have_track && valid_heading (track);
      /* The heading of an older fix must not go with the new position. */
      if (!track_ok)
        invalidate (false, true);
      publish_position (latitude, longitude);
      if (track_ok)
        publish_heading (track);
      if (have_track && !track_ok && !said_bad_track_)
        g_printerr ("vantrel-snapshot: gpsd at %s reports a course out of range (%g); taken as "
                    "no heading\n",
            where_.c_str (), track);
      said_bad_track_ = have_track && !track_ok;

      /* The fix holds until the next one, for fix_timeout_ at most. */
      stale_ = attach (
          g_timeout_source_new (static_cast<guint> (fix_timeout_ * 1000.0 + 0.5)), on_stale);
      const char *device = string_member (report, "device");
      fix_device_known_ = device != NULL;
      fix_device_ = device != NULL ? device : "";
    }

    const int state = position_ok ? static_cast<int> (mode_number)
                      : fix_mode  ? STATE_BAD
                                  : STATE_NO_FIX;
    if (state != last_state_) {
      if (position_ok)
        g_print ("gpsd: %s fix %.6f, %.6f\n", state == 3 ? "3D" : "2D", latitude, longitude);
      else if (!fix_mode)
        g_print ("gpsd: no fix\n");
      last_state_ = state;
    }
  }

  const std::string host_;
  const guint16 port_;
  const std::string where_;
  const double fix_timeout_; /* seconds */
  vantrel::Ref<JsonParser> parser_;
  std::vector<char> buffer_;

  std::mutex context_mutex_;
  GMainContext *context_ = NULL; /* the thread's, while its loop may run */

  /* The rest belongs to the receiver's thread. */
  GMainLoop *loop_ = NULL;
  vantrel::Ref<GSocketClient> client_;
  vantrel::Ref<GCancellable> attempt_; /* the current connection's operations */
  vantrel::Ref<GSocketConnection> connection_;
  GSource *deadline_ = NULL;
  GSource *retry_ = NULL;
  GSource *stale_ = NULL; /* ends the fix held, if no other comes first */
  int pending_ = 0;
  bool timed_out_ = false;
  bool answered_ = false;
  guint retry_seconds_ = RETRY_FIRST_SECONDS;
  LineSplitter lines_;
  int last_state_ = STATE_UNKNOWN;
  std::string fix_device_; /* the TPV's "device" of the fix held */
  bool fix_device_known_ = false;

  /* One message per run of the same trouble. */
  bool said_failure_ = false;
  bool said_overlong_ = false;
  bool said_garbage_ = false;
  bool said_bad_position_ = false;
  bool said_bad_track_ = false;
};

} // namespace

std::unique_ptr<Receiver>
make_gpsd_receiver (
    VantrelData *fix, const std::string &host, const std::string &port, double fix_timeout)
{
  return std::make_unique<GpsdReceiver> (fix, host, port, fix_timeout);
}
