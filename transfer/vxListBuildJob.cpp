/*
 * Runs one build of the lists on its own thread, from the walk to a finished index, the written
 * plain list and the XML text. The worker fills the members without a lock and sets finished last,
 * so the loop's thread may read them after join(). While the build runs, the two threads share the
 * progress fields, under progressMutex, and two atomic flags. A cancelled build skips finishing
 * the index and writing the list.
 */
#include "vxListBuildJob.h"

#include <utility>

#include <unistd.h>

#include "vxFolderReaders.h"
#include "vxListBuilder.h"
#include "vxPlainListWriter.h"
#include "vxShareState.h"
#include "vxXmlList.h"

vxListBuildJob::vxListBuildJob(std::vector<vxShareRoot> shares, Lists lists, int readerThreads,
                               std::unique_ptr<vxShareState> record, vxShareHashes* hashes,
                               bool relayProgress, int wakeFd,
                               std::function<void(int64_t)> whenInstalled)
    : roots(std::move(shares)),
      lists(std::move(lists)),
      readerThreads(readerThreads),
      record(std::move(record)),
      whenInstalled(std::move(whenInstalled)),
      wakeFd(wakeFd) {
  // Started in the constructor's body, when the members the thread uses are already initialised.
  worker = std::thread([this, hashes, relayProgress] {
    build(hashes, relayProgress);
    // Set before the wake-up, so that a loop woken by it finds done() true.
    finished.store(true, std::memory_order_release);
    wake();
  });
}

vxListBuildJob::~vxListBuildJob() {
  cancel();
  if (worker.joinable()) worker.join();
}

bool vxListBuildJob::takeProgress(int64_t* files, std::string* folder) {
  std::lock_guard<std::mutex> lock(progressMutex);
  // Cleared even when nothing is pending; otherwise post() would hold back all later wake-ups.
  wakeSent = false;
  if (!progressPending) return false;
  progressPending = false;
  *files = progressFiles;
  folder->swap(progressFolder);
  return true;
}

void vxListBuildJob::build(vxShareHashes* hashes, bool relayProgress) {
  vxPlainListWriter plain;
  vxXmlListWriter xml(vxXmlListWriter::TextOnly);
  {
    vxFolderReaders readers(readerThreads);
    vxListBuilder walker(&readers, &plain, &gathered, &xml, record.get());
    vxListProgress relay;
    if (relayProgress) relay = [this](int64_t files, const char* folder) { post(files, folder); };
    walker.onWorker(hashes, &cancelled, std::move(relay));
    totalBytes = walker.listShares(roots);
    filesListed = walker.listedFiles();
  }
  // A cancelled walk leaves incomplete lists, which must not replace the file at plainPath.
  if (cancelled.load()) return;
  index->finish();
  listWriteFailure = plain.replaceFileFromWorker(lists.plainPath);
  xml.finishText(&xmlText);
}

void vxListBuildJob::post(int64_t files, const char* folder) {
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
    // With reports at 0, 20 and 60 ms, each wake-up answered at once, the loop is woken at 0 and
    // 60; the report at 20 just replaces the figures.
    if (!wakeSent && now - lastWake >= kProgressWakeInterval) {
      wakeSent = true;
      lastWake = now;
      wakeNow = true;
    }
  }
  if (wakeNow) wake();
}

void vxListBuildJob::wake() {
  if (wakeFd == -1) return;
  uint64_t one = 1;
  // A full counter already wakes the loop.
  (void)!write(wakeFd, &one, sizeof one);
}
