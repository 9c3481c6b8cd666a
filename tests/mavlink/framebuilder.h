/* exifmux tests: MAVLink frames written by the test, with CRC extras of
 * its own
 * Copyright (C) 2027 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef EXIFMUX_TEST_MAVLINK_FRAME_BUILDER_H
#define EXIFMUX_TEST_MAVLINK_FRAME_BUILDER_H

#include <cstdint>
#include <cstring>
#include <vector>

namespace mavtest {

using Bytes = std::vector<uint8_t>;

// An id that is not listed gets 0, so add a case here before building frames of another message.
inline uint8_t
crc_extra (uint32_t id)
{
  switch (id) {
    case 0: return 50;
    case 2: return 137;
    case 24: return 24;
    case 30: return 39;
    case 33: return 104;
    default: return 0;
  }
}

// Takes the running value, so a checksum can be continued over several pieces; size 0 returns it
// unchanged. The casts cut t back to eight bits after each shift, which would otherwise leave
// higher bits in it.
inline uint16_t
x25 (uint16_t crc, const uint8_t *data, size_t size)
{
  for (size_t i = 0; i < size; i++) {
    uint8_t t = static_cast<uint8_t> (data[i] ^ (crc & 0xff));
    t = static_cast<uint8_t> (t ^ (t << 4));
    crc = static_cast<uint16_t> ((crc >> 8) ^ (t << 8) ^ (t << 3) ^ (t >> 4));
  }
  return crc;
}

/* A frame of @payload from @system; MAVLink 2 drops trailing zeros. */
inline Bytes
frame (int version, uint8_t system, uint32_t id, Bytes payload, bool is_signed = false,
    uint8_t seq = 0)
{
  Bytes out;
  if (version == 2) {
    // At least one byte stays: three zeros become one. The payload is taken by value, so the
    // caller's copy keeps its length.
    while (payload.size () > 1 && payload.back () == 0)
      payload.pop_back ();
    // The length is that of the shortened payload, and the id takes three bytes, lowest first.
    out = { 0xfd, static_cast<uint8_t> (payload.size ()), static_cast<uint8_t> (is_signed ? 1 : 0),
      0, seq, system, 1, static_cast<uint8_t> (id), static_cast<uint8_t> (id >> 8),
      static_cast<uint8_t> (id >> 16) };
  } else {
    // Only the low byte of the id fits here: 300 would go out as 44.
    out = { 0xfe, static_cast<uint8_t> (payload.size ()), seq, system, 1, static_cast<uint8_t> (id) };
  }
  out.insert (out.end (), payload.begin (), payload.end ());
  // Skips the start byte. The extra byte is then fed into the checksum but never written to the
  // frame.
  uint16_t crc = x25 (0xffff, out.data () + 1, out.size () - 1);
  const uint8_t extra = crc_extra (id);
  crc = x25 (crc, &extra, 1);
  out.push_back (static_cast<uint8_t> (crc));
  out.push_back (static_cast<uint8_t> (crc >> 8));
  // Filler in the place of a signature, added after the checksum and so not covered by it.
  if (is_signed)
    for (int i = 0; i < 13; i++)
      out.push_back (static_cast<uint8_t> (0xa0 + i));
  return out;
}

/* A payload of @size bytes with values put at offsets. */
struct Payload
{
  Bytes bytes;
  explicit Payload (size_t size) : bytes (size, 0) {}
  template <typename T> Payload &put (size_t offset, T value)
  {
    // The type of the value decides how many bytes are written, in the host's byte order; offset
    // plus that size must stay within the payload.
    memcpy (bytes.data () + offset, &value, sizeof value);
    return *this;
  }
};

inline Bytes
heartbeat (uint8_t autopilot, uint8_t type = 2)
{
  // The types are spelled out because a bare 3 is an int: four bytes at offset 8 would overrun the
  // nine.
  return Payload (9).put<uint8_t> (4, type).put<uint8_t> (5, autopilot).put<uint8_t> (8, 3).bytes;
}

inline Bytes
global_position (uint32_t boot_ms, int32_t lat, int32_t lon, int32_t alt_mm, int16_t vx = 0,
    int16_t vy = 0, int16_t vz = 0, uint16_t hdg = 0xffff)
{
  // The bare 0 is an int on purpose, filling offsets 16 to 19.
  return Payload (28).put (0, boot_ms).put (4, lat).put (8, lon).put (12, alt_mm).put (16, 0)
      .put (20, vx).put (22, vy).put (24, vz).put (26, hdg).bytes;
}

inline Bytes
gps_raw (uint8_t fix_type, uint16_t eph = 120, uint32_t h_acc = 0, uint32_t v_acc = 0,
    size_t size = 52)
{
  Payload p (size);
  p.put<uint64_t> (0, 1).put<uint16_t> (20, eph).put<uint16_t> (22, 200).put<uint8_t> (28, fix_type)
      .put<uint8_t> (29, 12);
  // The second accuracy ends at 38 + 4 = 42, so a shorter payload goes without both. The size must
  // still be at least 30 for the fields above.
  if (size >= 42)
    p.put (34, h_acc).put (38, v_acc);
  return p.bytes;
}

inline Bytes
attitude (uint32_t boot_ms, float roll, float pitch, float yaw)
{
  // Bytes 16 to 27 stay zero, so a version 2 frame with yaw 1.0 carries only 16 payload bytes.
  return Payload (28).put (0, boot_ms).put (4, roll).put (8, pitch).put (12, yaw).bytes;
}

inline Bytes
system_time (uint64_t unix_us, uint32_t boot_ms)
{
  return Payload (12).put (0, unix_us).put (8, boot_ms).bytes;
}

inline Bytes
join (std::initializer_list<Bytes> parts)
{
  // Puts whole frames back to back, as one read from a stream may deliver them.
  Bytes out;
  for (const Bytes &part : parts)
    out.insert (out.end (), part.begin (), part.end ());
  return out;
}

} // namespace mavtest

#endif
