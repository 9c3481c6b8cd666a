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
  /* About 1 cm and 33 ms a step, as a camera at 30 frames a second on a
   * walking survey sees it. */
  const guint64 ms = step * 33;
  const guint64 seconds = ms / 1000;
  char line[512];
  std::snprintf (line, sizeof (line),
      "{\"class\":\"TPV\",\"device\":\"/dev/bench0\",\"mode\":3,\"status\":2,"
      "\"time\":\"2026-12-24T%02u:%02u:%02u.%03uZ\",\"lat\":%.9f,\"lon\":%.9f,"
      "\"altMSL\":%.3f,\"alt\":%.3f,\"speed\":%.3f,\"track\":%.4f,\"eph\":%.3f}",
      guint ((seconds / 3600) % 24), guint ((seconds / 60) % 60), guint (seconds % 60),
      guint (ms % 1000), latitude_at (step), 11.576124 + double (step) * 1e-7,
      519.0 + double (step % 1000) * 0.01, 519.5 + double (step % 1000) * 0.01,
      1.2 + double (step % 100) * 0.01, double (step % 3600) * 0.1, 2.5 + double (step % 10) * 0.1);
  gpsd_.send (line);
}
