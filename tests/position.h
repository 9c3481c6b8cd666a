/* libvantrel tests: writing a position pair into a geolocation object
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef VANTREL_TESTS_POSITION_H
#define VANTREL_TESTS_POSITION_H

#include <gst/gst.h>

/* Sets "geolocation-pos" of @object (a VantrelData, or any object with that
 * property) to the pair {@latitude, @longitude}. */
static inline void
test_set_position (gpointer object, gdouble latitude, gdouble longitude)
{
  GValue pair = G_VALUE_INIT, element = G_VALUE_INIT;
  g_value_init (&pair, GST_TYPE_ARRAY);
  g_value_init (&element, G_TYPE_DOUBLE);
  g_value_set_double (&element, latitude);
  gst_value_array_append_value (&pair, &element);
  g_value_set_double (&element, longitude);
  gst_value_array_append_value (&pair, &element);
  g_object_set_property (G_OBJECT (object), "geolocation-pos", &pair);
  g_value_unset (&element);
  g_value_unset (&pair);
}

#endif /* VANTREL_TESTS_POSITION_H */
