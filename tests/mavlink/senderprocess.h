/* exifmux tests: the MAVLink sender as a process of the test's, and a
 * free UDP port on loopback for it
 * Copyright (C) 2027 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef EXIFMUX_TESTS_SENDER_PROCESS_H
#define EXIFMUX_TESTS_SENDER_PROCESS_H

/* The C++ headers come first: check's fail() macro would break them. */
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gst/check/gstcheck.h>

/* sender.py with @arguments, run by the interpreter in PYTHON3 from
 * MAVLINK_SENDER (meson.build sets both). */
inline GSubprocess *
start_sender (const std::vector<std::string> &arguments,
    GSubprocessFlags flags = G_SUBPROCESS_FLAGS_NONE)
{
  std::vector<const char *> argv = { g_getenv ("PYTHON3"), g_getenv ("MAVLINK_SENDER") };
  for (const std::string &a : arguments)
    argv.push_back (a.c_str ());
  argv.push_back (nullptr);
  g_autoptr (GError) error = nullptr;
  GSubprocess *sender = g_subprocess_newv (argv.data (), flags, &error);
  fail_unless (sender != nullptr, "the sender: %s", error ? error->message : "");
  return sender;
}

/* A UDP port on loopback that was free a moment ago. */
inline guint16
free_udp_port ()
{
  g_autoptr (GSocket) socket =
      g_socket_new (G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
  g_autoptr (GInetAddress) loopback = g_inet_address_new_loopback (G_SOCKET_FAMILY_IPV4);
  g_autoptr (GSocketAddress) any = g_inet_socket_address_new (loopback, 0);
  fail_unless (g_socket_bind (socket, any, FALSE, nullptr));
  g_autoptr (GSocketAddress) bound = g_socket_get_local_address (socket, nullptr);
  return g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (bound));
}

#endif /* EXIFMUX_TESTS_SENDER_PROCESS_H */
