/* libvantrel tests: first calls of a type getter racing from many threads
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef VANTREL_TESTS_TYPERACE_H
#define VANTREL_TESTS_TYPERACE_H

#include <gst/check/gstcheck.h>

#include <atomic>
#include <thread>
#include <vector>

/* Calls @get_type from eight threads released at once; every call must
 * return the one registered type named @name. */
static inline void
check_type_registration_race (GType (*get_type) (void), const gchar *name)
{
  std::atomic<bool> go{ false };
  std::vector<GType> seen (8, 0);
  std::vector<std::thread> threads;
  for (auto &slot : seen)
    threads.emplace_back ([&go, &slot, get_type] {
      while (!go.load ())
        ;
      slot = get_type ();
    });
  go = true;
  for (auto &t : threads)
    t.join ();
  for (GType t : seen)
    fail_unless (t != 0 && t == g_type_from_name (name));
}

#endif /* VANTREL_TESTS_TYPERACE_H */
