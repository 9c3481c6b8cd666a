/* libvantrel: text from outside, made safe to show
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

#include "printable.h"

#include <glib.h>

std::string
printable (const std::string &text, size_t limit)
{
  std::string out;
  const char *p = text.data ();
  const char *const end = p + text.size ();
  size_t shown = 0;
  char escape[8];

  while (p < end) {
    if (limit > 0 && shown == limit) {
      out += "...";
      break;
    }
    const gunichar c = g_utf8_get_char_validated (p, end - p);
    if (c == static_cast<gunichar> (-1) || c == static_cast<gunichar> (-2)) {
      g_snprintf (escape, sizeof escape, "\\x%02x", static_cast<unsigned char> (*p));
      out += escape;
      p++;
    } else {
      const char *next = g_utf8_next_char (p);
      if (c == '\n')
        out += "\\n";
      else if (c == '\t')
        out += "\\t";
      else if (c == 0x1b)
        out += "\\e";
      else if (c < 0x20 || c == 0x7f) {
        g_snprintf (escape, sizeof escape, "\\x%02x", c);
        out += escape;
      } else if (c >= 0x80 && c < 0xa0) {
        g_snprintf (escape, sizeof escape, "\\u%04x", c);
        out += escape;
      } else {
        out.append (p, next);
      }
      p = next;
    }
    shown++;
  }
  return out;
}
