/* libvantrel tests: reading a frame's EXIF with libexif
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include "exifread.h"

#include <cstring>

#include <gst/check/gstcheck.h>

namespace testsupport {

namespace {

// Loads a JPEG frame's EXIF into libexif and reads single fields back as plain C++ values. Frames,
// buffers and lone segments all go through one loader, and the typed readers then look a field up
// by IFD and tag. Lookups give pointers that still belong to the EXIF data, so it must outlive
// them, while the readers return copies. Multi-byte numbers stay in the byte order of the data
// until a reader decodes them.
ExifEntry *
entry_of (ExifData *exif, ExifIfd ifd, int tag)
{
  return exif_content_get_entry (exif->ifd[ifd], ExifTag (tag));
}

// The check ends the test on a missing field, so callers may use the entry without testing for
// NULL.
ExifEntry *
required (ExifData *exif, ExifIfd ifd, int tag)
{
  ExifEntry *entry = entry_of (exif, ifd, tag);
  fail_unless (entry != nullptr, "EXIF field 0x%04x missing from IFD %d", tag, int (ifd));
  return entry;
}

// Adds degrees, minutes / 60 and seconds / 3600, then takes the sign from the Ref field: 48, 51,
// 30 gives about 48.8583, or -48.8583 when the Ref equals @negative.
gdouble
coordinate (ExifData *exif, int ref_tag, int tag, const char *negative)
{
  const std::string ref = exif_string (exif, EXIF_IFD_GPS, ref_tag);
  ExifEntry *entry = required (exif, EXIF_IFD_GPS, tag);
  // Indexes 0 to 2 are read below.
  fail_unless_equals_int (entry->components, 3);
  const gdouble value = exif_rational (exif, EXIF_IFD_GPS, tag, 0) +
                        exif_rational (exif, EXIF_IFD_GPS, tag, 1) / 60.0 +
                        exif_rational (exif, EXIF_IFD_GPS, tag, 2) / 3600.0;
  return ref == negative ? -value : value;
}

} // namespace

Exif
read_exif (const Bytes &frame)
{
  Exif exif (exif_data_new ());
  fail_unless (exif != nullptr);
  // The options are single bits, so shifting visits each one in turn. They must be cleared before
  // the load, because that is when libexif acts on them.
  for (unsigned option = EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS;
       option <= EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE; option <<= 1)
    exif_data_unset_option (exif.get (), ExifDataOption (option));
  if (!frame.empty ())
    exif_data_load_data (exif.get (), frame.data (), frame.size ());
  return exif;
}

Exif
read_exif_segment (const guint8 *segment, gsize size)
{
  // The segment already carries its marker and length, so it goes in as it is, straight after SOI.
  return read_exif (cat ({ soi (), Bytes (segment, segment + size), sof (8, 8), sos (), scan () }));
}

Exif
read_exif (GstBuffer *frame)
{
  return read_exif (bytes_of (frame));
}

bool
exif_has (ExifData *exif, ExifIfd ifd, int tag)
{
  return entry_of (exif, ifd, tag) != nullptr;
}

guint
exif_count (ExifData *exif, ExifIfd ifd)
{
  return exif->ifd[ifd]->count;
}

std::string
exif_string (ExifData *exif, ExifIfd ifd, int tag, bool *present)
{
  ExifEntry *entry = entry_of (exif, ifd, tag);
  // Set before the early return, so that the caller can tell an absent field from an empty one.
  if (present != nullptr)
    *present = entry != nullptr;
  if (entry == nullptr)
    return "";
  fail_unless_equals_int (entry->format, EXIF_FORMAT_ASCII);
  const char *text = reinterpret_cast<const char *> (entry->data);
  // Stops at the first NUL but never reads past the entry, whose data need not end in one.
  return std::string (text, strnlen (text, entry->size));
}

ExifRational
exif_rational_parts (ExifData *exif, ExifIfd ifd, int tag, guint index)
{
  ExifEntry *entry = required (exif, ifd, tag);
  fail_unless_equals_int (entry->format, EXIF_FORMAT_RATIONAL);
  fail_unless (index < entry->components, "field 0x%04x has %lu values", tag, entry->components);
  // A RATIONAL is two 32-bit numbers, 8 bytes in all, so index 2 starts at byte 16; the check
  // above keeps the read inside the entry.
  return exif_get_rational (entry->data + 8 * index, exif_data_get_byte_order (exif));
}

gdouble
exif_rational (ExifData *exif, ExifIfd ifd, int tag, guint index)
{
  const ExifRational r = exif_rational_parts (exif, ifd, tag, index);
  fail_unless (r.denominator != 0, "field 0x%04x has a zero denominator", tag);
  return gdouble (r.numerator) / gdouble (r.denominator);
}

guint32
exif_uint (ExifData *exif, ExifIfd ifd, int tag)
{
  ExifEntry *entry = required (exif, ifd, tag);
  fail_unless (entry->components >= 1);
  const ExifByteOrder order = exif_data_get_byte_order (exif);
  // A SHORT is widened to 32 bits; a format that is neither SHORT nor LONG fails at the next
  // check.
  if (entry->format == EXIF_FORMAT_SHORT)
    return exif_get_short (entry->data, order);
  fail_unless_equals_int (entry->format, EXIF_FORMAT_LONG);
  return exif_get_long (entry->data, order);
}

Bytes
exif_bytes (ExifData *exif, ExifIfd ifd, int tag)
{
  ExifEntry *entry = required (exif, ifd, tag);
  fail_unless (entry->format == EXIF_FORMAT_UNDEFINED || entry->format == EXIF_FORMAT_BYTE,
      "field 0x%04x has format %d", tag, int (entry->format));
  // Both formats use one byte per component, so no byte order applies.
  return Bytes (entry->data, entry->data + entry->size);
}

gdouble
exif_latitude (ExifData *exif)
{
  return coordinate (exif, EXIF_TAG_GPS_LATITUDE_REF, EXIF_TAG_GPS_LATITUDE, "S");
}

gdouble
exif_longitude (ExifData *exif)
{
  return coordinate (exif, EXIF_TAG_GPS_LONGITUDE_REF, EXIF_TAG_GPS_LONGITUDE, "W");
}

} // namespace testsupport
