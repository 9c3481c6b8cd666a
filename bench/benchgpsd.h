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

#ifndef VANTREL_BENCH_GPSD_H
#define VANTREL_BENCH_GPSD_H

#include "fakegpsd.h"

#include <glib.h>

#include <string>

/* The tests' gpsd on loopback: each client gets a VERSION and a SKY report
 * at once, then the TPV reports of send_fix (). */
class BenchGpsd
{
public:
  BenchGpsd ();

  bool start () { return gpsd_.start (); }

  /* "127.0.0.1:PORT". */
  std::string address () const { return gpsd_.address (); }

  /* Connections accepted so far. */
  guint clients () { return guint (gpsd_.accepts ()); }

  /* Sends every client a 3D fix that is different at every @step: position,
   * altitude, speed, track and errors all move; its time is the real time
   * now. */
  void send_fix (guint64 step);

  /* The latitude of the fix of @step. */
  static gdouble latitude_at (guint64 step) { return 48.137154 + gdouble (step) * 1e-7; }

private:
  FakeGpsd gpsd_;
};

#endif /* VANTREL_BENCH_GPSD_H */
