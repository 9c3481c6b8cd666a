/* exifmux: one connection to gpsd and the subscriptions it serves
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
 * gpsd may run on another host, so all it sends is outside input. Each
 * connection runs on a main context of its own in a thread of its own, and
 * every operation on the socket is asynchronous and cancellable, so that:
 *
 * - a connection (name lookup, TCP connect and gpsd's first report) gives up
 *   after CONNECT_SECONDS, however the server behaves;
 * - the last subscription's going ends the thread at once, whatever it waits
 *   for: the loop is quit and the operation in flight cancelled;
 * - a lost or failed connection is retried after 1, 2, 4, 8, then every 10 s;
 * - a line longer than GPSD_LINE_LIMIT is dropped up to its end, and the
 *   reports after it are read as usual;
 * - each subscriber's fix lapses when it is older than the subscriber's
 *   timeout; every subscriber's fix ends when gpsd reports the device that
 *   gave it closed, reports no fix, or when the connection is lost.
 *
 * Exactly one operation is in flight at any time (connect, then the WATCH
 * command, then one read after the other), so a callback always belongs to
 * the current connection.
 *
 * A fix is that of one TPV report, with the DOP of the latest SKY report
 * (which a SKY report updates in the fix held). Subscribers come and go
 * through an inbox whose callback goes ahead of the reads, so that a gpsd
 * that floods the connection holds up neither.
 *
 * The thread keeps the connection's state (Core) alive by a reference of
 * its own: a subscription destroyed from its listener, on this thread,
 * leaves the thread to finish by itself.
 */

#include "gpsdconnection.h"

#include "gpsdreport.h"
#include "printable.h"

#include "gstref.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr guint CONNECT_SECONDS = 3;
constexpr guint RETRY_FIRST_SECONDS = 1;
constexpr guint RETRY_LAST_SECONDS = 10;
constexpr size_t READ_SIZE = 16 * 1024;
/* Fix timeouts are cut to a day. */
constexpr gdouble TIMEOUT_LIMIT_SECONDS = 86400.0;

const char WATCH_COMMAND[] = "?WATCH={\"enable\":true,\"json\":true};\n";

/* Connections by address; an entry whose connection is gone is replaced or
 * removed. Never destroyed: a thread left to finish by itself may outlive
 * the static objects at exit. */
std::mutex registry_mutex;
std::map<std::string, std::weak_ptr<GpsdConnection>> &
registry ()
{
  static auto *connections = new std::map<std::string, std::weak_ptr<GpsdConnection>> ();
  return *connections;
}

/* A source that is dispatched once its ready time has come. */
gboolean
dispatch_ready (GSource *source, GSourceFunc callback, gpointer data)
{
  g_source_set_ready_time (source, -1);
  return callback (data);
}

GSourceFuncs ready_source_funcs = { NULL, NULL, dispatch_ready, NULL, NULL, NULL };

} // namespace

GpsdSubscriber::GpsdSubscriber (gdouble timeout_seconds, GpsdSubscription::Listener listener)
    : timeout_us (static_cast<gint64> ((std::isfinite (timeout_seconds) && timeout_seconds > 0.0
                                               ? std::min (timeout_seconds, TIMEOUT_LIMIT_SECONDS)
                                               : 0.0) *
                                       G_USEC_PER_SEC)),
      timeout_seconds (timeout_seconds), listener (std::move (listener))
{}

struct GpsdConnection::Core
{
  Core (const std::string &host, const std::string &port, const std::string &where);
  ~Core ();

  /* Any thread. */
  void post (const std::shared_ptr<GpsdSubscriber> *joining,
      const std::shared_ptr<GpsdSubscriber> *leaving, bool stop);

  /* The rest runs on the connection's thread. */
  static gpointer thread_main (gpointer data);
  void run ();
  static gboolean on_inbox (gpointer data);
  bool take_inbox ();
  void greet (const std::shared_ptr<GpsdSubscriber> &subscriber);

  GSource *add_timeout (guint seconds, GSourceFunc callback);
  static void remove_source (GSource *&source);

  void connect ();
  static gboolean on_deadline (gpointer data);
  static void on_connected (GObject *client, GAsyncResult *result, gpointer data);
  static void on_written (GObject *stream, GAsyncResult *result, gpointer data);
  void read_more ();
  static void on_read (GObject *stream, GAsyncResult *result, gpointer data);

  enum class Trouble
  {
    UNREACHABLE,
    CLOSED
  };
  void fail (Trouble trouble, const GError *error);
  static gboolean on_retry (gpointer data);
  void close_connection ();

  void take_line (const std::string &line);
  void take_tpv (const GpsdReport &report);
  void take_sky (const GpsdReport &report);
  void take_device (const GpsdReport &report);
  void tell_values (const GpsdReport &report);

  void publish (GpsdSubscriber &subscriber, const GpsdFix &fix);
  void deliver (const std::shared_ptr<GpsdSubscriber> &subscriber, const GpsdEvent &event);
  void tell_all (GpsdEvent::Kind kind, const std::string &text);
  void lose_fix (const std::string &why, bool tell_others);
  void arm_stale ();
  static gboolean on_stale (gpointer data);

  const std::string host_;
  const guint16 port_;
  const std::string where_;
  GMainContext *context_;

  std::mutex inbox_mutex_;
  std::vector<std::shared_ptr<GpsdSubscriber>> joining_; /* guarded by inbox_mutex_ */
  std::vector<std::shared_ptr<GpsdSubscriber>> leaving_; /* guarded by inbox_mutex_ */
  bool stop_requested_ = false;                          /* guarded by inbox_mutex_ */
  bool wake_pending_ = false;                            /* guarded by inbox_mutex_ */

  /* The rest belongs to the connection's thread. */
  GMainLoop *loop_ = NULL;
  bool stopping_ = false;
  vantrel::Ref<JsonParser> parser_;
  std::vector<char> buffer_;
  vantrel::Ref<GSocketClient> client_;
  vantrel::Ref<GCancellable> attempt_; /* the current connection's operations */
  vantrel::Ref<GSocketConnection> connection_;
  GSource *deadline_ = NULL;
  GSource *retry_ = NULL;
  GSource *stale_ = NULL; /* ready when the first subscriber's fix lapses */
  int pending_ = 0;
  bool timed_out_ = false;
  bool answered_ = false;
  guint retry_seconds_ = RETRY_FIRST_SECONDS;
  GpsdLineSplitter lines_;
  std::vector<std::shared_ptr<GpsdSubscriber>> subscribers_;

  /* The latest fix, whole, with the DOP of its time; when it came
   * (monotonic) and from which device. */
  bool have_fix_ = false;
  GpsdFix fix_;
  gint64 fix_time_ = 0;
  std::optional<std::string> fix_device_;
  /* The latest SKY report's. */
  std::optional<gdouble> pdop_, hdop_;

  /* One message per run of the same trouble; the outage told, for a
   * subscriber that comes during it. */
  bool said_failure_ = false;
  std::string failure_;
  bool said_overlong_ = false;
  bool said_garbage_ = false;
  bool said_value_[GPSD_VALUE_COUNT] = {};
};

GpsdConnection::Core::Core (
    const std::string &host, const std::string &port, const std::string &where)
    : host_ (host), port_ (static_cast<guint16> (std::atoi (port.c_str ()))), where_ (where),
      context_ (g_main_context_new ()), parser_ (json_parser_new ()), buffer_ (READ_SIZE)
{}

GpsdConnection::Core::~Core ()
{
  g_main_context_unref (context_);
}

void
GpsdConnection::Core::post (const std::shared_ptr<GpsdSubscriber> *joining,
    const std::shared_ptr<GpsdSubscriber> *leaving, bool stop)
{
  {
    std::lock_guard<std::mutex> guard (inbox_mutex_);
    if (joining != NULL)
      joining_.push_back (*joining);
    if (leaving != NULL)
      leaving_.push_back (*leaving);
    stop_requested_ |= stop;
    if (wake_pending_)
      return;
    wake_pending_ = true;
  }
  /* Ahead of the reads: a gpsd that floods the connection keeps them
   * ready all the time. */
  GSource *source = g_idle_source_new ();
  g_source_set_priority (source, G_PRIORITY_HIGH);
  g_source_set_callback (source, on_inbox, this, NULL);
  g_source_attach (source, context_);
  g_source_unref (source);
}

gpointer
GpsdConnection::Core::thread_main (gpointer data)
{
  std::unique_ptr<std::shared_ptr<Core>> core (static_cast<std::shared_ptr<Core> *> (data));
  (*core)->run ();
  return NULL;
}

void
GpsdConnection::Core::run ()
{
  g_main_context_push_thread_default (context_);
  g_autoptr (GMainLoop) loop = g_main_loop_new (context_, FALSE);
  loop_ = loop;
  client_.reset (g_socket_client_new ());
  /* gpsd is reached directly, never through a proxy of the desktop's. */
  g_socket_client_set_enable_proxy (client_.get (), FALSE);
  stale_ = g_source_new (&ready_source_funcs, sizeof (GSource));
  g_source_set_callback (stale_, on_stale, this, NULL);
  g_source_attach (stale_, context_);

  if (take_inbox ()) {
    connect ();
    g_main_loop_run (loop);
  }

  /* The operation in flight has been cancelled; its callback still runs,
   * and must find this object whole. */
  while (pending_ > 0)
    g_main_context_iteration (context_, TRUE);
  remove_source (deadline_);
  remove_source (retry_);
  remove_source (stale_);
  close_connection ();
  client_.reset ();
  /* The inbox's own callback, if it has not run yet. */
  while (g_main_context_iteration (context_, FALSE))
    ;
  subscribers_.clear ();
  g_main_context_pop_thread_default (context_);
  loop_ = NULL;
}

gboolean
GpsdConnection::Core::on_inbox (gpointer data)
{
  auto *self = static_cast<Core *> (data);
  if (!self->take_inbox () && !self->stopping_) {
    self->stopping_ = true;
    if (self->attempt_)
      g_cancellable_cancel (self->attempt_.get ());
    g_main_loop_quit (self->loop_);
  }
  return G_SOURCE_REMOVE;
}

/* Takes the subscribers that came and went; false when the thread is to
 * stop. */
bool
GpsdConnection::Core::take_inbox ()
{
  std::vector<std::shared_ptr<GpsdSubscriber>> joining, leaving;
  bool stop;
  {
    std::lock_guard<std::mutex> guard (inbox_mutex_);
    joining.swap (joining_);
    leaving.swap (leaving_);
    stop = stop_requested_;
    wake_pending_ = false;
  }
  if (stop)
    return false;
  for (const auto &subscriber : joining) {
    subscribers_.push_back (subscriber);
    greet (subscriber);
  }
  for (const auto &subscriber : leaving)
    subscribers_.erase (
        std::remove (subscribers_.begin (), subscribers_.end (), subscriber), subscribers_.end ());
  if (!leaving.empty ())
    arm_stale ();
  return true;
}

/* A new subscriber learns what the others know: that gpsd answered and its
 * fix, if that is younger than the subscriber's timeout, or the outage. */
void
GpsdConnection::Core::greet (const std::shared_ptr<GpsdSubscriber> &subscriber)
{
  if (answered_) {
    deliver (subscriber, { GpsdEvent::CONNECTED, 0, 0.0, 0.0, where_ });
  } else if (said_failure_) {
    deliver (subscriber, { GpsdEvent::TROUBLE, 0, 0.0, 0.0, failure_ });
    return;
  }
  const gint64 now = g_get_monotonic_time ();
  if (!have_fix_ || now - fix_time_ >= subscriber->timeout_us)
    return;
  publish (*subscriber, fix_);
  subscriber->mode = fix_.mode;
  subscriber->deadline = fix_time_ + subscriber->timeout_us;
  deliver (subscriber, { GpsdEvent::FIX, fix_.mode, fix_.latitude, fix_.longitude, "" });
  arm_stale ();
}

GSource *
GpsdConnection::Core::add_timeout (guint seconds, GSourceFunc callback)
{
  GSource *source = g_timeout_source_new_seconds (seconds);
  g_source_set_callback (source, callback, this, NULL);
  g_source_attach (source, context_);
  return source;
}

void
GpsdConnection::Core::remove_source (GSource *&source)
{
  if (source != NULL) {
    g_source_destroy (source);
    g_source_unref (source);
    source = NULL;
  }
}

void
GpsdConnection::Core::connect ()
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

gboolean
GpsdConnection::Core::on_deadline (gpointer data)
{
  auto *self = static_cast<Core *> (data);
  self->timed_out_ = true;
  g_cancellable_cancel (self->attempt_.get ());
  /* The source is destroyed when the connection is dropped. */
  return G_SOURCE_CONTINUE;
}

void
GpsdConnection::Core::on_connected (GObject *client, GAsyncResult *result, gpointer data)
{
  auto *self = static_cast<Core *> (data);
  self->pending_--;
  g_autoptr (GError) error = NULL;
  vantrel::Ref<GSocketConnection> connection (
      g_socket_client_connect_finish (G_SOCKET_CLIENT (client), result, &error));
  if (self->stopping_)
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

void
GpsdConnection::Core::on_written (GObject *stream, GAsyncResult *result, gpointer data)
{
  auto *self = static_cast<Core *> (data);
  self->pending_--;
  g_autoptr (GError) error = NULL;
  const gboolean written =
      g_output_stream_write_all_finish (G_OUTPUT_STREAM (stream), result, NULL, &error);
  if (self->stopping_)
    return;
  if (!written) {
    self->fail (Trouble::CLOSED, error);
    return;
  }
  self->read_more ();
}

void
GpsdConnection::Core::read_more ()
{
  GInputStream *in = g_io_stream_get_input_stream (G_IO_STREAM (connection_.get ()));
  pending_++;
  g_input_stream_read_async (
      in, buffer_.data (), buffer_.size (), G_PRIORITY_DEFAULT, attempt_.get (), on_read, this);
}

void
GpsdConnection::Core::on_read (GObject *stream, GAsyncResult *result, gpointer data)
{
  auto *self = static_cast<Core *> (data);
  self->pending_--;
  g_autoptr (GError) error = NULL;
  const gssize size = g_input_stream_read_finish (G_INPUT_STREAM (stream), result, &error);
  if (self->stopping_)
    return;
  if (size <= 0) {
    self->fail (Trouble::CLOSED, error);
    return;
  }

  std::vector<std::string> lines;
  unsigned overlong = 0;
  self->lines_.feed (self->buffer_.data (), static_cast<size_t> (size), lines, overlong);
  if (overlong > 0 && !self->said_overlong_) {
    g_autofree gchar *text =
        g_strdup_printf ("gpsd at %s sent a line longer than %zu bytes; skipped",
            self->where_.c_str (), GPSD_LINE_LIMIT);
    self->said_overlong_ = true;
    self->tell_all (GpsdEvent::TROUBLE, text);
  }
  for (const std::string &line : lines)
    self->take_line (line);
  self->read_more ();
}

/* Ends the current connection, and every fix with it. Says so once per
 * outage and tries again later. */
void
GpsdConnection::Core::fail (Trouble trouble, const GError *error)
{
  const bool had_answered = answered_;
  close_connection ();
  answered_ = false;
  pdop_.reset ();
  hdop_.reset ();

  g_autofree gchar *text = NULL;
  if (had_answered)
    text = g_strdup_printf (
        "gpsd at %s went away; frames carry no GPS until it is back", where_.c_str ());
  else if (timed_out_)
    text = g_strdup_printf ("gpsd at %s does not answer within %u s; frames carry no GPS until "
                            "it answers",
        where_.c_str (), CONNECT_SECONDS);
  else if (trouble == Trouble::UNREACHABLE)
    text = g_strdup_printf ("gpsd is not reachable at %s: %s; frames carry no GPS until it "
                            "answers",
        where_.c_str (), error != NULL ? error->message : "no address");
  else
    text = g_strdup_printf ("gpsd at %s closed the connection without answering; frames carry "
                            "no GPS until it answers",
        where_.c_str ());
  const bool tell = !said_failure_;
  if (tell) {
    said_failure_ = true;
    failure_ = text;
  }

  retry_ = add_timeout (retry_seconds_, on_retry);
  retry_seconds_ = std::min (retry_seconds_ * 2, RETRY_LAST_SECONDS);
  lose_fix (text, tell);
}

gboolean
GpsdConnection::Core::on_retry (gpointer data)
{
  auto *self = static_cast<Core *> (data);
  g_source_unref (self->retry_);
  self->retry_ = NULL;
  self->connect ();
  return G_SOURCE_REMOVE;
}

void
GpsdConnection::Core::close_connection ()
{
  remove_source (deadline_);
  if (connection_)
    g_io_stream_close (G_IO_STREAM (connection_.get ()), NULL, NULL);
  connection_.reset ();
  lines_.reset ();
}

/* One line from gpsd: a JSON object with a "class", or something to skip. */
void
GpsdConnection::Core::take_line (const std::string &line)
{
  if (line.empty ())
    return;
  GpsdReport report;
  gpsd_read_report (parser_.get (), line.data (), line.size (), report);
  if (report.report_class == GpsdReport::NONE) {
    if (!said_garbage_) {
      said_garbage_ = true;
      tell_all (GpsdEvent::TROUBLE, "gpsd at " + where_ +
                                        " sent a line that is no JSON report; "
                                        "skipped");
    }
    return;
  }
  said_garbage_ = false;
  said_overlong_ = false;

  if (!answered_) {
    /* gpsd's first report ends the connection's set-up. */
    answered_ = true;
    said_failure_ = false;
    failure_.clear ();
    retry_seconds_ = RETRY_FIRST_SECONDS;
    remove_source (deadline_);
    tell_all (GpsdEvent::CONNECTED, where_);
  }

  switch (report.report_class) {
    case GpsdReport::TPV:
      take_tpv (report);
      break;
    case GpsdReport::SKY:
      take_sky (report);
      break;
    case GpsdReport::DEVICE:
      take_device (report);
      break;
    default:
      break;
  }
}

/* A TPV report. A 2D or 3D fix with a whole position in range is every
 * subscriber's fix, with the values of the report that are in range and
 * the DOP of the latest SKY report; anything less ends the fix, unless it
 * names another device than the one that gave the fix. */
void
GpsdConnection::Core::take_tpv (const GpsdReport &report)
{
  const bool position_bad = !report.problem[GPSD_VALUE_POSITION].empty ();
  const bool tell_position = position_bad && !said_value_[GPSD_VALUE_POSITION];
  /* gpsd may serve several receivers: one without a fix does not end the
   * fix of another. */
  const bool other_device =
      have_fix_ && report.device && fix_device_ && *report.device != *fix_device_;
  if (report.fix.mode == 0 && other_device) {
    tell_values (report);
    return;
  }
  if (report.fix.mode == 0) {
    if (position_bad)
      lose_fix (
          "gpsd at " + where_ + " reports " + report.problem[GPSD_VALUE_POSITION], tell_position);
    else
      lose_fix ("", false);
    tell_values (report);
    return;
  }

  fix_ = report.fix;
  fix_.dop = fix_.mode == 3 ? pdop_ : hdop_;
  fix_time_ = g_get_monotonic_time ();
  fix_device_ = report.device;
  have_fix_ = true;
  for (const auto &subscriber : subscribers_) {
    publish (*subscriber, fix_);
    subscriber->deadline = fix_time_ + subscriber->timeout_us;
    if (subscriber->mode != fix_.mode) {
      subscriber->mode = fix_.mode;
      deliver (subscriber, { GpsdEvent::FIX, fix_.mode, fix_.latitude, fix_.longitude, "" });
    }
  }
  arm_stale ();
  /* After the fix is published: a subscriber told of a value left out
   * finds the fix without it. */
  tell_values (report);
}

/* A SKY report: its DOPs are those of the fix held and of the fixes to
 * come, until the next one. */
void
GpsdConnection::Core::take_sky (const GpsdReport &report)
{
  pdop_ = report.pdop;
  hdop_ = report.hdop;
  const std::optional<gdouble> dop = fix_.mode == 3 ? pdop_ : hdop_;
  if (have_fix_ && dop != fix_.dop) {
    fix_.dop = dop;
    for (const auto &subscriber : subscribers_)
      if (subscriber->mode != 0)
        publish (*subscriber, fix_);
  }
  tell_values (report);
}

/* A DEVICE report. "activated" is 0 when gpsd closes a device; that ends
 * the fix unless the report names another device than the one that gave
 * it. A report or a fix without a device name may be about any device. */
void
GpsdConnection::Core::take_device (const GpsdReport &report)
{
  if (!have_fix_ || !report.closed)
    return;
  if (report.device && fix_device_ && *report.device != *fix_device_)
    return;
  const std::string receiver = report.device
                                   ? "the receiver " + printable (*report.device, ECHO_LIMIT)
                                   : std::string ("its receiver");
  lose_fix ("gpsd at " + where_ + " reports " + receiver +
                " closed; frames carry no GPS until it sends a fix",
      false);
}

/* Tells each value sent wrong, once per run of reports that send it so;
 * the position is told with the end of the fix. */
void
GpsdConnection::Core::tell_values (const GpsdReport &report)
{
  for (int value = 0; value < GPSD_VALUE_COUNT; value++) {
    if (!(report.checked & (1u << value)))
      continue;
    const bool bad = !report.problem[value].empty ();
    if (bad && !said_value_[value] && value != GPSD_VALUE_POSITION)
      tell_all (GpsdEvent::TROUBLE, "gpsd at " + where_ + " reports " + report.problem[value]);
    said_value_[value] = bad;
  }
}

void
GpsdConnection::Core::publish (GpsdSubscriber &subscriber, const GpsdFix &fix)
{
  GpsdSlot &slot = subscriber.slot;
  std::lock_guard<std::mutex> guard (slot.mutex);
  slot.fix = fix;
  slot.generation.fetch_add (1, std::memory_order_release);
}

void
GpsdConnection::Core::deliver (
    const std::shared_ptr<GpsdSubscriber> &subscriber, const GpsdEvent &event)
{
  std::lock_guard<std::recursive_mutex> guard (subscriber->call_mutex);
  if (subscriber->closed || !subscriber->listener)
    return;
  subscriber->in_call = true;
  subscriber->listener (event);
  subscriber->in_call = false;
  /* Destroyed from its own listener: the listener goes now that it has
   * returned. */
  if (subscriber->closed)
    subscriber->listener = nullptr;
}

void
GpsdConnection::Core::tell_all (GpsdEvent::Kind kind, const std::string &text)
{
  /* A copy: the list stays as it is while listeners run, whatever they do. */
  const std::vector<std::shared_ptr<GpsdSubscriber>> subscribers (subscribers_);
  for (const auto &subscriber : subscribers)
    deliver (subscriber, { kind, 0, 0.0, 0.0, text });
}

/* Ends every subscriber's fix: those that hold one are told @why, the
 * others too when @tell_others. */
void
GpsdConnection::Core::lose_fix (const std::string &why, bool tell_others)
{
  have_fix_ = false;
  fix_device_.reset ();
  const std::vector<std::shared_ptr<GpsdSubscriber>> subscribers (subscribers_);
  for (const auto &subscriber : subscribers) {
    if (subscriber->mode != 0) {
      subscriber->mode = 0;
      publish (*subscriber, GpsdFix ());
      deliver (subscriber, { GpsdEvent::NO_FIX, 0, 0.0, 0.0, why });
    } else if (tell_others && !why.empty ()) {
      deliver (subscriber, { GpsdEvent::TROUBLE, 0, 0.0, 0.0, why });
    }
  }
  arm_stale ();
}

void
GpsdConnection::Core::arm_stale ()
{
  if (stale_ == NULL)
    return;
  gint64 first = -1;
  for (const auto &subscriber : subscribers_)
    if (subscriber->mode != 0 && (first < 0 || subscriber->deadline < first))
      first = subscriber->deadline;
  g_source_set_ready_time (stale_, first);
}

gboolean
GpsdConnection::Core::on_stale (gpointer data)
{
  auto *self = static_cast<Core *> (data);
  const gint64 now = g_get_monotonic_time ();
  const std::vector<std::shared_ptr<GpsdSubscriber>> subscribers (self->subscribers_);
  for (const auto &subscriber : subscribers) {
    if (subscriber->mode == 0 || subscriber->deadline > now)
      continue;
    subscriber->mode = 0;
    self->publish (*subscriber, GpsdFix ());
    g_autofree gchar *text =
        g_strdup_printf ("gpsd at %s sent no fix for %g s; frames carry no GPS until it sends one",
            self->where_.c_str (), subscriber->timeout_seconds);
    self->deliver (subscriber, { GpsdEvent::NO_FIX, 0, 0.0, 0.0, text });
  }
  self->arm_stale ();
  return G_SOURCE_CONTINUE;
}

GpsdConnection::GpsdConnection (
    const std::string &address, std::shared_ptr<Core> core, GThread *thread)
    : address_ (address), core_ (std::move (core)), thread_ (thread)
{}

std::shared_ptr<GpsdConnection>
GpsdConnection::get (const std::string &host, const std::string &port)
{
  const std::string use_host = host.empty () ? std::string (GPSD_DEFAULT_HOST) : host;
  const std::string use_port = port.empty () ? std::string (GPSD_DEFAULT_PORT) : port;
  const std::string address = gpsd_join_address (host, port);

  std::lock_guard<std::mutex> guard (registry_mutex);
  auto &connections = registry ();
  auto found = connections.find (address);
  if (found != connections.end ())
    if (std::shared_ptr<GpsdConnection> connection = found->second.lock ())
      return connection;

  auto core = std::make_shared<Core> (use_host, use_port, address);
  auto *for_thread = new std::shared_ptr<Core> (core);
  g_autoptr (GError) error = NULL;
  GThread *thread = g_thread_try_new ("gpsd", Core::thread_main, for_thread, &error);
  if (thread == NULL) {
    delete for_thread;
    g_warning (
        "Cannot start the thread that follows gpsd at %s: %s", address.c_str (), error->message);
    return nullptr;
  }
  std::shared_ptr<GpsdConnection> connection (new GpsdConnection (address, core, thread));
  connections[address] = connection;
  return connection;
}

GpsdConnection::~GpsdConnection ()
{
  {
    std::lock_guard<std::mutex> guard (registry_mutex);
    auto &connections = registry ();
    auto found = connections.find (address_);
    if (found != connections.end () && found->second.expired ())
      connections.erase (found);
  }
  core_->post (NULL, NULL, true);
  if (g_thread_self () == thread_)
    g_thread_unref (thread_);
  else
    g_thread_join (thread_);
}

void
GpsdConnection::add (const std::shared_ptr<GpsdSubscriber> &subscriber)
{
  core_->post (&subscriber, NULL, false);
}

void
GpsdConnection::remove (const std::shared_ptr<GpsdSubscriber> &subscriber)
{
  core_->post (NULL, &subscriber, false);
}
