/* Owning pointers and scope guards for GLib, GStreamer and libexif types
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 *
 * One header for the plug-in, the examples, the benchmarks and the tests.
 * Locals use g_autoptr() where GLib gives it; members, containers and values
 * that change hands use these. Header-only, so that it adds no link
 * dependency to whoever includes it.
 */

#ifndef VANTREL_GSTREF_H
#define VANTREL_GSTREF_H

#include <gst/gst.h>
#include <libexif/exif-data.h>

#include <memory>
#include <utility>

namespace vantrel {

/* The one deleter: an overload per reference-counted type, and g_object_unref
 * for every GObject (elements, pads, buses, the library's own classes). */
struct Unref
{
  void operator() (GstBuffer *p) const { gst_buffer_unref (p); }
  void operator() (GstMemory *p) const { gst_memory_unref (p); }
  void operator() (GstTagList *p) const { gst_tag_list_unref (p); }
  void operator() (GstCaps *p) const { gst_caps_unref (p); }
  void operator() (GstEvent *p) const { gst_event_unref (p); }
  void operator() (GstMessage *p) const { gst_message_unref (p); }
  void operator() (GstDateTime *p) const { gst_date_time_unref (p); }
  void operator() (GstSample *p) const { gst_sample_unref (p); }
  void operator() (GError *p) const { g_error_free (p); }
  void operator() (GTimeZone *p) const { g_time_zone_unref (p); }
  void operator() (ExifData *p) const { exif_data_unref (p); }
  void operator() (ExifMem *p) const { exif_mem_unref (p); }
  void operator() (ExifEntry *p) const { exif_entry_unref (p); }
  template <typename T> void operator() (T *p) const { g_object_unref (p); }
};

/* An owned reference: Ref<GstBuffer>, Ref<GstElement>, Ref<ExifData>, Ref<VantrelData>. */
template <typename T> using Ref = std::unique_ptr<T, Unref>;

/* Takes a new reference to a GObject for a Ref (NULL stays NULL). */
template <typename T>
Ref<T>
ref_object (T *object)
{
  return Ref<T> (object != nullptr ? static_cast<T *> (g_object_ref (object)) : nullptr);
}

/* Memory from g_malloc () and friends. */
struct Free
{
  void operator() (gpointer p) const { g_free (p); }
};
template <typename T> using Owned = std::unique_ptr<T, Free>;

/* Holds a GstObject's object lock for the scope. */
class ObjectLocker
{
public:
  explicit ObjectLocker (gpointer object) : object_ (GST_OBJECT (object))
  {
    GST_OBJECT_LOCK (object_);
  }
  ~ObjectLocker () { GST_OBJECT_UNLOCK (object_); }
  ObjectLocker (const ObjectLocker &) = delete;
  ObjectLocker &operator= (const ObjectLocker &) = delete;

private:
  GstObject *object_;
};

/* A GValue that is unset at the end of the scope. */
class Value
{
public:
  explicit Value (GType type) { g_value_init (&value_, type); }
  ~Value () { g_value_unset (&value_); }
  Value (const Value &) = delete;
  Value &operator= (const Value &) = delete;

  GValue *get () { return &value_; }
  const GValue *get () const { return &value_; }

private:
  GValue value_ = G_VALUE_INIT;
};

} // namespace vantrel

#endif /* VANTREL_GSTREF_H */
