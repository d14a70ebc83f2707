#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vxShareIndex.h"
#include "vxShareRoot.h"
#include "vxWorkerFeed.h"

class vxShareHashes;
class vxShareState;

// One build of the lists on a thread of its own: the walk (with
// readerThreads workers reading ahead), the plain list (compressed and
// written), the XML list's text and the share index. The loop's thread
// installs what it made; until then the lists and index of the last build
// serve. Its progress is relayed to the loop through wakeFd, at most one
// wake-up at a time and one in 50 ms; wakeFd is written once it is done.
class vxListBuildJob {
 public:
  struct Lists {
    int number;
    std::string plainPath;
    std::string xmlPath;
  };

  vxListBuildJob(std::vector<vxShareRoot> shares, Lists lists, int readerThreads,
                 std::unique_ptr<vxShareState> record, vxShareHashes* hashes, bool relayProgress,
                 int wakeFd, std::function<void(int64_t)> whenInstalled);
  ~vxListBuildJob();
  vxListBuildJob(const vxListBuildJob&) = delete;
  vxListBuildJob& operator=(const vxListBuildJob&) = delete;

  void cancel() { cancelled.store(true); }
  bool done() const { return finished.load(std::memory_order_acquire); }
  void join() {
    if (worker.joinable()) worker.join();
  }
  // The latest progress not yet taken, if any (on the loop's thread, when
  // woken).
  bool takeProgress(int64_t* files, std::string* folder);

  // After join():
  const std::vector<vxShareRoot>& shares() const { return roots; }
  int number() const { return lists.number; }
  const std::string& plainListPath() const { return lists.plainPath; }
  const std::string& xmlPath() const { return lists.xmlPath; }
  const char* listFailure() const { return listWriteFailure; }
  int64_t total() const { return totalBytes; }
  int64_t files() const { return filesListed; }
  vxShareIndex* takeIndex() { return index.release(); }
  const vxWorkerFeed& feed() const { return gathered; }
  std::unique_ptr<vxShareState> takeRecord() { return std::move(record); }
  std::string takeXmlText() { return std::move(xmlText); }
  std::function<void(int64_t)> takeWhenInstalled() { return std::move(whenInstalled); }

 private:
  static constexpr std::chrono::milliseconds kProgressWakeInterval{50};

  void build(vxShareHashes* hashes, bool relayProgress);
  void post(int64_t files, const char* folder);
  void wake();

  std::vector<vxShareRoot> roots;
  Lists lists;
  int readerThreads;
  std::unique_ptr<vxShareState> record;
  std::function<void(int64_t)> whenInstalled;
  int wakeFd;
  std::unique_ptr<vxShareIndex> index = std::make_unique<vxShareIndex>();
  vxWorkerFeed gathered{index.get()};
  std::string xmlText;
  const char* listWriteFailure = nullptr;
  int64_t totalBytes = 0;
  int64_t filesListed = 0;
  std::chrono::steady_clock::time_point lastWake{};
  std::mutex progressMutex;
  bool progressPending = false;
  bool wakeSent = false;
  int64_t progressFiles = 0;
  std::string progressFolder;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
  std::thread worker;
};
