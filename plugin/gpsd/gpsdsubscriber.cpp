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

GpsdSubscriber::GpsdSubscriber (gdouble timeout_seconds, GpsdSubscription::Listener listener,
    GpsdSubscription::ClockListener clock_listener)
    : timeout_seconds (timeout_seconds), listener_ (std::move (listener)),
      clock_listener_ (std::move (clock_listener))
{
  polled_history_.value.set_retention (timeout_seconds);
  polled_attitude_.value.set_retention (timeout_seconds);
}

void
GpsdSubscriber::publish (const GpsdFix &fix)
{
  polled_fix_.update ([&] (GpsdFix &value) {
    value = fix;
    return true;
  });
  if (fix.mode == 0) {
    polled_history_.update ([] (FixHistory &history) {
      if (history.empty ())
        return false;
      history.clear ();
      return true;
    });
    polled_attitude_.update ([] (AttitudeHistory &history) {
      if (history.empty ())
        return false;
      history.clear ();
      return true;
    });
  }
}

void
GpsdSubscriber::add_sample (const PositionSample &sample)
{
  polled_history_.update ([&] (FixHistory &history) {
    history.add (sample);
    return true;
  });
}

void
GpsdSubscriber::add_attitude (const AttitudeSample &sample)
{
  polled_attitude_.update ([&] (AttitudeHistory &history) {
    history.add (sample);
    return true;
  });
}

template <typename Call>
void
GpsdSubscriber::call_listener (Call call)
{
  std::lock_guard<std::recursive_mutex> guard (call_mutex_);
  if (closed_)
    return;
  in_call_ = true;
  call ();
  in_call_ = false;
  /* Closed from its own listener: the listeners go now that it has
   * returned. */
  if (closed_) {
    listener_ = nullptr;
    clock_listener_ = nullptr;
  }
}

void
GpsdSubscriber::notify (const GpsdEvent &event)
{
  call_listener ([&] {
    if (listener_)
      listener_ (event);
  });
}

void
GpsdSubscriber::notify_clock (gdouble offset_seconds)
{
  call_listener ([&] {
    if (clock_listener_)
      clock_listener_ (offset_seconds);
  });
}

void
GpsdSubscriber::close ()
{
  GpsdSubscription::Listener listener;
  GpsdSubscription::ClockListener clock_listener;
  std::lock_guard<std::recursive_mutex> guard (call_mutex_);
  closed_ = true;
  /* From a listener itself the call is this one: notify () drops the
   * listeners when it returns. */
  if (!in_call_) {
    listener.swap (listener_);
    clock_listener.swap (clock_listener_);
  }
}
