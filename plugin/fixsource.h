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

#include "exiffields.h"

#include "gstref.h"

#include <glib-object.h>

#include <atomic>
#include <memory>
#include <mutex>

/**
 * FixSource:
 *
 * The element's "geolocation" object and the fix last read from it. The
 * object notifies after each write; a handler counts those notifications,
 * and the streaming thread reads the object's four properties only when the
 * count moved since its last read. So a frame touches nothing shared when the
 * fix has not changed, and a write that returned before a frame arrived shows
 * in that frame. An object whose properties notify only when they choose to
 * (%G_PARAM_EXPLICIT_NOTIFY) is read at every frame.
 *
 * Lock order: the source's lock is taken alone; the object's own properties
 * are read after releasing it, through a reference taken under it.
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

  /* Any thread: follows @object (NULL: none) from now on; the previous one
   * is let go. @object must be accepted. */
  void set (GObject *object);

  /* Any thread: a new reference to the object, or NULL. */
  vantrel::Ref<GObject> get ();

  /* Streaming thread: brings @fix up to date with the object. Returns TRUE
   * when the fix may have changed since the last call (the object was
   * written or swapped); @has_object says whether there is one. */
  bool poll (ExifFix &fix, bool &has_object);

  /* Streaming thread, or while it is stopped: makes the next poll () read
   * the object whether or not it changed. */
  void forget () { seen_watch_.reset (); }

private:
  /* Counts the object's notifications; shared with the signal handler,
   * which may still run on another thread after it was disconnected. */
  struct Watch
  {
    std::atomic<guint64> notifications{ 0 };
  };

  /* The object's four properties, in the order of FIX_PROPERTIES. */
  struct Specs
  {
    GParamSpec *specs[4] = {};
  };

  static void on_notify (GObject *, GParamSpec *, gpointer data);
  static void release_watch (gpointer data, GClosure *);
  static void read (GObject *object, const Specs &specs, ExifFix &fix);

  /* Guards object_, specs_, watch_, handler_ and explicit_notify_. */
  std::mutex lock_;
  vantrel::Ref<GObject> object_;
  Specs specs_;
  std::shared_ptr<Watch> watch_;
  gulong handler_ = 0;
  bool explicit_notify_ = false;

  /* The streaming thread's own: what its last read saw. */
  std::shared_ptr<Watch> seen_watch_;
  guint64 seen_notifications_ = 0;
};

#endif /* EXIFMUX_FIX_SOURCE_H */
