#include "vxHashedDownload.h"

#include <gtest/gtest.h>

#include "vxPeerConnection.h"

namespace {

// Leaves are taken only whole, from the start, and within the bound that
// keeps a peer from filling memory with them.
TEST(vxHashedDownloadTest, TakesLeavesOnlyWholeAndBounded) {
  const int64_t most = vxPeerConnection::kMaxLeafBytes;
  EXPECT_TRUE(vxHashedDownload::leavesFit(0, 24));
  EXPECT_TRUE(vxHashedDownload::leavesFit(0, most));
  EXPECT_FALSE(vxHashedDownload::leavesFit(0, most + 1));
  EXPECT_FALSE(vxHashedDownload::leavesFit(0, 0));
  EXPECT_FALSE(vxHashedDownload::leavesFit(24, 24));
}

}  // namespace
