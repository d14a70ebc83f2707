#include "vxReceivedFileList.h"

#include <climits>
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
#include "vxLatin1.h"
#include "vxQueuedFile.h"
#include "vxXmlList.h"

namespace {
// Folders nested deeper than this are left out: the tree is walked and
// destroyed recursively, and no real share comes near it (a local path of
// that depth would exceed the system's path limit anyway).
constexpr int kMaxFolderDepth = 512;
constexpr int kMaxSizeDigits = 19;
constexpr int kReadPiece = 256 * 1024;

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

// Whether the list text names things in UTF-8 (a converted XML list)
// rather than in Latin-1.
bool hasUtf8Names(kovTree* root) { return rowOf(root)->hasIntVal("utf8Names"); }

// In a converted XML list a name meets the core in Latin-1 (the node's name
// and column 0), and the list's own name follows in column 2.
char* keyFor(const char* listName, bool utf8Names) {
  return utf8Names ? latin1FromUtf8(listName, nullptr) : copyString(listName);
}

kovTree* addFolder(kovTree* parent, const char* key, const char* listName, int tabs, int offset,
                   bool utf8Names) {
  auto* row = utf8Names ? new kovDatum(key, "--", listName) : new kovDatum(key, "--");
  row->setIntVal("offset", offset);
  row->setIntVal("Expandable", 1);
  row->setIntVal("depth", tabs + 1);
  return parent->addChild(key, row);
}

// A plain list's entry is "name|size"; a converted XML list's is
// "name|size|hash", the hash empty when the file has none.
void addFile(kovTree* folder, const char* entry, bool utf8Names) {
  char* name = copyBeforeChar(entry, '|');
  char* key = keyFor(name, utf8Names);
  if (name[0] != '\0' && !folder->hasChild(key)) {
    const char* afterName = entry + strlen(name) + 1;
    const char* bar = utf8Names ? strchr(afterName, '|') : nullptr;
    char* sizeText = bar != nullptr ? copyRange(afterName, static_cast<int>(bar - afterName))
                                    : copyAfterLast(entry, "|");
    int64_t size = parseSize(sizeText);
    char* shown = formatBytes(size);
    auto* row = utf8Names ? new kovDatum(key, shown, name, bar != nullptr ? bar + 1 : "")
                          : new kovDatum(key, shown);
    row->setInt64Val("size", size);
    folder->addChild(key, row);
    kovFree(shown);
    kovFree(sizeText);
  }
  kovFree(key);
  kovFree(name);
}

void releaseTree(kovTree* root) {
  root->deleteAllData();
  delete root;
}

// Reads the folder lines of the list text into the tree under root. False
// when the text does not end its last line with CR LF.
bool addFolders(kovTree* root, const char* text, int64_t length, bool utf8Names) {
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
    char* key = keyFor(name, utf8Names);
    bool tooDeep = tabs >= kMaxFolderDepth;
    if (name[0] == '\0') {
      // A line of tabs alone names nothing.
    } else if (tooDeep || current->hasChild(key)) {
      // A second folder of one name keeps the first whole; its own lines and
      // everything below them are passed over, as are folders too deep.
      if (tooDeep) printf("Folder nested too deeply in a file list: %s\n", name);
      skipBelowTabs = tabs;
    } else {
      current = addFolder(current, key, name, tabs, static_cast<int>(cursor - text), utf8Names);
    }
    kovFree(key);
    kovFree(name);
  }
  return true;
}

kovTree* rootOf(kovTree* node) {
  while (node->getParent() != nullptr) node = node->getParent();
  return node;
}

kovTree* parseListText(const char* uclPath, bool utf8Names) {
  printf("Parsing: %s\n", uclPath);
  auto* rootRow = new kovDatum(uclPath, "");
  if (utf8Names) rootRow->setIntVal("utf8Names", 1);
  auto* root = new kovTree("root", rootRow);
  char* text = nullptr;
  int64_t length = readWholeFile(&text, uclPath);
  bool parsed = addFolders(root, text, length, utf8Names);
  kovFree(text);
  if (!parsed) {
    printf("failed to parse: %s\n", uclPath);
    releaseTree(root);
    return nullptr;
  }
  return root;
}

kovTree* openPlainList(const char* localPath, const char* uclPath) {
  char* received = nullptr;
  int64_t receivedLength = readWholeFile(&received, localPath);
  int textLength = 0;
  char* text = huffmanDecode(received, static_cast<int>(receivedLength), &textLength);
  kovFree(received);
  replaceFileAtomically(uclPath, text, textLength);
  kovFree(text);
  return parseFileList(uclPath);
}

// A growing allocator block of text.
class TextRun {
 public:
  ~TextRun() {
    if (data_ != nullptr) kovFree(data_);
  }
  void append(const char* bytes, int64_t length) {
    if (full_ || length == 0) return;
    if (used_ + length > capacity_) {
      int64_t grown = capacity_ == 0 ? 64 * 1024 : capacity_;
      while (grown < used_ + length) grown *= 2;
      if (grown > kTextLimit) {
        printf("The converted file list is too large; the rest is left out\n");
        full_ = true;
        return;
      }
      data_ = static_cast<char*>(
          data_ ? kovRealloc(data_, static_cast<int>(capacity_), static_cast<int>(grown))
                : kovAlloc(static_cast<int>(grown)));
      capacity_ = grown;
    }
    memcpy(data_ + used_, bytes, static_cast<size_t>(length));
    used_ += length;
  }
  void append(const char* text) { append(text, static_cast<int64_t>(strlen(text))); }
  void appendTabs(int count) {
    static const char tabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    while (count > 0) {
      int piece = count < 16 ? count : 16;
      append(tabs, piece);
      count -= piece;
    }
  }
  const char* data() const { return data_ != nullptr ? data_ : ""; }
  int64_t length() const { return used_; }

 private:
  // Folder offsets in the text are ints.
  static constexpr int64_t kTextLimit = INT_MAX - 1;
  char* data_ = nullptr;
  int64_t used_ = 0;
  int64_t capacity_ = 0;
  bool full_ = false;
};

// Turns a received XML list into the list text of a plain list (one tab per
// level, "name|size" file lines) with the names left in UTF-8 and each
// file's hash after a second "|". Names that this text or a remote path
// cannot carry are left out with everything below them.
class ListTextSink : public vxXmlListSink {
 public:
  explicit ListTextSink(TextRun* text) : text(text) {}
  ~ListTextSink() override {
    if (firstLeftOut != nullptr) kovFree(firstLeftOut);
  }

  void enterDirectory(const char* name) override {
    depth++;
    if (skipFrom >= 0) return;
    if (!usable(name)) {
      skipFrom = depth;
      return;
    }
    text->appendTabs(depth - 1);
    text->append(name);
    text->append("\r\n", 2);
  }
  void leaveDirectory() override {
    if (skipFrom == depth) skipFrom = -1;
    depth--;
  }
  void file(const char* name, int64_t size, const char* tth) override {
    if (skipFrom >= 0) return;
    // A file outside every folder has no place in the tree.
    if (depth == 0 || !usable(name)) {
      if (depth == 0) leaveOut(name);
      return;
    }
    char digits[24];
    snprintf(digits, sizeof digits, "|%lld|", static_cast<long long>(size));
    text->appendTabs(depth);
    text->append(name);
    text->append(digits);
    if (tth != nullptr && isHashText(tth)) text->append(tth);
    text->append("\r\n", 2);
  }

  int64_t leftOut = 0;
  char* firstLeftOut = nullptr;

 private:
  // The list text's separators, the two path separators and control bytes.
  bool usable(const char* name) {
    bool fits = name[0] != '\0';
    for (const char* c = name; fits && *c; c++)
      fits = static_cast<unsigned char>(*c) >= 0x20 && *c != '|' && *c != '/' && *c != '\\';
    if (!fits) leaveOut(name);
    return fits;
  }
  // Base32, as hashes are written.
  static bool isHashText(const char* tth) {
    size_t length = strlen(tth);
    if (length == 0 || length > 64) return false;
    for (const char* c = tth; *c; c++)
      if (!((*c >= 'A' && *c <= 'Z') || (*c >= '2' && *c <= '7'))) return false;
    return true;
  }
  void leaveOut(const char* name) {
    if (leftOut++ == 0) firstLeftOut = copyString(name);
  }

  TextRun* text;
  int depth = 0;
  int skipFrom = -1;
};

kovTree* openXmlList(const char* localPath, const char* uclPath, const char* nick) {
  TextRun text;
  ListTextSink sink(&text);
  vxXmlListReader reader(&sink);
  kovFile* file = openFile(localPath, kovRead);
  char* piece = static_cast<char*>(kovAlloc(kReadPiece));
  for (;;) {
    int count = readBytes(piece, kReadPiece, file);
    if (count <= 0 || !reader.feed(piece, count)) break;
  }
  kovFree(piece);
  closeFile(file);
  if (!reader.finish()) printf("The file list of %s is incomplete: %s\n", nick, reader.failure());
  if (reader.overlongNames() > 0)
    printf("Left out of the file list of %s: %lld names longer than %d bytes\n", nick,
           static_cast<long long>(reader.overlongNames()), vxXmlListReader::maxNameBytes);
  if (sink.leftOut > 0) {
    char* shown = latin1FromUtf8(sink.firstLeftOut, nullptr);
    printf("Left out of the file list of %s: %lld names it cannot hold, the first \"%s\"\n", nick,
           static_cast<long long>(sink.leftOut), shown);
    kovFree(shown);
  }
  if (!replaceFileAtomically(uclPath, text.data(), text.length())) {
    printf("Could not write the file list %s\n", uclPath);
    return nullptr;
  }
  return parseXmlListText(uclPath);
}
}  // namespace

bool isFolderNode(kovTree* node) {
  kovDatum* row = rowOf(node);
  return row != nullptr && row->hasIntVal("Expandable");
}

void openReceivedList(const char* localPath, const char* nick) {
  kovAssert(localPath != NULL && nick != NULL);
  char head[4] = {};
  kovFile* file = openFile(localPath, kovRead);
  int headLength = readBytes(head, sizeof head, file);
  closeFile(file);
  kovTree* root = nullptr;
  char* uclPath = cachedListPath(nick, ".ucl");
  if (headLength == 4 && memcmp(head, "HE3\r", 4) == 0) {
    root = openPlainList(localPath, uclPath);
  } else if (looksLikeBzip2(head, headLength)) {
    root = openXmlList(localPath, uclPath, nick);
  } else {
    printf("Not a file list (neither HE3 nor bzip2): %s\n", localPath);
  }
  kovFree(uclPath);
  if (root != nullptr) glueOpenFileBrowser(root, nick);
}

kovTree* parseFileList(const char* uclPath) { return parseListText(uclPath, false); }

kovTree* parseXmlListText(const char* uclPath) { return parseListText(uclPath, true); }

char* xmlListPath(kovTree* node) {
  kovAssert(node != NULL);
  int count = 0;
  for (kovTree* each = node; each->getParent() != nullptr; each = each->getParent()) count++;
  if (count == 0) return copyString("/");
  char** names = static_cast<char**>(kovAlloc(count * static_cast<int>(sizeof(char*))));
  int length = 0;
  kovTree* each = node;
  for (int i = count - 1; i >= 0; i--, each = each->getParent()) {
    kovDatum* row = rowOf(each);
    names[i] = row->argc() > 2 ? copyString(row->column(2)) : utf8FromLatin1(row->column(0));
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
  kovDatum* row = rowOf(folder);
  kovAssert(row != nullptr && row->hasIntVal("Expandable"));
  if (row->hasIntVal("addedChildren")) return;
  row->setIntVal("addedChildren", 1);
  int depth = row->intVal("depth");
  kovFile* file = openFile(rowOf(rootOf(folder))->column(0), kovRead);
  if (seek(file, row->intVal("offset")) >= 0) {
    char* line = nullptr;
    bool utf8Names = hasUtf8Names(rootOf(folder));
    while (readLine(&line, file) >= 0) {
      int tabs = leadingTabs(line, static_cast<int>(strlen(line)));
      bool pastFolder = tabs < depth;
      if (tabs == depth && strchr(line, '|') != nullptr) addFile(folder, line + tabs, utf8Names);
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
