#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "vxShareIndex.h"
#include "vxShareRoot.h"
#include "vxWorkerFeed.h"

class vxShareState;

// The share index of a start that took up the saved lists, rebuilt from
// the saved state (its walk and hashes, listed again as the build that
// saved them did) on a thread of its own, and installed on the loop's
// thread; wakeFd, when not -1, is written when done.
class vxSavedIndexJob {
 public:
  vxSavedIndexJob(std::unique_ptr<vxShareState> saved, std::vector<vxShareRoot> shares, int wakeFd);
  ~vxSavedIndexJob();
  vxSavedIndexJob(const vxSavedIndexJob&) = delete;
  vxSavedIndexJob& operator=(const vxSavedIndexJob&) = delete;

  bool done() const { return finished.load(std::memory_order_acquire); }
  // After done(), or it waits: whether the state read back whole.
  bool readWhole();
  // After readWhole(): the finished index, now the caller's.
  vxShareIndex* takeIndex() { return index.release(); }
  const vxWorkerFeed& feed() const { return gathered; }

 private:
  void run(int wakeFd);

  std::unique_ptr<vxShareState> state;
  std::vector<vxShareRoot> roots;
  std::unique_ptr<vxShareIndex> index = std::make_unique<vxShareIndex>();
  vxWorkerFeed gathered{index.get()};
  bool whole = false;
  std::atomic<bool> finished{false};
  std::thread worker;
};
