/* exifmux tests: the header walker and the block encoder on their own
 * Copyright (C) 2026 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <cstring>
#include <string>
#include <vector>

#include "exifblock.h"
#include "jpegheader.h"

#include <gst/check/gstcheck.h>

static const std::vector<guint8> SOI = { 0xff, 0xd8 };
static const std::vector<guint8> JFIF = { 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0,
  1, 0, 1, 0, 0 };
static const std::vector<guint8> EXIF = { 0xff, 0xe1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0, 'I',
  'I', 0x2a, 0, 8, 0, 0, 0 };
static const std::vector<guint8> DQT = { 0xff, 0xdb, 0x00, 0x04, 0x00, 0x01 };
static const std::vector<guint8> SOF = { 0xff, 0xc0, 0x00, 0x0b, 8, 0, 8, 0, 8, 1, 1, 0x11, 0 };
static const std::vector<guint8> SOS = { 0xff, 0xda, 0x00, 0x08, 1, 1, 0, 0, 0x3f, 0 };
static const std::vector<guint8> SCAN = { 0x12, 0x34, 0xff, 0x00, 0x56, 0xff, 0xd9 };

static std::vector<guint8>
cat (std::initializer_list<std::vector<guint8>> parts)
{
  std::vector<guint8> all;
  for (const auto &part : parts)
    all.insert (all.end (), part.begin (), part.end ());
  return all;
}

/* JFIF first, then EXIF blocks among the other segments: the layout names
 * each EXIF block and the runs between them, and the runs and blocks cover
 * the header from the JFIF's end to SOS exactly. */
GST_START_TEST (test_layout)
{
  std::vector<guint8> frame = cat ({ SOI, JFIF, EXIF, DQT, EXIF, SOF, SOS, SCAN });
  JpegHeaderLayout layout;
  fail_unless (jpeg_header_parse (frame.data (), frame.size (), &layout), "%s", layout.error);

  fail_unless_equals_uint64 (layout.jfif.offset, 2);
  fail_unless_equals_uint64 (layout.jfif.size, JFIF.size ());
  fail_unless_equals_int (layout.n_exif, 2);
  const gsize exif1 = 2 + JFIF.size ();
  const gsize exif2 = exif1 + EXIF.size () + DQT.size ();
  fail_unless_equals_uint64 (layout.exif[0].offset, exif1);
  fail_unless_equals_uint64 (layout.exif[1].offset, exif2);
  fail_unless_equals_uint64 (layout.exif[1].size, EXIF.size ());
  const gsize sos = exif2 + EXIF.size () + SOF.size ();
  fail_unless_equals_uint64 (layout.sos_offset, sos);

  fail_unless_equals_int (layout.n_kept, 3);
  fail_unless_equals_uint64 (layout.kept[0].size, 0);
  fail_unless_equals_uint64 (layout.kept[1].offset, exif1 + EXIF.size ());
  fail_unless_equals_uint64 (layout.kept[1].size, DQT.size ());
  fail_unless_equals_uint64 (layout.kept[2].offset, exif2 + EXIF.size ());
  fail_unless_equals_uint64 (layout.kept[2].offset + layout.kept[2].size, sos);
}
GST_END_TEST;

/* An APP0 that is not first, or that is not JFIF, is an ordinary segment. */
GST_START_TEST (test_jfif_only_when_first)
{
  JpegHeaderLayout layout;
  std::vector<guint8> late = cat ({ SOI, DQT, JFIF, SOF, SOS, SCAN });
  fail_unless (jpeg_header_parse (late.data (), late.size (), &layout));
  fail_unless_equals_uint64 (layout.jfif.size, 0);
  fail_unless_equals_int (layout.n_kept, 1);
  fail_unless_equals_uint64 (layout.kept[0].offset, 2);

  std::vector<guint8> jfxx = JFIF;
  jfxx[7] = 'X';
  std::vector<guint8> other = cat ({ SOI, jfxx, SOF, SOS, SCAN });
  fail_unless (jpeg_header_parse (other.data (), other.size (), &layout));
  fail_unless_equals_uint64 (layout.jfif.size, 0);
}
GST_END_TEST;

/* Every cut of a good frame before the end of its SOS segment is refused
 * with a message, and every cut after it is accepted: no length is trusted
 * beyond the buffer. Run under valgrind or ASan, this also shows that no cut
 * makes the walker read past the end. */
GST_START_TEST (test_every_truncation)
{
  std::vector<guint8> frame = cat ({ SOI, JFIF, EXIF, DQT, SOF, SOS, SCAN });
  const gsize header_end = frame.size () - SCAN.size ();
  for (gsize size = 0; size <= frame.size (); size++) {
    /* A copy of exactly @size bytes, so that reading past it is caught. */
    std::vector<guint8> cut (frame.begin (), frame.begin () + size);
    JpegHeaderLayout layout;
    gboolean ok = jpeg_header_parse (cut.data (), cut.size (), &layout);
    fail_unless_equals_int (ok, size >= header_end);
    if (!ok)
      fail_unless (strlen (layout.error) > 0);
  }
}
GST_END_TEST;

GST_START_TEST (test_too_many_exif_blocks)
{
  std::vector<guint8> frame = SOI;
  for (int i = 0; i <= JPEG_HEADER_MAX_EXIF; i++)
    frame = cat ({ frame, EXIF });
  frame = cat ({ frame, SOF, SOS, SCAN });
  JpegHeaderLayout layout;
  fail_if (jpeg_header_parse (frame.data (), frame.size (), &layout));
  fail_unless (strstr (layout.error, "EXIF segments") != NULL, "%s", layout.error);
}
GST_END_TEST;

GST_START_TEST (test_null_data)
{
  JpegHeaderLayout layout;
  fail_if (jpeg_header_parse (NULL, 0, &layout));
  fail_unless (strstr (layout.error, "SOI") != NULL);
  fail_if (jpeg_header_parse (NULL, 10, &layout));
}
GST_END_TEST;

/* An encoded block is a complete APP1 segment whose length field matches. */
GST_START_TEST (test_block_is_a_segment)
{
  ExifBlockFields fields = {};
  fields.make = "Make";
  fields.has_latitude = TRUE;
  fields.latitude = 1.5;
  gsize size = 0;
  gboolean shortened = TRUE;
  guint8 *block = exif_block_encode (&fields, &size, &shortened);
  fail_unless (block != NULL);
  fail_if (shortened);
  fail_unless (block[0] == 0xff && block[1] == 0xe1);
  fail_unless_equals_uint64 (gsize ((block[2] << 8) | block[3]) + 2, size);
  fail_unless (memcmp (block + 4, "Exif\0\0II*\0", 10) == 0);
  g_free (block);
}
GST_END_TEST;

/* Strings of any length, alone or together, give a segment within the
 * 16-bit length; only strings that do not fit are shortened. */
GST_START_TEST (test_block_size_limit)
{
  const gsize lengths[] = { 0, 1, 100, 30000, 65500, 65533, 65534, 70000, 200000 };
  for (gsize length : lengths) {
    std::string text (length, 'x');
    ExifBlockFields fields = {};
    fields.make = text.c_str ();
    fields.body_serial_number = text.c_str ();
    gsize size = 0;
    gboolean shortened = FALSE;
    guint8 *block = exif_block_encode (&fields, &size, &shortened);
    fail_unless (block != NULL);
    fail_unless (
        size - 2 <= 65535, "length %" G_GSIZE_FORMAT ": segment %" G_GSIZE_FORMAT, length, size);
    fail_unless_equals_uint64 (gsize ((block[2] << 8) | block[3]) + 2, size);
    fail_unless_equals_int (shortened, length > 32000);
    g_free (block);
  }
}
GST_END_TEST;

struct GpsUpdateCase
{
  const gchar *name;
  double latitude, longitude, altitude, direction;
};

/* Values to move to from 10, 20, 30 and 40: sign changes, extremes and
 * sub-degree values. */
static const GpsUpdateCase gps_updates[] = {
  { "small moves", 10.0000001, 20.0000002, 30.001, 40.000001 },
  { "sign changes", -0.5, -179.9999999, -12.25, 0.0 },
  { "limits", 90.0, 180.0, 0.0, 360.0 },
};

static ExifBlockFields
gps_fields (double latitude, double longitude, double altitude, double direction)
{
  ExifBlockFields fields = {};
  fields.make = "Make";
  fields.date_time_original = "2024:01:01 00:00:00";
  fields.has_latitude = fields.has_longitude = fields.has_altitude = fields.has_img_direction =
      TRUE;
  fields.latitude = latitude;
  fields.longitude = longitude;
  fields.altitude = altitude;
  fields.img_direction = direction;
  return fields;
}

/* Rewriting the GPS values in place gives exactly the block that encoding
 * the new values gives. */
GST_START_TEST (test_gps_update_matches_encode)
{
  const GpsUpdateCase &c = gps_updates[__i__];
  ExifBlockFields before = gps_fields (10, 20, 30, 40);
  ExifBlockFields after = gps_fields (c.latitude, c.longitude, c.altitude, c.direction);
  gsize size = 0, expected_size = 0;
  guint8 *block = exif_block_encode (&before, &size, NULL);
  guint8 *expected = exif_block_encode (&after, &expected_size, NULL);
  fail_unless (block != NULL && expected != NULL);
  fail_unless (exif_block_update_gps (block, size, &after), "%s", c.name);
  fail_unless_equals_uint64 (size, expected_size);
  fail_unless (memcmp (block, expected, size) == 0, "%s: blocks differ", c.name);
  g_free (expected);
  g_free (block);
}
GST_END_TEST;

/* A field that appears or disappears needs a new block: the update says so. */
GST_START_TEST (test_gps_update_refuses_other_fields)
{
  ExifBlockFields fields = gps_fields (10, 20, 30, 40);
  gsize size = 0;
  guint8 *block = exif_block_encode (&fields, &size, NULL);
  fail_unless (block != NULL);

  ExifBlockFields without_altitude = fields;
  without_altitude.has_altitude = FALSE;
  fail_if (exif_block_update_gps (block, size, &without_altitude));
  ExifBlockFields invalid_latitude = fields;
  invalid_latitude.latitude = 91.0;
  fail_if (exif_block_update_gps (block, size, &invalid_latitude));

  /* A block cut short is refused, never read past. */
  for (gsize cut = 1; cut < size; cut++) {
    std::vector<guint8> prefix (block, block + cut);
    fail_if (exif_block_update_gps (prefix.data (), prefix.size (), &fields), "cut at %zu", cut);
  }

  ExifBlockFields no_gps = {};
  no_gps.make = "Make";
  guint8 *plain = exif_block_encode (&no_gps, &size, NULL);
  fail_unless (exif_block_update_gps (plain, size, &no_gps));
  fail_if (exif_block_update_gps (plain, size, &fields));
  g_free (plain);
  g_free (block);
}
GST_END_TEST;

static Suite *
core_suite (void)
{
  Suite *s = suite_create ("exifmux-core");
  TCase *walker = tcase_create ("walker");
  tcase_add_test (walker, test_layout);
  tcase_add_test (walker, test_jfif_only_when_first);
  tcase_add_test (walker, test_every_truncation);
  tcase_add_test (walker, test_too_many_exif_blocks);
  tcase_add_test (walker, test_null_data);
  suite_add_tcase (s, walker);
  TCase *encoder = tcase_create ("encoder");
  tcase_add_test (encoder, test_block_is_a_segment);
  tcase_add_test (encoder, test_block_size_limit);
  tcase_add_loop_test (encoder, test_gps_update_matches_encode, 0, G_N_ELEMENTS (gps_updates));
  tcase_add_test (encoder, test_gps_update_refuses_other_fields);
  suite_add_tcase (s, encoder);
  return s;
}

GST_CHECK_MAIN (core);
