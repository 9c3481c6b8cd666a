/* exifmux: the XMP packet of a frame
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

#include "xmppacket.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr char XY_NAME[] = XMP_CAMERA_PREFIX ":GPSXYAccuracy";
constexpr char Z_NAME[] = XMP_CAMERA_PREFIX ":GPSZAccuracy";
#define CAMERA_XMLNS "xmlns:" XMP_CAMERA_PREFIX
constexpr char DESCRIPTION[] = "rdf:Description";
/* The widest number ("9999999.999") and its closing quote. */
constexpr gsize FIELD_WIDTH = 12;

/* A packet of the accuracy alone, around its rdf:Description's attributes. */
constexpr char OWN_HEAD[] = "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                            " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                            "  <rdf:Description rdf:about=\"\"";
constexpr char OWN_TAIL[] = "/>\n"
                            " </rdf:RDF>\n"
                            "</x:xmpmeta>\n"
                            "                                                               \n"
                            "<?xpacket end=\"w\"?>";

bool
usable (const std::optional<gdouble> &value)
{
  return value && std::isfinite (*value) && *value >= 0;
}

void
append (std::vector<guint8> &out, const guint8 *data, gsize size)
{
  out.insert (out.end (), data, data + size);
}

void
append (std::vector<guint8> &out, const char *text)
{
  append (out, reinterpret_cast<const guint8 *> (text), std::strlen (text));
}

/* Appends ` name="` and a blank field; returns where the field starts. */
gsize
append_attribute (std::vector<guint8> &out, const char *name)
{
  append (out, " ");
  append (out, name);
  append (out, "=\"");
  const gsize at = out.size ();
  out.resize (at + FIELD_WIDTH, ' ');
  return at;
}

/* Room for the widest number and a NUL. */
constexpr gsize NUMBER_SIZE = FIELD_WIDTH;

/* "%.3f" of @value, 0 to XMP_ACCURACY_MAX, from its thousandths: cheaper
 * than printf, and the same digits but at exact halves. Returns its length. */
gsize
format_number (gchar (&number)[NUMBER_SIZE], gdouble value)
{
  guint64 thousandths = guint64 (std::llround (MIN (value, XMP_ACCURACY_MAX) * 1000.0));
  gchar reversed[NUMBER_SIZE];
  gsize n = 0;
  do {
    reversed[n++] = gchar ('0' + thousandths % 10);
    thousandths /= 10;
  } while (thousandths != 0 || n < 4);
  gsize size = 0;
  for (gsize i = n; i-- > 3;)
    number[size++] = reversed[i];
  number[size++] = '.';
  for (gsize i = 3; i-- > 0;)
    number[size++] = reversed[i];
  number[size] = '\0';
  return size;
}

/* The number, its closing quote, then blanks to the field's end. */
void
write_field (guint8 *field, gdouble value)
{
  gchar number[NUMBER_SIZE];
  const gsize size = format_number (number, value);
  std::memcpy (field, number, size);
  field[size] = '"';
  std::memset (field + size + 1, ' ', FIELD_WIDTH - size - 1);
}

/* An attribute of a start tag: from the blanks before it to its closing quote. */
struct Attribute
{
  gsize start, name, name_end, end;
};

/* The first rdf:Description start tag of a well-formed packet: where it
 * starts, where its name ends, where its "/>" or ">" starts. */
struct StartTag
{
  gsize name_end = 0, end = 0;
  std::vector<Attribute> attributes;
};

class Text
{
public:
  Text (const guint8 *data, gsize size) : data_ (data), size_ (size) {}

  bool at (gsize pos, const char *text) const
  {
    const gsize length = std::strlen (text);
    return pos + length <= size_ && std::memcmp (data_ + pos, text, length) == 0;
  }

  /* Where @text ends after @from, or G_MAXSIZE. */
  gsize after (gsize from, const char *text) const
  {
    const gsize length = std::strlen (text);
    const guint8 *found =
        std::search (data_ + MIN (from, size_), data_ + size_, text, text + length);
    return found == data_ + size_ ? G_MAXSIZE : gsize (found - data_) + length;
  }

  bool blank (gsize pos) const { return pos < size_ && g_ascii_isspace (data_[pos]); }
  guint8 operator[] (gsize pos) const { return pos < size_ ? data_[pos] : 0; }
  gsize size () const { return size_; }

private:
  const guint8 *data_;
  gsize size_;
};

/* The attributes from @pos to the end of the tag; FALSE when the tag does
 * not end. A well-formed tag's values hold no '<', so quotes decide. */
bool
read_attributes (const Text &text, gsize pos, StartTag &tag)
{
  while (true) {
    const gsize start = pos;
    while (text.blank (pos))
      pos++;
    if (pos >= text.size ())
      return false;
    if (text[pos] == '>' || text[pos] == '/') {
      tag.end = pos;
      return true;
    }
    const gsize name = pos;
    while (pos < text.size () && !text.blank (pos) && text[pos] != '=')
      pos++;
    const gsize name_end = pos;
    while (text.blank (pos))
      pos++;
    if (text[pos] != '=')
      return false;
    pos++;
    while (text.blank (pos))
      pos++;
    const guint8 quote = text[pos];
    if (quote != '"' && quote != '\'')
      return false;
    pos++;
    while (pos < text.size () && text[pos] != quote)
      pos++;
    if (pos >= text.size ())
      return false;
    pos++;
    tag.attributes.push_back ({ start, name, name_end, pos });
  }
}

/* Finds the first rdf:Description start tag, past comments, CDATA
 * sections and processing instructions; FALSE when there is none or the
 * packet has a document type declaration. */
bool
find_description (const Text &text, StartTag &tag)
{
  gsize pos = 0;
  while (pos < text.size ()) {
    if (text[pos] != '<') {
      pos++;
    } else if (text.at (pos, "<!--")) {
      pos = text.after (pos + 4, "-->");
    } else if (text.at (pos, "<![CDATA[")) {
      pos = text.after (pos + 9, "]]>");
    } else if (text.at (pos, "<?")) {
      pos = text.after (pos + 2, "?>");
    } else if (text.at (pos, "<!")) {
      return false;
    } else if (text.at (pos + 1, DESCRIPTION)) {
      const gsize name_end = pos + 1 + std::strlen (DESCRIPTION);
      if (text.blank (name_end) || text[name_end] == '>' || text[name_end] == '/') {
        tag.name_end = name_end;
        return read_attributes (text, name_end, tag);
      }
      pos++;
    } else {
      pos++;
    }
  }
  return false;
}

/* What GMarkup's walk over a packet finds. */
struct Check
{
  Check (bool has_xy, bool has_z) : xy (has_xy), z (has_z) {}
  bool xy, z;
  gint descriptions = 0;
  bool declared = false;
  gint xy_seen = 0, z_seen = 0;
  std::vector<guint8> xy_value, z_value;
  const char *conflict = nullptr;
};

void
check_element (GMarkupParseContext *, const gchar *name, const gchar **names, const gchar **values,
    gpointer data, GError **)
{
  Check &check = *static_cast<Check *> (data);
  const bool first = std::strcmp (name, DESCRIPTION) == 0 && check.descriptions++ == 0;
  if ((check.xy && std::strcmp (name, XY_NAME) == 0) ||
      (check.z && std::strcmp (name, Z_NAME) == 0))
    check.conflict = "it holds the accuracy as a property element";
  for (gsize i = 0; names[i] != nullptr; i++) {
    const bool is_xy = std::strcmp (names[i], XY_NAME) == 0;
    const bool is_z = std::strcmp (names[i], Z_NAME) == 0;
    if (std::strcmp (names[i], CAMERA_XMLNS) == 0) {
      if (std::strcmp (values[i], XMP_CAMERA_NAMESPACE) != 0)
        check.conflict = "it binds the prefix " XMP_CAMERA_PREFIX " to another namespace";
      else if (first)
        check.declared = true;
    } else if (!first && ((check.xy && is_xy) || (check.z && is_z))) {
      check.conflict = "it holds the accuracy in another element than the first rdf:Description";
    } else if (first && is_xy) {
      check.xy_seen++;
      append (check.xy_value, values[i]);
    } else if (first && is_z) {
      check.z_seen++;
      append (check.z_value, values[i]);
    }
  }
}

/* Whether @data is a well-formed packet; fills @check. */
bool
check_packet (const guint8 *data, gsize size, Check &check)
{
  static const GMarkupParser parser = { check_element, nullptr, nullptr, nullptr, nullptr };
  GMarkupParseContext *context = g_markup_parse_context_new (
      &parser, GMarkupParseFlags (G_MARKUP_TREAT_CDATA_AS_TEXT), &check, nullptr);
  const bool ok = g_markup_parse_context_parse (
                      context, reinterpret_cast<const gchar *> (data), gssize (size), nullptr) &&
                  g_markup_parse_context_end_parse (context, nullptr);
  g_markup_parse_context_free (context);
  return ok;
}

bool
holds_number (const std::vector<guint8> &value, gdouble expected)
{
  gchar number[NUMBER_SIZE];
  const gsize size = format_number (number, expected);
  return value.size () == size && std::memcmp (value.data (), number, size) == 0;
}

/* The input's packet after the start tag's name, without the attributes
 * of the names written (has_xy, has_z). */
void
append_rest (std::vector<guint8> &out, const guint8 *input, gsize input_size, const StartTag &tag,
    bool has_xy, bool has_z)
{
  gsize pos = tag.name_end;
  for (const Attribute &attribute : tag.attributes) {
    const guint8 *name = input + attribute.name;
    const gsize name_size = attribute.name_end - attribute.name;
    auto is = [&] (const char *what) {
      return name_size == std::strlen (what) && std::memcmp (name, what, name_size) == 0;
    };
    if ((has_xy && is (XY_NAME)) || (has_z && is (Z_NAME))) {
      append (out, input + pos, attribute.start - pos);
      pos = attribute.end;
    }
  }
  append (out, input + pos, input_size - pos);
}

/* Why the built packet does not read back as written (blank fields
 * holding 0); nullptr when it does. */
const char *
read_back (const guint8 *packet, gsize packet_size, bool has_xy, bool has_z)
{
  Check check (has_xy, has_z);
  if (packet_size > XMP_PACKET_MAX_SIZE)
    return "the accuracy would make it too large for one APP1 segment";
  if (!check_packet (packet, packet_size, check) || check.conflict != nullptr ||
      (has_xy && (check.xy_seen != 1 || !holds_number (check.xy_value, 0))) ||
      (has_z && (check.z_seen != 1 || !holds_number (check.z_value, 0))))
    return "its first rdf:Description could not be edited";
  return nullptr;
}

} // namespace

bool
XmpPacket::same_layout (const guint8 *input, gsize input_size, bool has_xy, bool has_z) const
{
  return built_ && has_xy == has_xy_ && has_z == has_z_ && (input != nullptr) == has_input_ &&
         (input == nullptr || (input_size == input_.size () &&
                                  std::memcmp (input, input_.data (), input_size) == 0));
}

void
XmpPacket::patch (gdouble xy, gdouble z)
{
  if (xy_at_ != 0)
    write_field (segment_.data () + xy_at_, xy);
  if (z_at_ != 0)
    write_field (segment_.data () + z_at_, z);
}

/* The segment: marker, length, namespace, then the packet: our own, or
 * the input's with the attributes in its first rdf:Description's start
 * tag (those it had of the same name left out, the prefix declared there
 * unless it is already). Fields stay blank until patched. */
void
XmpPacket::build (const guint8 *input, gsize input_size, bool has_xy, bool has_z)
{
  static const guint8 marker[] = { 0xff, 0xe1, 0, 0 };
  segment_.clear ();
  xy_at_ = z_at_ = 0;
  reason_ = nullptr;
  if (input == nullptr && !has_xy && !has_z)
    return;
  append (segment_, marker, sizeof (marker));
  append (segment_, reinterpret_cast<const guint8 *> (XMP_APP1_NAMESPACE), XMP_APP1_NAMESPACE_SIZE);
  const gsize packet_at = segment_.size ();

  if (input == nullptr) {
    append (segment_, OWN_HEAD);
    append (segment_, " " CAMERA_XMLNS "=\"" XMP_CAMERA_NAMESPACE "\"");
    if (has_xy)
      xy_at_ = append_attribute (segment_, XY_NAME);
    if (has_z)
      z_at_ = append_attribute (segment_, Z_NAME);
    append (segment_, OWN_TAIL);
  } else if (has_xy || has_z) {
    Check check (has_xy, has_z);
    StartTag tag;
    const Text text (input, input_size);
    if (!check_packet (input, input_size, check))
      reason_ = "it is not well-formed XML";
    else if (check.conflict != nullptr)
      reason_ = check.conflict;
    else if (!find_description (text, tag))
      reason_ = "it has no rdf:Description";
    if (reason_ == nullptr) {
      append (segment_, input, tag.name_end);
      if (!check.declared)
        append (segment_, " " CAMERA_XMLNS "=\"" XMP_CAMERA_NAMESPACE "\"");
      if (has_xy)
        xy_at_ = append_attribute (segment_, XY_NAME);
      if (has_z)
        z_at_ = append_attribute (segment_, Z_NAME);
      append_rest (segment_, input, input_size, tag, has_xy, has_z);
    }
  } else {
    append (segment_, input, input_size);
  }

  /* What comes out must read back as written, else the input goes as it is. */
  if (reason_ == nullptr && (has_xy || has_z)) {
    patch (0, 0);
    reason_ = read_back (segment_.data () + packet_at, segment_.size () - packet_at, has_xy, has_z);
  }
  if (reason_ != nullptr) {
    segment_.resize (packet_at);
    append (segment_, input, input_size);
    xy_at_ = z_at_ = 0;
  }
  const gsize length = segment_.size () - 2;
  segment_[2] = guint8 (length >> 8);
  segment_[3] = guint8 (length & 0xff);
}

XmpPacket::Update
XmpPacket::update (
    const guint8 *input, gsize input_size, std::optional<gdouble> xy, std::optional<gdouble> z)
{
  const bool has_xy = usable (xy), has_z = usable (z);
  /* The walker's packet fits in a segment: a larger one comes from no frame. */
  if (input_size > XMP_PACKET_MAX_SIZE)
    input = nullptr;
  Update result = Update::PATCHED;
  if (!same_layout (input, input_size, has_xy, has_z)) {
    build (input, input_size, has_xy, has_z);
    has_input_ = input != nullptr;
    if (input != nullptr)
      input_.assign (input, input + input_size);
    else
      input_.clear ();
    has_xy_ = has_xy;
    has_z_ = has_z;
    built_ = true;
    result = reason_ != nullptr ? Update::INPUT_KEPT : Update::BUILT;
  }
  patch (has_xy ? *xy : 0, has_z ? *z : 0);
  return result;
}
