/* vantrel-snapshot tests: the camera's attitude read back from a file's XMP
 * Copyright (C) 2027 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#include "xmpattitude.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Runs a table of XMP packets through xmp_camera_attitude (), then wraps the table's first packet
// in hand-built JPEG byte strings that read_camera_attitude () reads from a temporary file.
// Packets, and files that should yield an attitude, are compared in check (), angle by angle; the
// other files must leave all three flags unset. The two tests share the case table, so a change to
// its first entry affects both.
#define CAMERA_NS "http://pix4d.com/camera/1.0/"
#define RDF_NS "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
// Adjacent literals join at compile time, so a case supplies only what stands between HEAD and
// TAIL. HEAD binds x and rdf but no camera prefix: each case binds its own, or leaves it unbound
// on purpose.
#define HEAD                                                                                       \
  "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"                             \
  "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" RDF_NS "\">"
#define TAIL "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>"

/* What a packet gives: the three angles, NAN for one it lacks. */
struct Case
{
  const char *name;
  const char *packet;
  double yaw, pitch, roll;
};

// The first entry must keep all three angles, as test_files () expects them back from a JPEG.
// Packets are measured with strlen (), so none may contain a NUL.
const Case cases[] = {
  { "attributes, as exifmux writes them",
      HEAD "<rdf:Description rdf:about=\"\" xmlns:Camera=\"" CAMERA_NS "\" "
           "Camera:GPSXYAccuracy=\"0.800\" Camera:Yaw=\"35.344   \" Camera:Pitch=\"2.865\" "
           "Camera:Roll=\"-24.649\"/>" TAIL,
      35.344, 2.865, -24.649 },
  { "simple properties, another prefix",
      HEAD "<rdf:Description rdf:about=\"\" xmlns:P=\"" CAMERA_NS "\">"
           "<P:Yaw> 359.5 </P:Yaw><P:Pitch>-90</P:Pitch><P:Roll>0</P:Roll>"
           "</rdf:Description>" TAIL,
      359.5, -90.0, 0.0 },
  { "the first of each counts",
      HEAD "<rdf:Description xmlns:Camera=\"" CAMERA_NS "\" Camera:Yaw=\"1\"/>"
           "<rdf:Description xmlns:Camera=\"" CAMERA_NS
           "\" Camera:Yaw=\"2\" Camera:Roll=\"3\"/>" TAIL,
      1.0, NAN, 3.0 },
  { "the prefix bound to another namespace",
      HEAD "<rdf:Description xmlns:Camera=\"http://example.com/camera/\" Camera:Yaw=\"1\" "
           "Camera:Pitch=\"2\" Camera:Roll=\"3\"/>" TAIL,
      NAN, NAN, NAN },
  { "no namespace declared", HEAD "<rdf:Description Camera:Yaw=\"1\"/>" TAIL, NAN, NAN, NAN },
  { "outside an rdf:Description",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" xmlns:Camera=\"" CAMERA_NS "\" Camera:Yaw=\"1\">"
      "<Camera:Pitch>2</Camera:Pitch></x:xmpmeta>",
      NAN, NAN, NAN },
  { "numbers that are none",
      HEAD "<rdf:Description xmlns:Camera=\"" CAMERA_NS "\" Camera:Yaw=\"nan\" "
           "Camera:Pitch=\"1e3\" Camera:Roll=\"0x10\"/>" TAIL,
      NAN, NAN, NAN },
  { "a property with markup inside",
      HEAD "<rdf:Description xmlns:Camera=\"" CAMERA_NS "\"><Camera:Yaw><rdf:Seq><rdf:li>1</rdf:li>"
           "</rdf:Seq></Camera:Yaw><Camera:Pitch>2<b/></Camera:Pitch></rdf:Description>" TAIL,
      NAN, NAN, NAN },
  { "not well-formed",
      HEAD "<rdf:Description xmlns:Camera=\"" CAMERA_NS "\" Camera:Yaw=\"1\"/></x:xmpmeta>", NAN,
      NAN, NAN },
  { "not UTF-8",
      HEAD "<rdf:Description xmlns:Camera=\"" CAMERA_NS "\" Camera:Yaw=\"1\" dc:x=\"\xff\"/>" TAIL,
      NAN, NAN, NAN },
};

void
check_angle (bool has, double value, double expected)
{
  // NAN compares unequal even to itself, so only isnan () can recognise the "absent" mark. The
  // value is not looked at then, just the flag.
  if (std::isnan (expected)) {
    g_assert_false (has);
    return;
  }
  g_assert_true (has);
  g_assert_cmpfloat_with_epsilon (value, expected, 1e-9);
}

void
check (const Case &c, const CameraAttitude &attitude)
{
  // The assertions sit in shared helpers and report the same lines for every case; the logged name
  // tells which one failed.
  g_test_message ("%s", c.name);
  check_angle (attitude.has_yaw, attitude.yaw, c.yaw);
  check_angle (attitude.has_pitch, attitude.pitch, c.pitch);
  check_angle (attitude.has_roll, attitude.roll, c.roll);
}

void
test_packets ()
{
  for (const Case &c : cases)
    check (c, xmp_camera_attitude (c.packet, strlen (c.packet)));
}

/* A JPEG segment: marker, length, payload. */
std::string
segment (unsigned char marker, const std::string &payload)
{
  // The length field counts its own two bytes but not the marker: a 3-byte payload gives 5, stored
  // high byte first as 00 05. Two bytes hold at most 65535, so a payload may have up to 65533.
  const size_t length = payload.size () + 2;
  return std::string ("\xff") + char (marker) + char (length >> 8) + char (length & 0xff) + payload;
}

std::string
xmp_segment (const char *packet)
{
  // The identifier is 28 characters; 29 takes in the literal's terminating NUL, which separates it
  // from the packet.
  return segment (0xe1, std::string ("http://ns.adobe.com/xap/1.0/", 29) + packet);
}

void
test_files ()
{
  const char *packet = cases[0].packet;
  // Explicit sizes keep the NUL bytes that construction from a plain C string would stop at.
  const std::string soi ("\xff\xd8", 2), sos = segment (0xda, std::string ("\x01\x01\x00", 3));
  const std::string exif = segment (0xe1, std::string ("Exif\0\0II*\0", 10));
  const struct
  {
    const char *name;
    std::string bytes;
    // True expects the angles of cases[0], false expects none.
    bool found;
  } files[] = {
    { "after the EXIF segment, with fill bytes", soi + exif + "\xff" + xmp_segment (packet) + sos,
        true },
    { "an extended XMP segment is not the packet",
        soi + segment (0xe1, std::string ("http://ns.adobe.com/xmp/extension/\0", 35) + packet) +
            sos,
        false },
    { "after the image data", soi + sos + "\x12\x34" + xmp_segment (packet), false },
    { "a segment longer than the file", soi + xmp_segment (packet).substr (0, 100), false },
    { "a length below 2", soi + std::string ("\xff\xe1\x00\x01", 4) + xmp_segment (packet), false },
    { "no JPEG", xmp_segment (packet), false },
    { "empty", "", false },
  };
  g_autofree gchar *dir = g_dir_make_tmp ("xmpattitude-XXXXXX", nullptr);
  g_assert_nonnull (dir);
  g_autofree gchar *path = g_build_filename (dir, "frame.jpg", nullptr);
  for (const auto &file : files) {
    g_test_message ("%s", file.name);
    // Each round overwrites the same path. The size is passed because the bytes contain NULs.
    g_assert_true (
        g_file_set_contents (path, file.bytes.data (), gssize (file.bytes.size ()), nullptr));
    const CameraAttitude attitude = read_camera_attitude (path);
    if (file.found)
      check (cases[0], attitude);
    else
      g_assert_true (!attitude.has_yaw && !attitude.has_pitch && !attitude.has_roll);
  }
  // The file goes first, since g_rmdir () removes only an empty directory; its absence also sets
  // up the last check.
  g_unlink (path);
  g_rmdir (dir);
  /* A file that is not there has none. */
  const CameraAttitude attitude = read_camera_attitude (path);
  g_assert_false (attitude.has_yaw);
}

} // namespace

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);
  g_test_add_func ("/xmpattitude/packets", test_packets);
  g_test_add_func ("/xmpattitude/files", test_files);
  return g_test_run ();
}
