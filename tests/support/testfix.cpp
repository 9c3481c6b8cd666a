/* libvantrel tests: stand-in geolocation objects
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#include "testfix.h"

#include <gst/gst.h>

#include <cfloat>

namespace {

// Defines two GObject types with the same four geolocation properties, which differ only in
// whether a write notifies. Both class initialisers go through fix_class_init (), which installs
// one shared set of handlers and the properties. The handlers reach an instance's values through
// the common FixInstance layout and hold its mutex for each single property access. test_set_fix
// () fills an object through its properties.
enum
{
  // GObject reserves property id 0, so the real ids start at 1.
  PROP_0,
  PROP_POS,
  PROP_HEADING,
  PROP_VALID_POS,
  PROP_VALID_HEADING,
};

/* What both stand-ins hold, guarded by @lock so that any thread may write. */
struct FixValues
{
  GMutex lock;
  gdouble pos[2];
  gdouble heading;
  gboolean valid_pos;
  gboolean valid_heading;
};

void
values_set (FixValues &v, GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  // Notification is emitted after the setter has returned, so a notify handler may read the
  // properties back without deadlocking on this non-recursive mutex.
  g_mutex_lock (&v.lock);
  switch (id) {
    case PROP_POS:
      // An array of any other length leaves the old position in place. Both coordinates change
      // under one lock, so a reader never gets a new latitude with an old longitude.
      if (gst_value_array_get_size (value) == 2) {
        v.pos[0] = g_value_get_double (gst_value_array_get_value (value, 0));
        v.pos[1] = g_value_get_double (gst_value_array_get_value (value, 1));
      }
      break;
    case PROP_HEADING:
      v.heading = g_value_get_double (value);
      break;
    case PROP_VALID_POS:
      v.valid_pos = g_value_get_boolean (value);
      break;
    case PROP_VALID_HEADING:
      v.valid_heading = g_value_get_boolean (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
      break;
  }
  g_mutex_unlock (&v.lock);
}

void
values_get (FixValues &v, GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  g_mutex_lock (&v.lock);
  switch (id) {
    case PROP_POS:
      for (gdouble d : v.pos) {
        // The array takes a copy of the element, so the local value is unset on each round.
        GValue element = G_VALUE_INIT;
        g_value_init (&element, G_TYPE_DOUBLE);
        g_value_set_double (&element, d);
        gst_value_array_append_value (value, &element);
        g_value_unset (&element);
      }
      break;
    case PROP_HEADING:
      g_value_set_double (value, v.heading);
      break;
    case PROP_VALID_POS:
      g_value_set_boolean (value, v.valid_pos);
      break;
    case PROP_VALID_HEADING:
      g_value_set_boolean (value, v.valid_heading);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
      break;
  }
  g_mutex_unlock (&v.lock);
}

void
install_properties (GObjectClass *klass, GParamFlags extra)
{
  const GParamFlags flags = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | extra);
  // The limits admit every finite double, so an out-of-range latitude such as 95.0 is stored as
  // given and not clamped to 90.
  g_object_class_install_property (klass, PROP_POS,
      gst_param_spec_array ("geolocation-pos", "Position", "Latitude and longitude",
          g_param_spec_double ("coordinate", "Coordinate", "Degrees", -DBL_MAX, DBL_MAX, 0.0,
              GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)),
          flags));
  g_object_class_install_property (klass, PROP_HEADING,
      g_param_spec_double (
          "geolocation-heading", "Heading", "Degrees from north", -DBL_MAX, DBL_MAX, 0.0, flags));
  g_object_class_install_property (klass, PROP_VALID_POS,
      g_param_spec_boolean (
          "geolocation-valid-pos", "Valid position", "Position is valid", FALSE, flags));
  g_object_class_install_property (klass, PROP_VALID_HEADING,
      g_param_spec_boolean (
          "geolocation-valid-heading", "Valid heading", "Heading is valid", FALSE, flags));
}

/* Both stand-ins are a GObject followed by the values: one set of handlers
 * serves them. */
struct FixInstance
{
  // Must stay first: the handlers receive a GObject pointer and cast it to this struct.
  GObject parent;
  FixValues values;
};

FixValues &
values_of (GObject *object)
{
  // Valid only because both instance structs begin with a FixInstance, so all three share one
  // address. A member placed before it in either would break the shared handlers.
  return reinterpret_cast<FixInstance *> (object)->values;
}

void
fix_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  values_set (values_of (object), object, id, value, pspec);
}

void
fix_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  values_get (values_of (object), object, id, value, pspec);
}

void
fix_finalize (GObject *object)
{
  // Matches the g_mutex_init () in each instance initialiser; the values own nothing else.
  g_mutex_clear (&values_of (object).lock);
  // Chains up to GObject directly, since the parent class pointers that G_DEFINE_TYPE makes are
  // separate for each type. This holds while both types derive straight from G_TYPE_OBJECT.
  G_OBJECT_CLASS (g_type_class_peek (G_TYPE_OBJECT))->finalize (object);
}

void
fix_class_init (GObjectClass *klass, GParamFlags extra)
{
  klass->set_property = fix_set_property;
  klass->get_property = fix_get_property;
  klass->finalize = fix_finalize;
  install_properties (klass, extra);
}

} // namespace

struct _TestFix
{
  FixInstance fix;
};

struct _TestExplicitFix
{
  FixInstance fix;
};

G_DEFINE_TYPE (TestFix, test_fix, G_TYPE_OBJECT)
G_DEFINE_TYPE (TestExplicitFix, test_explicit_fix, G_TYPE_OBJECT)

static void
test_fix_class_init (TestFixClass *klass)
{
  fix_class_init (G_OBJECT_CLASS (klass), GParamFlags (0));
}

static void
test_fix_init (TestFix *self)
{
  // GObject zero-fills new instances, so the numbers start at 0.0 and the flags at FALSE, matching
  // the declared defaults; only the mutex needs setting up.
  g_mutex_init (&self->fix.values.lock);
}

static void
test_explicit_fix_class_init (TestExplicitFixClass *klass)
{
  // This flag stops GObject from notifying on a write, and values_set () emits nothing itself.
  fix_class_init (G_OBJECT_CLASS (klass), G_PARAM_EXPLICIT_NOTIFY);
}

static void
test_explicit_fix_init (TestExplicitFix *self)
{
  g_mutex_init (&self->fix.values.lock);
}

void
test_set_fix (gpointer fix, gdouble latitude, gdouble longitude, gboolean valid_pos,
    gdouble heading, gboolean valid_heading)
{
  vantrel::set_position (fix, latitude, longitude);
  // The setter runs once per property and locks each time, so a reader in another thread can see
  // the new heading while the flags are still old.
  g_object_set (fix, "geolocation-heading", heading, "geolocation-valid-pos", valid_pos,
      "geolocation-valid-heading", valid_heading, NULL);
}
