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

#include <arpa/inet.h>

#include <cstdlib>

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

bool
is_port (const std::string &text)
{
  if (text.empty () || text.size () > 5)
    return false;
  for (char c : text)
    if (c < '0' || c > '9')
      return false;
  const int number = std::atoi (text.c_str ());
  return number >= 1 && number <= 65535;
}

} // namespace

bool
gpsd_split_address (const std::string &text, std::string &host, std::string &port)
{
  host.clear ();
  port.clear ();
  std::string rest;

  if (!text.empty () && text[0] == '[') {
    const auto close = text.find (']');
    if (close == std::string::npos)
      return false;
    host = text.substr (1, close - 1);
    rest = text.substr (close + 1);
    if (!is_ipv6 (host) || (!rest.empty () && rest[0] != ':'))
      return false;
  } else {
    const auto colon = text.find (':');
    if (colon == std::string::npos)
      return is_host_name (host = text);
    if (text.find (':', colon + 1) != std::string::npos)
      /* More than one colon: only an IPv6 address, which then has no port. */
      return is_ipv6 (host = text);
    host = text.substr (0, colon);
    rest = text.substr (colon);
    if (!host.empty () && !is_host_name (host))
      return false;
  }

  if (rest.empty ())
    return true;
  port = rest.substr (1);
  return is_port (port);
}

std::string
gpsd_join_address (const std::string &host, const std::string &port)
{
  const std::string name = host.empty () ? std::string (GPSD_DEFAULT_HOST) : host;
  const bool v6 = name.find (':') != std::string::npos;
  return (v6 ? "[" + name + "]" : name) + ":" + (port.empty () ? GPSD_DEFAULT_PORT : port);
}
