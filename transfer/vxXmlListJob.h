#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class vxShareState;

// The compression and writing of one build's XML list, on a thread of its
// own: bzip2 takes longer than the walk, and the run loop's thread goes on
// meanwhile. Once the list is in place the build's share state, if any, is
// saved, so that a saved state always names lists that exist. The thread
// touches only what it was handed; the result is taken up on the loop's
// thread (wakeFd, when not -1, is written when it is done).
class vxXmlListJob {
 public:
  vxXmlListJob(std::string xml, std::string path, int wakeFd, std::unique_ptr<vxShareState> state,
               std::string statePath);
  ~vxXmlListJob();
  vxXmlListJob(const vxXmlListJob&) = delete;
  vxXmlListJob& operator=(const vxXmlListJob&) = delete;

  // It stops at its next piece; bzip2 may first finish a block.
  void cancel() { cancelled.store(true); }
  // A later build has begun and removed the saved share state: this job
  // saves none from now on, and removes one it saves meanwhile, so that a
  // start never takes up lists older than the last build begun.
  void dropState() { stateDropped.store(true); }
  bool done() const { return finished.load(std::memory_order_acquire); }
  // After done(), or it waits: null when the file is in place.
  const char* result();
  const std::string& path() const { return target; }
  // After result(): null, or why the share state was not saved.
  const char* stateResult() const { return stateFailure; }

 private:
  void run(int wakeFd);
  void saveState();

  std::string text;
  std::string target;
  std::unique_ptr<vxShareState> state;
  std::string statePath;
  const char* stateFailure = nullptr;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> stateDropped{false};
  std::atomic<bool> finished{false};
  const char* failure = nullptr;
  std::thread worker;
};
