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
 * jpeg_header_parse() promises about its layout; a broken promise aborts with
 * a message, which libFuzzer records as a crash like any other.
 *
 * The input is copied into a buffer of exactly its size, so that AddressSanitizer
 * sees any read one byte past the end. */

#include "jpegheader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

[[noreturn]] void
broken (const char *what, gsize size)
{
  std::fprintf (stderr, "jpeg_header_parse broke its layout promise on %zu bytes: %s\n",
      static_cast<size_t> (size), what);
  std::abort ();
}

#define REQUIRE(cond)                                                                              \
  do {                                                                                             \
    if (!(cond))                                                                                   \
      broken (#cond, size);                                                                        \
  } while (0)

bool
inside (const JpegSpan &span, gsize size)
{
  return span.offset <= size && span.size <= size - span.offset;
}

/* Skips the 0xff fill bytes of a marker starting at @at; returns the offset
 * of the marker code, or @size when there is none. */
gsize
marker_code (const guint8 *data, gsize size, gsize at)
{
  if (at >= size || data[at] != 0xff)
    return size;
  while (at + 1 < size && data[at + 1] == 0xff)
    at++;
  return at + 1 < size ? at + 1 : size;
}

/* The span holds exactly one segment with marker @marker whose payload
 * begins with @prefix. */
bool
is_segment (const guint8 *data, gsize size, const JpegSpan &span, guint8 marker, const char *prefix,
    gsize prefix_size)
{
  const gsize code = marker_code (data, size, span.offset);
  const gsize end = span.offset + span.size;
  if (code >= end || data[code] != marker || end - code < 3)
    return false;
  const gsize length = (gsize (data[code + 1]) << 8) | data[code + 2];
  return code + 1 + length == end && length >= 2 + prefix_size &&
         std::memcmp (data + code + 3, prefix, prefix_size) == 0;
}

void
check_success (const guint8 *data, gsize size, const JpegHeaderLayout &layout)
{
  REQUIRE (size >= 4 && data[0] == 0xff && data[1] == 0xd8);

  gsize covered = 2;
  if (layout.jfif.size != 0) {
    REQUIRE (layout.jfif.offset == 2);
    REQUIRE (inside (layout.jfif, size));
    REQUIRE (is_segment (data, size, layout.jfif, 0xe0, "JFIF", 5));
    covered = layout.jfif.offset + layout.jfif.size;
  }

  /* Runs and EXIF segments alternate, a run first and a run last, and tile
   * the header from after SOI (or the leading APP0) up to SOS. */
  REQUIRE (layout.n_exif <= JPEG_HEADER_MAX_EXIF);
  REQUIRE (layout.n_kept == layout.n_exif + 1);
  for (guint i = 0; i < layout.n_kept; i++) {
    REQUIRE (inside (layout.kept[i], size));
    REQUIRE (layout.kept[i].offset == covered);
    covered += layout.kept[i].size;
    if (i < layout.n_exif) {
      const JpegSpan &exif = layout.exif[i];
      REQUIRE (inside (exif, size));
      REQUIRE (exif.offset == covered);
      REQUIRE (is_segment (data, size, exif, 0xe1, "Exif\0", 6));
      covered += exif.size;
    }
  }
  REQUIRE (covered == layout.sos_offset);

  /* The SOS segment itself lies inside the buffer. */
  const gsize code = marker_code (data, size, layout.sos_offset);
  REQUIRE (code < size && data[code] == 0xda);
  REQUIRE (size - code >= 3);
  const gsize length = (gsize (data[code + 1]) << 8) | data[code + 2];
  REQUIRE (length <= size - code - 1);
}

void
check_failure (const JpegHeaderLayout &layout, gsize size)
{
  const void *nul = std::memchr (layout.error, '\0', sizeof (layout.error));
  REQUIRE (nul != nullptr);
  REQUIRE (layout.error[0] != '\0');
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *input, size_t size)
{
  /* new[] of 0 bytes still gives a distinct pointer; pass NULL for the empty
   * input as the walker allows. */
  std::unique_ptr<guint8[]> copy (size != 0 ? new guint8[size] : nullptr);
  if (size != 0)
    std::memcpy (copy.get (), input, size);
  const guint8 *data = copy.get ();

  /* Poisoned with a non-zero pattern, so that a field the walker forgets to
   * set shows up as a broken promise. */
  JpegHeaderLayout layout;
  std::memset (&layout, 0xa5, sizeof (layout));
  const gboolean ok = jpeg_header_parse (data, size, &layout);
  if (ok)
    check_success (data, size, layout);
  else
    check_failure (layout, size);

  /* The walk depends on the bytes alone. */
  JpegHeaderLayout again;
  std::memset (&again, 0x5a, sizeof (again));
  REQUIRE (jpeg_header_parse (data, size, &again) == ok);
  if (ok) {
    REQUIRE (again.jfif.offset == layout.jfif.offset && again.jfif.size == layout.jfif.size);
    REQUIRE (again.n_exif == layout.n_exif && again.n_kept == layout.n_kept);
    REQUIRE (again.sos_offset == layout.sos_offset);
  } else {
    REQUIRE (std::strcmp (again.error, layout.error) == 0);
  }
  return 0;
}
