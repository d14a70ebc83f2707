#include "vxReceivedFileList.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovFiles.h"
#include "kovLinkedList.h"
#include "kovStrings.h"
#include "kovTree.h"
#include "vxGlue.h"
#include "vxHuffman.h"
#include "vxQueuedFile.h"

namespace {
// Folders nested deeper than this are left out: the tree is walked and
// destroyed recursively, and no real share comes near it (a local path of
// that depth would exceed the system's path limit anyway).
constexpr int kMaxFolderDepth = 512;
constexpr int kMaxSizeDigits = 19;

int leadingTabs(const char* line, int length) {
  int tabs = 0;
  while (tabs < length && line[tabs] == '\t') tabs++;
  return tabs;
}

// The tab count of a folder node's own line.
int folderTabs(kovTree* node) {
  return static_cast<kovDatum*>(node->getData())->intVal("depth") - 1;
}

kovDatum* rowOf(kovTree* node) { return static_cast<kovDatum*>(node->getData()); }

// A size is a plain non-negative decimal that fits in 64 bits; anything else
// (a sign, a stray byte, a number that would wrap) reads as 0, so that no
// negative or wrapped length ever reaches a download.
int64_t parseSize(const char* text) {
  int length = static_cast<int>(strlen(text));
  if (!isAllDigits(text) || length > kMaxSizeDigits) return 0;
  return parseInt64(text, 10);
}

const char* findLineEnd(const char* from, const char* end) {
  for (const char* c = from; c + 1 < end; c++) {
    if (c[0] == '\r' && c[1] == '\n') return c;
  }
  return nullptr;
}

kovTree* addFolder(kovTree* parent, const char* name, int tabs, int offset) {
  auto* row = new kovDatum(name, "--");
  row->setIntVal("offset", offset);
  row->setIntVal("Expandable", 1);
  row->setIntVal("depth", tabs + 1);
  return parent->addChild(name, row);
}

void addFile(kovTree* folder, const char* entry) {
  char* name = copyBeforeChar(entry, '|');
  if (name[0] != '\0' && !folder->hasChild(name)) {
    char* sizeText = copyAfterLast(entry, "|");
    int64_t size = parseSize(sizeText);
    char* shown = formatBytes(size);
    auto* row = new kovDatum(name, shown);
    row->setInt64Val("size", size);
    folder->addChild(name, row);
    kovFree(shown);
    kovFree(sizeText);
  }
  kovFree(name);
}

void releaseTree(kovTree* root) {
  root->deleteAllData();
  delete root;
}

// Reads the folder lines of the list text into the tree under root. False
// when the text does not end its last line with CR LF.
bool addFolders(kovTree* root, const char* text, int64_t length) {
  const char* end = text + length;
  const char* cursor = text;
  kovTree* current = root;
  // While a skipped folder's lines are passed over, the tab count of its line.
  int skipBelowTabs = -1;
  while (cursor < end) {
    const char* lineEnd = findLineEnd(cursor, end);
    if (lineEnd == nullptr) return false;
    int lineLength = static_cast<int>(lineEnd - cursor);
    const char* line = cursor;
    cursor = lineEnd + 2;
    if (memchr(line, '|', static_cast<size_t>(lineLength)) != nullptr) continue;
    int tabs = leadingTabs(line, lineLength);
    if (skipBelowTabs >= 0 && tabs > skipBelowTabs) continue;
    skipBelowTabs = -1;
    while (current != root && folderTabs(current) >= tabs) current = current->getParent();
    int nameLength = lineLength - tabs;
    char* name = static_cast<char*>(kovAlloc(nameLength + 1));
    memcpy(name, line + tabs, static_cast<size_t>(nameLength));
    name[nameLength] = '\0';
    bool tooDeep = tabs >= kMaxFolderDepth;
    if (name[0] == '\0') {
      // A line of tabs alone names nothing.
    } else if (tooDeep || current->hasChild(name)) {
      // A second folder of one name keeps the first whole; its own lines and
      // everything below them are passed over, as are folders too deep.
      if (tooDeep) printf("Folder nested too deeply in a file list: %s\n", name);
      skipBelowTabs = tabs;
    } else {
      current = addFolder(current, name, tabs, static_cast<int>(cursor - text));
    }
    kovFree(name);
  }
  return true;
}

kovTree* rootOf(kovTree* node) {
  while (node->getParent() != nullptr) node = node->getParent();
  return node;
}
}  // namespace

bool isFolderNode(kovTree* node) {
  kovDatum* row = rowOf(node);
  return row != nullptr && row->hasIntVal("Expandable");
}

void openReceivedList(const char* localPath, const char* nick) {
  char* received = nullptr;
  int64_t receivedLength = readWholeFile(&received, localPath);
  int textLength = 0;
  char* text = huffmanDecode(received, static_cast<int>(receivedLength), &textLength);
  kovFree(received);
  char* uclPath = cachedListPath(nick, ".ucl");
  replaceFileAtomically(uclPath, text, textLength);
  kovFree(text);
  kovTree* root = parseFileList(uclPath);
  kovFree(uclPath);
  if (root != nullptr) glueOpenFileBrowser(root, nick);
}

kovTree* parseFileList(const char* uclPath) {
  printf("Parsing: %s\n", uclPath);
  auto* root = new kovTree("root", new kovDatum(uclPath, ""));
  char* text = nullptr;
  int64_t length = readWholeFile(&text, uclPath);
  bool parsed = addFolders(root, text, length);
  kovFree(text);
  if (!parsed) {
    printf("failed to parse: %s\n", uclPath);
    releaseTree(root);
    return nullptr;
  }
  return root;
}

void loadFolderFiles(kovTree* folder) {
  kovDatum* row = rowOf(folder);
  kovAssert(row != nullptr && row->hasIntVal("Expandable"));
  if (row->hasIntVal("addedChildren")) return;
  row->setIntVal("addedChildren", 1);
  int depth = row->intVal("depth");
  kovFile* file = openFile(rowOf(rootOf(folder))->column(0), kovRead);
  if (seek(file, row->intVal("offset")) >= 0) {
    char* line = nullptr;
    while (readLine(&line, file) >= 0) {
      int tabs = leadingTabs(line, static_cast<int>(strlen(line)));
      bool pastFolder = tabs < depth;
      if (tabs == depth && strchr(line, '|') != nullptr) addFile(folder, line + tabs);
      kovFree(line);
      if (pastFolder) break;
    }
  }
  closeFile(file);
}

void loadAllFiles(kovTree* node) {
  kovLinkedList folders;
  kovTree::NodeEnumerator* nodes = node->nodeEnumerator();
  while (nodes->hasNext()) {
    auto* each = static_cast<kovTree*>(nodes->next());
    if (isFolderNode(each)) folders.append(each);
  }
  delete nodes;
  while (folders.length() > 0) loadFolderFiles(static_cast<kovTree*>(folders.removeAt(0)));
}
