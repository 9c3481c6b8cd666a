/* exifmux: each subscriber's share of a feed's fix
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

#ifndef EXIFMUX_FEED_FOLLOWERS_H
#define EXIFMUX_FEED_FOLLOWERS_H

#include "gpsdclient.h"
#include "positionsample.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

inline GpsdEvent
feed_event (GpsdEvent::Kind kind, const std::string &text)
{
  return { kind, 0, 0.0, 0.0, text };
}

inline GpsdEvent
feed_fix_event (const GpsdFix &fix)
{
  return { GpsdEvent::FIX, fix.mode, fix.latitude, fix.longitude, "" };
}

/* One subscriber of a tracker. */
struct FeedFollower
{
  gpointer subscriber;
  gint64 timeout_us;
  gdouble timeout_seconds;
  /* The mode of its fix (0: none), and when that lapses. */
  int mode;
  gint64 deadline;
};

/* The subscribers of a tracker (gpsdtracker.h, mavlinktracker.h) and the
 * fix each holds, which lapses after its own timeout. @Change is the
 * tracker's change: a subscriber, a fix, an event and a sample first. */
template <typename Change> class FeedFollowers
{
public:
  /* Fix timeouts are cut to a day. */
  static constexpr gdouble TIMEOUT_LIMIT_SECONDS = 86400.0;

  using Changes = std::vector<Change>;

  FeedFollower &add (gpointer subscriber, gdouble timeout_seconds)
  {
    followers_.push_back ({ subscriber, timeout_us (timeout_seconds), timeout_seconds, 0, 0 });
    return followers_.back ();
  }
  void remove (gpointer subscriber)
  {
    followers_.erase (std::remove_if (followers_.begin (), followers_.end (),
                          [subscriber] (const FeedFollower &f) { return f.subscriber == subscriber; }),
        followers_.end ());
  }
  bool empty () const { return followers_.empty (); }
  typename std::vector<FeedFollower>::const_iterator begin () const { return followers_.begin (); }
  typename std::vector<FeedFollower>::const_iterator end () const { return followers_.end (); }

  /* @follower, just come, is given @fix (of @fix_time) while it is younger
   * than its timeout at @now. */
  void catch_up (FeedFollower &follower, const GpsdFix &fix, gint64 fix_time, gint64 now,
      const std::optional<PositionSample> &sample, Changes &changes)
  {
    if (now - fix_time >= follower.timeout_us)
      return;
    follower.mode = fix.mode;
    follower.deadline = fix_time + follower.timeout_us;
    changes.push_back ({ follower.subscriber, fix, feed_fix_event (fix), sample });
  }

  /* @fix, which came at @fix_time, is every subscriber's; told as an event
   * to those whose mode it changes. */
  void give_fix (const GpsdFix &fix, gint64 fix_time, const std::optional<PositionSample> &sample,
      Changes &changes)
  {
    for (FeedFollower &follower : followers_) {
      follower.deadline = fix_time + follower.timeout_us;
      const bool gained = follower.mode != fix.mode;
      follower.mode = fix.mode;
      changes.push_back ({ follower.subscriber, fix,
          gained ? std::optional (feed_fix_event (fix)) : std::nullopt, sample });
    }
  }

  /* The fixes whose timeout has passed at @now lapse, each told @text
   * (timeout_seconds). */
  template <typename Text> void expire (gint64 now, Text text, Changes &changes)
  {
    for (FeedFollower &follower : followers_) {
      if (follower.mode == 0 || follower.deadline > now)
        continue;
      follower.mode = 0;
      changes.push_back ({ follower.subscriber, GpsdFix (),
          feed_event (GpsdEvent::NO_FIX, text (follower.timeout_seconds)) });
    }
  }

  /* When the first fix held lapses; -1 when none is held. */
  gint64 next_deadline () const
  {
    gint64 first = -1;
    for (const FeedFollower &follower : followers_)
      if (follower.mode != 0 && (first < 0 || follower.deadline < first))
        first = follower.deadline;
    return first;
  }

  /* Every subscriber's fix ends: those that hold one are told @why, the
   * others too when @warn_others. */
  void end_fix (const std::string &why, bool warn_others, Changes &changes)
  {
    for (FeedFollower &follower : followers_) {
      if (follower.mode != 0) {
        follower.mode = 0;
        changes.push_back (
            { follower.subscriber, GpsdFix (), feed_event (GpsdEvent::NO_FIX, why) });
      } else if (warn_others && !why.empty ()) {
        changes.push_back (
            { follower.subscriber, std::nullopt, feed_event (GpsdEvent::TROUBLE, why) });
      }
    }
  }

  void notify_all (GpsdEvent::Kind kind, const std::string &text, Changes &changes) const
  {
    for (const FeedFollower &follower : followers_)
      changes.push_back ({ follower.subscriber, std::nullopt, feed_event (kind, text) });
  }

private:
  static gint64 timeout_us (gdouble seconds)
  {
    if (!std::isfinite (seconds) || seconds <= 0.0)
      return 0;
    return static_cast<gint64> (std::min (seconds, TIMEOUT_LIMIT_SECONDS) * G_USEC_PER_SEC);
  }

  std::vector<FeedFollower> followers_;
};

#endif /* EXIFMUX_FEED_FOLLOWERS_H */
