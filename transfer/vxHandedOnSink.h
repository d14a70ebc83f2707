#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "vxXmlList.h"

// Hands what the reader reports to another sink on a thread of its own, in
// batches, so that the parser does not wait for the list text to be made:
// events are kept as a tag byte and their texts with their NULs. The target
// is told everything, in order, by the time finish() returns.
class vxHandedOnSink : public vxXmlListSink {
 public:
  explicit vxHandedOnSink(vxXmlListSink* target);
  ~vxHandedOnSink() override { finish(); }
  vxHandedOnSink(const vxHandedOnSink&) = delete;
  vxHandedOnSink& operator=(const vxHandedOnSink&) = delete;

  void enterDirectory(const char* name) override;
  void leaveDirectory() override;
  void file(const char* name, int64_t size, const char* tth) override;
  // Waits until the target has been told everything.
  void finish();

 private:
  static constexpr size_t kBatchBytes = 256 * 1024;
  static constexpr size_t kBatchesAhead = 8;

  void addText(const char* text);
  void handOnWhenFull() {
    if (batch_.size() >= kBatchBytes) handOn();
  }
  void handOn();
  void work();
  void replay(const std::vector<char>& batch);

  vxXmlListSink* target_;
  std::vector<char> batch_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::vector<char>> batches_;
  bool ended_ = false;
};
