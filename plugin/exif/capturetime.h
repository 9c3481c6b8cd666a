/* exifmux: when a frame was captured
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

#ifndef EXIFMUX_CAPTURE_TIME_H
#define EXIFMUX_CAPTURE_TIME_H

#include "exiftime.h"
#include "gstref.h"

#include <gst/gst.h>

/* What the element knows of the pipeline's time. Owned by the streaming
 * thread. */
struct CaptureClock
{
  /* Whether upstream is live: only then does a buffer's running time say
   * when it was captured. */
  bool live = false;
  /* The pipeline's clock and the element's base time; clock NULL until the
   * element has one. */
  GstClock *clock = nullptr;
  GstClockTime base_time = GST_CLOCK_TIME_NONE;
  /* The stream's segment, in which buffer timestamps are given. */
  GstSegment segment;
  /* Real time minus the clock's time, as last measured, and the capture
   * time (on the clock) of the frame it was measured at. */
  bool offset_known = false;
  gint64 offset = 0;
  gint64 offset_at = 0;

  CaptureClock () { gst_segment_init (&segment, GST_FORMAT_UNDEFINED); }
};

/**
 * capture_time_unix_ns:
 * @buffer: the frame
 * @clock: what the element knows of the pipeline's time
 * @unix_ns: (out): UTC nanoseconds since the epoch
 *
 * When @buffer was captured, from the first source that applies: a reference
 * timestamp meta for "timestamp/x-unix"; in a live pipeline, the buffer's
 * running time on the pipeline clock, moved to the real-time clock by the
 * offset between the two (the pipeline clock may be any clock), measured
 * again once the stream has moved on by a second; else the real time now,
 * when the frame reaches the element.
 *
 * Returns: FALSE when the time is one that no signed 64-bit count of
 *   nanoseconds can hold
 */
bool capture_time_unix_ns (GstBuffer *buffer, CaptureClock &clock, gint64 &unix_ns);

/* Formats UTC instants as the process's local time (the zone TZ names). The
 * text of the second is kept while frames fall into the same second. */
class LocalTimeFormatter
{
public:
  /* FALSE when @unix_ns lies outside the years 1 to 9999. */
  bool format (gint64 unix_ns, ExifTime &out);

private:
  /* The process's zone, read at the first frame. */
  vantrel::Ref<GTimeZone> zone_;
  gint64 second_ = G_MININT64;
  bool valid_ = false;
  ExifTime cached_{};
};

#endif /* EXIFMUX_CAPTURE_TIME_H */
