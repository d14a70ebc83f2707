#include "vxReceivedFileList.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/eventfd.h>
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
#include "vxLog.h"
#include "vxQueuedFile.h"
#include "vxRunLoop.h"
#include "vxTigerTree.h"
#include "vxXmlList.h"

namespace {
// Folders nested deeper than this are left out: the tree is walked and
// destroyed recursively, and no real share comes near it (a local path of
// that depth would exceed the system's path limit anyway).
constexpr int kMaxFolderDepth = 512;
constexpr int kMaxSizeDigits = 19;
constexpr int kReadPiece = 256 * 1024;
// A worker wakes the loop after this many entries, so that a list shorter
// than that opens without a progress report.
constexpr int64_t kProgressEntries = 25000;

int leadingTabs(const char* line, int length) {
  int tabs = 0;
  while (tabs < length && line[tabs] == '\t') tabs++;
  return tabs;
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
std::string nameVariant(const std::string& name, int n) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

// Who holds a key in a folder already.
enum class KeyHolder { none, sameName, otherName };

// The node name under which an entry joins a folder, or false when it is a
// duplicate; holder(key) tells who has the key there. In a converted XML
// list a name meets the core in Latin-1 (the node's name and column 0) and
// the list's own name follows in column 2. Names beyond Latin-1 convert
// with "?", so different ones may convert alike: such a name takes the
// first free " (2)", " (3)" ... variant, while the same list name twice
// stays a duplicate. Takes no allocator block, so that a worker may use it.
template <class Holder>
bool freeKey(const char* listName, bool utf8Names, Holder holder, std::string* key) {
  bool exact = true;
  if (utf8Names) {
    std::string converted(strlen(listName) + 1, '\0');
    exact = latin1FromUtf8Into(listName, converted.data());
    converted.resize(strlen(converted.c_str()));
    *key = converted;
  } else {
    *key = listName;
  }
  const std::string converted = *key;
  for (int n = 2;; n++) {
    KeyHolder held = holder(*key);
    if (held == KeyHolder::none) return true;
    bool sameName = !utf8Names || exact || held == KeyHolder::sameName;
    if (sameName || n > kMaxNameVariants) return false;
    *key = nameVariant(converted, n);
  }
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
struct FileEntry {
  std::string name;
  int64_t size;
  std::string hash;
};

void addFile(kovTree* folder, const std::string& key, const FileEntry& entry, bool utf8Names) {
  kovOwned<char> shown(formatBytes(entry.size));
  auto* row = utf8Names
                  ? new kovDatum(key.c_str(), shown.get(), entry.name.c_str(), entry.hash.c_str())
                  : new kovDatum(key.c_str(), shown.get());
  row->setInt64Val("size", entry.size);
  folder->addChild(key.c_str(), row);
}

FileEntry parseFileEntry(const char* entry, bool utf8Names) {
  const char* firstBar = strchr(entry, '|');
  FileEntry file{std::string(entry, static_cast<size_t>(firstBar - entry)), 0, ""};
  const char* bar = utf8Names ? strchr(firstBar + 1, '|') : nullptr;
  std::string sizeText = bar != nullptr
                             ? std::string(firstBar + 1, static_cast<size_t>(bar - firstBar - 1))
                             : std::string(strrchr(entry, '|') + 1);
  file.size = parseSize(sizeText.c_str());
  if (bar != nullptr) file.hash = bar + 1;
  return file;
}

kovTree* rootOf(kovTree* node) {
  while (node->getParent() != nullptr) node = node->getParent();
  return node;
}

// What opening a list is told by its owner and tells it: the entries read
// so far, and whether to stop. Shared between a worker and the loop.
struct OpenProgress {
  std::atomic<int64_t> entries{0};
  std::atomic<bool> cancelled{false};
  // Wakes the loop's thread; empty when the list is opened there.
  std::function<void()> wake;

  void count() {
    int64_t now = entries.fetch_add(1, std::memory_order_relaxed) + 1;
    if (now % kProgressEntries == 0 && wake) wake();
  }
  bool stopped() const { return cancelled.load(std::memory_order_relaxed); }
};

// A folder of the list text, in the text's order; parent is the index of
// an earlier folder, or -1 for one at the top.
struct OutlineFolder {
  std::string key;
  std::string listName;
  int parent;
  int tabs;
  int offset;
};

// What reading a list finds, in standard containers only, so that a worker
// can make it: the folders of its tree, the lines for the log and, for a
// damaged list, what the user is told.
struct ListOutline {
  std::vector<OutlineFolder> folders;
  bool utf8Names = false;
  // False when there is no list to show at all.
  bool usable = false;
  // The files outside every folder, directly under the root; their nodes
  // are made with the tree.
  std::vector<FileEntry> rootFiles;
  std::string problem;
  std::vector<std::string> log;
};

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  int length = vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string line(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  vsnprintf(line.data(), line.size(), format, again);
  va_end(again);
  line.resize(line.size() - 1);
  return line;
}

// Lays out the folders of a list as they are read: the folders open along
// the way, each with the keys its folders took.
class OutlineBuilder {
 public:
  explicit OutlineBuilder(ListOutline* outline) : outline(outline) { open.push_back({-1, {}}); }

  bool atTop() const { return open.back().folder < 0; }
  int currentTabs() const { return outline->folders[static_cast<size_t>(open.back().folder)].tabs; }

  // The key the name takes among the current folder's folders (false: a
  // duplicate).
  bool freeKeyFor(const char* listName, std::string* key) {
    const auto& taken = open.back().children;
    auto holder = [this, &taken, listName](const std::string& each) {
      auto found = taken.find(each);
      if (found == taken.end()) return KeyHolder::none;
      const OutlineFolder& folder = outline->folders[static_cast<size_t>(found->second)];
      return !outline->utf8Names || folder.listName == listName ? KeyHolder::sameName
                                                                : KeyHolder::otherName;
    };
    return freeKey(listName, outline->utf8Names, holder, key);
  }
  void enter(const std::string& key, const char* listName, int tabs, int offset) {
    int index = static_cast<int>(outline->folders.size());
    outline->folders.push_back({key, listName, open.back().folder, tabs, offset});
    open.back().children.emplace(key, index);
    open.push_back({index, {}});
  }
  void leave() { open.pop_back(); }

 private:
  struct Level {
    int folder;
    std::unordered_map<std::string, int> children;
  };
  ListOutline* outline;
  std::vector<Level> open;
};

// Reads the folder lines of a list text. False when the text does not end
// its last line with CR LF.
bool outlineFolders(const char* text, int64_t length, ListOutline* outline,
                    OpenProgress* progress) {
  const char* end = text + length;
  const char* cursor = text;
  OutlineBuilder builder(outline);
  // While a skipped folder's lines are passed over, the tab count of its line.
  int skipBelowTabs = -1;
  while (cursor < end && !progress->stopped()) {
    const char* lineEnd = findLineEnd(cursor, end);
    if (lineEnd == nullptr) return false;
    int lineLength = static_cast<int>(lineEnd - cursor);
    const char* line = cursor;
    cursor = lineEnd + 2;
    progress->count();
    int tabs = leadingTabs(line, lineLength);
    if (memchr(line, '|', static_cast<size_t>(lineLength)) != nullptr) {
      if (tabs == 0)
        outline->rootFiles.push_back(parseFileEntry(
            std::string(line, static_cast<size_t>(lineLength)).c_str(), outline->utf8Names));
      continue;
    }
    if (skipBelowTabs >= 0 && tabs > skipBelowTabs) continue;
    skipBelowTabs = -1;
    while (!builder.atTop() && builder.currentTabs() >= tabs) builder.leave();
    // A name ends at a NUL byte, as every text of the core does.
    std::string name(line + tabs, static_cast<size_t>(lineLength - tabs));
    name.resize(strlen(name.c_str()));
    bool tooDeep = tabs >= kMaxFolderDepth;
    std::string key;
    if (name.empty()) {
      // A line of tabs alone names nothing.
    } else if (tooDeep || !builder.freeKeyFor(name.c_str(), &key)) {
      // A second folder of one name keeps the first whole; its own lines and
      // everything below them are passed over, as are folders too deep.
      if (tooDeep) outline->log.push_back("Folder nested too deeply in a file list: " + name);
      skipBelowTabs = tabs;
    } else {
      builder.enter(key, name.c_str(), tabs, static_cast<int>(cursor - text));
    }
  }
  return true;
}

// A file's whole content, read with plain system calls (any thread).
bool readWhole(const std::string& path, std::string* content, std::vector<std::string>* log) {
  content->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    log->push_back(formatted("Could not open %s: %s", path.c_str(), strerror(errno)));
    return false;
  }
  char piece[64 * 1024];
  bool ok = true;
  for (;;) {
    ssize_t count = read(fd, piece, sizeof piece);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      log->push_back(formatted("Could not read %s: %s", path.c_str(), strerror(errno)));
      ok = false;
    }
    if (count <= 0) break;
    content->append(piece, static_cast<size_t>(count));
  }
  if (close(fd) != 0)
    log->push_back(formatted("Could not close %s: %s", path.c_str(), strerror(errno)));
  return ok;
}

// Writes a file whole through a temporary file beside it (path + ".tmp",
// as replaceFileAtomically names it), synced and then renamed over the old
// one, its folder synced; this one takes the text in pieces, so that a
// converted list never sits in memory whole, and uses only system calls,
// so that a worker may write it.
class StreamedReplacement {
 public:
  StreamedReplacement(const std::string& path, std::vector<std::string>* log)
      : path_(path), temporary_(path + ".tmp"), log_(log) {
    buffer_.resize(kBufferBytes);
    fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ == -1) fail("open");
  }
  ~StreamedReplacement() {
    stopWriter();
    if (fd_ != -1 && close(fd_) != 0) fail("close");
    if (!committed_ && unlink(temporary_.c_str()) != 0 && errno != ENOENT)
      log_->push_back(formatted("Could not remove %s: %s", temporary_.c_str(), strerror(errno)));
  }
  StreamedReplacement(const StreamedReplacement&) = delete;
  StreamedReplacement& operator=(const StreamedReplacement&) = delete;

  // Bytes handed in so far: the offset of the next one in the file.
  int64_t length() const { return length_; }

  void append(const char* bytes, int64_t count) {
    if (length_ + count > kTextLimit) {
      if (!failed_) log_->push_back("The converted file list is too large; the rest is left out");
      failed_ = true;
    }
    if (failed_) return;
    length_ += count;
    while (count > 0) {
      int64_t room = kBufferBytes - used_;
      int64_t piece = count < room ? count : room;
      memcpy(buffer_.data() + used_, bytes, static_cast<size_t>(piece));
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
    stopWriter();
    if (fd_ == -1) return false;
    if (!failed_ && fsync(fd_) != 0) fail("sync");
    if (close(fd_) != 0) fail("close");
    fd_ = -1;
    if (!failed_ && rename(temporary_.c_str(), path_.c_str()) != 0) fail("rename");
    if (failed_) return false;
    committed_ = true;
    syncFolder();
    return true;
  }

 private:
  // Folder offsets in the text are ints.
  static constexpr int64_t kTextLimit = INT_MAX - 1;
  static constexpr int64_t kBufferBytes = 1 << 20;

  // So that the rename survives a crash, as syncFolderOf does; a failure is
  // logged and does not undo it.
  void syncFolder() {
    size_t slash = path_.rfind('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path_.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      log_->push_back(
          formatted("Could not open folder %s to sync it: %s", folder.c_str(), strerror(errno)));
      return;
    }
    if (fsync(fd) != 0)
      log_->push_back(formatted("Could not sync folder %s: %s", folder.c_str(), strerror(errno)));
    if (close(fd) != 0)
      log_->push_back(formatted("Could not close folder %s: %s", folder.c_str(), strerror(errno)));
  }
  void fail(const char* what) {
    if (!failed_)
      log_->push_back(formatted("Could not %s %s: %s", what, temporary_.c_str(), strerror(errno)));
    failed_ = true;
  }
  // Full buffers are written by a thread of their own, so that the one
  // that fills them does not wait for the file system meanwhile.
  void flush() {
    if (used_ == 0 || fd_ == -1 || failed_) {
      used_ = 0;
      return;
    }
    buffer_.resize(static_cast<size_t>(used_));
    {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [this] { return pending_.size() < kPendingBuffers; });
      pending_.push_back(std::move(buffer_));
    }
    ready_.notify_one();
    buffer_.assign(kBufferBytes, '\0');
    used_ = 0;
    if (!writer_.joinable()) writer_ = std::thread([this] { writePending(); });
  }
  void writePending() {
    for (;;) {
      std::vector<char> piece;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !pending_.empty() || writerStops_; });
        if (pending_.empty()) return;
        piece = std::move(pending_.front());
        pending_.pop_front();
      }
      room_.notify_one();
      for (size_t at = 0; at < piece.size() && writeErrno_ == 0;) {
        ssize_t written = write(fd_, piece.data() + at, piece.size() - at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) writeErrno_ = written < 0 ? errno : ENOSPC;
        if (written > 0) at += static_cast<size_t>(written);
      }
    }
  }
  // Waits for every buffer handed over to be written.
  void stopWriter() {
    if (!writer_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writerStops_ = true;
    }
    ready_.notify_one();
    writer_.join();
    if (writeErrno_ != 0) {
      errno = writeErrno_;
      fail("write");
    }
  }
  static constexpr size_t kPendingBuffers = 4;

  std::string path_;
  std::string temporary_;
  std::vector<std::string>* log_;
  std::vector<char> buffer_;
  int64_t used_ = 0;
  int64_t length_ = 0;
  int fd_ = -1;
  bool failed_ = false;
  bool committed_ = false;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::vector<char>> pending_;
  bool writerStops_ = false;
  // Set by the writer only, read once it has stopped.
  int writeErrno_ = 0;
};

// Turns a received XML list into the list text of a plain list (one tab per
// level, "name|size" file lines) with the names left in UTF-8 and each
// file's hash after a second "|", and lays out the folders on the way, just
// as outlineFolders would from that text. Names that the text or a remote
// path cannot carry are left out with everything below them, and so is a
// second folder whose name converts like one before it.
class ListTextSink : public vxXmlListSink {
 public:
  ListTextSink(ListOutline* outline, StreamedReplacement* text, OpenProgress* progress)
      : outline(outline), builder(outline), text(text), progress(progress) {}

  void enterDirectory(const char* name) override {
    depth++;
    progress->count();
    if (skipFrom >= 0) return;
    std::string key;
    if (!usable(name) || !builder.freeKeyFor(name, &key)) {
      skipFrom = depth;
      return;
    }
    int tabs = depth - 1;
    text->appendTabs(tabs);
    text->append(name);
    text->append("\r\n", 2);
    builder.enter(key, name, tabs, static_cast<int>(text->length()));
  }
  void leaveDirectory() override {
    if (skipFrom < 0) {
      builder.leave();
    } else if (skipFrom == depth) {
      skipFrom = -1;
    }
    depth--;
  }
  void file(const char* name, int64_t size, const char* tth) override {
    progress->count();
    if (skipFrom >= 0) return;
    if (!usable(name)) return;
    // The line is made whole and handed over at once: a million of them
    // go by here.
    size_t nameLength = strlen(name);
    size_t hashLength = tth != nullptr ? hashTextLength(tth) : 0;
    // A file outside every folder sits under the root: in the text at no
    // tab, and in the outline.
    if (depth == 0)
      outline->rootFiles.push_back(
          {name, size, tth != nullptr ? std::string(tth, hashLength) : std::string()});
    line.resize(static_cast<size_t>(depth) + nameLength + 24 + hashLength + 2);
    char* at = line.data();
    memset(at, '\t', static_cast<size_t>(depth));
    at += depth;
    memcpy(at, name, nameLength);
    at += nameLength;
    *at++ = '|';
    at = std::to_chars(at, at + 21, size).ptr;
    *at++ = '|';
    if (hashLength > 0) memcpy(at, tth, hashLength);
    at += hashLength;
    *at++ = '\r';
    *at++ = '\n';
    text->append(line.data(), at - line.data());
  }

  int64_t leftOut = 0;
  std::string firstLeftOut;

 private:
  // The list text's separators, the two path separators and control bytes.
  bool usable(const char* name) {
    bool fits = name[0] != '\0';
    for (const char* c = name; fits && *c; c++)
      fits = static_cast<unsigned char>(*c) >= 0x20 && *c != '|' && *c != '/' && *c != '\\';
    if (!fits) leaveOut(name);
    return fits;
  }
  // The hash's length when it is base32, as hashes are written, else 0.
  static size_t hashTextLength(const char* tth) {
    size_t length = 0;
    for (const char* c = tth; *c; c++, length++)
      if (length == 64 || !((*c >= 'A' && *c <= 'Z') || (*c >= '2' && *c <= '7'))) return 0;
    return length;
  }
  void leaveOut(const char* name) {
    if (leftOut++ == 0) firstLeftOut = name;
  }

  ListOutline* outline;
  OutlineBuilder builder;
  StreamedReplacement* text;
  OpenProgress* progress;
  std::string line;
  int depth = 0;
  int skipFrom = -1;
};

// Hands what the reader reports to another sink on a thread of its own, in
// batches, so that the parser does not wait for the list text to be made:
// events are kept as a tag byte and their texts with their NULs.
class HandedOnSink : public vxXmlListSink {
 public:
  explicit HandedOnSink(vxXmlListSink* target) : target_(target) {
    worker_ = std::thread([this] { work(); });
  }
  ~HandedOnSink() override { finish(); }
  HandedOnSink(const HandedOnSink&) = delete;
  HandedOnSink& operator=(const HandedOnSink&) = delete;

  void enterDirectory(const char* name) override {
    batch_.push_back('d');
    addText(name);
    handOnWhenFull();
  }
  void leaveDirectory() override {
    batch_.push_back('l');
    handOnWhenFull();
  }
  void file(const char* name, int64_t size, const char* tth) override {
    batch_.push_back(tth != nullptr ? 'h' : 'f');
    const char* bytes = reinterpret_cast<const char*>(&size);
    batch_.insert(batch_.end(), bytes, bytes + sizeof size);
    addText(name);
    if (tth != nullptr) addText(tth);
    handOnWhenFull();
  }
  // Waits until the target has been told everything.
  void finish() {
    if (!worker_.joinable()) return;
    handOn();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    ready_.notify_one();
    worker_.join();
  }

 private:
  static constexpr size_t kBatchBytes = 256 * 1024;
  static constexpr size_t kBatchesAhead = 8;

  void addText(const char* text) { batch_.insert(batch_.end(), text, text + strlen(text) + 1); }
  void handOnWhenFull() {
    if (batch_.size() >= kBatchBytes) handOn();
  }
  void handOn() {
    if (batch_.empty()) return;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [this] { return batches_.size() < kBatchesAhead; });
      batches_.push_back(std::move(batch_));
    }
    ready_.notify_one();
    batch_ = {};
    batch_.reserve(kBatchBytes + 2 * vxXmlListReader::maxNameBytes);
  }
  void work() {
    for (;;) {
      std::vector<char> batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !batches_.empty() || ended_; });
        if (batches_.empty()) return;
        batch = std::move(batches_.front());
        batches_.pop_front();
      }
      room_.notify_one();
      replay(batch);
    }
  }
  void replay(const std::vector<char>& batch) {
    const char* at = batch.data();
    const char* end = at + batch.size();
    while (at < end) {
      char tag = *at++;
      if (tag == 'l') {
        target_->leaveDirectory();
        continue;
      }
      if (tag == 'd') {
        target_->enterDirectory(at);
        at += strlen(at) + 1;
        continue;
      }
      int64_t size;
      memcpy(&size, at, sizeof size);
      at += sizeof size;
      const char* name = at;
      at += strlen(at) + 1;
      const char* tth = nullptr;
      if (tag == 'h') {
        tth = at;
        at += strlen(at) + 1;
      }
      target_->file(name, size, tth);
    }
  }

  vxXmlListSink* target_;
  std::vector<char> batch_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::vector<char>> batches_;
  bool ended_ = false;
};

std::string damaged(const std::string& why) {
  return "The file list is damaged (" + why + "); what could be read is shown";
}

// Decompresses a plain list into its text at uclPath and lays out its
// folders. Any thread.
void outlinePlainList(const std::string& localPath, const std::string& uclPath,
                      ListOutline* outline, OpenProgress* progress) {
  std::string received;
  readWhole(localPath, &received, &outline->log);
  std::string text;
  const char* why = nullptr;
  int size = static_cast<int>(std::min<size_t>(received.size(), INT_MAX));
  if (!huffmanDecodeText(received.data(), size, &text, &why)) {
    // What the decoder has always logged of a damaged block.
    if (strcmp(why, "Error would read past end of input for decode") == 0 ||
        strcmp(why, "Checksum Doesn't Match") == 0)
      outline->log.push_back(why);
    outline->problem = damaged(why);
  }
  std::string().swap(received);
  outline->log.push_back("Parsing: " + uclPath);
  bool whole = outlineFolders(text.data(), static_cast<int64_t>(text.size()), outline, progress);
  // A list given up leaves the text of the one that replaced it alone.
  if (progress->stopped()) return;
  StreamedReplacement replacement(uclPath, &outline->log);
  replacement.append(text.data(), static_cast<int64_t>(text.size()));
  if (!replacement.commit()) {
    outline->log.push_back("failed to parse: " + uclPath);
    outline->problem = "The file list could not be kept in " + uclPath;
    return;
  }
  outline->usable = whole;
  if (!outline->usable) {
    outline->log.push_back("failed to parse: " + uclPath);
    outline->problem = "The file list is damaged (its last line is cut short)";
  }
}

// Converts an XML list into its text at uclPath and lays out its folders.
// Any thread.
void outlineXmlList(const std::string& localPath, const std::string& uclPath,
                    const std::string& nick, ListOutline* outline, OpenProgress* progress) {
  outline->log.push_back("Parsing: " + localPath);
  outline->utf8Names = true;
  StreamedReplacement text(uclPath, &outline->log);
  ListTextSink sink(outline, &text, progress);
  HandedOnSink handedOn(&sink);
  vxXmlListReader reader(&handedOn);
  // The text's own lines come from the sink's thread until it finishes.
  std::vector<std::string> readLog;
  int fd = open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    readLog.push_back(formatted("Could not open %s: %s", localPath.c_str(), strerror(errno)));
  std::vector<char> piece(kReadPiece);
  while (fd >= 0 && !progress->stopped()) {
    ssize_t count = read(fd, piece.data(), piece.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0)
      readLog.push_back(formatted("Could not read %s: %s", localPath.c_str(), strerror(errno)));
    if (count <= 0 || !reader.feed(piece.data(), static_cast<int>(count))) break;
  }
  if (fd >= 0 && close(fd) != 0)
    readLog.push_back(formatted("Could not close %s: %s", localPath.c_str(), strerror(errno)));
  bool whole = reader.finish();
  handedOn.finish();
  outline->log.insert(outline->log.end(), readLog.begin(), readLog.end());
  if (!whole) {
    const char* why = reader.failure() != nullptr ? reader.failure() : "it ends early";
    outline->log.push_back(
        formatted("Could not read the whole file list of %s: %s", nick.c_str(), why));
    outline->problem = damaged(why);
  }
  if (reader.overlongNames() > 0)
    outline->log.push_back(
        formatted("Left out of the file list of %s: %lld names longer than %d bytes", nick.c_str(),
                  static_cast<long long>(reader.overlongNames()), vxXmlListReader::maxNameBytes));
  if (sink.leftOut > 0) {
    std::string shown(sink.firstLeftOut.size() + 1, '\0');
    latin1FromUtf8Into(sink.firstLeftOut.c_str(), shown.data());
    outline->log.push_back(
        formatted("Left out of the file list of %s: %lld names it cannot hold, the first \"%s\"",
                  nick.c_str(), static_cast<long long>(sink.leftOut), shown.c_str()));
  }
  if (progress->stopped()) return;
  outline->usable = text.commit();
  if (!outline->usable) {
    outline->log.push_back("Could not write the file list " + uclPath);
    outline->problem = "The file list could not be kept in " + uclPath;
  }
}

enum class ListKind { plain, xml };

void outlineList(ListKind kind, const std::string& localPath, const std::string& uclPath,
                 const std::string& nick, ListOutline* outline, OpenProgress* progress) {
  if (kind == ListKind::plain) {
    outlinePlainList(localPath, uclPath, outline, progress);
  } else {
    outlineXmlList(localPath, uclPath, nick, outline, progress);
  }
}

kovTree* treeOf(const ListOutline& outline, const char* uclPath) {
  auto* rootRow = new kovDatum(uclPath, "");
  if (outline.utf8Names) rootRow->setIntVal("utf8Names", 1);
  auto* root = new kovTree("root", rootRow);
  std::vector<kovTree*> nodes;
  nodes.reserve(outline.folders.size());
  for (const OutlineFolder& folder : outline.folders) {
    kovTree* parent = folder.parent < 0 ? root : nodes[static_cast<size_t>(folder.parent)];
    nodes.push_back(addFolder(parent, folder.key.c_str(), folder.listName.c_str(), folder.tabs,
                              folder.offset, outline.utf8Names));
  }
  // Under the names, and with the duplicates left out, that a folder's
  // files take.
  for (const FileEntry& entry : outline.rootFiles) {
    auto holder = [root, &entry](const std::string& key) {
      kovTree* taken = root->findChild(key.c_str());
      if (taken == nullptr) return KeyHolder::none;
      kovDatum* row = rowOf(taken);
      return row->argc() < 3 || entry.name == row->column(2) ? KeyHolder::sameName
                                                             : KeyHolder::otherName;
    };
    std::string key;
    if (!entry.name.empty() && freeKey(entry.name.c_str(), outline.utf8Names, holder, &key))
      addFile(root, key, entry, outline.utf8Names);
  }
  return root;
}

// On the loop's thread: the log, the user's note and the tree.
void deliver(const ListOutline& outline, const std::string& uclPath, const std::string& nick) {
  for (const std::string& line : outline.log) vxLog(vxLogLevel::warning, "%s", line.c_str());
  if (!outline.problem.empty()) glueFileListProblem(nick.c_str(), outline.problem.c_str());
  if (outline.usable) glueOpenFileBrowser(treeOf(outline, uclPath.c_str()), nick.c_str());
}

// A list being opened on a worker thread.
struct ListOpening {
  std::string nick;
  std::string uclPath;
  ListOutline outline;
  OpenProgress progress;
  std::atomic<bool> done{false};
  int64_t reported = 0;
  std::thread worker;
};

vxRunLoop* openingLoop = nullptr;
int openingWakeFd = -1;
vxRunLoop::Id openingWatch = 0;
std::vector<std::unique_ptr<ListOpening>> openings;

void wakeOpeningLoop() {
  uint64_t one = 1;
  // A full counter already wakes the loop; nothing is lost when this fails.
  if (write(openingWakeFd, &one, sizeof one) < 0 && errno != EAGAIN) return;
}

// Takes up finished lists in the order they were started, and reports the
// progress of the others.
void openingsWoke() {
  uint64_t count = 0;
  if (read(openingWakeFd, &count, sizeof count) < 0 && errno != EAGAIN)
    vxLog(vxLogLevel::error, "Could not read the list opening wake-up: %s", strerror(errno));
  // The glue is called once the list of openings is left alone: it may
  // open another list.
  std::vector<std::pair<std::string, int64_t>> reports;
  std::vector<std::unique_ptr<ListOpening>> finished;
  for (auto each = openings.begin(); each != openings.end();) {
    bool done = (*each)->done.load();
    if (done) (*each)->worker.join();
    // A large list always reports once, with its total when it was read
    // before the loop woke.
    int64_t entries = (*each)->progress.entries.load();
    bool large = entries >= kProgressEntries;
    if (large && entries != (*each)->reported) {
      (*each)->reported = entries;
      reports.emplace_back((*each)->nick, entries);
    }
    if (!done) {
      ++each;
      continue;
    }
    finished.push_back(std::move(*each));
    each = openings.erase(each);
  }
  for (const auto& report : reports) glueFileListProgress(report.first.c_str(), report.second);
  for (auto& opening : finished) deliver(opening->outline, opening->uclPath, opening->nick);
}

// Gives up a list still being read into the same cached text: the new one
// replaces it.
void dropOpeningInto(const std::string& uclPath) {
  for (auto each = openings.begin(); each != openings.end(); ++each) {
    if ((*each)->uclPath != uclPath) continue;
    (*each)->progress.cancelled.store(true);
    (*each)->worker.join();
    openings.erase(each);
    return;
  }
}

void startOpening(ListKind kind, const std::string& localPath, const std::string& uclPath,
                  const std::string& nick) {
  dropOpeningInto(uclPath);
  auto opening = std::make_unique<ListOpening>();
  opening->nick = nick;
  opening->uclPath = uclPath;
  opening->progress.wake = wakeOpeningLoop;
  ListOpening* job = opening.get();
  job->worker = std::thread([job, kind, localPath, nick] {
    outlineList(kind, localPath, job->uclPath, nick, &job->outline, &job->progress);
    job->done.store(true);
    wakeOpeningLoop();
  });
  openings.push_back(std::move(opening));
}

void stopOpenings() {
  for (auto& opening : openings) opening->progress.cancelled.store(true);
  for (auto& opening : openings) opening->worker.join();
  openings.clear();
}
}  // namespace

void setReceivedListRunLoop(vxRunLoop* loop) {
  if (openingLoop != nullptr) {
    stopOpenings();
    openingLoop->removeWatch(openingWatch);
    if (close(openingWakeFd) != 0)
      vxLog(vxLogLevel::error, "Could not close the list opening wake-up: %s", strerror(errno));
    openingWakeFd = -1;
    openingWatch = 0;
    openingLoop = nullptr;
  }
  if (loop == nullptr) return;
  openingWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (openingWakeFd < 0) {
    vxLog(vxLogLevel::error, "Could not make the list opening wake-up, lists open on the loop: %s",
          strerror(errno));
    return;
  }
  openingLoop = loop;
  openingWatch =
      loop->watchDescriptor(openingWakeFd, vxRunLoop::kReadable, [](int) { openingsWoke(); });
}

int receivedListsOpening() { return static_cast<int>(openings.size()); }

bool isOpeningListOf(const char* nick) {
  kovOwned<char> uclPath(cachedListPath(nick, ".ucl"));
  for (const auto& opening : openings)
    if (opening->uclPath == uclPath.get()) return true;
  return false;
}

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
  ListKind kind = ListKind::plain;
  if (headLength == 4 && memcmp(head, "HE3\r", 4) == 0) {
    kind = ListKind::plain;
  } else if (looksLikeBzip2(head, headLength)) {
    kind = ListKind::xml;
  } else {
    vxLog(vxLogLevel::warning, "Not a file list (neither HE3 nor bzip2): %s", localPath);
    glueFileListProblem(nick, "The received file is not a file list");
    return;
  }
  kovOwned<char> uclPath(cachedListPath(nick, ".ucl"));
  kovOwned<char> parent(copyBeforeLastChar(uclPath.get(), '/'));
  if (parent.get()[0] != '\0') makeDirs(parent.get());
  if (openingLoop != nullptr) {
    startOpening(kind, localPath, uclPath.get(), nick);
    return;
  }
  ListOutline outline;
  OpenProgress progress;
  outlineList(kind, localPath, uclPath.get(), nick, &outline, &progress);
  deliver(outline, uclPath.get(), nick);
}

kovTree* parseFileList(const char* uclPath) {
  vxLog(vxLogLevel::info, "Parsing: %s", uclPath);
  ListOutline outline;
  OpenProgress progress;
  std::string text;
  readWhole(uclPath, &text, &outline.log);
  bool parsed = outlineFolders(text.data(), static_cast<int64_t>(text.size()), &outline, &progress);
  for (const std::string& line : outline.log) vxLog(vxLogLevel::warning, "%s", line.c_str());
  if (!parsed) {
    vxLog(vxLogLevel::error, "failed to parse: %s", uclPath);
    return nullptr;
  }
  return treeOf(outline, uclPath);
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

namespace {
// The lines of a file from an offset on, as readLine gives them (up to a
// line feed, cut at a carriage return; a last line without a line feed is
// not given), read in large pieces rather than a line at a time.
class LineReader {
 public:
  LineReader(const char* path, int64_t offset) : path_(path), buffer_(kPiece) {
    fd_ = open(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      vxLog(vxLogLevel::error, "Could not open %s: %s", path, strerror(errno));
    } else if (lseek(fd_, offset, SEEK_SET) < 0) {
      vxLog(vxLogLevel::error, "Could not seek in %s: %s", path, strerror(errno));
      closeFile();
    }
  }
  ~LineReader() { closeFile(); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool next(std::string* line) {
    for (;;) {
      const char* start = buffer_.data() + at_;
      size_t left = used_ - at_;
      const char* feed = static_cast<const char*>(memchr(start, '\n', left));
      if (feed != nullptr) {
        line->assign(start, static_cast<size_t>(feed - start));
        at_ += static_cast<size_t>(feed - start) + 1;
        size_t carriageReturn = line->find('\r');
        if (carriageReturn != std::string::npos) line->resize(carriageReturn);
        return true;
      }
      if (fd_ < 0) return false;
      memmove(buffer_.data(), start, left);
      used_ = left;
      at_ = 0;
      if (used_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
      ssize_t count = read(fd_, buffer_.data() + used_, buffer_.size() - used_);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0)
        vxLog(vxLogLevel::error, "Could not read %s: %s", path_.c_str(), strerror(errno));
      if (count <= 0) {
        closeFile();
        return false;
      }
      used_ += static_cast<size_t>(count);
    }
  }

 private:
  static constexpr size_t kPiece = 256 * 1024;
  void closeFile() {
    if (fd_ >= 0 && close(fd_) != 0)
      vxLog(vxLogLevel::error, "Could not close %s: %s", path_.c_str(), strerror(errno));
    fd_ = -1;
  }
  std::string path_;
  std::vector<char> buffer_;
  size_t used_ = 0;
  size_t at_ = 0;
  int fd_ = -1;
};

// Reads a folder's file lines from the list text (from offset on, the
// files' lines at depth tabs) and hands each file to take(key, entry) under
// the node name it takes beside the folder's own folders and the files
// before it; duplicates are left out. childHolder(key, listName) tells
// whether a folder of the node holds the key. Any thread.
template <class ChildHolder, class Take>
void readFileLines(const char* textPath, int offset, int depth, bool utf8Names,
                   ChildHolder childHolder, Take take) {
  // The files' keys so far, with their list names.
  std::unordered_map<std::string, std::string> files;
  auto holder = [&childHolder, &files](const std::string& key, const std::string& listName) {
    KeyHolder child = childHolder(key, listName);
    if (child != KeyHolder::none) return child;
    auto found = files.find(key);
    if (found == files.end()) return KeyHolder::none;
    return found->second == listName ? KeyHolder::sameName : KeyHolder::otherName;
  };
  LineReader lines(textPath, offset);
  std::string line;
  while (lines.next(&line)) {
    int tabs = leadingTabs(line.c_str(), static_cast<int>(strlen(line.c_str())));
    if (tabs < depth) break;
    if (tabs == depth && strchr(line.c_str(), '|') != nullptr) {
      FileEntry entry = parseFileEntry(line.c_str() + tabs, utf8Names);
      std::string key;
      auto keyHolder = [&holder, &entry](const std::string& each) {
        return holder(each, entry.name);
      };
      if (!entry.name.empty() && freeKey(entry.name.c_str(), utf8Names, keyHolder, &key)) {
        files.emplace(key, entry.name);
        take(key, entry);
      }
    }
  }
}

// Who holds a key among the rows of a folder's node: a row without the
// list's own name (a plain list's) holds it under the same name.
KeyHolder holderOfRow(kovDatum* row, const std::string& listName) {
  return row->argc() < 3 || listName == row->column(2) ? KeyHolder::sameName : KeyHolder::otherName;
}

// The same for a folder of the tree, read from its node.
template <class Take>
void readFolderFiles(kovTree* folder, Take take) {
  kovDatum* row = rowOf(folder);
  auto childHolder = [folder](const std::string& key, const std::string& listName) {
    kovTree* taken = folder->findChild(key.c_str());
    return taken != nullptr ? holderOfRow(rowOf(taken), listName) : KeyHolder::none;
  };
  readFileLines(rowOf(rootOf(folder))->column(0), row->intVal("offset"), row->intVal("depth"),
                hasUtf8Names(rootOf(folder)), childHolder, take);
}
}  // namespace

void loadFolderFiles(kovTree* folder) {
  kovDatum* row = rowOf(folder);
  kovAssert(row != nullptr && row->hasIntVal("Expandable"));
  if (row->hasIntVal("addedChildren")) return;
  row->setIntVal("addedChildren", 1);
  bool utf8Names = hasUtf8Names(rootOf(folder));
  readFolderFiles(folder, [folder, utf8Names](const std::string& key, const FileEntry& entry) {
    addFile(folder, key, entry, utf8Names);
  });
}

void forEachFileOf(kovTree* folder,
                   const std::function<void(const char* name, int64_t size)>& each) {
  kovDatum* row = rowOf(folder);
  kovAssert(row != nullptr && row->hasIntVal("Expandable"));
  if (row->hasIntVal("addedChildren")) {
    for (int i = 0; i < folder->numChildren(); i++) {
      kovTree* child = folder->getChild(i);
      if (!isFolderNode(child)) each(child->getName(), rowOf(child)->int64Val("size"));
    }
    return;
  }
  readFolderFiles(folder, [&each](const std::string& key, const FileEntry& entry) {
    each(key.c_str(), entry.size);
  });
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

const char* listedHashOf(kovTree* file) {
  kovAssert(file != NULL);
  kovDatum* row = rowOf(file);
  if (row->argc() <= 3) return nullptr;
  vxTigerTree::Hash hash;
  return hashFromBase32(row->column(3), &hash) ? row->column(3) : nullptr;
}

char* localNameOf(kovTree* node) {
  kovAssert(node != NULL);
  kovDatum* row = rowOf(node);
  if (row->argc() > 2 && !isLatin1Representable(row->column(2)))
    return localNameFromUtf8(row->column(2));
  return localNameComponent(row->column(0));
}

vxListFolders copyListFolders(kovTree* root) {
  vxListFolders copy;
  copy.textPath = rowOf(root)->column(0);
  copy.utf8Names = hasUtf8Names(root);
  std::unordered_map<const kovTree*, int> indexOf;
  kovTree::NodeEnumerator nodes(root);
  while (nodes.hasNext()) {
    auto* node = static_cast<kovTree*>(nodes.next());
    if (node == root || !isFolderNode(node)) continue;
    kovDatum* row = rowOf(node);
    vxListFolders::Folder folder;
    folder.node = node;
    auto parent = indexOf.find(node->getParent());
    folder.parent = parent != indexOf.end() ? parent->second : -1;
    folder.name = node->getName();
    folder.offset = row->intVal("offset");
    folder.depth = row->intVal("depth");
    // Files read from the text meet the folders only, loaded or not.
    for (int i = 0; i < node->numChildren(); i++) {
      kovTree* child = node->getChild(i);
      if (!isFolderNode(child)) continue;
      kovDatum* childRow = rowOf(child);
      folder.folders.emplace(
          child->getName(), childRow->argc() < 3 ? std::optional<std::string>()
                                                 : std::optional<std::string>(childRow->column(2)));
    }
    indexOf.emplace(node, static_cast<int>(copy.folders.size()));
    copy.folders.push_back(std::move(folder));
  }
  return copy;
}

void forEachFileOf(const vxListFolders& list, size_t folder,
                   const std::function<void(const char* name, int64_t size)>& each) {
  const vxListFolders::Folder& copied = list.folders[folder];
  auto childHolder = [&copied](const std::string& key, const std::string& listName) {
    auto found = copied.folders.find(key);
    if (found == copied.folders.end()) return KeyHolder::none;
    return !found->second || *found->second == listName ? KeyHolder::sameName
                                                        : KeyHolder::otherName;
  };
  readFileLines(
      list.textPath.c_str(), copied.offset, copied.depth, list.utf8Names, childHolder,
      [&each](const std::string& key, const FileEntry& entry) { each(key.c_str(), entry.size); });
}
