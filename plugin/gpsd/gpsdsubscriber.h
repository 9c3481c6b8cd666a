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

#ifndef EXIFMUX_GPSD_SUBSCRIBER_H
#define EXIFMUX_GPSD_SUBSCRIBER_H

#include "attitudehistory.h"
#include "feedpolled.h"
#include "fixhistory.h"
#include "gpsdclient.h"

#include <mutex>

/*
 * Lock order of the gpsd and the MAVLink clients: a subscriber's
 * call_mutex_ (held over a call of its listener, which may destroy its
 * subscription; a MAVLink subscriber's is that of its position), then the
 * registry's mutex of either kind of connection (FeedRegistry: connections
 * by address), then a connection's inbox mutex (FeedInbox). Neither
 * registry's mutex is held while the other's is taken. A subscriber's
 * polled fix, history and attitude mutexes (FeedPolled; a MAVLink
 * subscriber's are those of its position) are each taken with none or any
 * of these held, and nothing is taken under any of them.
 */
class GpsdSubscriber
{
public:
  GpsdSubscriber (gdouble timeout_seconds, GpsdSubscription::Listener listener,
      GpsdSubscription::ClockListener clock_listener = nullptr);
  GpsdSubscriber (const GpsdSubscriber &) = delete;
  GpsdSubscriber &operator= (const GpsdSubscriber &) = delete;

  const gdouble timeout_seconds;

  /* The connection's thread: the fix the poller reads next (a fix of mode
   * 0 clears both histories), a sample for the history or for the attitude
   * history, and an event or a clock offset for the listeners, which are
   * not called once the subscriber is closed. */
  void publish (const GpsdFix &fix);
  void add_sample (const PositionSample &sample);
  void add_attitude (const AttitudeSample &sample);
  void notify (const GpsdEvent &event);
  void notify_clock (gdouble offset_seconds);

  /* The subscription: waits for a call of the listener in progress, unless
   * that is the caller; none follows. */
  void close ();

  /* The poller: as GpsdSubscription::poll (), @seen being the generation
   * the last one returned. */
  bool poll (GpsdFix &fix, guint64 &seen) { return polled_fix_.take (fix, seen); }
  bool poll (FixHistory &history, guint64 &seen, size_t newest)
  {
    if (newest >= FixHistory::CAPACITY)
      return polled_history_.take (history, seen);
    return polled_history_.take (
        history, seen, [newest] (FixHistory &copy, const FixHistory &value) {
          copy.copy_newest (value, newest);
        });
  }
  bool poll (AttitudeHistory &history, guint64 &seen, size_t newest)
  {
    if (newest >= AttitudeHistory::CAPACITY)
      return polled_attitude_.take (history, seen);
    return polled_attitude_.take (
        history, seen, [newest] (AttitudeHistory &copy, const AttitudeHistory &value) {
          copy.copy_newest (value, newest);
        });
  }
  void prefetch () const
  {
    const auto *polled = reinterpret_cast<const char *> (&polled_fix_);
    for (gsize at = 0; at < sizeof (polled_fix_); at += 64)
      __builtin_prefetch (polled + at);
    /* The generations the other polls look at first, and the lock beside
     * them. */
    __builtin_prefetch (&polled_history_);
    __builtin_prefetch (&polled_attitude_);
  }

private:
  FeedPolled<GpsdFix> polled_fix_;
  /* Apart from the fix, so that prefetch () and a poll of the fix alone
   * do not touch it. */
  FeedPolled<FixHistory> polled_history_;
  FeedPolled<AttitudeHistory> polled_attitude_;

  /* Calls @call (which calls a listener) unless the subscriber is closed;
   * drops the listeners when it was closed from the call. */
  template <typename Call> void call_listener (Call call);

  /* Recursive: the subscription may be destroyed from its own listener. */
  std::recursive_mutex call_mutex_;
  GpsdSubscription::Listener listener_; /* guarded by call_mutex_ */
  GpsdSubscription::ClockListener clock_listener_; /* guarded by call_mutex_ */
  bool closed_ = false;                 /* guarded by call_mutex_ */
  bool in_call_ = false;                /* guarded by call_mutex_ */
};

#endif /* EXIFMUX_GPSD_SUBSCRIBER_H */
