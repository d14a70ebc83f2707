/*
 * Answers hash lookups from a store, queues files it does not know for hashing, and decides when
 * newly stored hashes call for a rebuild of the lists. A miss in hashFor goes to the hasher, whose
 * result comes back through received into the store and may then trigger the rebuild callback. The
 * mutex covers the store alone; the queue set, the timer and the counters are used without it and
 * so belong to the loop's thread.
 */
#include "vxShareHashes.h"

#include <chrono>

#include "kovOwned.h"
#include "kovStrings.h"

namespace {
vxShareHashes* theShareHashes = nullptr;
}

vxShareHashes* vxShareHashes::current() { return theShareHashes; }
void vxShareHashes::setCurrent(vxShareHashes* hashes) { theShareHashes = hashes; }

vxShareHashes::vxShareHashes(vxRunLoop* loop, const char* storePath, int threads,
                             std::function<void()> rebuildLists)
    : loop_(loop),
      store_(storePath),
      hasher_(loop, threads, [this](vxHasher::Result& result) { received(result); }),
      rebuildLists_(std::move(rebuildLists)) {
  store_.loadInBackground();
}

vxShareHashes::~vxShareHashes() {
  // The timer's callback holds this object's address, so it must not outlive it.
  if (rebuildTimer_) loop_->cancelTimer(rebuildTimer_);
  if (theShareHashes == this) theShareHashes = nullptr;
  std::lock_guard<std::mutex> lock(storeMutex_);
  store_.save();
}

int64_t vxShareHashes::nowMs() {
  using namespace std::chrono;
  // A steady clock, so that setting the system time neither delays a rebuild nor distorts the
  // speed estimate.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void vxShareHashes::beginListBuild() {
  std::lock_guard<std::mutex> lock(storeMutex_);
  store_.beginSweep();
}

void vxShareHashes::endListBuild() {
  {
    std::lock_guard<std::mutex> lock(storeMutex_);
    store_.endSweep();
    store_.save();
  }
  // Counted from the end of the build, so a long walk does not use up the interval before the next
  // one.
  lastRebuildMs_ = nowMs();
  hashedSinceRebuild_ = false;
}

const vxTigerTree::Hash* vxShareHashes::hashFor(const char* localPath, int64_t size,
                                                int64_t modified) {
  std::string path(localPath);
  const vxTigerTree::Hash* known = knownHash(localPath, size, modified);
  if (known != nullptr) return known;
  // A path stays in queued_ until its result arrives, so builds that repeat in the meantime do not
  // queue it twice.
  if (queued_.insert(path).second) {
    // Asked before add, while an idle hasher still shows as idle: the first file of a round starts
    // the clock that progress divides by.
    if (!hasher_.busy()) hashingSinceMs_ = nowMs();
    hasher_.add(path, size, modified);
  }
  return nullptr;
}

const vxTigerTree::Hash* vxShareHashes::knownHash(const char* localPath, int64_t size,
                                                  int64_t modified) {
  // Only the loop's thread changes the store, so the entry outlives the lock
  // there.
  std::lock_guard<std::mutex> lock(storeMutex_);
  const vxHashStore::Entry* entry = store_.find(localPath, size, modified);
  return entry != nullptr ? &entry->root : nullptr;
}

bool vxShareHashes::copyHashForBuild(const char* localPath, int64_t size, int64_t modified,
                                     vxTigerTree::Hash* hash) {
  std::lock_guard<std::mutex> lock(storeMutex_);
  const vxHashStore::Entry* entry = store_.find(localPath, size, modified);
  // Copied under the lock, since a worker cannot rely on the entry staying put once the lock is
  // released.
  if (entry != nullptr) *hash = entry->root;
  return entry != nullptr;
}

bool vxShareHashes::nodesFor(const char* localPath, int64_t size, int64_t modified,
                             std::vector<uint8_t>* nodes) {
  std::lock_guard<std::mutex> lock(storeMutex_);
  const vxHashStore::Entry* entry = store_.find(localPath, size, modified);
  if (entry == nullptr || !store_.nodesOf(*entry, nodes)) return false;
  // An entry from an older store keeps a lower level than peers take.
  int64_t served = vxTigerTree::blockSizeFor(size);
  if (entry->blockSize < served) vxTigerTree::raiseLevel(nodes, entry->blockSize, served);
  return true;
}

void vxShareHashes::received(vxHasher::Result& result) {
  // Done for failed files too, so that a later build can queue them again.
  queued_.erase(result.localPath);
  filesDone_++;
  if (result.hashed) {
    std::lock_guard<std::mutex> lock(storeMutex_);
    store_.put(result.localPath, result.size, result.modified, result.root, result.blockSize,
               std::move(result.nodes));
    hashedSinceRebuild_ = true;
  }
  // Called even when this file failed: if it was the last one, hashes stored before it still need
  // their rebuild.
  scheduleRebuild();
}

void vxShareHashes::scheduleRebuild() {
  if (!hashedSinceRebuild_) return;
  if (!hasher_.busy()) {
    rebuildNow();
    return;
  }
  if (rebuildTimer_) return;
  // With the last rebuild at 100000 ms and now at 112000 ms, the wait is 18000 ms. Results that
  // come in meanwhile find the timer set and share its rebuild.
  int64_t wait = lastRebuildMs_ + rebuildIntervalMs - nowMs();
  if (wait <= 0) {
    rebuildNow();
    return;
  }
  rebuildTimer_ = loop_->addOneShotTimer(static_cast<int>(wait), [this] {
    rebuildTimer_ = 0;
    rebuildNow();
  });
}

void vxShareHashes::rebuildNow() {
  if (rebuildTimer_) {
    loop_->cancelTimer(rebuildTimer_);
    rebuildTimer_ = 0;
  }
  // State is reset before the callback, so that anything the callback sets stays set.
  hashedSinceRebuild_ = false;
  lastRebuildMs_ = nowMs();
  if (rebuildLists_) rebuildLists_();
}

std::string vxShareHashes::progressLine(const Progress& progress) {
  const int64_t mb = 1024 * 1024;
  std::string eta = "unknown";
  if (progress.secondsLeft >= 0) eta = kovOwned<char>(formatDuration(progress.secondsLeft)).get();
  return "hashing " + std::to_string(progress.filesLeft) +
         (progress.filesLeft == 1 ? " file, " : " files, ") +
         std::to_string(progress.bytesDone / mb) + " of " +
         std::to_string(progress.bytesTotal / mb) + " MB, ETA " + eta;
}

vxShareHashes::Progress vxShareHashes::progress() const {
  vxHasher::Progress figures = hasher_.progress();
  Progress result{figures.filesLeft, figures.bytesDone, figures.bytesTotal, -1};
  int64_t elapsedMs = nowMs() - hashingSinceMs_;
  if (figures.bytesDone > 0 && elapsedMs > 0) {
    // The average since the round began: 100 MB done of 400 MB in 10 s leaves 300 MB, or 30 s.
    // Without bytes or time there is no speed, and -1 stands.
    double bytesPerMs = static_cast<double>(figures.bytesDone) / static_cast<double>(elapsedMs);
    result.secondsLeft = static_cast<int64_t>(
        static_cast<double>(figures.bytesTotal - figures.bytesDone) / bytesPerMs / 1000.0);
  }
  return result;
}
