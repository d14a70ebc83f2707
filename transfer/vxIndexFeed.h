#pragma once

#include <cstdint>

#include "vxShareIndex.h"
#include "vxTigerTree.h"

// What a build of the own lists hands on of the files it lists: the share
// index's entries, the files that only the XML list names, and the files
// whose content hash is not known yet. vxDirectFeed takes them up at once,
// on the loop's thread; vxWorkerFeed gathers them on a build's thread.
class vxIndexFeed {
 public:
  virtual ~vxIndexFeed() = default;
  void addFolder(const char* path, int length) { index->addFolder(path, length); }
  // hash is null while unknown.
  void addFile(const char* path, int length, int64_t size, const vxTigerTree::Hash* hash) {
    if (hash != nullptr)
      index->addFile(path, length, size, *hash);
    else
      index->addFile(path, length, size);
  }
  // hashText is null while unknown.
  virtual void addXmlOnlyFile(const char* listPath, const char* hashText) = 0;
  virtual void addUnhashedFile(const char* localPath, int64_t size, int64_t modified) {
    (void)localPath, (void)size, (void)modified;
  }

 protected:
  explicit vxIndexFeed(vxShareIndex* index) : index(index) {}

 private:
  vxShareIndex* index;
};
