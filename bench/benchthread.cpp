/* libvantrel benchmarks: another thread of this process, as /proc shows it
 * Copyright (C) 2027 The libvantrel authors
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

#include "benchthread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/* The start of @path, NUL-terminated, in @buffer; false when it cannot be
 * read. Read per poll of the bench's wait loop: no allocation. */
bool
read_start (const char *path, char *buffer, gsize size)
{
  const int fd = open (path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const ssize_t got = read (fd, buffer, size - 1);
  close (fd);
  if (got <= 0)
    return false;
  buffer[got] = '\0';
  return true;
}

} // namespace

std::vector<gint64>
bench_threads_named (const char *name)
{
  std::vector<gint64> found;
  GDir *dir = g_dir_open ("/proc/self/task", 0, nullptr);
  if (dir == nullptr)
    return found;
  while (const gchar *entry = g_dir_read_name (dir)) {
    if (name == nullptr) {
      found.push_back (g_ascii_strtoll (entry, nullptr, 10));
      continue;
    }
    char path[64], comm[32];
    std::snprintf (path, sizeof path, "/proc/self/task/%s/comm", entry);
    if (!read_start (path, comm, sizeof comm))
      continue;
    comm[std::strcspn (comm, "\n")] = '\0';
    if (std::strcmp (comm, name) == 0)
      found.push_back (g_ascii_strtoll (entry, nullptr, 10));
  }
  g_dir_close (dir);
  return found;
}

bool
BenchThread::read (guint64 &voluntary_switches, bool &sleeping) const
{
  char path[64], status[4096];
  std::snprintf (path, sizeof path, "/proc/self/task/%" G_GINT64_FORMAT "/status", id_);
  if (!read_start (path, status, sizeof status))
    return false;
  const char *state = std::strstr (status, "\nState:");
  const char *switches = std::strstr (status, "\nvoluntary_ctxt_switches:");
  if (state == nullptr || switches == nullptr)
    return false;
  state += std::strlen ("\nState:");
  state += std::strspn (state, " \t");
  sleeping = *state == 'S';
  voluntary_switches =
      g_ascii_strtoull (switches + std::strlen ("\nvoluntary_ctxt_switches:"), nullptr, 10);
  return true;
}
