#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// What opening a received list is told by its owner and tells it: the
// entries read so far, and whether to stop. Shared between a worker and the
// loop.
struct vxOpenProgress {
  // A worker wakes the loop after this many entries, so that a list shorter
  // than that opens without a progress report.
  static constexpr int64_t kProgressEntries = 25000;

  std::atomic<int64_t> entries{0};
  std::atomic<bool> cancelled{false};
  // Wakes the loop's thread; empty when the list is opened there.
  std::function<void()> wake;

  void count() {
    int64_t now = entries.fetch_add(1, std::memory_order_relaxed) + 1;
    if (now % kProgressEntries == 0 && wake) wake();
  }
  bool stopped() const { return cancelled.load(std::memory_order_relaxed); }
};
