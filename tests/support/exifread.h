/* libvantrel tests: reading a frame's EXIF with libexif
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 *
 * One way to read EXIF for every suite: libexif loads with all of its options
 * off, because its default fix-ups on load would add the fields EXIF calls
 * mandatory and hide what was really written. The helpers fail the running
 * test when a field has the wrong format.
 */

#ifndef VANTREL_TESTS_EXIFREAD_H
#define VANTREL_TESTS_EXIFREAD_H

#include "jpegbytes.h"

#include "gstref.h"

#include <gst/gst.h>
#include <libexif/exif-data.h>

#include <string>

namespace testsupport {

using Exif = vantrel::Ref<ExifData>;

/* The EXIF of a whole JPEG frame (its first EXIF APP1), never NULL; the
 * IFDs are empty when the frame has none. */
Exif read_exif (const Bytes &frame);
Exif read_exif (GstBuffer *frame);
/* The EXIF of one APP1 segment, marker and length included, in a minimal
 * frame around it. */
Exif read_exif_segment (const guint8 *segment, gsize size);

/* Whether the IFD holds the field. */
bool exif_has (ExifData *exif, ExifIfd ifd, int tag);
/* How many fields the IFD holds. */
guint exif_count (ExifData *exif, ExifIfd ifd);
/* An ASCII field without its NUL; "" when absent (@present says which). */
std::string exif_string (ExifData *exif, ExifIfd ifd, int tag, bool *present = nullptr);
/* Component @index of a RATIONAL field as a double; the field must exist. */
gdouble exif_rational (ExifData *exif, ExifIfd ifd, int tag, guint index = 0);
/* The numerator and denominator of component @index of a RATIONAL field. */
ExifRational exif_rational_parts (ExifData *exif, ExifIfd ifd, int tag, guint index = 0);
/* A SHORT or LONG field's first value; the field must exist. */
guint32 exif_uint (ExifData *exif, ExifIfd ifd, int tag);
/* An UNDEFINED or BYTE field's bytes; the field must exist. */
Bytes exif_bytes (ExifData *exif, ExifIfd ifd, int tag);

/* The GPS latitude or longitude in signed degrees, from its Ref and its
 * degrees, minutes and seconds; the fields must exist. */
gdouble exif_latitude (ExifData *exif);
gdouble exif_longitude (ExifData *exif);

} // namespace testsupport

#endif /* VANTREL_TESTS_EXIFREAD_H */
