/* libvantrel tests: running the independent EXIF readers
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef VANTREL_TESTS_READERS_H
#define VANTREL_TESTS_READERS_H

#include <glib.h>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

/* The program the environment variable @variable names (meson sets them),
 * else @fallback, looked up on PATH. */
const gchar *tool (const gchar *variable, const gchar *fallback);

/* Runs @argv to its end, which must be exit status 0, and returns its
 * standard output; its standard error goes to @err_out when given. */
std::string run (const std::vector<std::string> &argv, std::string *err_out = nullptr);

/* "key<separator>value" lines, each key once and every line one; the value
 * without the blanks that lead it. */
std::map<std::string, std::string> parse_lines (
    const std::string &out, const std::string &separator);

} // namespace testsupport

#endif /* VANTREL_TESTS_READERS_H */
