/*
 * Checks that file hashes survive a save and a load, and that stale or damaged records are not
 * trusted. Most tests follow one path: fill a store, save it to the scratch folder, then open a
 * second store object on the same path, so that what it answers can only have come from disk. A
 * record is looked up by path, size and modification time together. The sweep test works on one
 * filled store first and reloads it afterwards.
 */
#include "vxHashStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "ScratchFolder.h"
#include "TestFiles.h"

namespace {

// The roots made here are not computed from the nodes stored with them, so these tests rely on a
// load that accepts a root without recomputing it.
vxTigerTree::Hash hashOf(uint8_t fill) {
  vxTigerTree::Hash hash;
  hash.fill(fill);
  return hash;
}

// Nodes lie back to back in one flat array, so the count times the hash size is its length in
// bytes.
std::vector<uint8_t> nodes(size_t count, uint8_t fill) {
  return std::vector<uint8_t>(count * vxTigerTree::hashBytes, fill);
}

class HashStoreTest : public LogCaptureTest {
 protected:
  std::string storePath() const { return scratch.at("VXHashes.dat"); }

  // Two small files and one large enough to keep 3 nodes of 1 KiB.
  void fill(vxHashStore& store) {
    store.put("/share/a", 10, 100, hashOf(1), 1024, nodes(1, 1));
    // An empty file still has one node, as a hash tree has at least one leaf.
    store.put("/share/b", 0, 200, hashOf(2), 1024, nodes(1, 2));
    // 3000 bytes in blocks of 1024 make two full blocks and a partial one, hence 3 nodes.
    store.put("/share/big", 3000, 300, hashOf(3), 1024, nodes(3, 3));
  }

  ScratchFolder scratch{"vxHashStore"};
};

TEST_F(HashStoreTest, SavedHashesComeBackForUnchangedFilesOnly) {
  {
    vxHashStore store(storePath().c_str());
    EXPECT_EQ(store.load(), 0u);
    fill(store);
    ASSERT_TRUE(store.save());
  }
  vxHashStore store(storePath().c_str());
  ASSERT_EQ(store.load(), 3u);
  const vxHashStore::Entry* big = store.find("/share/big", 3000, 300);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->root, hashOf(3));
  EXPECT_EQ(big->blockSize, 1024);
  std::vector<uint8_t> read;
  ASSERT_TRUE(store.nodesOf(*big, &read));
  EXPECT_EQ(read, nodes(3, 3));
  // A changed size or time is a changed file.
  EXPECT_EQ(store.find("/share/big", 3001, 300), nullptr);
  EXPECT_EQ(store.find("/share/big", 3000, 301), nullptr);
  EXPECT_EQ(store.find("/share/none", 1, 1), nullptr);
}

// A store loaded on its own thread answers as one loaded at once, from the
// first call on; one still loading when it goes away ends cleanly.
TEST_F(HashStoreTest, ABackgroundLoadIsDoneBeforeAnyAnswer) {
  {
    vxHashStore store(storePath().c_str());
    fill(store);
    ASSERT_TRUE(store.save());
  }
  {
    vxHashStore store(storePath().c_str());
    store.loadInBackground();
    // Nothing waits here after the load was started, so find itself has to.
    const vxHashStore::Entry* big = store.find("/share/big", 3000, 300);
    ASSERT_NE(big, nullptr);
    std::vector<uint8_t> read;
    ASSERT_TRUE(store.nodesOf(*big, &read));
    EXPECT_EQ(read, nodes(3, 3));
    EXPECT_EQ(store.size(), 3u);
  }
  {
    vxHashStore store(storePath().c_str());
    store.loadInBackground();
  }
  ASSERT_TRUE(writeFile(storePath(), "VXHS damaged"));
  vxHashStore damaged(storePath().c_str());
  damaged.loadInBackground();
  // Asking for the size first waits for the load to end, so the log line checked next has been
  // written by then.
  EXPECT_EQ(damaged.size(), 0u);
  EXPECT_NE(log().find("is damaged"), std::string::npos);
}

TEST_F(HashStoreTest, FilesNotSeenInAListBuildLeaveTheStore) {
  vxHashStore store(storePath().c_str());
  fill(store);
  ASSERT_TRUE(store.save());
  store.beginSweep();
  // During a sweep a successful find also marks the entry as seen. This call is what keeps the
  // first file, while the two not looked up are dropped.
  EXPECT_NE(store.find("/share/a", 10, 100), nullptr);
  store.put("/share/new", 5, 5, hashOf(9), 1024, nodes(1, 9));
  store.endSweep();
  ASSERT_TRUE(store.save());

  vxHashStore reloaded(storePath().c_str());
  EXPECT_EQ(reloaded.load(), 2u);
  EXPECT_NE(reloaded.find("/share/a", 10, 100), nullptr);
  EXPECT_NE(reloaded.find("/share/new", 5, 5), nullptr);
  EXPECT_EQ(reloaded.find("/share/big", 3000, 300), nullptr);
}

TEST_F(HashStoreTest, DamagedOrForeignStoresAreHashedAgain) {
  {
    vxHashStore store(storePath().c_str());
    fill(store);
    ASSERT_TRUE(store.save());
  }
  std::string image = readFile(storePath());
  ASSERT_GT(image.size(), 100u);
  std::string newer = image;
  newer[4] = 2;
  const struct {
    const char* what;
    std::string bytes;
    size_t kept;
  } cases[] = {
      {"empty", "", 0},
      {"not a store", "hello world, this is not a store at all", 0},
      {"newer version", newer, 0},
      {"cut inside the last entry", image.substr(0, image.size() - 5), 2},
      {"cut inside the header", image.substr(0, 10), 0},
  };
  for (const auto& c : cases) {
    writeFile(storePath(), c.bytes);
    vxHashStore store(storePath().c_str());
    EXPECT_EQ(store.load(), c.kept) << c.what;
    if (!c.bytes.empty()) {
      EXPECT_NE(log().find("hash"), std::string::npos) << c.what;
    }
    // What was kept is written back whole.
    ASSERT_TRUE(store.save()) << c.what;
    vxHashStore again(storePath().c_str());
    EXPECT_EQ(again.load(), c.kept) << c.what;
  }
  // Node counts that no file of that size has are damage, not data.
  {
    vxHashStore store(storePath().c_str());
    store.put("/share/good", 10, 1, hashOf(1), 1024, nodes(1, 1));
    store.put("/share/wrong", 10, 1, hashOf(1), 1024, nodes(3, 1));
    ASSERT_TRUE(store.save());
  }
  vxHashStore store(storePath().c_str());
  // Ten bytes fit one block of 1024, so three nodes cannot be right. The bound is loose because
  // the good entry may be lost too, depending on which of the two was written first.
  EXPECT_LE(store.load(), 1u);
  EXPECT_EQ(store.find("/share/wrong", 10, 1), nullptr);
}

}  // namespace
