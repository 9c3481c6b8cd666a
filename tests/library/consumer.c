/* libvantrel tests: a C program built against the installed headers alone
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 *
 * Built with the flags pkg-config gives for "vantrel", in strict C, so the
 * public headers must be C-clean. Exits non-zero on any surprise.
 */

#include <vantrel/exiffactory.h>
#include <vantrel/vantreldata.h>

#include <stdio.h>
#include <string.h>

int
main (int argc, char **argv)
{
  ExifFactory *factory;
  VantrelData *data;
  gchar *make = NULL;
  gdouble heading = -1.0;

  gst_init (&argc, &argv);

  factory = exif_factory_new ();
  g_object_set (factory, "device-make", "Consumer Make", NULL);
  g_object_get (factory, "device-make", &make, NULL);
  if (make == NULL || strcmp (make, "Consumer Make") != 0) {
    fprintf (stderr, "device-make read back as %s\n", make ? make : "(null)");
    return 1;
  }
  g_free (make);
  if (!EXIF_IS_FACTORY (factory) || exif_factory_get_type () != EXIF_TYPE_FACTORY)
    return 1;

  data = vantrel_data_new ();
  g_object_set (data, "geolocation-heading", 270.0, NULL);
  g_object_get (data, "geolocation-heading", &heading, NULL);
  if (heading != 270.0 || !VANTREL_IS_DATA (data))
    return 1;

  g_object_unref (data);
  g_object_unref (factory);
  printf ("consumer: ok\n");
  return 0;
}
