#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "vxHashStore.h"
#include "vxHasher.h"
#include "vxRunLoop.h"
#include "vxTigerTree.h"

// The content hashes of the own share: the store of known hashes, the
// hasher for new and changed files, and the rule for rebuilding the own
// lists as hashes arrive. The list builder asks for each file's hash; a
// file without one is listed without it and queued for hashing. While
// files are hashed the lists are rebuilt at most once every 30 s, and at
// once when the last file is done, so that every hashed file appears with
// its hash.
class vxShareHashes {
 public:
  static constexpr int rebuildIntervalMs = 30000;

  struct Progress {
    int64_t filesLeft;
    int64_t bytesDone;
    int64_t bytesTotal;
    // Seconds until done at the speed so far, or -1 while unknown.
    int64_t secondsLeft;
  };

  // rebuildLists is called on the loop's thread when new hashes should
  // reach the lists.
  vxShareHashes(vxRunLoop* loop, const char* storePath, int threads,
                std::function<void()> rebuildLists);
  ~vxShareHashes();
  vxShareHashes(const vxShareHashes&) = delete;
  vxShareHashes& operator=(const vxShareHashes&) = delete;

  // The one the list builder consults, or null (then lists carry no
  // hashes). Not owned.
  static vxShareHashes* current();
  static void setCurrent(vxShareHashes* hashes);

  // Around one build of the own lists: files not asked for in between
  // leave the store.
  void beginListBuild();
  void endListBuild();
  // The hash of a file as the build found it on disk, or null while it has
  // none (it is then queued for hashing, once).
  const vxTigerTree::Hash* hashFor(const char* localPath, int64_t size, int64_t modified);
  // The hash the store holds for a file as it is on disk, or null; unlike
  // hashFor it queues nothing.
  const vxTigerTree::Hash* knownHash(const char* localPath, int64_t size, int64_t modified);
  // The lookup of hashFor for a build on a worker thread: copies the hash
  // into *hash and queues nothing (the build hands its unhashed files to
  // hashFor once it is installed). The only call another thread may make.
  bool copyHashForBuild(const char* localPath, int64_t size, int64_t modified,
                        vxTigerTree::Hash* hash);
  // The kept level's nodes of a listed file, for peers that ask for them;
  // an entry of an older store that keeps a lower level is raised to it.
  bool nodesFor(const char* localPath, int64_t size, int64_t modified, std::vector<uint8_t>* nodes);

  bool hashing() const { return hasher_.busy(); }
  Progress progress() const;
  // Files hashed (or found unreadable) since this object was made: a change
  // tells that a round of hashing ran, however short.
  int64_t filesDone() const { return filesDone_; }

  // "hashing N files, X of Y MB, ETA <duration>", as both programs show it.
  static std::string progressLine(const Progress& progress);

 private:
  void received(vxHasher::Result& result);
  void scheduleRebuild();
  void rebuildNow();
  static int64_t nowMs();

  vxRunLoop* loop_;
  // Guards store_: a list build looks up hashes from its own thread.
  std::mutex storeMutex_;
  vxHashStore store_;
  vxHasher hasher_;
  std::function<void()> rebuildLists_;
  std::unordered_set<std::string> queued_;
  vxRunLoop::Id rebuildTimer_ = 0;
  int64_t lastRebuildMs_ = 0;
  int64_t hashingSinceMs_ = 0;
  bool hashedSinceRebuild_ = false;
  int64_t filesDone_ = 0;
};
