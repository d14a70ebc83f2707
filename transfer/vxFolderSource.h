#pragma once

#include <memory>

#include "vxWalkedFolder.h"

// Where a list build gets its folders: read from disk (vxFolderReaders),
// or from what an earlier build recorded (vxSavedFolders).
class vxFolderSource {
 public:
  virtual ~vxFolderSource() = default;
  // A share's root (a local path without its trailing "/"), or null when
  // it cannot be opened.
  virtual std::shared_ptr<vxWalkedFolder> root(const char* folder) = 0;
  // Returns once the folder is read.
  virtual void obtain(const std::shared_ptr<vxWalkedFolder>& folder) = 0;
  // The lister is done with a folder's entries.
  virtual void listed(const vxWalkedFolder& folder) { (void)folder; }
  // The build stops: once this returns nothing reads folders any more but
  // obtain, so that the lister may drop what it holds.
  virtual void abandon() {}
};
