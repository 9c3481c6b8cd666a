/* exifmux: the thread and main context a feed's connection runs on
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

#include "feedthread.h"

namespace {

gboolean
dispatch_ready (GSource *source, GSourceFunc callback, gpointer data)
{
  g_source_set_ready_time (source, -1);
  return callback (data);
}

GSourceFuncs ready_source_funcs = { nullptr, nullptr, dispatch_ready, nullptr, nullptr, nullptr };

} // namespace

GSource *
feed_add_timeout (GMainContext *context, guint seconds, GSourceFunc callback, gpointer data)
{
  GSource *source = g_timeout_source_new_seconds (seconds);
  g_source_set_callback (source, callback, data, nullptr);
  g_source_attach (source, context);
  return source;
}

GSource *
feed_add_ready_source (GMainContext *context, GSourceFunc callback, gpointer data)
{
  GSource *source = g_source_new (&ready_source_funcs, sizeof (GSource));
  g_source_set_callback (source, callback, data, nullptr);
  g_source_attach (source, context);
  return source;
}

void
feed_remove_source (GSource *&source)
{
  if (source != nullptr) {
    g_source_destroy (source);
    g_source_unref (source);
    source = nullptr;
  }
}

GSource *
feed_add_input_source (GMainContext *context, GIOStream *stream, GCancellable *cancellable,
    GPollableSourceFunc callback, gpointer data)
{
  GSource *source = g_pollable_input_stream_create_source (
      G_POLLABLE_INPUT_STREAM (g_io_stream_get_input_stream (stream)), cancellable);
  g_source_set_callback (source, G_SOURCE_FUNC (callback), data, nullptr);
  g_source_attach (source, context);
  return source;
}

gssize
feed_read_input (
    GIOStream *stream, GCancellable *cancellable, void *buffer, gsize size, GError **error)
{
  GError *failure = nullptr;
  const gssize read = g_pollable_input_stream_read_nonblocking (
      G_POLLABLE_INPUT_STREAM (g_io_stream_get_input_stream (stream)), buffer, size, cancellable,
      &failure);
  if (read < 0 && g_error_matches (failure, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
    g_error_free (failure);
    return FEED_NOTHING_YET;
  }
  if (read < 0)
    g_propagate_error (error, failure);
  return read;
}

void
feed_wake (GMainContext *context, GSourceFunc callback, gpointer data)
{
  GSource *source = g_idle_source_new ();
  g_source_set_priority (source, G_PRIORITY_HIGH);
  g_source_set_callback (source, callback, data, nullptr);
  g_source_attach (source, context);
  g_source_unref (source);
}

void
feed_thread_end (GThread *thread)
{
  if (g_thread_self () == thread)
    g_thread_unref (thread);
  else
    g_thread_join (thread);
}
