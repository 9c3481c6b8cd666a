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

#ifndef EXIFMUX_MAVLINK_READER_H
#define EXIFMUX_MAVLINK_READER_H

#include "mavlinkmessages.h"

#include <glib.h>

#include <array>
#include <cstddef>
#include <vector>

/* A frame of a message read, its CRC checked. */
struct MavlinkFrame
{
  /* 1 or 2. */
  int version = 0;
  guint8 system = 0;
  guint8 component = 0;
  guint32 message = 0;
  /* The payload, zero-filled to the message's full length. */
  std::array<guint8, MAVLINK_MAX_PAYLOAD> payload{};
  /* The length the frame carried. */
  size_t length = 0;
  bool is_signed = false;
};

/* What was skipped, by kind. */
struct MavlinkSkipped
{
  /* Bytes before a magic byte. */
  guint64 garbage_bytes = 0;
  /* A message not read: its CRC cannot be checked. */
  guint64 unknown = 0;
  guint64 bad_crc = 0;
  /* A length the message cannot have, or incompatibility flags not known. */
  guint64 bad_header = 0;
  /* A frame cut short (the end of a datagram). */
  guint64 truncated = 0;

  guint64 frames () const { return unknown + bad_crc + bad_header + truncated; }
};

class MavlinkReader
{
public:
  MavlinkReader () { pending_.reserve (FRAME_LIMIT * 2); }

  /* Any chunking: the frames completed by @data are appended to @frames.
   * What fails is skipped from its magic byte on only, so that a frame
   * inside a bad one's claimed length is still found. */
  void feed (const guint8 *data, size_t size, std::vector<MavlinkFrame> &frames);
  /* The stream (a datagram) ends: a frame begun is truncated, and the
   * frames after its magic byte are read. */
  void finish (std::vector<MavlinkFrame> &frames);
  void reset () { pending_.clear (); }

  const MavlinkSkipped &skipped () const { return skipped_; }

  /* The longest MAVLink 2 frame: header, payload, CRC, signature. */
  static constexpr size_t FRAME_LIMIT = 10 + 255 + 2 + 13;

private:
  enum class Outcome { FRAME, SKIP, WAIT };
  Outcome read_frame (const guint8 *at, size_t size, size_t &used, MavlinkFrame &frame);
  void scan (bool at_end, std::vector<MavlinkFrame> &frames);

  std::vector<guint8> pending_;
  MavlinkSkipped skipped_;
};

#endif /* EXIFMUX_MAVLINK_READER_H */
