/* vantrel-snapshot: the output directory, where every file is new
 * Copyright (C) 2026 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef VANTREL_SNAPSHOT_SNAPSHOTDIR_H
#define VANTREL_SNAPSHOT_SNAPSHOTDIR_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

/* The snapshots of one run in one directory, named snapshot-NNNNN.jpg. A run
 * never replaces a file: numbering starts after the highest index already in
 * the directory, and each file is written under a temporary name in the
 * directory and then published under its number with a rename (or link) that
 * fails rather than replace, taking the next free number when another run got
 * there first. A reader never sees a partly written snapshot-*.jpg.
 *
 * publish () may be called from any thread. */
class SnapshotDir
{
public:
  /* Makes @dir and its missing parents, remembering which of them this run
   * created, proves that a file can be made in it and finds the first free
   * index. False, with @error set to one sentence, otherwise. */
  bool open (const std::string &dir, std::string &error);

  /* Writes @size bytes of @data as the next snapshot and returns its path in
   * @path. False, with @error set, when the file could not be written; then
   * nothing of it is left behind. */
  bool publish (const void *data, size_t size, std::string &path, std::string &error);

  /* The files published so far, in order. */
  std::vector<std::string> published () const;

  /* The path of the file published @index-th (from 0), or "" when there is
   * none yet. */
  std::string published_file (size_t index) const;

  /* Removes the directories that open () created, deepest first, as far as
   * they are empty: a run that wrote nothing leaves nothing behind. */
  void remove_created_if_empty ();

private:
  std::string dir_;
  std::vector<std::string> created_;
  mode_t file_mode_ = 0644;
  mutable std::mutex mutex_; /* guards next_ and files_ */
  uint64_t next_ = 0;
  std::vector<std::string> files_;
};

/* The index of a snapshot's file name "snapshot-NNNNN.jpg" (five digits or
 * more, in decimal); false for any other name. */
bool snapshot_index (const char *name, uint64_t &index);

#endif /* VANTREL_SNAPSHOT_SNAPSHOTDIR_H */
