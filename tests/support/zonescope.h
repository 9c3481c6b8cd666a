/* libvantrel tests: a time zone for the scope
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef VANTREL_TESTS_ZONESCOPE_H
#define VANTREL_TESTS_ZONESCOPE_H

#include <glib.h>

#include <string>

/* Sets TZ for the scope and puts back what was there; GLib reads TZ again
 * whenever it makes the local zone, so the suite may run without forking. */
class ZoneScope
{
public:
  explicit ZoneScope (const char *zone)
  {
    const char *old = g_getenv ("TZ");
    had_ = old != nullptr;
    old_ = had_ ? old : "";
    g_setenv ("TZ", zone, TRUE);
  }
  ~ZoneScope ()
  {
    if (had_)
      g_setenv ("TZ", old_.c_str (), TRUE);
    else
      g_unsetenv ("TZ");
  }
  ZoneScope (const ZoneScope &) = delete;
  ZoneScope &operator= (const ZoneScope &) = delete;

private:
  bool had_;
  std::string old_;
};

#endif /* VANTREL_TESTS_ZONESCOPE_H */
