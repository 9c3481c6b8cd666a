/* libvantrel: device identity for EXIF tagging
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

/**
 * SECTION:exiffactory
 * @title: ExifFactory
 * @short_description: makes "exifmux" elements tagged with the device's identity
 *
 * An #ExifFactory holds four strings that identify the device and, on every
 * call of exif_factory_create(), makes a new "exifmux" element that carries
 * them as tags:
 *
 * | property            | tag                   |
 * |---------------------|-----------------------|
 * | "device-make"       | "device-manufacturer" |
 * | "device-model"      | "device-model"        |
 * | "device-software"   | "application-name"    |
 * | "device-serial-num" | "exif-mux-serial"     |
 */

#include "exiffactory.h"

#include <gst/gst.h>

/* Precondition reports name the function by its C name, as they would in a C
 * library; the C++ default is the full signature. */
#undef G_STRFUNC
#define G_STRFUNC (__func__)

struct _ExifFactoryPrivate
{
  /* Guards the four strings below: shared for reads and for tagging an
   * element, exclusive for writes. */
  GRWLock lock;
  gchar *make;
  gchar *model;
  gchar *software;
  gchar *serial_num;
};

enum
{
  PROP_0,
  PROP_DEVICE_MAKE,
  PROP_DEVICE_MODEL,
  PROP_DEVICE_SOFTWARE,
  PROP_DEVICE_SERIAL_NUM,
};

G_DEFINE_TYPE_WITH_PRIVATE (ExifFactory, exif_factory, G_TYPE_OBJECT)

/* The string a property id names, or NULL for an id we do not have. The caller
 * holds the lock. */
static gchar **
exif_factory_field (ExifFactoryPrivate *priv, guint prop_id)
{
  switch (prop_id) {
    case PROP_DEVICE_MAKE:
      return &priv->make;
    case PROP_DEVICE_MODEL:
      return &priv->model;
    case PROP_DEVICE_SOFTWARE:
      return &priv->software;
    case PROP_DEVICE_SERIAL_NUM:
      return &priv->serial_num;
    default:
      return NULL;
  }
}

static void
exif_factory_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  ExifFactoryPrivate *priv = EXIF_FACTORY (object)->priv;
  g_autoptr (GRWLockWriterLocker) locker = g_rw_lock_writer_locker_new (&priv->lock);

  gchar **field = exif_factory_field (priv, prop_id);
  if (field == NULL) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    return;
  }

  g_free (*field);
  *field = g_value_dup_string (value);
}

static void
exif_factory_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  ExifFactoryPrivate *priv = EXIF_FACTORY (object)->priv;
  g_autoptr (GRWLockReaderLocker) locker = g_rw_lock_reader_locker_new (&priv->lock);

  gchar **field = exif_factory_field (priv, prop_id);
  if (field == NULL) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    return;
  }

  g_value_set_string (value, *field);
}

static void
exif_factory_finalize (GObject *object)
{
  ExifFactoryPrivate *priv = EXIF_FACTORY (object)->priv;

  g_free (priv->make);
  g_free (priv->model);
  g_free (priv->software);
  g_free (priv->serial_num);
  g_rw_lock_clear (&priv->lock);

  G_OBJECT_CLASS (exif_factory_parent_class)->finalize (object);
}

static void
exif_factory_class_init (ExifFactoryClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  const auto flags = static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

  gobject_class->set_property = exif_factory_set_property;
  gobject_class->get_property = exif_factory_get_property;
  gobject_class->finalize = exif_factory_finalize;

  g_object_class_install_property (gobject_class, PROP_DEVICE_MAKE,
      g_param_spec_string (
          "device-make", "Manufacturer", "Manufacturer of the device", NULL, flags));
  g_object_class_install_property (gobject_class, PROP_DEVICE_MODEL,
      g_param_spec_string ("device-model", "Model", "Model name of the device", NULL, flags));
  g_object_class_install_property (gobject_class, PROP_DEVICE_SOFTWARE,
      g_param_spec_string (
          "device-software", "Software version", "Software version of the device", NULL, flags));
  g_object_class_install_property (gobject_class, PROP_DEVICE_SERIAL_NUM,
      g_param_spec_string (
          "device-serial-num", "Serial number", "Serial number of the device", NULL, flags));
}

static void
exif_factory_init (ExifFactory *self)
{
  self->priv = static_cast<ExifFactoryPrivate *> (exif_factory_get_instance_private (self));
  g_rw_lock_init (&self->priv->lock);
  self->priv->make = NULL;
  self->priv->model = NULL;
  self->priv->software = NULL;
  self->priv->serial_num = NULL;
}

/**
 * exif_factory_new:
 *
 * Makes a factory with no identity set: all four strings are %NULL.
 *
 * Returns: (transfer full): a new #ExifFactory
 */
ExifFactory *
exif_factory_new (void)
{
  return static_cast<ExifFactory *> (g_object_new (EXIF_TYPE_FACTORY, NULL));
}

/**
 * exif_factory_create:
 * @factory: an #ExifFactory
 *
 * Makes a new "exifmux" element and adds, through its #GstTagSetter
 * interface with %GST_TAG_MERGE_REPLACE, one tag for each identity string
 * that is set. The strings are read as one consistent set: a concurrent
 * property write waits until the element is tagged.
 *
 * Returns: (transfer floating) (nullable): the new element, or %NULL when no
 *     "exifmux" element can be made
 */
GstElement *
exif_factory_create (ExifFactory *factory)
{
  g_return_val_if_fail (factory != NULL, NULL);

  GstElement *element = gst_element_factory_make ("exifmux", NULL);
  if (element == NULL)
    return NULL;

  ExifFactoryPrivate *priv = factory->priv;
  GstTagSetter *setter = GST_TAG_SETTER (element);
  g_autoptr (GRWLockReaderLocker) locker = g_rw_lock_reader_locker_new (&priv->lock);

  /* One call per tag: a tag GStreamer refuses must not keep the later ones
   * from being added. */
  if (priv->make != NULL)
    gst_tag_setter_add_tags (
        setter, GST_TAG_MERGE_REPLACE, GST_TAG_DEVICE_MANUFACTURER, priv->make, NULL);
  if (priv->model != NULL)
    gst_tag_setter_add_tags (
        setter, GST_TAG_MERGE_REPLACE, GST_TAG_DEVICE_MODEL, priv->model, NULL);
  if (priv->software != NULL)
    gst_tag_setter_add_tags (
        setter, GST_TAG_MERGE_REPLACE, GST_TAG_APPLICATION_NAME, priv->software, NULL);
  if (priv->serial_num != NULL)
    gst_tag_setter_add_tags (
        setter, GST_TAG_MERGE_REPLACE, "exif-mux-serial", priv->serial_num, NULL);

  return element;
}
