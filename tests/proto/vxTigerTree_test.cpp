/*
 * Hashes test data with vxTigerTree and checks the result against the rhash tool, against fixed
 * vectors, and against the tree's own lower levels. Most cases go through treeRoot, which gives
 * the tree its size, feeds the data, finishes it and then reads root, leaves and block size. Roots
 * are compared as base32 text, so these cases exercise the encoder as well. Cases without data
 * check the arithmetic between file size, block size and node count. The Base32 cases cover both
 * directions and the inputs that must be refused.
 */
#include "vxTigerTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "TestFiles.h"
#include "kovStrings.h"

namespace {

// The sequence of mt19937 is fixed by the C++ standard, so a size and seed give the same bytes on
// each run and a failure can be repeated.
std::vector<uint8_t> randomBytes(size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// The extra byte is for the terminator, which base32FromHash has to write: the returned string is
// built by reading up to it.
std::string base32(const vxTigerTree::Hash& hash) {
  char text[base32HashLength + 1];
  base32FromHash(hash, text);
  return text;
}

// Feeds the data in pieces of varying size, so that leaves cross pieces.
vxTigerTree::Hash treeRoot(const std::vector<uint8_t>& data, std::vector<uint8_t>* leaves,
                           int64_t* blockSize) {
  vxTigerTree tree(static_cast<int64_t>(data.size()));
  std::mt19937 generator(7);
  size_t at = 0;
  while (at < data.size()) {
    // A piece has 0 to 4999 bytes, so update also gets empty pieces and pieces that span several
    // 1024-byte leaves. Empty data skips the loop and goes straight to finish.
    size_t piece = std::min(data.size() - at, static_cast<size_t>(generator() % 5000));
    tree.update(data.data() + at, piece);
    at += piece;
  }
  tree.finish();
  if (leaves) *leaves = tree.leaves();
  if (blockSize) *blockSize = tree.blockSize();
  return tree.root();
}

// rhash computes the tree hash independently of this code.
std::string rhashTTH(const std::string& path) {
  // The format has no newline, so the output is the hash text alone and the caller can check its
  // length.
  std::string command = "rhash --printf='%{tth}' '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // A shell that cannot find rhash also gives an empty text, so both failures reach the caller as
  // a wrong length.
  if (pipe == nullptr) return "";
  char line[128] = {};
  size_t got = fread(line, 1, sizeof line - 1, pipe);
  pclose(pipe);
  std::string text(line, got);
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(TigerTree, MatchesAnIndependentImplementation) {
  ScratchFolder scratch("vxTigerTree");
  // The small sizes lie around the edges of 1024-byte leaves: 3073 bytes make three full leaves
  // and one of a single byte. The two large ones need 49 and 81 blocks of 64 KiB, odd counts with
  // a short last block.
  const size_t sizes[] = {
      0, 1, 1023, 1024, 1025, 2048, 3073, 3 * 1024 * 1024 + 17, 5 * 1024 * 1024 + 333};
  for (size_t size : sizes) {
    std::vector<uint8_t> data = randomBytes(size, static_cast<unsigned>(size));
    std::string path = scratch.at("f" + std::to_string(size));
    writeFile(path, std::string(data.begin(), data.end()));
    std::string expected = rhashTTH(path);
    ASSERT_EQ(expected.size(), 39u) << "rhash must be installed (scripts/bootstrap)";
    EXPECT_EQ(base32(treeRoot(data, nullptr, nullptr)), expected) << size << " bytes";
  }
}

TEST(TigerTree, TheEmptyFileHasTheWellKnownHash) {
  // No update call happens here: the root is that of a single leaf without bytes.
  EXPECT_EQ(base32(treeRoot({}, nullptr, nullptr)), "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
}

// A leaf answer of 48 KiB or more is refused by peers: the kept level is
// blocks of 64 KiB or more, with at most 512 nodes (12 KiB).
TEST(TigerTree, KeepsBlocksOf64KiBOrMoreWithAtMost512Nodes) {
  // The block doubles until 512 nodes are enough. One byte more than 512 * 65536 would need 513
  // nodes, so the block becomes 131072 and 257 nodes remain. For 100 MiB, blocks of 128 KiB would
  // still give 800 nodes, and 256 KiB gives 400. An empty file counts as one node.
  const struct {
    int64_t size;
    int64_t blockSize;
    int64_t nodes;
  } cases[] = {
      {0, 65536, 1},
      {65536, 65536, 1},
      {65537, 65536, 2},
      {567890, 65536, 9},
      {2222222, 65536, 34},
      {int64_t{512} * 65536, 65536, 512},
      {int64_t{512} * 65536 + 1, 131072, 257},
      {int64_t{100} * 1024 * 1024, 262144, 400},
      {int64_t{10} * 1024 * 1024 * 1024, int64_t{32} * 1024 * 1024, 320},
  };
  for (const auto& c : cases) {
    int64_t block = vxTigerTree::blockSizeFor(c.size);
    EXPECT_EQ(block, c.blockSize) << c.size;
    EXPECT_TRUE(vxTigerTree::isLevelOf(c.size, block, c.nodes)) << c.size;
    // One node is the root, whatever the block size; more name their level.
    if (c.nodes > 1) {
      EXPECT_EQ(vxTigerTree::blockSizeForLeafCount(c.size, c.nodes), block) << c.size;
    }
  }
}

TEST(TigerTree, ItsKeptLevelRebuildsTheRootAndHashesEachBlock) {
  const struct {
    size_t size;
    int64_t blockSize;
    size_t nodes;
  } cases[] = {
      {0, 65536, 1},
      {1025, 65536, 1},
      {567890, 65536, 9},
      {2222222, 65536, 34},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> data = randomBytes(c.size, 3);
    std::vector<uint8_t> leaves;
    int64_t blockSize = 0;
    vxTigerTree::Hash root = treeRoot(data, &leaves, &blockSize);
    EXPECT_EQ(blockSize, c.blockSize) << c.size;
    // This must stop the test on a mismatch, because the code below reads c.nodes hashes from the
    // vector.
    ASSERT_EQ(leaves.size(), c.nodes * vxTigerTree::hashBytes) << c.size;
    EXPECT_LE(leaves.size(), static_cast<size_t>(vxTigerTree::maxKeptLevelBytes));
    EXPECT_EQ(vxTigerTree::rootOfLevel(leaves.data(), c.nodes), root) << c.size;
    // Each kept node is the hash of its own block, the last one short.
    for (size_t i = 0; i < c.nodes; i++) {
      size_t start = i * static_cast<size_t>(blockSize);
      // The inner min keeps the unsigned subtraction from wrapping. For 567890 bytes, node 8
      // starts at 524288 and covers the last 43602 bytes; for size 0 the one block has length 0.
      size_t length = std::min(static_cast<size_t>(blockSize), c.size - std::min(start, c.size));
      vxTigerTree::Hash block = vxTigerTree::hashOfBlock(data.data() + start, length);
      ASSERT_EQ(0, memcmp(block.data(), leaves.data() + i * vxTigerTree::hashBytes,
                          vxTigerTree::hashBytes))
          << c.size << " node " << i;
    }
  }
}

// A lower level (as older stores keep) raised to the kept one gives the
// kept level's nodes, odd counts and a short last block included.
TEST(TigerTree, ALowerLevelRaisesToTheKeptOne) {
  // 1000 bytes are one node on both levels, 567890 bytes go from 555 leaves to 9 nodes, and 3 *
  // 65536 ends in three whole blocks, so that the odd count is tested without a short one.
  for (size_t size : {size_t{1000}, size_t{567890}, size_t{2222222}, size_t{3 * 65536}}) {
    std::vector<uint8_t> data = randomBytes(size, 11);
    vxTigerTree kept(static_cast<int64_t>(size));
    vxTigerTree fine(static_cast<int64_t>(size), vxTigerTree::leafBytes);
    for (vxTigerTree* tree : {&kept, &fine}) {
      tree->update(data.data(), data.size());
      tree->finish();
    }
    std::vector<uint8_t> nodes = fine.leaves();
    // The nodes are replaced in place; the two sizes say which level they are on and which one is
    // wanted.
    vxTigerTree::raiseLevel(&nodes, vxTigerTree::leafBytes, kept.blockSize());
    EXPECT_EQ(nodes, kept.leaves()) << size;
  }
}

TEST(TigerTree, LeafCountsThatNoLevelGivesAreRefused) {
  // 10 KiB has 10 nodes at 1024, then 5, 3, 2 and 1 as the block doubles, odd counts rounding up.
  // A count of 4 is skipped on the way, and 0 is the answer for such a count.
  EXPECT_EQ(vxTigerTree::blockSizeForLeafCount(10 * 1024, 10), 1024);
  EXPECT_EQ(vxTigerTree::blockSizeForLeafCount(10 * 1024, 5), 2048);
  EXPECT_EQ(vxTigerTree::blockSizeForLeafCount(10 * 1024, 3), 4096);
  EXPECT_EQ(vxTigerTree::blockSizeForLeafCount(10 * 1024, 1), 16384);
  EXPECT_EQ(vxTigerTree::blockSizeForLeafCount(10 * 1024, 4), 0);
  EXPECT_EQ(vxTigerTree::blockSizeForLeafCount(10 * 1024, 11), 0);
  EXPECT_EQ(vxTigerTree::blockSizeForLeafCount(10 * 1024, 0), 0);
  // Sizes from a damaged store or a peer may be anything.
  const int64_t largest = INT64_MAX;
  // One node would need a block of 2^63 bytes, which int64_t cannot hold. 2048 nodes are 2^11,
  // which leaves 2^52 for the block.
  EXPECT_EQ(vxTigerTree::blockSizeForLeafCount(largest, 1), 0);
  EXPECT_GT(vxTigerTree::blockSizeFor(largest), 0);
  EXPECT_EQ(vxTigerTree::blockSizeForLeafCount(largest, 2048), int64_t{1} << 52);
}

TEST(Base32, RoundTripsAndRefusesWhatIsNotAHash) {
  vxTigerTree::Hash hash;
  ASSERT_TRUE(hashFromBase32("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ", &hash));
  EXPECT_EQ(base32(hash), "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
  vxTigerTree::Hash lower;
  ASSERT_TRUE(hashFromBase32("lwpnacqdbzryxw3vhjvcj64qbznghohhhzwclnq", &lower));
  EXPECT_EQ(lower, hash);
  // 39 characters carry 195 bits and the hash has 192, so the last three bits must be zero. Q is
  // 10000 in binary and passes; R is 10001 and does not.
  const char* refused[] = {
      "",
      "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLN",    // 38
      "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQA",  // 40
      "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLN1",   // not in the alphabet
      "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNR",   // bits beyond the hash
  };
  for (const char* text : refused) EXPECT_FALSE(hashFromBase32(text, &hash)) << text;
}

}  // namespace

namespace {

std::string hex(const vxTigerTree::Hash& hash) {
  std::string out;
  char pair[3];
  for (uint8_t byte : hash) {
    snprintf(pair, sizeof pair, "%02x", byte);
    out += pair;
  }
  return out;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

// The computed vectors of the newer protocol's reference: plain Tiger, and
// trees with a promoted node and a short last leaf.
TEST(TigerTree, ReferenceVectors) {
  EXPECT_EQ(hex(tigerHash(nullptr, 0)), "3293ac630c13f0245f92bbb1766e16167a4e58492dde73f3");
  EXPECT_EQ(hex(tigerHash(reinterpret_cast<const uint8_t*>("abc"), 3)),
            "2aab1484e8c158f2bfb8c5ff41b57a525129131c957b5f93");
  std::vector<uint8_t> cycle;
  // These 3072 bytes are three full leaves. The third has no partner and moves up a level
  // unchanged.
  for (int i = 0; i < 3072; i++) cycle.push_back(static_cast<uint8_t>(i & 0xff));
  std::vector<uint8_t> shortLast(cycle.begin(), cycle.begin() + 1024);
  for (char c : std::string("xxxxx")) shortLast.push_back(static_cast<uint8_t>(c));
  std::string hello;
  // 15 characters a hundred times are 1500 bytes: one full leaf and one of 476 bytes.
  for (int i = 0; i < 100; i++) hello += "Hello, Vexlin!\n";
  EXPECT_EQ(base32(treeRoot(bytesOf("abc"), nullptr, nullptr)),
            "ASD4UJSEH5M47PDYB46KBTSQTSGDKLBHYXOMUIA");
  EXPECT_EQ(base32(treeRoot(cycle, nullptr, nullptr)), "YIXFCKMNPINP4EMKCM2RAP7CDB55LUCLDMT5PYY");
  EXPECT_EQ(base32(treeRoot(shortLast, nullptr, nullptr)),
            "Z2KZ63ZL3OM5VX6WSUULKEJVRZ43ROTQ7AEHEYY");
  EXPECT_EQ(base32(treeRoot(bytesOf(hello), nullptr, nullptr)),
            "IU75ZWSZTHKNIFWMATM23VTN3YLM5IZPDAFPXNI");
}

TEST(Base32, AnyLengthBothWays) {
  // RFC 4648's vectors without their padding.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "MY"},
      {"fo", "MZXQ"},
      {"foo", "MZXW6"},
      {"foob", "MZXW6YQ"},
      {"fooba", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI"},
  };
  for (const auto& [plain, encoded] : cases) {
    size_t length = strlen(plain);
    char text[32];
    base32Encode(reinterpret_cast<const uint8_t*>(plain), length, text);
    EXPECT_STREQ(text, encoded);
    EXPECT_EQ(base32LengthOf(length), strlen(encoded));
    uint8_t back[16];
    // Starts at a wrong value, so that the empty text shows whether the decoder sets the length to
    // 0.
    size_t decoded = 99;
    ASSERT_TRUE(base32Decode(encoded, strlen(encoded), back, sizeof back, &decoded, false));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), decoded), plain);
  }
  uint8_t out[4];
  size_t decoded = 0;
  // Five characters decode to three bytes, one more than the two offered.
  EXPECT_FALSE(base32Decode("MZXW6", 5, out, 2, &decoded, false));         // no room
  // One byte takes two characters and two bytes take four, so three characters match no length.
  EXPECT_FALSE(base32Decode("MZX", 3, out, sizeof out, &decoded, false));  // no byte count
  // Z is 11001 in binary. Its first three bits complete the byte and the remaining 01 is not zero,
  // whereas the Y in MY leaves 00.
  EXPECT_FALSE(base32Decode("MZ", 2, out, sizeof out, &decoded, false));   // bits left over
  // The last argument decides whether lower case is accepted.
  EXPECT_FALSE(base32Decode("my", 2, out, sizeof out, &decoded, false));
  EXPECT_TRUE(base32Decode("my", 2, out, sizeof out, &decoded, true));
}
