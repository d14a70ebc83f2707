#pragma once

#include <cstdint>
#include <vector>

// The total upload and download rates of the last minutes, one sample per
// refresh, for the transfers window's graph. A ring: once full, each new
// sample replaces the oldest, so the memory is fixed at construction.
class vxRateHistory {
 public:
  // Ten minutes at one sample a second.
  static constexpr int kDefaultSamples = 600;

  // A capacity below one keeps one sample.
  explicit vxRateHistory(int capacity = kDefaultSamples);

  // Bytes per second; negative rates count as 0.
  void add(int64_t uploadBps, int64_t downloadBps);
  void clear();

  int capacity() const { return capacity_; }
  int count() const { return count_; }
  // Sample `index` counted from the oldest kept (0) to the newest
  // (count() - 1); 0 outside that range.
  int64_t upload(int index) const;
  int64_t download(int index) const;
  // The newest sample's rates, 0 while empty.
  int64_t latestUpload() const { return upload(count_ - 1); }
  int64_t latestDownload() const { return download(count_ - 1); }
  // The highest rate of either direction among the kept samples.
  int64_t peak() const;

 private:
  int slotOf(int index) const;

  int capacity_;
  int count_ = 0;
  int next_ = 0;  // where the next sample goes
  std::vector<int64_t> uploads_;
  std::vector<int64_t> downloads_;
};
