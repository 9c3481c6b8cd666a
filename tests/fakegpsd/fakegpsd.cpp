/* libvantrel tests and benchmarks: a gpsd on loopback that sends what it is told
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

#include "fakegpsd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

FakeGpsd::FakeGpsd (const std::string &greeting) : greeting_ (greeting) {}

FakeGpsd::~FakeGpsd ()
{
  if (thread_.joinable ()) {
    while (write (wake_[1], "", 1) < 0)
      ;
    thread_.join ();
  }
  for (const Client &client : clients_)
    close (client.fd);
  for (int fd : { listen_, wake_[0], wake_[1] })
    if (fd >= 0)
      close (fd);
}

bool
FakeGpsd::start ()
{
  listen_ = socket (AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listen_ < 0 || bind (listen_, reinterpret_cast<sockaddr *> (&address), size) != 0 ||
      listen (listen_, 64) != 0 ||
      getsockname (listen_, reinterpret_cast<sockaddr *> (&address), &size) != 0 ||
      pipe (wake_) != 0)
    return false;
  port_ = std::to_string (ntohs (address.sin_port));
  thread_ = std::thread ([this] { run (); });
  return true;
}

bool
FakeGpsd::send (const std::string &line)
{
  const std::string data = line + "\r\n";
  bool whole = true;
  std::lock_guard<std::mutex> guard (mutex_);
  for (const Client &client : clients_)
    if (!client.dropped)
      whole &= ::send (client.fd, data.data (), data.size (), MSG_NOSIGNAL) == ssize_t (data.size ());
  return whole;
}

void
FakeGpsd::offer (const std::string &data)
{
  std::lock_guard<std::mutex> guard (mutex_);
  for (const Client &client : clients_)
    if (!client.dropped)
      ::send (client.fd, data.data (), data.size (), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void
FakeGpsd::drop ()
{
  std::lock_guard<std::mutex> guard (mutex_);
  for (Client &client : clients_) {
    shutdown (client.fd, SHUT_RDWR);
    client.dropped = true;
  }
}

int
FakeGpsd::accepts ()
{
  std::lock_guard<std::mutex> guard (mutex_);
  return accepts_;
}

int
FakeGpsd::closes ()
{
  std::lock_guard<std::mutex> guard (mutex_);
  return closes_;
}

std::string
FakeGpsd::received ()
{
  std::lock_guard<std::mutex> guard (mutex_);
  return received_;
}

bool
FakeGpsd::wait_accepts (int count, std::chrono::milliseconds patience)
{
  std::unique_lock<std::mutex> lock (mutex_);
  return cv_.wait_for (lock, patience, [&] { return accepts_ >= count; });
}

bool
FakeGpsd::wait_closes (int count, std::chrono::milliseconds patience)
{
  std::unique_lock<std::mutex> lock (mutex_);
  return cv_.wait_for (lock, patience, [&] { return closes_ >= count; });
}

void
FakeGpsd::run ()
{
  for (;;) {
    std::vector<pollfd> fds = { { wake_[0], POLLIN, 0 }, { listen_, POLLIN, 0 } };
    {
      std::lock_guard<std::mutex> guard (mutex_);
      for (const Client &client : clients_)
        fds.push_back ({ client.fd, POLLIN, 0 });
    }
    if (::poll (fds.data (), fds.size (), -1) < 0)
      continue;
    if (fds[0].revents != 0)
      return;
    std::lock_guard<std::mutex> guard (mutex_);
    if (fds[1].revents != 0)
      accept_client ();
    for (size_t i = 2; i < fds.size (); i++)
      if (fds[i].revents != 0)
        read_client (fds[i].fd);
    cv_.notify_all ();
  }
}

void
FakeGpsd::accept_client ()
{
  const int fd = accept (listen_, nullptr, nullptr);
  if (fd < 0)
    return;
  ::send (fd, greeting_.data (), greeting_.size (), MSG_NOSIGNAL);
  clients_.push_back ({ fd, false });
  accepts_++;
}

/* What @fd sent, or its end. */
void
FakeGpsd::read_client (int fd)
{
  char data[4096];
  const ssize_t size = recv (fd, data, sizeof data, 0);
  if (size > 0) {
    received_.append (data, size_t (size));
    return;
  }
  for (auto it = clients_.begin (); it != clients_.end (); ++it)
    if (it->fd == fd) {
      closes_ += it->dropped ? 0 : 1;
      close (fd);
      clients_.erase (it);
      return;
    }
}
