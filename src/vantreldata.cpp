/* libvantrel: a geolocation fix shared between threads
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
 * SECTION:vantreldata
 * @title: VantrelData
 * @short_description: a geolocation fix that any thread may read and write
 *
 * A #VantrelData holds the latest fix of a position receiver: the pair
 * "geolocation-pos" (latitude, then longitude), the "geolocation-heading"
 * (0 to 360) and a validity flag for each. The library never interprets
 * them; the values and their flags are independent, and keeping them in
 * step is the writer's business.
 *
 * A fix that was never written reads as the pair {-G_MAXDOUBLE,
 * -G_MAXDOUBLE}, heading 0 and both flags %FALSE.
 */

#include "vantreldata.h"

#include <gst/gst.h>

#include <cfloat>

struct _VantrelDataPrivate
{
  /* Guards every field below: shared for property reads, exclusive for
   * writes. The pair is read and written under one hold, so no reader sees
   * half of an update. */
  GRWLock lock;
  gboolean valid_pos;
  gboolean valid_heading;
  gdouble pos[2];
  gdouble heading;
};

enum
{
  PROP_0,
  PROP_GEOLOCATION_POS,
  PROP_GEOLOCATION_HEADING,
  PROP_GEOLOCATION_VALID_POS,
  PROP_GEOLOCATION_VALID_HEADING,
};

G_DEFINE_TYPE_WITH_PRIVATE (VantrelData, vantrel_data, G_TYPE_OBJECT)

static void
vantrel_data_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  VantrelDataPrivate *priv = VANTREL_DATA (object)->priv;
  g_autoptr (GRWLockWriterLocker) locker = g_rw_lock_writer_locker_new (&priv->lock);

  /* Ranges and element types were checked against the specs by GObject before
   * the value got here. */
  switch (prop_id) {
    case PROP_GEOLOCATION_POS:
      /* Anything but a pair is not a position: keep the one we have. */
      if (gst_value_array_get_size (value) != 2)
        break;
      priv->pos[0] = g_value_get_double (gst_value_array_get_value (value, 0));
      priv->pos[1] = g_value_get_double (gst_value_array_get_value (value, 1));
      break;
    case PROP_GEOLOCATION_HEADING:
      priv->heading = g_value_get_double (value);
      break;
    case PROP_GEOLOCATION_VALID_POS:
      priv->valid_pos = g_value_get_boolean (value);
      break;
    case PROP_GEOLOCATION_VALID_HEADING:
      priv->valid_heading = g_value_get_boolean (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
vantrel_data_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  VantrelDataPrivate *priv = VANTREL_DATA (object)->priv;
  g_autoptr (GRWLockReaderLocker) locker = g_rw_lock_reader_locker_new (&priv->lock);

  switch (prop_id) {
    case PROP_GEOLOCATION_POS: {
      /* Appended after whatever the value holds; g_object_get () hands us an
       * empty array, so callers get exactly {latitude, longitude}. */
      GValue element = G_VALUE_INIT;
      g_value_init (&element, G_TYPE_DOUBLE);
      for (gdouble coordinate : priv->pos) {
        g_value_set_double (&element, coordinate);
        gst_value_array_append_value (value, &element);
      }
      g_value_unset (&element);
      break;
    }
    case PROP_GEOLOCATION_HEADING:
      g_value_set_double (value, priv->heading);
      break;
    case PROP_GEOLOCATION_VALID_POS:
      g_value_set_boolean (value, priv->valid_pos);
      break;
    case PROP_GEOLOCATION_VALID_HEADING:
      g_value_set_boolean (value, priv->valid_heading);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
vantrel_data_finalize (GObject *object)
{
  VantrelDataPrivate *priv = VANTREL_DATA (object)->priv;

  g_rw_lock_clear (&priv->lock);

  G_OBJECT_CLASS (vantrel_data_parent_class)->finalize (object);
}

static void
vantrel_data_class_init (VantrelDataClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  const auto flags = static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

  gobject_class->set_property = vantrel_data_set_property;
  gobject_class->get_property = vantrel_data_get_property;
  gobject_class->finalize = vantrel_data_finalize;

  /**
   * VantrelData:geolocation-pos: (skip)
   *
   * The position as a #GstValueArray of two doubles, latitude then
   * longitude. Bindings reach it through its #GValue, which PyGObject's
   * GStreamer overrides convert to and from Gst.ValueArray; described
   * through introspection, it would be taken for an object.
   */
  g_object_class_install_property (gobject_class, PROP_GEOLOCATION_POS,
      gst_param_spec_array ("geolocation-pos", "geolocation position",
          "Geolocation position ('<latitude, longitude>')",
          g_param_spec_double ("geolocation-pos-value", "geolocation position value",
              "Value for latitude or longitude", -DBL_MAX, DBL_MAX, -DBL_MAX, flags),
          flags));
  g_object_class_install_property (gobject_class, PROP_GEOLOCATION_HEADING,
      g_param_spec_double ("geolocation-heading", "Geolocation heading", "Geolocation heading", 0.0,
          360.0, 0.0, flags));
  g_object_class_install_property (gobject_class, PROP_GEOLOCATION_VALID_POS,
      g_param_spec_boolean ("geolocation-valid-pos", "Geolocation valid position",
          "Geolocation valid position", FALSE, flags));
  g_object_class_install_property (gobject_class, PROP_GEOLOCATION_VALID_HEADING,
      g_param_spec_boolean ("geolocation-valid-heading", "Geolocation valid heading",
          "Geolocation valid heading", FALSE, flags));
}

static void
vantrel_data_init (VantrelData *self)
{
  self->priv = static_cast<VantrelDataPrivate *> (vantrel_data_get_instance_private (self));
  g_rw_lock_init (&self->priv->lock);
  self->priv->valid_pos = FALSE;
  self->priv->valid_heading = FALSE;
  self->priv->pos[0] = -DBL_MAX;
  self->priv->pos[1] = -DBL_MAX;
  self->priv->heading = 0.0;
}

/**
 * vantrel_data_new:
 *
 * Makes a holder with no fix: position {-G_MAXDOUBLE, -G_MAXDOUBLE}, heading
 * 0, both validity flags %FALSE.
 *
 * Returns: (transfer full): a new #VantrelData
 */
VantrelData *
vantrel_data_new (void)
{
  return static_cast<VantrelData *> (g_object_new (VANTREL_TYPE_DATA, NULL));
}
