/* libvantrel: a geolocation fix shared between threads
 * Copyright (C) 2026 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef VANTREL_VANTREL_DATA_H
#define VANTREL_VANTREL_DATA_H

#include <glib-object.h>

G_BEGIN_DECLS

#ifndef VANTREL_API
#define VANTREL_API __attribute__ ((visibility ("default")))
#endif

#define VANTREL_TYPE_DATA (vantrel_data_get_type ())
#define VANTREL_DATA(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), VANTREL_TYPE_DATA, VantrelData))
#define VANTREL_DATA_CLASS(klass)                                                                  \
  (G_TYPE_CHECK_CLASS_CAST ((klass), VANTREL_TYPE_DATA, VantrelDataClass))
#define VANTREL_IS_DATA(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), VANTREL_TYPE_DATA))
#define VANTREL_IS_DATA_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), VANTREL_TYPE_DATA))
#define VANTREL_DATA_GET_CLASS(obj)                                                                \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), VANTREL_TYPE_DATA, VantrelDataClass))

typedef struct _VantrelData VantrelData;
typedef struct _VantrelDataClass VantrelDataClass;
typedef struct _VantrelDataPrivate VantrelDataPrivate;

/**
 * VantrelData:
 *
 * One geolocation fix: a latitude/longitude pair ("geolocation-pos"), a
 * heading ("geolocation-heading") and a validity flag for each. Any thread
 * may read and write its properties; the pair is always read and written
 * whole.
 */
struct _VantrelData
{
  GObject parent_instance;

  /*< private >*/
  VantrelDataPrivate *priv;
};

struct _VantrelDataClass
{
  GObjectClass parent_class;
};

VANTREL_API GType vantrel_data_get_type (void) G_GNUC_CONST;

VANTREL_API VantrelData *vantrel_data_new (void);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (VantrelData, g_object_unref)

G_END_DECLS

#endif /* VANTREL_VANTREL_DATA_H */
