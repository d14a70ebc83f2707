#include "vxReceivedFileList.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovFiles.h"
#include "kovOwned.h"
#include "kovLinkedList.h"
#include "kovStrings.h"
#include "kovTree.h"
#include "vxGlue.h"
#include "vxHuffman.h"
#include "vxLatin1.h"
#include "vxAdcRequest.h"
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

constexpr int kMaxNameVariants = 100;

// The name with " (n)" before its extension.
char* nameVariant(const char* name, int n) {
  const char* dot = strrchr(name, '.');
  if (dot == nullptr || dot == name) dot = name + strlen(name);
  char* number = formatInt64(n, 10);
  char* stem = copyRange(name, static_cast<int>(dot - name));
  char* variant = concat(stem, " (", number, ")", dot);
  kovFree(stem);
  kovFree(number);
  return variant;
}

// The node name under which an entry joins the folder, or null when it is
// a duplicate. In a converted XML list a name meets the core in Latin-1 (the
// node's name and column 0) and the list's own name follows in column 2.
// Names beyond Latin-1 convert with "?", so different ones may convert
// alike: such a name takes the first free " (2)", " (3)" ... variant, while
// the same list name twice stays a duplicate.
char* freeKeyFor(kovTree* folder, const char* listName, bool utf8Names) {
  bool exact = true;
  char* key = utf8Names ? latin1FromUtf8(listName, &exact) : copyString(listName);
  for (int n = 2; folder->hasChild(key); n++) {
    kovDatum* taken = rowOf(folder->findChild(key));
    bool sameName = !utf8Names || exact || taken->argc() < 3 || streqv(taken->column(2), listName);
    kovFree(key);
    if (sameName || n > kMaxNameVariants) return nullptr;
    char* converted = latin1FromUtf8(listName, nullptr);
    key = nameVariant(converted, n);
    kovFree(converted);
  }
  return key;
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
  char* key = name[0] != '\0' ? freeKeyFor(folder, name, utf8Names) : nullptr;
  if (key != nullptr) {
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
    kovFree(key);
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
      current = addFolder(current, name, name, tabs, static_cast<int>(cursor - text), false);
    }
    kovFree(name);
  }
  return true;
}

kovTree* rootOf(kovTree* node) {
  while (node->getParent() != nullptr) node = node->getParent();
  return node;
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

// Writes a file whole through a temporary file beside it, synced and then
// renamed over the old one, as replaceFileAtomically does for a text held in
// memory; this one takes the text in pieces, so that a converted list never
// sits in memory whole.
class StreamedReplacement {
 public:
  explicit StreamedReplacement(const char* path)
      : path_(copyString(path)),
        temporary_(replacementPathFor(path)),
        buffer_(static_cast<char*>(kovAlloc(kBufferBytes))) {
    char* parent = copyBeforeLastChar(path, '/');
    if (parent[0] != '\0') makeDirs(parent);
    kovFree(parent);
    fd_ = open(temporary_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ == -1) fail("open");
  }
  ~StreamedReplacement() {
    if (fd_ != -1 && close(fd_) != 0) fail("close");
    if (!committed_ && unlink(temporary_) != 0 && errno != ENOENT)
      printf("Could not remove %s: %s\n", temporary_, strerror(errno));
    kovFree(buffer_);
    kovFree(temporary_);
    kovFree(path_);
  }
  StreamedReplacement(const StreamedReplacement&) = delete;
  StreamedReplacement& operator=(const StreamedReplacement&) = delete;

  // Bytes handed in so far: the offset of the next one in the file.
  int64_t length() const { return length_; }

  void append(const char* bytes, int64_t count) {
    if (length_ + count > kTextLimit) {
      if (!failed_) printf("The converted file list is too large; the rest is left out\n");
      failed_ = true;
    }
    if (failed_) return;
    length_ += count;
    while (count > 0) {
      int64_t room = kBufferBytes - used_;
      int64_t piece = count < room ? count : room;
      memcpy(buffer_ + used_, bytes, static_cast<size_t>(piece));
      used_ += piece;
      bytes += piece;
      count -= piece;
      if (used_ == kBufferBytes) flush();
    }
  }
  void append(const char* text) { append(text, static_cast<int64_t>(strlen(text))); }
  void appendTabs(int count) {
    static const char tabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    for (; count > 0; count -= 16) append(tabs, count < 16 ? count : 16);
  }

  // True when the file holds everything appended.
  bool commit() {
    flush();
    if (fd_ == -1) return false;
    if (!failed_ && fsync(fd_) != 0) fail("sync");
    if (close(fd_) != 0) fail("close");
    fd_ = -1;
    if (!failed_ && rename(temporary_, path_) != 0) fail("rename");
    if (failed_) return false;
    committed_ = true;
    syncFolderOf(path_);
    return true;
  }

 private:
  // Folder offsets in the text are ints.
  static constexpr int64_t kTextLimit = INT_MAX - 1;
  static constexpr int64_t kBufferBytes = 1 << 20;

  void fail(const char* what) {
    if (!failed_) printf("Could not %s %s: %s\n", what, temporary_, strerror(errno));
    failed_ = true;
  }
  void flush() {
    for (int64_t at = 0; at < used_ && !failed_;) {
      ssize_t written = write(fd_, buffer_ + at, static_cast<size_t>(used_ - at));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) fail("write");
      if (written > 0) at += written;
    }
    used_ = 0;
  }
  char* path_;
  char* temporary_;
  char* buffer_;
  int64_t used_ = 0;
  int64_t length_ = 0;
  int fd_ = -1;
  bool failed_ = false;
  bool committed_ = false;
};

// Turns a received XML list into the list text of a plain list (one tab per
// level, "name|size" file lines) with the names left in UTF-8 and each
// file's hash after a second "|", and builds the folder nodes on the way,
// just as parseFileList would from that text. Names that the text or a
// remote path cannot carry are left out with everything below them, and so
// is a second folder whose name converts like one before it.
class ListTextSink : public vxXmlListSink {
 public:
  ListTextSink(kovTree* root, StreamedReplacement* text) : current(root), text(text) {}
  ~ListTextSink() override {
    if (firstLeftOut != nullptr) kovFree(firstLeftOut);
  }

  void enterDirectory(const char* name) override {
    depth++;
    if (skipFrom >= 0) return;
    char* key = usable(name) ? freeKeyFor(current, name, true) : nullptr;
    if (key == nullptr) {
      skipFrom = depth;
    } else {
      int tabs = depth - 1;
      text->appendTabs(tabs);
      text->append(name);
      text->append("\r\n", 2);
      current = addFolder(current, key, name, tabs, static_cast<int>(text->length()), true);
    }
    if (key != nullptr) kovFree(key);
  }
  void leaveDirectory() override {
    if (skipFrom < 0) {
      current = current->getParent();
    } else if (skipFrom == depth) {
      skipFrom = -1;
    }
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

  kovTree* current;
  StreamedReplacement* text;
  int depth = 0;
  int skipFrom = -1;
};

kovTree* openXmlList(const char* localPath, const char* uclPath, const char* nick) {
  printf("Parsing: %s\n", localPath);
  auto* rootRow = new kovDatum(uclPath, "");
  rootRow->setIntVal("utf8Names", 1);
  auto* root = new kovTree("root", rootRow);
  StreamedReplacement text(uclPath);
  ListTextSink sink(root, &text);
  vxXmlListReader reader(&sink);
  kovFile* file = openFile(localPath, kovRead);
  char* piece = static_cast<char*>(kovAlloc(kReadPiece));
  for (;;) {
    int count = readBytes(piece, kReadPiece, file);
    if (count <= 0 || !reader.feed(piece, count)) break;
  }
  kovFree(piece);
  closeFile(file);
  if (!reader.finish())
    printf("Could not read the whole file list of %s: %s\n", nick, reader.failure());
  if (reader.overlongNames() > 0)
    printf("Left out of the file list of %s: %lld names longer than %d bytes\n", nick,
           static_cast<long long>(reader.overlongNames()), vxXmlListReader::maxNameBytes);
  if (sink.leftOut > 0) {
    char* shown = latin1FromUtf8(sink.firstLeftOut, nullptr);
    printf("Left out of the file list of %s: %lld names it cannot hold, the first \"%s\"\n", nick,
           static_cast<long long>(sink.leftOut), shown);
    kovFree(shown);
  }
  if (!text.commit()) {
    printf("Could not write the file list %s\n", uclPath);
    releaseTree(root);
    return nullptr;
  }
  return root;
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

void queueNamesOf(kovTree* file, char** remotePath, char** localName) {
  kovAssert(file != NULL && remotePath != NULL && localName != NULL);
  const char* path = file->getPath('\\');
  const char* afterRoot = strncmp(path, "\\root\\", 6) == 0 ? path + 6 : path;
  kovOwned<char> listPath(xmlListPath(file));
  kovOwned<char> treeAsListPath(xmlListPathOf(afterRoot));
  bool treeNamesIt = streqv(listPath.get(), treeAsListPath.get()) || rowOf(file)->argc() <= 2;
  *remotePath = treeNamesIt ? copyString(afterRoot) : listPath.release();
  *localName = localNameOf(file);
}

char* localNameOf(kovTree* node) {
  kovAssert(node != NULL);
  kovDatum* row = rowOf(node);
  if (row->argc() > 2 && !isLatin1Representable(row->column(2)))
    return localNameFromUtf8(row->column(2));
  return localNameComponent(row->column(0));
}
