#include "vxSegmentMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vxTigerTree.h"

namespace {

constexpr int64_t kBlock = 64 * 1024;
constexpr int64_t kPerSegment = vxSegmentMap::kSegmentBytes / kBlock;

std::string bytesOf(size_t length) {
  std::string bytes(length, '\0');
  uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// A file with its leaves of kBlock, and a map over them.
struct Fixture {
  explicit Fixture(int64_t size) : bytes(bytesOf(static_cast<size_t>(size))), map(size) {
    vxTigerTree tree(size, kBlock);
    tree.update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    tree.finish();
    map.setLevel(kBlock, tree.leaves());
    leaves = tree.leaves();
  }
  vxSegmentMap::Outcome feed(const vxSegmentMap::Range& range, const void* owner, const char* nick,
                             const std::string& data) {
    vxSegmentMap::Piece piece;
    map.startPiece(range, &piece);
    // In uneven pieces, as a socket delivers them.
    vxSegmentMap::Outcome last = vxSegmentMap::Outcome::pending;
    for (size_t at = 0; at < data.size(); at += 7777) {
      size_t length = std::min<size_t>(7777, data.size() - at);
      last = map.receive(&piece, owner, nick, reinterpret_cast<const uint8_t*>(data.data()) + at,
                         length);
      if (last == vxSegmentMap::Outcome::bad) return last;
    }
    return last;
  }
  std::string slice(const vxSegmentMap::Range& range) const {
    return bytes.substr(static_cast<size_t>(range.start), static_cast<size_t>(range.length));
  }
  std::string bytes;
  vxSegmentMap map;
  std::vector<uint8_t> leaves;
};

const int kA = 1;
const int kB = 2;

TEST(vxSegmentMapTest, HandsOutAlignedSegmentsAndCompletesWhenAllAreVerified) {
  int64_t size = 2 * vxSegmentMap::kSegmentBytes + 1000;  // a short last block
  Fixture f(size);
  ASSERT_TRUE(f.map.join(&kA));
  ASSERT_TRUE(f.map.join(&kB));
  std::vector<vxSegmentMap::Range> ranges(3);
  EXPECT_TRUE(f.map.take(&kA, "a", &ranges[0]));
  EXPECT_TRUE(f.map.take(&kB, "b", &ranges[1]));
  EXPECT_TRUE(f.map.take(&kA, "a", &ranges[2]));
  vxSegmentMap::Range none;
  EXPECT_FALSE(f.map.take(&kB, "b", &none));
  EXPECT_EQ(ranges[0].start, 0);
  EXPECT_EQ(ranges[0].length, 4 * 1024 * 1024);  // 4 MiB segments
  EXPECT_EQ(ranges[1].start, 4 * 1024 * 1024);
  EXPECT_EQ(ranges[2].start, 8 * 1024 * 1024);
  EXPECT_EQ(ranges[2].length, 1000);
  EXPECT_EQ(f.feed(ranges[2], &kA, "a", f.slice(ranges[2])), vxSegmentMap::Outcome::good);
  EXPECT_EQ(f.feed(ranges[1], &kB, "b", f.slice(ranges[1])), vxSegmentMap::Outcome::good);
  EXPECT_FALSE(f.map.complete());
  EXPECT_FALSE(f.map.claimCompletion());
  EXPECT_EQ(f.feed(ranges[0], &kA, "a", f.slice(ranges[0])), vxSegmentMap::Outcome::good);
  EXPECT_TRUE(f.map.complete());
  EXPECT_EQ(f.map.verifiedBytes(), size);
  EXPECT_TRUE(f.map.claimCompletion());
  EXPECT_FALSE(f.map.claimCompletion());
}

// A bad block frees the owner's range from that block on (the blocks
// before it stay verified) and is left to another member; alone, the
// spoiler may try it again.
TEST(vxSegmentMapTest, ABadBlockGoesToAnotherMemberFirst) {
  Fixture f(vxSegmentMap::kSegmentBytes);
  f.map.join(&kA);
  f.map.join(&kB);
  vxSegmentMap::Range range;
  ASSERT_TRUE(f.map.take(&kA, "a", &range));
  std::string data = f.slice(range);
  data[static_cast<size_t>(2 * kBlock + 5)] ^= 1;
  EXPECT_EQ(f.feed(range, &kA, "a", data), vxSegmentMap::Outcome::bad);
  EXPECT_EQ(f.map.verifiedBytes(), 2 * kBlock);
  vxSegmentMap::Range again;
  ASSERT_TRUE(f.map.take(&kA, "a", &again));
  EXPECT_EQ(again.start, 3 * kBlock);
  ASSERT_TRUE(f.map.take(&kB, "b", &again));
  EXPECT_EQ(again.start, 2 * kBlock);
  EXPECT_EQ(again.length, kBlock);
  // b leaves without delivering; a is alone now and may take the block.
  f.map.leave(&kB);
  vxSegmentMap::Range last;
  f.map.leave(&kA);
  f.map.join(&kA);
  ASSERT_TRUE(f.map.take(&kA, "a", &last));
  EXPECT_EQ(last.start, 3 * kBlock);
  ASSERT_TRUE(f.map.take(&kA, "a", &last));
  EXPECT_EQ(last.start, 2 * kBlock);
}

TEST(vxSegmentMapTest, LeavingGivesBackWhatWasInFlight) {
  Fixture f(3 * kBlock);
  f.map.join(&kA);
  vxSegmentMap::Range range;
  ASSERT_TRUE(f.map.take(&kA, "a", &range));
  EXPECT_FALSE(f.map.take(&kA, "a", &range));
  f.map.leave(&kA);
  f.map.join(&kB);
  ASSERT_TRUE(f.map.take(&kB, "b", &range));
  EXPECT_EQ(range.start, 0);
  EXPECT_EQ(range.length, 3 * kBlock);
}

// Kept blocks count wherever they lie; a range stops before a verified one.
TEST(vxSegmentMapTest, AcceptKeptVerifiesEveryMatchingWholeBlock) {
  Fixture f(vxSegmentMap::kSegmentBytes + kBlock + 10);
  std::vector<uint8_t> kept = f.leaves;
  kept[1 * vxTigerTree::hashBytes] ^= 1;                  // block 1 differs
  kept[(kPerSegment - 2) * vxTigerTree::hashBytes] ^= 1;  // and one near the end
  f.map.beginKeptCheck(&kA);
  vxSegmentMap::Range range;
  f.map.join(&kB);
  EXPECT_FALSE(f.map.take(&kB, "b", &range));  // nothing while checking
  // Kept up to the middle of the last whole block: that block is not whole.
  int64_t keptLength = vxSegmentMap::kSegmentBytes + kBlock / 2;
  f.map.acceptKept(kept.data(), kept.size() / vxTigerTree::hashBytes, keptLength);
  EXPECT_EQ(f.map.verifiedBytes(), vxSegmentMap::kSegmentBytes - 2 * kBlock);
  std::vector<std::pair<int64_t, int64_t>> taken;
  while (f.map.take(&kB, "b", &range)) taken.emplace_back(range.start, range.length);
  std::vector<std::pair<int64_t, int64_t>> expected = {{kBlock, kBlock},
                                                       {(kPerSegment - 2) * kBlock, kBlock},
                                                       {vxSegmentMap::kSegmentBytes, kBlock + 10}};
  EXPECT_EQ(taken, expected);
}

TEST(vxSegmentMapTest, AtMostFourSourcesAndLeavesThatDoNotFitAreRefused) {
  Fixture f(kBlock);
  int owners[5];
  for (int i = 0; i < 4; i++) EXPECT_TRUE(f.map.join(&owners[i]));
  EXPECT_TRUE(f.map.join(&owners[0]));
  EXPECT_FALSE(f.map.join(&owners[4]));
  f.map.leave(&owners[1]);
  EXPECT_TRUE(f.map.join(&owners[4]));

  vxSegmentMap wrongCount(10 * kBlock);
  wrongCount.setLevel(kBlock, f.leaves);
  EXPECT_FALSE(wrongCount.hasLevel());
}

// A checker that leaves (its connection ended) does not block the others.
TEST(vxSegmentMapTest, AKeptCheckEndsWithItsOwner) {
  Fixture f(kBlock);
  f.map.join(&kA);
  f.map.join(&kB);
  f.map.beginKeptCheck(&kA);
  vxSegmentMap::Range range;
  EXPECT_FALSE(f.map.take(&kB, "b", &range));
  f.map.leave(&kA);
  EXPECT_TRUE(f.map.take(&kB, "b", &range));
}

}  // namespace
