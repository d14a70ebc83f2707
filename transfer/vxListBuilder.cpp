/*
 * Walks the shares depth first and gives each name it keeps to the plain list, the XML list and
 * the index feed in step. listShares() sets the three paths for a share, listRoot() obtains its
 * root, and walk() lists the sub-folders, recursing through listFolder(), before the folder's own
 * files. The paths are shared buffers: a method appends a name, uses the path and then puts the
 * used length back, so its caller finds them unchanged. With a record, folders and hashes are also
 * saved in the order of the walk, which a replay has to repeat.
 */
#include "vxListBuilder.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "vxFolderSource.h"
#include "vxIndexFeed.h"
#include "vxLog.h"
#include "vxPlainListWriter.h"
#include "vxSavedFolders.h"
#include "vxSavedHashes.h"
#include "vxShareHashes.h"
#include "vxShareState.h"
#include "vxXmlList.h"

namespace {
using Item = vxFolderListing::Item;
using ItemType = vxFolderListing::ItemType;
using LeftOut = vxFolderListing::LeftOut;
using Opened = vxWalkedFolder::Opened;
}  // namespace

int64_t vxListBuilder::listShares(const std::vector<vxShareRoot>& roots) {
  int64_t total = 0;
  for (const vxShareRoot& root : roots) {
    int nameLength = static_cast<int>(root.name.size());
    if (plain != nullptr) plain->addShare(root.name.c_str(), nameLength);
    feed->addFolder(root.name.c_str(), nameLength);
    if (xml != nullptr) xml->openDirectory(root.listPath.c_str() + 1);
    setPath(&virtualPath, root.name);
    setPath(&listPath, root.listPath);
    setPath(&localPath, root.folder);
    total += listRoot(root.folder.c_str());
    if (xml != nullptr) xml->closeDirectory();
  }
  // A null folder marks the end. It is sent after a cancelled walk too.
  if (progress && !quiet) progress(filesListed, nullptr);
  return total;
}

void vxListBuilder::setPath(vxByteRun* path, const std::string& to) {
  path->used = 0;
  path->append(to.c_str(), static_cast<int64_t>(strlen(to.c_str())));
}

// A share's root, after the paths are set.
int64_t vxListBuilder::listRoot(const char* folder) {
  std::shared_ptr<vxWalkedFolder> root = source->root(folder);
  // The 1 or 0 tells whether the source gave a root at all; the folder's own record follows only
  // after a 1.
  if (record != nullptr) record->walk.push_back(root != nullptr ? 1 : 0);
  if (root != nullptr) {
    source->obtain(root);
    if (record != nullptr) vxSavedFolders::record(*root, &record->walk);
    if (root->walked()) return walk(*root, 1);
  }
  // A root that is not walked still gets an entry, with -1 as its modification time. For a walked
  // one, walk() adds the entry.
  if (record != nullptr) record->folders.push_back({folder, -1});
  return 0;
}

void vxListBuilder::leaveOut(const char* why, const char* diskName) {
  if (quiet) return;
  // The log needs a terminated string, but the terminator must not stay in the path, or the next
  // name would be appended behind it.
  virtualPath.appendByte('\0', 1);
  vxLog(vxLogLevel::warning, "Left out of the file list (%s): %s\\%s", why, virtualPath.data,
        diskName);
  virtualPath.used--;
}

// The content hash of a file to list, or null while none is known (the
// share's hashes then queue it for hashing).
const vxTigerTree::Hash* vxListBuilder::contentHashOf(const char* diskName, const Item& item) {
  vxShareHashes* hashes = nullptr;
  if (savedHashes == nullptr) hashes = onWorkerThread ? workerHashes : vxShareHashes::current();
  if (hashes == nullptr && savedHashes == nullptr) {
    // An unknown hash is recorded as well. A replay takes hashes by position, with next(), so a
    // file passed over here would give each later file its neighbour's hash.
    if (record != nullptr) vxSavedHashes::record(nullptr, &record->hashes);
    return nullptr;
  }
  int64_t folderLength = localPath.used;
  localPath.append("/", 1);
  // The + 1 copies the terminator too, so data can serve as a C string. "/srv/a" (6 used) and
  // "x.iso" make "/srv/a/x.iso" with 13 used; setting used back to 6 restores the folder.
  localPath.append(diskName, static_cast<int64_t>(strlen(diskName)) + 1);
  const vxTigerTree::Hash* hash = nullptr;
  if (savedHashes != nullptr) {
    hash = savedHashes->next();
    if (hash == nullptr) feed->addUnhashedFile(localPath.data, item.size, item.modified);
  } else if (onWorkerThread) {
    // The hash is copied into the one workerHash member, so the pointer returned holds this file's
    // hash just until the next look-up. listFiles() is done with it before it goes on.
    bool known = hashes->copyHashForBuild(localPath.data, item.size, item.modified, &workerHash);
    hash = known ? &workerHash : nullptr;
    if (!known) feed->addUnhashedFile(localPath.data, item.size, item.modified);
  } else {
    hash = hashes->hashFor(localPath.data, item.size, item.modified);
  }
  localPath.used = folderLength;
  if (record != nullptr) vxSavedHashes::record(hash, &record->hashes);
  return hash;
}

void vxListBuilder::listFileInXml(const char* diskName, int64_t size, const vxTigerTree::Hash* hash,
                                  bool onlyThere) {
  char text[base32HashLength + 1];
  if (hash != nullptr) base32FromHash(*hash, text);
  if (xml != nullptr) xml->addFile(diskName, size, hash != nullptr ? text : nullptr);
  // A file the plain list also names reaches the index through addFile() in listFiles(); one that
  // only the XML list names is handed on here, by its XML path.
  if (!onlyThere) return;
  int64_t pathLength = listPath.used;
  listPath.append("/", 1);
  listPath.append(diskName, static_cast<int64_t>(strlen(diskName)) + 1);
  feed->addXmlOnlyFile(listPath.data, hash != nullptr ? text : nullptr);
  listPath.used = pathLength;
}

void vxListBuilder::reportProgress() {
  if (!progress || quiet) return;
  // Ended in place, past the used bytes, so that nothing is copied.
  const bool ended = localPath.reserve(1);
  if (ended) localPath.data[localPath.used] = '\0';
  // If no room can be had for the terminator, the file count is still reported, with an empty
  // folder name. The pointer leads into localPath, so a receiver that keeps the name must copy it,
  // as vxListBuildJob::post() does.
  progress(filesListed, ended ? localPath.data : "");
}

// A superseded build's lists are never used: it stops at the next folder.
bool vxListBuilder::stopping() {
  // Relaxed order is enough, as the flag guards no other data. While the recursion unwinds,
  // several levels may see it set and each calls abandon() again.
  if (cancelled == nullptr || !cancelled->load(std::memory_order_relaxed)) return false;
  source->abandon();
  return true;
}

int64_t vxListBuilder::walk(vxWalkedFolder& folder, int depth) {
  if (stopping()) return 0;
  reportProgress();
  if (record != nullptr)
    record->folders.push_back(
        {std::string(localPath.data, static_cast<size_t>(localPath.used)), folder.modified});
  if (folder.opened == Opened::unreadable) {
    if (!quiet)
      vxLog(vxLogLevel::error, "Could not read a shared folder: %s", strerror(folder.error));
    return 0;
  }
  for (const LeftOut& name : folder.leftOut) leaveOut(name.why, name.name.c_str());
  int64_t total = 0;
  // Counts folders, not items: children holds one entry for each folder item, in the same order.
  // With the items file, A, file, B, A is children[0] and B is children[1].
  size_t next = 0;
  for (const Item& item : folder.entries.items) {
    if (item.type != ItemType::folder) continue;
    if (stopping()) return total;
    // Released once listed, with everything read below it.
    std::shared_ptr<vxWalkedFolder> child = std::move(folder.children[next++]);
    // Must come before anything reads the child: its record, opened, plain and inXml are used from
    // here on.
    source->obtain(child);
    if (record != nullptr) vxSavedFolders::record(*child, &record->walk);
    total += listFolder(folder, item, child.get(), depth);
  }
  total += listFiles(folder, depth);
  source->listed(folder);
  return total;
}

// One sub-folder and everything below it; the size of the files the plain
// list names there.
int64_t vxListBuilder::listFolder(const vxWalkedFolder& folder, const Item& item,
                                  vxWalkedFolder* child, int depth) {
  const char* diskName = folder.entries.diskName(item);
  // A vanished folder is dropped without a log line. One that failed to open is logged but goes on
  // below, so the lists that would hold it still name it.
  switch (child->opened) {
    case Opened::vanished:
      return 0;
    case Opened::failed:
      if (!quiet)
        vxLog(vxLogLevel::error, "Could not open a shared folder: %s", strerror(child->error));
      break;
    case Opened::loop:
      // A link back to a folder above: walking it would never end.
      leaveOut("a folder that contains itself", diskName);
      return 0;
    default:
      break;
  }
  bool childPlain = child->plain;
  bool childXml = child->inXml;
  int64_t pathLength = virtualPath.used;
  int64_t listPathLength = listPath.used;
  int64_t localPathLength = localPath.used;
  localPath.append("/", 1);
  localPath.append(diskName, static_cast<int64_t>(strlen(diskName)));
  // The plain list and the index know the folder by its Latin-1 name, the XML list and the disk by
  // diskName; hence three paths, each with its own length to restore.
  if (childPlain) {
    if (plain != nullptr) plain->addFolder(folder.entries.latinName(item), item.latinLength, depth);
    virtualPath.append("\\", 1);
    virtualPath.append(folder.entries.latinName(item), item.latinLength);
    feed->addFolder(virtualPath.data, static_cast<int>(virtualPath.used));
  }
  if (!childPlain && childXml) {
    // Only the log names folders below here by this path.
    virtualPath.append("\\", 1);
    virtualPath.append(diskName, static_cast<int64_t>(strlen(diskName)));
  }
  if (childXml) {
    if (xml != nullptr) xml->openDirectory(diskName);
    listPath.append("/", 1);
    listPath.append(diskName, static_cast<int64_t>(strlen(diskName)));
  }
  int64_t below = child->walked() ? walk(*child, depth + 1) : 0;
  if (childXml && xml != nullptr) xml->closeDirectory();
  virtualPath.used = pathLength;
  listPath.used = listPathLength;
  localPath.used = localPathLength;
  // The total covers what the plain list names, so a folder missing from it adds nothing.
  return childPlain ? below : 0;
}

// The files of a folder; the size of those the plain list names.
int64_t vxListBuilder::listFiles(const vxWalkedFolder& folder, int depth) {
  int64_t total = 0;
  for (const Item& item : folder.entries.items) {
    if (item.type != ItemType::file) continue;
    const char* diskName = folder.entries.diskName(item);
    if (diskName[0] == '.') continue;
    bool filePlain = folder.plain && item.plain;
    bool fileXml = folder.inXml && item.xml;
    // Asked once for each file that at least one list names, and for no other. Recording and
    // replay both pass here, which keeps the hashes matched to their files.
    const vxTigerTree::Hash* hash = filePlain || fileXml ? contentHashOf(diskName, item) : nullptr;
    if (fileXml) listFileInXml(diskName, item.size, hash, !filePlain);
    if (!filePlain) continue;
    const char* latin = folder.entries.latinName(item);
    if (plain != nullptr) plain->addFile(latin, item.latinLength, item.size, depth);
    // Files that only the XML list names have been passed over by now. With a (100 bytes) and c
    // (30) in both lists and b (50) in the XML list alone, filesListed grows by 2 and total by
    // 130.
    filesListed++;
    int64_t pathLength = virtualPath.used;
    virtualPath.append("\\", 1);
    virtualPath.append(latin, item.latinLength);
    feed->addFile(virtualPath.data, static_cast<int>(virtualPath.used), item.size, hash);
    virtualPath.used = pathLength;
    total += item.size;
  }
  return total;
}
