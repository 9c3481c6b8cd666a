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

#ifndef VANTREL_BENCH_THREAD_H
#define VANTREL_BENCH_THREAD_H

#include <glib.h>

#include <vector>

/* The ids of this process's threads named @name now (a GThread's name,
 * as /proc/self/task/ID/comm holds it), or of all of them for nullptr. */
std::vector<gint64> bench_threads_named (const char *name);

/* One thread of this process: whether it sleeps, and how often it has
 * gone to sleep, from /proc/self/task/ID/status. A thread that waits in
 * its main loop and is woken by a report has dealt with it once it sleeps
 * again, one voluntary switch later. */
class BenchThread
{
public:
  explicit BenchThread (gint64 id = 0) : id_ (id) {}

  bool valid () const { return id_ > 0; }
  /* False when the thread cannot be read (it ended). */
  bool read (guint64 &voluntary_switches, bool &sleeping) const;

private:
  gint64 id_;
};

#endif /* VANTREL_BENCH_THREAD_H */
