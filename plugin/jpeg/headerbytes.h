/* exifmux: the header bytes of an input frame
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

#ifndef EXIFMUX_HEADER_BYTES_H
#define EXIFMUX_HEADER_BYTES_H

#include "jpegheader.h"

#include <gst/gst.h>

#include <vector>

/* What reading headers keeps from frame to frame: room for a header that
 * crosses memories, and the bytes the last header was parsed from. */
struct HeaderMemo
{
  std::vector<guint8> scratch;
  std::vector<guint8> last;
};

/* The frame's header bytes: the first memory, mapped, when the header lies
 * inside it; else as many bytes as the header needs, extracted into the
 * memo's scratch. Never the whole frame unless the header is. */
class HeaderBytes
{
public:
  HeaderBytes (GstBuffer *buffer, HeaderMemo &memo) : buffer_ (buffer), memo_ (memo) {}
  ~HeaderBytes () { unmap (); }
  HeaderBytes (const HeaderBytes &) = delete;
  HeaderBytes &operator= (const HeaderBytes &) = delete;

  /* Parses the header into @header; FALSE when a memory could not be read
   * (@header is then untouched). A header byte for byte the last one is not
   * parsed again: @header still describes it. */
  bool parse (JpegHeader &header, JpegParse &result);

  /* Valid until the object goes. */
  const guint8 *data () const { return data_; }

private:
  bool map_first ();
  void unmap ();

  GstBuffer *buffer_;
  HeaderMemo &memo_;
  GstMemory *memory_ = nullptr;
  GstMapInfo map_ = GST_MAP_INFO_INIT;
  const guint8 *data_ = nullptr;
  gsize size_ = 0;
};

#endif /* EXIFMUX_HEADER_BYTES_H */
