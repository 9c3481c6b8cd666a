/* libvantrel tests: small checks the suites share
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef VANTREL_TESTS_CHECKS_H
#define VANTREL_TESTS_CHECKS_H

#include <string>

namespace testsupport {

/* A text field against @want; the field's string lives through the check. */
void check_text (const std::string &got, const char *want);

/* Loads the exifmux plug-in, which registers "exif-mux-serial" and the tag
 * library's tags; fails the test when it cannot. */
void load_exifmux_plugin ();

} // namespace testsupport

#endif /* VANTREL_TESTS_CHECKS_H */
