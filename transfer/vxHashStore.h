#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vxTigerTree.h"

// The content hashes of shared files, kept across runs in one file of the
// data folder. An entry is valid for a local path while the file keeps the
// size and modification time it had when it was hashed, so a restart or a
// list rebuild hashes only new or changed files.
//
// The file is written whole and atomically. Its layout, in the machine's
// byte order: "VXHS", a 32-bit version, a 64-bit entry count, then per entry
// a 32-bit path length, the path, the 64-bit size, the 64-bit modification
// time in nanoseconds, the 24-byte root, the 64-bit block size of the kept
// level and a 32-bit node count followed by the nodes. The kept level's
// nodes stay in the file and are read when asked for, so memory holds only
// roots; nodes of entries added since the last save are held until it.
class vxHashStore {
 public:
  static constexpr uint32_t version = 1;

  struct Entry {
    int64_t size;
    int64_t modified;
    vxTigerTree::Hash root;
    int64_t blockSize;
    uint32_t nodeCount;
    // Where the nodes start in the saved file, or -1 while they are held
    // in `nodes`.
    int64_t nodesOffset;
    std::vector<uint8_t> nodes;
    bool seen;
  };

  explicit vxHashStore(const char* storePath);
  ~vxHashStore();
  vxHashStore(const vxHashStore&) = delete;
  vxHashStore& operator=(const vxHashStore&) = delete;

  // Reads the store file. A missing file is an empty store. A damaged file
  // keeps the entries before the damage, one from a newer version keeps
  // none; both with a log line. Returns the number of entries read.
  size_t load();
  // The same on a thread of its own, so that a large store does not hold
  // up a start: every other call waits for it to be done first.
  void loadInBackground();
  // Parses a store image (the file's bytes), as load() does.
  size_t loadFrom(const uint8_t* data, size_t length);
  // Writes the store when it changed; false (with a log line) when it could
  // not be written, and the old file stays as it was.
  bool save();

  // The entry for the file at this size and time, or null when there is
  // none or the file changed since. Marks the entry as seen.
  const Entry* find(const std::string& localPath, int64_t size, int64_t modified);
  void put(const std::string& localPath, int64_t size, int64_t modified,
           const vxTigerTree::Hash& root, int64_t blockSize, std::vector<uint8_t> nodes);
  // The kept level's nodes of an entry; false when they cannot be read.
  bool nodesOf(const Entry& entry, std::vector<uint8_t>* nodes) const;

  // Around a list build: entries that no find() or put() touched in
  // between are dropped by endSweep(), so removed files leave the store.
  void beginSweep();
  void endSweep();

  size_t size() const {
    finishLoading();
    return entries_.size();
  }
  const std::string& path() const { return path_; }

 private:
  void reopen();
  size_t parse(const uint8_t* data, size_t length);
  void finishLoading() const;

  std::string path_;
  std::unordered_map<std::string, Entry> entries_;
  int fd_ = -1;
  bool dirty_ = false;
  // Touches the members above until joined.
  mutable std::thread loader_;
};
