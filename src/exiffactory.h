/* libvantrel: device identity for EXIF tagging
 * Copyright (C) 2026 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef VANTREL_EXIF_FACTORY_H
#define VANTREL_EXIF_FACTORY_H

#include <glib-object.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#ifndef VANTREL_API
#define VANTREL_API __attribute__ ((visibility ("default")))
#endif

#define EXIF_TYPE_FACTORY (exif_factory_get_type ())
#define EXIF_FACTORY(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), EXIF_TYPE_FACTORY, ExifFactory))
#define EXIF_FACTORY_CLASS(klass)                                                                  \
  (G_TYPE_CHECK_CLASS_CAST ((klass), EXIF_TYPE_FACTORY, ExifFactoryClass))
#define EXIF_IS_FACTORY(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), EXIF_TYPE_FACTORY))
#define EXIF_IS_FACTORY_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), EXIF_TYPE_FACTORY))
#define EXIF_FACTORY_GET_CLASS(obj)                                                                \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), EXIF_TYPE_FACTORY, ExifFactoryClass))

typedef struct _ExifFactory ExifFactory;
typedef struct _ExifFactoryClass ExifFactoryClass;
typedef struct _ExifFactoryPrivate ExifFactoryPrivate;

/**
 * ExifFactory:
 *
 * Holds the identity of a device (manufacturer, model, software version,
 * serial number) and makes "exifmux" elements that carry it as tags.
 * Its properties may be read and written from any thread.
 */
struct _ExifFactory
{
  GObject parent_instance;

  /*< private >*/
  ExifFactoryPrivate *priv;
};

struct _ExifFactoryClass
{
  GObjectClass parent_class;
};

VANTREL_API GType exif_factory_get_type (void) G_GNUC_CONST;

VANTREL_API ExifFactory *exif_factory_new (void);

VANTREL_API GstElement *exif_factory_create (ExifFactory *factory);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (ExifFactory, g_object_unref)

G_END_DECLS

#endif /* VANTREL_EXIF_FACTORY_H */
