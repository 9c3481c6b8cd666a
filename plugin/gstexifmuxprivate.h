/* exifmux: the element's instance and what its files share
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

#ifndef GST_EXIF_MUX_PRIVATE_H
#define GST_EXIF_MUX_PRIVATE_H

#include "gstexifmux.h"
#include "gstexifmuxstate.h"

#include <gst/gst.h>

GST_DEBUG_CATEGORY_EXTERN (exif_mux_debug);
#define GST_CAT_DEFAULT exif_mux_debug


struct _GstExifMux
{
  GstElement parent;

  GstPad *sinkpad;
  GstPad *srcpad;

  GstExifMuxSettings *settings;
  GstExifMuxState *state;
  HoldTimer *timer;
  /* Makes every memory the element pushes; the element's own. */
  GstAllocator *allocator;
  /* Moves (atomically) when the element's clock or base time may have
   * changed: a new clock, or PAUSED to PLAYING. */
  guint clock_generation;

  /* A cache line after the members above, which the chain reads at every
   * frame: instances lie back to back in GLib's slices, and the next one's
   * reference count, which its own streaming thread changes at every frame,
   * would otherwise share a line with them. New members go above. */
  guint8 padding[64];
};

/* Whether the element's category logs at @level: the global minimum first,
 * so that a disabled log costs one load. */
inline bool
log_enabled (GstDebugLevel level)
{
#ifndef GST_DISABLE_GST_DEBUG
  return G_UNLIKELY (level <= _gst_debug_min) &&
         gst_debug_category_get_threshold (GST_CAT_DEFAULT) >= level;
#else
  (void)level;
  return false;
#endif
}

/* gstexifmux.cpp: a frame's EXIF block written and the frame pushed; an
 * event handled once the frames before it have gone. */
GstFlowReturn process_frame (
    GstExifMux *self, PositionMode mode, vantrel::Ref<GstBuffer> input, const FrameInstant *held);
gboolean handle_sink_event (GstExifMux *self, GstPad *pad, GstEvent *event);

/* exifmuxframe.cpp: the frame's position and time. */
void poll_sources (GstExifMux *self);
void refresh_fields (GstExifMux *self, PositionMode mode);
const FixHistory *position_history (const GstExifMuxState &state);
bool frame_instant (GstExifMux *self, GstBuffer *buffer, gint64 &unix_ns);
void stamp_frame (GstExifMux *self, PositionMode mode, GstBuffer *buffer, const FrameInstant *held);

/* exifmuxhold.cpp: the frames "interpolate" holds, and the task that
 * releases them. */
gint64 max_wait_ns (GstExifMux *self);
GstFlowReturn hold_frame (GstExifMux *self, PositionMode mode, vantrel::Ref<GstBuffer> input);
GstFlowReturn release_held (GstExifMux *self, bool all);
void drop_held (GstExifMux *self);
void stop_release_task (GstExifMux *self);

/* exifmuxfeed.cpp: following gpsd or MAVLink, and the element messages
 * about it. */
bool start_feed (GstExifMux *self);

#endif /* GST_EXIF_MUX_PRIVATE_H */
