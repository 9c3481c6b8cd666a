/* vantrel-snapshot: text from outside, made safe to show on a terminal
 * Copyright (C) 2026 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef VANTREL_SNAPSHOT_PRINTABLE_H
#define VANTREL_SNAPSHOT_PRINTABLE_H

#include <cstddef>
#include <string>

/* @text with every control character (C0, DEL and C1) written as an escape,
 * "\n", "\t", "\e" or "\xHH" (C1 as "\u0080" to "\u009f"), and every byte that
 * is not part of valid UTF-8 as "\xHH". Everything else is kept as it is.
 * With @limit, at most that many characters of @text are shown, then "...". */
std::string printable (const std::string &text, size_t limit = 0);

/* The columns that @text, valid UTF-8 such as printable () makes, takes on
 * the terminal: two for a wide character, none for a combining or other
 * zero-width one, one for the rest. Where the terminal's character set is not
 * UTF-8, every character counts one: GLib shows each one the set lacks as a
 * single '?'. */
size_t display_width (const std::string &text);

/* @text cut to at most @columns display columns (@columns at least 3), its
 * end replaced by an ellipsis when it had to be cut. */
std::string fit_width (const std::string &text, size_t columns);

#endif /* VANTREL_SNAPSHOT_PRINTABLE_H */
