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

#ifndef EXIFMUX_GPSD_CONNECTION_H
#define EXIFMUX_GPSD_CONNECTION_H

#include "gpsdclient.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

/* The fix one subscriber polls. It has cache lines of its own: the
 * connection's thread writes it only when the fix changed, and the poller
 * reads the generation alone while nothing did. */
struct alignas (64) GpsdSlot
{
  std::atomic<guint64> generation{ 0 };
  std::mutex mutex; /* guards fix, and generation's changes */
  GpsdFix fix;
};

/* One subscription as the connection sees it; shared by the subscription
 * and the connection's thread. */
struct GpsdSubscriber
{
  GpsdSubscriber (gdouble timeout_seconds, GpsdSubscription::Listener listener);

  /* The fix timeout, in microseconds. */
  const gint64 timeout_us;
  const gdouble timeout_seconds;

  /* Held over each call of the listener. It is recursive so that the
   * subscription may be destroyed from its own listener. */
  std::recursive_mutex call_mutex;
  GpsdSubscription::Listener listener; /* guarded by call_mutex */
  bool closed = false;                 /* guarded by call_mutex */
  bool in_call = false;                /* guarded by call_mutex */

  GpsdSlot slot;

  /* The connection's thread only: the mode of the fix held (0: none), and
   * when it lapses (monotonic time). */
  int mode = 0;
  gint64 deadline = 0;
};

/* The connection to one address and its thread. */
class GpsdConnection
{
public:
  /* The connection to @host:@port shared by this process, made when there
   * is none. NULL when its thread cannot be started. */
  static std::shared_ptr<GpsdConnection> get (const std::string &host, const std::string &port);

  /* Ends the thread (joined, unless this is the thread itself) and closes
   * the socket. */
  ~GpsdConnection ();
  GpsdConnection (const GpsdConnection &) = delete;
  GpsdConnection &operator= (const GpsdConnection &) = delete;

  /* Any thread: the connection's thread starts or stops serving
   * @subscriber. A subscriber is closed before it is removed. */
  void add (const std::shared_ptr<GpsdSubscriber> &subscriber);
  void remove (const std::shared_ptr<GpsdSubscriber> &subscriber);

  const std::string &address () const { return address_; }

  struct Core;

private:
  GpsdConnection (const std::string &address, std::shared_ptr<Core> core, GThread *thread);

  const std::string address_;
  std::shared_ptr<Core> core_;
  GThread *thread_;
};

#endif /* EXIFMUX_GPSD_CONNECTION_H */
