/* libvantrel tests: JPEG frames put together byte by byte
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 *
 * Segments are byte vectors joined with cat (); a frame is a GstBuffer of one
 * memory or split into several. The scan bytes are not a decodable image:
 * frames that must decode come from an encoder.
 */

#ifndef VANTREL_TESTS_JPEGBYTES_H
#define VANTREL_TESTS_JPEGBYTES_H

#include <gst/gst.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<guint8>;

Bytes cat (std::initializer_list<Bytes> parts);
Bytes repeat (const Bytes &unit, guint times);
/* The bytes of a string literal, its NULs included: bytes_from ("a\0b", 3). */
Bytes bytes_from (const char *data, gsize size);

Bytes soi ();
Bytes eoi ();
/* Marker, 16-bit length (payload plus two), payload. */
Bytes segment (guint8 marker, const Bytes &payload);

/* An APP0 "JFIF" 1.1 segment: @unit 0 (aspect only), 1 (per inch) or 2 (per
 * centimetre), with its densities. */
Bytes jfif (guint8 unit = 1, guint16 x_density = 72, guint16 y_density = 72);
/* An EXIF APP1 whose payload ("Exif\0\0", a TIFF header and an empty IFD0,
 * zero padding) is @payload_size bytes, at least 20. */
Bytes exif_app1 (gsize payload_size = 20);
/* An APP2 "ICC_PROFILE" chunk (1 of 1) with a few profile bytes. */
Bytes icc_app2 ();
/* An APP1 that is XMP, not EXIF. */
Bytes xmp_app1 ();
/* A comment (COM). */
Bytes comment (const char *text);
/* One quantisation table of 64 ones. */
Bytes dqt ();
/* A frame header (SOF0 unless @marker says otherwise) of @components
 * components with identifiers 1, 2, 3... or 'R', 'G', 'B' when @rgb_ids. */
Bytes sof (guint16 width, guint16 height, guint components = 1, guint8 marker = 0xc0,
    bool rgb_ids = false);
/* An Adobe APP14 segment with colour @transform (0: none, RGB or CMYK; 1: YCbCr). */
Bytes adobe_app14 (guint8 transform);
/* A start of scan over @components components. */
Bytes sos (guint components = 1);
/* Entropy-coded bytes (with a stuffed 0xff 0x00) and EOI. */
Bytes scan ();

/* SOI, JFIF, DQT, SOF of @width x @height, SOS, scan. */
Bytes frame (guint16 width = 8, guint16 height = 8);

/* A buffer of one memory holding @bytes (no memory when empty). */
GstBuffer *buffer_of (const Bytes &bytes);
/* A buffer holding @bytes in several memories, split at each of @cuts
 * (increasing offsets inside @bytes). */
GstBuffer *buffer_split (const Bytes &bytes, const std::vector<gsize> &cuts);
/* A buffer holding @bytes in @n memories of (nearly) equal size. */
GstBuffer *buffer_in_pieces (const Bytes &bytes, guint n);
/* The bytes of @buffer, extracted without merging its memories. */
Bytes bytes_of (GstBuffer *buffer);
/* The contents of a file, or an empty vector when it cannot be read. */
Bytes bytes_of_file (const std::string &path);
/* One 64x48 frame from jpegenc, through the file at @path, which is
 * removed after; fails the test when the pipeline does. */
Bytes jpegenc_frame (const std::string &path);

/* Offset of the first segment with @marker at or after @from, walking the
 * header by its lengths; G_MAXSIZE when there is none before SOS. */
gsize find_marker (const Bytes &frame, guint8 marker, gsize from = 2);
/* How many EXIF APP1 segments the header holds. */
guint count_exif (const Bytes &frame);

} // namespace testsupport

#endif /* VANTREL_TESTS_JPEGBYTES_H */
