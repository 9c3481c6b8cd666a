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

#include "headerbytes.h"

#include <algorithm>
#include <cstring>

bool
HeaderBytes::map_first ()
{
  if (gst_buffer_n_memory (buffer_) == 0)
    return true;
  memory_ = gst_buffer_peek_memory (buffer_, 0);
  if (!gst_memory_map (memory_, &map_, GST_MAP_READ)) {
    memory_ = nullptr;
    return false;
  }
  data_ = map_.data;
  size_ = std::min (map_.size, gst_buffer_get_size (buffer_));
  return true;
}

void
HeaderBytes::unmap ()
{
  if (memory_ != nullptr)
    gst_memory_unmap (memory_, &map_);
  memory_ = nullptr;
}

bool
HeaderBytes::parse (JpegHeader &header, JpegParse &result)
{
  if (!map_first ())
    return false;
  /* A header byte for byte the last one parses the same: the walk stops
   * at the end of its start of scan. */
  const std::vector<guint8> &last = memo_.last;
  if (!last.empty () && size_ >= last.size () &&
      std::memcmp (data_, last.data (), last.size ()) == 0) {
    result = JpegParse::OK;
    return true;
  }
  const gsize total = gst_buffer_get_size (buffer_);
  result = jpeg_header_parse (data_, size_, total, header);
  /* Headers that cross memories: extract growing prefixes. */
  gsize want = std::max<gsize> (4096, size_);
  while (result == JpegParse::NEED_MORE) {
    want = std::min (total, want * 2);
    unmap ();
    memo_.scratch.resize (want);
    size_ = gst_buffer_extract (buffer_, 0, memo_.scratch.data (), want);
    data_ = memo_.scratch.data ();
    result = jpeg_header_parse (data_, size_, size_ == want ? total : size_, header);
  }
  if (result == JpegParse::OK)
    memo_.last.assign (data_, data_ + header.scan_offset);
  else
    memo_.last.clear ();
  return true;
}
