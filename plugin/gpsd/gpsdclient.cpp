/* exifmux: following gpsd, one connection per address shared by the elements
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

#include "gpsdclient.h"

#include "gpsdconnection.h"

/* On cache lines of its own: the poller writes seen. */
struct alignas (64) GpsdSubscription::Impl
{
  std::shared_ptr<GpsdConnection> connection;
  std::shared_ptr<GpsdSubscriber> subscriber;
  /* The slot's generation the last poll () returned; the poller's own. */
  guint64 seen = G_MAXUINT64;
};

GpsdSubscription::GpsdSubscription (std::unique_ptr<Impl> impl) : impl_ (std::move (impl)) {}

std::unique_ptr<GpsdSubscription>
GpsdSubscription::create (const std::string &host, const std::string &port,
    gdouble fix_timeout_seconds, Listener listener)
{
  auto impl = std::make_unique<Impl> ();
  impl->connection = GpsdConnection::get (host, port);
  if (!impl->connection)
    return nullptr;
  impl->subscriber.reset (new GpsdSubscriber (fix_timeout_seconds, std::move (listener)));
  impl->connection->add (impl->subscriber);
  return std::unique_ptr<GpsdSubscription> (new GpsdSubscription (std::move (impl)));
}

GpsdSubscription::~GpsdSubscription ()
{
  GpsdSubscriber &subscriber = *impl_->subscriber;
  Listener listener;
  {
    /* Waits for a call in progress on the connection's thread; from the
     * listener itself, the call is this one, and its listener is dropped
     * when it returns. */
    std::lock_guard<std::recursive_mutex> guard (subscriber.call_mutex);
    subscriber.closed = true;
    if (!subscriber.in_call)
      listener.swap (subscriber.listener);
  }
  impl_->connection->remove (impl_->subscriber);
}

bool
GpsdSubscription::poll (GpsdFix &fix)
{
  GpsdSlot &slot = impl_->subscriber->slot;
  if (slot.generation.load (std::memory_order_acquire) == impl_->seen)
    return false;
  std::lock_guard<std::mutex> guard (slot.mutex);
  fix = slot.fix;
  impl_->seen = slot.generation.load (std::memory_order_relaxed);
  return true;
}

void
GpsdSubscription::prefetch () const
{
  const auto *slot = reinterpret_cast<const char *> (&impl_->subscriber->slot);
  for (gsize at = 0; at < sizeof (GpsdSlot); at += 64)
    __builtin_prefetch (slot + at);
}

const std::string &
GpsdSubscription::address () const
{
  return impl_->connection->address ();
}
