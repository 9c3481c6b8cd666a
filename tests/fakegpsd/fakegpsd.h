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

#ifndef VANTREL_FAKE_GPSD_H
#define VANTREL_FAKE_GPSD_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/* Listens on 127.0.0.1, on a port of the system's choice, on a thread of
 * its own; greets each client, sends lines to all of them, and counts the
 * connections accepted and the ones the client closed. */
class FakeGpsd
{
public:
  static constexpr char VERSION[] = "{\"class\":\"VERSION\",\"release\":\"3.25\"}\r\n";

  /* @greeting: what each client is sent as it connects. */
  explicit FakeGpsd (const std::string &greeting = VERSION);
  ~FakeGpsd ();
  FakeGpsd (const FakeGpsd &) = delete;
  FakeGpsd &operator= (const FakeGpsd &) = delete;

  /* Listens; false when it cannot. */
  bool start ();

  const std::string &port () const { return port_; }
  /* "127.0.0.1:PORT". */
  std::string address () const { return "127.0.0.1:" + port_; }

  /* Sends @line and a line end to every client, whole; false when a client
   * took less. */
  bool send (const std::string &line);
  /* Sends @data to every client as far as its socket takes it now. */
  void offer (const std::string &data);
  /* Ends every connection from this side. */
  void drop ();

  int accepts ();
  /* The connections the client closed. */
  int closes ();
  /* All the clients sent. */
  std::string received ();
  /* Waits until @count connections were accepted, or closed by the client;
   * false after @patience. */
  bool wait_accepts (int count, std::chrono::milliseconds patience);
  bool wait_closes (int count, std::chrono::milliseconds patience);

private:
  struct Client
  {
    int fd;
    bool dropped;
  };

  void run ();
  void accept_client ();
  void read_client (int fd);

  const std::string greeting_;
  std::string port_;
  int listen_ = -1;
  int wake_[2] = { -1, -1 };
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Client> clients_; /* guarded by mutex_, as the counts */
  int accepts_ = 0;
  int closes_ = 0;
  std::string received_;
};

#endif /* VANTREL_FAKE_GPSD_H */
