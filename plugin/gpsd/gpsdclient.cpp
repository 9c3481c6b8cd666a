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

/* On a cache line of its own: the poller writes seen. */
struct alignas (64) GpsdSubscription::Impl
{
  std::shared_ptr<GpsdConnection> connection;
  std::shared_ptr<GpsdSubscriber> subscriber;
  /* The generations the last polls returned; the poller's own. */
  guint64 seen = G_MAXUINT64;
  guint64 history_seen = G_MAXUINT64;
  guint64 attitude_seen = G_MAXUINT64;
};

GpsdSubscription::GpsdSubscription (std::unique_ptr<Impl> impl) : impl_ (std::move (impl)) {}

std::unique_ptr<GpsdSubscription>
GpsdSubscription::create (const std::string &host, const std::string &port,
    gdouble fix_timeout_seconds, Listener listener, ClockListener clock_listener)
{
  auto impl = std::make_unique<Impl> ();
  impl->connection = GpsdConnection::get (host, port);
  if (!impl->connection)
    return nullptr;
  impl->subscriber = std::make_shared<GpsdSubscriber> (
      fix_timeout_seconds, std::move (listener), std::move (clock_listener));
  impl->connection->add (impl->subscriber);
  return std::unique_ptr<GpsdSubscription> (new GpsdSubscription (std::move (impl)));
}

GpsdSubscription::~GpsdSubscription ()
{
  impl_->subscriber->close ();
  impl_->connection->remove (impl_->subscriber);
}

bool
GpsdSubscription::poll (GpsdFix &fix)
{
  return impl_->subscriber->poll (fix, impl_->seen);
}

bool
GpsdSubscription::poll (FixHistory &history, size_t newest)
{
  return impl_->subscriber->poll (history, impl_->history_seen, newest);
}

bool
GpsdSubscription::poll (AttitudeHistory &history, size_t newest)
{
  return impl_->subscriber->poll (history, impl_->attitude_seen, newest);
}

void
GpsdSubscription::prefetch () const
{
  impl_->subscriber->prefetch ();
}

const std::string &
GpsdSubscription::address () const
{
  return impl_->connection->address ();
}
