/* vantrel-snapshot: numbers from the command line, in plain decimal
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

#include "decimal.h"

#include <glib.h>

#include <climits>

namespace {

bool
is_digit (char c)
{
  return c >= '0' && c <= '9';
}

} // namespace

bool
parse_decimal_integer (const char *text, long long &value)
{
  if (text == NULL)
    return false;
  const bool negative = *text == '-';
  const char *p = negative ? text + 1 : text;
  if (*p == '\0')
    return false;
  unsigned long long magnitude = 0;
  constexpr unsigned long long kLimit = static_cast<unsigned long long> (LLONG_MAX);
  for (; *p != '\0'; p++) {
    if (!is_digit (*p))
      return false;
    const unsigned digit = static_cast<unsigned> (*p - '0');
    magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
  }
  value = negative ? -static_cast<long long> (magnitude) : static_cast<long long> (magnitude);
  return true;
}

bool
parse_decimal_number (const char *text, double &value)
{
  if (text == NULL)
    return false;
  const char *p = *text == '-' ? text + 1 : text;
  bool digits = false, point = false;
  for (const char *q = p; *q != '\0'; q++) {
    if (is_digit (*q))
      digits = true;
    else if (*q == '.' && !point)
      point = true;
    else
      return false;
  }
  if (!digits)
    return false;
  /* Only digits and one point are left: g_ascii_strtod reads them the same
   * in every locale. */
  value = g_ascii_strtod (text, NULL);
  return true;
}
