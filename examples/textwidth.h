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

#ifndef VANTREL_SNAPSHOT_TEXT_WIDTH_H
#define VANTREL_SNAPSHOT_TEXT_WIDTH_H

#include <cstddef>
#include <string>

/* The columns that @text, valid UTF-8 such as printable () makes, takes on
 * the terminal: two for a wide character, none for a combining or other
 * zero-width one, one for the rest. Where the terminal's character set is not
 * UTF-8, every character counts one: GLib shows each one the set lacks as a
 * single '?'. */
size_t display_width (const std::string &text);

/* @text cut to at most @columns display columns (@columns at least 3), its
 * end replaced by an ellipsis when it had to be cut. */
std::string fit_width (const std::string &text, size_t columns);

#endif /* VANTREL_SNAPSHOT_TEXT_WIDTH_H */
