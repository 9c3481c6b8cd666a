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
void
coordinate_rationals (double value, ExifRational out[3])
{
  const std::int64_t total = std::llround (std::fabs (value) * double (MICRO_ARCSEC_PER_DEGREE));
  const std::int64_t rest = total % MICRO_ARCSEC_PER_DEGREE;
  out[0] = { guint32 (total / MICRO_ARCSEC_PER_DEGREE), 1 };
  out[1] = { guint32 (rest / (60LL * 1000000LL)), 1 };
  out[2] = { guint32 (rest % (60LL * 1000000LL)), 1000000 };
}

ExifRational
altitude_rational (double altitude)
{
  return { guint32 (std::llround (std::fabs (altitude) * ALTITUDE_DENOMINATOR)),
    ALTITUDE_DENOMINATOR };
}

ExifRational
direction_rational (double direction)
{
  return { guint32 (std::llround (direction * DIRECTION_DENOMINATOR)), DIRECTION_DENOMINATOR };
}

bool
write_coordinate (IfdWriter &gps, ExifTag ref_tag, ExifTag value_tag, double value,
    const char *positive, const char *negative)
{
  ExifRational dms[3];
  coordinate_rationals (value, dms);
  return gps.ascii (ref_tag, value < 0 ? negative : positive) &&
         gps.rationals (value_tag, { dms[0], dms[1], dms[2] });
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

    ok =
        ok &&
        gps.bytes (ExifTag (EXIF_TAG_GPS_ALTITUDE_REF), { guint8 (fields.altitude < 0 ? 1 : 0) }) &&
        gps.rationals (ExifTag (EXIF_TAG_GPS_ALTITUDE), { altitude_rational (fields.altitude) });
  }
  if (direction) {
    ok = ok && gps.ascii (ExifTag (EXIF_TAG_GPS_IMG_DIRECTION_REF), "T") &&
         gps.rationals (
             ExifTag (EXIF_TAG_GPS_IMG_DIRECTION), { direction_rational (fields.img_direction) });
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

/* Bounds-checked access to the little-endian TIFF structure of a block that
 * exif_block_encode() made. */
class TiffView
{
public:
  TiffView (guint8 *data, gsize size) : data_ (data), size_ (size) {}

  bool u16 (gsize offset, guint16 &value) const
  {
    if (offset > size_ || size_ - offset < 2)
      return false;
    value = guint16 (data_[offset] | (data_[offset + 1] << 8));
    return true;
  }

  bool u32 (gsize offset, guint32 &value) const
  {
    if (offset > size_ || size_ - offset < 4)
      return false;
    value = guint32 (data_[offset]) | (guint32 (data_[offset + 1]) << 8) |
            (guint32 (data_[offset + 2]) << 16) | (guint32 (data_[offset + 3]) << 24);
    return true;
  }

  guint8 *span (gsize offset, gsize length) const
  {
    if (offset > size_ || size_ - offset < length)
      return nullptr;
    return data_ + offset;
  }

private:
  guint8 *data_;
  gsize size_;
};

/* One GPS IFD entry: where it is, and its type and count. */
struct GpsEntry
{
  gsize offset = 0;
  guint16 type = 0;
  guint32 count = 0;
  bool found = false;
};

/* Rewrites the inline value of an ASCII entry of two characters ("N\0"). */
bool
patch_ref (TiffView &tiff, const GpsEntry &entry, char ref)
{
  guint8 *value = tiff.span (entry.offset + 8, 4);
  if (!entry.found || value == nullptr || entry.type != EXIF_FORMAT_ASCII || entry.count != 2)
    return false;
  value[0] = guint8 (ref);
  value[1] = 0;
  return true;
}

bool
patch_rationals (TiffView &tiff, const GpsEntry &entry, const ExifRational *values, guint32 count)
{
  guint32 offset = 0;
  if (!entry.found || entry.type != EXIF_FORMAT_RATIONAL || entry.count != count ||
      !tiff.u32 (entry.offset + 8, offset))
    return false;
  guint8 *data = tiff.span (offset, 8 * gsize (count));
  if (data == nullptr)
    return false;
  for (guint32 i = 0; i < count; i++)
    exif_set_rational (data + 8 * i, ORDER, values[i]);
  return true;
}

} // namespace

gboolean
exif_block_update_gps (guint8 *block, gsize size, const ExifBlockFields *fields)
{
  g_return_val_if_fail (block != nullptr, FALSE);
  g_return_val_if_fail (fields != nullptr, FALSE);

  /* Marker, length, "Exif\0\0", then the TIFF header "II*\0". */
  constexpr gsize TIFF_START = 10;
  if (size < TIFF_START + 8 || std::memcmp (block + 4, "Exif\0", 6) != 0 ||
      std::memcmp (block + TIFF_START, "II*\0", 4) != 0)
    return FALSE;
  TiffView tiff (block + TIFF_START, size - TIFF_START);

  guint32 ifd0 = 0, gps = 0;
  guint16 n = 0;
  if (!tiff.u32 (4, ifd0) || !tiff.u16 (ifd0, n))
    return FALSE;
  for (guint16 i = 0; i < n && gps == 0; i++) {
    guint16 tag = 0;
    if (!tiff.u16 (ifd0 + 2 + 12 * gsize (i), tag))
      return FALSE;
    if (tag == 0x8825 && !tiff.u32 (ifd0 + 2 + 12 * gsize (i) + 8, gps))
      return FALSE;
  }

  const bool latitude = fields->has_latitude && exif_block_latitude_is_valid (fields->latitude);
  const bool longitude = fields->has_longitude && exif_block_longitude_is_valid (fields->longitude);
  const bool altitude = fields->has_altitude && exif_block_altitude_is_valid (fields->altitude);
  const bool direction =
      fields->has_img_direction && exif_block_img_direction_is_valid (fields->img_direction);
  if (gps == 0)
    return !(latitude || longitude || altitude || direction);

  /* Index by GPS tag number; the block holds no GPS tag above 0x11. */
  GpsEntry entries[0x12];
  if (!tiff.u16 (gps, n))
    return FALSE;
  for (guint16 i = 0; i < n; i++) {
    const gsize at = gps + 2 + 12 * gsize (i);
    guint16 tag = 0, type = 0;
    guint32 count = 0;
    if (!tiff.u16 (at, tag) || !tiff.u16 (at + 2, type) || !tiff.u32 (at + 4, count) ||
        tag >= G_N_ELEMENTS (entries))
      return FALSE;
    entries[tag] = { at, type, count, true };
  }

  /* The same fields must be present; only their values change. */
  if (entries[EXIF_TAG_GPS_LATITUDE].found != latitude ||
      entries[EXIF_TAG_GPS_LONGITUDE].found != longitude ||
      entries[EXIF_TAG_GPS_ALTITUDE].found != altitude ||
      entries[EXIF_TAG_GPS_IMG_DIRECTION].found != direction)
    return FALSE;

  ExifRational dms[3];
  if (latitude) {
    coordinate_rationals (fields->latitude, dms);
    if (!patch_ref (tiff, entries[EXIF_TAG_GPS_LATITUDE_REF], fields->latitude < 0 ? 'S' : 'N') ||
        !patch_rationals (tiff, entries[EXIF_TAG_GPS_LATITUDE], dms, 3))
      return FALSE;
  }
  if (longitude) {
    coordinate_rationals (fields->longitude, dms);
    if (!patch_ref (tiff, entries[EXIF_TAG_GPS_LONGITUDE_REF], fields->longitude < 0 ? 'W' : 'E') ||
        !patch_rationals (tiff, entries[EXIF_TAG_GPS_LONGITUDE], dms, 3))
      return FALSE;
  }
  if (altitude) {
    const GpsEntry &ref = entries[EXIF_TAG_GPS_ALTITUDE_REF];
    guint8 *value = tiff.span (ref.offset + 8, 1);
    const ExifRational rational = altitude_rational (fields->altitude);
    if (!ref.found || ref.type != EXIF_FORMAT_BYTE || ref.count != 1 || value == nullptr ||
        !patch_rationals (tiff, entries[EXIF_TAG_GPS_ALTITUDE], &rational, 1))
      return FALSE;
    value[0] = fields->altitude < 0 ? 1 : 0;
  }
  if (direction) {
    const ExifRational rational = direction_rational (fields->img_direction);
    if (!patch_rationals (tiff, entries[EXIF_TAG_GPS_IMG_DIRECTION], &rational, 1))
      return FALSE;
  }
  return TRUE;
}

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
