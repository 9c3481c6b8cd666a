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

#include <cerrno>

namespace {

/* Decimal digits with at most one '.' (none when @point is false), at least
 * one digit, after an optional '-'. */
bool
is_plain_decimal (const char *text, bool point)
{
  const char *p = *text == '-' ? text + 1 : text;
  bool digits = false;
  for (; *p != '\0'; p++) {
    if (g_ascii_isdigit (*p))
      digits = true;
    else if (*p == '.' && point)
      point = false;
    else
      return false;
  }
  return digits;
}

} // namespace

DecimalResult
parse_decimal_integer (const char *text, long long min, long long max, long long &value)
{
  /* GLib's parser takes a '+' as well, which the options do not. */
  if (text == nullptr || !is_plain_decimal (text, false))
    return DecimalResult::NOT_A_NUMBER;
  gint64 number = 0;
  g_autoptr (GError) error = nullptr;
  if (g_ascii_string_to_signed (text, 10, min, max, &number, &error)) {
    value = number;
    return DecimalResult::NUMBER;
  }
  return g_error_matches (error, G_NUMBER_PARSER_ERROR, G_NUMBER_PARSER_ERROR_OUT_OF_BOUNDS)
             ? DecimalResult::OUT_OF_RANGE
             : DecimalResult::NOT_A_NUMBER;
}

bool
parse_decimal_number (const char *text, double &value)
{
  if (text == nullptr || !is_plain_decimal (text, true))
    return false;
  /* Only digits and one point are left: g_ascii_strtod reads them the same
   * in every locale, all of them. */
  gchar *end = nullptr;
  errno = 0;
  const double number = g_ascii_strtod (text, &end);
  if (end == text || *end != '\0' || errno == ERANGE)
    return false;
  value = number;
  return true;
}
