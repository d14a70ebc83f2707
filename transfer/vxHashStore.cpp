/*
 * Maps local paths to the hashes of their files and mirrors that table in one file on disk.
 * parse() rebuilds the table from an image of the file and save() writes it back whole; in
 * between, find(), put() and the sweep work on the table, and dirty_ records that it has to be
 * written. Nodes of saved entries are read through fd_ at their nodesOffset, so fd_ must be open
 * on the very file those offsets were computed for. A background load uses the same members
 * without a lock, so calls that touch them join it first through finishLoading().
 */
#include "vxHashStore.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "vxLog.h"

namespace {

const char magic[4] = {'V', 'X', 'H', 'S'};
// Stores written before the kept level had its larger blocks hold levels of
// up to 64 KiB of nodes (they are raised when served); no path is longer
// than the system allows.
constexpr uint32_t maxNodes = 64 * 1024 / vxTigerTree::hashBytes;
constexpr uint32_t maxPathLength = 4096;

// Walks an image from front to back without reading past its end. at_ never exceeds length_, so
// length_ - at_ cannot wrap, whereas at_ + count could for a huge count. A call that returns false
// leaves the position where it was.
class Reader {
 public:
  Reader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  template <typename T>
  bool take(T* value) {
    if (length_ - at_ < sizeof(T)) return false;
    memcpy(value, data_ + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool takeBytes(void* out, size_t count) {
    if (length_ - at_ < count) return false;
    memcpy(out, data_ + at_, count);
    at_ += count;
    return true;
  }
  bool skip(size_t count) {
    if (length_ - at_ < count) return false;
    at_ += count;
    return true;
  }
  size_t offset() const { return at_; }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t at_ = 0;
};

template <typename T>
void append(std::vector<uint8_t>& out, const T& value) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// pread may return fewer bytes than asked for, hence the loop. Reaching the end of the file before
// count bytes are in is a failure.
bool readAllAt(int fd, void* out, size_t count, int64_t offset) {
  uint8_t* into = static_cast<uint8_t*>(out);
  while (count > 0) {
    ssize_t got = pread(fd, into, count, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    count -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

}  // namespace

vxHashStore::vxHashStore(const char* storePath) : path_(storePath) {}

vxHashStore::~vxHashStore() {
  // The loader may still be using fd_, and destroying a std::thread that was not joined ends the
  // program. Changes are not saved here; that takes a call to save() beforehand.
  finishLoading();
  if (fd_ >= 0 && close(fd_) != 0)
    vxLog(vxLogLevel::error, "Could not close %s: %s", path_.c_str(), strerror(errno));
}

void vxHashStore::reopen() {
  if (fd_ >= 0 && close(fd_) != 0)
    vxLog(vxLogLevel::error, "Could not close %s: %s", path_.c_str(), strerror(errno));
  fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file is normal before the first save, so it is not logged. fd_ is -1 after either
  // kind of failure.
  if (fd_ < 0 && errno != ENOENT)
    vxLog(vxLogLevel::error, "Could not open the hash store %s: %s", path_.c_str(),
          strerror(errno));
}

size_t vxHashStore::load() {
  finishLoading();
  entries_.clear();
  dirty_ = false;
  reopen();
  if (fd_ < 0) return 0;
  char* data = nullptr;
  int64_t length = readWholeFile(&data, path_.c_str());
  size_t count = 0;
  if (length > 0)
    count = loadFrom(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length));
  if (data) kovFree(data);
  return count;
}

void vxHashStore::loadInBackground() {
  finishLoading();
  entries_.clear();
  dirty_ = false;
  // The whole file read with plain reads: the checked allocator serves the
  // loop's thread only.
  loader_ = std::thread([this] {
    reopen();
    if (fd_ < 0) return;
    struct stat status;
    if (fstat(fd_, &status) != 0 || status.st_size <= 0) return;
    std::vector<uint8_t> image(static_cast<size_t>(status.st_size));
    if (!readAllAt(fd_, image.data(), image.size(), 0)) {
      vxLog(vxLogLevel::error, "Could not read the hash store %s: %s", path_.c_str(),
            strerror(errno));
      return;
    }
    // Calls parse() rather than loadFrom(), which would make this thread join itself.
    parse(image.data(), image.size());
  });
}

void vxHashStore::finishLoading() const {
  if (loader_.joinable()) loader_.join();
}

size_t vxHashStore::loadFrom(const uint8_t* data, size_t length) {
  finishLoading();
  return parse(data, length);
}

size_t vxHashStore::parse(const uint8_t* data, size_t length) {
  entries_.clear();
  Reader reader(data, length);
  char head[4];
  uint32_t fileVersion = 0;
  uint64_t declared = 0;
  if (!reader.takeBytes(head, 4) || memcmp(head, magic, 4) != 0 || !reader.take(&fileVersion) ||
      !reader.take(&declared)) {
    vxLog(vxLogLevel::warning, "The hash store %s is damaged; hashing the share again",
          path_.c_str());
    // Makes the next save() replace the unusable file even if no entry is put.
    dirty_ = true;
    return 0;
  }
  if (fileVersion != version) {
    vxLog(vxLogLevel::warning,
          "The hash store %s was written by another version (%u); hashing the share again",
          path_.c_str(), fileVersion);
    dirty_ = true;
    return 0;
  }
  // Room for every entry the image can hold, so that the table is not
  // rehashed as a large store loads.
  size_t smallestEntry = 4 + 1 + 8 + 8 + vxTigerTree::hashBytes * 2 + 8 + 4;
  // The declared count comes from the file and may be far too large, so the image's length caps
  // it. With 24-byte hashes the smallest entry takes 81 bytes, so an image of 8100 bytes reserves
  // room for at most 100 entries whatever it declares.
  entries_.reserve(static_cast<size_t>(std::min<uint64_t>(declared, length / smallestEntry)));
  for (uint64_t i = 0; i < declared; i++) {
    uint32_t pathLength = 0;
    std::string path;
    Entry entry{};
    // The length is checked before the resize, so a damaged one cannot ask for more than 4096
    // bytes.
    bool whole = reader.take(&pathLength) && pathLength > 0 && pathLength <= maxPathLength;
    if (whole) {
      path.resize(pathLength);
      whole = reader.takeBytes(path.data(), pathLength);
    }
    whole = whole && reader.take(&entry.size) && reader.take(&entry.modified) &&
            reader.takeBytes(entry.root.data(), entry.root.size()) &&
            reader.take(&entry.blockSize) && reader.take(&entry.nodeCount);
    // At 24 bytes a node, maxNodes comes to 2730, so nodeBytes below stays within 65520 for an
    // accepted entry.
    whole = whole && entry.size >= 0 && entry.nodeCount >= 1 && entry.nodeCount <= maxNodes &&
            vxTigerTree::isLevelOf(entry.size, entry.blockSize, entry.nodeCount);
    entry.nodesOffset = static_cast<int64_t>(reader.offset());
    size_t nodeBytes = size_t{entry.nodeCount} * vxTigerTree::hashBytes;
    whole = whole && reader.skip(nodeBytes);
    // An image that is not the open store file keeps its nodes in memory.
    if (whole && fd_ < 0) {
      entry.nodes.assign(data + entry.nodesOffset, data + entry.nodesOffset + nodeBytes);
      entry.nodesOffset = -1;
    }
    // Entries vary in length, so the start of the next one is unknown after a bad one and reading
    // has to stop. What was read before stays usable.
    if (!whole) {
      vxLog(vxLogLevel::warning,
            "The hash store %s is damaged after %zu entries; hashing the rest again", path_.c_str(),
            entries_.size());
      dirty_ = true;
      break;
    }
    // If a path occurs twice, the later entry wins.
    entries_[path] = std::move(entry);
  }
  return entries_.size();
}

bool vxHashStore::save() {
  finishLoading();
  if (!dirty_) return true;
  std::vector<uint8_t> image(magic, magic + 4);
  append(image, version);
  append(image, static_cast<uint64_t>(entries_.size()));
  std::vector<int64_t> offsets;
  offsets.reserve(entries_.size());
  std::vector<uint8_t> nodes;
  for (auto& [path, entry] : entries_) {
    append(image, static_cast<uint32_t>(path.size()));
    image.insert(image.end(), path.begin(), path.end());
    append(image, entry.size);
    append(image, entry.modified);
    image.insert(image.end(), entry.root.begin(), entry.root.end());
    append(image, entry.blockSize);
    append(image, entry.nodeCount);
    // The image starts at byte 0 of the file, so its size here is the file offset of this entry's
    // nodes. The header takes 16 bytes; a first entry with a 10-byte path adds 66 before its
    // nodes, which then start at 82.
    offsets.push_back(static_cast<int64_t>(image.size()));
    // Nodes saved earlier are read from the old file, so this must come before the replacement. On
    // failure the table and dirty_ are unchanged and a later save() tries again.
    if (!nodesOf(entry, &nodes)) {
      vxLog(vxLogLevel::error, "Could not read the hashes of %s from %s", path.c_str(),
            path_.c_str());
      return false;
    }
    image.insert(image.end(), nodes.begin(), nodes.end());
  }
  if (!replaceFileAtomically(path_.c_str(), image.data(), static_cast<int64_t>(image.size()))) {
    vxLog(vxLogLevel::error, "Could not save the hash store %s", path_.c_str());
    return false;
  }
  // The old descriptor still refers to the replaced file, where the new offsets do not apply.
  reopen();
  size_t i = 0;
  // The map was not changed since the first loop, so it is walked in the same order and each
  // offset meets its own entry.
  for (auto& [path, entry] : entries_) {
    entry.nodesOffset = offsets[i++];
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(entry.nodes);
  }
  dirty_ = false;
  return true;
}

const vxHashStore::Entry* vxHashStore::find(const std::string& localPath, int64_t size,
                                            int64_t modified) {
  finishLoading();
  auto found = entries_.find(localPath);
  if (found == entries_.end()) return nullptr;
  Entry& entry = found->second;
  // A stale entry is left in the table but not marked as seen: put() replaces it, or endSweep()
  // drops it.
  if (entry.size != size || entry.modified != modified) return nullptr;
  entry.seen = true;
  // The pointer survives put() calls for other paths, since the map does not move its elements,
  // but not the entry's removal or a new load.
  return &entry;
}

void vxHashStore::put(const std::string& localPath, int64_t size, int64_t modified,
                      const vxTigerTree::Hash& root, int64_t blockSize,
                      std::vector<uint8_t> nodes) {
  finishLoading();
  uint32_t count = static_cast<uint32_t>(nodes.size() / vxTigerTree::hashBytes);
  // The offset of -1 says the nodes are in memory until the next save(). Being marked as seen
  // keeps a new entry through a sweep already under way.
  Entry entry{size, modified, root, blockSize, count, -1, std::move(nodes), true};
  entries_[localPath] = std::move(entry);
  dirty_ = true;
}

bool vxHashStore::nodesOf(const Entry& entry, std::vector<uint8_t>* nodes) const {
  finishLoading();
  if (entry.nodesOffset < 0) {
    *nodes = entry.nodes;
    return true;
  }
  nodes->resize(size_t{entry.nodeCount} * vxTigerTree::hashBytes);
  return fd_ >= 0 && readAllAt(fd_, nodes->data(), nodes->size(), entry.nodesOffset);
}

void vxHashStore::beginSweep() {
  finishLoading();
  for (auto& [path, entry] : entries_) entry.seen = false;
}

void vxHashStore::endSweep() {
  finishLoading();
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.seen) {
      ++it;
    } else {
      // erase() returns the next element, so the walk goes on without using the invalid iterator.
      it = entries_.erase(it);
      dirty_ = true;
    }
  }
}
