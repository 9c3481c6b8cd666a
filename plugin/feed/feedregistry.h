/* exifmux: the connections of one kind by address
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

#ifndef EXIFMUX_FEED_REGISTRY_H
#define EXIFMUX_FEED_REGISTRY_H

#include <map>
#include <memory>
#include <mutex>
#include <string>

/* The connections of this process by address; an entry whose connection
 * is gone is replaced or removed. The one of each type is never destroyed:
 * a thread left to finish by itself may outlive the static objects at
 * exit. */
template <typename Connection> class FeedRegistry
{
public:
  static FeedRegistry &shared ()
  {
    static auto *registry = new FeedRegistry ();
    return *registry;
  }

  /* The connection at @address, or the one @make () gives (nullptr when it
   * cannot), made under the registry's lock. */
  template <typename Make> std::shared_ptr<Connection> get (const std::string &address, Make make)
  {
    std::lock_guard<std::mutex> guard (mutex_);
    auto found = connections_.find (address);
    if (found != connections_.end ())
      if (std::shared_ptr<Connection> connection = found->second.lock ())
        return connection;
    std::shared_ptr<Connection> connection = make ();
    if (connection)
      connections_[address] = connection;
    return connection;
  }

  /* From the destructor of the connection at @address. */
  void forget (const std::string &address)
  {
    std::lock_guard<std::mutex> guard (mutex_);
    auto found = connections_.find (address);
    if (found != connections_.end () && found->second.expired ())
      connections_.erase (found);
  }

private:
  FeedRegistry () = default;

  std::mutex mutex_; /* guards connections_ */
  std::map<std::string, std::weak_ptr<Connection>> connections_;
};

#endif /* EXIFMUX_FEED_REGISTRY_H */
