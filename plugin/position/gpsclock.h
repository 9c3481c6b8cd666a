/* exifmux: a fix source's time against the system's real-time clock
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


#ifndef EXIFMUX_GPS_CLOCK_H
#define EXIFMUX_GPS_CLOCK_H

#include <glib.h>

#include <array>
#include <cstddef>
#include <optional>

/* Compares each fix's own time with the system's real time at its
 * receipt: d = receipt - fix time. The least d of the last ten fixes is
 * the clock offset plus the least latency. Within 1 s the system clock is
 * taken as set, and fixes keep their own time as their instant; beyond,
 * each fix's instant is its time + that least d, so that it lands on the
 * frames of its time on a system whose clock was never set. Pure code:
 * both times are given by the caller, in microseconds since the epoch. */
class GpsClock
{
public:
  static constexpr size_t WINDOW = 10;
  static constexpr gint64 SYNCHRONISED_US = G_USEC_PER_SEC;
  /* The offset is told again when it moves by more than this. */
  static constexpr gint64 CHANGE_US = G_USEC_PER_SEC;

  /* One fix of time @gps_time_us received at @receipt_us; returns its
   * instant on the system clock. @changed is set to the offset in
   * seconds (0 once synchronised again) when it is first found, or moved
   * by more than 1 s since it was last told. */
  gint64 report (gint64 gps_time_us, gint64 receipt_us, std::optional<gdouble> &changed);

  /* What is added to a fix's time to put it on the system clock; 0 while
   * synchronised. */
  gint64 offset_us () const { return offset_us_; }
  bool synchronised () const { return offset_us_ == 0; }

  void reset ();

private:
  std::array<gint64, WINDOW> differences_{};
  size_t count_ = 0;
  size_t next_ = 0;
  gint64 offset_us_ = 0;
  /* The offset last told (0: none, synchronised). */
  gint64 told_us_ = 0;
};

#endif /* EXIFMUX_GPS_CLOCK_H */
