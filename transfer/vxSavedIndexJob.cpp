/*
 * Rebuilds the share index on a worker thread by replaying the saved walk and hashes through a
 * vxListBuilder, then signals the loop.
 */
#include "vxSavedIndexJob.h"

#include <cstdint>
#include <utility>

#include <unistd.h>

#include "vxListBuilder.h"
#include "vxSavedFolders.h"
#include "vxSavedHashes.h"
#include "vxShareState.h"

vxSavedIndexJob::vxSavedIndexJob(std::unique_ptr<vxShareState> saved,
                                 std::vector<vxShareRoot> shares, int wakeFd)
    : state(std::move(saved)), roots(std::move(shares)) {
  worker = std::thread([this, wakeFd] { run(wakeFd); });
}

vxSavedIndexJob::~vxSavedIndexJob() {
  if (worker.joinable()) worker.join();
}

bool vxSavedIndexJob::readWhole() {
  if (worker.joinable()) worker.join();
  return whole;
}

void vxSavedIndexJob::run(int wakeFd) {
  vxSavedFolders folders(state->walk);
  vxSavedHashes hashes(state->hashes);
  vxListBuilder walker(&folders, nullptr, &gathered, nullptr, nullptr);
  walker.replay(&hashes);
  int64_t total = walker.listShares(roots);
  // Both records must be used up exactly and the byte total must equal the saved one; otherwise
  // the index stays unfinished.
  whole = folders.readWhole() && hashes.readWhole() && total == state->totalBytes;
  if (whole) index->finish();
  state.reset();
  // Set after whole and the index are settled, and before the wake-up, so a woken loop finds
  // done() true.
  finished.store(true, std::memory_order_release);
  if (wakeFd != -1) {
    uint64_t one = 1;
    // A full counter already wakes the loop.
    (void)!write(wakeFd, &one, sizeof one);
  }
}
