/*
 * Shares folder reading between worker threads and the one thread that lists. A folder's state
 * goes from waiting to claimed to done, and whoever wins the claim reads it, then queues its
 * children for the workers. The mutex guards the queue, the count of entries read ahead and the
 * stop flag.
 */
#include "vxFolderReaders.h"

#include <algorithm>

vxFolderReaders::vxFolderReaders(int threads) {
  for (int i = 0; i < threads; i++) workers.emplace_back([this] { work(); });
}

int vxFolderReaders::defaultThreads() {
  unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0, which the lower bound turns into one worker; 8 cores give 4
  // and 16 give 6.
  return static_cast<int>(std::clamp(cores / 2, 1u, 6u));
}

void vxFolderReaders::abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex so that a worker between its check and its wait cannot miss the wake-up.
    // Folders still queued are not read by the workers, and once these have joined, obtain reads
    // what is left itself.
    stopping = true;
  }
  wanted.notify_all();
  for (std::thread& worker : workers) worker.join();
  workers.clear();
}

std::shared_ptr<vxWalkedFolder> vxFolderReaders::root(const char* path) {
  int fd = vxFolderListing::openFolder(path);
  if (fd == -1) return nullptr;
  auto folder = std::make_shared<vxWalkedFolder>();
  folder->rootFd = fd;
  if (!workers.empty()) {
    std::lock_guard<std::mutex> lock(mutex);
    pending.push_back(folder);
  }
  wanted.notify_one();
  return folder;
}

void vxFolderReaders::obtain(const std::shared_ptr<vxWalkedFolder>& folder) {
  if (claim(folder.get())) {
    readClaimed(folder.get());
    return;
  }
  if (folder->state.load(std::memory_order_acquire) == vxWalkedFolder::done) return;
  std::unique_lock<std::mutex> lock(mutex);
  // Another thread holds the claim here, so its done state is certain to be what ends the wait.
  isRead.wait(
      lock, [&] { return folder->state.load(std::memory_order_acquire) == vxWalkedFolder::done; });
}

void vxFolderReaders::listed(const vxWalkedFolder& folder) {
  if (workers.empty()) return;
  bool resume = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Wakes the workers only when this folder takes the count below the limit: from 1048600, 100
    // entries lead to 1048500, under 1048576.
    resume = ahead >= kAheadLimit;
    ahead -= static_cast<int64_t>(folder.entries.items.size());
    resume = resume && ahead < kAheadLimit;
  }
  if (resume) wanted.notify_all();
}

bool vxFolderReaders::claim(vxWalkedFolder* folder) {
  int expected = vxWalkedFolder::waiting;
  return folder->state.compare_exchange_strong(expected, vxWalkedFolder::claimed,
                                               std::memory_order_acq_rel);
}

void vxFolderReaders::readClaimed(vxWalkedFolder* folder) {
  folder->read();
  if (workers.empty()) {
    folder->state.store(vxWalkedFolder::done, std::memory_order_release);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Counted whichever thread did the reading, because listed subtracts the entries either way.
    ahead += static_cast<int64_t>(folder->entries.items.size());
    // Last in, first out: the first child is read first, as it is listed.
    for (auto child = folder->children.rbegin(); child != folder->children.rend(); ++child)
      pending.push_back(*child);
    // Stored under the mutex, or obtain could check the state, miss the notification and sleep on.
    // The release order makes the entries visible to a thread that sees done.
    folder->state.store(vxWalkedFolder::done, std::memory_order_release);
  }
  isRead.notify_one();
  if (!folder->children.empty()) wanted.notify_all();
}

void vxFolderReaders::work() {
  for (;;) {
    std::shared_ptr<vxWalkedFolder> next;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wanted.wait(lock, [this] { return stopping || (!pending.empty() && ahead < kAheadLimit); });
      if (stopping) return;
      next = std::move(pending.back());
      pending.pop_back();
    }
    // The lister may have read this folder while it sat in the queue; the claim then fails and the
    // entry is simply dropped.
    if (claim(next.get())) readClaimed(next.get());
  }
}
