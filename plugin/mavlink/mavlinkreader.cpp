/* exifmux: MAVLink 1 and 2 frames out of a byte stream
 * Copyright (C) 2027 The libvantrel authors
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

#include "mavlinkreader.h"

#include <cstring>

namespace {

constexpr guint8 MAGIC_V1 = 0xfe;
constexpr guint8 MAGIC_V2 = 0xfd;
constexpr guint8 INCOMPAT_SIGNED = 0x01;
constexpr size_t HEADER_V1 = 6;
constexpr size_t HEADER_V2 = 10;
constexpr size_t SIGNATURE = 13;

} // namespace

MavlinkReader::Outcome
MavlinkReader::read_frame (const guint8 *at, size_t size, size_t &used, MavlinkFrame &frame)
{
  const bool v2 = at[0] == MAGIC_V2;
  const size_t header = v2 ? HEADER_V2 : HEADER_V1;
  if (size < header)
    return Outcome::WAIT;
  const size_t length = at[1];
  guint8 incompat = 0;
  if (v2) {
    incompat = at[2];
    if ((incompat & ~INCOMPAT_SIGNED) != 0) {
      skipped_.bad_header++;
      return Outcome::SKIP;
    }
  }
  const guint32 id = v2 ? (at[7] | (at[8] << 8) | (static_cast<guint32> (at[9]) << 16)) : at[5];
  const MavlinkMessageInfo *info = mavlink_message_info (id);
  if (info == nullptr) {
    skipped_.unknown++;
    return Outcome::SKIP;
  }
  /* MAVLink 2 drops a payload's trailing zeros, down to one byte. */
  if (length > info->full_length || length < (v2 ? 1u : info->min_length)) {
    skipped_.bad_header++;
    return Outcome::SKIP;
  }
  const size_t total = header + length + 2 + ((incompat & INCOMPAT_SIGNED) ? SIGNATURE : 0);
  if (size < total)
    return Outcome::WAIT;

  guint16 crc = mavlink_crc_accumulate (MAVLINK_CRC_INIT, at + 1, header - 1 + length);
  crc = mavlink_crc_accumulate (crc, &info->crc_extra, 1);
  if (crc != (at[header + length] | (at[header + length + 1] << 8))) {
    skipped_.bad_crc++;
    return Outcome::SKIP;
  }
  frame.version = v2 ? 2 : 1;
  frame.system = at[v2 ? 5 : 3];
  frame.component = at[v2 ? 6 : 4];
  frame.message = id;
  frame.payload.fill (0);
  memcpy (frame.payload.data (), at + header, length);
  frame.length = length;
  frame.is_signed = (incompat & INCOMPAT_SIGNED) != 0;
  used = total;
  return Outcome::FRAME;
}

void
MavlinkReader::scan (bool at_end, std::vector<MavlinkFrame> &frames)
{
  size_t pos = 0;
  const size_t size = pending_.size ();
  while (pos < size) {
    const guint8 *at = pending_.data () + pos;
    if (at[0] != MAGIC_V1 && at[0] != MAGIC_V2) {
      const guint8 *v1 = static_cast<const guint8 *> (memchr (at, MAGIC_V1, size - pos));
      const guint8 *v2 = static_cast<const guint8 *> (memchr (at, MAGIC_V2, size - pos));
      const guint8 *next = v1 == nullptr ? v2 : (v2 == nullptr || v1 < v2 ? v1 : v2);
      const size_t skip = next == nullptr ? size - pos : static_cast<size_t> (next - at);
      skipped_.garbage_bytes += skip;
      pos += skip;
      continue;
    }
    MavlinkFrame frame;
    size_t used = 0;
    const Outcome outcome = read_frame (at, size - pos, used, frame);
    if (outcome == Outcome::FRAME) {
      frames.push_back (frame);
      pos += used;
    } else if (outcome == Outcome::SKIP) {
      pos++;
    } else if (at_end) {
      skipped_.truncated++;
      pos++;
    } else {
      break;
    }
  }
  pending_.erase (pending_.begin (), pending_.begin () + static_cast<std::ptrdiff_t> (pos));
}

void
MavlinkReader::feed (const guint8 *data, size_t size, std::vector<MavlinkFrame> &frames)
{
  pending_.insert (pending_.end (), data, data + size);
  scan (false, frames);
}

void
MavlinkReader::finish (std::vector<MavlinkFrame> &frames)
{
  scan (true, frames);
  pending_.clear ();
}
