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

#include "exifbytes.h"
#include "gstref.h"

/* Not the inline readers: they load values from unaligned addresses, which
 * the sanitizer builds report. The block is read only after an encode. */
#define GST_BYTE_READER_DISABLE_INLINES
#include <gst/base/gstbytereader.h>
#include <libexif/exif-data.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <tuple>

using vantrel::Ref;

namespace {

constexpr ExifByteOrder ORDER = EXIF_BYTE_ORDER_INTEL;

/* Marker, length and "Exif\0\0" come before the TIFF header. */
constexpr gsize TIFF_START = 10;

/* Sizes of the texts that are patched, their NUL included. */
constexpr guint32 DATE_TIME_SIZE = 20;
constexpr guint32 SUB_SEC_SIZE = 4;
constexpr guint32 OFFSET_SIZE = 7;

/* Where each patched value sits: the capture time's nine texts (sites 0 to
 * 8, by TIME_TAGS), the frame's size, then each GPS value and its ref. */
constexpr gsize SITE_PIXEL_X = 9;
constexpr gsize SITE_PIXEL_Y = 10;
constexpr gsize SITE_GPS = 11;
static_assert (SITE_GPS + 2 * N_GPS_VALUES == ExifBlock::N_SITES, "one site per value");

constexpr gsize
gps_site (unsigned value)
{
  return SITE_GPS + 2 * value;
}

constexpr gsize
gps_ref_site (unsigned value)
{
  return SITE_GPS + 2 * value + 1;
}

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
  { EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME, OFFSET },
  { EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME_ORIGINAL, OFFSET },
  { EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME_DIGITIZED, OFFSET },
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

/* The rest of the layout but the GPS values present, compared at every
 * frame. */
auto
value_layout_of (const ExifFields &f)
{
  const bool sub_sec = f.time && f.time->sub_sec[0] != '\0';
  const bool offset = f.time && f.time->offset[0] != '\0';
  guint32 components = 0;
  std::memcpy (&components, f.components, sizeof (components));
  return std::make_tuple (f.time.has_value (), sub_sec, offset, f.resolution_unit, f.x_resolution,
      f.y_resolution, f.color_space, components);
}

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

  /* An entry of @n zeros of @format, for a value patched later. */
  bool zeros (ExifTag tag, ExifFormat format, guint n)
  {
    return add (tag, format, n, n * exif_format_get_size (format)) != nullptr;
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
    const ExifTag tag = v.tag;
    switch (v.format) {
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
    Ref<ExifEntry> entry (exif_entry_new_mem (mem_));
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

/* The identity strings as they go into the block, by EXIF_STRING_FIELDS. */
using Strings = std::string[EXIF_N_STRING_FIELDS];

/* Cuts @value to at most @size bytes without splitting a UTF-8 sequence. */
void
cut_utf8 (std::string &value, gsize size)
{
  if (value.size () <= size)
    return;
  while (size > 0 && (guint8 (value[size]) & 0xc0) == 0x80)
    size--;
  value.resize (size);
}

/* Shortens the strings by at least @excess bytes in all, fairly: every
 * string longer than a common length is cut to it, the shorter ones stay
 * whole. FALSE when there is nothing left to cut. */
bool
shorten_fairly (Strings &strings, gsize excess)
{
  gsize sizes[EXIF_N_STRING_FIELDS];
  gsize total = 0;
  for (gsize i = 0; i < EXIF_N_STRING_FIELDS; i++)
    total += sizes[i] = strings[i].size ();
  if (total == 0)
    return false;
  gsize budget = total > excess ? total - excess : 0;
  std::sort (std::begin (sizes), std::end (sizes));
  gsize cap = sizes[EXIF_N_STRING_FIELDS - 1];
  for (gsize i = 0; i < EXIF_N_STRING_FIELDS; i++) {
    const gsize sharing = EXIF_N_STRING_FIELDS - i;
    if (sizes[i] * sharing > budget) {
      cap = budget / sharing;
      break;
    }
    budget -= sizes[i];
  }
  for (std::string &string : strings)
    cut_utf8 (string, cap);
  return true;
}

/* "Make to 32000 bytes, Model to 32000 bytes": the strings that were
 * shortened; "" when none was. */
std::string
shortened_text (const ExifFields &fields, const Strings &strings)
{
  std::string text;
  for (gsize i = 0; i < EXIF_N_STRING_FIELDS; i++) {
    const ExifStringField &field = EXIF_STRING_FIELDS[i];
    const std::optional<std::string> &whole = fields.*field.member;
    if (!whole || whole->size () == strings[i].size ())
      continue;
    g_autofree gchar *part =
        g_strdup_printf ("%s%s to %" G_GSIZE_FORMAT " bytes", text.empty () ? "" : ", ",
            exif_tag_get_name_in_ifd (field.tag, field.ifd), strings[i].size ());
    text += part;
  }
  return text;
}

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

/* IFD0: the strings there, the resolution, the tag values there. */
bool
write_ifd0 (const ExifFields &fields, const Strings &strings, IfdWriter &ifd0)
{
  bool ok = true;
  for (gsize i = 0; i < EXIF_N_STRING_FIELDS; i++)
    if (EXIF_STRING_FIELDS[i].ifd == EXIF_IFD_0 && fields.*EXIF_STRING_FIELDS[i].member)
      ok = ok && ifd0.ascii (EXIF_STRING_FIELDS[i].tag, strings[i].c_str ());
  ExifRational x_resolution, y_resolution;
  guint16 unit = 2;
  resolution (fields, x_resolution, y_resolution, unit);
  ok = ok && ifd0.rational (EXIF_TAG_X_RESOLUTION, x_resolution) &&
       ifd0.rational (EXIF_TAG_Y_RESOLUTION, y_resolution) &&
       ifd0.short_value (EXIF_TAG_RESOLUTION_UNIT, unit) &&
       ifd0.short_value (EXIF_TAG_YCBCR_POSITIONING, 1);
  for (const ExifTagValue &value : fields.tag_values)
    if (value.ifd0)
      ok = ok && ifd0.value (value);
  return ok;
}

/* The Exif IFD: versions, the frame's own fields, the capture time, the
 * tag values and strings there. */
bool
write_exif_ifd (
    const ExifFields &fields, const Strings &strings, IfdWriter &exif_ifd, IfdWriter &ifd0)
{
  static const guint8 exif_version[4] = { '0', '2', '3', '2' };
  static const guint8 flashpix_version[4] = { '0', '1', '0', '0' };
  bool ok = true;
  for (const ExifTagValue &value : fields.tag_values)
    if (!value.ifd0)
      ok = ok && exif_ifd.value (value);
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
  for (gsize i = 0; i < EXIF_N_STRING_FIELDS; i++)
    if (EXIF_STRING_FIELDS[i].ifd == EXIF_IFD_EXIF && fields.*EXIF_STRING_FIELDS[i].member)
      ok = ok && exif_ifd.ascii (EXIF_STRING_FIELDS[i].tag, strings[i].c_str ());
  return ok;
}

/* The GPS IFD: GPSVersionID with any GPS value, and the place of each
 * value present (with its ref), which the patch that follows fills. */
bool
write_gps_ifd (const ExifFields &fields, IfdWriter &gps)
{
  static const guint8 version[4] = { 2, 3, 0, 0 };
  bool ok = !gps_fields_any (fields) ||
            gps.bytes (ExifTag (EXIF_TAG_GPS_VERSION_ID), EXIF_FORMAT_BYTE, version, 4);
  for (const GpsField &field : GPS_FIELDS) {
    if (!(fields.*field.member).has_value ())
      continue;
    ok = ok && gps.zeros (field.tag, field.format, field.count) &&
         (field.ref_count == 0 || gps.zeros (field.ref_tag, field.ref_format, field.ref_count));
  }
  return ok;
}

/* Encodes once; @out gets the TIFF block with its "Exif\0\0" header. */
bool
encode_once (const ExifFields &fields, const Strings &strings, std::vector<guint8> &out)
{
  Ref<ExifMem> mem (exif_mem_new_default ());
  if (!mem)
    return false;
  Ref<ExifData> exif (exif_data_new_mem (mem.get ()));
  if (!exif)
    return false;
  exif_data_set_byte_order (exif.get (), ORDER);
  exif_data_set_data_type (exif.get (), EXIF_DATA_TYPE_COMPRESSED);

  IfdWriter ifd0 (mem.get (), exif->ifd[EXIF_IFD_0]);
  IfdWriter exif_ifd (mem.get (), exif->ifd[EXIF_IFD_EXIF]);
  IfdWriter gps (mem.get (), exif->ifd[EXIF_IFD_GPS]);
  if (!write_ifd0 (fields, strings, ifd0) || !write_exif_ifd (fields, strings, exif_ifd, ifd0) ||
      !write_gps_ifd (fields, gps))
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

/* Records in @sites where @entry of @ifd holds a patched value, or clears
 * @ok when it has another type or size than the patch writes. */
void
match_site (ExifIfd ifd, const Entry &entry, gsize *sites, bool &ok)
{
  auto take = [&] (guint16 type, guint32 count, gsize site) {
    if (type != entry.type || count != entry.count)
      ok = false;
    else
      sites[site] = TIFF_START + entry.value;
  };
  for (gsize i = 0; i < G_N_ELEMENTS (TIME_TAGS); i++)
    if (TIME_TAGS[i].ifd == ifd && TIME_TAGS[i].tag == entry.tag)
      take (EXIF_FORMAT_ASCII, time_text_size (TIME_TAGS[i].text), i);
  if (ifd == EXIF_IFD_EXIF && entry.tag == EXIF_TAG_PIXEL_X_DIMENSION)
    take (EXIF_FORMAT_LONG, 1, SITE_PIXEL_X);
  if (ifd == EXIF_IFD_EXIF && entry.tag == EXIF_TAG_PIXEL_Y_DIMENSION)
    take (EXIF_FORMAT_LONG, 1, SITE_PIXEL_Y);
  if (ifd != EXIF_IFD_GPS)
    return;
  for (unsigned i = 0; i < N_GPS_VALUES; i++) {
    const GpsField &field = GPS_FIELDS[i];
    if (entry.tag == field.tag)
      take (field.format, field.count, gps_site (i));
    if (field.ref_count != 0 && entry.tag == field.ref_tag)
      take (field.ref_format, field.ref_count, gps_ref_site (i));
  }
}

} // namespace

bool
ExifBlock::encode (const ExifFields &fields, std::string &shortened)
{
  Strings strings;
  for (gsize i = 0; i < EXIF_N_STRING_FIELDS; i++)
    strings[i] = (fields.*EXIF_STRING_FIELDS[i].member).value_or ("");

  std::vector<guint8> tiff;
  /* Each round cuts at least the excess, and the padding of a cut string
   * adds at most a byte: a handful of rounds reach the limit; the bound
   * only guards the loop. */
  for (int round = 0;; round++) {
    if (!encode_once (fields, strings, tiff))
      return false;
    if (tiff.size () <= EXIF_BLOCK_MAX_PAYLOAD)
      break;
    if (round == 16 || !shorten_fairly (strings, tiff.size () - EXIF_BLOCK_MAX_PAYLOAD))
      return false;
  }
  shortened = shortened_text (fields, strings);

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
  static_assert (G_N_ELEMENTS (TIME_TAGS) == SITE_PIXEL_X, "one site per time tag");
  std::fill (std::begin (sites_), std::end (sites_), 0);
  if (bytes_.size () < TIFF_START + 8 || std::memcmp (bytes_.data () + TIFF_START, "II*\0", 4) != 0)
    return false;
  GstByteReader tiff;
  gst_byte_reader_init (&tiff, bytes_.data () + TIFF_START, guint (bytes_.size () - TIFF_START));

  bool ok = true;
  guint32 ifd0 = 0, exif_ifd = 0, gps_ifd = 0;
  if (!tiff_u32 (tiff, 4, ifd0))
    return false;
  if (!walk_ifd (tiff, ifd0, [&] (const Entry &entry) {
        match_site (EXIF_IFD_0, entry, sites_, ok);
        if (entry.tag == EXIF_TAG_EXIF_IFD_POINTER && entry.type == EXIF_FORMAT_LONG)
          tiff_u32 (tiff, entry.value, exif_ifd);
        if (entry.tag == EXIF_TAG_GPS_INFO_IFD_POINTER && entry.type == EXIF_FORMAT_LONG)
          tiff_u32 (tiff, entry.value, gps_ifd);
      }))
    return false;
  for (auto [ifd, at] : { std::pair (EXIF_IFD_EXIF, exif_ifd), std::pair (EXIF_IFD_GPS, gps_ifd) })
    if (at != 0 && !walk_ifd (tiff, at, [&, ifd = ifd] (const Entry &entry) {
          match_site (ifd, entry, sites_, ok);
        }))
      return false;
  return ok;
}

void
ExifBlock::patch (const ExifFields &fields, unsigned gps)
{
  guint8 *block = bytes_.data ();
  for (gsize i = 0; fields.time && i < G_N_ELEMENTS (TIME_TAGS); i++) {
    const char *text = time_text (*fields.time, TIME_TAGS[i].text);
    if (text != nullptr && sites_[i] != 0)
      std::memcpy (block + sites_[i], text, time_text_size (TIME_TAGS[i].text));
  }
  exif_put_u32 (block + sites_[SITE_PIXEL_X], fields.width);
  exif_put_u32 (block + sites_[SITE_PIXEL_Y], fields.height);

  for (unsigned i = 0; gps != 0; i++, gps >>= 1) {
    if (!(gps & 1))
      continue;
    const GpsField &field = GPS_FIELDS[i];
    const gdouble value = *(fields.*field.member);
    guint8 *ref = block + sites_[gps_ref_site (i)];
    if (field.ref_values != nullptr)
      ref[0] = guint8 (field.ref_values[value < 0 ? 1 : 0]);
    field.write (block + sites_[gps_site (i)], ref, value, dates_);
  }
}

/* Whether the block holds a place for every value of @fields that is patched. */
bool
ExifBlock::has_sites (const ExifFields &fields) const
{
  for (gsize i = 0; fields.time && i < G_N_ELEMENTS (TIME_TAGS); i++)
    if (time_text (*fields.time, TIME_TAGS[i].text) != nullptr && sites_[i] == 0)
      return false;
  if (sites_[SITE_PIXEL_X] == 0 || sites_[SITE_PIXEL_Y] == 0)
    return false;
  for (unsigned i = 0; i < N_GPS_VALUES; i++)
    if ((fields.*GPS_FIELDS[i].member).has_value () &&
        (sites_[gps_site (i)] == 0 ||
            (GPS_FIELDS[i].ref_count != 0 && sites_[gps_ref_site (i)] == 0)))
      return false;
  return true;
}

ExifBlock::Update
ExifBlock::update (const ExifFields &fields)
{
  const unsigned gps = gps_fields_present (fields);
  bool same =
      encoded_ && encoded_gps_ == gps && value_layout_of (*encoded_) == value_layout_of (fields);
  /* The tags' part is compared only after the tags were mapped again. */
  if (same && encoded_->tags_version != fields.tags_version) {
    same = tag_layout_of (*encoded_) == tag_layout_of (fields);
    if (same)
      encoded_->tags_version = fields.tags_version;
  }
  if (!same) {
    std::string shortened;
    encoded_.reset ();
    if (!encode (fields, shortened) || !find_sites () || !has_sites (fields)) {
      bytes_.clear ();
      return Update::FAILED;
    }
    encoded_ = fields;
    encoded_gps_ = gps;
    shortened_ = shortened;
  }
  patch (fields, gps);
  return shortened_.empty () ? Update::OK : Update::SHORTENED;
}
