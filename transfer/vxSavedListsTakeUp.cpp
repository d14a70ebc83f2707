/*
 * Decides whether saved lists still fit the shared folders, and runs the job that rebuilds their
 * index until takeUp() installs it or drop() discards it. At most one job is held at a time.
 */
#include "vxSavedListsTakeUp.h"

#include <cstdio>
#include <utility>

#include <unistd.h>

#include "kovHashTable.h"
#include "vxLog.h"
#include "vxSavedIndexJob.h"
#include "vxSearchQuery.h"
#include "vxShareHashes.h"
#include "vxShareState.h"

namespace {

// Compares names and paths pair by pair in the table's own order, so the same shares in another
// order count as different. The test inside the loop catches a table with more shares than the
// state, the last line one with fewer.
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

}  // namespace

const char* vxSavedListsTakeUp::whyUnusable(const vxShareState& state, const char* loadFailure,
                                            kovHashTable* sharedFolders, const char* listPath,
                                            const char* xmlListPath) {
  if (loadFailure != nullptr) return loadFailure;
  if (!sameShares(state, sharedFolders)) return "the shared folders are others";
  if (access(listPath, R_OK) != 0 || access(xmlListPath, R_OK) != 0) return "its lists are gone";
  return nullptr;
}

void vxSavedListsTakeUp::start(std::unique_ptr<vxShareState> state, std::vector<vxShareRoot> roots,
                               int wakeFd, std::function<void()> whenUnusable) {
  // Deleting an earlier job joins its thread, so this waits for that rebuild to end.
  drop();
  whenUnusable_ = std::move(whenUnusable);
  job_ = new vxSavedIndexJob(std::move(state), std::move(roots), wakeFd);
}

void vxSavedListsTakeUp::drop() {
  delete job_;
  job_ = nullptr;
  whenUnusable_ = nullptr;
}

void vxSavedListsTakeUp::takeUp(bool wait, vxListedShares* listed) {
  if (job_ == nullptr || (!wait && !job_->done())) return;
  // Both members are emptied before the callback runs, so it may call start() again without its
  // new job being lost.
  std::unique_ptr<vxSavedIndexJob> job(job_);
  job_ = nullptr;
  std::function<void()> unusable = std::move(whenUnusable_);
  whenUnusable_ = nullptr;
  if (!job->readWhole()) {
    vxLog(vxLogLevel::warning, "Not using the saved share state (damaged); building the lists");
    if (unusable) unusable();
    return;
  }
  vxSearchQuery::installShareIndex(job->takeIndex());
  // Only the lister's tables are filled here; the index is complete.
  job->feed().handOver(listed, vxShareHashes::current());
}
