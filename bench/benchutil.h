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

#ifndef VANTREL_BENCH_UTIL_H
#define VANTREL_BENCH_UTIL_H

#include <glib.h>

G_BEGIN_DECLS

/* Monotonic clock in nanoseconds; g_get_monotonic_time () only has
 * microseconds, which is the size of what we measure. */
guint64 bench_now_ns (void);

/* Sorts @values in place and returns the value at @fraction (0.5 is the
 * median) by nearest rank; 0 for an empty array. */
gdouble bench_quantile (gdouble *values, gsize n_values, gdouble fraction);

/* Resident set size of this process in KiB, from /proc/self/statm; 0 if it
 * cannot be read. */
guint64 bench_rss_kib (void);

/* Parses "--name N" from the command line into @value; returns FALSE with a
 * message on stderr for a malformed number. */
gboolean bench_parse_uint_option (int *argc, char ***argv, const gchar *name, guint64 *value);

G_END_DECLS

#endif /* VANTREL_BENCH_UTIL_H */
