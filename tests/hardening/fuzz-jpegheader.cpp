/* libvantrel hardening: libFuzzer target for the JPEG header walker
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

/* Besides crashes and sanitizer reports, every input is checked against what
 * jpeg_header_parse() promises; a broken promise aborts with a message, which
 * libFuzzer records as a crash like any other.
 *
 * The walker is given the bytes at hand in a buffer of exactly that size, so
 * that AddressSanitizer sees any read one byte past them. Besides the whole
 * input, prefixes of it are given as the bytes at hand of a frame of the
 * input's size: that is how the element calls the walker when a header
 * crosses memories, and a prefix must say NEED_MORE exactly where the whole
 * header does not fit, and otherwise what the whole input says. */

#include "jpegheader.h"
#include "xmppacket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

[[noreturn]] void
broken (const char *what, gsize available, gsize total)
{
  std::fprintf (stderr, "jpeg_header_parse broke its promise on %zu of %zu bytes: %s\n",
      static_cast<size_t> (available), static_cast<size_t> (total), what);
  std::abort ();
}

#define REQUIRE(cond)                                                                              \
  do {                                                                                             \
    if (!(cond))                                                                                   \
      broken (#cond, available, total);                                                            \
  } while (0)

/* The first @size bytes of @data in an allocation of exactly that size;
 * NULL for no bytes, which the walker allows. */
std::unique_ptr<guint8[]>
exact_copy (const guint8 *data, gsize size)
{
  std::unique_ptr<guint8[]> copy (size != 0 ? new guint8[size] : nullptr);
  if (size != 0)
    std::memcpy (copy.get (), data, size);
  return copy;
}

/* Fills a header with a pattern and stale runs, so that a field the walker
 * forgets to set, or a run it forgets to clear, shows up. */
void
poison (JpegHeader &header, guint8 pattern)
{
  header.jfif = { gsize (pattern) << 8, pattern };
  header.density_unit = pattern;
  header.x_density = header.y_density = pattern;
  header.kept.assign (3, JpegSpan{ gsize (pattern), gsize (pattern) });
  header.n_exif = pattern;
  header.xmp = { gsize (pattern), gsize (pattern) };
  header.has_xmp = true;
  header.scan_offset = pattern;
  header.width = header.height = pattern;
  header.components = pattern;
  header.rgb = header.icc = true;
  std::memset (header.error, pattern, sizeof (header.error));
}

/* Skips the 0xff fill bytes of a marker at @at; returns the offset of its
 * code, or @end when there is none before @end. */
gsize
marker_code (const guint8 *data, gsize at, gsize end)
{
  if (at >= end || data[at] != 0xff)
    return end;
  while (at + 1 < end && data[at + 1] == 0xff)
    at++;
  return at + 1 < end ? at + 1 : end;
}

/* The segment at @at (fill bytes first) has marker @marker, lies before
 * @end and its payload begins with @prefix; returns its end, or 0. */
gsize
segment_end (
    const guint8 *data, gsize at, gsize end, guint8 marker, const char *prefix, gsize prefix_size)
{
  const gsize code = marker_code (data, at, end);
  if (code >= end || data[code] != marker || end - code < 3)
    return 0;
  const gsize length = (gsize (data[code + 1]) << 8) | data[code + 2];
  if (length < 2 + prefix_size || length > end - code - 1 ||
      std::memcmp (data + code + 3, prefix, prefix_size) != 0)
    return 0;
  return code + 1 + length;
}

/* How many EXIF APP1 segments fill [@from, @to) exactly, besides the one
 * XMP APP1 whose packet is @xmp, if not yet @xmp_seen; -1 when the gap
 * holds anything else. */
long
exif_segments (const guint8 *data, gsize from, gsize to, const JpegHeader &header, bool &xmp_seen)
{
  long count = 0;
  while (from < to) {
    gsize end = segment_end (data, from, to, 0xe1, "Exif\0", 6);
    if (end == 0 && header.has_xmp && !xmp_seen) {
      end = segment_end (data, from, to, 0xe1, XMP_APP1_NAMESPACE, XMP_APP1_NAMESPACE_SIZE);
      if (end == 0 || header.xmp.offset + header.xmp.size != end ||
          header.xmp.offset < from + 4 + XMP_APP1_NAMESPACE_SIZE)
        return -1;
      xmp_seen = true;
      from = end;
      continue;
    }
    if (end == 0)
      return -1;
    from = end;
    count++;
  }
  return count;
}

/* Whatever the packet, the XMP segment written from it is one APP1 with the
 * standard namespace; a packet it cannot edit goes as it is. */
void
check_xmp (const guint8 *data, gsize available, gsize total, const JpegHeader &header)
{
  static XmpPacket xmp;
  const guint8 *packet = data + header.xmp.offset;
  const XmpPacket::Update update =
      xmp.update (packet, header.xmp.size, { 1.5, 2.5, 90.0, -10.0, 0.0 });
  REQUIRE (xmp.size () >= 4 + XMP_APP1_NAMESPACE_SIZE && xmp.size () <= 65537);
  REQUIRE (xmp.data ()[0] == 0xff && xmp.data ()[1] == 0xe1);
  REQUIRE (gsize ((xmp.data ()[2] << 8) | xmp.data ()[3]) == xmp.size () - 2);
  REQUIRE (std::memcmp (xmp.data () + 4, XMP_APP1_NAMESPACE, XMP_APP1_NAMESPACE_SIZE) == 0);
  if (update == XmpPacket::Update::INPUT_KEPT) {
    REQUIRE (xmp.reason () != nullptr);
    REQUIRE (xmp.size () == 4 + XMP_APP1_NAMESPACE_SIZE + header.xmp.size);
    REQUIRE (std::memcmp (xmp.data () + 4 + XMP_APP1_NAMESPACE_SIZE, packet, header.xmp.size) == 0);
  }
  REQUIRE (xmp.update (packet, header.xmp.size, { 0.25, 1e9, 359.999, 90.0, -180.0 }) ==
           XmpPacket::Update::PATCHED);
}

void
check_ok (const guint8 *data, gsize available, gsize total, const JpegHeader &header)
{
  REQUIRE (available >= 4 && data[0] == 0xff && data[1] == 0xd8);
  REQUIRE (header.scan_offset <= available);
  REQUIRE (header.width != 0 && header.height != 0);
  REQUIRE (header.components >= 1 && header.components <= 4);
  REQUIRE (!header.rgb || header.components == 3);

  /* The JFIF segment, if any, comes right after SOI and before every run. */
  gsize covered = 2;
  if (header.jfif.size != 0) {
    REQUIRE (header.jfif.offset == 2);
    REQUIRE (header.jfif.size <= header.scan_offset - 2);
    REQUIRE (segment_end (data, 2, header.scan_offset, 0xe0, "JFIF", 5) ==
             header.jfif.offset + header.jfif.size);
    covered = header.jfif.offset + header.jfif.size;
  }

  /* The runs come in order, do not overlap, are not empty, and what lies
   * between them (and before the first) is EXIF APP1 segments and the
   * first XMP APP1, nothing else, as many as n_exif says. The last run ends
   * at the scan. */
  REQUIRE (!header.kept.empty ());
  long removed = 0;
  bool xmp_seen = false;
  for (const JpegSpan &run : header.kept) {
    REQUIRE (run.size != 0);
    REQUIRE (run.offset >= covered);
    REQUIRE (run.offset <= available && run.size <= available - run.offset);
    const long between = exif_segments (data, covered, run.offset, header, xmp_seen);
    REQUIRE (between >= 0);
    removed += between;
    covered = run.offset + run.size;
  }
  REQUIRE (covered == header.scan_offset);
  REQUIRE (removed == long (header.n_exif));
  REQUIRE (xmp_seen == header.has_xmp);
  if (!header.has_xmp)
    REQUIRE (header.xmp.offset == 0 && header.xmp.size == 0);
  else
    check_xmp (data, available, total, header);
}

void
check_bad (gsize available, gsize total, const JpegHeader &header)
{
  REQUIRE (std::memchr (header.error, '\0', sizeof (header.error)) != nullptr);
  REQUIRE (header.error[0] != '\0');
}

/* Everything an OK result describes, compared. */
bool
same_header (const JpegHeader &a, const JpegHeader &b)
{
  if (a.kept.size () != b.kept.size ())
    return false;
  for (gsize i = 0; i < a.kept.size (); i++)
    if (a.kept[i].offset != b.kept[i].offset || a.kept[i].size != b.kept[i].size)
      return false;
  return a.jfif.offset == b.jfif.offset && a.jfif.size == b.jfif.size &&
         a.density_unit == b.density_unit && a.x_density == b.x_density &&
         a.y_density == b.y_density && a.n_exif == b.n_exif && a.has_xmp == b.has_xmp &&
         a.xmp.offset == b.xmp.offset && a.xmp.size == b.xmp.size &&
         a.scan_offset == b.scan_offset && a.width == b.width && a.height == b.height &&
         a.components == b.components && a.rgb == b.rgb && a.icc == b.icc;
}

/* Parses the first @available bytes of a frame of @total bytes and checks
 * the result alone: NEED_MORE only with bytes missing. */
JpegParse
parse_checked (const guint8 *data, gsize available, gsize total, JpegHeader &header, guint8 pattern)
{
  const std::unique_ptr<guint8[]> copy = exact_copy (data, available);
  poison (header, pattern);
  const JpegParse result = jpeg_header_parse (copy.get (), available, total, header);
  switch (result) {
    case JpegParse::OK:
      check_ok (copy.get (), available, total, header);
      break;
    case JpegParse::NEED_MORE:
      REQUIRE (available < total);
      break;
    case JpegParse::BAD:
      check_bad (available, total, header);
      break;
    default:
      broken ("a result outside the enumeration", available, total);
  }
  return result;
}

/* Sticks to the input's size through the checks below. */
struct Whole
{
  const guint8 *data;
  gsize size;
  JpegParse result;
  JpegHeader header;
};

/* The first @available bytes of the input, as the bytes at hand of a frame
 * of the input's size, must agree with the whole input. */
void
check_prefix (const Whole &whole, gsize available)
{
  const gsize total = whole.size;
  JpegHeader header;
  const JpegParse result = parse_checked (whole.data, available, total, header, 0x3c);
  if (whole.result == JpegParse::OK) {
    if (available < whole.header.scan_offset) {
      REQUIRE (result == JpegParse::NEED_MORE);
    } else {
      REQUIRE (result == JpegParse::OK);
      REQUIRE (same_header (header, whole.header));
    }
  } else {
    /* A prefix may lack the bytes that show the fault, but if it shows one,
     * it is the same. */
    REQUIRE (result != JpegParse::OK);
    if (result == JpegParse::BAD)
      REQUIRE (std::strcmp (header.error, whole.header.error) == 0);
  }
}

Whole
parse_whole (const guint8 *data, gsize size)
{
  Whole whole{ data, size, JpegParse::BAD, JpegHeader () };
  whole.result = parse_checked (data, size, size, whole.header, 0xa5);

  /* The walk depends on the bytes alone, also into a header that held
   * another frame (the element keeps one per stream). */
  static JpegHeader reused;
  const gsize available = size, total = size;
  const std::unique_ptr<guint8[]> copy = exact_copy (data, size);
  REQUIRE (jpeg_header_parse (copy.get (), size, size, reused) == whole.result);
  if (whole.result == JpegParse::OK)
    REQUIRE (same_header (reused, whole.header));
  else
    REQUIRE (std::strcmp (reused.error, whole.header.error) == 0);

  /* More bytes at hand than the frame has is the caller's mistake. */
  if (size != 0) {
    JpegHeader header;
    REQUIRE (jpeg_header_parse (copy.get (), size, size - 1, header) == JpegParse::BAD);
    REQUIRE (header.error[0] != '\0');
  }
  return whole;
}

} // namespace

/* Every prefix of the input as the bytes at hand; of a large input, the
 * first and last kilobyte of them and a sparse sample between, which keeps
 * the replay quadratic only in a bounded size. The replay runs this over the
 * corpus; the fuzzer checks fewer prefixes of each input (see below). */
void
jpeg_header_check_prefixes (const guint8 *data, gsize size)
{
  const Whole whole = parse_whole (data, size);
  for (gsize available = 0; available <= size; available++) {
    if (available > 1024 && available + 1024 < size && available % 251 != 0)
      continue;
    check_prefix (whole, available);
  }
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *input, size_t size)
{
  const Whole whole = parse_whole (input, size);

  /* The prefixes where an answer changes: none at all, around the end of
   * the first and the last few runs (the last one ends the header), around
   * the middle, and one byte short of the whole input. A few runs only, so
   * that an input of thousands of runs does not take quadratic time. */
  check_prefix (whole, 0);
  if (size > 2)
    check_prefix (whole, size / 2);
  if (size > 0)
    check_prefix (whole, size - 1);
  if (whole.result == JpegParse::OK) {
    const std::vector<JpegSpan> &runs = whole.header.kept;
    for (gsize i = 0; i < runs.size (); i++) {
      if (i >= 4 && i + 4 < runs.size ())
        continue;
      const gsize end = runs[i].offset + runs[i].size;
      check_prefix (whole, end - 1);
      check_prefix (whole, end);
    }
  }
  return 0;
}
