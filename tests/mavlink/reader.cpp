/* exifmux tests: the MAVLink frame reader and the decoders
 * Copyright (C) 2027 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <cmath>
#include <string>
#include <vector>

#include "framebuilder.h"
#include "mavlinkdecode.h"
#include "mavlinkreader.h"

#include <gst/check/gstcheck.h>

using namespace mavtest;

namespace {

// Checks that a byte stream is cut into the right MAVLink frames, and that the decoders turn
// payloads into values or refuse them. The reader tests build a stream, feed it to a MavlinkReader
// and, in two of them, call finish () before comparing the frames found with those expected. The
// decoder tests go through read_one (), so a payload first has to pass the reader as a whole
// frame. POSITION is a payload the tests share; its values are checked in test_decode_values.
const Bytes POSITION = global_position (1000, 485000000, 112500000, 520000, 1500, 0, 0, 9000);

/* A corrupted copy: one payload byte flipped. */
Bytes
corrupt (Bytes b)
{
  // Index 12 lies past the 10 header bytes of a MAVLink 2 frame, in the third payload byte. The
  // length stays true, so the frame keeps its bounds and fails by its checksum alone.
  b[12] ^= 0x40;
  return b;
}

/* A frame whose length claims more than it carries, and what follows. */
Bytes
lying (Bytes b)
{
  // Index 1 is the length byte in both versions. The 28-byte POSITION then claims 20, so the
  // checksum is looked for 8 bytes too early and does not match.
  b[1] = 20;
  return b;
}

Bytes
prefix (Bytes b, size_t size)
{
  // Both callers ask for fewer than the 40 bytes of a POSITION frame (10 header, 28 payload, 2
  // checksum); a larger size would pad with zeros instead.
  b.resize (size);
  return b;
}

// A stream and what must come of it. The counts are exact, so a row also states what is not
// counted: stray bytes that start no frame, as 1, 2, 3 in the garbage row, add to none of them.
struct ReaderCase
{
  const char *name;
  Bytes stream;
  /* The frames read: "V.SYSTEM.MESSAGE.LENGTH[s]" joined by " ". */
  const char *frames;
  /* unknown, bad CRC, bad header, truncated (at finish). */
  guint64 unknown, bad_crc, bad_header, truncated;
};

std::string
describe (const std::vector<MavlinkFrame> &frames)
{
  std::string out;
  for (const MavlinkFrame &f : frames) {
    if (!out.empty ())
      out += ' ';
    out += std::to_string (f.version) + '.' + std::to_string (f.system) + '.' +
        std::to_string (f.message) + '.' + std::to_string (f.length) + (f.is_signed ? "s" : "");
  }
  return out;
}

// The lengths are those sent: MAVLink 2 drops zero bytes from a payload's end. With the
// extensions, GPS_RAW_INT ends in v_acc, 2500, whose two high bytes are zero, so 42 bytes become
// 40. In the garbage row the stray 0xfe starts a false MAVLink 1 header, which takes the next
// frame's 0xfe as a length of 254 and its component as the message. That counts as one unknown,
// and the reader must still find the real frame instead of skipping 254 bytes.
const ReaderCase reader_cases[] = {
  { "MAVLink 1", frame (1, 1, 33, POSITION), "1.1.33.28", 0, 0, 0, 0 },
  { "MAVLink 2, its payload truncated", frame (2, 1, 24, gps_raw (3)), "2.1.24.30", 0, 0, 0, 0 },
  { "MAVLink 2 with the extensions", frame (2, 1, 24, gps_raw (3, 120, 1500, 2500)), "2.1.24.40",
      0, 0, 0, 0 },
  { "signed", frame (2, 1, 33, POSITION, true), "2.1.33.28s", 0, 0, 0, 0 },
  { "bad CRC, then a good frame", join ({ corrupt (frame (2, 1, 33, POSITION)), frame (1, 1, 0, heartbeat (3)) }),
      "1.1.0.9", 0, 1, 0, 0 },
  { "unknown message", join ({ frame (2, 1, 77, Bytes (3, 1)), frame (2, 1, 0, heartbeat (3)) }),
      "2.1.0.9", 1, 0, 0, 0 },
  { "a length that lies, then a good frame",
      join ({ lying (frame (2, 1, 33, POSITION)), frame (2, 1, 30, attitude (5, 0.1f, 0.2f, 0.3f)) }),
      "2.1.30.16", 0, 1, 0, 0 },
  { "a length no message has", join ({ Bytes{ 0xfe, 200, 0, 1, 1, 33 }, frame (2, 1, 2, system_time (0, 7)) }),
      "2.1.2.9", 0, 0, 1, 0 },
  { "unknown incompatibility flags",
      join ({ Bytes{ 0xfd, 9, 0x02, 0, 0, 1, 1, 0, 0, 0 }, frame (2, 1, 0, heartbeat (3)) }), "2.1.0.9",
      0, 0, 1, 0 },
  { "another system's frames are frames", join ({ frame (2, 7, 33, POSITION), frame (2, 1, 33, POSITION) }),
      "2.7.33.28 2.1.33.28", 0, 0, 0, 0 },
  { "garbage between frames",
      join ({ Bytes{ 1, 2, 3 }, frame (2, 1, 0, heartbeat (3)), Bytes{ 0x55, 0xfe }, frame (1, 1, 0, heartbeat (3)) }),
      "2.1.0.9 1.1.0.9", 1, 0, 0, 0 },
  { "truncated at the end", prefix (frame (2, 1, 33, POSITION), 20),
      "", 0, 0, 0, 1 },
};

GST_START_TEST (test_reader_cases)
{
  for (const ReaderCase &c : reader_cases) {
    /* Whole, and split at every byte. */
    for (size_t split = 0; split <= c.stream.size (); split++) {
      // A new reader for each chunk size, as the bytes it holds and its skip counts would carry
      // over from one run to the next.
      MavlinkReader reader;
      std::vector<MavlinkFrame> frames;
      if (split == 0) {
        reader.feed (c.stream.data (), c.stream.size (), frames);
      } else {
        // The split is a chunk size, not a single place to cut: 1 feeds byte by byte, and the last
        // chunk takes what is left, so 40 bytes in chunks of 16 go in as 16, 16 and 8.
        for (size_t at = 0; at < c.stream.size (); at += split)
          reader.feed (c.stream.data () + at, std::min (split, c.stream.size () - at), frames);
      }
      // Has to come before the counts are read: the 20 bytes of the last row are an unfinished
      // frame until the reader is told that no more will follow.
      reader.finish (frames);
      const std::string got = describe (frames);
      fail_unless (got == c.frames, "%s (chunks of %zu): read \"%s\"", c.name, split, got.c_str ());
      const MavlinkSkipped &s = reader.skipped ();
      fail_unless (s.unknown == c.unknown && s.bad_crc == c.bad_crc &&
              s.bad_header == c.bad_header && s.truncated == c.truncated,
          "%s (chunks of %zu): skipped %" G_GUINT64_FORMAT " unknown, %" G_GUINT64_FORMAT
          " bad CRC, %" G_GUINT64_FORMAT " bad header, %" G_GUINT64_FORMAT " truncated",
          c.name, split, s.unknown, s.bad_crc, s.bad_header, s.truncated);
    }
  }
}
GST_END_TEST;

/* A truncated frame in the middle of a stream is found bad by its CRC, and
 * the frame after it still read. */
GST_START_TEST (test_reader_truncated_inside)
{
  const Bytes good = frame (2, 1, 33, POSITION);
  // The header and 5 payload bytes stay, and the header still claims a frame of 40. The heartbeat
  // frame has 21 bytes (10 + 9 + 2), so the false frame runs over all of it and 4 bytes into the
  // position after it. The reader has to search again inside the bytes it refused. Without the
  // last frame it would hold 36 bytes and never get to the CRC.
  Bytes stream = prefix (good, 15);
  const Bytes next = frame (2, 1, 0, heartbeat (3));
  stream.insert (stream.end (), next.begin (), next.end ());
  stream.insert (stream.end (), good.begin (), good.end ());
  MavlinkReader reader;
  std::vector<MavlinkFrame> frames;
  reader.feed (stream.data (), stream.size (), frames);
  reader.finish (frames);
  fail_unless (describe (frames) == "2.1.0.9 2.1.33.28", "read %s", describe (frames).c_str ());
}
GST_END_TEST;

/* Random bytes: bounded memory, no crash; a good frame after them read. */
GST_START_TEST (test_reader_random)
{
  // The fixed seed makes a failure repeatable with the same 2,048,000 bytes.
  GRand *rand = g_rand_new_with_seed (23);
  MavlinkReader reader;
  std::vector<MavlinkFrame> frames;
  Bytes noise (4096);
  for (int round = 0; round < 500; round++) {
    for (auto &b : noise)
      b = static_cast<uint8_t> (g_rand_int (rand));
    reader.feed (noise.data (), noise.size (), frames);
  }
  g_rand_free (rand);
  // Noise can pass for a frame by chance, and such a frame must not satisfy the check below.
  frames.clear ();
  // The reader may still hold a frame begun near the end of the noise, so the check asks that the
  // last frame read is a position, not that both came out.
  const Bytes good = join ({ frame (2, 1, 33, POSITION), frame (2, 1, 33, POSITION) });
  reader.feed (good.data (), good.size (), frames);
  fail_unless (!frames.empty () && frames.back ().message == 33);
}
GST_END_TEST;

MavlinkFrame
read_one (const Bytes &bytes)
{
  MavlinkReader reader;
  std::vector<MavlinkFrame> frames;
  reader.feed (bytes.data (), bytes.size (), frames);
  // Stops the test before frames[0] is read from an empty vector. As finish () is not called, the
  // frame has to be complete by its own bytes.
  fail_unless_equals_int (frames.size (), 1);
  return frames[0];
}

GST_START_TEST (test_decode_values)
{
  MavlinkGlobalPosition position;
  // The payload holds scaled integers: 485000000 is 48.5 degrees, 520000 is 520 m in millimetres,
  // 1500 is 15 m/s in cm/s and 9000 is 90 degrees in hundredths.
  fail_unless (mavlink_decode_global_position (read_one (frame (2, 1, 33, POSITION)), position));
  fail_unless_equals_int (position.boot_ms, 1000);
  fail_unless (std::fabs (position.latitude - 48.5) < 1e-9 && std::fabs (position.longitude - 11.25) < 1e-9);
  fail_unless (std::fabs (position.altitude - 520.0) < 1e-9 && std::fabs (position.vn - 15.0) < 1e-9);
  fail_unless (position.heading && std::fabs (*position.heading - 90.0) < 1e-9);

  MavlinkGpsRaw raw;
  fail_unless (mavlink_decode_gps_raw (read_one (frame (2, 1, 24, gps_raw (3))), raw));
  fail_unless (raw.fix_type == 3 && raw.hdop && std::fabs (*raw.hdop - 1.2) < 1e-9);
  fail_unless (!raw.h_acc && !raw.v_acc && raw.satellites == 12);
  // raw still holds the HDOP of 1.2 from the decode before, so 0xffff, which means unknown, has to
  // clear it. The MAVLink 1 frame below checks the same for h_acc, which is 1.5 until then.
  fail_unless (mavlink_decode_gps_raw (read_one (frame (2, 1, 24, gps_raw (4, 0xffff, 1500, 2500))), raw));
  fail_unless (!raw.hdop && raw.h_acc && std::fabs (*raw.h_acc - 1.5) < 1e-9 && std::fabs (*raw.v_acc - 2.5) < 1e-9);
  /* MAVLink 1 without the extensions. */
  fail_unless (mavlink_decode_gps_raw (read_one (frame (1, 1, 24, gps_raw (2, 90, 0, 0, 30))), raw));
  fail_unless (raw.fix_type == 2 && !raw.h_acc);

  MavlinkAttitude att;
  fail_unless (mavlink_decode_attitude (read_one (frame (2, 1, 30, attitude (77, 0.1f, -0.2f, 3.0f))), att));
  // The tolerance is wider than for the scaled integers because the angles travel as floats: 0.1f
  // is already about 1.5e-9 away from 0.1.
  fail_unless (att.boot_ms == 77 && std::fabs (att.roll - 0.1) < 1e-6 && std::fabs (att.pitch + 0.2) < 1e-6 &&
      std::fabs (att.yaw - 3.0) < 1e-6);

  MavlinkSystemTime time;
  fail_unless (mavlink_decode_system_time (read_one (frame (2, 1, 2, system_time (1798761600000000ull, 5000))), time));
  fail_unless (time.unix_us == 1798761600000000ull && time.boot_ms == 5000);
  // A time of 0 is taken, not refused: it tells that the controller has no UTC, and the boot time
  // is still of use.
  fail_unless (mavlink_decode_system_time (read_one (frame (2, 1, 2, system_time (0, 5000))), time));
  fail_unless (time.unix_us == 0);

  MavlinkHeartbeat beat;
  fail_unless (mavlink_decode_heartbeat (read_one (frame (2, 1, 0, heartbeat (12))), beat));
  fail_unless (beat.autopilot == 12 && beat.type == 2);
}
GST_END_TEST;

GST_START_TEST (test_decode_ranges)
{
  MavlinkGlobalPosition position;
  MavlinkGpsRaw raw;
  MavlinkAttitude att;
  MavlinkSystemTime time;
  // Each row breaks one limit, in the units of the payload: 910000000 is 91 degrees, 200000000 is
  // 200 km in millimetres, 36000 is 360 degrees where 359.99 is the last heading. The angles are
  // radians, so a pitch of 2 is past a quarter turn and a yaw of 7 past a full one.
  const struct
  {
    const char *name;
    Bytes bytes;
  } refused[] = {
    { "latitude 91", frame (2, 1, 33, global_position (1, 910000000, 0, 0)) },
    { "longitude -181", frame (2, 1, 33, global_position (1, 0, -1810000000, 0)) },
    { "altitude 200 km", frame (2, 1, 33, global_position (1, 0, 0, 200000000)) },
    { "heading 360", frame (2, 1, 33, global_position (1, 0, 0, 0, 0, 0, 0, 36000)) },
    { "fix type 9", frame (2, 1, 24, gps_raw (9)) },
    { "h_acc 200 km", frame (2, 1, 24, gps_raw (3, 100, 200000000, 1)) },
    { "roll NaN", frame (2, 1, 30, attitude (1, NAN, 0, 0)) },
    { "pitch inf", frame (2, 1, 30, attitude (1, 0, INFINITY, 0)) },
    { "pitch 2", frame (2, 1, 30, attitude (1, 0, 2.0f, 0)) },
    { "yaw 7", frame (2, 1, 30, attitude (1, 0, 0, 7.0f)) },
    { "time in 1990", frame (2, 1, 2, system_time (631152000000000ull, 1)) },
    { "time past 9999", frame (2, 1, 2, system_time (G_MAXUINT64 - 5, 1)) },
  };
  for (const auto &c : refused) {
    // These frames are well formed and the reader hands them out; refusing the values is left to
    // the decoders.
    const MavlinkFrame f = read_one (c.bytes);
    bool taken = false;
    // A row with a message that has no case here would leave taken false and pass without a
    // decoder being called, so a new message needs its own case.
    switch (f.message) {
      case 33: taken = mavlink_decode_global_position (f, position); break;
      case 24: taken = mavlink_decode_gps_raw (f, raw); break;
      case 30: taken = mavlink_decode_attitude (f, att); break;
      case 2: taken = mavlink_decode_system_time (f, time); break;
    }
    fail_if (taken, "%s taken", c.name);
  }
  /* A decoder takes its own message only. */
  fail_if (mavlink_decode_attitude (read_one (frame (2, 1, 33, POSITION)), att));
}
GST_END_TEST;

// A test runs only once it is added here.
Suite *
mavlink_reader_suite ()
{
  Suite *s = suite_create ("mavlink-reader");
  TCase *tc = tcase_create ("general");
  suite_add_tcase (s, tc);
  tcase_add_test (tc, test_reader_cases);
  tcase_add_test (tc, test_reader_truncated_inside);
  tcase_add_test (tc, test_reader_random);
  tcase_add_test (tc, test_decode_values);
  tcase_add_test (tc, test_decode_ranges);
  return s;
}

} // namespace

// The macro calls the function named by its argument plus "_suite", so the two names have to
// change together.
GST_CHECK_MAIN (mavlink_reader);
