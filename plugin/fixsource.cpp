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

#include "fixsource.h"

#include <utility>

namespace {

struct FixProperty
{
  const gchar *name;
  GType type;
};

/* G_TYPE_INVALID stands for GST_TYPE_ARRAY, which is not a constant. */
const FixProperty FIX_PROPERTIES[] = {
  { "geolocation-pos", G_TYPE_INVALID },
  { "geolocation-heading", G_TYPE_DOUBLE },
  { "geolocation-valid-pos", G_TYPE_BOOLEAN },
  { "geolocation-valid-heading", G_TYPE_BOOLEAN },
};

GParamSpec *
find_fix_property (GObject *object, const FixProperty &property)
{
  GParamSpec *spec = g_object_class_find_property (G_OBJECT_GET_CLASS (object), property.name);
  const GType type = property.type == G_TYPE_INVALID ? GST_TYPE_ARRAY : property.type;
  if (spec == nullptr || spec->value_type != type || !(spec->flags & G_PARAM_READABLE))
    return nullptr;
  return spec;
}

} // namespace

bool
FixSource::accepts (GObject *object)
{
  for (const FixProperty &property : FIX_PROPERTIES)
    if (find_fix_property (object, property) == nullptr)
      return false;
  return true;
}

/* On the writer's thread, before its write returns: the fix is read here, at
 * the rate of writes, and frames only copy it. Of two readings that overlap,
 * the one that started later is kept: it saw at least the writes the other
 * saw. */
void
FixSource::on_notify (GObject *object, GParamSpec *, gpointer data)
{
  Watch &watch = **static_cast<std::shared_ptr<Watch> *> (data);
  const guint64 ticket = watch.tickets.fetch_add (1, std::memory_order_relaxed) + 1;
  GeolocationReading fix;
  read (object, fix);
  {
    std::lock_guard<std::mutex> guard (watch.lock);
    if (ticket > watch.published) {
      watch.fix = fix;
      watch.published = ticket;
    }
  }
  watch.notifications.fetch_add (1, std::memory_order_release);
}

void
FixSource::release_watch (gpointer data, GClosure *)
{
  delete static_cast<std::shared_ptr<Watch> *> (data);
}

void
FixSource::set (GObject *object)
{
  vantrel::Ref<GObject> incoming = vantrel::ref_object (object);
  std::shared_ptr<Watch> watch;
  bool explicit_notify = false;
  if (object != nullptr) {
    watch = std::make_shared<Watch> ();
    for (const FixProperty &property : FIX_PROPERTIES) {
      GParamSpec *spec = find_fix_property (object, property);
      g_return_if_fail (spec != nullptr);
      explicit_notify = explicit_notify || (spec->flags & G_PARAM_EXPLICIT_NOTIFY);
    }
  }

  {
    std::lock_guard<std::mutex> guard (lock_);
    /* Connected and disconnected under the lock, so that object_, watch_
     * and handler_ always belong together. */
    gulong handler = 0;
    if (object != nullptr)
      handler = g_signal_connect_data (object, "notify", G_CALLBACK (on_notify),
          new std::shared_ptr<Watch> (watch), release_watch, GConnectFlags (0));
    if (handler_ != 0)
      g_signal_handler_disconnect (object_.get (), handler_);
    std::swap (incoming, object_);
    watch_ = std::move (watch);
    handler_ = handler;
    explicit_notify_ = explicit_notify;
    sets_.fetch_add (1, std::memory_order_release);
  }
  /* The old object is released here, outside the lock: its finalisation may
   * run code of its own. */
}

vantrel::Ref<GObject>
FixSource::get ()
{
  std::lock_guard<std::mutex> guard (lock_);
  return vantrel::ref_object (object_.get ());
}

bool
FixSource::poll (GeolocationReading &fix, bool &has_object)
{
  /* Without the lock while neither the object nor its properties changed:
   * both counts move before a write or a swap returns. */
  const guint64 sets = sets_.load (std::memory_order_acquire);
  if (sets == seen_sets_ && !seen_explicit_notify_) {
    has_object = seen_watch_ != nullptr;
    if (!has_object ||
        seen_watch_->notifications.load (std::memory_order_acquire) == seen_notifications_)
      return false;
  }

  vantrel::Ref<GObject> object;
  std::shared_ptr<Watch> watch;
  bool read_now = false;
  {
    std::lock_guard<std::mutex> guard (lock_);
    seen_sets_ = sets_.load (std::memory_order_relaxed);
    seen_explicit_notify_ = explicit_notify_;
    has_object = object_ != nullptr;
    const bool swapped = watch_ != seen_watch_;
    seen_watch_ = watch_;
    if (!has_object)
      return swapped;
    /* Taken before the fix is read: a write that lands meanwhile counts
     * again, and the next frame looks once more. */
    const guint64 notifications = watch_->notifications.load (std::memory_order_acquire);
    if (!swapped && !explicit_notify_ && notifications == seen_notifications_)
      return false;
    seen_notifications_ = notifications;
    /* A new object not yet read by a notification, and one that notifies
     * only when it chooses to, are read at every frame; a new object that
     * notified keeps the time of its write. */
    read_now = (swapped && notifications == 0) || explicit_notify_;
    if (read_now)
      object = vantrel::ref_object (object_.get ());
    else
      watch = watch_;
  }
  if (read_now) {
    read (object.get (), fix);
  } else {
    std::lock_guard<std::mutex> guard (watch->lock);
    fix = watch->fix;
  }
  return true;
}

/* Flags before values: a writer sets the value first and then the flag that
 * vouches for it, so a flag read as set covers the value read after it. */
void
FixSource::read (GObject *object, GeolocationReading &fix)
{
  gboolean valid_pos = FALSE, valid_heading = FALSE;
  gdouble heading = 0.0;
  g_object_get (object, "geolocation-valid-pos", &valid_pos, "geolocation-valid-heading",
      &valid_heading, "geolocation-heading", &heading, nullptr);

  fix = GeolocationReading ();
  if (valid_pos) {
    vantrel::Value pos (GST_TYPE_ARRAY);
    g_object_get_property (object, "geolocation-pos", pos.get ());
    if (gst_value_array_get_size (pos.get ()) == 2) {
      const GValue *latitude = gst_value_array_get_value (pos.get (), 0);
      const GValue *longitude = gst_value_array_get_value (pos.get (), 1);
      if (G_VALUE_HOLDS_DOUBLE (latitude) && G_VALUE_HOLDS_DOUBLE (longitude)) {
        fix.valid_pos = true;
        fix.latitude = g_value_get_double (latitude);
        fix.longitude = g_value_get_double (longitude);
      }
    }
  }
  fix.valid_heading = valid_heading;
  fix.heading = valid_heading ? heading : 0.0;
  fix.real_time_us = g_get_real_time ();
}
