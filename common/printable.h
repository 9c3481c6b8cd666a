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

#ifndef EXIFMUX_PRINTABLE_H
#define EXIFMUX_PRINTABLE_H

#include <cstddef>
#include <string>

/* @text with every control character (C0, DEL and C1) written as an escape,
 * "\n", "\t", "\e" or "\xHH" (C1 as "\u0080" to "\u009f"), and every byte that
 * is not part of valid UTF-8 as "\xHH". Everything else is kept as it is.
 * With @limit, at most that many characters of @text are shown, then "...". */
std::string printable (const std::string &text, size_t limit = 0);

/* How much of a piece of outside text a message repeats. */
constexpr size_t ECHO_LIMIT = 80;

#endif /* EXIFMUX_PRINTABLE_H */
