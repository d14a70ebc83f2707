#include "vxRateHistory.h"

#include <gtest/gtest.h>

namespace {

TEST(vxRateHistory, KeepsSamplesOldestFirstUntilFull) {
  vxRateHistory history(4);
  EXPECT_EQ(history.count(), 0);
  EXPECT_EQ(history.latestUpload(), 0);
  EXPECT_EQ(history.peak(), 0);
  history.add(10, 1);
  history.add(20, 2);
  history.add(30, 3);
  ASSERT_EQ(history.count(), 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(history.upload(i), 10 * (i + 1));
    EXPECT_EQ(history.download(i), i + 1);
  }
  EXPECT_EQ(history.latestUpload(), 30);
  EXPECT_EQ(history.latestDownload(), 3);
  // Outside the kept range.
  EXPECT_EQ(history.upload(-1), 0);
  EXPECT_EQ(history.upload(3), 0);
}

// Past its capacity the ring drops the oldest samples, however often it
// wraps, and the peak forgets a burst once it left the window.
TEST(vxRateHistory, DropsTheOldestOnceFullAndThePeakFollows) {
  vxRateHistory history(3);
  history.add(0, 900);  // the burst, soon dropped
  for (int64_t rate = 1; rate <= 10; rate++) history.add(rate, 0);
  ASSERT_EQ(history.count(), 3);
  EXPECT_EQ(history.upload(0), 8);
  EXPECT_EQ(history.upload(1), 9);
  EXPECT_EQ(history.upload(2), 10);
  EXPECT_EQ(history.peak(), 10);
  history.add(0, 50);
  EXPECT_EQ(history.peak(), 50);
  EXPECT_EQ(history.upload(0), 9);
}

TEST(vxRateHistory, EdgeCases) {
  vxRateHistory history(0);  // still holds one sample
  EXPECT_EQ(history.capacity(), 1);
  history.add(-5, -7);  // negative rates count as none
  EXPECT_EQ(history.latestUpload(), 0);
  EXPECT_EQ(history.latestDownload(), 0);
  history.add(4, 2);
  EXPECT_EQ(history.count(), 1);
  EXPECT_EQ(history.latestUpload(), 4);
  history.clear();
  EXPECT_EQ(history.count(), 0);
  EXPECT_EQ(history.peak(), 0);
  EXPECT_EQ(vxRateHistory().capacity(), 600);
}

}  // namespace
