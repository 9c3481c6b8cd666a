/* exifmux: one MAVLink connection and the subscriptions it serves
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

/*
 * What a MAVLink link sends is outside input. As with gpsd (see
 * gpsdconnection.cpp), each connection runs on a main context of its own in
 * a thread of its own, every operation is cancellable, and the last
 * subscription's going ends the thread at once. A UDP address is listened
 * on: each datagram is read on its own, a frame cut by its end skipped. A
 * TCP address is connected to, within CONNECT_SECONDS, and a lost or failed
 * connection retried after 1, 2, 4, 8, then every 10 s; so is a UDP port
 * that cannot be bound.
 *
 * One tracker per system asked for reads every frame; what is skipped is
 * counted, and logged at DEBUG at most once a second.
 */

#include "mavlinkconnection.h"

#include "mavlinkreader.h"
#include "mavlinktracker.h"

#include "feedinbox.h"
#include "feedregistry.h"
#include "feedthread.h"
#include "gstref.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace {

constexpr guint CONNECT_SECONDS = 3;
constexpr guint RETRY_FIRST_SECONDS = 1;
constexpr guint RETRY_LAST_SECONDS = 10;
// That is 65536 bytes, more than the 65507 a UDP datagram over IPv4 can carry, so one receive
// takes a datagram whole. For TCP it is just the most that one read takes.
constexpr size_t READ_SIZE = 64 * 1024;
/* Datagrams read in one dispatch, so that a flood holds nothing up. */
constexpr int DATAGRAMS_PER_DISPATCH = 64;

// Counted over all connections of the process. Each connection changes it on its own thread while
// open_sockets () may read it from another, hence atomic.
std::atomic<int> sockets_open{ 0 };

using Subscribers = FeedInbox<MavlinkSubscriber>::Subscribers;

} // namespace

// The part of a connection that its thread works on. Other threads reach it through post (), which
// leaves requests in the inbox; sockets, timers, trackers and the subscriber list are then touched
// on the connection's thread alone, so they need no lock. It is held by shared_ptr, by the
// MavlinkConnection and by the thread it is handed to.
class MavlinkConnection::Worker
{
public:
  Worker (const MavlinkAddress &address, const std::string &name);

  void post (const std::shared_ptr<MavlinkSubscriber> *joining,
      const std::shared_ptr<MavlinkSubscriber> *leaving, bool stop);

  /* The connection's thread. */
  void run ();

private:
  static gboolean on_inbox (gpointer data);
  bool follow_inbox ();

  void open ();
  void listen ();
  static gboolean on_datagrams (GSocket *socket, GIOCondition condition, gpointer data);
  static gboolean on_connect_timeout (gpointer data);
  static void on_connected (GObject *client, GAsyncResult *result, gpointer data);
  void read_more ();
  static gboolean on_readable (GObject *stream, gpointer data);

  void read (const guint8 *data, size_t size, bool datagram);
  void fail (const std::string &why);
  static gboolean on_retry (gpointer data);
  void close_connection ();
  std::string skipped_text () const;
  void log_skipped (gint64 now);

  static gboolean on_fix_deadline (gpointer data);
  void hand_on ();

  const MavlinkAddress address_;
  const std::string name_;
  FeedLoop loop_;
  FeedInbox<MavlinkSubscriber> inbox_;

  /* The rest belongs to the connection's thread. */
  vantrel::Ref<GSocketClient> client_;
  vantrel::Ref<GSocketConnection> connection_;
  vantrel::Ref<GSocket> udp_;
  GSource *udp_source_ = nullptr;
  /* TCP: the connection's reads. */
  GSource *tcp_source_ = nullptr;
  // Tells a connect cancelled by on_connect_timeout () from one that the network refused; both
  // reach on_connected () as an error.
  bool timed_out_ = false;
  // Whether this attempt has produced a whole frame yet. The first one resets the retry delay.
  bool sent_frames_ = false;
  GSource *connect_timeout_ = nullptr;
  GSource *retry_ = nullptr;
  // The wait before the next retry, not the last one: fail () uses it and then doubles it.
  guint retry_seconds_ = RETRY_FIRST_SECONDS;
  GSource *fix_deadline_ = nullptr;

  std::vector<guint8> buffer_;
  MavlinkReader reader_;
  std::vector<MavlinkFrame> frames_;
  gint64 logged_at_ = 0;
  guint64 logged_count_ = 0;

  Subscribers subscribers_;
  /* One per system asked for. */
  std::vector<std::unique_ptr<MavlinkTracker>> trackers_;
  // What the trackers found for their subscribers, waiting for hand_on (). The entries point to
  // subscribers without owning them, so whatever fills this list calls hand_on () before returning
  // to the loop, while subscribers_ still holds them.
  MavlinkChanges changes_;
};

MavlinkConnection::Worker::Worker (const MavlinkAddress &address, const std::string &name)
    : address_ (address), name_ (name), buffer_ (READ_SIZE)
{}

void
MavlinkConnection::Worker::post (const std::shared_ptr<MavlinkSubscriber> *joining,
    const std::shared_ptr<MavlinkSubscriber> *leaving, bool stop)
{
  // The inbox's answer decides whether the loop has to be woken; on_inbox () then takes whatever
  // has gathered by that time.
  if (inbox_.post (joining, leaving, stop))
    feed_wake (loop_.context (), on_inbox, this);
}

void
MavlinkConnection::Worker::run ()
{
  loop_.run (
      [this] {
        client_.reset (g_socket_client_new ());
        g_socket_client_set_enable_proxy (client_.get (), FALSE);
        // Made before the inbox is first read: taking in the first subscriber ends in hand_on (),
        // which sets this source's time.
        fix_deadline_ = feed_add_ready_source (loop_.context (), on_fix_deadline, this);
        // The first subscriber was posted before the thread started, so it is taken in here,
        // before any connection is tried. A stop that is already waiting ends the run without
        // opening a socket.
        if (!follow_inbox ())
          return false;
        open ();
        return true;
      },
      [this] {
        feed_remove_source (connect_timeout_);
        feed_remove_source (retry_);
        feed_remove_source (fix_deadline_);
        close_connection ();
        client_.reset ();
        subscribers_.clear ();
      });
}

gboolean
MavlinkConnection::Worker::on_inbox (gpointer data)
{
  auto *self = static_cast<Worker *> (data);
  if (!self->follow_inbox ())
    self->loop_.stop ();
  return G_SOURCE_REMOVE;
}

// Applies the joins and leaves posted since the last call; false means that the connection is to
// stop. Joins go first, so a subscriber found in both lists is added and then removed again.
bool
MavlinkConnection::Worker::follow_inbox ()
{
  Subscribers joining, leaving;
  if (!inbox_.take (joining, leaving))
    return false;
  for (const auto &subscriber : joining) {
    subscribers_.push_back (subscriber);
    // Subscribers that asked for the same number share a tracker. The match is on the number asked
    // for, not on the vehicle found: one that asked for 0 and one that asked for 1 get a tracker
    // each, even when both end up following system 1.
    auto found = std::find_if (trackers_.begin (), trackers_.end (),
        [&] (const auto &t) { return t->requested_system () == subscriber->system; });
    if (found == trackers_.end ()) {
      trackers_.push_back (std::make_unique<MavlinkTracker> (name_, subscriber->system));
      found = trackers_.end () - 1;
    }
    (*found)->add (
        subscriber.get (), subscriber->position.timeout_seconds, g_get_monotonic_time (), changes_);
    // Delivers at once what the tracker has to tell the newcomer, before the next one is added.
    hand_on ();
  }
  for (const auto &subscriber : leaving) {
    // The tracker must drop its plain pointer before subscribers_ gives up its reference below.
    // The leaving list keeps the subscriber alive until this function returns.
    for (auto &tracker : trackers_)
      tracker->remove (subscriber.get ());
    trackers_.erase (std::remove_if (trackers_.begin (), trackers_.end (),
                         [] (const auto &t) { return t->empty (); }),
        trackers_.end ());
    subscribers_.erase (
        std::remove (subscribers_.begin (), subscribers_.end (), subscriber), subscribers_.end ());
  }
  // No change is pending here, but a tracker may have gone, so the deadline has to be worked out
  // anew.
  hand_on ();
  return true;
}

void
MavlinkConnection::Worker::open ()
{
  // Comes before anything that uses loop_.attempt (): the timeout, the connect and the sources
  // below are tied to this attempt's cancellable, and cancelling it ends them together.
  loop_.new_attempt ();
  timed_out_ = false;
  sent_frames_ = false;
  reader_.reset ();
  if (address_.udp) {
    listen ();
    return;
  }
  connect_timeout_ = feed_add_timeout (loop_.context (), CONNECT_SECONDS, on_connect_timeout, this);
  g_autoptr (GSocketConnectable) where =
      g_network_address_new (address_.host.c_str (), address_.port);
  // Paired with loop_.done () in on_connected (), which GIO calls once for this connect, whether
  // it succeeds, fails or is cancelled.
  loop_.started ();
  g_socket_client_connect_async (client_.get (), where, loop_.attempt (), on_connected, this);
}

void
MavlinkConnection::Worker::listen ()
{
  g_autoptr (GInetAddress) host = nullptr;
  if (address_.host.empty ())
    host = g_inet_address_new_any (G_SOCKET_FAMILY_IPV4);
  else if (address_.host == "localhost")
    host = g_inet_address_new_loopback (G_SOCKET_FAMILY_IPV4);
  else
    host = g_inet_address_new_from_string (address_.host.c_str ());
  g_autoptr (GError) error = nullptr;
  if (host == nullptr) {
    fail ("cannot listen for MAVLink on " + name_ + ": no IP address");
    return;
  }
  vantrel::Ref<GSocket> socket (g_socket_new (
      g_inet_address_get_family (host), G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &error));
  g_autoptr (GSocketAddress) where = g_inet_socket_address_new (host, address_.port);
  if (!socket || !g_socket_bind (socket.get (), where, TRUE, &error)) {
    fail ("cannot listen for MAVLink on " + name_ + ": " + error->message);
    return;
  }
  // on_datagrams () reads until the socket would block. On a blocking socket its last receive
  // would hold the thread, and with it the inbox and the deadlines.
  g_socket_set_blocking (socket.get (), FALSE);
  udp_ = std::move (socket);
  sockets_open++;
  udp_source_ = g_socket_create_source (udp_.get (), G_IO_IN, loop_.attempt ());
  g_source_set_callback (udp_source_, G_SOURCE_FUNC (on_datagrams), this, nullptr);
  g_source_attach (udp_source_, loop_.context ());
}

gboolean
MavlinkConnection::Worker::on_datagrams (GSocket *socket, GIOCondition, gpointer data)
{
  auto *self = static_cast<Worker *> (data);
  if (self->loop_.stopping ())
    return G_SOURCE_REMOVE;
  for (int i = 0; i < DATAGRAMS_PER_DISPATCH; i++) {
    g_autoptr (GError) error = nullptr;
    const gssize size = g_socket_receive (socket, reinterpret_cast<gchar *> (self->buffer_.data ()),
        self->buffer_.size (), nullptr, &error);
    if (size < 0) {
      if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK) ||
          g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        break;
      /* An ICMP error of an earlier send, or the like: the next one. */
      continue;
    }
    self->read (self->buffer_.data (), static_cast<size_t> (size), true);
  }
  // Datagrams beyond the limit stay in the socket, which is still readable, so the loop comes back
  // for them after its other sources had their turn. With 100 waiting, 64 are read now and 36 next
  // time.
  return G_SOURCE_CONTINUE;
}

gboolean
MavlinkConnection::Worker::on_connect_timeout (gpointer data)
{
  auto *self = static_cast<Worker *> (data);
  self->timed_out_ = true;
  // Only cancels. The failure is reported from on_connected (), which also removes this timer
  // through fail ().
  g_cancellable_cancel (self->loop_.attempt ());
  return G_SOURCE_CONTINUE;
}

void
MavlinkConnection::Worker::on_connected (GObject *client, GAsyncResult *result, gpointer data)
{
  auto *self = static_cast<Worker *> (data);
  self->loop_.done ();
  g_autoptr (GError) error = nullptr;
  // The result is collected before the check for stopping, so that a connection made just before
  // the stop is released here rather than leaked.
  vantrel::Ref<GSocketConnection> connection (
      g_socket_client_connect_finish (G_SOCKET_CLIENT (client), result, &error));
  if (self->loop_.stopping ())
    return;
  if (!connection) {
    if (self->timed_out_)
      self->fail ("MAVLink at " + self->name_ + " does not connect within " +
                  std::to_string (CONNECT_SECONDS) + " s");
    else
      self->fail ("MAVLink is not reachable at " + self->name_ + ": " + error->message);
    return;
  }
  // Left running, the timer would cancel the attempt that the reads now depend on and so cut a
  // working connection.
  feed_remove_source (self->connect_timeout_);
  self->connection_ = std::move (connection);
  sockets_open++;
  self->read_more ();
}

void
MavlinkConnection::Worker::read_more ()
{
  tcp_source_ = feed_add_input_source (
      loop_.context (), G_IO_STREAM (connection_.get ()), loop_.attempt (), on_readable, this);
}

gboolean
MavlinkConnection::Worker::on_readable (GObject *, gpointer data)
{
  auto *self = static_cast<Worker *> (data);
  if (self->loop_.stopping ())
    return G_SOURCE_REMOVE;
  g_autoptr (GError) error = nullptr;
  const gssize size = feed_read_input (G_IO_STREAM (self->connection_.get ()),
      self->loop_.attempt (), self->buffer_.data (), self->buffer_.size (), &error);
  // Tested ahead of the sizes below, where 0 is the peer's end of stream and a negative size an
  // error; a wake-up without data is neither.
  if (size == FEED_NOTHING_YET)
    return G_SOURCE_CONTINUE;
  if (size <= 0) {
    /* The source goes with the connection. */
    self->fail ("MAVLink at " + self->name_ + " went away" +
                (error != nullptr ? std::string (": ") + error->message : std::string ()) +
                "; frames carry no MAVLink data until it is back");
    return G_SOURCE_REMOVE;
  }
  self->read (self->buffer_.data (), static_cast<size_t> (size), false);
  return G_SOURCE_CONTINUE;
}

std::string
MavlinkConnection::Worker::skipped_text () const
{
  const MavlinkSkipped &s = reader_.skipped ();
  guint64 other = 0, refused = 0;
  for (const auto &tracker : trackers_) {
    // Each tracker is given the same frames, so a frame from system 3 counts as another system's
    // in the trackers for 1 and for 2. The largest count is shown, as the sum would report that
    // frame twice.
    other = std::max (other, tracker->other_system ());
    refused += tracker->refused ();
  }
  g_autofree gchar *text =
      g_strdup_printf ("skipped: %" G_GUINT64_FORMAT " bytes of no frame, %" G_GUINT64_FORMAT
                       " unknown messages, %" G_GUINT64_FORMAT " bad CRCs, %" G_GUINT64_FORMAT
                       " bad headers, %" G_GUINT64_FORMAT " truncated, %" G_GUINT64_FORMAT
                       " of other systems, %" G_GUINT64_FORMAT " values out of range",
          s.garbage_bytes, s.unknown, s.bad_crc, s.bad_header, s.truncated, other, refused);
  return text;
}

void
MavlinkConnection::Worker::log_skipped (gint64 now)
{
  // A sum that serves to notice change, not the figure that is logged. It is compared for
  // inequality because it falls when a tracker goes.
  guint64 count = reader_.skipped ().frames () + reader_.skipped ().garbage_bytes;
  for (const auto &tracker : trackers_)
    count += tracker->other_system () + tracker->refused ();
  if (count == logged_count_ || now - logged_at_ < G_USEC_PER_SEC)
    return;
  logged_count_ = count;
  logged_at_ = now;
  g_debug ("MAVLink at %s %s", name_.c_str (), skipped_text ().c_str ());
}

void
MavlinkConnection::Worker::read (const guint8 *data, size_t size, bool datagram)
{
  frames_.clear ();
  reader_.feed (data, size, frames_);
  // A datagram stands alone, so a frame still open at its end is closed off. On TCP the rest may
  // come with the next read, and the reader keeps what it has.
  if (datagram)
    reader_.finish (frames_);
  const gint64 now = g_get_monotonic_time (), now_real = g_get_real_time ();
  // The delay goes back to 1 s on a frame, not on a mere connect: a peer that accepts and then
  // hangs up, or sends no MAVLink, is still retried ever more slowly.
  if (!frames_.empty () && !sent_frames_) {
    sent_frames_ = true;
    retry_seconds_ = RETRY_FIRST_SECONDS;
  }
  for (const MavlinkFrame &frame : frames_)
    for (auto &tracker : trackers_)
      tracker->frame (frame, now, now_real, changes_);
  const std::function<std::string ()> skipped = [this] { return skipped_text (); };
  for (auto &tracker : trackers_)
    tracker->read_done (now, skipped, changes_);
  log_skipped (now);
  hand_on ();
}

void
MavlinkConnection::Worker::fail (const std::string &why)
{
  close_connection ();
  for (auto &tracker : trackers_)
    tracker->lost (why, changes_);
  retry_ = feed_add_timeout (loop_.context (), retry_seconds_, on_retry, this);
  // From 8 the doubled 16 is cut to 10, where it stays until a frame arrives.
  retry_seconds_ = std::min (retry_seconds_ * 2, RETRY_LAST_SECONDS);
  hand_on ();
}

gboolean
MavlinkConnection::Worker::on_retry (gpointer data)
{
  auto *self = static_cast<Worker *> (data);
  // Returning G_SOURCE_REMOVE destroys the source, so just the reference held here is dropped. It
  // is cleared before open (), which may fail at once and set a new retry_.
  g_source_unref (self->retry_);
  self->retry_ = nullptr;
  self->open ();
  return G_SOURCE_REMOVE;
}

void
MavlinkConnection::Worker::close_connection ()
{
  feed_remove_source (connect_timeout_);
  feed_remove_source (udp_source_);
  feed_remove_source (tcp_source_);
  if (connection_) {
    g_io_stream_close (G_IO_STREAM (connection_.get ()), nullptr, nullptr);
    sockets_open--;
  }
  connection_.reset ();
  if (udp_) {
    g_socket_close (udp_.get (), nullptr);
    sockets_open--;
  }
  udp_.reset ();
  // Drops a frame begun on the old connection, so that its bytes are not joined to the first ones
  // of the next.
  reader_.reset ();
}

gboolean
MavlinkConnection::Worker::on_fix_deadline (gpointer data)
{
  auto *self = static_cast<Worker *> (data);
  const gint64 now = g_get_monotonic_time ();
  for (auto &tracker : self->trackers_)
    tracker->expire (now, self->changes_);
  // Also moves the ready time on. A GLib source whose ready time stays in the past is dispatched
  // again at once, which would spin the loop.
  self->hand_on ();
  return G_SOURCE_CONTINUE;
}

void
MavlinkConnection::Worker::hand_on ()
{
  MavlinkChanges changes;
  // Emptied before any listener runs, so each change is delivered once. Below, the data is stored
  // before the event is told, so a listener that polls on the event finds it there.
  changes.swap (changes_);
  for (const MavlinkChange &change : changes) {
    auto *subscriber = static_cast<MavlinkSubscriber *> (change.subscriber);
    if (change.fix)
      subscriber->position.publish (*change.fix);
    if (change.sample)
      subscriber->position.add_sample (*change.sample);
    if (change.attitude)
      subscriber->add_attitude (*change.attitude);
    if (change.event)
      subscriber->position.notify (*change.event);
    if (change.clock_offset)
      subscriber->position.notify_clock (*change.clock_offset);
  }
  if (fix_deadline_ != nullptr) {
    // The earliest of the trackers' deadlines, a negative one meaning none: -1, 5000000 and
    // 3000000 give 3000000. With none at all, -1 is passed on, which disarms the source.
    gint64 first = -1;
    for (const auto &tracker : trackers_) {
      const gint64 deadline = tracker->next_deadline ();
      if (deadline >= 0 && (first < 0 || deadline < first))
        first = deadline;
    }
    g_source_set_ready_time (fix_deadline_, first);
  }
}

MavlinkConnection::MavlinkConnection (
    const std::string &address, std::shared_ptr<Worker> worker, GThread *thread)
    : address_ (address), worker_ (std::move (worker)), thread_ (thread)
{}

std::shared_ptr<MavlinkConnection>
MavlinkConnection::get (
    const MavlinkAddress &address, const std::shared_ptr<MavlinkSubscriber> &subscriber)
{
  const std::string name = mavlink_join_address (address);
  bool made = false;
  auto connection = FeedRegistry<MavlinkConnection>::shared ().get (
      name, [&] () -> std::shared_ptr<MavlinkConnection> {
        auto worker = std::make_shared<Worker> (address, name);
        // Posted before the thread starts, so that its first look into the inbox finds a
        // subscriber. The flag then keeps the code below from adding the same one twice.
        worker->post (&subscriber, nullptr, false);
        made = true;
        g_autoptr (GError) error = nullptr;
        GThread *thread = feed_thread_start ("mavlink", worker, &error);
        if (thread == nullptr) {
          g_warning ("Cannot start the thread that follows MAVLink at %s: %s", name.c_str (),
              error->message);
          return nullptr;
        }
        return std::shared_ptr<MavlinkConnection> (new MavlinkConnection (name, worker, thread));
      });
  if (connection && !made)
    connection->add (subscriber);
  return connection;
}

MavlinkConnection::~MavlinkConnection ()
{
  // Leaves the registry first, so that a later get () for this address does not find a connection
  // that is stopping.
  FeedRegistry<MavlinkConnection>::shared ().forget (address_);
  worker_->post (nullptr, nullptr, true);
  feed_thread_end (thread_);
}

void
MavlinkConnection::add (const std::shared_ptr<MavlinkSubscriber> &subscriber)
{
  worker_->post (&subscriber, nullptr, false);
}

void
MavlinkConnection::remove (const std::shared_ptr<MavlinkSubscriber> &subscriber)
{
  // Only queues the leaving, so the worker may hold the subscriber a little longer. That is why
  // ~MavlinkSubscription () closes its position before calling this.
  worker_->post (nullptr, &subscriber, false);
}

int
MavlinkConnection::open_sockets ()
{
  return sockets_open.load ();
}
