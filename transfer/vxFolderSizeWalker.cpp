/*
 * Walks a folder tree depth first and sums its file sizes, opening each subfolder relative to its
 * parent's descriptor. The ancestors vector holds the identities of the folders on the current
 * path, pushed before a folder is walked, so that a link leading back up is noticed.
 */
#include "vxFolderSizeWalker.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "vxLog.h"

namespace {
using Item = vxFolderListing::Item;
using ItemType = vxFolderListing::ItemType;
using LeftOut = vxFolderListing::LeftOut;
}  // namespace

// Owns fd from the start: it is closed here when the root cannot be identified, and otherwise
// passes to walk.
int64_t vxFolderSizeWalker::walkRoot(int fd) {
  if (!pushAncestor(fd)) {
    close(fd);
    return 0;
  }
  return walk(fd);
}

void vxFolderSizeWalker::leaveOut(const char* why, const char* diskName) {
  *allReadable = false;
  vxLog(vxLogLevel::warning, "Left out of the file list (%s): %s/%s", why, folder, diskName);
}

bool vxFolderSizeWalker::pushAncestor(int fd) {
  struct stat status;
  if (fstat(fd, &status) == -1) return false;
  // Compares with the current path only, so a folder reached through two sibling links is counted
  // twice, while a link inside A that points to A is refused.
  for (const vxFolderListing::FolderId& above : ancestors)
    if (vxFolderListing::sameFolder(above, status)) return false;
  ancestors.push_back(vxFolderListing::FolderId{status.st_dev, status.st_ino});
  return true;
}

int64_t vxFolderSizeWalker::walk(int fd) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    vxLog(vxLogLevel::error, "Could not read a shared folder: %s", strerror(errno));
    // fdopendir takes over the descriptor only on success, so a failure leaves it to be closed
    // here.
    close(fd);
    return 0;
  }
  vxFolderListing entries;
  std::vector<LeftOut> leftOut;
  bool vanished = false;
  // With listing false, dot files get their sizes; with withXml false, names the plain list cannot
  // carry are left out, and their sizes with them.
  entries.read(dir, false, false, &leftOut, &vanished);
  if (vanished) *allReadable = false;
  for (const LeftOut& name : leftOut) leaveOut(name.why, name.name.c_str());
  int64_t total = 0;
  for (const Item& item : entries.items) {
    if (item.type == ItemType::file) {
      total += item.size;
      continue;
    }
    const char* diskName = entries.diskName(item);
    int child = openat(dirfd(dir), diskName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (child == -1) {
      // The entry was removed or replaced since it was read; it adds nothing and leaves
      // *allReadable as it is.
      if (errno == ENOENT || errno == ENOTDIR) continue;
      vxLog(vxLogLevel::error, "Could not open a shared folder: %s", strerror(errno));
      *allReadable = false;
      continue;
    }
    if (!pushAncestor(child)) {
      // A link back to a folder above: walking it would never end.
      leaveOut("a folder that contains itself", diskName);
      close(child);
      continue;
    }
    total += walk(child);
    // Undoes the push for this child, so its siblings are compared with their own ancestors only.
    ancestors.pop_back();
  }
  vxFolderListing::closeFolder(dir);
  return total;
}
