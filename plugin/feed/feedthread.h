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

#ifndef EXIFMUX_FEED_THREAD_H
#define EXIFMUX_FEED_THREAD_H

#include <glib.h>

#include <memory>

/* A GSource on @context that calls @callback after @seconds; the caller
 * owns the reference. */
GSource *feed_add_timeout (GMainContext *context, guint seconds, GSourceFunc callback, gpointer data);

/* A GSource on @context that calls @callback once its ready time has come
 * (g_source_set_ready_time ()); never before. The caller owns the
 * reference. */
GSource *feed_add_ready_source (GMainContext *context, GSourceFunc callback, gpointer data);

/* Destroys and drops @source, if any. */
void feed_remove_source (GSource *&source);

/* Calls @callback once on @context, ahead of the sources of default
 * priority: a peer that floods the connection keeps its reads ready all
 * the time. */
void feed_wake (GMainContext *context, GSourceFunc callback, gpointer data);

/* Starts the thread @name that runs @worker->run (), holding a reference
 * of its own to @worker: a connection destroyed on that thread leaves it
 * to finish by itself. nullptr (and @error) when it cannot be started. */
template <typename Worker>
GThread *
feed_thread_start (const char *name, const std::shared_ptr<Worker> &worker, GError **error)
{
  auto *for_thread = new std::shared_ptr<Worker> (worker);
  GThreadFunc main = [] (gpointer data) -> gpointer {
    std::unique_ptr<std::shared_ptr<Worker>> held (static_cast<std::shared_ptr<Worker> *> (data));
    (*held)->run ();
    return nullptr;
  };
  GThread *thread = g_thread_try_new (name, main, for_thread, error);
  if (thread == nullptr)
    delete for_thread;
  return thread;
}

/* After the worker was told to stop: joins @thread, or, called from
 * @thread itself, lets it finish by itself. */
void feed_thread_end (GThread *thread);

#endif /* EXIFMUX_FEED_THREAD_H */
