/* exifmux: following the geolocation object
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

#ifndef EXIFMUX_FIX_SOURCE_H
#define EXIFMUX_FIX_SOURCE_H

#include "geolocationreading.h"

#include "gstref.h"

#include <glib-object.h>

#include <atomic>
#include <memory>
#include <mutex>

/**
 * FixSource:
 *
 * The element's "geolocation" object. Its "notify" handler reads the fix on
 * the writer's thread and counts the notifications; poll () copies the fix
 * only when the count moved. A new object, and one with
 * %G_PARAM_EXPLICIT_NOTIFY properties (at every frame), are read by poll ()
 * itself. A write that returned before a frame shows in that frame.
 *
 * No lock of the source is held while the object is read.
 */
class FixSource
{
public:
  FixSource () = default;
  ~FixSource () { set (nullptr); }
  FixSource (const FixSource &) = delete;
  FixSource &operator= (const FixSource &) = delete;

  /* Whether @object has the four properties of a fix. */
  static bool accepts (GObject *object);

  /* Any thread: follows @object (nullptr: none), which must be accepted. */
  void set (GObject *object);

  /* Any thread: a new reference to the object, or nullptr. */
  vantrel::Ref<GObject> get ();

  /* Streaming thread: brings @fix up to date, says in @has_object whether
   * there is an object. TRUE when @fix may have changed. */
  bool poll (GeolocationReading &fix, bool &has_object);

  /* Streaming thread, or while it is stopped: the next poll () reads. */
  void forget ()
  {
    seen_watch_.reset ();
    seen_sets_ = G_MAXUINT64;
  }

private:
  /* Shared with the handler, which may still run after its disconnection. */
  struct Watch
  {
    std::atomic<guint64> notifications{ 0 };
    std::atomic<guint64> tickets{ 0 };
    /* Guards fix and published: the fix read after the last notification. */
    std::mutex lock;
    GeolocationReading fix;
    guint64 published = 0;
  };

  static void on_notify (GObject *, GParamSpec *, gpointer data);
  static void release_watch (gpointer data, GClosure *);
  static void read (GObject *object, GeolocationReading &fix);

  /* Guards object_, watch_, handler_ and explicit_notify_. */
  std::mutex lock_;
  vantrel::Ref<GObject> object_;
  std::shared_ptr<Watch> watch_;
  gulong handler_ = 0;
  bool explicit_notify_ = false;

  /* Counts set (), written under the lock. */
  std::atomic<guint64> sets_{ 0 };

  /* The streaming thread's own. */
  std::shared_ptr<Watch> seen_watch_;
  guint64 seen_notifications_ = 0;
  guint64 seen_sets_ = G_MAXUINT64;
  bool seen_explicit_notify_ = false;
};

#endif /* EXIFMUX_FIX_SOURCE_H */
