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

#include "gstref.h"

#include <gio/gio.h>

#include <memory>

/* A GSource on @context that calls @callback after @seconds; the caller
 * owns the reference. */
GSource *feed_add_timeout (
    GMainContext *context, guint seconds, GSourceFunc callback, gpointer data);

/* A GSource on @context that calls @callback once its ready time has come
 * (g_source_set_ready_time ()); never before. The caller owns the
 * reference. */
GSource *feed_add_ready_source (GMainContext *context, GSourceFunc callback, gpointer data);

/* Destroys and drops @source, if any. */
void feed_remove_source (GSource *&source);

/* A GSource on @context that calls @callback (a GPollableSourceFunc)
 * whenever @stream has bytes to read, has ended or failed, and once
 * @cancellable is cancelled. The caller owns the reference. Unlike a
 * g_input_stream_read_async () per read, it makes no object for each read:
 * the streaming threads' frames are not slowed by that work on GLib's
 * shared state while a peer sends at the frame rate. */
GSource *feed_add_input_source (GMainContext *context, GIOStream *stream, GCancellable *cancellable,
    GPollableSourceFunc callback, gpointer data);

/* What feed_read_input () returns while @stream has nothing to read. */
constexpr gssize FEED_NOTHING_YET = -2;

/* One read of what @stream holds, at most @size bytes, without waiting:
 * the bytes read, 0 at the end of the stream, -1 with @error set when it
 * failed or @cancellable was cancelled, FEED_NOTHING_YET when nothing is
 * there yet. */
gssize feed_read_input (
    GIOStream *stream, GCancellable *cancellable, void *buffer, gsize size, GError **error);

/* Calls @callback once on @context, ahead of the sources of default
 * priority: a peer that floods the connection keeps its reads ready all
 * the time. */
void feed_wake (GMainContext *context, GSourceFunc callback, gpointer data);

/* A connection thread's main context and loop, and the cancellable of
 * the current connection's operations. The thread alone uses it, but for
 * context (), which any thread may use. */
class FeedLoop
{
public:
  FeedLoop () : context_ (g_main_context_new ()) {}
  ~FeedLoop () { g_main_context_unref (context_); }
  FeedLoop (const FeedLoop &) = delete;
  FeedLoop &operator= (const FeedLoop &) = delete;

  GMainContext *context () const { return context_; }

  /* With the context the thread's default: runs the loop while @start ()
   * is true, until stop (); then waits for the callbacks of the operations
   * in flight, which must find the caller whole, calls @finish () and
   * dispatches what is left (such as an inbox's callback). */
  template <typename Start, typename Finish> void run (Start start, Finish finish)
  {
    g_main_context_push_thread_default (context_);
    g_autoptr (GMainLoop) loop = g_main_loop_new (context_, FALSE);
    loop_ = loop;
    if (start ())
      g_main_loop_run (loop);
    while (pending_ > 0)
      g_main_context_iteration (context_, TRUE);
    finish ();
    while (g_main_context_iteration (context_, FALSE))
      ;
    g_main_context_pop_thread_default (context_);
    loop_ = nullptr;
  }

  /* Quits the loop and cancels the operation in flight; once. */
  void stop ()
  {
    if (stopping_)
      return;
    stopping_ = true;
    if (attempt_)
      g_cancellable_cancel (attempt_.get ());
    g_main_loop_quit (loop_);
  }
  bool stopping () const { return stopping_; }

  /* A fresh cancellable for a new connection's operations. */
  void new_attempt () { attempt_.reset (g_cancellable_new ()); }
  GCancellable *attempt () const { return attempt_.get (); }

  /* An asynchronous operation started, and its callback run. */
  void started () { pending_++; }
  void done () { pending_--; }

private:
  GMainContext *context_;
  GMainLoop *loop_ = nullptr;
  bool stopping_ = false;
  vantrel::Ref<GCancellable> attempt_; /* the current connection's operations */
  int pending_ = 0;
};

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
