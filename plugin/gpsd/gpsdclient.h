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

#ifndef EXIFMUX_GPSD_CLIENT_H
#define EXIFMUX_GPSD_CLIENT_H

#include "attitudehistory.h"
#include "fixhistory.h"
#include "gpsdfix.h"

#include <glib.h>

#include <functional>
#include <memory>
#include <string>

/* Splits a gpsd address: "HOST", "HOST:PORT", ":PORT", "[IPV6]", "[IPV6]:PORT"
 * or a bare IPv6 address. HOST is a DNS name (labels of 1 to 63 letters,
 * digits or hyphens, no hyphen first or last, 253 characters at most, not
 * all of them numeric), an IPv4 address, or an IPv6 address; PORT is a
 * number from 1 to 65535. A part that is not given comes back empty. False
 * for anything else. */
bool gpsd_split_address (const std::string &text, std::string &host, std::string &port);

/* gpsd's own address when a part is not given. */
constexpr char GPSD_DEFAULT_HOST[] = "localhost";
constexpr char GPSD_DEFAULT_PORT[] = "2947";

/* @host:@port as one would write it, IPv6 addresses in brackets; an empty
 * part is the default. */
std::string gpsd_join_address (const std::string &host, const std::string &port);

/* What a subscription is told, on the connection's own thread. */
struct GpsdEvent
{
  enum Kind
  {
    /* gpsd answered; text is the address. */
    CONNECTED,
    /* A fix was gained, or its mode changed: mode, latitude, longitude. */
    FIX,
    /* The fix held is gone. text says why, in a sentence; it is empty when
     * gpsd itself reports that it has no fix. Only a subscription that held
     * a fix is told. */
    NO_FIX,
    /* Something to warn about (gpsd unreachable or gone while no fix was
     * held, a line that is no report, a value out of range, left out of
     * the fix): text, a sentence. Each trouble is told once while it
     * lasts; a subscription that comes during an outage is told it. */
    TROUBLE,
  };

  Kind kind;
  int mode = 0;
  gdouble latitude = 0.0;
  gdouble longitude = 0.0;
  std::string text;
};

/**
 * GpsdSubscription:
 *
 * One element following gpsd at one address. Subscriptions to the same
 * address in one process share one connection and its thread; the
 * connection is made with the first subscription and closed with the last.
 * Each subscription has its own fix timeout: its fix lapses when no TPV
 * report with a fix has come for that long.
 *
 * The connection follows every rule of a client of outside input: a
 * bounded, cancellable connect; reconnection with backoff (1, 2, 4, 8, then
 * every 10 s); lines longer than 64 KiB skipped; every member of a report
 * type- and range-checked; a fix taken whole from one report or not at
 * all.
 */
class GpsdSubscription
{
public:
  using Listener = std::function<void (const GpsdEvent &)>;
  /* Told the clock offset in seconds (the system's real time at the
   * fixes' receipt minus their time, the least latency included: what is
   * added to a fix's time to put it on the system clock) when it is
   * first found beyond 1 s, when it moves by more than 1 s, and 0 when the
   * clocks agree again (gpsclock.h); a new subscription, the offset in
   * force. */
  using ClockListener = std::function<void (gdouble offset_seconds)>;

  /* Starts following gpsd at @host:@port (as gpsd_split_address () gives
   * them; empty parts are localhost and 2947). @listener is called on the
   * connection's thread, never after the subscription is destroyed; a new
   * subscription to a connection that is up is told CONNECTED and the
   * current fix. @clock_listener, if any, is called on the same thread and
   * on the same terms. nullptr when the connection's thread cannot be
   * started. */
  static std::unique_ptr<GpsdSubscription> create (const std::string &host, const std::string &port,
      gdouble fix_timeout_seconds, Listener listener, ClockListener clock_listener = nullptr);

  /* Waits for a call of the listener in progress (so hold no lock the
   * listener takes); none follows. May be called from the listener. */
  ~GpsdSubscription ();
  GpsdSubscription (const GpsdSubscription &) = delete;
  GpsdSubscription &operator= (const GpsdSubscription &) = delete;

  /* Any one thread (the streaming thread): TRUE, with @fix set to the
   * subscription's fix (mode 0 when there is none), when it changed since
   * the last call that returned TRUE; the first call always does. The fix
   * changes with each TPV report with a fix, and with each SKY report while
   * a fix is held (its DOP). Cheap when nothing changed: one atomic load. */
  bool poll (GpsdFix &fix);

  /* Any one thread (the streaming thread), apart from poll (GpsdFix &):
   * TRUE, with @history a copy of the subscription's samples, when they
   * changed since the last call that returned TRUE; the first call always
   * does. The history holds the samples of the last max(fix timeout, 5 s)
   * (fixhistory.h), and is emptied when the fix ends. Cheap when nothing
   * changed: one atomic load. With @newest below FixHistory::CAPACITY,
   * @history gets only the newest @newest samples. */
  bool poll (FixHistory &history, size_t newest = FixHistory::CAPACITY);

  /* Any one thread (the streaming thread), apart from the other polls:
   * TRUE, with @history a copy of the subscription's attitude samples (from
   * gpsd's ATT reports), when they changed since the last call that
   * returned TRUE; the first call always does. The history holds the
   * samples of the last max(fix timeout, 5 s) (attitudehistory.h), and is
   * emptied when the fix ends. Cheap when nothing changed: one atomic
   * load. With @newest below AttitudeHistory::CAPACITY, @history gets only
   * the newest @newest samples. */
  bool poll (AttitudeHistory &history, size_t newest = AttitudeHistory::CAPACITY);

  /* The streaming thread, a while before poll (): starts fetching the fix
   * the connection's thread may have written, so that poll () need not
   * wait for it. */
  void prefetch () const;

  /* "HOST:PORT", as gpsd_join_address () writes it. */
  const std::string &address () const;

  struct Impl;

private:
  explicit GpsdSubscription (std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

#endif /* EXIFMUX_GPSD_CLIENT_H */
