/* exifmux: a MAVLink source's address, its subscriptions and attitudes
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

#include "mavlinkclient.h"

#include "mavlinkconnection.h"

#include <cstdlib>
#include <cstring>

namespace {

/* Letters, digits, '-' and '.', as DNS names are written. */
bool
is_host_name (const std::string &host)
{
  for (char c : host)
    if (!g_ascii_isalnum (c) && c != '-' && c != '.')
      return false;
  return host.front () != '-' && host.front () != '.';
}

/* The host of @rest (after the scheme), an IPv6 address in brackets or up
 * to the last ':'; returns where the port starts, nullptr with @error set
 * when there is none. */
const char *
split_host (const char *rest, const char *what, std::string &host, std::string &error)
{
  if (rest[0] == '[') {
    const char *close = strchr (rest, ']');
    if (close == nullptr || close[1] != ':') {
      error = std::string (what) + ": an IPv6 address in brackets is followed by :PORT";
      return nullptr;
    }
    host.assign (rest + 1, close);
    if (!g_hostname_is_ip_address (host.c_str ()) || host.find (':') == std::string::npos) {
      error = std::string (what) + ": no IPv6 address in the brackets";
      return nullptr;
    }
    return close + 2;
  }
  const char *colon = strrchr (rest, ':');
  if (colon == nullptr) {
    error = std::string (what) + ": the port is missing";
    return nullptr;
  }
  host.assign (rest, colon);
  if (host.find_first_of (":/[]@ ") != std::string::npos) {
    error = std::string (what) + ": the host is no name or address (IPv6 goes in brackets)";
    return nullptr;
  }
  return colon + 1;
}

} // namespace

bool
mavlink_parse_address (const char *text, MavlinkAddress &address, std::string &error)
{
  const char *what = "a MAVLink address is \"udp://[HOST]:PORT\" or \"tcp://HOST:PORT\"";
  MavlinkAddress parsed;
  const char *rest;
  if (text == nullptr) {
    error = what;
    return false;
  }
  if (g_str_has_prefix (text, "udp://")) {
    parsed.udp = true;
  } else if (g_str_has_prefix (text, "tcp://")) {
    parsed.udp = false;
  } else {
    error = std::string (what) + ", not one of another scheme";
    return false;
  }
  rest = text + strlen ("udp://");
  const char *port = split_host (rest, what, parsed.host, error);
  if (port == nullptr)
    return false;
  if (parsed.udp && !parsed.host.empty () && parsed.host != "localhost" &&
      !g_hostname_is_ip_address (parsed.host.c_str ())) {
    error = std::string (what) + ": UDP listens on an IP address, or on any when none is given";
    return false;
  }
  if (!parsed.udp && (parsed.host.empty () ||
                         !(g_hostname_is_ip_address (parsed.host.c_str ()) ||
                             is_host_name (parsed.host)))) {
    error = std::string (what) + ": TCP needs the host to connect to";
    return false;
  }
  guint64 number = 0;
  if (!g_ascii_string_to_unsigned (port, 10, 1, 65535, &number, nullptr) || port[0] == '+') {
    error = std::string (what) + ": the port is a number from 1 to 65535";
    return false;
  }
  parsed.port = static_cast<guint16> (number);
  address = parsed;
  return true;
}

std::string
mavlink_join_address (const MavlinkAddress &address)
{
  const bool v6 = address.host.find (':') != std::string::npos;
  g_autofree gchar *text = g_strdup_printf ("%s://%s%s%s:%u", address.udp ? "udp" : "tcp",
      v6 ? "[" : "", address.host.c_str (), v6 ? "]" : "", address.port);
  return text;
}

struct alignas (64) MavlinkSubscription::Impl
{
  std::shared_ptr<MavlinkConnection> connection;
  std::shared_ptr<MavlinkSubscriber> subscriber;
  guint64 seen = G_MAXUINT64;
  guint64 history_seen = G_MAXUINT64;
  guint64 attitude_seen = G_MAXUINT64;
};

MavlinkSubscription::MavlinkSubscription (std::unique_ptr<Impl> impl) : impl_ (std::move (impl)) {}

std::unique_ptr<MavlinkSubscription>
MavlinkSubscription::create (const MavlinkAddress &address, guint8 system,
    gdouble fix_timeout_seconds, GpsdSubscription::Listener listener,
    GpsdSubscription::ClockListener clock_listener)
{
  auto impl = std::make_unique<Impl> ();
  impl->subscriber = std::make_shared<MavlinkSubscriber> (
      system, fix_timeout_seconds, std::move (listener), std::move (clock_listener));
  impl->connection = MavlinkConnection::get (address, impl->subscriber);
  if (!impl->connection)
    return nullptr;
  return std::unique_ptr<MavlinkSubscription> (new MavlinkSubscription (std::move (impl)));
}

MavlinkSubscription::~MavlinkSubscription ()
{
  impl_->subscriber->position.close ();
  impl_->connection->remove (impl_->subscriber);
}

bool
MavlinkSubscription::poll (GpsdFix &fix)
{
  return impl_->subscriber->position.poll (fix, impl_->seen);
}

bool
MavlinkSubscription::poll (FixHistory &history, size_t newest)
{
  return impl_->subscriber->position.poll (history, impl_->history_seen, newest);
}

bool
MavlinkSubscription::poll (AttitudeHistory &attitudes, size_t newest)
{
  return impl_->subscriber->position.poll (attitudes, impl_->attitude_seen, newest);
}

void
MavlinkSubscription::prefetch () const
{
  impl_->subscriber->position.prefetch ();
}

const std::string &
MavlinkSubscription::address () const
{
  return impl_->connection->address ();
}
