/* exifmux: the EXIF block: encoded with libexif, patched per frame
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

/* Not the inline readers: they load values from unaligned addresses, which
 * the sanitizer builds report. The block is read only after an encode. */
#define GST_BYTE_READER_DISABLE_INLINES
#include <gst/base/gstbytereader.h>
#include <libexif/exif-data.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <tuple>

namespace {

constexpr ExifByteOrder ORDER = EXIF_BYTE_ORDER_INTEL;

/* Marker, length and "Exif\0\0" come before the TIFF header. */
constexpr gsize TIFF_START = 10;

/* Seconds of arc are written in millionths: 1e-6" is below 3e-10 degrees. */
constexpr std::int64_t MICRO_ARCSEC_PER_DEGREE = 3600LL * 1000000LL;
constexpr guint32 ALTITUDE_DENOMINATOR = 1000;
constexpr guint32 DIRECTION_DENOMINATOR = 1000000;
/* Speeds, errors and dilutions of precision: thousandths. */
constexpr guint32 THOUSANDTHS = 1000;
constexpr gint64 MS_PER_DAY = 86400000;

/* Sizes of the texts that are patched, their NUL included. */
constexpr guint32 DATE_TIME_SIZE = 20;
constexpr guint32 SUB_SEC_SIZE = 4;
constexpr guint32 OFFSET_SIZE = 7;
constexpr guint32 GPS_DATE_SIZE = 11;

/* Tags libexif's enumeration lacks in Debian 12's version. */
constexpr ExifTag TAG_OFFSET_TIME = ExifTag (0x9010);
constexpr ExifTag TAG_OFFSET_TIME_ORIGINAL = ExifTag (0x9011);
constexpr ExifTag TAG_OFFSET_TIME_DIGITIZED = ExifTag (0x9012);
constexpr ExifTag TAG_GPS_H_POSITIONING_ERROR = ExifTag (0x001f);

/* The capture time's three texts, each under three tags; index i of this
 * table is site i of the block. */
enum TimeText
{
  DATE_TIME,
  SUB_SEC,
  OFFSET,
};

struct TimeTag
{
  ExifIfd ifd;
  ExifTag tag;
  TimeText text;
};

const TimeTag TIME_TAGS[] = {
  { EXIF_IFD_0, EXIF_TAG_DATE_TIME, DATE_TIME },
  { EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, DATE_TIME },
  { EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, DATE_TIME },
  { EXIF_IFD_EXIF, EXIF_TAG_SUB_SEC_TIME, SUB_SEC },
  { EXIF_IFD_EXIF, EXIF_TAG_SUB_SEC_TIME_ORIGINAL, SUB_SEC },
  { EXIF_IFD_EXIF, EXIF_TAG_SUB_SEC_TIME_DIGITIZED, SUB_SEC },
  { EXIF_IFD_EXIF, TAG_OFFSET_TIME, OFFSET },
  { EXIF_IFD_EXIF, TAG_OFFSET_TIME_ORIGINAL, OFFSET },
  { EXIF_IFD_EXIF, TAG_OFFSET_TIME_DIGITIZED, OFFSET },
};

/* The text of @time under @text, or NULL when @time has none. */
const char *
time_text (const ExifTime &time, TimeText text)
{
  switch (text) {
    case DATE_TIME:
      return time.date_time;
    case SUB_SEC:
      return time.sub_sec[0] != '\0' ? time.sub_sec : nullptr;
    case OFFSET:
      return time.offset[0] != '\0' ? time.offset : nullptr;
  }
  return nullptr;
}

guint32
time_text_size (TimeText text)
{
  switch (text) {
    case DATE_TIME:
      return DATE_TIME_SIZE;
    case SUB_SEC:
      return SUB_SEC_SIZE;
    case OFFSET:
      return OFFSET_SIZE;
  }
  return 0;
}

/* What decides the block's layout: the tags' strings and values (below),
 * which values are present, and the frame's own fields. Any other change is
 * patched. */
auto
tag_layout_of (const ExifFields &f)
{
  return std::make_tuple (std::cref (f.make), std::cref (f.model), std::cref (f.software),
      std::cref (f.serial), std::cref (f.description), std::cref (f.artist),
      std::cref (f.copyright), std::cref (f.x_ppi), std::cref (f.y_ppi), std::cref (f.tag_values));
}

/* The rest of the layout, compared at every frame. */
auto
value_layout_of (const ExifFields &f)
{
  const bool sub_sec = f.time && f.time->sub_sec[0] != '\0';
  const bool offset = f.time && f.time->offset[0] != '\0';
  guint32 components = 0;
  std::memcpy (&components, f.components, sizeof (components));
  return std::make_tuple (f.time.has_value (), sub_sec, offset, f.latitude.has_value (),
      f.longitude.has_value (), f.altitude.has_value (), f.direction.has_value (),
      f.gps_time_ms.has_value (), f.speed.has_value (), f.track.has_value (),
      f.h_error.has_value (), f.dop.has_value (), std::cref (f.measure_mode),
      std::cref (f.differential), f.resolution_unit, f.x_resolution, f.y_resolution, f.color_space,
      components);
}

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

/* Adds entries to one IFD; libexif sorts each IFD by tag when it saves. */
class IfdWriter
{
public:
  IfdWriter (ExifMem *mem, ExifContent *content) : mem_ (mem), content_ (content) {}

  bool ascii (ExifTag tag, const char *value)
  {
    const gsize size = std::strlen (value) + 1;
    guint8 *data = add (tag, EXIF_FORMAT_ASCII, size, size);
    if (data == nullptr)
      return false;
    std::memcpy (data, value, size);
    return true;
  }

  bool bytes (ExifTag tag, ExifFormat format, const guint8 *values, gsize n)
  {
    guint8 *data = add (tag, format, n, n);
    if (data == nullptr)
      return false;
    std::memcpy (data, values, n);
    return true;
  }

  bool short_value (ExifTag tag, guint16 value)
  {
    guint8 *data = add (tag, EXIF_FORMAT_SHORT, 1, 2);
    if (data == nullptr)
      return false;
    exif_set_short (data, ORDER, value);
    return true;
  }

  bool long_value (ExifTag tag, guint32 value)
  {
    guint8 *data = add (tag, EXIF_FORMAT_LONG, 1, 4);
    if (data == nullptr)
      return false;
    exif_set_long (data, ORDER, value);
    return true;
  }

  bool rationals (ExifTag tag, guint n)
  {
    return add (tag, EXIF_FORMAT_RATIONAL, n, n * exif_format_get_size (EXIF_FORMAT_RATIONAL)) !=
           nullptr;
  }

  bool rational (ExifTag tag, ExifRational value)
  {
    guint8 *data = add (tag, EXIF_FORMAT_RATIONAL, 1, 8);
    if (data == nullptr)
      return false;
    exif_set_rational (data, ORDER, value);
    return true;
  }

  bool srational (ExifTag tag, ExifSRational value)
  {
    guint8 *data = add (tag, EXIF_FORMAT_SRATIONAL, 1, 8);
    if (data == nullptr)
      return false;
    exif_set_srational (data, ORDER, value);
    return true;
  }

  bool value (const ExifTagValue &v)
  {
    const ExifTag tag = ExifTag (v.tag);
    switch (v.type) {
      case EXIF_FORMAT_SHORT:
        return short_value (tag, guint16 (v.numerator));
      case EXIF_FORMAT_LONG:
        return long_value (tag, v.numerator);
      case EXIF_FORMAT_RATIONAL:
        return rational (tag, { v.numerator, v.denominator });
      case EXIF_FORMAT_SRATIONAL:
        return srational (tag, { gint32 (v.numerator), gint32 (v.denominator) });
      case EXIF_FORMAT_UNDEFINED: {
        const guint8 byte = guint8 (v.numerator);
        return bytes (tag, EXIF_FORMAT_UNDEFINED, &byte, 1);
      }
      default:
        return false;
    }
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
    std::memset (data, 0, size);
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
coordinate_rationals (gdouble value, ExifRational out[3])
{
  const std::int64_t total = std::llround (std::fabs (value) * gdouble (MICRO_ARCSEC_PER_DEGREE));
  const std::int64_t rest = total % MICRO_ARCSEC_PER_DEGREE;
  out[0] = { guint32 (total / MICRO_ARCSEC_PER_DEGREE), 1 };
  out[1] = { guint32 (rest / (60LL * 1000000LL)), 1 };
  out[2] = { guint32 (rest % (60LL * 1000000LL)), 1000000 };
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

/* The strings as they go into the block, shortened or not. */
struct Strings
{
  std::string make, model, software, serial, description, artist, copyright;
};

/* XResolution, YResolution and their unit: a tag's pixels per inch wins
 * over the frame's density, which is then given per inch too. */
void
resolution (const ExifFields &f, ExifRational &x, ExifRational &y, guint16 &unit)
{
  x = { f.x_resolution, 1 };
  y = { f.y_resolution, 1 };
  unit = f.resolution_unit;
  if (!f.x_ppi && !f.y_ppi)
    return;
  auto per_inch = [&f] (guint32 density) -> ExifRational {
    if (f.resolution_unit != 3)
      return { density, 1 };
    const guint64 divisor = std::gcd (guint64 (density) * 254, guint64 (100));
    return { guint32 (guint64 (density) * 254 / divisor), guint32 (100 / divisor) };
  };
  x = f.x_ppi ? ExifRational{ f.x_ppi->numerator, f.x_ppi->denominator }
              : per_inch (f.x_resolution);
  y = f.y_ppi ? ExifRational{ f.y_ppi->numerator, f.y_ppi->denominator }
              : per_inch (f.y_resolution);
  unit = 2;
}

bool
has_gps (const ExifFields &f)
{
  return f.latitude || f.longitude || f.altitude || f.direction || f.gps_time_ms || f.speed ||
         f.track || f.h_error || f.measure_mode || f.dop || f.differential;
}

/* A value as a rational of thousandths. */
ExifRational
thousandths (gdouble value)
{
  return { guint32 (std::llround (value * THOUSANDTHS)), THOUSANDTHS };
}

/* EXIF's directions end below 360: a full turn, also one rounded up to it,
 * is written as 0. */
ExifRational
direction_rational (gdouble direction)
{
  return { guint32 (
               std::llround (direction * DIRECTION_DENOMINATOR) % (360LL * DIRECTION_DENOMINATOR)),
    DIRECTION_DENOMINATOR };
}

/* Writes @value as @n decimal digits at @at. */
void
put_digits (guint8 *at, guint32 value, int n)
{
  for (int i = n - 1; i >= 0; i--) {
    at[i] = guint8 ('0' + value % 10);
    value /= 10;
  }
}

/* The UTC date "YYYY:MM:DD" of @ms, milliseconds since the epoch, into
 * @date; hours, minutes and milliseconds of the day into @time. */
void
gps_date_time (gint64 ms, guint8 date[GPS_DATE_SIZE], ExifRational time[3])
{
  gint64 days = ms / MS_PER_DAY;
  gint64 of_day = ms % MS_PER_DAY;
  if (of_day < 0) {
    of_day += MS_PER_DAY;
    days--;
  }
  /* Days to the civil calendar, in eras of 400 years from 0000-03-01. */
  const gint64 z = days + 719468;
  const gint64 era = (z >= 0 ? z : z - 146096) / 146097;
  const gint64 doe = z - era * 146097;
  const gint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const gint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const gint64 mp = (5 * doy + 2) / 153;
  const gint64 day = doy - (153 * mp + 2) / 5 + 1;
  const gint64 month = mp < 10 ? mp + 3 : mp - 9;
  const gint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  put_digits (date, guint32 (year), 4);
  date[4] = ':';
  put_digits (date + 5, guint32 (month), 2);
  date[7] = ':';
  put_digits (date + 8, guint32 (day), 2);
  date[10] = '\0';
  time[0] = { guint32 (of_day / 3600000), 1 };
  time[1] = { guint32 (of_day / 60000 % 60), 1 };
  time[2] = { guint32 (of_day % 60000), 1000 };
}

/* Encodes once; @out gets the TIFF block with its "Exif\0\0" header. */
bool
encode_once (const ExifFields &fields, const Strings &strings, std::vector<guint8> &out)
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
  if (fields.make)
    ok = ok && ifd0.ascii (EXIF_TAG_MAKE, strings.make.c_str ());
  if (fields.model)
    ok = ok && ifd0.ascii (EXIF_TAG_MODEL, strings.model.c_str ());
  if (fields.software)
    ok = ok && ifd0.ascii (EXIF_TAG_SOFTWARE, strings.software.c_str ());
  if (fields.description)
    ok = ok && ifd0.ascii (EXIF_TAG_IMAGE_DESCRIPTION, strings.description.c_str ());
  if (fields.artist)
    ok = ok && ifd0.ascii (EXIF_TAG_ARTIST, strings.artist.c_str ());
  if (fields.copyright)
    ok = ok && ifd0.ascii (EXIF_TAG_COPYRIGHT, strings.copyright.c_str ());
  ExifRational x_resolution, y_resolution;
  guint16 unit = 2;
  resolution (fields, x_resolution, y_resolution, unit);
  ok = ok && ifd0.rational (EXIF_TAG_X_RESOLUTION, x_resolution) &&
       ifd0.rational (EXIF_TAG_Y_RESOLUTION, y_resolution) &&
       ifd0.short_value (EXIF_TAG_RESOLUTION_UNIT, unit) &&
       ifd0.short_value (EXIF_TAG_YCBCR_POSITIONING, 1);
  for (const ExifTagValue &value : fields.tag_values)
    ok = ok && (value.ifd0 ? ifd0 : exif_ifd).value (value);

  static const guint8 exif_version[4] = { '0', '2', '3', '2' };
  static const guint8 flashpix_version[4] = { '0', '1', '0', '0' };
  ok = ok && exif_ifd.bytes (EXIF_TAG_EXIF_VERSION, EXIF_FORMAT_UNDEFINED, exif_version, 4) &&
       exif_ifd.bytes (EXIF_TAG_FLASH_PIX_VERSION, EXIF_FORMAT_UNDEFINED, flashpix_version, 4) &&
       exif_ifd.bytes (
           EXIF_TAG_COMPONENTS_CONFIGURATION, EXIF_FORMAT_UNDEFINED, fields.components, 4) &&
       exif_ifd.short_value (EXIF_TAG_COLOR_SPACE, fields.color_space) &&
       exif_ifd.long_value (EXIF_TAG_PIXEL_X_DIMENSION, fields.width) &&
       exif_ifd.long_value (EXIF_TAG_PIXEL_Y_DIMENSION, fields.height);

  for (const TimeTag &t : TIME_TAGS) {
    const char *text = fields.time ? time_text (*fields.time, t.text) : nullptr;
    if (text != nullptr)
      ok = ok && (t.ifd == EXIF_IFD_0 ? ifd0 : exif_ifd).ascii (t.tag, text);
  }
  if (fields.serial)
    ok = ok && exif_ifd.ascii (EXIF_TAG_BODY_SERIAL_NUMBER, strings.serial.c_str ());

  /* GPS values are written by the patch that follows; here they only take
   * their place. */
  if (has_gps (fields)) {
    static const guint8 version[4] = { 2, 3, 0, 0 };
    ok = ok && gps.bytes (ExifTag (EXIF_TAG_GPS_VERSION_ID), EXIF_FORMAT_BYTE, version, 4);
  }
  if (fields.latitude)
    ok = ok && gps.ascii (ExifTag (EXIF_TAG_GPS_LATITUDE_REF), "N") &&
         gps.rationals (ExifTag (EXIF_TAG_GPS_LATITUDE), 3);
  if (fields.longitude)
    ok = ok && gps.ascii (ExifTag (EXIF_TAG_GPS_LONGITUDE_REF), "E") &&
         gps.rationals (ExifTag (EXIF_TAG_GPS_LONGITUDE), 3);
  if (fields.altitude) {
    static const guint8 above[1] = { 0 };
    ok = ok && gps.bytes (ExifTag (EXIF_TAG_GPS_ALTITUDE_REF), EXIF_FORMAT_BYTE, above, 1) &&
         gps.rationals (ExifTag (EXIF_TAG_GPS_ALTITUDE), 1);
  }
  if (fields.direction)
    ok = ok && gps.ascii (ExifTag (EXIF_TAG_GPS_IMG_DIRECTION_REF), "T") &&
         gps.rationals (ExifTag (EXIF_TAG_GPS_IMG_DIRECTION), 1);
  if (fields.gps_time_ms)
    ok = ok && gps.rationals (ExifTag (EXIF_TAG_GPS_TIME_STAMP), 3) &&
         gps.ascii (ExifTag (EXIF_TAG_GPS_DATE_STAMP), "0000:00:00");
  if (fields.measure_mode) {
    const char mode[2] = { *fields.measure_mode, '\0' };
    ok = ok && gps.ascii (ExifTag (EXIF_TAG_GPS_MEASURE_MODE), mode);
  }
  if (fields.dop)
    ok = ok && gps.rationals (ExifTag (EXIF_TAG_GPS_DOP), 1);
  if (fields.speed)
    ok = ok && gps.ascii (ExifTag (EXIF_TAG_GPS_SPEED_REF), "K") &&
         gps.rationals (ExifTag (EXIF_TAG_GPS_SPEED), 1);
  if (fields.track)
    ok = ok && gps.ascii (ExifTag (EXIF_TAG_GPS_TRACK_REF), "T") &&
         gps.rationals (ExifTag (EXIF_TAG_GPS_TRACK), 1);
  if (fields.differential)
    ok = ok && gps.short_value (ExifTag (EXIF_TAG_GPS_DIFFERENTIAL), *fields.differential);
  if (fields.h_error)
    ok = ok && gps.rationals (TAG_GPS_H_POSITIONING_ERROR, 1);
  if (!ok)
    return false;

  unsigned char *data = nullptr;
  unsigned int size = 0;
  exif_data_save_data (exif.get (), &data, &size);
  if (data == nullptr)
    return false;
  const bool header = size >= 6 && std::memcmp (data, "Exif\0", 6) == 0;
  out.assign (data, data + size);
  exif_mem_free (mem.get (), data);
  return header;
}

/* The little-endian 32-bit value at @at of the TIFF structure. */
bool
tiff_u32 (GstByteReader tiff, gsize at, guint32 &value)
{
  return gst_byte_reader_set_pos (&tiff, guint (at)) &&
         gst_byte_reader_get_uint32_le (&tiff, &value);
}

/* One IFD entry, as the walk over an IFD finds it. */
struct Entry
{
  guint16 tag;
  guint16 type;
  guint32 count;
  /* Where its value starts, from the start of the TIFF structure. */
  gsize value;
};

/* Calls @visit for each entry of the IFD at @ifd; FALSE when the IFD does
 * not lie inside the block. */
template <typename Visit>
bool
walk_ifd (GstByteReader tiff, guint32 ifd, Visit visit)
{
  const gsize size = gst_byte_reader_get_size (&tiff);
  guint16 n = 0;
  if (!gst_byte_reader_set_pos (&tiff, ifd) || !gst_byte_reader_get_uint16_le (&tiff, &n))
    return false;
  for (guint16 i = 0; i < n; i++) {
    Entry entry{};
    guint32 offset = 0;
    if (!gst_byte_reader_get_uint16_le (&tiff, &entry.tag) ||
        !gst_byte_reader_get_uint16_le (&tiff, &entry.type) ||
        !gst_byte_reader_get_uint32_le (&tiff, &entry.count))
      return false;
    const gsize at = gst_byte_reader_get_pos (&tiff);
    if (!gst_byte_reader_get_uint32_le (&tiff, &offset))
      return false;
    const gsize unit = exif_format_get_size (ExifFormat (entry.type));
    if (unit == 0 || entry.count > size / unit)
      return false;
    const gsize bytes = unit * entry.count;
    entry.value = bytes <= 4 ? at : offset;
    if (entry.value > size || size - entry.value < bytes)
      return false;
    visit (entry);
  }
  return true;
}

/* Byte by byte: the values in the block have no alignment. */
void
put_u32 (guint8 *at, guint32 value)
{
  at[0] = guint8 (value);
  at[1] = guint8 (value >> 8);
  at[2] = guint8 (value >> 16);
  at[3] = guint8 (value >> 24);
}

void
write_rational (guint8 *at, ExifRational value)
{
  put_u32 (at, value.numerator);
  put_u32 (at + 4, value.denominator);
}

} // namespace

bool
ExifBlock::encode (const ExifFields &fields, bool &shortened)
{
  Strings strings;
  strings.make = fields.make.value_or ("");
  strings.model = fields.model.value_or ("");
  strings.software = fields.software.value_or ("");
  strings.serial = fields.serial.value_or ("");
  strings.description = fields.description.value_or ("");
  strings.artist = fields.artist.value_or ("");
  strings.copyright = fields.copyright.value_or ("");
  shortened = false;

  std::vector<guint8> tiff;
  /* Each round removes at least the excess from the longest string, so a
   * handful of rounds reach the limit; the bound only guards the loop. */
  for (int round = 0;; round++) {
    if (!encode_once (fields, strings, tiff))
      return false;
    if (tiff.size () <= EXIF_BLOCK_MAX_PAYLOAD)
      break;
    std::string *longest = &strings.make;
    for (std::string *s : { &strings.model, &strings.software, &strings.serial,
             &strings.description, &strings.artist, &strings.copyright })
      if (s->size () > longest->size ())
        longest = s;
    if (longest->empty () || round == 16)
      return false;
    shorten (*longest, tiff.size () - EXIF_BLOCK_MAX_PAYLOAD);
    shortened = true;
  }

  const gsize length = tiff.size () + 2;
  bytes_.resize (length + 2);
  bytes_[0] = 0xff;
  bytes_[1] = 0xe1;
  bytes_[2] = guint8 (length >> 8);
  bytes_[3] = guint8 (length & 0xff);
  std::copy (tiff.begin (), tiff.end (), bytes_.begin () + 4);
  return true;
}

/* Finds where each patched value sits, checking that it has the type and
 * size the patch writes. */
bool
ExifBlock::find_sites ()
{
  static_assert (G_N_ELEMENTS (TIME_TAGS) == N_TIME_SITES, "one site per time tag");
  std::fill (std::begin (sites_), std::end (sites_), 0);
  if (bytes_.size () < TIFF_START + 8 || std::memcmp (bytes_.data () + TIFF_START, "II*\0", 4) != 0)
    return false;
  GstByteReader tiff;
  gst_byte_reader_init (&tiff, bytes_.data () + TIFF_START, guint (bytes_.size () - TIFF_START));

  struct Want
  {
    ExifIfd ifd;
    guint16 tag;
    guint16 type;
    guint32 count;
    Site site;
  };
  static const Want value_sites[] = {
    { EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, EXIF_FORMAT_LONG, 1, SITE_PIXEL_X },
    { EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, EXIF_FORMAT_LONG, 1, SITE_PIXEL_Y },
    { EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF, EXIF_FORMAT_ASCII, 2, SITE_LATITUDE_REF },
    { EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE, EXIF_FORMAT_RATIONAL, 3, SITE_LATITUDE },
    { EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF, EXIF_FORMAT_ASCII, 2, SITE_LONGITUDE_REF },
    { EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE, EXIF_FORMAT_RATIONAL, 3, SITE_LONGITUDE },
    { EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE_REF, EXIF_FORMAT_BYTE, 1, SITE_ALTITUDE_REF },
    { EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE, EXIF_FORMAT_RATIONAL, 1, SITE_ALTITUDE },
    { EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION, EXIF_FORMAT_RATIONAL, 1, SITE_DIRECTION },
    { EXIF_IFD_GPS, EXIF_TAG_GPS_TIME_STAMP, EXIF_FORMAT_RATIONAL, 3, SITE_GPS_TIME },
    { EXIF_IFD_GPS, EXIF_TAG_GPS_DATE_STAMP, EXIF_FORMAT_ASCII, GPS_DATE_SIZE, SITE_GPS_DATE },
    { EXIF_IFD_GPS, EXIF_TAG_GPS_DOP, EXIF_FORMAT_RATIONAL, 1, SITE_DOP },
    { EXIF_IFD_GPS, EXIF_TAG_GPS_SPEED, EXIF_FORMAT_RATIONAL, 1, SITE_SPEED },
    { EXIF_IFD_GPS, EXIF_TAG_GPS_TRACK, EXIF_FORMAT_RATIONAL, 1, SITE_TRACK },
    { EXIF_IFD_GPS, TAG_GPS_H_POSITIONING_ERROR, EXIF_FORMAT_RATIONAL, 1, SITE_H_ERROR },
  };

  bool ok = true;
  auto in = [&] (ExifIfd ifd) {
    return [&, ifd] (const Entry &entry) {
      auto take = [&] (guint16 type, guint32 count, gsize site) {
        if (type != entry.type || count != entry.count)
          ok = false;
        else
          sites_[site] = TIFF_START + entry.value;
      };
      for (gsize i = 0; i < G_N_ELEMENTS (TIME_TAGS); i++)
        if (TIME_TAGS[i].ifd == ifd && TIME_TAGS[i].tag == entry.tag)
          take (EXIF_FORMAT_ASCII, time_text_size (TIME_TAGS[i].text), i);
      for (const Want &want : value_sites)
        if (want.ifd == ifd && want.tag == entry.tag)
          take (want.type, want.count, want.site);
    };
  };

  guint32 ifd0 = 0, exif_ifd = 0, gps_ifd = 0;
  if (!tiff_u32 (tiff, 4, ifd0))
    return false;
  auto in_ifd0 = in (EXIF_IFD_0);
  if (!walk_ifd (tiff, ifd0, [&] (const Entry &entry) {
        in_ifd0 (entry);
        if (entry.tag == EXIF_TAG_EXIF_IFD_POINTER && entry.type == EXIF_FORMAT_LONG)
          tiff_u32 (tiff, entry.value, exif_ifd);
        if (entry.tag == EXIF_TAG_GPS_INFO_IFD_POINTER && entry.type == EXIF_FORMAT_LONG)
          tiff_u32 (tiff, entry.value, gps_ifd);
      }))
    return false;
  if (exif_ifd != 0 && !walk_ifd (tiff, exif_ifd, in (EXIF_IFD_EXIF)))
    return false;
  if (gps_ifd != 0 && !walk_ifd (tiff, gps_ifd, in (EXIF_IFD_GPS)))
    return false;
  return ok;
}

void
ExifBlock::patch (const ExifFields &fields)
{
  guint8 *block = bytes_.data ();
  for (gsize i = 0; fields.time && i < G_N_ELEMENTS (TIME_TAGS); i++) {
    const char *text = time_text (*fields.time, TIME_TAGS[i].text);
    if (text != nullptr && sites_[i] != 0)
      std::memcpy (block + sites_[i], text, time_text_size (TIME_TAGS[i].text));
  }
  put_u32 (block + sites_[SITE_PIXEL_X], fields.width);
  put_u32 (block + sites_[SITE_PIXEL_Y], fields.height);

  ExifRational dms[3];
  if (fields.latitude) {
    block[sites_[SITE_LATITUDE_REF]] = *fields.latitude < 0 ? 'S' : 'N';
    coordinate_rationals (*fields.latitude, dms);
    for (int i = 0; i < 3; i++)
      write_rational (block + sites_[SITE_LATITUDE] + 8 * i, dms[i]);
  }
  if (fields.longitude) {
    block[sites_[SITE_LONGITUDE_REF]] = *fields.longitude < 0 ? 'W' : 'E';
    coordinate_rationals (*fields.longitude, dms);
    for (int i = 0; i < 3; i++)
      write_rational (block + sites_[SITE_LONGITUDE] + 8 * i, dms[i]);
  }
  if (fields.altitude) {
    block[sites_[SITE_ALTITUDE_REF]] = *fields.altitude < 0 ? 1 : 0;
    write_rational (block + sites_[SITE_ALTITUDE],
        { guint32 (std::llround (std::fabs (*fields.altitude) * ALTITUDE_DENOMINATOR)),
            ALTITUDE_DENOMINATOR });
  }
  if (fields.direction)
    write_rational (block + sites_[SITE_DIRECTION], direction_rational (*fields.direction));
  if (fields.gps_time_ms) {
    ExifRational time[3];
    gps_date_time (*fields.gps_time_ms, block + sites_[SITE_GPS_DATE], time);
    for (int i = 0; i < 3; i++)
      write_rational (block + sites_[SITE_GPS_TIME] + 8 * i, time[i]);
  }
  if (fields.dop)
    write_rational (block + sites_[SITE_DOP], thousandths (*fields.dop));
  if (fields.speed)
    write_rational (block + sites_[SITE_SPEED], thousandths (*fields.speed));
  if (fields.track)
    write_rational (block + sites_[SITE_TRACK], direction_rational (*fields.track));
  if (fields.h_error)
    write_rational (block + sites_[SITE_H_ERROR], thousandths (*fields.h_error));
}

/* Whether the block holds a place for every value of @fields that is patched. */
bool
ExifBlock::has_sites (const ExifFields &fields) const
{
  for (gsize i = 0; fields.time && i < G_N_ELEMENTS (TIME_TAGS); i++)
    if (time_text (*fields.time, TIME_TAGS[i].text) != nullptr && sites_[i] == 0)
      return false;
  auto all = [this] (std::initializer_list<Site> sites) {
    return std::all_of (sites.begin (), sites.end (), [this] (Site s) { return sites_[s] != 0; });
  };
  return all ({ SITE_PIXEL_X, SITE_PIXEL_Y }) &&
         (!fields.latitude || all ({ SITE_LATITUDE_REF, SITE_LATITUDE })) &&
         (!fields.longitude || all ({ SITE_LONGITUDE_REF, SITE_LONGITUDE })) &&
         (!fields.altitude || all ({ SITE_ALTITUDE_REF, SITE_ALTITUDE })) &&
         (!fields.direction || all ({ SITE_DIRECTION })) &&
         (!fields.gps_time_ms || all ({ SITE_GPS_TIME, SITE_GPS_DATE })) &&
         (!fields.dop || all ({ SITE_DOP })) && (!fields.speed || all ({ SITE_SPEED })) &&
         (!fields.track || all ({ SITE_TRACK })) && (!fields.h_error || all ({ SITE_H_ERROR }));
}

ExifBlock::Update
ExifBlock::update (const ExifFields &fields)
{
  bool same = encoded_ && value_layout_of (*encoded_) == value_layout_of (fields);
  /* The tags' part is compared only after the tags were mapped again. */
  if (same && encoded_->tags_version != fields.tags_version) {
    same = tag_layout_of (*encoded_) == tag_layout_of (fields);
    if (same)
      encoded_->tags_version = fields.tags_version;
  }
  if (!same) {
    bool shortened = false;
    encoded_.reset ();
    if (!encode (fields, shortened) || !find_sites () || !has_sites (fields)) {
      bytes_.clear ();
      return Update::FAILED;
    }
    encoded_ = fields;
    shortened_ = shortened;
  }
  patch (fields);
  return shortened_ ? Update::SHORTENED : Update::OK;
}
