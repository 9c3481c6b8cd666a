/* libvantrel tests: the frames the JPEG header walker refuses
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 *
 * One table for the walker's own tests and for the element's: the bytes of
 * each frame and the walker's exact reason, which the element's message
 * carries.
 */

#ifndef VANTREL_TESTS_BADFRAMES_H
#define VANTREL_TESTS_BADFRAMES_H

#include "jpegbytes.h"

#include <vector>

namespace testsupport {

struct BadFrame
{
  const char *name;
  Bytes bytes;
  /* The walker's reason. */
  const char *error;
  /* Memories the element gets the frame in (1: one); the walker gets the
   * bytes in one piece. */
  guint pieces = 1;
};

const std::vector<BadFrame> &bad_frames ();

} // namespace testsupport

#endif /* VANTREL_TESTS_BADFRAMES_H */
