/* libvantrel: writing a position pair into a geolocation object
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 *
 * Header-only, for the examples, the benchmarks and the tests.
 */

#ifndef VANTREL_POSITION_H
#define VANTREL_POSITION_H

#include "gstref.h"

#include <gst/gst.h>

namespace vantrel {

/* Sets "geolocation-pos" of @object (a VantrelData, or any object with that
 * property) to the pair {@latitude, @longitude}. */
inline void
set_position (gpointer object, gdouble latitude, gdouble longitude)
{
  Value pair (GST_TYPE_ARRAY);
  Value coordinate (G_TYPE_DOUBLE);
  g_value_set_double (coordinate.get (), latitude);
  gst_value_array_append_value (pair.get (), coordinate.get ());
  g_value_set_double (coordinate.get (), longitude);
  gst_value_array_append_value (pair.get (), coordinate.get ());
  g_object_set_property (G_OBJECT (object), "geolocation-pos", pair.get ());
}

} // namespace vantrel

#endif /* VANTREL_POSITION_H */
