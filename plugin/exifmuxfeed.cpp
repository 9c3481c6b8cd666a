/* exifmux: following gpsd or MAVLink, and the element messages about it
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

#include "gstexifmuxprivate.h"

#include "livefeed.h"
#include "mavlinkclient.h"

#include <string>

/* The names of the element messages about each source's fix. */
#define GPSD_MESSAGE "exifmux-gpsd"
#define MAVLINK_MESSAGE "exifmux-mavlink"

/* What a source is called in the log and in its messages. */
struct FeedName
{
  const char *source;
  const char *message;
  std::string address;
};

/* On the connection's thread: what the element's client heard, as an
 * element message ("connected", "fix", "no-fix") or a warning. */
static void
post_feed_event (GstExifMux *self, const FeedName &name, const GpsdEvent &event)
{
  const char *address = name.address.c_str ();
  GstStructure *s = nullptr;
  switch (event.kind) {
    case GpsdEvent::CONNECTED:
      GST_INFO_OBJECT (self, "%s at %s answered", name.source, address);
      s = gst_structure_new (name.message, "state", G_TYPE_STRING, "connected", "address",
          G_TYPE_STRING, address, nullptr);
      break;
    case GpsdEvent::FIX:
      GST_INFO_OBJECT (self, "%s fix, mode %d", name.source, event.mode);
      s = gst_structure_new (name.message, "state", G_TYPE_STRING, "fix", "address", G_TYPE_STRING,
          address, "mode", G_TYPE_INT, event.mode, "latitude", G_TYPE_DOUBLE,
          event.latitude, "longitude", G_TYPE_DOUBLE, event.longitude, nullptr);
      break;
    case GpsdEvent::NO_FIX:
      GST_INFO_OBJECT (self, "%s fix lost: %s", name.source, event.text.c_str ());
      s = gst_structure_new (name.message, "state", G_TYPE_STRING, "no-fix", "address",
          G_TYPE_STRING, address, "reason", G_TYPE_STRING, event.text.c_str (), nullptr);
      break;
    case GpsdEvent::TROUBLE:
      GST_ELEMENT_WARNING (self, RESOURCE, READ, ("%s", event.text.c_str ()),
          ("following %s at %s", name.source, address));
      return;
  }
  gst_element_post_message (GST_ELEMENT (self), gst_message_new_element (GST_OBJECT (self), s));
}

/* On the connection's thread: the GPS time's offset from the system's
 * real-time clock (0: they agree again), as an element message outside
 * "latest". */
static void
post_feed_clock (GstExifMux *self, const FeedName &name, gdouble offset)
{
  /* The listener tells the system time minus the fixes'. */
  offset = -offset;
  GST_DEBUG_OBJECT (self, "%s's time is %.3f s ahead of the system clock%s", name.source, offset,
      offset == 0.0 ? ": taken as synchronised" : ": fixes moved onto the system clock");
  /* The newest fix as it is does not depend on it. */
  if (self->settings->gps_position.load (std::memory_order_relaxed) == POSITION_LATEST)
    return;
  GstStructure *s = gst_structure_new (name.message, "state", G_TYPE_STRING, "clock", "address",
      G_TYPE_STRING, name.address.c_str (), "offset", G_TYPE_DOUBLE, offset, nullptr);
  gst_element_post_message (GST_ELEMENT (self), gst_message_new_element (GST_OBJECT (self), s));
}

/* The listeners of a subscription, which post on the connection's
 * thread. */
static GpsdSubscription::Listener
event_listener (GstExifMux *self, const FeedName &name)
{
  return [self, name] (const GpsdEvent &event) { post_feed_event (self, name, event); };
}

static GpsdSubscription::ClockListener
clock_listener (GstExifMux *self, const FeedName &name)
{
  return [self, name] (gdouble offset) { post_feed_clock (self, name, offset); };
}

/* Starts following gpsd or MAVLink, whichever is set; FALSE, with an error
 * message, when the client could not be started. */
bool
start_feed (GstExifMux *self)
{
  const GstExifMuxSettings &settings = *self->settings;
  std::string host, port;
  MavlinkAddress mavlink;
  bool gpsd_set, mavlink_set;
  guint8 system;
  gdouble timeout;
  {
    vantrel::ObjectLocker lock (self);
    gpsd_set = settings.gpsd_set;
    mavlink_set = settings.mavlink_set;
    host = settings.gpsd_host;
    port = settings.gpsd_port;
    mavlink = settings.mavlink_address;
    system = settings.mavlink_system;
    timeout = settings.gps_timeout;
  }
  FeedName name;
  if (gpsd_set) {
    name = { "gpsd", GPSD_MESSAGE, gpsd_join_address (host, port) };
    if (auto subscription = GpsdSubscription::create (host, port, timeout,
            event_listener (self, name), clock_listener (self, name)))
      self->state->feed = std::make_unique<LiveFeedOf<GpsdSubscription>> (std::move (subscription));
  } else if (mavlink_set) {
    name = { "MAVLink", MAVLINK_MESSAGE, mavlink_join_address (mavlink) };
    if (auto subscription = MavlinkSubscription::create (mavlink, system, timeout,
            event_listener (self, name), clock_listener (self, name)))
      self->state->feed =
          std::make_unique<LiveFeedOf<MavlinkSubscription>> (std::move (subscription));
  } else {
    return true;
  }
  if (!self->state->feed) {
    GST_ELEMENT_ERROR (self, RESOURCE, FAILED,
        ("Could not start following %s at %s.", name.source, name.address.c_str ()),
        ("the client's thread could not be started"));
    return false;
  }
  GST_DEBUG_OBJECT (self, "following %s at %s", name.source, name.address.c_str ());
  return true;
}
