/* exifmux: the address of a gpsd, as the user writes it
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

#include <gio/gio.h>

#include <arpa/inet.h>

namespace {

bool
is_ipv4 (const std::string &text)
{
  struct in_addr address;
  return inet_pton (AF_INET, text.c_str (), &address) == 1;
}

bool
is_ipv6 (const std::string &text)
{
  struct in6_addr address;
  return inet_pton (AF_INET6, text.c_str (), &address) == 1;
}

bool
is_ascii_alnum (char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/* A DNS name, or an IPv4 address: a name made only of numeric labels is
 * taken for an address and must be one. A label neither starts nor ends
 * with a hyphen. */
bool
is_host_name (const std::string &text)
{
  if (text.empty () || text.size () > 253)
    return false;
  bool all_numeric = true;
  size_t label = 0;
  for (size_t i = 0; i <= text.size (); i++) {
    if (i == text.size () || text[i] == '.') {
      if (label == 0 || label > 63 || text[i - 1] == '-')
        return false;
      label = 0;
      continue;
    }
    const char c = text[i];
    if (!is_ascii_alnum (c) && (c != '-' || label == 0))
      return false;
    if (c < '0' || c > '9')
      all_numeric = false;
    label++;
  }
  return !all_numeric || is_ipv4 (text);
}

/* A number from 1 to 65535, digits only: GLib also takes service names
 * and 0. */
bool
is_port (const std::string &text)
{
  guint64 number = 0;
  return !text.empty () && text.size () <= 5 && g_ascii_isdigit (text[0]) &&
         g_ascii_string_to_unsigned (text.c_str (), 10, 1, 65535, &number, nullptr);
}

} // namespace

/* GLib splits the text; what it lets through that is no address here is
 * refused after it: a host that is no DNS name or IP address (an IPv6 one
 * in brackets or alone), a port that is no number, a lone port without
 * its colon. */
bool
gpsd_split_address (const std::string &text, std::string &host, std::string &port)
{
  host.clear ();
  port.clear ();
  g_autoptr (GSocketConnectable) address = g_network_address_parse (text.c_str (), 0, nullptr);
  if (address == nullptr)
    return false;
  host = g_network_address_get_hostname (G_NETWORK_ADDRESS (address));
  const bool bracketed = !text.empty () && text[0] == '[';
  const size_t host_end = host.size () + (bracketed ? 2 : 0);
  if (text.size () > host_end) {
    port = text.substr (host_end + 1);
    if (!is_port (port))
      return false;
  }
  if (bracketed || host.find (':') != std::string::npos)
    return is_ipv6 (host);
  return host.empty () ? !port.empty () : is_host_name (host);
}

std::string
gpsd_join_address (const std::string &host, const std::string &port)
{
  const std::string name = host.empty () ? std::string (GPSD_DEFAULT_HOST) : host;
  const bool v6 = name.find (':') != std::string::npos;
  return (v6 ? "[" + name + "]" : name) + ":" + (port.empty () ? GPSD_DEFAULT_PORT : port);
}
