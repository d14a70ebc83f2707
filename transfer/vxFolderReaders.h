#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vxFolderSource.h"

// Reads the folders of a build on worker threads, ahead of the one thread
// that lists them in order (obtain). That thread reads a folder itself when
// no worker has started on it, so the workers may fall behind or pause
// (when the folders read but not yet listed hold many entries) without
// holding it up. With no workers that thread reads every folder.
class vxFolderReaders : public vxFolderSource {
 public:
  explicit vxFolderReaders(int threads);
  ~vxFolderReaders() override { abandon(); }
  vxFolderReaders(const vxFolderReaders&) = delete;
  vxFolderReaders& operator=(const vxFolderReaders&) = delete;

  // Queued for reading.
  std::shared_ptr<vxWalkedFolder> root(const char* path) override;
  void obtain(const std::shared_ptr<vxWalkedFolder>& folder) override;
  void listed(const vxWalkedFolder& folder) override;
  void abandon() override;

  // The default number of workers, which follows the number of cores.
  static int defaultThreads();

 private:
  // Entries read ahead of the lister before the workers pause.
  static constexpr int64_t kAheadLimit = 1 << 20;

  static bool claim(vxWalkedFolder* folder);
  void readClaimed(vxWalkedFolder* folder);
  void work();

  std::mutex mutex;
  std::condition_variable wanted;  // work for the workers, or the end
  std::condition_variable isRead;  // a folder is read
  std::vector<std::shared_ptr<vxWalkedFolder>> pending;
  int64_t ahead = 0;
  bool stopping = false;
  std::vector<std::thread> workers;
};
