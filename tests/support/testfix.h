/* libvantrel tests: stand-in geolocation objects
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 *
 * "exifmux" takes any object with the four fix properties, not only a
 * VantrelData. TestFix has them with ordinary notification (every write
 * notifies); TestExplicitFix installs them with G_PARAM_EXPLICIT_NOTIFY and
 * never notifies, so that a reader must read it again at every frame.
 */

#ifndef VANTREL_TESTS_TESTFIX_H
#define VANTREL_TESTS_TESTFIX_H

#include "position.h"

#include <glib-object.h>

G_BEGIN_DECLS

#define TEST_TYPE_FIX (test_fix_get_type ())
G_DECLARE_FINAL_TYPE (TestFix, test_fix, TEST, FIX, GObject)

#define TEST_TYPE_EXPLICIT_FIX (test_explicit_fix_get_type ())
G_DECLARE_FINAL_TYPE (TestExplicitFix, test_explicit_fix, TEST, EXPLICIT_FIX, GObject)

G_END_DECLS

/* Writes all four properties of @fix (a VantrelData or either stand-in):
 * the position pair first, then heading and flags in one g_object_set. */
void test_set_fix (gpointer fix, gdouble latitude, gdouble longitude, gboolean valid_pos,
    gdouble heading, gboolean valid_heading);

#endif /* VANTREL_TESTS_TESTFIX_H */
