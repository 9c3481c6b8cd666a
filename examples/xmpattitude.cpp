/* vantrel-snapshot: the camera's attitude a JPEG file's XMP packet carries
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

#include "xmpattitude.h"
#include "decimal.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr char RDF_NAMESPACE[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr char CAMERA_NAMESPACE[] = "http://pix4d.com/camera/1.0/";
/* What starts the payload of the standard XMP APP1 segment, its NUL included. */
constexpr char XMP_SEGMENT_NAMESPACE[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t XMP_SEGMENT_NAMESPACE_SIZE = sizeof XMP_SEGMENT_NAMESPACE;

enum Angle
{
  YAW,
  PITCH,
  ROLL,
  NO_ANGLE
};

/* The namespaces in scope, and what is read so far. */
struct Reader
{
  /* Per open element: the prefixes it declares, and whether it is an
   * rdf:Description. */
  struct Scope
  {
    std::vector<std::pair<std::string, std::string>> prefixes;
    bool description = false;
  };
  std::vector<Scope> scopes;
  /* The angle whose simple property is open, its text so far. */
  Angle open = NO_ANGLE;
  size_t open_depth = 0;
  std::string text;
  CameraAttitude attitude;

  const std::string *resolve (const std::string &prefix) const
  {
    for (auto scope = scopes.rbegin (); scope != scopes.rend (); ++scope)
      for (const auto &declared : scope->prefixes)
        if (declared.first == prefix)
          return &declared.second;
    return nullptr;
  }

  /* Whether the qualified @name is @local in the namespace @uri. */
  bool is (const char *name, const char *uri, const char *local) const
  {
    const char *colon = strchr (name, ':');
    if (colon == nullptr || strcmp (colon + 1, local) != 0)
      return false;
    const std::string *found = resolve (std::string (name, colon));
    return found != nullptr && *found == uri;
  }

  Angle camera_angle (const char *name) const
  {
    static const char *const locals[] = { "Yaw", "Pitch", "Roll" };
    for (int angle = YAW; angle < NO_ANGLE; angle++)
      if (is (name, CAMERA_NAMESPACE, locals[angle]))
        return static_cast<Angle> (angle);
    return NO_ANGLE;
  }

  /* The first well-formed number of each angle counts. */
  void take (Angle angle, const char *value)
  {
    g_autofree gchar *stripped = g_strstrip (g_strdup (value));
    double number = 0.0;
    if (!parse_decimal_number (stripped, number))
      return;
    bool *has[] = { &attitude.has_yaw, &attitude.has_pitch, &attitude.has_roll };
    double *into[] = { &attitude.yaw, &attitude.pitch, &attitude.roll };
    if (*has[angle])
      return;
    *has[angle] = true;
    *into[angle] = number;
  }
};

void
on_start (GMarkupParseContext *, const gchar *name, const gchar **names, const gchar **values,
    gpointer data, GError **)
{
  auto *reader = static_cast<Reader *> (data);
  const bool in_description = !reader->scopes.empty () && reader->scopes.back ().description;
  /* A property with markup inside is no simple number. */
  reader->open = NO_ANGLE;
  Reader::Scope scope;
  for (size_t i = 0; names[i] != nullptr; i++) {
    if (g_str_has_prefix (names[i], "xmlns:"))
      scope.prefixes.emplace_back (names[i] + strlen ("xmlns:"), values[i]);
  }
  reader->scopes.push_back (std::move (scope));
  if (reader->is (name, RDF_NAMESPACE, "Description")) {
    reader->scopes.back ().description = true;
    for (size_t i = 0; names[i] != nullptr; i++) {
      const Angle angle = reader->camera_angle (names[i]);
      if (angle != NO_ANGLE)
        reader->take (angle, values[i]);
    }
  } else if (in_description) {
    reader->open = reader->camera_angle (name);
    reader->open_depth = reader->scopes.size ();
    reader->text.clear ();
  }
}

void
on_end (GMarkupParseContext *, const gchar *, gpointer data, GError **)
{
  auto *reader = static_cast<Reader *> (data);
  if (reader->open != NO_ANGLE && reader->scopes.size () == reader->open_depth) {
    reader->take (reader->open, reader->text.c_str ());
    reader->open = NO_ANGLE;
  }
  if (!reader->scopes.empty ())
    reader->scopes.pop_back ();
}

void
on_text (GMarkupParseContext *, const gchar *text, gsize size, gpointer data, GError **)
{
  auto *reader = static_cast<Reader *> (data);
  if (reader->open != NO_ANGLE && reader->scopes.size () == reader->open_depth)
    reader->text.append (text, size);
}

struct FileCloser
{
  void operator() (FILE *file) const { fclose (file); }
};

/* The payload of the standard XMP segment among @file's segments before the
 * image data, or false. */
bool
read_xmp_packet (FILE *file, std::vector<char> &packet)
{
  if (getc (file) != 0xFF || getc (file) != 0xD8)
    return false;
  while (true) {
    if (getc (file) != 0xFF)
      return false;
    int marker;
    do
      marker = getc (file);
    while (marker == 0xFF);
    /* The image data, or the end: no XMP comes after them. */
    if (marker == EOF || marker == 0xDA || marker == 0xD9)
      return false;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
      continue;
    const int high = getc (file), low = getc (file);
    if (high == EOF || low == EOF || (high << 8 | low) < 2)
      return false;
    const size_t size = static_cast<size_t> (high << 8 | low) - 2;
    if (marker == 0xE1 && size > XMP_SEGMENT_NAMESPACE_SIZE) {
      std::vector<char> payload (size);
      if (fread (payload.data (), 1, size, file) != size)
        return false;
      if (memcmp (payload.data (), XMP_SEGMENT_NAMESPACE, XMP_SEGMENT_NAMESPACE_SIZE) == 0) {
        packet.assign (payload.begin () + XMP_SEGMENT_NAMESPACE_SIZE, payload.end ());
        return true;
      }
    } else if (fseek (file, static_cast<long> (size), SEEK_CUR) != 0) {
      return false;
    }
  }
}

} // namespace

CameraAttitude
xmp_camera_attitude (const char *packet, size_t size)
{
  static const GMarkupParser parser = { on_start, on_end, on_text, nullptr, nullptr };
  Reader reader;
  g_autoptr (GMarkupParseContext) context =
      g_markup_parse_context_new (&parser, static_cast<GMarkupParseFlags> (0), &reader, nullptr);
  const bool parsed =
      g_markup_parse_context_parse (context, packet, static_cast<gssize> (size), nullptr) &&
      g_markup_parse_context_end_parse (context, nullptr);
  return parsed ? reader.attitude : CameraAttitude ();
}

CameraAttitude
read_camera_attitude (const std::string &path)
{
  std::unique_ptr<FILE, FileCloser> file (g_fopen (path.c_str (), "rb"));
  std::vector<char> packet;
  if (!file || !read_xmp_packet (file.get (), packet))
    return {};
  return xmp_camera_attitude (packet.data (), packet.size ());
}
