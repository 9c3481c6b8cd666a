/* vantrel-snapshot: the output directory, where every file is new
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

#include "snapshotdir.h"
#include "printable.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kPrefix[] = "snapshot-";
constexpr char kSuffix[] = ".jpg";
constexpr size_t kMinDigits = 5;
constexpr size_t kMaxDigits = 18; /* keeps every index far from overflow */

std::string
sentence (const char *what, const std::string &path, int saved_errno)
{
  /* EFBIG is the process's file-size limit more often than the file
   * system's. */
  g_autofree gchar *text =
      g_strdup_printf ("%s %s: %s%s", what, printable (path).c_str (), g_strerror (saved_errno),
          saved_errno == EFBIG ? " (the file-size limit, ulimit -f, may be too low)" : "");
  return text;
}

bool
write_all (int fd, const guint8 *data, size_t size)
{
  while (size > 0) {
    const ssize_t n = write (fd, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t> (n);
  }
  return true;
}

/* Gives @from the name @to unless @to exists; errno EEXIST when it does. */
bool
publish_no_replace (const char *from, const char *to)
{
  if (renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS)
    return false;
  /* A file system without RENAME_NOREPLACE: a hard link refuses to replace
   * as well. */
  if (link (from, to) != 0)
    return false;
  g_unlink (from);
  return true;
}

} // namespace

bool
snapshot_index (const char *name, uint64_t &index)
{
  const size_t length = strlen (name);
  const size_t fixed = sizeof kPrefix - 1 + sizeof kSuffix - 1;
  if (length < fixed + kMinDigits || length > fixed + kMaxDigits ||
      strncmp (name, kPrefix, sizeof kPrefix - 1) != 0 ||
      strcmp (name + length - (sizeof kSuffix - 1), kSuffix) != 0)
    return false;
  uint64_t value = 0;
  for (size_t i = sizeof kPrefix - 1; i < length - (sizeof kSuffix - 1); i++) {
    if (name[i] < '0' || name[i] > '9')
      return false;
    value = value * 10 + static_cast<uint64_t> (name[i] - '0');
  }
  index = value;
  return true;
}

bool
SnapshotDir::open (const std::string &dir, std::string &error)
{
  dir_ = dir;
  created_.clear ();

  /* The missing part of the path, deepest first. */
  std::vector<std::string> missing;
  std::string path = dir;
  for (;;) {
    struct stat st;
    if (g_stat (path.c_str (), &st) == 0)
      break;
    if (errno != ENOENT) {
      error = sentence ("cannot create the output directory", dir, errno);
      return false;
    }
    missing.push_back (path);
    g_autofree gchar *parent = g_path_get_dirname (path.c_str ());
    if (path == parent)
      break;
    path = parent;
  }
  for (auto it = missing.rbegin (); it != missing.rend (); ++it) {
    if (g_mkdir (it->c_str (), 0755) == 0)
      created_.push_back (*it);
    else if (errno != EEXIST) {
      error = sentence ("cannot create the output directory", dir, errno);
      remove_created_if_empty ();
      return false;
    }
  }
  if (!g_file_test (dir.c_str (), G_FILE_TEST_IS_DIR)) {
    error = sentence ("cannot create the output directory", dir, ENOTDIR);
    return false;
  }

  /* Proves that a file can be made here before any pipeline runs. */
  g_autofree gchar *probe = g_build_filename (dir.c_str (), ".snapshot-XXXXXX.tmp", nullptr);
  const int fd = g_mkstemp (probe);
  if (fd < 0) {
    /* A directory that is there, where a new file is "not found", is one
     * of a file system that makes no files, such as /proc. */
    error = errno == ENOENT
                ? "cannot write into " + printable (dir) + ": its file system takes no new files"
                : sentence ("cannot write into", dir, errno);
    remove_created_if_empty ();
    return false;
  }
  close (fd);
  g_unlink (probe);

  /* Read once, while no other thread of the program runs. */
  const mode_t mask = umask (0);
  umask (mask);
  file_mode_ = 0666 & ~mask;

  g_autoptr (GError) dir_error = nullptr;
  g_autoptr (GDir) listing = g_dir_open (dir.c_str (), 0, &dir_error);
  if (listing == nullptr) {
    error = "cannot list " + printable (dir) + ": " + printable (dir_error->message);
    remove_created_if_empty ();
    return false;
  }
  bool any = false;
  uint64_t highest = 0;
  while (const gchar *name = g_dir_read_name (listing)) {
    uint64_t index;
    if (snapshot_index (name, index)) {
      highest = any ? std::max (highest, index) : index;
      any = true;
    }
  }
  std::lock_guard<std::mutex> guard (mutex_);
  next_ = any ? highest + 1 : 0;
  files_.clear ();
  return true;
}

bool
SnapshotDir::publish (const void *data, size_t size, std::string &path, std::string &error)
{
  g_autofree gchar *temporary = g_build_filename (dir_.c_str (), ".snapshot-XXXXXX.tmp", nullptr);
  const int fd = g_mkstemp (temporary);
  if (fd < 0) {
    const int saved_errno = errno;
    error = saved_errno == ENOENT && !g_file_test (dir_.c_str (), G_FILE_TEST_IS_DIR)
                ? "the output directory " + printable (dir_) + " is no longer there"
                : sentence ("cannot write into", dir_, saved_errno);
    return false;
  }
  const bool written =
      write_all (fd, static_cast<const guint8 *> (data), size) && fchmod (fd, file_mode_) == 0;
  const int write_errno = errno;
  if (close (fd) != 0 || !written) {
    error = sentence ("cannot write", temporary, written ? errno : write_errno);
    g_unlink (temporary);
    return false;
  }

  std::lock_guard<std::mutex> guard (mutex_);
  for (;;) {
    char name[sizeof kPrefix + kMaxDigits + sizeof kSuffix];
    g_snprintf (name, sizeof name, "%s%05" G_GUINT64_FORMAT "%s", kPrefix,
        static_cast<guint64> (next_), kSuffix);
    g_autofree gchar *target = g_build_filename (dir_.c_str (), name, nullptr);
    if (publish_no_replace (temporary, target)) {
      next_++;
      path = target;
      files_.push_back (path);
      return true;
    }
    if (errno != EEXIST) {
      error = sentence ("cannot publish", target, errno);
      g_unlink (temporary);
      return false;
    }
    /* Another run took this number: the next one, then. */
    next_++;
  }
}

std::vector<std::string>
SnapshotDir::published () const
{
  std::lock_guard<std::mutex> guard (mutex_);
  return files_;
}

std::string
SnapshotDir::published_file (size_t index) const
{
  std::lock_guard<std::mutex> guard (mutex_);
  return index < files_.size () ? files_[index] : std::string ();
}

void
SnapshotDir::remove_created_if_empty ()
{
  for (auto it = created_.rbegin (); it != created_.rend (); ++it)
    if (g_rmdir (it->c_str ()) != 0)
      break;
  created_.clear ();
}
