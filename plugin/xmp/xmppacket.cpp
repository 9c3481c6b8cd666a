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

#include "rounding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

#define CAMERA_XMLNS "xmlns:" XMP_CAMERA_PREFIX
#define CAMERA_PROPERTY(name) XMP_CAMERA_PREFIX ":" name
constexpr char DESCRIPTION[] = "rdf:Description";

/* One value of the packet: its property, the range of the values written
 * (others are left out), the largest number written (larger ones are
 * written as it) and the width of its field: the widest "%.3f" of the
 * range and its closing quote. */
struct XmpProperty
{
  const char *name;
  gdouble lowest, highest;
  gdouble cap;
  gsize width;
};

/* In the order of XmpValue. */
const XmpProperty XMP_PROPERTIES[] = {
  { CAMERA_PROPERTY ("GPSXYAccuracy"), 0.0, HUGE_VAL, XMP_ACCURACY_MAX, 12 },
  { CAMERA_PROPERTY ("GPSZAccuracy"), 0.0, HUGE_VAL, XMP_ACCURACY_MAX, 12 },
  { CAMERA_PROPERTY ("Yaw"), -360.0, 360.0, 360.0, 9 },
  { CAMERA_PROPERTY ("Pitch"), -360.0, 360.0, 360.0, 9 },
  { CAMERA_PROPERTY ("Roll"), -360.0, 360.0, 360.0, 9 },
};
static_assert (G_N_ELEMENTS (XMP_PROPERTIES) == XMP_VALUE_COUNT, "one property per value");

/* Room for the widest number ("9999999.999") and a NUL. */
constexpr gsize NUMBER_SIZE = 12;

/* A packet of the values alone, around its rdf:Description's attributes. */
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
usable (const XmpProperty &property, const std::optional<gdouble> &value)
{
  return value && std::isfinite (*value) && *value >= property.lowest && *value <= property.highest;
}

/* Which of the values written is the property @name, or -1. */
gint
written (const std::array<bool, XMP_VALUE_COUNT> &present, const char *name, gsize name_size)
{
  for (gint k = 0; k < XMP_VALUE_COUNT; k++) {
    const char *property = XMP_PROPERTIES[k].name;
    if (present[k] && std::strlen (property) == name_size &&
        std::memcmp (name, property, name_size) == 0)
      return k;
  }
  return -1;
}

gint
written (const std::array<bool, XMP_VALUE_COUNT> &present, const char *name)
{
  return written (present, name, std::strlen (name));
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
append_attribute (std::vector<guint8> &out, const XmpProperty &property)
{
  append (out, " ");
  append (out, property.name);
  append (out, "=\"");
  const gsize at = out.size ();
  out.resize (at + property.width, ' ');
  return at;
}

/* "%.3f" of @value, in @property's range, at most its cap, from its
 * thousandths: cheaper than printf, the same digits but at exact halves,
 * and no sign on a value that rounds to 0. Returns its length. */
gsize
format_number (gchar (&number)[NUMBER_SIZE], const XmpProperty &property, gdouble value)
{
  const gint64 rounded = round_half_away (MIN (value, property.cap) * 1000.0);
  guint64 thousandths = rounded < 0 ? guint64 (-rounded) : guint64 (rounded);
  gchar reversed[NUMBER_SIZE];
  gsize n = 0;
  do {
    reversed[n++] = gchar ('0' + thousandths % 10);
    thousandths /= 10;
  } while (thousandths != 0 || n < 4);
  gsize size = 0;
  if (rounded < 0)
    number[size++] = '-';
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
write_field (guint8 *field, const XmpProperty &property, gdouble value)
{
  gchar number[NUMBER_SIZE];
  const gsize size = format_number (number, property, value);
  std::memcpy (field, number, size);
  field[size] = '"';
  std::memset (field + size + 1, ' ', property.width - size - 1);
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
  explicit Check (const std::array<bool, XMP_VALUE_COUNT> &writes) : present (writes) {}
  /* The values to write. */
  const std::array<bool, XMP_VALUE_COUNT> &present;
  gint descriptions = 0;
  bool declared = false;
  /* Each value's attributes in the first rdf:Description, and their text. */
  std::array<gint, XMP_VALUE_COUNT> seen{};
  std::array<std::vector<guint8>, XMP_VALUE_COUNT> text;
  const char *conflict = nullptr;
};

void
check_element (GMarkupParseContext *, const gchar *name, const gchar **names, const gchar **values,
    gpointer data, GError **)
{
  Check &check = *static_cast<Check *> (data);
  const bool first = std::strcmp (name, DESCRIPTION) == 0 && check.descriptions++ == 0;
  if (written (check.present, name) >= 0)
    check.conflict = "it holds the accuracy or the attitude as a property element";
  for (gsize i = 0; names[i] != nullptr; i++) {
    if (std::strcmp (names[i], CAMERA_XMLNS) == 0) {
      if (std::strcmp (values[i], XMP_CAMERA_NAMESPACE) != 0)
        check.conflict = "it binds the prefix " XMP_CAMERA_PREFIX " to another namespace";
      else if (first)
        check.declared = true;
      continue;
    }
    const gint k = written (check.present, names[i]);
    if (k < 0)
      continue;
    if (!first) {
      check.conflict = "it holds the accuracy or the attitude in another element than the first "
                       "rdf:Description";
    } else {
      check.seen[k]++;
      append (check.text[k], values[i]);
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
holds_number (const std::vector<guint8> &text, const XmpProperty &property, gdouble expected)
{
  gchar number[NUMBER_SIZE];
  const gsize size = format_number (number, property, expected);
  return text.size () == size && std::memcmp (text.data (), number, size) == 0;
}

/* The input's packet after the start tag's name, without the attributes
 * of the values written. */
void
append_rest (std::vector<guint8> &out, const guint8 *input, gsize input_size, const StartTag &tag,
    const std::array<bool, XMP_VALUE_COUNT> &present)
{
  gsize pos = tag.name_end;
  for (const Attribute &attribute : tag.attributes) {
    const char *name = reinterpret_cast<const char *> (input + attribute.name);
    if (written (present, name, attribute.name_end - attribute.name) >= 0) {
      append (out, input + pos, attribute.start - pos);
      pos = attribute.end;
    }
  }
  append (out, input + pos, input_size - pos);
}

/* Why the built packet does not read back as written (blank fields
 * holding 0); nullptr when it does. */
const char *
read_back (
    const guint8 *packet, gsize packet_size, const std::array<bool, XMP_VALUE_COUNT> &present)
{
  static const char *const not_edited = "its first rdf:Description could not be edited";
  Check check (present);
  if (packet_size > XMP_PACKET_MAX_SIZE)
    return "the accuracy and the attitude would make it too large for one APP1 segment";
  if (!check_packet (packet, packet_size, check) || check.conflict != nullptr)
    return not_edited;
  for (gint k = 0; k < XMP_VALUE_COUNT; k++)
    if (present[k] && (check.seen[k] != 1 || !holds_number (check.text[k], XMP_PROPERTIES[k], 0)))
      return not_edited;
  return nullptr;
}

bool
any (const std::array<bool, XMP_VALUE_COUNT> &present)
{
  return std::find (present.begin (), present.end (), true) != present.end ();
}

} // namespace

bool
XmpPacket::same_layout (const guint8 *input, gsize input_size, const Present &present) const
{
  return built_ && present == present_ && (input != nullptr) == has_input_ &&
         (input == nullptr || (input_size == input_.size () &&
                                  std::memcmp (input, input_.data (), input_size) == 0));
}

void
XmpPacket::patch (const XmpValues &values)
{
  for (gint k = 0; k < XMP_VALUE_COUNT; k++)
    if (at_[k] != 0)
      write_field (segment_.data () + at_[k], XMP_PROPERTIES[k], values[k].value_or (0));
}

/* The segment: marker, length, namespace, then the packet: our own, or
 * the input's with the attributes in its first rdf:Description's start
 * tag (those it had of the same name left out, the prefix declared there
 * unless it is already). Fields stay blank until patched. */
void
XmpPacket::build (const guint8 *input, gsize input_size, const Present &present)
{
  static const guint8 marker[] = { 0xff, 0xe1, 0, 0 };
  const bool writes = any (present);
  segment_.clear ();
  at_.fill (0);
  reason_ = nullptr;
  if (input == nullptr && !writes)
    return;
  append (segment_, marker, sizeof (marker));
  append (segment_, reinterpret_cast<const guint8 *> (XMP_APP1_NAMESPACE), XMP_APP1_NAMESPACE_SIZE);
  const gsize packet_at = segment_.size ();
  auto append_attributes = [&] () {
    for (gint k = 0; k < XMP_VALUE_COUNT; k++)
      if (present[k])
        at_[k] = append_attribute (segment_, XMP_PROPERTIES[k]);
  };

  if (input == nullptr) {
    append (segment_, OWN_HEAD);
    append (segment_, " " CAMERA_XMLNS "=\"" XMP_CAMERA_NAMESPACE "\"");
    append_attributes ();
    append (segment_, OWN_TAIL);
  } else if (writes) {
    Check check (present);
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
      append_attributes ();
      append_rest (segment_, input, input_size, tag, present);
    }
  } else {
    append (segment_, input, input_size);
  }

  /* What comes out must read back as written, else the input goes as it is. */
  if (reason_ == nullptr && writes) {
    patch (XmpValues{});
    reason_ = read_back (segment_.data () + packet_at, segment_.size () - packet_at, present);
  }
  if (reason_ != nullptr) {
    segment_.resize (packet_at);
    append (segment_, input, input_size);
    at_.fill (0);
  }
  const gsize length = segment_.size () - 2;
  segment_[2] = guint8 (length >> 8);
  segment_[3] = guint8 (length & 0xff);
}

XmpPacket::Update
XmpPacket::update (const guint8 *input, gsize input_size, const XmpValues &values)
{
  Present present;
  for (gint k = 0; k < XMP_VALUE_COUNT; k++)
    present[k] = usable (XMP_PROPERTIES[k], values[k]);
  /* The walker's packet fits in a segment: a larger one comes from no frame. */
  if (input_size > XMP_PACKET_MAX_SIZE)
    input = nullptr;
  Update result = Update::PATCHED;
  if (!same_layout (input, input_size, present)) {
    build (input, input_size, present);
    has_input_ = input != nullptr;
    if (input != nullptr)
      input_.assign (input, input + input_size);
    else
      input_.clear ();
    present_ = present;
    built_ = true;
    result = reason_ != nullptr ? Update::INPUT_KEPT : Update::BUILT;
  }
  patch (values);
  return result;
}
