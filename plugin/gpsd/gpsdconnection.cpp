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
 * every operation on the socket is asynchronous or non-blocking, and
 * cancellable, so that:
 *
 * - a connection (name lookup, TCP connect and gpsd's first report) gives up
 *   after CONNECT_SECONDS, however the server behaves;
 * - the last subscription's going ends the thread at once, whatever it waits
 *   for: the loop is quit and the operation in flight cancelled;
 * - a lost or failed connection is retried after 1, 2, 4, 8, then every 10 s;
 * - a line longer than GPSD_LINE_LIMIT is dropped up to its end, and the
 *   reports after it are read as usual.
 *
 * Exactly one operation is in flight at any time (connect, then the WATCH
 * command, then a source that reads whatever the socket holds, one read a
 * dispatch), so a callback always belongs to the current connection. What
 * the reports mean for each subscriber is the tracker's (gpsdtracker.h);
 * the worker hands on what it says.
 *
 * Subscribers come and go through an inbox whose callback goes ahead of the
 * reads, so that a gpsd that floods the connection holds up neither. The
 * thread keeps the worker alive by a reference of its own: a subscription
 * destroyed from its listener, on this thread, leaves the thread to finish
 * by itself.
 */

#include "gpsdconnection.h"

#include "gpsdreport.h"
#include "gpsdtracker.h"

#include "feedinbox.h"
#include "feedregistry.h"
#include "feedthread.h"
#include "gstref.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr guint CONNECT_SECONDS = 3;
constexpr guint RETRY_FIRST_SECONDS = 1;
constexpr guint RETRY_LAST_SECONDS = 10;
constexpr size_t READ_SIZE = 16 * 1024;

const char WATCH_COMMAND[] = "?WATCH={\"enable\":true,\"json\":true};\n";

using Subscribers = FeedInbox<GpsdSubscriber>::Subscribers;

} // namespace

class GpsdConnection::Worker
{
public:
  Worker (const std::string &host, const std::string &port, const std::string &address);

  /* Any thread. */
  void post (const std::shared_ptr<GpsdSubscriber> *joining,
      const std::shared_ptr<GpsdSubscriber> *leaving, bool stop);

  /* The connection's thread. */
  void run ();

private:
  void start_sources ();
  static gboolean on_inbox (gpointer data);
  bool follow_inbox ();

  void connect ();
  static gboolean on_connect_timeout (gpointer data);
  static void on_connected (GObject *client, GAsyncResult *result, gpointer data);
  static void on_written (GObject *stream, GAsyncResult *result, gpointer data);
  void read_more ();
  static gboolean on_readable (GObject *stream, gpointer data);
  void read_lines (const char *data, size_t size);
  void fail (GpsdLoss loss, const GError *error);
  static gboolean on_retry (gpointer data);
  void close_connection ();

  static gboolean on_fix_deadline (gpointer data);
  void hand_on ();

  const std::string host_;
  const guint16 port_;
  FeedLoop loop_;
  FeedInbox<GpsdSubscriber> inbox_;

  /* The rest belongs to the connection's thread. */
  vantrel::Ref<GSocketClient> client_;
  vantrel::Ref<GSocketConnection> connection_;
  bool timed_out_ = false;
  GSource *connect_timeout_ = nullptr;
  GSource *retry_ = nullptr;
  guint retry_seconds_ = RETRY_FIRST_SECONDS;
  /* Ready when the first subscriber's fix lapses. */
  GSource *fix_deadline_ = nullptr;
  /* The connection's reads, once the WATCH command is written. */
  GSource *read_source_ = nullptr;

  vantrel::Ref<JsonParser> parser_;
  std::vector<char> buffer_;
  GpsdLineSplitter lines_;

  Subscribers subscribers_;
  GpsdTracker tracker_;
  /* What the tracker said, until it is handed on. */
  GpsdChanges changes_;
};

GpsdConnection::Worker::Worker (
    const std::string &host, const std::string &port, const std::string &address)
    : host_ (host), port_ (static_cast<guint16> (std::atoi (port.c_str ()))),
      parser_ (json_parser_new ()), buffer_ (READ_SIZE), tracker_ (address, CONNECT_SECONDS)
{}

void
GpsdConnection::Worker::post (const std::shared_ptr<GpsdSubscriber> *joining,
    const std::shared_ptr<GpsdSubscriber> *leaving, bool stop)
{
  if (inbox_.post (joining, leaving, stop))
    feed_wake (loop_.context (), on_inbox, this);
}

void
GpsdConnection::Worker::start_sources ()
{
  client_.reset (g_socket_client_new ());
  /* gpsd is reached directly, never through a proxy of the desktop's. */
  g_socket_client_set_enable_proxy (client_.get (), FALSE);
  fix_deadline_ = feed_add_ready_source (loop_.context (), on_fix_deadline, this);
}

void
GpsdConnection::Worker::run ()
{
  loop_.run (
      [this] {
        start_sources ();
        if (!follow_inbox ())
          return false;
        connect ();
        return true;
      },
      [this] {
        feed_remove_source (connect_timeout_);
        feed_remove_source (retry_);
        feed_remove_source (fix_deadline_);
        close_connection ();
        client_.reset ();
        /* The inbox's own callback, if it has not run yet, finds the stop
         * and leaves them. */
        subscribers_.clear ();
      });
}

gboolean
GpsdConnection::Worker::on_inbox (gpointer data)
{
  auto *self = static_cast<Worker *> (data);
  if (!self->follow_inbox ())
    self->loop_.stop ();
  return G_SOURCE_REMOVE;
}

/* Serves the subscribers that came, and no longer those that went; false
 * when the thread is to stop. */
bool
GpsdConnection::Worker::follow_inbox ()
{
  Subscribers joining, leaving;
  if (!inbox_.take (joining, leaving))
    return false;
  for (const auto &subscriber : joining) {
    subscribers_.push_back (subscriber);
    tracker_.add (
        subscriber.get (), subscriber->timeout_seconds, g_get_monotonic_time (), changes_);
    hand_on ();
  }
  for (const auto &subscriber : leaving) {
    tracker_.remove (subscriber.get ());
    subscribers_.erase (
        std::remove (subscribers_.begin (), subscribers_.end (), subscriber), subscribers_.end ());
  }
  hand_on ();
  return true;
}

void
GpsdConnection::Worker::connect ()
{
  loop_.new_attempt ();
  timed_out_ = false;
  lines_.reset ();
  connect_timeout_ = feed_add_timeout (loop_.context (), CONNECT_SECONDS, on_connect_timeout, this);
  g_autoptr (GSocketConnectable) address = g_network_address_new (host_.c_str (), port_);
  loop_.started ();
  g_socket_client_connect_async (client_.get (), address, loop_.attempt (), on_connected, this);
}

gboolean
GpsdConnection::Worker::on_connect_timeout (gpointer data)
{
  auto *self = static_cast<Worker *> (data);
  self->timed_out_ = true;
  g_cancellable_cancel (self->loop_.attempt ());
  /* The source is destroyed when the connection is dropped. */
  return G_SOURCE_CONTINUE;
}

void
GpsdConnection::Worker::on_connected (GObject *client, GAsyncResult *result, gpointer data)
{
  auto *self = static_cast<Worker *> (data);
  self->loop_.done ();
  g_autoptr (GError) error = nullptr;
  vantrel::Ref<GSocketConnection> connection (
      g_socket_client_connect_finish (G_SOCKET_CLIENT (client), result, &error));
  if (self->loop_.stopping ())
    return;
  if (!connection) {
    self->fail (GpsdLoss::UNREACHABLE, error);
    return;
  }
  self->connection_ = std::move (connection);
  GOutputStream *out = g_io_stream_get_output_stream (G_IO_STREAM (self->connection_.get ()));
  self->loop_.started ();
  g_output_stream_write_all_async (out, WATCH_COMMAND, strlen (WATCH_COMMAND), G_PRIORITY_DEFAULT,
      self->loop_.attempt (), on_written, self);
}

void
GpsdConnection::Worker::on_written (GObject *stream, GAsyncResult *result, gpointer data)
{
  auto *self = static_cast<Worker *> (data);
  self->loop_.done ();
  g_autoptr (GError) error = nullptr;
  const gboolean written =
      g_output_stream_write_all_finish (G_OUTPUT_STREAM (stream), result, nullptr, &error);
  if (self->loop_.stopping ())
    return;
  if (!written) {
    self->fail (GpsdLoss::CLOSED, error);
    return;
  }
  self->read_more ();
}

void
GpsdConnection::Worker::read_more ()
{
  read_source_ = feed_add_input_source (
      loop_.context (), G_IO_STREAM (connection_.get ()), loop_.attempt (), on_readable, this);
}

gboolean
GpsdConnection::Worker::on_readable (GObject *, gpointer data)
{
  auto *self = static_cast<Worker *> (data);
  if (self->loop_.stopping ())
    return G_SOURCE_REMOVE;
  g_autoptr (GError) error = nullptr;
  const gssize size = feed_read_input (G_IO_STREAM (self->connection_.get ()),
      self->loop_.attempt (), self->buffer_.data (), self->buffer_.size (), &error);
  if (size == FEED_NOTHING_YET)
    return G_SOURCE_CONTINUE;
  if (size <= 0) {
    /* The source goes with the connection. */
    self->fail (GpsdLoss::CLOSED, error);
    return G_SOURCE_REMOVE;
  }
  self->read_lines (self->buffer_.data (), static_cast<size_t> (size));
  return G_SOURCE_CONTINUE;
}

void
GpsdConnection::Worker::read_lines (const char *data, size_t size)
{
  std::vector<std::string> lines;
  unsigned overlong = 0;
  lines_.feed (data, size, lines, overlong);
  if (overlong > 0)
    tracker_.overlong (changes_);
  hand_on ();
  for (const std::string &line : lines) {
    if (line.empty ())
      continue;
    GpsdReport report;
    gpsd_read_report (parser_.get (), line.data (), line.size (), report);
    if (tracker_.report (report, g_get_monotonic_time (), g_get_real_time (), changes_)) {
      /* gpsd's first report ends the connection's set-up. */
      retry_seconds_ = RETRY_FIRST_SECONDS;
      feed_remove_source (connect_timeout_);
    }
    hand_on ();
  }
}

/* Ends the current connection, and every fix with it; tries again later. */
void
GpsdConnection::Worker::fail (GpsdLoss loss, const GError *error)
{
  close_connection ();
  tracker_.lost (
      timed_out_ ? GpsdLoss::SILENT : loss, error != nullptr ? error->message : nullptr, changes_);
  retry_ = feed_add_timeout (loop_.context (), retry_seconds_, on_retry, this);
  retry_seconds_ = std::min (retry_seconds_ * 2, RETRY_LAST_SECONDS);
  hand_on ();
}

gboolean
GpsdConnection::Worker::on_retry (gpointer data)
{
  auto *self = static_cast<Worker *> (data);
  g_source_unref (self->retry_);
  self->retry_ = nullptr;
  self->connect ();
  return G_SOURCE_REMOVE;
}

void
GpsdConnection::Worker::close_connection ()
{
  feed_remove_source (connect_timeout_);
  feed_remove_source (read_source_);
  if (connection_)
    g_io_stream_close (G_IO_STREAM (connection_.get ()), nullptr, nullptr);
  connection_.reset ();
  lines_.reset ();
}

gboolean
GpsdConnection::Worker::on_fix_deadline (gpointer data)
{
  auto *self = static_cast<Worker *> (data);
  self->tracker_.expire (g_get_monotonic_time (), self->changes_);
  self->hand_on ();
  return G_SOURCE_CONTINUE;
}

/* Gives each subscriber what the tracker said, in order, and sets the
 * next fix deadline. A subscriber is one of subscribers_ until the inbox
 * removes it, which no listener's call can run. */
void
GpsdConnection::Worker::hand_on ()
{
  GpsdChanges changes;
  changes.swap (changes_);
  for (const GpsdChange &change : changes) {
    auto *subscriber = static_cast<GpsdSubscriber *> (change.subscriber);
    if (change.fix)
      subscriber->publish (*change.fix);
    if (change.sample)
      subscriber->add_sample (*change.sample);
    if (change.attitude)
      subscriber->add_attitude (*change.attitude);
    if (change.event)
      subscriber->notify (*change.event);
    if (change.clock_offset)
      subscriber->notify_clock (*change.clock_offset);
  }
  if (fix_deadline_ != nullptr)
    g_source_set_ready_time (fix_deadline_, tracker_.next_deadline ());
}

GpsdConnection::GpsdConnection (
    const std::string &address, std::shared_ptr<Worker> worker, GThread *thread)
    : address_ (address), worker_ (std::move (worker)), thread_ (thread)
{}

std::shared_ptr<GpsdConnection>
GpsdConnection::get (const std::string &host, const std::string &port)
{
  const std::string address = gpsd_join_address (host, port);
  return FeedRegistry<GpsdConnection>::shared ().get (
      address, [&] () -> std::shared_ptr<GpsdConnection> {
        auto worker = std::make_shared<Worker> (host.empty () ? GPSD_DEFAULT_HOST : host,
            port.empty () ? GPSD_DEFAULT_PORT : port, address);
        g_autoptr (GError) error = nullptr;
        GThread *thread = feed_thread_start ("gpsd", worker, &error);
        if (thread == nullptr) {
          g_warning ("Cannot start the thread that follows gpsd at %s: %s", address.c_str (),
              error->message);
          return nullptr;
        }
        return std::shared_ptr<GpsdConnection> (new GpsdConnection (address, worker, thread));
      });
}

GpsdConnection::~GpsdConnection ()
{
  FeedRegistry<GpsdConnection>::shared ().forget (address_);
  worker_->post (nullptr, nullptr, true);
  feed_thread_end (thread_);
}

void
GpsdConnection::add (const std::shared_ptr<GpsdSubscriber> &subscriber)
{
  worker_->post (&subscriber, nullptr, false);
}

void
GpsdConnection::remove (const std::shared_ptr<GpsdSubscriber> &subscriber)
{
  worker_->post (nullptr, &subscriber, false);
}
