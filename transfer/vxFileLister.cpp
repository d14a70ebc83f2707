#include "vxFileLister.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>
#include <dirent.h>
#include <sys/eventfd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovOwned.h"
#include "kovValues.h"
#include "kovStrings.h"
#include "vxLatin1.h"
#include "vxRunLoop.h"
#include "vxHuffman.h"
#include "vxSearchQuery.h"
#include "vxShareHashes.h"
#include "vxShareIndex.h"
#include "vxShareState.h"
#include "vxTigerTree.h"
#include "vxXmlList.h"

char* ownListPath = nullptr;
char* ownXmlListPath = nullptr;

namespace {

int listCounter = 0;
// Share name -> local folder without its trailing "/", as of the last build.
kovHashTable* listedShares = nullptr;
// The XML list's paths of the files that only it names (a name on the way
// is not Latin-1), as of the last build; the values are unused.
kovHashTable* xmlOnlyFiles = nullptr;
// The hashed files among them: hash -> the XML list's path.
std::unordered_map<std::string, std::string> xmlOnlyHashes;

constexpr int64_t textLimit = INT_MAX - 1;

// A growing run of bytes. The walker's storage comes from the standard
// library rather than the checked allocator, which serves one thread only,
// so that folder sizes can be added up on a worker thread.
struct ByteRun {
  std::vector<char> bytes;
  char* data = nullptr;
  int64_t used = 0;
  int64_t capacity = 0;
  bool full = false;

  bool reserve(int64_t more) {
    if (used + more <= capacity) return true;
    if (used + more > textLimit) {
      if (!full) printf("The file list is too large; the rest is left out\n");
      full = true;
      return false;
    }
    int64_t grown = capacity == 0 ? 4096 : capacity * 2;
    while (grown < used + more) grown *= 2;
    if (grown > textLimit) grown = textLimit;
    bytes.resize(static_cast<size_t>(grown));
    data = bytes.data();
    capacity = grown;
    return true;
  }
  void append(const char* bytes, int64_t length) {
    if (!reserve(length)) return;
    memcpy(data + used, bytes, static_cast<size_t>(length));
    used += length;
  }
  void appendByte(char c, int times) {
    if (!reserve(times)) return;
    memset(data + used, c, static_cast<size_t>(times));
    used += times;
  }
  void appendDecimal(int64_t value) {
    char digits[24];
    int n = snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
    append(digits, n);
  }
};

// A name on disk is UTF-8; it is listed in Latin-1 when every character
// fits. Invalid sequences and characters above U+00FF do not. out has room
// for the name.
bool utf8ToLatin1(const char* name, char* out, int* outLength) {
  bool exact = latin1FromUtf8Into(name, out);
  *outLength = exact ? static_cast<int>(strlen(out)) : 0;
  if (!exact) out[0] = '\0';
  return exact;
}

// Bytes the protocol uses as separators, and the backslash that joins the
// components of a virtual path.
bool isCarriable(const char* latin) {
  for (const char* p = latin; *p; p++) {
    switch (*p) {
      case '|':
      case '$':
      case '\x05':
      case '\r':
      case '\n':
      case '\t':
      case '\\':
        return false;
      default:
        break;
    }
  }
  return true;
}

enum class ItemType : unsigned char { folder, file };

struct Item {
  int64_t size;
  int64_t modified;  // nanoseconds since 1970, as the walk found it
  uint32_t disk;     // offset of the on-disk name in the listing's names
  uint32_t latin;    // offset of the Latin-1 name
  int latinLength;
  ItemType type;
  bool knownType;  // from the directory entry itself
  bool plain;      // goes into the plain list (its name is Latin-1)
  bool xml;        // goes into the XML list
};

// The entries of one folder, classified, in byte order of their names.
struct Listing {
  ByteRun names;
  std::vector<Item> items;

  const char* diskName(const Item& item) const { return names.data + item.disk; }
  const char* latinName(const Item& item) const { return names.data + item.latin; }
  Item* add() {
    items.emplace_back();
    return &items.back();
  }
  // Names on disk that are listed are UTF-8, whose byte order is the order
  // of their characters, and so the Latin-1 byte order of the plain list.
  void sortByName() {
    const char* base = names.data;
    std::sort(items.begin(), items.end(), [base](const Item& a, const Item& b) {
      return strcmp(base + a.disk, base + b.disk) < 0;
    });
  }
};

struct FolderId {
  dev_t device;
  ino_t inode;
};

// Set by setFileListProgress; read by listing walks only.
vxListProgress listProgress;

// A name left out as its folder was read, and why: told when the build
// reaches that folder, so that the log follows the walk order whichever
// thread read it.
struct LeftOut {
  const char* why;  // one of leftOutReasons
  std::string name;
};
constexpr const char* leftOutReasons[] = {"not Latin-1, in the XML list only", "not Latin-1",
                                          "a protocol character"};

// Examines one entry. A listing walk needs no length for dot files; a walk
// that adds up sizes sets *vanished for an entry it cannot examine.
bool classify(int dirFD, Item* item, const char* diskName, bool listing, bool* vanished) {
  bool dotFile = diskName[0] == '.';
  if (item->knownType && item->type == ItemType::folder) return true;
  // Dot files are not listed, so the list needs no length for them.
  if (listing && item->knownType && dotFile) {
    item->size = 0;
    return true;
  }
  struct stat status;
  if (fstatat(dirFD, diskName, &status, 0) == -1) {
    // Vanished, or a link that points nowhere.
    if (!listing) *vanished = true;
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    item->type = ItemType::folder;
    return true;
  }
  // Only regular files can be served; reading a pipe or a device would
  // block the program.
  if (!S_ISREG(status.st_mode)) return false;
  item->type = ItemType::file;
  item->size = static_cast<int64_t>(status.st_size);
  item->modified =
      static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return true;
}

// The entries of a folder, classified and in byte order, and the names left
// out, in the order the folder gave them. withXml keeps the names that only
// the XML list can carry. Runs on any thread: nothing here comes from the
// checked allocator.
void readFolder(DIR* dir, Listing* entries, bool listing, bool withXml,
                std::vector<LeftOut>* leftOut, bool* vanished) {
  int dirFD = dirfd(dir);
  errno = 0;
  for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (streqv(name, ".") || streqv(name, "..")) continue;
    int diskLength = static_cast<int>(strlen(name));
    if (!entries->names.reserve(2 * static_cast<int64_t>(diskLength) + 2)) break;
    uint32_t diskOffset = static_cast<uint32_t>(entries->names.used);
    entries->names.append(name, diskLength + 1);
    char* latin = entries->names.data + entries->names.used;
    int latinLength = 0;
    bool latin1 = utf8ToLatin1(name, latin, &latinLength);
    bool plain = latin1 && isCarriable(latin);
    // Names beyond Latin-1 go into the XML list alone; the protocol's
    // characters stay out of both.
    bool xml = withXml && isCarriable(name) && isListableName(name);
    if (!latin1) {
      leftOut->push_back({leftOutReasons[xml ? 0 : 1], name});
    } else if (!plain) {
      leftOut->push_back({leftOutReasons[2], name});
    }
    if (!plain && !xml) {
      entries->names.used = diskOffset;
      continue;
    }
    Item item{};
    item.disk = diskOffset;
    item.latin = static_cast<uint32_t>(entries->names.used);
    item.latinLength = plain ? latinLength : 0;
    item.knownType = entry->d_type == DT_DIR || entry->d_type == DT_REG;
    item.type = entry->d_type == DT_DIR ? ItemType::folder : ItemType::file;
    item.plain = plain;
    item.xml = xml;
    entries->names.used += item.latinLength + 1;
    if (!plain) entries->names.data[item.latin] = '\0';
    if (!classify(dirFD, &item, name, listing, vanished)) {
      entries->names.used = diskOffset;
      continue;
    }
    *entries->add() = item;
  }
  entries->sortByName();
}

int openFolder(const char* path) { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

void closeFolder(DIR* dir) {
  if (closedir(dir) == -1) printf("Could not close a shared folder: %s\n", strerror(errno));
}

bool sameFolder(const FolderId& a, const struct stat& b) {
  return a.device == b.st_dev && a.inode == b.st_ino;
}

// Adds up the sizes below a folder for sharedBytesIn, through descriptors
// relative to their parents.
class SizeWalker {
 public:
  SizeWalker(const char* folder, bool* allReadable) : folder(folder), allReadable(allReadable) {}

  // Takes the descriptor of the open folder.
  int64_t walkRoot(int fd) {
    if (!pushAncestor(fd)) {
      close(fd);
      return 0;
    }
    return walk(fd);
  }

 private:
  int64_t walk(int fd);
  bool pushAncestor(int fd);
  void leaveOut(const char* why, const char* diskName) {
    *allReadable = false;
    printf("Left out of the file list (%s): %s/%s\n", why, folder, diskName);
  }

  const char* folder;
  bool* allReadable;
  std::vector<FolderId> ancestors;
};

bool SizeWalker::pushAncestor(int fd) {
  struct stat status;
  if (fstat(fd, &status) == -1) return false;
  for (const FolderId& above : ancestors)
    if (sameFolder(above, status)) return false;
  ancestors.push_back(FolderId{status.st_dev, status.st_ino});
  return true;
}

int64_t SizeWalker::walk(int fd) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    printf("Could not read a shared folder: %s\n", strerror(errno));
    close(fd);
    return 0;
  }
  Listing entries;
  std::vector<LeftOut> leftOut;
  bool vanished = false;
  readFolder(dir, &entries, false, false, &leftOut, &vanished);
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
      if (errno == ENOENT || errno == ENOTDIR) continue;
      printf("Could not open a shared folder: %s\n", strerror(errno));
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
    ancestors.pop_back();
  }
  closeFolder(dir);
  return total;
}

// One folder of a list build as it was read, on whichever thread claimed
// it; nothing here comes from the checked allocator.
struct WalkedFolder {
  enum class Opened : uint8_t { vanished, failed, loop, unread, unreadable, read };
  enum State : int { waiting, claimed, done };

  // Until this one is read: the folder above (null for a share's root) and
  // this folder's entry there.
  WalkedFolder* parent = nullptr;
  int item = -1;
  int rootFd = -1;
  bool plain = true;  // in the plain list
  bool inXml = true;  // in the XML list
  std::atomic<int> state{waiting};
  Opened opened = Opened::unread;
  int error = 0;  // errno of a failed open or read
  FolderId id{};
  int64_t modified = 0;  // nanoseconds since 1970
  Listing entries;
  std::vector<LeftOut> leftOut;
  // One per folder among the entries, in their order.
  std::vector<std::shared_ptr<WalkedFolder>> children;
  // Open while children still have to open themselves through it.
  DIR* dir = nullptr;
  std::atomic<int> childrenToOpen{0};

  WalkedFolder() = default;
  // A build that stops early leaves folders unread or open.
  ~WalkedFolder() {
    if (dir != nullptr) closeFolder(dir);
    if (rootFd != -1 && close(rootFd) != 0)
      printf("Could not close a shared folder: %s\n", strerror(errno));
  }
  WalkedFolder(const WalkedFolder&) = delete;
  WalkedFolder& operator=(const WalkedFolder&) = delete;

  bool walked() const { return opened == Opened::read || opened == Opened::unreadable; }
  // Opens and reads the folder. The children are made, not read.
  void read();
  // One child for each folder among the entries.
  void makeChildren();

 private:
  int open();
  void openedThroughParent();
  bool containsItself(const struct stat& status) const {
    for (const WalkedFolder* above = parent; above != nullptr; above = above->parent)
      if (sameFolder(above->id, status)) return true;
    return false;
  }
};

int WalkedFolder::open() {
  if (parent == nullptr) return std::exchange(rootFd, -1);
  const Listing& above = parent->entries;
  int fd = openat(dirfd(parent->dir), above.diskName(above.items[static_cast<size_t>(item)]),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) error = errno;
  openedThroughParent();
  return fd;
}

void WalkedFolder::openedThroughParent() {
  if (parent->childrenToOpen.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    closeFolder(parent->dir);
    parent->dir = nullptr;
  }
}

void WalkedFolder::read() {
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
  id = FolderId{status.st_dev, status.st_ino};
  modified = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  if (!plain && !inXml) {
    close(fd);
    return;
  }
  dir = fdopendir(fd);
  if (dir == nullptr) {
    error = errno;
    opened = Opened::unreadable;
    close(fd);
    return;
  }
  bool vanished = false;
  readFolder(dir, &entries, true, true, &leftOut, &vanished);
  opened = Opened::read;
  makeChildren();
  childrenToOpen.store(static_cast<int>(children.size()), std::memory_order_release);
  if (children.empty()) {
    closeFolder(dir);
    dir = nullptr;
  }
}

void WalkedFolder::makeChildren() {
  for (size_t i = 0; i < entries.items.size(); i++) {
    const Item& entry = entries.items[i];
    if (entry.type != ItemType::folder) continue;
    auto child = std::make_shared<WalkedFolder>();
    child->parent = this;
    child->item = static_cast<int>(i);
    child->plain = plain && entry.plain;
    child->inXml = inXml && entry.xml;
    children.push_back(std::move(child));
  }
}

// Where a list build gets its folders: read from disk (FolderReaders), or
// from what an earlier build recorded (SavedFolders).
class FolderSource {
 public:
  virtual ~FolderSource() = default;
  // A share's root (a local path without its trailing "/"), or null when
  // it cannot be opened.
  virtual std::shared_ptr<WalkedFolder> root(const char* folder) = 0;
  // Returns once the folder is read.
  virtual void obtain(const std::shared_ptr<WalkedFolder>& folder) = 0;
  // The lister is done with a folder's entries.
  virtual void listed(const WalkedFolder& folder) { (void)folder; }
  // The build stops: once this returns nothing reads folders any more but
  // obtain, so that the lister may drop what it holds.
  virtual void abandon() {}
};

// Reads the folders of a build on worker threads, ahead of the one thread
// that lists them in order (obtain). That thread reads a folder itself when
// no worker has started on it, so the workers may fall behind or pause
// (when the folders read but not yet listed hold many entries) without
// holding it up.
class FolderReaders : public FolderSource {
 public:
  explicit FolderReaders(int threads) {
    for (int i = 0; i < threads; i++) workers.emplace_back([this] { work(); });
  }
  ~FolderReaders() override { abandon(); }
  void abandon() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wanted.notify_all();
    for (std::thread& worker : workers) worker.join();
    workers.clear();
  }
  FolderReaders(const FolderReaders&) = delete;
  FolderReaders& operator=(const FolderReaders&) = delete;

  // Queued for reading.
  std::shared_ptr<WalkedFolder> root(const char* path) override {
    int fd = openFolder(path);
    if (fd == -1) return nullptr;
    auto folder = std::make_shared<WalkedFolder>();
    folder->rootFd = fd;
    if (!workers.empty()) {
      std::lock_guard<std::mutex> lock(mutex);
      pending.push_back(folder);
    }
    wanted.notify_one();
    return folder;
  }

  void obtain(const std::shared_ptr<WalkedFolder>& folder) override {
    if (claim(folder.get())) {
      readClaimed(folder.get());
      return;
    }
    if (folder->state.load(std::memory_order_acquire) == WalkedFolder::done) return;
    std::unique_lock<std::mutex> lock(mutex);
    isRead.wait(
        lock, [&] { return folder->state.load(std::memory_order_acquire) == WalkedFolder::done; });
  }

  void listed(const WalkedFolder& folder) override {
    if (workers.empty()) return;
    bool resume = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      resume = ahead >= kAheadLimit;
      ahead -= static_cast<int64_t>(folder.entries.items.size());
      resume = resume && ahead < kAheadLimit;
    }
    if (resume) wanted.notify_all();
  }

 private:
  // Entries read ahead of the lister before the workers pause.
  static constexpr int64_t kAheadLimit = 1 << 20;

  static bool claim(WalkedFolder* folder) {
    int expected = WalkedFolder::waiting;
    return folder->state.compare_exchange_strong(expected, WalkedFolder::claimed,
                                                 std::memory_order_acq_rel);
  }

  void readClaimed(WalkedFolder* folder) {
    folder->read();
    if (workers.empty()) {
      folder->state.store(WalkedFolder::done, std::memory_order_release);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      ahead += static_cast<int64_t>(folder->entries.items.size());
      // Last in, first out: the first child is read first, as it is listed.
      for (auto child = folder->children.rbegin(); child != folder->children.rend(); ++child)
        pending.push_back(*child);
      folder->state.store(WalkedFolder::done, std::memory_order_release);
    }
    isRead.notify_one();
    if (!folder->children.empty()) wanted.notify_all();
  }

  void work() {
    for (;;) {
      std::shared_ptr<WalkedFolder> next;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wanted.wait(lock, [this] { return stopping || (!pending.empty() && ahead < kAheadLimit); });
        if (stopping) return;
        next = std::move(pending.back());
        pending.pop_back();
      }
      if (claim(next.get())) readClaimed(next.get());
    }
  }

  std::mutex mutex;
  std::condition_variable wanted;  // work for the workers, or the end
  std::condition_variable isRead;  // a folder is read
  std::vector<std::shared_ptr<WalkedFolder>> pending;
  int64_t ahead = 0;
  bool stopping = false;
  std::vector<std::thread> workers;
};

// What a build read, in the order it obtained the folders, so that a later
// start can list the same share without reading it: per folder how it
// opened, its time and, once read, the names left out and the entries.
void recordFolder(const WalkedFolder& folder, std::string* out) {
  auto put = [out](const auto& value) {
    out->append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  put(static_cast<uint8_t>(folder.opened));
  put(static_cast<int32_t>(folder.error));
  put(folder.modified);
  if (folder.opened != WalkedFolder::Opened::read) return;
  put(static_cast<uint32_t>(folder.leftOut.size()));
  for (const LeftOut& name : folder.leftOut) {
    uint8_t reason = 0;
    while (leftOutReasons[reason] != name.why) reason++;
    put(reason);
    put(static_cast<uint32_t>(name.name.size()));
    out->append(name.name);
  }
  put(static_cast<uint32_t>(folder.entries.items.size()));
  for (const Item& item : folder.entries.items) {
    put(static_cast<uint8_t>((item.type == ItemType::folder ? 1 : 0) | (item.plain ? 2 : 0) |
                             (item.xml ? 4 : 0) | (item.knownType ? 8 : 0)));
    put(item.size);
    put(item.modified);
    const char* name = folder.entries.diskName(item);
    uint32_t length = static_cast<uint32_t>(strlen(name));
    put(length);
    out->append(name, length);
  }
}

// The folders as recordFolder wrote them, in the same order. A record that
// does not read back whole makes the source damaged; its folders are then
// empty.
class SavedFolders : public FolderSource {
 public:
  explicit SavedFolders(const std::string& record)
      : at(record.data()), end(record.data() + record.size()) {}

  std::shared_ptr<WalkedFolder> root(const char* folder) override {
    (void)folder;
    uint8_t opened = 0;
    if (!get(&opened) || opened > 1) damaged = true;
    if (damaged || opened == 0) return nullptr;
    return std::make_shared<WalkedFolder>();
  }
  void obtain(const std::shared_ptr<WalkedFolder>& folder) override {
    if (damaged || !decode(folder.get())) {
      damaged = true;
      folder->opened = WalkedFolder::Opened::vanished;
      folder->entries.items.clear();
      folder->leftOut.clear();
      folder->children.clear();
    }
    folder->state.store(WalkedFolder::done, std::memory_order_relaxed);
  }
  // Once every share is listed: whether the record read back whole.
  bool readWhole() const { return !damaged && at == end; }

 private:
  template <typename T>
  bool get(T* value) {
    if (static_cast<size_t>(end - at) < sizeof *value) return false;
    memcpy(value, at, sizeof *value);
    at += sizeof *value;
    return true;
  }
  bool getName(std::string* name) {
    uint32_t length = 0;
    if (!get(&length) || length == 0 || length > static_cast<size_t>(end - at) ||
        memchr(at, '\0', length) != nullptr)
      return false;
    name->assign(at, length);
    at += length;
    return true;
  }
  bool decode(WalkedFolder* folder);
  bool decodeItem(Listing* entries);

  const char* at;
  const char* end;
  bool damaged = false;
};

bool SavedFolders::decode(WalkedFolder* folder) {
  uint8_t opened = 0;
  int32_t error = 0;
  if (!get(&opened) || !get(&error) || !get(&folder->modified) ||
      opened > static_cast<uint8_t>(WalkedFolder::Opened::read))
    return false;
  folder->opened = static_cast<WalkedFolder::Opened>(opened);
  folder->error = error;
  if (folder->opened != WalkedFolder::Opened::read) return true;
  uint32_t count = 0;
  if (!get(&count)) return false;
  for (uint32_t i = 0; i < count; i++) {
    uint8_t reason = 0;
    std::string name;
    if (!get(&reason) || reason >= std::size(leftOutReasons) || !getName(&name)) return false;
    folder->leftOut.push_back({leftOutReasons[reason], std::move(name)});
  }
  if (!get(&count)) return false;
  for (uint32_t i = 0; i < count; i++)
    if (!decodeItem(&folder->entries)) return false;
  folder->makeChildren();
  return true;
}

// Lays the entry out as readFolder does: the name on disk, then its
// Latin-1 form when it goes into the plain list.
bool SavedFolders::decodeItem(Listing* entries) {
  uint8_t flags = 0;
  Item item{};
  std::string name;
  if (!get(&flags) || !get(&item.size) || !get(&item.modified) || !getName(&name)) return false;
  item.type = flags & 1 ? ItemType::folder : ItemType::file;
  item.plain = (flags & 2) != 0;
  item.xml = (flags & 4) != 0;
  item.knownType = (flags & 8) != 0;
  int64_t length = static_cast<int64_t>(name.size());
  if (!entries->names.reserve(2 * length + 2)) return false;
  item.disk = static_cast<uint32_t>(entries->names.used);
  entries->names.append(name.c_str(), length + 1);
  item.latin = static_cast<uint32_t>(entries->names.used);
  int latinLength = 0;
  bool latin1 = utf8ToLatin1(name.c_str(), entries->names.data + item.latin, &latinLength);
  if (item.plain && !latin1) return false;
  item.latinLength = item.plain ? latinLength : 0;
  entries->names.used += item.latinLength + 1;
  if (!item.plain) entries->names.data[item.latin] = '\0';
  *entries->add() = item;
  return true;
}

// What a build hands on of the files it lists: the share index's entries,
// the files that only the XML list names, and the files whose content hash
// is not known yet.
class IndexFeed {
 public:
  virtual ~IndexFeed() = default;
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
  explicit IndexFeed(vxShareIndex* index) : index(index) {}

 private:
  vxShareIndex* index;
};

// Straight into an index and the lister's tables, on the loop's thread.
class DirectFeed : public IndexFeed {
 public:
  explicit DirectFeed(vxShareIndex* index) : IndexFeed(index) {}
  void addXmlOnlyFile(const char* listPath, const char* hashText) override {
    if (!xmlOnlyFiles->contains(listPath)) xmlOnlyFiles->put(listPath, nullptr);
    if (hashText != nullptr) xmlOnlyHashes.emplace(hashText, listPath);
  }
};

// Fills an index on a worker thread, and gathers with nothing from the
// checked allocator what only the loop's thread may take up (handOver): the
// files that only the XML list names, and those to hash.
class WorkerFeed : public IndexFeed {
 public:
  explicit WorkerFeed(vxShareIndex* index) : IndexFeed(index) {}
  void addXmlOnlyFile(const char* listPath, const char* hashText) override {
    xmlOnly.emplace_back(listPath, hashText != nullptr ? hashText : "");
  }
  void addUnhashedFile(const char* localPath, int64_t size, int64_t modified) override {
    unhashed.push_back({localPath, size, modified});
  }

  // On the loop's thread: the files only the XML list names go into the
  // lister's tables, and those without a known hash are queued for hashing.
  void handOver(IndexFeed* tables, vxShareHashes* shareHashes) const {
    for (const auto& [path, hash] : xmlOnly)
      tables->addXmlOnlyFile(path.c_str(), hash.empty() ? nullptr : hash.c_str());
    if (shareHashes == nullptr) return;
    for (const Unhashed& file : unhashed)
      shareHashes->hashFor(file.localPath.c_str(), file.size, file.modified);
  }

 private:
  struct Unhashed {
    std::string localPath;
    int64_t size;
    int64_t modified;
  };

  std::vector<std::pair<std::string, std::string>> xmlOnly;
  std::vector<Unhashed> unhashed;
};

// The content hashes a build found, one record per file it looked up, in
// its order: a byte (1 when known) and the hash.
void recordHash(const vxTigerTree::Hash* hash, std::string* out) {
  out->push_back(hash != nullptr ? 1 : 0);
  if (hash != nullptr) out->append(reinterpret_cast<const char*>(hash->data()), hash->size());
}

class SavedHashes {
 public:
  explicit SavedHashes(const std::string& record)
      : at(record.data()), end(record.data() + record.size()) {}
  // The next file's hash, or null while it had none. Valid until the next
  // call.
  const vxTigerTree::Hash* next() {
    if (at == end || (*at != 0 && *at != 1)) {
      damaged = true;
      return nullptr;
    }
    if (*at++ == 0) return nullptr;
    if (static_cast<size_t>(end - at) < current.size()) {
      damaged = true;
      at = end;
      return nullptr;
    }
    memcpy(current.data(), at, current.size());
    at += current.size();
    return &current;
  }
  bool readWhole() const { return !damaged && at == end; }

 private:
  const char* at;
  const char* end;
  vxTigerTree::Hash current{};
  bool damaged = false;
};

int walkThreads = -1;

int readerThreads() {
  if (walkThreads >= 0) return walkThreads;
  unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores / 2, 1u, 6u));
}

// Lists the folders of a build in order, as the readers deliver them: the
// plain list text, the XML list and the share index.
class ListBuilder {
 public:
  // text, xml and record may be null: nothing is written there.
  ListBuilder(FolderSource* source, ByteRun* text, IndexFeed* feed, vxXmlListWriter* xml,
              vxShareState* record)
      : source(source), text(text), feed(feed), xml(xml), record(record) {}
  // Lists what an earlier build recorded, with the hashes it found, on a
  // worker thread: no log lines, no progress, no look-ups in the share's
  // hashes.
  void replay(SavedHashes* hashes) {
    savedHashes = hashes;
    quiet = true;
  }
  // Lists on a worker thread: hashes are looked up in shareHashes (may be
  // null) with copyHashForBuild, the unhashed files go to the feed, the
  // progress goes to relay, and the walk stops once *cancel is set.
  void onWorker(vxShareHashes* shareHashes, const std::atomic<bool>* cancel, vxListProgress relay) {
    workerHashes = shareHashes;
    onWorkerThread = true;
    cancelled = cancel;
    progress = std::move(relay);
  }
  int64_t listedFiles() const { return filesListed; }
  // Where a build on the loop's thread reports its progress.
  void reportTo(vxListProgress report) { progress = std::move(report); }

  // A share's root, after the paths are set.
  int64_t listRoot(const char* folder) {
    std::shared_ptr<WalkedFolder> root = source->root(folder);
    if (record != nullptr) record->walk.push_back(root != nullptr ? 1 : 0);
    if (root != nullptr) {
      source->obtain(root);
      if (record != nullptr) recordFolder(*root, &record->walk);
      if (root->walked()) return walk(*root, 1);
    }
    if (record != nullptr) record->folders.push_back({folder, -1});
    return 0;
  }
  void setVirtualPath(const char* path) {
    virtualPath.used = 0;
    virtualPath.append(path, static_cast<int64_t>(strlen(path)));
  }
  void setListPath(const char* path) {
    listPath.used = 0;
    listPath.append(path, static_cast<int64_t>(strlen(path)));
  }
  void setLocalPath(const char* path) {
    localPath.used = 0;
    localPath.append(path, static_cast<int64_t>(strlen(path)));
  }
  void reportEnd() {
    if (progress && !quiet) progress(filesListed, nullptr);
  }

 private:
  int64_t walk(WalkedFolder& folder, int depth);
  int64_t listFolder(const WalkedFolder& folder, const Item& item, WalkedFolder* child, int depth);
  int64_t listFiles(const WalkedFolder& folder, int depth);
  const vxTigerTree::Hash* contentHashOf(const char* diskName, const Item& item);
  void listFileInXml(const char* diskName, int64_t size, const vxTigerTree::Hash* hash,
                     bool onlyThere);
  void leaveOut(const char* why, const char* diskName);
  void writeFolderLine(const char* name, int length, int depth);
  void writeFileLine(const char* name, int length, int64_t size, int depth);
  void reportProgress();
  bool stopping();

  FolderSource* source;
  ByteRun* text;
  IndexFeed* feed;
  vxXmlListWriter* xml;
  vxShareState* record;
  SavedHashes* savedHashes = nullptr;
  bool quiet = false;
  vxShareHashes* workerHashes = nullptr;
  bool onWorkerThread = false;
  vxTigerTree::Hash workerHash{};
  const std::atomic<bool>* cancelled = nullptr;
  vxListProgress progress;
  ByteRun virtualPath;
  ByteRun listPath;   // the XML list's path of the folder walked, UTF-8
  ByteRun localPath;  // the same folder on disk
  int64_t filesListed = 0;
};

void ListBuilder::leaveOut(const char* why, const char* diskName) {
  if (quiet) return;
  virtualPath.appendByte('\0', 1);
  printf("Left out of the file list (%s): %s\\%s\n", why, virtualPath.data, diskName);
  virtualPath.used--;
}

void ListBuilder::writeFolderLine(const char* name, int length, int depth) {
  if (text == nullptr) return;
  text->appendByte('\t', depth);
  text->append(name, length);
  text->append("\r\n", 2);
}

void ListBuilder::writeFileLine(const char* name, int length, int64_t size, int depth) {
  if (text == nullptr) return;
  text->appendByte('\t', depth);
  text->append(name, length);
  text->append("|", 1);
  text->appendDecimal(size);
  text->append("\r\n", 2);
}

// The content hash of a file to list, or null while none is known (the
// share's hashes then queue it for hashing).
const vxTigerTree::Hash* ListBuilder::contentHashOf(const char* diskName, const Item& item) {
  vxShareHashes* hashes = nullptr;
  if (savedHashes == nullptr) hashes = onWorkerThread ? workerHashes : vxShareHashes::current();
  if (hashes == nullptr && savedHashes == nullptr) {
    if (record != nullptr) recordHash(nullptr, &record->hashes);
    return nullptr;
  }
  int64_t folderLength = localPath.used;
  localPath.append("/", 1);
  localPath.append(diskName, static_cast<int64_t>(strlen(diskName)) + 1);
  const vxTigerTree::Hash* hash = nullptr;
  if (savedHashes != nullptr) {
    hash = savedHashes->next();
    if (hash == nullptr) feed->addUnhashedFile(localPath.data, item.size, item.modified);
  } else if (onWorkerThread) {
    bool known = hashes->copyHashForBuild(localPath.data, item.size, item.modified, &workerHash);
    hash = known ? &workerHash : nullptr;
    if (!known) feed->addUnhashedFile(localPath.data, item.size, item.modified);
  } else {
    hash = hashes->hashFor(localPath.data, item.size, item.modified);
  }
  localPath.used = folderLength;
  if (record != nullptr) recordHash(hash, &record->hashes);
  return hash;
}

void ListBuilder::listFileInXml(const char* diskName, int64_t size, const vxTigerTree::Hash* hash,
                                bool onlyThere) {
  char text[base32HashLength + 1];
  if (hash != nullptr) base32FromHash(*hash, text);
  if (xml != nullptr) xml->addFile(diskName, size, hash != nullptr ? text : nullptr);
  if (!onlyThere) return;
  int64_t pathLength = listPath.used;
  listPath.append("/", 1);
  listPath.append(diskName, static_cast<int64_t>(strlen(diskName)) + 1);
  feed->addXmlOnlyFile(listPath.data, hash != nullptr ? text : nullptr);
  listPath.used = pathLength;
}

void ListBuilder::reportProgress() {
  if (!progress || quiet) return;
  // Ended in place, past the used bytes, so that nothing is copied.
  const bool ended = localPath.reserve(1);
  if (ended) localPath.data[localPath.used] = '\0';
  progress(filesListed, ended ? localPath.data : "");
}

// A superseded build's lists are never used: it stops at the next folder.
bool ListBuilder::stopping() {
  if (cancelled == nullptr || !cancelled->load(std::memory_order_relaxed)) return false;
  source->abandon();
  return true;
}

// A walked folder: in the plain list when folder.plain, in the XML list
// when folder.inXml; neither holds anything below a folder it leaves out.

int64_t ListBuilder::walk(WalkedFolder& folder, int depth) {
  if (stopping()) return 0;
  reportProgress();
  if (record != nullptr)
    record->folders.push_back(
        {std::string(localPath.data, static_cast<size_t>(localPath.used)), folder.modified});
  if (folder.opened == WalkedFolder::Opened::unreadable) {
    if (!quiet) printf("Could not read a shared folder: %s\n", strerror(folder.error));
    return 0;
  }
  for (const LeftOut& name : folder.leftOut) leaveOut(name.why, name.name.c_str());
  int64_t total = 0;
  size_t next = 0;
  for (const Item& item : folder.entries.items) {
    if (item.type != ItemType::folder) continue;
    if (stopping()) return total;
    // Released once listed, with everything read below it.
    std::shared_ptr<WalkedFolder> child = std::move(folder.children[next++]);
    source->obtain(child);
    if (record != nullptr) recordFolder(*child, &record->walk);
    total += listFolder(folder, item, child.get(), depth);
  }
  total += listFiles(folder, depth);
  source->listed(folder);
  return total;
}

// One sub-folder and everything below it; the size of the files the plain
// list names there.
int64_t ListBuilder::listFolder(const WalkedFolder& folder, const Item& item, WalkedFolder* child,
                                int depth) {
  const char* diskName = folder.entries.diskName(item);
  switch (child->opened) {
    case WalkedFolder::Opened::vanished:
      return 0;
    case WalkedFolder::Opened::failed:
      if (!quiet) printf("Could not open a shared folder: %s\n", strerror(child->error));
      break;
    case WalkedFolder::Opened::loop:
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
  if (childPlain) {
    writeFolderLine(folder.entries.latinName(item), item.latinLength, depth);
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
  return childPlain ? below : 0;
}

// The files of a folder; the size of those the plain list names.
int64_t ListBuilder::listFiles(const WalkedFolder& folder, int depth) {
  int64_t total = 0;
  for (const Item& item : folder.entries.items) {
    if (item.type != ItemType::file) continue;
    const char* diskName = folder.entries.diskName(item);
    if (diskName[0] == '.') continue;
    bool filePlain = folder.plain && item.plain;
    bool fileXml = folder.inXml && item.xml;
    const vxTigerTree::Hash* hash = filePlain || fileXml ? contentHashOf(diskName, item) : nullptr;
    if (fileXml) listFileInXml(diskName, item.size, hash, !filePlain);
    if (!filePlain) continue;
    const char* latin = folder.entries.latinName(item);
    writeFileLine(latin, item.latinLength, item.size, depth);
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

// The local folder without one trailing "/".
char* folderPath(const char* local) {
  char* path = copyString(local);
  size_t length = strlen(path);
  if (length > 1 && path[length - 1] == '/') path[length - 1] = '\0';
  return path;
}

void releaseListedShares() {
  delete xmlOnlyFiles;
  xmlOnlyFiles = nullptr;
  xmlOnlyHashes.clear();
  if (listedShares == nullptr) return;
  for (void* folder : kovValues(listedShares)) kovFree(folder);
  delete listedShares;
  listedShares = nullptr;
}

bool writeCompressedList(const char* path, const ByteRun& text) {
  int compressedLength = 0;
  kovOwned<char> compressed(
      huffmanEncode(text.data ? text.data : "", static_cast<int>(text.used), &compressedLength));
  if (replaceFileAtomically(path, compressed, compressedLength)) {
    if (ownListPath) kovFree(ownListPath);
    ownListPath = copyString(path);
    return true;
  }
  printf("Could not write the file list %s\n", path);
  return false;
}

// The compression and writing of one build's XML list, on a thread of its
// own: bzip2 takes longer than the walk, and the run loop's thread goes on
// meanwhile. Once the list is in place the build's share state, if any, is
// saved, so that a saved state always names lists that exist. The thread
// touches only what it was handed; the result is taken up on the loop's
// thread (wakeFd, when there is a loop, is written when it is done).
class XmlListJob {
 public:
  XmlListJob(std::string xml, std::string path, int wakeFd, std::unique_ptr<vxShareState> state,
             std::string statePath)
      : text(std::move(xml)),
        target(std::move(path)),
        state(std::move(state)),
        statePath(std::move(statePath)) {
    worker = std::thread([this, wakeFd] {
      std::string compressed;
      if (bzip2Compress(text, &compressed, &cancelled, &failure))
        failure = replaceFileWithBytes(target, compressed, 0644);
      else if (failure == nullptr)
        failure = "superseded";
      std::string().swap(text);
      std::string().swap(compressed);
      if (failure == nullptr && this->state != nullptr && !cancelled.load())
        stateFailure = this->state->save(this->statePath);
      this->state.reset();
      finished.store(true, std::memory_order_release);
      if (wakeFd != -1) {
        uint64_t one = 1;
        // A full counter already wakes the loop.
        (void)!write(wakeFd, &one, sizeof one);
      }
    });
  }
  ~XmlListJob() {
    cancel();
    if (worker.joinable()) worker.join();
  }
  // It stops at its next piece; bzip2 may first finish a block.
  void cancel() { cancelled.store(true); }
  XmlListJob(const XmlListJob&) = delete;
  XmlListJob& operator=(const XmlListJob&) = delete;

  bool done() const { return finished.load(std::memory_order_acquire); }
  // After done(), or it waits: null when the file is in place.
  const char* result() {
    if (worker.joinable()) worker.join();
    return failure;
  }
  const std::string& path() const { return target; }
  // After result(): null, or why the share state was not saved.
  const char* stateResult() const { return stateFailure; }

 private:
  std::string text;
  std::string target;
  std::unique_ptr<vxShareState> state;
  std::string statePath;
  const char* stateFailure = nullptr;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
  const char* failure = nullptr;
  std::thread worker;
};

// Where builds save their share state; empty: nowhere.
std::string shareStatePath;

XmlListJob* xmlJob = nullptr;
// Cancelled jobs not yet ended: a build does not wait for them.
std::vector<XmlListJob*> supersededJobs;
vxRunLoop* listerLoop = nullptr;
int xmlWakeFd = -1;
vxRunLoop::Id xmlWakeWatch = 0;

// Takes up a finished job's list: from here on it is served.
void takeUpXmlList(bool wait) {
  if (xmlJob == nullptr || (!wait && !xmlJob->done())) return;
  const char* failure = xmlJob->result();
  if (failure == nullptr) {
    if (ownXmlListPath) kovFree(ownXmlListPath);
    ownXmlListPath = copyString(xmlJob->path().c_str());
  } else {
    printf("Could not write the XML file list %s: %s\n", xmlJob->path().c_str(), failure);
  }
  if (xmlJob->stateResult() != nullptr)
    printf("Could not save the share state: %s\n", xmlJob->stateResult());
  delete xmlJob;
  xmlJob = nullptr;
}

void takeUpSavedIndex(bool wait);
void takeUpListBuild(bool wait);

// The descriptor is shared by the XML list's job and the saved index's.
void xmlListWoke() {
  uint64_t count = 0;
  if (read(xmlWakeFd, &count, sizeof count) == -1 && errno != EAGAIN)
    printf("Could not read the XML list's wake-up: %s\n", strerror(errno));
  takeUpXmlList(false);
  takeUpSavedIndex(false);
  takeUpListBuild(false);
}

void endSupersededJobs(bool wait) {
  std::erase_if(supersededJobs, [wait](XmlListJob* job) {
    if (!wait && !job->done()) return false;
    delete job;
    return true;
  });
}

// A job still at work is superseded by the new build, and left to end by
// itself; one that is done is taken up first.
void startXmlList(const char* path, std::string text, std::unique_ptr<vxShareState> state) {
  takeUpXmlList(false);
  endSupersededJobs(false);
  if (xmlJob != nullptr) {
    xmlJob->cancel();
    supersededJobs.push_back(xmlJob);
    xmlJob = nullptr;
  }
  xmlJob = new XmlListJob(std::move(text), path, xmlWakeFd, std::move(state), shareStatePath);
}

// The lists of one build: "MyList(N).vxlst" and "files(N).xml.bz2".
char* numberedListPath(const char* myListsDir, const char* name, const char* extension) {
  kovOwned<char> number(formatInt64(listCounter, 10));
  kovOwned<char> stem(concat(myListsDir, name, "(", number.get(), ")"));
  return concat(stem, extension);
}

// A share as a build walks it.
struct ShareRoot {
  std::string name;      // Latin-1
  std::string folder;    // local, without its trailing "/"
  std::string listPath;  // "/" and the name in UTF-8
};

// From now on these are the shares served, with no file that only the XML
// list names yet.
void serveShares(const std::vector<ShareRoot>& roots) {
  releaseListedShares();
  listedShares = new kovHashTable(64);
  xmlOnlyFiles = new kovHashTable(64);
  for (const ShareRoot& root : roots)
    listedShares->put(root.name.c_str(), copyString(root.folder.c_str()));
}

// The shares of the table that can be listed, in its order. The others are
// left out with a log line. The whole table goes into record, when given.
std::vector<ShareRoot> sharesToList(kovHashTable* sharedFolders, vxShareState* record) {
  std::vector<ShareRoot> roots;
  // On the stack: the walk needs each value's key.
  kovHashTable::Enumerator shares(sharedFolders);
  while (shares.hasNext()) {
    const char* local = static_cast<const char*>(shares.next());
    const char* name = shares.currentKey();
    if (record != nullptr) record->shares.emplace_back(name, local);
    if (!isCarriable(name) || name[0] == '\0') {
      printf("Left out of the file list (not a share name the protocol can carry): %s\n", name);
      continue;
    }
    kovOwned<char> folder(folderPath(local));
    kovOwned<char> listName(utf8FromLatin1(name));
    roots.push_back({name, folder.get(), std::string("/") + listName.get()});
  }
  return roots;
}

std::vector<ShareRoot> takeUpShares(kovHashTable* sharedFolders, vxShareState* record) {
  std::vector<ShareRoot> roots = sharesToList(sharedFolders, record);
  serveShares(roots);
  return roots;
}

// Lists the shares through the walker, into the plain list text and the
// XML list when given, and the feed. Without text and XML list it takes
// nothing from the checked allocator.
int64_t listShares(const std::vector<ShareRoot>& roots, ListBuilder* walker, ByteRun* text,
                   vxXmlListWriter* xml, IndexFeed* feed) {
  int64_t total = 0;
  for (const ShareRoot& root : roots) {
    int nameLength = static_cast<int>(root.name.size());
    if (text != nullptr) {
      text->append(root.name.c_str(), nameLength);
      text->append("\r\n", 2);
    }
    feed->addFolder(root.name.c_str(), nameLength);
    if (xml != nullptr) xml->openDirectory(root.listPath.c_str() + 1);
    walker->setVirtualPath(root.name.c_str());
    walker->setListPath(root.listPath.c_str());
    walker->setLocalPath(root.folder.c_str());
    total += walker->listRoot(root.folder.c_str());
    if (xml != nullptr) xml->closeDirectory();
  }
  walker->reportEnd();
  return total;
}

// The index of a start that took up the saved lists, rebuilt from the saved
// state and filled on a thread of its own, and installed on the loop's
// thread (takeUpSavedIndex); wakeFd, when there is a loop, is written when
// done.
class SavedIndexJob {
 public:
  SavedIndexJob(std::unique_ptr<vxShareState> saved, std::vector<ShareRoot> shares, int wakeFd)
      : state(std::move(saved)), roots(std::move(shares)) {
    worker = std::thread([this, wakeFd] {
      SavedFolders folders(state->walk);
      SavedHashes hashes(state->hashes);
      ListBuilder walker(&folders, nullptr, &gathered, nullptr, nullptr);
      walker.replay(&hashes);
      int64_t total = listShares(roots, &walker, nullptr, nullptr, &gathered);
      whole = folders.readWhole() && hashes.readWhole() && total == state->totalBytes;
      if (whole) index->finish();
      state.reset();
      finished.store(true, std::memory_order_release);
      if (wakeFd != -1) {
        uint64_t one = 1;
        // A full counter already wakes the loop.
        (void)!write(wakeFd, &one, sizeof one);
      }
    });
  }
  ~SavedIndexJob() {
    if (worker.joinable()) worker.join();
  }
  SavedIndexJob(const SavedIndexJob&) = delete;
  SavedIndexJob& operator=(const SavedIndexJob&) = delete;

  bool done() const { return finished.load(std::memory_order_acquire); }
  // After done(), or it waits: whether the state read back whole.
  bool readWhole() {
    if (worker.joinable()) worker.join();
    return whole;
  }
  // After readWhole(): the finished index, now the caller's.
  vxShareIndex* takeIndex() { return index.release(); }
  const WorkerFeed& feed() const { return gathered; }

 private:
  std::unique_ptr<vxShareState> state;
  std::vector<ShareRoot> roots;
  std::unique_ptr<vxShareIndex> index = std::make_unique<vxShareIndex>();
  WorkerFeed gathered{index.get()};
  bool whole = false;
  std::atomic<bool> finished{false};
  std::thread worker;
};

SavedIndexJob* savedIndexJob = nullptr;
// Told when the saved state turns out not to read back whole.
std::function<void()> savedIndexUnusable;

void dropSavedIndex() {
  delete savedIndexJob;
  savedIndexJob = nullptr;
  savedIndexUnusable = nullptr;
}

// Installs a finished job's index: from here on searches find the share.
void takeUpSavedIndex(bool wait) {
  if (savedIndexJob == nullptr || (!wait && !savedIndexJob->done())) return;
  std::unique_ptr<SavedIndexJob> job(savedIndexJob);
  savedIndexJob = nullptr;
  std::function<void()> unusable = std::move(savedIndexUnusable);
  savedIndexUnusable = nullptr;
  if (!job->readWhole()) {
    printf("Not using the saved share state (damaged); building the lists\n");
    if (unusable) unusable();
    return;
  }
  vxSearchQuery::installShareIndex(job->takeIndex());
  // Only the lister's tables are filled here; the index is complete.
  DirectFeed tables(nullptr);
  job->feed().handOver(&tables, vxShareHashes::current());
}

bool sameShares(const vxShareState& state, kovHashTable* sharedFolders) {
  size_t next = 0;
  kovHashTable::Enumerator shares(sharedFolders);
  while (shares.hasNext()) {
    const char* local = static_cast<const char*>(shares.next());
    if (next == state.shares.size() || state.shares[next].first != shares.currentKey() ||
        state.shares[next].second != local)
      return false;
    next++;
  }
  return next == state.shares.size();
}

void makeCurrent(char** current, const char* path) {
  if (*current != nullptr) kovFree(*current);
  *current = copyString(path);
}

// One build of the lists on a thread of its own: the walk, the plain list
// (compressed and written), the XML list's text and the share index. The
// loop's thread installs what it made (installListBuild); until then the
// lists and index of the last build serve. Its progress is relayed to the
// loop through wakeFd, at most one wake-up at a time and one in 50 ms.
class ListBuildJob {
 public:
  ListBuildJob(std::vector<ShareRoot> shares, int number, std::string listPath, std::string xmlPath,
               std::unique_ptr<vxShareState> record, vxShareHashes* hashes, bool relayProgress,
               int wakeFd, std::function<void(int64_t)> whenInstalled)
      : roots(std::move(shares)),
        listNumber(number),
        listPath(std::move(listPath)),
        xmlListPath(std::move(xmlPath)),
        record(std::move(record)),
        whenInstalled(std::move(whenInstalled)),
        wakeFd(wakeFd) {
    worker = std::thread([this, hashes, relayProgress] {
      build(hashes, relayProgress);
      finished.store(true, std::memory_order_release);
      wake();
    });
  }
  ~ListBuildJob() {
    cancel();
    if (worker.joinable()) worker.join();
  }
  ListBuildJob(const ListBuildJob&) = delete;
  ListBuildJob& operator=(const ListBuildJob&) = delete;

  void cancel() { cancelled.store(true); }
  bool done() const { return finished.load(std::memory_order_acquire); }
  void join() {
    if (worker.joinable()) worker.join();
  }
  // The latest progress not yet taken, if any (on the loop's thread, when
  // woken).
  bool takeProgress(int64_t* files, std::string* folder) {
    std::lock_guard<std::mutex> lock(progressMutex);
    wakeSent = false;
    if (!progressPending) return false;
    progressPending = false;
    *files = progressFiles;
    folder->swap(progressFolder);
    return true;
  }

  // After join():
  const std::vector<ShareRoot>& shares() const { return roots; }
  int number() const { return listNumber; }
  const std::string& plainListPath() const { return listPath; }
  const std::string& xmlPath() const { return xmlListPath; }
  const char* listFailure() const { return listWriteFailure; }
  int64_t total() const { return totalBytes; }
  int64_t files() const { return filesListed; }
  vxShareIndex* takeIndex() { return index.release(); }
  const WorkerFeed& feed() const { return gathered; }
  std::unique_ptr<vxShareState> takeRecord() { return std::move(record); }
  std::string takeXmlText() { return std::move(xmlText); }
  std::function<void(int64_t)> takeWhenInstalled() { return std::move(whenInstalled); }

 private:
  void build(vxShareHashes* hashes, bool relayProgress) {
    ByteRun text;
    vxXmlListWriter xml(vxXmlListWriter::TextOnly);
    {
      FolderReaders readers(readerThreads());
      ListBuilder walker(&readers, &text, &gathered, &xml, record.get());
      vxListProgress relay;
      if (relayProgress) relay = [this](int64_t files, const char* folder) { post(files, folder); };
      walker.onWorker(hashes, &cancelled, std::move(relay));
      totalBytes = listShares(roots, &walker, &text, &xml, &gathered);
      filesListed = walker.listedFiles();
    }
    if (cancelled.load()) return;
    index->finish();
    std::string block;
    huffmanEncodeText(text.data ? text.data : "", static_cast<int>(text.used), &block);
    listWriteFailure = replaceFileWithBytes(listPath, block, 0600);
    xml.finishText(&xmlText);
  }
  void post(int64_t files, const char* folder) {
    // The end is told by the install.
    if (folder == nullptr) return;
    bool wakeNow = false;
    {
      std::lock_guard<std::mutex> lock(progressMutex);
      progressPending = true;
      progressFiles = files;
      progressFolder = folder;
      // Not at every folder: the loop would wake as soon as it took the last
      // report.
      auto now = std::chrono::steady_clock::now();
      if (!wakeSent && now - lastWake >= kProgressWakeInterval) {
        wakeSent = true;
        lastWake = now;
        wakeNow = true;
      }
    }
    if (wakeNow) wake();
  }
  void wake() {
    if (wakeFd == -1) return;
    uint64_t one = 1;
    // A full counter already wakes the loop.
    (void)!write(wakeFd, &one, sizeof one);
  }

  std::vector<ShareRoot> roots;
  int listNumber;
  std::string listPath;
  std::string xmlListPath;
  std::unique_ptr<vxShareState> record;
  std::function<void(int64_t)> whenInstalled;
  int wakeFd;
  std::unique_ptr<vxShareIndex> index = std::make_unique<vxShareIndex>();
  WorkerFeed gathered{index.get()};
  std::string xmlText;
  const char* listWriteFailure = nullptr;
  int64_t totalBytes = 0;
  int64_t filesListed = 0;
  static constexpr std::chrono::milliseconds kProgressWakeInterval{50};
  std::chrono::steady_clock::time_point lastWake{};
  std::mutex progressMutex;
  bool progressPending = false;
  bool wakeSent = false;
  int64_t progressFiles = 0;
  std::string progressFolder;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
  std::thread worker;
};

ListBuildJob* listBuildJob = nullptr;
// Superseded builds not yet ended: a new build does not wait for them.
std::vector<ListBuildJob*> supersededBuilds;

void endSupersededBuilds(bool wait) {
  std::erase_if(supersededBuilds, [wait](ListBuildJob* job) {
    if (!wait && !job->done()) return false;
    delete job;
    return true;
  });
}

// A build still at work is left to end by itself; its lists are never used.
void supersedeListBuild() {
  endSupersededBuilds(false);
  if (listBuildJob == nullptr) return;
  listBuildJob->cancel();
  supersededBuilds.push_back(listBuildJob);
  listBuildJob = nullptr;
}

void dropListBuilds() {
  delete listBuildJob;
  listBuildJob = nullptr;
  endSupersededBuilds(true);
}

// From here on the build's lists and index serve.
void installListBuild(std::unique_ptr<ListBuildJob> job) {
  job->join();
  // An index still being rebuilt from a saved state is older still.
  dropSavedIndex();
  serveShares(job->shares());
  vxShareHashes* hashes = vxShareHashes::current();
  if (hashes != nullptr) hashes->endListBuild();
  vxSearchQuery::installShareIndex(job->takeIndex());
  // Only the lister's tables are filled here; the index is complete.
  DirectFeed tables(nullptr);
  job->feed().handOver(&tables, hashes);
  std::unique_ptr<vxShareState> record = job->takeRecord();
  const std::string& path = job->plainListPath();
  if (job->listFailure() == nullptr) {
    makeCurrent(&ownListPath, path.c_str());
  } else {
    printf("Could not write the file list %s: %s\n", path.c_str(), job->listFailure());
    record.reset();
  }
  if (record != nullptr) {
    record->listNumber = job->number();
    record->totalBytes = job->total();
  }
  startXmlList(job->xmlPath().c_str(), job->takeXmlText(), std::move(record));
  if (listProgress) listProgress(job->files(), nullptr);
  printf("Done Creating File List\n");
  std::function<void(int64_t)> whenInstalled = job->takeWhenInstalled();
  if (whenInstalled) whenInstalled(job->total());
}

// On the loop's thread: the build's progress, and the build once done.
void takeUpListBuild(bool wait) {
  endSupersededBuilds(false);
  if (listBuildJob == nullptr) return;
  int64_t files = 0;
  std::string folder;
  if (listBuildJob->takeProgress(&files, &folder) && listProgress)
    listProgress(files, folder.c_str());
  if (!wait && !listBuildJob->done()) return;
  std::unique_ptr<ListBuildJob> job(listBuildJob);
  listBuildJob = nullptr;
  installListBuild(std::move(job));
}

// The start of every build: the next list number, a build still under
// way superseded, and the share state to record, if any.
std::unique_ptr<vxShareState> beginBuild() {
  printf("Creating File List\n");
  listCounter++;
  supersedeListBuild();
  std::unique_ptr<vxShareState> record;
  if (!shareStatePath.empty()) {
    // The saved state names the lists of an earlier build until this one's
    // are in place.
    if (unlink(shareStatePath.c_str()) != 0 && errno != ENOENT)
      printf("Could not remove the share state: %s\n", strerror(errno));
    record = std::make_unique<vxShareState>();
  }
  vxShareHashes* hashes = vxShareHashes::current();
  if (hashes != nullptr) hashes->beginListBuild();
  return record;
}

}  // namespace

int64_t createFileList(const char* myListsDir, kovHashTable* sharedFolders) {
  kovAssert(myListsDir != NULL && sharedFolders != NULL);
  std::unique_ptr<vxShareState> record = beginBuild();
  kovOwned<char> path(numberedListPath(myListsDir, "MyList", ".vxlst"));
  kovOwned<char> xmlPath(numberedListPath(myListsDir, "files", ".xml.bz2"));

  // An index still being rebuilt from a saved state would be stale.
  dropSavedIndex();
  ByteRun text;
  vxXmlListWriter xml(vxXmlListWriter::TextOnly);
  vxShareIndex* index = new vxShareIndex();
  std::vector<ShareRoot> roots = takeUpShares(sharedFolders, record.get());
  vxShareHashes* hashes = vxShareHashes::current();
  int64_t total = 0;
  {
    FolderReaders readers(readerThreads());
    DirectFeed feed(index);
    ListBuilder walker(&readers, &text, &feed, &xml, record.get());
    walker.reportTo(listProgress);
    total = listShares(roots, &walker, &text, &xml, &feed);
  }
  if (hashes != nullptr) hashes->endListBuild();
  index->finish();
  vxSearchQuery::installShareIndex(index);
  if (!writeCompressedList(path, text)) record.reset();
  if (record != nullptr) {
    record->listNumber = listCounter;
    record->totalBytes = total;
  }
  std::string xmlText;
  xml.finishText(&xmlText);
  startXmlList(xmlPath, std::move(xmlText), std::move(record));
  printf("Done Creating File List\n");
  return total;
}

void startFileListBuild(const char* myListsDir, kovHashTable* sharedFolders,
                        std::function<void(int64_t total)> whenInstalled) {
  kovAssert(myListsDir != NULL && sharedFolders != NULL);
  if (listerLoop == nullptr) {
    int64_t total = createFileList(myListsDir, sharedFolders);
    if (whenInstalled) whenInstalled(total);
    return;
  }
  std::unique_ptr<vxShareState> record = beginBuild();
  kovOwned<char> path(numberedListPath(myListsDir, "MyList", ".vxlst"));
  kovOwned<char> xmlPath(numberedListPath(myListsDir, "files", ".xml.bz2"));
  std::vector<ShareRoot> roots = sharesToList(sharedFolders, record.get());
  // The worker writes the plain list where it is.
  makeDirs(myListsDir);
  listBuildJob =
      new ListBuildJob(std::move(roots), listCounter, path.get(), xmlPath.get(), std::move(record),
                       vxShareHashes::current(), static_cast<bool>(listProgress), xmlWakeFd,
                       std::move(whenInstalled));
}

bool waitForFileList() {
  bool pending = listBuildJob != nullptr;
  takeUpListBuild(true);
  return pending;
}

void abandonFileListBuilds() { dropListBuilds(); }

vxSavedLists takeUpSavedLists(const char* myListsDir, kovHashTable* sharedFolders, int64_t* total,
                              std::function<void()> whenUnusable) {
  kovAssert(myListsDir != NULL && sharedFolders != NULL && total != NULL);
  if (shareStatePath.empty()) return vxSavedLists::none;
  auto state = std::make_unique<vxShareState>();
  const char* unusable = state->load(shareStatePath);
  if (unusable == vxShareState::kMissing) return vxSavedLists::none;
  if (unusable == nullptr && !sameShares(*state, sharedFolders))
    unusable = "the shared folders are others";
  int previousCounter = listCounter;
  listCounter = state->listNumber;
  kovOwned<char> path(numberedListPath(myListsDir, "MyList", ".vxlst"));
  kovOwned<char> xmlPath(numberedListPath(myListsDir, "files", ".xml.bz2"));
  if (unusable == nullptr && (access(path, R_OK) != 0 || access(xmlPath, R_OK) != 0))
    unusable = "its lists are gone";
  if (unusable != nullptr) {
    printf("Not using the saved share state (%s); building the lists\n", unusable);
    listCounter = previousCounter;
    return vxSavedLists::none;
  }
  dropSavedIndex();
  makeCurrent(&ownListPath, path);
  makeCurrent(&ownXmlListPath, xmlPath);
  *total = state->totalBytes;
  std::string changed;
  bool unchanged = state->foldersUnchanged(&changed);
  std::vector<ShareRoot> roots = takeUpShares(sharedFolders, nullptr);
  savedIndexUnusable = std::move(whenUnusable);
  savedIndexJob = new SavedIndexJob(std::move(state), std::move(roots), xmlWakeFd);
  if (unchanged) {
    printf("Took up the saved file lists\n");
    return vxSavedLists::unchanged;
  }
  printf("Took up the saved file lists; the share changed since (%s)\n", changed.c_str());
  return vxSavedLists::changed;
}

bool waitForSavedIndex() {
  bool pending = savedIndexJob != nullptr;
  takeUpSavedIndex(true);
  return pending && vxSearchQuery::currentShareIndex() != nullptr;
}

void setShareStatePath(const char* path) { shareStatePath = path != nullptr ? path : ""; }

int64_t sharedBytesIn(const char* folder, bool* allReadable) {
  kovAssert(folder != NULL && allReadable != NULL);
  int fd = openFolder(folder);
  if (fd == -1) return 0;
  SizeWalker walker(folder, allReadable);
  return walker.walkRoot(fd);
}

namespace {

// Hands a listed file's local path to the caller when it is still a regular
// file, with its size on disk.
bool regularFileAt(kovOwned<char>* local, char** localPath, int64_t* size) {
  struct stat status;
  if (stat(local->get(), &status) == -1 || !S_ISREG(status.st_mode)) return false;
  *localPath = local->release();
  *size = static_cast<int64_t>(status.st_size);
  return true;
}

}  // namespace

bool sharedFileForPath(const char* virtualPath, char** localPath, int64_t* size) {
  kovAssert(virtualPath != NULL && localPath != NULL && size != NULL);
  vxShareIndex* index = vxSearchQuery::currentShareIndex();
  int64_t listedSize = 0;
  if (index == nullptr || listedShares == nullptr || !index->findFile(virtualPath, &listedSize))
    return false;
  const char* firstSeparator = strchr(virtualPath, '\\');
  if (firstSeparator == nullptr) return false;
  kovOwned<char> share(copyBeforeChar(virtualPath, '\\'));
  if (!listedShares->contains(share)) return false;
  const char* root = static_cast<const char*>(listedShares->get(share));

  // Every listed name was UTF-8 on disk and holds no backslash, so the
  // components map back one to one.
  const char* rest = firstSeparator + 1;
  kovOwned<char> local(copyString(root));
  for (;;) {
    const char* end = strchr(rest, '\\');
    int length = end ? static_cast<int>(end - rest) : static_cast<int>(strlen(rest));
    kovOwned<char> latinComponent(copyRange(rest, length));
    kovOwned<char> component(utf8FromLatin1(latinComponent));
    if (length == 0 || streqv(component, ".") || streqv(component, "..")) return false;
    local.reset(concat(local.get(), "/", component.get()));
    if (end == nullptr) break;
    rest = end + 1;
  }
  return regularFileAt(&local, localPath, size);
}

namespace {

// A file that only the XML list names: its path there is the share's name in
// UTF-8 and then the names on disk.
bool xmlOnlyFileForListPath(const char* listPath, char** localPath, int64_t* size) {
  if (xmlOnlyFiles == nullptr || listedShares == nullptr || !xmlOnlyFiles->contains(listPath))
    return false;
  const char* afterShare = strchr(listPath + 1, '/');
  if (afterShare == nullptr) return false;
  kovOwned<char> shareName(copyRange(listPath + 1, static_cast<int>(afterShare - listPath - 1)));
  bool exact = false;
  kovOwned<char> share(latin1FromUtf8(shareName, &exact));
  if (!exact || !listedShares->contains(share)) return false;
  const char* root = static_cast<const char*>(listedShares->get(share));
  kovOwned<char> local(concat(root, afterShare));
  return regularFileAt(&local, localPath, size);
}

}  // namespace

bool sharedFileForListPath(const char* listPath, char** localPath, int64_t* size) {
  kovAssert(listPath != NULL && localPath != NULL && size != NULL);
  if (listPath[0] != '/') return false;
  bool exact = false;
  kovOwned<char> latin1(latin1FromUtf8(listPath + 1, &exact));
  for (char* c = latin1.get(); *c; c++) {
    if (*c == '\\') exact = false;
    if (*c == '/') *c = '\\';
  }
  return (exact && sharedFileForPath(latin1, localPath, size)) ||
         xmlOnlyFileForListPath(listPath, localPath, size);
}

void setFileListProgress(vxListProgress progress) { listProgress = std::move(progress); }

void setFileListReaderThreads(int threads) { walkThreads = threads < 0 ? -1 : threads; }

void setFileListerRunLoop(vxRunLoop* loop) {
  if (listerLoop != nullptr) {
    listerLoop->removeWatch(xmlWakeWatch);
    xmlWakeWatch = 0;
    // A job that would still write to the descriptor ends first.
    dropSavedIndex();
    dropListBuilds();
    takeUpXmlList(true);
    endSupersededJobs(true);
    if (close(xmlWakeFd) != 0) printf("Could not close a descriptor: %s\n", strerror(errno));
    xmlWakeFd = -1;
  }
  listerLoop = loop;
  if (loop == nullptr) return;
  xmlWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (xmlWakeFd == -1) {
    printf("Could not make the XML list's wake-up: %s\n", strerror(errno));
    listerLoop = nullptr;
    return;
  }
  xmlWakeWatch = loop->watchDescriptor(xmlWakeFd, vxRunLoop::kReadable, [](int) { xmlListWoke(); });
}

bool waitForXmlList() {
  bool pending = xmlJob != nullptr;
  takeUpXmlList(true);
  return pending && ownXmlListPath != nullptr;
}

void releaseFileLister() {
  listProgress = nullptr;
  dropSavedIndex();
  dropListBuilds();
  shareStatePath.clear();
  delete xmlJob;
  xmlJob = nullptr;
  endSupersededJobs(true);
  if (ownListPath) kovFree(ownListPath);
  ownListPath = nullptr;
  if (ownXmlListPath) kovFree(ownXmlListPath);
  ownXmlListPath = nullptr;
  releaseListedShares();
  listCounter = 0;
}

namespace {

// The local file that the current lists name with this hash, whatever its
// hash is now.
bool listedFileForHash(const vxTigerTree::Hash& hash, char** localPath, int64_t* size) {
  vxShareIndex* index = vxSearchQuery::currentShareIndex();
  if (index != nullptr) {
    kovLinkedList found;
    if (index->searchHash(hash, 1, &found) == 1) {
      kovOwned<char> entry(static_cast<char*>(found.removeAt(0)));
      char* bar = strrchr(entry.get(), '|');
      if (bar != nullptr) *bar = '\0';
      if (sharedFileForPath(entry.get(), localPath, size)) return true;
    }
  }
  char text[base32HashLength + 1];
  base32FromHash(hash, text);
  auto onlyXml = xmlOnlyHashes.find(text);
  return onlyXml != xmlOnlyHashes.end() &&
         sharedFileForListPath(onlyXml->second.c_str(), localPath, size);
}

int64_t modifiedNanoseconds(const char* localPath) {
  struct stat status;
  if (stat(localPath, &status) == -1) return -1;
  return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

}  // namespace

bool sharedFileForHash(const char* base32, char** localPath, int64_t* size) {
  kovAssert(base32 != NULL && localPath != NULL && size != NULL);
  vxShareHashes* hashes = vxShareHashes::current();
  vxTigerTree::Hash hash;
  if (hashes == nullptr || !hashFromBase32(base32, &hash)) return false;
  char* local = nullptr;
  int64_t length = 0;
  if (!listedFileForHash(hash, &local, &length)) return false;
  kovOwned<char> found(local);
  // A file changed since it was hashed no longer has this hash.
  const vxTigerTree::Hash* now = hashes->knownHash(local, length, modifiedNanoseconds(local));
  if (now == nullptr || *now != hash) return false;
  *localPath = found.release();
  *size = length;
  return true;
}

bool sharedLeavesForHash(const char* base32, std::vector<uint8_t>* nodes) {
  kovAssert(base32 != NULL && nodes != NULL);
  char* local = nullptr;
  int64_t size = 0;
  if (!sharedFileForHash(base32, &local, &size)) return false;
  kovOwned<char> found(local);
  return vxShareHashes::current()->nodesFor(local, size, modifiedNanoseconds(local), nodes);
}
