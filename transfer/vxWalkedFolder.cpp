/*
 * Reads one folder of a tree walk and makes a child for each subfolder. A child is opened relative
 * to its parent's directory, so the parent must have been read first and must outlive the child's
 * read(). The parent's directory stays open until its last child has tried to open.
 */
#include "vxWalkedFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vxLog.h"

vxWalkedFolder::~vxWalkedFolder() {
  if (dir != nullptr) vxFolderListing::closeFolder(dir);
  if (rootFd != -1 && close(rootFd) != 0)
    vxLog(vxLogLevel::error, "Could not close a shared folder: %s", strerror(errno));
}

bool vxWalkedFolder::containsItself(const struct stat& status) const {
  for (const vxWalkedFolder* above = parent; above != nullptr; above = above->parent)
    if (vxFolderListing::sameFolder(above->id, status)) return true;
  return false;
}

int vxWalkedFolder::open() {
  // Hands the descriptor over, so the destructor does not close it a second time.
  if (parent == nullptr) return std::exchange(rootFd, -1);
  const vxFolderListing& above = parent->entries;
  int fd = openat(dirfd(parent->dir), above.diskName(above.items[static_cast<size_t>(item)]),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Saved before the next call, which may close the parent's directory and change errno.
  if (fd == -1) error = errno;
  openedThroughParent();
  return fd;
}

void vxWalkedFolder::openedThroughParent() {
  // fetch_sub returns the count before the decrement: three children see 3, 2 and 1, and the one
  // that sees 1 closes. Failed opens count too.
  if (parent->childrenToOpen.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    vxFolderListing::closeFolder(parent->dir);
    parent->dir = nullptr;
  }
}

void vxWalkedFolder::read() {
  int fd = open();
  if (fd == -1) {
    opened = error == ENOENT || error == ENOTDIR ? Opened::vanished : Opened::failed;
    return;
  }
  struct stat status;
  if (fstat(fd, &status) == -1 || containsItself(status)) {
    // A share's root that cannot be examined is walked no further either.
    opened = parent == nullptr ? Opened::vanished : Opened::loop;
    close(fd);
    return;
  }
  id = vxFolderListing::FolderId{status.st_dev, status.st_ino};
  modified = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  if (!plain && !inXml) {
    close(fd);
    return;
  }
  // On success the stream owns the descriptor, so only the failure branch closes it.
  dir = fdopendir(fd);
  if (dir == nullptr) {
    error = errno;
    opened = Opened::unreadable;
    close(fd);
    return;
  }
  bool vanished = false;
  entries.read(dir, true, true, &leftOut, &vanished);
  opened = Opened::read;
  makeChildren();
  // Must be set before any child opens. With no children nobody would count down, so the directory
  // is closed here.
  childrenToOpen.store(static_cast<int>(children.size()), std::memory_order_release);
  if (children.empty()) {
    vxFolderListing::closeFolder(dir);
    dir = nullptr;
  }
}

void vxWalkedFolder::makeChildren() {
  for (size_t i = 0; i < entries.items.size(); i++) {
    const vxFolderListing::Item& entry = entries.items[i];
    if (entry.type != vxFolderListing::ItemType::folder) continue;
    auto child = std::make_shared<vxWalkedFolder>();
    child->parent = this;
    // An index into the parent's entries, which must therefore keep their order until the child is
    // opened.
    child->item = static_cast<int>(i);
    child->plain = plain && entry.plain;
    child->inXml = inXml && entry.xml;
    children.push_back(std::move(child));
  }
}
