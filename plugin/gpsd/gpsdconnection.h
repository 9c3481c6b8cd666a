/* exifmux: one connection to gpsd and the subscriptions it serves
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

#ifndef EXIFMUX_GPSD_CONNECTION_H
#define EXIFMUX_GPSD_CONNECTION_H

#include "gpsdsubscriber.h"

#include <glib.h>

#include <memory>
#include <string>

/* The connection to one address and its thread. */
class GpsdConnection
{
public:
  /* The connection to @host:@port shared by this process, made when there
   * is none. nullptr when its thread cannot be started. */
  static std::shared_ptr<GpsdConnection> get (const std::string &host, const std::string &port);

  /* Ends the thread (joined, unless this is the thread itself) and closes
   * the socket. */
  ~GpsdConnection ();
  GpsdConnection (const GpsdConnection &) = delete;
  GpsdConnection &operator= (const GpsdConnection &) = delete;

  /* Any thread: the connection's thread starts or stops serving
   * @subscriber. A subscriber is closed before it is removed. */
  void add (const std::shared_ptr<GpsdSubscriber> &subscriber);
  void remove (const std::shared_ptr<GpsdSubscriber> &subscriber);

  const std::string &address () const { return address_; }

  /* What the connection's thread runs and owns. */
  class Worker;

private:
  GpsdConnection (const std::string &address, std::shared_ptr<Worker> worker, GThread *thread);

  const std::string address_;
  std::shared_ptr<Worker> worker_;
  GThread *thread_;
};

#endif /* EXIFMUX_GPSD_CONNECTION_H */
