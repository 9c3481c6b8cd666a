/* exifmux: EXIF block encoder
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

#include "exifblock.h"

#include <libexif/exif-data.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr ExifByteOrder ORDER = EXIF_BYTE_ORDER_INTEL;

/* Seconds of arc are written in millionths: 1e-6" is below 3e-10 degrees. */
constexpr std::int64_t MICRO_ARCSEC_PER_DEGREE = 3600LL * 1000000LL;
constexpr guint32 ALTITUDE_DENOMINATOR = 1000;
constexpr guint32 DIRECTION_DENOMINATOR = 1000000;

struct ExifDataUnref
{
  void operator() (ExifData *data) const { exif_data_unref (data); }
};
struct ExifMemUnref
{
  void operator() (ExifMem *mem) const { exif_mem_unref (mem); }
};
struct ExifEntryUnref
{
  void operator() (ExifEntry *entry) const { exif_entry_unref (entry); }
};

using ExifDataPtr = std::unique_ptr<ExifData, ExifDataUnref>;
using ExifMemPtr = std::unique_ptr<ExifMem, ExifMemUnref>;
using ExifEntryPtr = std::unique_ptr<ExifEntry, ExifEntryUnref>;

/* Builds one IFD's entries. Entries must be added in ascending tag order:
 * libexif writes them as added, and readers expect sorted IFDs. */
class IfdWriter
{
public:
  IfdWriter (ExifMem *mem, ExifContent *content) : mem_ (mem), content_ (content) {}

  bool ascii (ExifTag tag, const std::string &value)
  {
    const gsize size = value.size () + 1;
    guint8 *data = add (tag, EXIF_FORMAT_ASCII, size, size);
    if (data == nullptr)
      return false;
    std::memcpy (data, value.c_str (), size);
    return true;
  }

  bool bytes (ExifTag tag, std::initializer_list<guint8> values)
  {
    guint8 *data = add (tag, EXIF_FORMAT_BYTE, values.size (), values.size ());
    if (data == nullptr)
      return false;
    std::copy (values.begin (), values.end (), data);
    return true;
  }

  bool rationals (ExifTag tag, std::initializer_list<ExifRational> values)
  {
    const gsize unit = exif_format_get_size (EXIF_FORMAT_RATIONAL);
    guint8 *data = add (tag, EXIF_FORMAT_RATIONAL, values.size (), values.size () * unit);
    if (data == nullptr)
      return false;
    for (const ExifRational &value : values) {
      exif_set_rational (data, ORDER, value);
      data += unit;
    }
    return true;
  }

private:
  guint8 *add (ExifTag tag, ExifFormat format, gsize components, gsize size)
  {
    ExifEntryPtr entry (exif_entry_new_mem (mem_));
    if (!entry)
      return nullptr;
    auto *data = static_cast<guint8 *> (exif_mem_alloc (mem_, size));
    if (data == nullptr)
      return nullptr;
    /* The entry frees its data with the same allocator. */
    entry->data = data;
    entry->size = size;
    entry->tag = tag;
    entry->format = format;
    entry->components = components;
    exif_content_add_entry (content_, entry.get ());
    return data;
  }

  ExifMem *mem_;
  ExifContent *content_;
};

/* Degrees, minutes and seconds of |value|, from one integer count of
 * millionths of a second so that no rounding carries into 60. */
bool
write_coordinate (IfdWriter &gps, ExifTag ref_tag, ExifTag value_tag, double value,
    const char *positive, const char *negative)
{
  const std::int64_t total = std::llround (std::fabs (value) * double (MICRO_ARCSEC_PER_DEGREE));
  const auto degrees = guint32 (total / MICRO_ARCSEC_PER_DEGREE);
  const std::int64_t rest = total % MICRO_ARCSEC_PER_DEGREE;
  const auto minutes = guint32 (rest / (60LL * 1000000LL));
  const auto micro_seconds = guint32 (rest % (60LL * 1000000LL));

  return gps.ascii (ref_tag, value < 0 ? negative : positive) &&
         gps.rationals (value_tag, { { degrees, 1 }, { minutes, 1 }, { micro_seconds, 1000000 } });
}

/* Returns the TIFF block with its "Exif\0\0" header, as libexif saves it. */
bool
encode_once (const ExifBlockFields &fields, const std::string strings[4], std::string &out)
{
  ExifMemPtr mem (exif_mem_new_default ());
  if (!mem)
    return false;
  ExifDataPtr exif (exif_data_new_mem (mem.get ()));
  if (!exif)
    return false;
  exif_data_set_byte_order (exif.get (), ORDER);
  exif_data_set_data_type (exif.get (), EXIF_DATA_TYPE_COMPRESSED);
  /* Otherwise libexif adds the fields the standard calls mandatory; we write
   * only the fields whose source is present. */
  exif_data_unset_option (exif.get (), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);

  IfdWriter ifd0 (mem.get (), exif->ifd[EXIF_IFD_0]);
  IfdWriter exif_ifd (mem.get (), exif->ifd[EXIF_IFD_EXIF]);
  IfdWriter gps (mem.get (), exif->ifd[EXIF_IFD_GPS]);

  bool ok = true;
  if (fields.make != nullptr)
    ok = ok && ifd0.ascii (EXIF_TAG_MAKE, strings[0]);
  if (fields.model != nullptr)
    ok = ok && ifd0.ascii (EXIF_TAG_MODEL, strings[1]);
  if (fields.software != nullptr)
    ok = ok && ifd0.ascii (EXIF_TAG_SOFTWARE, strings[2]);

  if (fields.date_time_original != nullptr)
    ok = ok && exif_ifd.ascii (EXIF_TAG_DATE_TIME_ORIGINAL, fields.date_time_original);
  if (fields.body_serial_number != nullptr)
    ok = ok && exif_ifd.ascii (EXIF_TAG_BODY_SERIAL_NUMBER, strings[3]);

  const bool latitude = fields.has_latitude && exif_block_latitude_is_valid (fields.latitude);
  const bool longitude = fields.has_longitude && exif_block_longitude_is_valid (fields.longitude);
  const bool altitude = fields.has_altitude && exif_block_altitude_is_valid (fields.altitude);
  const bool direction =
      fields.has_img_direction && exif_block_img_direction_is_valid (fields.img_direction);

  if (latitude || longitude || altitude || direction)
    ok = ok && gps.bytes (ExifTag (EXIF_TAG_GPS_VERSION_ID), { 2, 3, 0, 0 });
  if (latitude)
    ok = ok && write_coordinate (gps, ExifTag (EXIF_TAG_GPS_LATITUDE_REF),
                   ExifTag (EXIF_TAG_GPS_LATITUDE), fields.latitude, "N", "S");
  if (longitude)
    ok = ok && write_coordinate (gps, ExifTag (EXIF_TAG_GPS_LONGITUDE_REF),
                   ExifTag (EXIF_TAG_GPS_LONGITUDE), fields.longitude, "E", "W");
  if (altitude) {
    const auto millimetres =
        guint32 (std::llround (std::fabs (fields.altitude) * ALTITUDE_DENOMINATOR));
    ok =
        ok &&
        gps.bytes (ExifTag (EXIF_TAG_GPS_ALTITUDE_REF), { guint8 (fields.altitude < 0 ? 1 : 0) }) &&
        gps.rationals (ExifTag (EXIF_TAG_GPS_ALTITUDE), { { millimetres, ALTITUDE_DENOMINATOR } });
  }
  if (direction) {
    const auto value = guint32 (std::llround (fields.img_direction * DIRECTION_DENOMINATOR));
    ok = ok && gps.ascii (ExifTag (EXIF_TAG_GPS_IMG_DIRECTION_REF), "T") &&
         gps.rationals (ExifTag (EXIF_TAG_GPS_IMG_DIRECTION), { { value, DIRECTION_DENOMINATOR } });
  }
  if (!ok)
    return false;

  unsigned char *data = nullptr;
  unsigned int size = 0;
  exif_data_save_data (exif.get (), &data, &size);
  if (data == nullptr)
    return false;
  out.assign (reinterpret_cast<const char *> (data), size);
  exif_mem_free (mem.get (), data);
  return out.size () >= 6 && std::memcmp (out.data (), "Exif\0", 6) == 0;
}

/* Cuts at least @excess bytes off the end of @value without splitting a
 * UTF-8 sequence. */
void
shorten (std::string &value, gsize excess)
{
  gsize keep = value.size () > excess ? value.size () - excess : 0;
  while (keep > 0 && (guint8 (value[keep]) & 0xc0) == 0x80)
    keep--;
  value.resize (keep);
}

} // namespace

gboolean
exif_block_latitude_is_valid (gdouble latitude)
{
  return std::isfinite (latitude) && std::fabs (latitude) <= 90.0;
}

gboolean
exif_block_longitude_is_valid (gdouble longitude)
{
  return std::isfinite (longitude) && std::fabs (longitude) <= 180.0;
}

gboolean
exif_block_altitude_is_valid (gdouble altitude)
{
  return std::isfinite (altitude) && std::fabs (altitude) * ALTITUDE_DENOMINATOR <= G_MAXUINT32;
}

gboolean
exif_block_img_direction_is_valid (gdouble direction)
{
  return std::isfinite (direction) && direction >= 0.0 && direction <= 360.0;
}

guint8 *
exif_block_encode (const ExifBlockFields *fields, gsize *size, gboolean *shortened)
{
  g_return_val_if_fail (fields != nullptr, nullptr);
  g_return_val_if_fail (size != nullptr, nullptr);

  if (shortened != nullptr)
    *shortened = FALSE;

  std::string strings[4];
  const gchar *sources[4] = { fields->make, fields->model, fields->software,
    fields->body_serial_number };
  for (int i = 0; i < 4; i++)
    if (sources[i] != nullptr)
      strings[i] = sources[i];

  std::string block;
  /* Each round removes at least the excess from the longest string, so a
   * handful of rounds reach the limit; the bound only guards the loop. */
  for (int round = 0;; round++) {
    if (!encode_once (*fields, strings, block))
      return nullptr;
    if (block.size () <= EXIF_BLOCK_MAX_PAYLOAD)
      break;

    std::string *longest = &strings[0];
    for (std::string &s : strings)
      if (s.size () > longest->size ())
        longest = &s;
    if (longest->empty () || round == 16)
      return nullptr;
    shorten (*longest, block.size () - EXIF_BLOCK_MAX_PAYLOAD);
    if (shortened != nullptr)
      *shortened = TRUE;
  }

  const gsize length = block.size () + 2;
  auto *segment = static_cast<guint8 *> (g_malloc (length + 2));
  segment[0] = 0xff;
  segment[1] = 0xe1;
  segment[2] = guint8 (length >> 8);
  segment[3] = guint8 (length & 0xff);
  std::memcpy (segment + 4, block.data (), block.size ());
  *size = length + 2;
  return segment;
}
