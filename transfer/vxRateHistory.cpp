/*
 * Keeps the two rates of a sample at the same slot of two parallel rings, which share one write
 * position and one count.
 */
#include "vxRateHistory.h"

#include <algorithm>

vxRateHistory::vxRateHistory(int capacity)
    : capacity_(std::max(1, capacity)), uploads_(capacity_, 0), downloads_(capacity_, 0) {}

void vxRateHistory::add(int64_t uploadBps, int64_t downloadBps) {
  uploads_[next_] = std::max<int64_t>(0, uploadBps);
  downloads_[next_] = std::max<int64_t>(0, downloadBps);
  next_ = (next_ + 1) % capacity_;
  if (count_ < capacity_) count_++;
}

void vxRateHistory::clear() {
  // The old rates stay in the vectors; a count of 0 hides them from the readers.
  count_ = 0;
  next_ = 0;
}

// The oldest kept sample sits just after the newest once the ring is full,
// else at slot 0.
int vxRateHistory::slotOf(int index) const {
  // With capacity 3 and four samples added, next_ is 1: index 0 is slot 1 and index 2, the newest,
  // is slot 0.
  int oldest = count_ < capacity_ ? 0 : next_;
  return (oldest + index) % capacity_;
}

int64_t vxRateHistory::upload(int index) const {
  return index >= 0 && index < count_ ? uploads_[slotOf(index)] : 0;
}

int64_t vxRateHistory::download(int index) const {
  return index >= 0 && index < count_ ? downloads_[slotOf(index)] : 0;
}

int64_t vxRateHistory::peak() const {
  int64_t highest = 0;
  for (int i = 0; i < count_; i++)
    highest = std::max({highest, uploads_[slotOf(i)], downloads_[slotOf(i)]});
  return highest;
}
