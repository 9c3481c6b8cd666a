/* Test support: a frame file in a directory of its own
 * Copyright (C) 2026 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef VANTREL_TEST_FRAME_FILE_H
#define VANTREL_TEST_FRAME_FILE_H

#include <glib.h>
#include <glib/gstdio.h>
#include <gst/check/gstcheck.h>

#include <string>

/* "frame.jpg" in a new temporary directory; both are removed with it, and
 * so is "encoded.jpg" beside it, for a test that makes one first. */
class FrameFile
{
public:
  FrameFile ()
  {
    g_autofree gchar *dir = g_dir_make_tmp ("exifmux-test-XXXXXX", nullptr);
    fail_unless (dir != nullptr);
    dir_ = dir;
    path = dir_ + "/frame.jpg";
    encoded = dir_ + "/encoded.jpg";
  }
  ~FrameFile ()
  {
    g_remove (path.c_str ());
    g_remove (encoded.c_str ());
    g_rmdir (dir_.c_str ());
  }
  FrameFile (const FrameFile &) = delete;
  FrameFile &operator= (const FrameFile &) = delete;

  std::string path;
  std::string encoded;

private:
  std::string dir_;
};

#endif /* VANTREL_TEST_FRAME_FILE_H */
