/*
 * Drives vxTreeVerifier with file data cut into pieces and checks how far it counts as verified. A
 * verifier is made from a root and a file size, and setLevel must accept a level of block hashes
 * before data is received. Then receive checks the data in order, and verifiedLength tells where
 * to go on after a bad block. acceptKept sets that position from the hashes of data already on
 * disk. The fixture supplies the data and a matching 2 KiB level.
 */
#include "vxTreeVerifier.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

std::vector<uint8_t> randomBytes(size_t length) {
  std::mt19937 generator(11);
  std::vector<uint8_t> bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// What the tests need of a finished tree. The level holds 24 bytes per node, one node per block of
// blockSize bytes.
struct Tree {
  vxTigerTree::Hash root;
  std::vector<uint8_t> level;
  int64_t blockSize;
};

// A blockSize of 0 selects the level that vxTigerTree keeps by default for this size.
Tree treeOf(const std::vector<uint8_t>& data, int64_t blockSize = 0) {
  int64_t size = static_cast<int64_t>(data.size());
  vxTigerTree tree(size, blockSize > 0 ? blockSize : vxTigerTree::blockSizeFor(size));
  tree.update(data.data(), data.size());
  tree.finish();
  return {tree.root(), tree.leaves(), tree.blockSize()};
}

// 3 MiB + 100 bytes in a peer's level of 2 KiB blocks (finer than the one
// we keep): 1537 of them, the last short.
constexpr size_t fileSize = 3 * 1024 * 1024 + 100;

class TreeVerifierTest : public testing::Test {
 protected:
  // Has to be declared before the tree: members are initialised in order of declaration, and the
  // tree is computed from these bytes.
  std::vector<uint8_t> data = randomBytes(fileSize);
  Tree tree = treeOf(data, 2048);
};

TEST_F(TreeVerifierTest, GoodDataInAnyPiecesVerifiesToTheEnd) {
  vxTreeVerifier verifier(tree.root, fileSize);
  ASSERT_TRUE(verifier.setLevel(tree.level.data(), tree.level.size()));
  EXPECT_EQ(verifier.blockSize(), 2048);
  std::mt19937 generator(5);
  size_t at = 0;
  while (at < data.size()) {
    // Pieces of up to 8999 bytes often end inside a block, so the result may be something other
    // than good; bad is what must not appear.
    size_t piece = std::min(data.size() - at, static_cast<size_t>(generator() % 9000));
    EXPECT_NE(verifier.receive(data.data() + at, piece), vxTreeVerifier::Outcome::bad);
    at += piece;
    EXPECT_LE(verifier.verifiedLength(), static_cast<int64_t>(at));
  }
  EXPECT_TRUE(verifier.complete());
  uint8_t extra = 0;
  EXPECT_EQ(verifier.receive(&extra, 1), vxTreeVerifier::Outcome::bad) << "past the end";
}

TEST_F(TreeVerifierTest, ABadBlockIsDroppedAndFetchedAgain) {
  vxTreeVerifier verifier(tree.root, fileSize);
  ASSERT_TRUE(verifier.setLevel(tree.level.data(), tree.level.size()));
  std::vector<uint8_t> damaged = data;
  // Flips one bit in block 3, which starts at byte 6144.
  damaged[3 * 2048 + 17] ^= 1;
  EXPECT_EQ(verifier.receive(damaged.data(), 3 * 2048), vxTreeVerifier::Outcome::good);
  // The piece covers blocks 3 and 4. Block 3 fails, so nothing of the piece counts and the
  // verified length stays at 6144, from where the good data is sent again.
  EXPECT_EQ(verifier.receive(damaged.data() + 3 * 2048, 4096), vxTreeVerifier::Outcome::bad);
  EXPECT_EQ(verifier.verifiedLength(), 3 * 2048);
  size_t from = static_cast<size_t>(verifier.verifiedLength());
  EXPECT_EQ(verifier.receive(data.data() + from, data.size() - from), vxTreeVerifier::Outcome::good);
  EXPECT_TRUE(verifier.complete());
}

TEST_F(TreeVerifierTest, ALevelThatDoesNotLeadToTheRootIsRefused) {
  vxTreeVerifier verifier(tree.root, fileSize);
  std::vector<uint8_t> wrong = tree.level;
  // Byte 40 lies in the second node, bytes 24 to 47.
  wrong[40] ^= 1;
  EXPECT_FALSE(verifier.setLevel(wrong.data(), wrong.size()));
  // 1536 nodes fit no level: blocks of 2 KiB give 1537 and blocks of 4 KiB give 769.
  EXPECT_FALSE(verifier.setLevel(tree.level.data(), tree.level.size() - 24)) << "a count no level has";
  EXPECT_FALSE(verifier.setLevel(tree.level.data(), tree.level.size() - 1));
  EXPECT_FALSE(verifier.setLevel(nullptr, 0));
  EXPECT_FALSE(verifier.hasLevel());
  // Any other valid level of the same tree is as good, down to the root.
  for (int64_t block : {int64_t{8192}, vxTigerTree::blockSizeFor(fileSize), int64_t{4} << 20}) {
    Tree other = treeOf(data, block);
    EXPECT_TRUE(verifier.setLevel(other.level.data(), other.level.size())) << block;
    EXPECT_EQ(verifier.blockSize(), block);
  }
}

// The file's own level, checked for a size it cannot have, is refused but
// still leads to the root: it is the size that is wrong, not the leaves.
TEST_F(TreeVerifierTest, TheFilesLevelRefutesAWrongSize) {
  // A file of 1000 bytes has a single node on any level, so 1537 nodes cannot belong to it.
  // leadsToRoot passes the same nodes because the claimed size plays no part there.
  vxTreeVerifier claimed(tree.root, 1000);
  EXPECT_FALSE(claimed.setLevel(tree.level.data(), tree.level.size()));
  EXPECT_TRUE(claimed.leadsToRoot(tree.level.data(), tree.level.size()));
  std::vector<uint8_t> wrong = tree.level;
  wrong[7] ^= 1;
  EXPECT_FALSE(claimed.leadsToRoot(wrong.data(), wrong.size()));
  EXPECT_FALSE(claimed.leadsToRoot(tree.level.data(), tree.level.size() - 1));
}

TEST_F(TreeVerifierTest, AKeptPartCountsUpToItsFirstBadOrUnfinishedBlock) {
  vxTreeVerifier verifier(tree.root, fileSize);
  ASSERT_TRUE(verifier.setLevel(tree.level.data(), tree.level.size()));
  // damagedAt is the byte to corrupt, or -1 for none. The 500 spare bytes make an eleventh node
  // that differs from the whole block's hash, so ten blocks count. With damage in block 4, the
  // good blocks after it are not counted either.
  const struct {
    const char* what;
    size_t keptLength;
    long damagedAt;
    int64_t verified;
  } cases[] = {
      {"whole blocks", 10 * 2048, -1, 10 * 2048},
      {"a short last block on disk", 10 * 2048 + 500, -1, 10 * 2048},
      {"damage in block 4", 10 * 2048, 4 * 2048 + 1, 4 * 2048},
      {"nothing kept", 0, -1, 0},
      {"the whole file", fileSize, -1, static_cast<int64_t>(fileSize)},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> kept(data.begin(), data.begin() + static_cast<long>(c.keptLength));
    if (c.damagedAt >= 0) kept[static_cast<size_t>(c.damagedAt)] ^= 0x80;
    // The kept data has to be hashed at the verifier's own block size, or its nodes would not line
    // up with the level.
    Tree keptTree = treeOf(kept, verifier.blockSize());
    EXPECT_EQ(verifier.acceptKept(keptTree.level.data(), keptTree.level.size() / 24,
                                  static_cast<int64_t>(c.keptLength)),
              c.verified)
        << c.what;
    // Going on from there completes the file.
    size_t from = static_cast<size_t>(verifier.verifiedLength());
    // The cases share one verifier, which the case before left complete, so acceptKept must also
    // move the position back. For the whole file, zero bytes are sent here.
    verifier.receive(data.data() + from, data.size() - from);
    EXPECT_TRUE(verifier.complete()) << c.what;
  }
}

}  // namespace
