/* vantrel-snapshot: the width of text on a terminal
 * Copyright (C) 2026 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#include "textwidth.h"

#include <glib.h>

namespace {

bool
terminal_is_utf8 ()
{
  return g_get_console_charset (nullptr);
}

size_t
char_width (gunichar c, bool utf8)
{
  if (!utf8)
    return 1;
  if (g_unichar_iszerowidth (c))
    return 0;
  return g_unichar_iswide (c) ? 2 : 1;
}

} // namespace

size_t
display_width (const std::string &text)
{
  const bool utf8 = terminal_is_utf8 ();
  size_t width = 0;
  for (const char *p = text.c_str (); *p != '\0'; p = g_utf8_next_char (p))
    width += char_width (g_utf8_get_char (p), utf8);
  return width;
}

std::string
fit_width (const std::string &text, size_t columns)
{
  if (display_width (text) <= columns)
    return text;
  const bool utf8 = terminal_is_utf8 ();
  const std::string ellipsis = utf8 ? "\u2026" : "...";
  const size_t room = columns - (utf8 ? 1 : 3);
  size_t width = 0;
  const char *p = text.c_str ();
  while (*p != '\0') {
    const size_t w = char_width (g_utf8_get_char (p), utf8);
    if (width + w > room)
      break;
    width += w;
    p = g_utf8_next_char (p);
  }
  /* Combining marks stay with the character they belong to. */
  while (*p != '\0' && char_width (g_utf8_get_char (p), utf8) == 0)
    p = g_utf8_next_char (p);
  return std::string (text.c_str (), p) + ellipsis;
}
