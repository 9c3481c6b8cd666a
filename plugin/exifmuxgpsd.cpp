/* exifmux: following gpsd, and the element messages about it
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

#include <string>

/* The name of the element messages about the gpsd fix. */
#define GPSD_MESSAGE "exifmux-gpsd"

/* On the connection's thread: what the element's gpsd client heard, as an
 * element message ("connected", "fix", "no-fix") or a warning. */
static void
post_gpsd_event (GstExifMux *self, const std::string &address, const GpsdEvent &event)
{
  GstStructure *s = nullptr;
  switch (event.kind) {
    case GpsdEvent::CONNECTED:
      GST_INFO_OBJECT (self, "gpsd at %s answered", address.c_str ());
      s = gst_structure_new (GPSD_MESSAGE, "state", G_TYPE_STRING, "connected", "address",
          G_TYPE_STRING, address.c_str (), nullptr);
      break;
    case GpsdEvent::FIX:
      GST_INFO_OBJECT (self, "gpsd fix, mode %d", event.mode);
      s = gst_structure_new (GPSD_MESSAGE, "state", G_TYPE_STRING, "fix", "address", G_TYPE_STRING,
          address.c_str (), "mode", G_TYPE_INT, event.mode, "latitude", G_TYPE_DOUBLE,
          event.latitude, "longitude", G_TYPE_DOUBLE, event.longitude, nullptr);
      break;
    case GpsdEvent::NO_FIX:
      GST_INFO_OBJECT (self, "gpsd fix lost: %s", event.text.c_str ());
      s = gst_structure_new (GPSD_MESSAGE, "state", G_TYPE_STRING, "no-fix", "address",
          G_TYPE_STRING, address.c_str (), "reason", G_TYPE_STRING, event.text.c_str (), nullptr);
      break;
    case GpsdEvent::TROUBLE:
      GST_ELEMENT_WARNING (self, RESOURCE, READ, ("%s", event.text.c_str ()),
          ("following gpsd at %s", address.c_str ()));
      return;
  }
  gst_element_post_message (GST_ELEMENT (self), gst_message_new_element (GST_OBJECT (self), s));
}

/* On the connection's thread: the GPS time's offset from the system's
 * real-time clock (0: they agree again), as an element message outside
 * "latest". */
static void
post_gpsd_clock (GstExifMux *self, const std::string &address, gdouble offset)
{
  /* The listener tells the system time minus the fixes'. */
  offset = -offset;
  GST_DEBUG_OBJECT (self, "gpsd's time is %.3f s ahead of the system clock%s", offset,
      offset == 0.0 ? ": taken as synchronised" : ": fixes moved onto the system clock");
  /* The newest fix as it is does not depend on it. */
  if (self->settings->gps_position.load (std::memory_order_relaxed) == POSITION_LATEST)
    return;
  GstStructure *s = gst_structure_new (GPSD_MESSAGE, "state", G_TYPE_STRING, "clock", "address",
      G_TYPE_STRING, address.c_str (), "offset", G_TYPE_DOUBLE, offset, nullptr);
  gst_element_post_message (GST_ELEMENT (self), gst_message_new_element (GST_OBJECT (self), s));
}

/* Starts following gpsd when "gpsd" is set; FALSE, with an error message,
 * when the client could not be started. */
bool
start_gpsd (GstExifMux *self)
{
  const GstExifMuxSettings &settings = *self->settings;
  std::string host, port;
  gdouble timeout;
  {
    vantrel::ObjectLocker lock (self);
    if (!settings.gpsd_set)
      return true;
    host = settings.gpsd_host;
    port = settings.gpsd_port;
    timeout = settings.gps_timeout;
  }
  const std::string address = gpsd_join_address (host, port);
  self->state->gpsd = GpsdSubscription::create (
      host, port, timeout,
      [self, address] (const GpsdEvent &event) { post_gpsd_event (self, address, event); },
      [self, address] (gdouble offset) { post_gpsd_clock (self, address, offset); });
  if (!self->state->gpsd) {
    GST_ELEMENT_ERROR (self, RESOURCE, FAILED,
        ("Could not start following gpsd at %s.", address.c_str ()),
        ("the client's thread could not be started"));
    return false;
  }
  GST_DEBUG_OBJECT (self, "following gpsd at %s", address.c_str ());
  return true;
}
