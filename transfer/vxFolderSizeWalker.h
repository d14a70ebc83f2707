#pragma once

#include <cstdint>
#include <vector>

#include "vxFolderListing.h"

// Adds up the sizes of the files below a shared folder, dot files
// included, through descriptors relative to their parents (sharedBytesIn).
// A name that cannot be listed, a folder that contains itself or an entry
// that cannot be examined clears *allReadable, with a log line for the
// names. Takes nothing from the checked allocator, so that a worker thread
// may use it.
class vxFolderSizeWalker {
 public:
  // folder is the local path without a trailing "/", for the log lines.
  vxFolderSizeWalker(const char* folder, bool* allReadable)
      : folder(folder), allReadable(allReadable) {}

  // Takes the descriptor of the open folder.
  int64_t walkRoot(int fd);

 private:
  int64_t walk(int fd);
  bool pushAncestor(int fd);
  void leaveOut(const char* why, const char* diskName);

  const char* folder;
  bool* allReadable;
  std::vector<vxFolderListing::FolderId> ancestors;
};
