#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <dirent.h>

#include "vxFolderListing.h"

// One folder of a list build as it was read, on whichever thread claimed
// it (vxFolderSource); nothing here comes from the checked allocator.
class vxWalkedFolder {
 public:
  enum class Opened : uint8_t { vanished, failed, loop, unread, unreadable, read };
  enum State : int { waiting, claimed, done };

  // Until this one is read: the folder above (null for a share's root) and
  // this folder's entry there.
  vxWalkedFolder* parent = nullptr;
  int item = -1;
  int rootFd = -1;
  bool plain = true;  // in the plain list
  bool inXml = true;  // in the XML list
  std::atomic<int> state{waiting};
  Opened opened = Opened::unread;
  int error = 0;  // errno of a failed open or read
  vxFolderListing::FolderId id{};
  int64_t modified = 0;  // nanoseconds since 1970
  vxFolderListing entries;
  std::vector<vxFolderListing::LeftOut> leftOut;
  // One per folder among the entries, in their order.
  std::vector<std::shared_ptr<vxWalkedFolder>> children;
  // Open while children still have to open themselves through it.
  DIR* dir = nullptr;
  std::atomic<int> childrenToOpen{0};

  vxWalkedFolder() = default;
  // A build that stops early leaves folders unread or open.
  ~vxWalkedFolder();
  vxWalkedFolder(const vxWalkedFolder&) = delete;
  vxWalkedFolder& operator=(const vxWalkedFolder&) = delete;

  bool walked() const { return opened == Opened::read || opened == Opened::unreadable; }
  // Opens and reads the folder. The children are made, not read.
  void read();
  // One child for each folder among the entries.
  void makeChildren();

 private:
  int open();
  void openedThroughParent();
  bool containsItself(const struct stat& status) const;
};
