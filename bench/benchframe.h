/* libvantrel benchmarks: JPEG frames through a GstHarness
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

#ifndef VANTREL_BENCH_FRAME_H
#define VANTREL_BENCH_FRAME_H

#include "gstref.h"

#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <cmath>
#include <memory>

/* The identity every benchmark element carries, and the fix it starts from. */
constexpr const char *kMake = "Example Optics";
constexpr const char *kModel = "EO-4000 Survey";
constexpr const char *kSoftware = "survey-camera 2.4.1";
constexpr const char *kSerial = "EO4-000123-B";
constexpr gdouble kLatitude = 48.137154;
constexpr gdouble kLongitude = 11.576124;
constexpr gdouble kHeading = 87.5;

/* The one deleter of the benchmarks' own: everything else is a
 * vantrel::Ref. */
struct HarnessDeleter
{
  void operator() (GstHarness *harness) const { gst_harness_teardown (harness); }
};
using HarnessPtr = std::unique_ptr<GstHarness, HarnessDeleter>;

/* Encodes one frame of smooth shading and sensor-like noise with jpegenc at
 * quality 85, so that the file has a camera-like size rather than the few
 * kilobytes of a flat test pattern. Fills @jpeg and @caps (the encoder's
 * output caps); on failure says why on stderr and returns FALSE. */
gboolean bench_encode_jpeg (
    gint width, gint height, vantrel::Ref<GstBuffer> *jpeg, vantrel::Ref<GstCaps> *caps);

/* Counts the APP1 segments that begin with the EXIF identifier between SOI
 * and SOS; stops at anything that does not look like a header segment. */
guint bench_count_exif_blocks (GstBuffer *buffer);

/* What a frame's header carries beside its EXIF block count: the entries of
 * the EXIF block's GPS IFD (0 for none), whether an XMP packet is there, and
 * which of the XMP packet's accuracy and camera angles it holds. Reads the
 * first 32 KiB of the buffer only, into a buffer of the function's own: one
 * thread at a time. */
struct BenchMetadata
{
  guint gps_entries = 0;
  gboolean xmp = FALSE;
  /* Camera:GPSXYAccuracy. */
  gboolean xmp_accuracy = FALSE;
  /* Camera:Yaw, Camera:Pitch and Camera:Roll, degrees; NAN when missing. */
  gdouble yaw = NAN, pitch = NAN, roll = NAN;
};

BenchMetadata bench_describe_metadata (GstBuffer *buffer);

#endif /* VANTREL_BENCH_FRAME_H */
