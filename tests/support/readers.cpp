/* libvantrel tests: running the independent EXIF readers
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include "readers.h"

#include <sstream>

#include <gst/check/gstcheck.h>

namespace testsupport {

// Runs external programs for the tests and turns their text output into maps. tool () chooses the
// program, run () executes it and returns what it printed, and parse_lines () splits such text
// into keys and values. Problems in the last two fail the running test through check's macros, so
// callers get no error result to handle.
const gchar *
tool (const gchar *variable, const gchar *fallback)
{
  const gchar *path = g_getenv (variable);
  return path != nullptr ? path : fallback;
}

std::string
run (const std::vector<std::string> &argv, std::string *err_out)
{
  std::vector<gchar *> args;
  // The array borrows the strings of argv, which outlive the synchronous spawn; the spawn call
  // needs the closing null pointer.
  for (const std::string &a : argv)
    args.push_back (const_cast<gchar *> (a.c_str ()));
  args.push_back (nullptr);
  gchar *out = nullptr, *err = nullptr;
  gint status = 0;
  GError *error = nullptr;
  fail_unless (g_spawn_sync (nullptr, args.data (), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                   &out, &err, &status, &error),
      "cannot run %s: %s", argv[0].c_str (), error ? error->message : "");
  fail_unless (g_spawn_check_wait_status (status, nullptr), "%s failed: %s", argv[0].c_str (), err);
  std::string text (out);
  if (err_out != nullptr)
    *err_out = err;
  g_free (out);
  g_free (err);
  return text;
}

std::map<std::string, std::string>
parse_lines (const std::string &out, const std::string &separator)
{
  std::map<std::string, std::string> keys;
  std::istringstream lines (out);
  std::string line;
  while (std::getline (lines, line)) {
    // Only the first separator splits the line; later ones stay in the value.
    const gsize at = line.find (separator);
    fail_unless (at != std::string::npos, "line '%s'", line.c_str ());
    const std::string key = line.substr (0, at);
    // With ":" as separator, "K:  a b" is searched from index 2 and the value starts at 4, giving
    // "a b". An empty or all-blank value finds nothing and is stored as "".
    const gsize value = line.find_first_not_of (' ', at + separator.size ());
    fail_if (keys.count (key), "%s twice", key.c_str ());
    keys[key] = value == std::string::npos ? "" : line.substr (value);
  }
  return keys;
}

} // namespace testsupport
