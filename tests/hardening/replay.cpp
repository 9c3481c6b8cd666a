/* libvantrel hardening: replays the fuzzer's corpus without libFuzzer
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

/* Runs every file of the directories on the command line through the fuzz
 * target once, so that the seeds and every input the fuzzer ever found stay
 * checked in the ordinary (and the sanitizer) builds. Truncation is where a
 * header walker goes wrong, so each prefix of an input also goes through the
 * target as an input of its own, and as the bytes at hand of a frame of the
 * input's whole size. */

#include <glib.h>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size);
void jpeg_header_check_prefixes (const guint8 *data, gsize size);

int
main (int argc, char **argv)
{
  guint files = 0;

  for (int i = 1; i < argc; i++) {
    g_autoptr (GError) error = NULL;
    g_autoptr (GDir) dir = g_dir_open (argv[i], 0, &error);
    if (dir == NULL) {
      std::fprintf (stderr, "replay: %s\n", error->message);
      return 1;
    }
    const gchar *name;
    while ((name = g_dir_read_name (dir)) != NULL) {
      if (name[0] == '.')
        continue;
      g_autofree gchar *path = g_build_filename (argv[i], name, NULL);
      g_autofree gchar *contents = NULL;
      gsize size = 0;
      if (!g_file_get_contents (path, &contents, &size, &error)) {
        std::fprintf (stderr, "replay: %s\n", error->message);
        return 1;
      }
      const auto *data = reinterpret_cast<const guint8 *> (contents);
      /* Every prefix of a small input; of a large one, the first and last
       * kilobyte of prefixes and a sparse sample between, which keeps the
       * walk quadratic only in a bounded size. */
      for (gsize prefix = 0; prefix <= size; prefix++) {
        if (prefix > 1024 && prefix + 1024 < size && prefix % 251 != 0)
          continue;
        LLVMFuzzerTestOneInput (data, prefix);
      }
      jpeg_header_check_prefixes (data, size);
      std::printf ("replayed %s (%" G_GSIZE_FORMAT " bytes and its prefixes)\n", path, size);
      files++;
    }
  }

  /* An empty or missing corpus would make this test pass without checking
   * anything. */
  if (files == 0) {
    std::fprintf (stderr, "replay: no input found\n");
    return 1;
  }
  return 0;
}
