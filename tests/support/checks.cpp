/* libvantrel tests: small checks the suites share
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#include "checks.h"

#include <gst/check/gstcheck.h>

namespace testsupport {

void
check_text (const std::string &got, const char *want)
{
  fail_unless_equals_string (got.c_str (), want);
}

void
load_exifmux_plugin ()
{
  GstPlugin *plugin = gst_plugin_load_by_name ("exifmux");
  fail_unless (plugin != nullptr);
  gst_object_unref (plugin);
}

} // namespace testsupport
