/*
 * Picks the reader for a received list by its first bytes, then fills and walks the tree that
 * comes of it. The state sits in the rows: "Expandable" marks a folder, and "addedChildren" tells
 * whether its files are already nodes or still have to be read from the list text. loadFolderFiles
 * sets that mark, and forEachFileOf follows it without adding nodes. For work on another thread,
 * copyListFolders must first run on the tree's thread; the second forEachFileOf then needs only
 * the copy.
 */
#include "vxReceivedFileList.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovFiles.h"
#include "kovLinkedList.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "kovTree.h"
#include "vxAdcRequest.h"
#include "vxGlue.h"
#include "vxLatin1.h"
#include "vxListOpenings.h"
#include "vxListOutline.h"
#include "vxListTree.h"
#include "vxLog.h"
#include "vxOpenProgress.h"
#include "vxQueuedFile.h"
#include "vxReceivedListReader.h"
#include "vxTigerTree.h"
#include "vxXmlList.h"

// The reading of a list lives in vxReceivedListReader (on any thread) and
// vxListOpenings (on workers, taken up by the loop); the tree it gives in
// vxListTree. What is here reads and walks a tree for its callers.

void setReceivedListRunLoop(vxRunLoop* loop) { setListOpeningLoop(loop); }

int receivedListsOpening() { return listOpeningsUnderWay(); }

bool isOpeningListOf(const char* nick) {
  // Openings are known by their text path, so this must build the same path that openReceivedList
  // passes to startListOpening.
  kovOwned<char> uclPath(cachedListPath(nick, ".ucl"));
  return isOpeningInto(uclPath.get());
}

bool isFolderNode(kovTree* node) {
  // The presence of the value counts, not its number; a node without a row is no folder.
  kovDatum* row = listRowOf(node);
  return row != nullptr && row->hasIntVal("Expandable");
}

void openReceivedList(const char* localPath, const char* nick) {
  kovAssert(localPath != NULL && nick != NULL);
  char head[4] = {};
  kovFile* file = openFile(localPath, kovRead);
  int headLength = readBytes(head, sizeof head, file);
  closeFile(file);
  vxListKind kind = vxListKind::plain;
  if (headLength == 4 && memcmp(head, "HE3\r", 4) == 0) {
    kind = vxListKind::plain;
  } else if (looksLikeBzip2(head, headLength)) {
    kind = vxListKind::xml;
  } else {
    vxLog(vxLogLevel::warning, "Not a file list (neither HE3 nor bzip2): %s", localPath);
    glueFileListProblem(nick, "The received file is not a file list");
    return;
  }
  kovOwned<char> uclPath(cachedListPath(nick, ".ucl"));
  kovOwned<char> parent(copyBeforeLastChar(uclPath.get(), '/'));
  // The list text is written to uclPath, so its folder has to exist before reading starts on
  // either way below.
  if (parent.get()[0] != '\0') makeDirs(parent.get());
  if (listOpeningLoopIsSet()) {
    startListOpening(kind, localPath, uclPath.get(), nick);
    return;
  }
  // Without a loop the reading and the delivery run here one after the other, and nothing in this
  // function looks at the progress.
  vxListOutline outline;
  vxOpenProgress progress;
  outlineReceivedList(kind, localPath, uclPath.get(), nick, &outline, &progress);
  deliverListOutline(outline, uclPath.get(), nick);
}

kovTree* parseFileList(const char* uclPath) {
  vxLog(vxLogLevel::info, "Parsing: %s", uclPath);
  vxListOutline outline;
  vxOpenProgress progress;
  std::string text;
  readWholeText(uclPath, &text, &outline.log);
  bool parsed = outlineFolders(text.data(), static_cast<int64_t>(text.size()), &outline, &progress);
  // Logged before the result is checked, so that the reasons also appear when parsing failed.
  for (const std::string& line : outline.log) vxLog(vxLogLevel::warning, "%s", line.c_str());
  if (!parsed) {
    vxLog(vxLogLevel::error, "failed to parse: %s", uclPath);
    return nullptr;
  }
  return treeOfOutline(outline, uclPath);
}

char* xmlListPath(kovTree* node) {
  kovAssert(node != NULL);
  int count = 0;
  // The root has no parent and is not counted, so its own name stays out of the path.
  for (kovTree* each = node; each->getParent() != nullptr; each = each->getParent()) count++;
  if (count == 0) return copyString("/");
  char** names = static_cast<char**>(kovAlloc(count * static_cast<int>(sizeof(char*))));
  int length = 0;
  kovTree* each = node;
  // The walk goes upwards from the node, so the array is filled from its end and the names come
  // out top folder first.
  for (int i = count - 1; i >= 0; i--, each = each->getParent()) {
    kovDatum* row = listRowOf(each);
    // Only rows from an XML list have a third column, the UTF-8 name; other names are converted
    // from Latin-1.
    names[i] = row->argc() > 2 ? copyString(row->column(2)) : utf8FromLatin1(row->column(0));
    // One more for the "/" before each name: "Share" and "a.mp3" give 6 + 6 = 12, the length of
    // "/Share/a.mp3".
    length += 1 + static_cast<int>(strlen(names[i]));
  }
  char* path = static_cast<char*>(kovAlloc(length + 1));
  char* out = path;
  for (int i = 0; i < count; i++) {
    *out++ = '/';
    size_t nameLength = strlen(names[i]);
    memcpy(out, names[i], nameLength);
    out += nameLength;
    kovFree(names[i]);
  }
  *out = '\0';
  kovFree(names);
  return path;
}

void loadFolderFiles(kovTree* folder) {
  kovDatum* row = listRowOf(folder);
  kovAssert(row != nullptr && row->hasIntVal("Expandable"));
  if (row->hasIntVal("addedChildren")) return;
  // Set before the read, so a later call returns above even if this read yields no files.
  row->setIntVal("addedChildren", 1);
  bool utf8Names = hasUtf8Names(listRootOf(folder));
  readFolderFiles(folder, [folder, utf8Names](const std::string& key, const vxListEntry& entry) {
    addListFile(folder, key, entry, utf8Names);
  });
}

void forEachFileOf(kovTree* folder,
                   const std::function<void(const char* name, int64_t size)>& each) {
  kovDatum* row = listRowOf(folder);
  kovAssert(row != nullptr && row->hasIntVal("Expandable"));
  // Once loaded, the children are the files, mixed with subfolders that have to be passed over;
  // reading the text again is not needed.
  if (row->hasIntVal("addedChildren")) {
    for (int i = 0; i < folder->numChildren(); i++) {
      kovTree* child = folder->getChild(i);
      if (!isFolderNode(child)) each(child->getName(), listRowOf(child)->int64Val("size"));
    }
    return;
  }
  readFolderFiles(folder, [&each](const std::string& key, const vxListEntry& entry) {
    each(key.c_str(), entry.size);
  });
}

void loadAllFiles(kovTree* node) {
  // The folders are collected first because loading adds children, which would change the tree
  // under the enumerator. Loading adds files only, so no folder is missed.
  kovLinkedList folders;
  kovTree::NodeEnumerator* nodes = node->nodeEnumerator();
  while (nodes->hasNext()) {
    auto* each = static_cast<kovTree*>(nodes->next());
    if (isFolderNode(each)) folders.append(each);
  }
  delete nodes;
  while (folders.length() > 0) loadFolderFiles(static_cast<kovTree*>(folders.removeAt(0)));
}

void queueNamesOf(kovTree* file, char** remotePath, char** localName) {
  kovAssert(file != NULL && remotePath != NULL && localName != NULL);
  const char* path = file->getPath('\\');
  const char* afterRoot = strncmp(path, "\\root\\", 6) == 0 ? path + 6 : path;
  kovOwned<char> listPath(xmlListPath(file));
  kovOwned<char> treeAsListPath(xmlListPathOf(afterRoot));
  // "Share\a.mp3" converts to "/Share/a.mp3", equal to the list's path, so the tree path is kept.
  // A name shown with "?" for a character beyond Latin-1 converts to something else, and the
  // list's path is used. Plain list rows have no name of their own to prefer.
  bool treeNamesIt = streqv(listPath.get(), treeAsListPath.get()) || listRowOf(file)->argc() <= 2;
  *remotePath = treeNamesIt ? copyString(afterRoot) : listPath.release();
  *localName = localNameOf(file);
}

const char* listedHashOf(kovTree* file) {
  kovAssert(file != NULL);
  kovDatum* row = listRowOf(file);
  if (row->argc() <= 3) return nullptr;
  vxTigerTree::Hash hash;
  // Decoding only checks the text; the pointer returned belongs to the row.
  return hashFromBase32(row->column(3), &hash) ? row->column(3) : nullptr;
}

char* localNameOf(kovTree* node) {
  kovAssert(node != NULL);
  kovDatum* row = listRowOf(node);
  // Column 0 has "?" for what Latin-1 lacks, so such a name is taken from column 2. That one is
  // already UTF-8 and must not go through localNameComponent, which would convert it a second
  // time.
  if (row->argc() > 2 && !isLatin1Representable(row->column(2)))
    return localNameFromUtf8(row->column(2));
  return localNameComponent(row->column(0));
}

vxListFolders copyListFolders(kovTree* root) {
  vxListFolders copy;
  copy.textPath = listRowOf(root)->column(0);
  copy.utf8Names = hasUtf8Names(root);
  std::unordered_map<const kovTree*, int> indexOf;
  kovTree::NodeEnumerator nodes(root);
  while (nodes.hasNext()) {
    auto* node = static_cast<kovTree*>(nodes.next());
    if (node == root || !isFolderNode(node)) continue;
    kovDatum* row = listRowOf(node);
    vxListFolders::Folder folder;
    folder.node = node;
    // Parents are visited before their children, so a parent is found here unless it is the root,
    // which is never entered and gives -1.
    auto parent = indexOf.find(node->getParent());
    folder.parent = parent != indexOf.end() ? parent->second : -1;
    folder.name = node->getName();
    folder.offset = row->intVal("offset");
    folder.depth = row->intVal("depth");
    // Files read from the text meet the folders only, loaded or not.
    for (int i = 0; i < node->numChildren(); i++) {
      kovTree* child = node->getChild(i);
      if (!isFolderNode(child)) continue;
      kovDatum* childRow = listRowOf(child);
      // A row without its own list name is stored as an empty optional, which childHolder treats
      // as matching whatever name it is asked about.
      folder.folders.emplace(
          child->getName(), childRow->argc() < 3 ? std::optional<std::string>()
                                                 : std::optional<std::string>(childRow->column(2)));
    }
    // The index is taken before the push, when the size equals the position this folder is about
    // to get.
    indexOf.emplace(node, static_cast<int>(copy.folders.size()));
    copy.folders.push_back(std::move(folder));
  }
  return copy;
}

void forEachFileOf(const vxListFolders& list, size_t folder,
                   const std::function<void(const char* name, int64_t size)>& each) {
  // The index is not checked; it must be below list.folders.size().
  const vxListFolders::Folder& copied = list.folders[folder];
  // Tells the reader whether a subfolder already holds a node name, from the copy instead of the
  // tree. If subfolder X is shown as "a?", a file named X is the same name, while a file Y that
  // also converts to "a?" is another name.
  auto childHolder = [&copied](const std::string& key, const std::string& listName) {
    auto found = copied.folders.find(key);
    if (found == copied.folders.end()) return vxKeyHolder::none;
    return !found->second || *found->second == listName ? vxKeyHolder::sameName
                                                        : vxKeyHolder::otherName;
  };
  readFolderFileLines(
      list.textPath.c_str(), copied.offset, copied.depth, list.utf8Names, childHolder,
      [&each](const std::string& key, const vxListEntry& entry) { each(key.c_str(), entry.size); });
}
