#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vxRunLoop.h"
#include "vxTigerTree.h"

// Hashes files on worker threads, never on the run loop's thread, and hands
// each result back on the loop's thread. Workers run at a lower scheduling
// priority, so that transfers and windows keep their speed while a share is
// hashed.
//
// The workers touch only their own file and the queues below; they never
// use the checked allocator or any other part of the core.
class vxHasher {
 public:
  struct Result {
    std::string localPath;
    int64_t size;
    int64_t modified;
    // False when the file could not be read whole, or changed while it was
    // read; the hash fields are then unset.
    bool hashed;
    vxTigerTree::Hash root;
    int64_t blockSize;
    std::vector<uint8_t> nodes;
    // What the progress figures already counted of this file.
    int64_t bytesRead;
  };
  using ResultCallback = std::function<void(Result&)>;

  struct Progress {
    int64_t filesLeft;
    int64_t bytesDone;
    int64_t bytesTotal;
  };

  // Starts `threads` workers (clamped to at least 2 and at most the cores).
  // Results reach the callback on the loop's thread, one at a time.
  vxHasher(vxRunLoop* loop, int threads, ResultCallback callback);
  // Stops the workers; files not yet hashed are dropped.
  ~vxHasher();
  vxHasher(const vxHasher&) = delete;
  vxHasher& operator=(const vxHasher&) = delete;

  // Queues a file, as its size and modification time were when listed.
  // A block size other than 0 keeps that level's nodes instead of the
  // file's own kept level (to check a partial download against a tree).
  void add(const std::string& localPath, int64_t size, int64_t modified, int64_t blockSize = 0);
  // Drops every queued file that no worker has started.
  void clear();

  // Whether a queued file has not yet been handed to the callback.
  bool busy() const;
  Progress progress() const;
  int threadCount() const { return static_cast<int>(workers_.size()); }

  // The number of workers for a machine with this many cores.
  static int threadsFor(int requested, int cores);

 private:
  struct Job {
    std::string localPath;
    int64_t size;
    int64_t modified;
    int64_t blockSize;
  };
  void work();
  Result hash(const Job& job, std::vector<uint8_t>& buffer);
  void deliver();

  vxRunLoop* loop_;
  ResultCallback callback_;
  int wakeFd_ = -1;
  vxRunLoop::Id watch_ = 0;

  mutable std::mutex lock_;
  std::condition_variable wanted_;
  std::deque<Job> jobs_;
  std::vector<Result> done_;
  int running_ = 0;
  // Queued, being hashed, or hashed and not yet handed to the callback.
  int64_t outstanding_ = 0;
  bool stopping_ = false;
  int64_t bytesDone_ = 0;
  int64_t bytesTotal_ = 0;
  std::vector<std::thread> workers_;
};
