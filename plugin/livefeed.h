/* exifmux: the live source the element follows, gpsd or MAVLink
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

#ifndef EXIFMUX_LIVE_FEED_H
#define EXIFMUX_LIVE_FEED_H

#include "attitudehistory.h"
#include "fixhistory.h"
#include "gpsdfix.h"

#include <memory>
#include <utility>

/* A subscription to gpsd or to a MAVLink system, as the streaming thread
 * polls it (gpsdclient.h says what each poll gives). */
class LiveFeed
{
public:
  virtual ~LiveFeed () = default;
  virtual bool poll (GpsdFix &fix) = 0;
  virtual bool poll (FixHistory &history, size_t newest) = 0;
  virtual bool poll (AttitudeHistory &attitudes, size_t newest) = 0;
  virtual void prefetch () const = 0;
};

template <typename Subscription> class LiveFeedOf final : public LiveFeed
{
public:
  explicit LiveFeedOf (std::unique_ptr<Subscription> subscription)
      : subscription_ (std::move (subscription))
  {}
  bool poll (GpsdFix &fix) override { return subscription_->poll (fix); }
  bool poll (FixHistory &history, size_t newest) override
  {
    return subscription_->poll (history, newest);
  }
  bool poll (AttitudeHistory &attitudes, size_t newest) override
  {
    return subscription_->poll (attitudes, newest);
  }
  void prefetch () const override { subscription_->prefetch (); }

private:
  std::unique_ptr<Subscription> subscription_;
};

#endif /* EXIFMUX_LIVE_FEED_H */
