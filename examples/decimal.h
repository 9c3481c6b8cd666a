/* vantrel-snapshot: numbers from the command line, in plain decimal
 * Copyright (C) 2026 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef VANTREL_SNAPSHOT_DECIMAL_H
#define VANTREL_SNAPSHOT_DECIMAL_H

/* What a number on the command line turned out to be. */
enum class DecimalResult
{
  NUMBER,       /* in range, in @value */
  NOT_A_NUMBER, /* not in the form below */
  OUT_OF_RANGE, /* in the form, but beyond @min to @max */
};

/* A whole number from @min to @max: an optional '-' and decimal digits,
 * nothing else (no space, no '+', no octal or hex; leading zeros count for
 * nothing). */
DecimalResult parse_decimal_integer (
    const char *text, long long min, long long max, long long &value);

/* A number: an optional '-', decimal digits with at most one '.', at least
 * one digit; the point is '.' in every locale. No exponent, no "inf" or
 * "nan". */
bool parse_decimal_number (const char *text, double &value);

#endif /* VANTREL_SNAPSHOT_DECIMAL_H */
