/* libvantrel benchmarks: clocks, medians and resident size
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

#include "benchutil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

guint64
bench_now_ns (void)
{
  struct timespec ts;
  clock_gettime (CLOCK_MONOTONIC, &ts);
  return static_cast<guint64> (ts.tv_sec) * G_GUINT64_CONSTANT (1000000000) +
         static_cast<guint64> (ts.tv_nsec);
}

gdouble
bench_quantile (gdouble *values, gsize n_values, gdouble fraction)
{
  if (n_values == 0)
    return 0.0;
  std::sort (values, values + n_values);
  auto rank = static_cast<gsize> (std::ceil (fraction * static_cast<gdouble> (n_values)));
  rank = std::clamp<gsize> (rank, 1, n_values);
  return values[rank - 1];
}

guint64
bench_rss_kib (void)
{
  FILE *statm = std::fopen ("/proc/self/statm", "r");
  if (!statm)
    return 0;
  unsigned long long size_pages = 0, resident_pages = 0;
  int fields = std::fscanf (statm, "%llu %llu", &size_pages, &resident_pages);
  std::fclose (statm);
  if (fields != 2)
    return 0;
  return resident_pages * static_cast<guint64> (sysconf (_SC_PAGESIZE)) / 1024;
}

gboolean
bench_parse_uint_option (int *argc, char ***argv, const gchar *name, guint64 *value)
{
  for (int i = 1; i < *argc; i++) {
    if (std::strcmp ((*argv)[i], name) != 0)
      continue;
    if (i + 1 >= *argc) {
      std::fprintf (stderr, "%s needs a number\n", name);
      return FALSE;
    }
    gchar *end = nullptr;
    guint64 parsed = g_ascii_strtoull ((*argv)[i + 1], &end, 10);
    if (end == (*argv)[i + 1] || *end != '\0' || parsed == 0) {
      std::fprintf (stderr, "%s: not a positive number: %s\n", name, (*argv)[i + 1]);
      return FALSE;
    }
    *value = parsed;
    for (int j = i; j + 2 < *argc; j++)
      (*argv)[j] = (*argv)[j + 2];
    *argc -= 2;
    return TRUE;
  }
  return TRUE;
}
