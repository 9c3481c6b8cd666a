/* libvantrel benchmarks: the fixes the bench's gpsd sends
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

BenchGpsd::BenchGpsd ()
    : gpsd_ ("{\"class\":\"VERSION\",\"release\":\"3.22\",\"proto_major\":3,\"proto_minor\":14}\r\n"
             "{\"class\":\"SKY\",\"device\":\"/dev/bench0\",\"hdop\":0.9,\"pdop\":1.6}\r\n")
{}

void
BenchGpsd::send_fix (guint64 step)
{
  /* About 1 cm a step, as a camera at 30 frames a second on a walking
   * survey sees it. The fix is stamped with the real time now, as a
   * receiver on a set clock stamps its epochs: each frame that follows
   * lies just after the newest fix, and carries its position. */
  const gint64 now_us = g_get_real_time ();
  g_autoptr (GDateTime) now = g_date_time_new_from_unix_utc (now_us / G_USEC_PER_SEC);
  g_autofree gchar *seconds = now ? g_date_time_format (now, "%Y-%m-%dT%H:%M:%S") : nullptr;
  if (seconds == nullptr)
    return;
  char line[512];
  std::snprintf (line, sizeof (line),
      "{\"class\":\"TPV\",\"device\":\"/dev/bench0\",\"mode\":3,\"status\":2,"
      "\"time\":\"%s.%03uZ\",\"lat\":%.9f,\"lon\":%.9f,"
      "\"altMSL\":%.3f,\"alt\":%.3f,\"speed\":%.3f,\"track\":%.4f,\"eph\":%.3f,"
      "\"epv\":%.3f}",
      seconds, guint ((now_us / 1000) % 1000), latitude_at (step),
      11.576124 + double (step) * 1e-7, 519.0 + double (step % 1000) * 0.01,
      519.5 + double (step % 1000) * 0.01, 1.2 + double (step % 100) * 0.01,
      double (step % 3600) * 0.1, 2.5 + double (step % 10) * 0.1, 4.0 + double (step % 10) * 0.1);
  gpsd_.send (line);
}
