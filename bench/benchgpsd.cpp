/* libvantrel benchmarks: a gpsd on loopback that sends what the bench says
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

#include "benchgpsd.h"

#include <cstdio>
#include <cstring>

namespace {

const char HELLO[] =
    "{\"class\":\"VERSION\",\"release\":\"3.22\",\"proto_major\":3,\"proto_minor\":14}\r\n"
    "{\"class\":\"SKY\",\"device\":\"/dev/bench0\",\"hdop\":0.9,\"pdop\":1.6}\r\n";

void
send_all (GSocket *socket, const char *data, gsize size)
{
  while (size > 0) {
    const gssize sent = g_socket_send (socket, data, size, nullptr, nullptr);
    if (sent <= 0)
      return;
    data += sent;
    size -= gsize (sent);
  }
}

} // namespace

BenchGpsd::~BenchGpsd ()
{
  if (cancel_ != nullptr)
    g_cancellable_cancel (cancel_);
  if (thread_.joinable ())
    thread_.join ();
  for (GSocket *socket : sockets_) {
    g_socket_close (socket, nullptr);
    g_object_unref (socket);
  }
  if (listener_ != nullptr)
    g_object_unref (listener_);
  if (cancel_ != nullptr)
    g_object_unref (cancel_);
}

bool
BenchGpsd::start ()
{
  listener_ =
      g_socket_new (G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  if (listener_ == nullptr)
    return false;
  GInetAddress *loopback = g_inet_address_new_loopback (G_SOCKET_FAMILY_IPV4);
  GSocketAddress *any_port = g_inet_socket_address_new (loopback, 0);
  g_object_unref (loopback);
  const bool bound = g_socket_bind (listener_, any_port, TRUE, nullptr);
  g_object_unref (any_port);
  if (!bound || !g_socket_listen (listener_, nullptr))
    return false;
  GSocketAddress *local = g_socket_get_local_address (listener_, nullptr);
  if (local == nullptr)
    return false;
  address_ = "127.0.0.1:" +
             std::to_string (g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (local)));
  g_object_unref (local);
  cancel_ = g_cancellable_new ();
  thread_ = std::thread ([this] { accept_loop (); });
  return true;
}

void
BenchGpsd::accept_loop ()
{
  for (;;) {
    GSocket *client = g_socket_accept (listener_, cancel_, nullptr);
    if (client == nullptr)
      return;
    send_all (client, HELLO, sizeof (HELLO) - 1);
    std::lock_guard<std::mutex> guard (lock_);
    sockets_.push_back (client);
    clients_++;
  }
}

void
BenchGpsd::send_fix (guint64 step)
{
  /* About 1 cm and 33 ms a step, as a camera at 30 frames a second on a
   * walking survey sees it. */
  const guint64 ms = step * 33;
  const guint64 seconds = ms / 1000;
  char line[512];
  const int size = std::snprintf (line, sizeof (line),
      "{\"class\":\"TPV\",\"device\":\"/dev/bench0\",\"mode\":3,\"status\":2,"
      "\"time\":\"2026-12-24T%02u:%02u:%02u.%03uZ\",\"lat\":%.9f,\"lon\":%.9f,"
      "\"altMSL\":%.3f,\"alt\":%.3f,\"speed\":%.3f,\"track\":%.4f,\"eph\":%.3f}\r\n",
      guint ((seconds / 3600) % 24), guint ((seconds / 60) % 60), guint (seconds % 60),
      guint (ms % 1000), latitude_at (step), 11.576124 + double (step) * 1e-7,
      519.0 + double (step % 1000) * 0.01, 519.5 + double (step % 1000) * 0.01,
      1.2 + double (step % 100) * 0.01, double (step % 3600) * 0.1, 2.5 + double (step % 10) * 0.1);
  std::lock_guard<std::mutex> guard (lock_);
  for (GSocket *socket : sockets_)
    send_all (socket, line, gsize (size));
}
