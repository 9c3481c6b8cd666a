/* exifmux: one subscription as the connection's thread sees it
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

#include "gpsdsubscriber.h"

GpsdSubscriber::GpsdSubscriber (gdouble timeout_seconds, GpsdSubscription::Listener listener)
    : timeout_seconds (timeout_seconds), listener_ (std::move (listener))
{}

void
GpsdSubscriber::publish (const GpsdFix &fix)
{
  std::lock_guard<std::mutex> guard (polled_.mutex);
  polled_.fix = fix;
  polled_.generation.fetch_add (1, std::memory_order_release);
}

void
GpsdSubscriber::notify (const GpsdEvent &event)
{
  std::lock_guard<std::recursive_mutex> guard (call_mutex_);
  if (closed_ || !listener_)
    return;
  in_call_ = true;
  listener_ (event);
  in_call_ = false;
  /* Closed from its own listener: the listener goes now that it has
   * returned. */
  if (closed_)
    listener_ = nullptr;
}

void
GpsdSubscriber::close ()
{
  GpsdSubscription::Listener listener;
  std::lock_guard<std::recursive_mutex> guard (call_mutex_);
  closed_ = true;
  /* From the listener itself the call is this one: notify () drops the
   * listener when it returns. */
  if (!in_call_)
    listener.swap (listener_);
}
