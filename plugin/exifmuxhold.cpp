/* exifmux: the frames held for a later fix, and the task that releases them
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

#include <utility>

using vantrel::Ref;

/* The real time now, in nanoseconds, on the clock held frames are timed
 * by. */
static gint64
hold_now_ns (const GstExifMuxState &state)
{
  return gint64 (gst_clock_get_time (state.hold_clock.get ())) + state.hold_real_minus_clock;
}

gint64
max_wait_ns (GstExifMux *self)
{
  return static_cast<gint64> (
      self->settings->gps_max_wait.load (std::memory_order_relaxed) * GST_SECOND);
}

/* The clock held frames are timed by: the element's, else the system
 * clock; taken again when the element's clock may have changed, the offset
 * of the real time from it measured then. */
static void
take_hold_clock (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;
  const guint generation = guint (g_atomic_int_get (&self->clock_generation));
  if (state.hold_clock && generation == state.hold_clock_generation)
    return;
  state.hold_clock_generation = generation;
  GstClock *clock = gst_element_get_clock (GST_ELEMENT (self));
  if (clock == nullptr)
    clock = gst_system_clock_obtain ();
  if (clock == state.hold_clock.get ()) {
    gst_object_unref (clock);
    return;
  }
  state.hold_clock.reset (clock);
  state.hold_real_minus_clock =
      g_get_real_time () * 1000 - gint64 (gst_clock_get_time (state.hold_clock.get ()));
}

/* The deadline of the first held frame that waits, on the hold clock; NONE
 * when none waits. */
static GstClockTime
hold_deadline (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;
  const gint64 wait_ns = max_wait_ns (self);
  for (const HeldItem &item : state.held) {
    if (!item.waits)
      continue;
    const gint64 at = item.instant.unix_ns + wait_ns - state.hold_real_minus_clock;
    return at > 0 ? GstClockTime (at) : 0;
  }
  return GST_CLOCK_TIME_NONE;
}

/* Tells the task the deadline of the first waiting frame. */
static void
schedule_release (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;
  HoldTimer &timer = *self->timer;
  const GstClockTime deadline = hold_deadline (self);
  {
    std::lock_guard<std::mutex> guard (timer.lock);
    if (deadline == timer.deadline && timer.clock.get () == state.hold_clock.get ())
      return;
    timer.deadline = deadline;
    timer.clock = vantrel::ref_object (state.hold_clock.get ());
    if (timer.id != nullptr)
      gst_clock_id_unschedule (timer.id);
  }
  timer.changed.notify_one ();
}

/* Pushes the held frames and events from the first on, until a frame that
 * still waits (@all: to the last); returns the first failed push, else
 * that of the last. */
GstFlowReturn
release_held (GstExifMux *self, bool all)
{
  GstExifMuxState &state = *self->state;
  const auto mode = PositionMode (self->settings->gps_position.load (std::memory_order_relaxed));
  const gint64 wait_ns = max_wait_ns (self);
  poll_sources (self);
  const gint64 now_ns = state.held.empty () || !state.hold_clock ? 0 : hold_now_ns (state);
  GstFlowReturn ret = GST_FLOW_OK;
  while (!state.held.empty ()) {
    HeldItem &item = state.held.front ();
    if (item.event) {
      Ref<GstEvent> event (item.event.release ());
      state.held.pop_front ();
      handle_sink_event (self, self->sinkpad, event.release ());
      continue;
    }
    const gint64 instant_us = item.instant.unix_ns / 1000;
    const FixHistory *history = position_history (state);
    if (!all && item.waits && mode == POSITION_INTERPOLATE && history != nullptr &&
        !history->has_sample_after (instant_us) && now_ns < item.instant.unix_ns + wait_ns)
      break;
    Ref<GstBuffer> buffer (item.buffer.release ());
    const FrameInstant instant = item.instant;
    state.held.pop_front ();
    const GstFlowReturn pushed = process_frame (self, mode, std::move (buffer), &instant);
    if (ret == GST_FLOW_OK || pushed != GST_FLOW_OK)
      ret = pushed;
    state.flow = pushed;
  }
  schedule_release (self);
  return ret;
}

/* The source pad's task: waits on the hold clock for the first waiting
 * frame's deadline, then releases what is due, so that a stream that
 * stalls still gets its frames out. */
static void
release_loop (gpointer data)
{
  GstExifMux *self = GST_EXIF_MUX (data);
  HoldTimer &timer = *self->timer;
  GstClockID id = nullptr;
  {
    std::unique_lock<std::mutex> guard (timer.lock);
    timer.changed.wait (
        guard, [&] { return timer.stopping || timer.deadline != GST_CLOCK_TIME_NONE; });
    if (timer.stopping) {
      gst_pad_pause_task (self->srcpad);
      return;
    }
    id = gst_clock_new_single_shot_id (timer.clock.get (), timer.deadline);
    timer.id = id;
  }
  const GstClockReturn waited = gst_clock_id_wait (id, nullptr);
  {
    std::lock_guard<std::mutex> guard (timer.lock);
    timer.id = nullptr;
    /* Unscheduled: a new deadline, or the task stops. */
    if (waited == GST_CLOCK_UNSCHEDULED || timer.stopping) {
      gst_clock_id_unref (id);
      return;
    }
    timer.deadline = GST_CLOCK_TIME_NONE;
  }
  gst_clock_id_unref (id);
  GST_PAD_STREAM_LOCK (self->sinkpad);
  if (!self->state->held.empty ()) {
    GST_LOG_OBJECT (self, "held frames due");
    release_held (self, false);
  }
  GST_PAD_STREAM_UNLOCK (self->sinkpad);
}

/* The streaming thread: starts the task when frames are first held. */
static void
start_release_task (GstExifMux *self)
{
  HoldTimer &timer = *self->timer;
  if (timer.started || GST_PAD_IS_FLUSHING (self->srcpad))
    return;
  {
    std::lock_guard<std::mutex> guard (timer.lock);
    timer.stopping = false;
  }
  timer.started = gst_pad_start_task (self->srcpad, release_loop, self, nullptr);
}

/* Stops the task and waits for it; it starts again with the next frame
 * held. */
void
stop_release_task (GstExifMux *self)
{
  HoldTimer &timer = *self->timer;
  {
    std::lock_guard<std::mutex> guard (timer.lock);
    timer.stopping = true;
    if (timer.id != nullptr)
      gst_clock_id_unschedule (timer.id);
  }
  timer.changed.notify_one ();
  gst_pad_stop_task (self->srcpad);
  std::lock_guard<std::mutex> guard (timer.lock);
  timer.started = false;
  timer.deadline = GST_CLOCK_TIME_NONE;
  timer.clock.reset ();
}

/* Drops the held frames and events. */
void
drop_held (GstExifMux *self)
{
  GstExifMuxState &state = *self->state;
  if (!state.held.empty ())
    GST_DEBUG_OBJECT (self, "dropping %zu held frames and events", state.held.size ());
  state.held.clear ();
  state.flow = GST_FLOW_OK;
  schedule_release (self);
}

/* A frame to hold must not keep an upstream pool's buffer, nor memory
 * that cannot be shared. */
static Ref<GstBuffer>
buffer_to_hold (Ref<GstBuffer> input)
{
  bool copy = input->pool != nullptr;
  for (guint i = 0, n = gst_buffer_n_memory (input.get ()); !copy && i < n; i++)
    copy = GST_MEMORY_IS_NO_SHARE (gst_buffer_peek_memory (input.get (), i));
  if (!copy)
    return input;
  return Ref<GstBuffer> (gst_buffer_copy_deep (input.get ()));
}

/* "interpolate": the frame waits, behind those held, for a fix after its
 * instant. */
GstFlowReturn
hold_frame (GstExifMux *self, PositionMode mode, Ref<GstBuffer> input)
{
  GstExifMuxState &state = *self->state;
  poll_sources (self);
  take_hold_clock (self);
  HeldItem item;
  item.instant.known = frame_instant (self, input.get (), item.instant.unix_ns);
  item.waits = mode == POSITION_INTERPOLATE && item.instant.known &&
               position_history (state) != nullptr;
  if (item.waits || !state.held.empty ()) {
    input = buffer_to_hold (std::move (input));
    if (!input) {
      GST_ELEMENT_ERROR (self, CORE, FAILED, ("Could not build the output frame."),
          ("copying a held frame failed"));
      return GST_FLOW_ERROR;
    }
  }
  GST_LOG_OBJECT (self, "frame at %" G_GINT64_FORMAT " ns held%s", item.instant.unix_ns,
      item.waits ? " for a later fix" : " behind others");
  item.buffer = std::move (input);
  state.held.push_back (std::move (item));
  start_release_task (self);
  const GstFlowReturn ret = release_held (self, false);
  if (ret != GST_FLOW_OK)
    return ret;
  return state.flow;
}
