/*
 * Runs vxShareHashes over six small scratch files and a store file on disk. A list build asks for
 * the hash of each file by path, size and modification time; a file without one still gets listed,
 * and it is hashed after the build. The rebuild callback then stops the run loop, which is how a
 * test waits for hashing. A later build, or a later object on the same store path, finds what was
 * hashed.
 */
#include "vxShareHashes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "ScratchFolder.h"
#include "TestFiles.h"
#include "vxPollRunLoop.h"

namespace {

struct Listed {
  std::string path;
  int64_t size;
  int64_t modified;
};

class ShareHashesTest : public LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    // Sizes run 1, 1001, up to 5001 bytes, each file with its own letter, so no two contents are
    // alike.
    for (int i = 0; i < 6; i++) write("f" + std::to_string(i), std::string(1000 * i + 1, 'a' + i));
  }

  void write(const std::string& name, const std::string& bytes) {
    writeFile(scratch.at(name), bytes);
  }

  std::vector<Listed> listing() {
    std::vector<Listed> files;
    for (int i = 0; i < 6; i++) {
      std::string path = scratch.at("f" + std::to_string(i));
      struct stat status;
      // A file a test has unlinked drops out of the listing here, as f5 does after the restart.
      if (stat(path.c_str(), &status) != 0) continue;
      // Seconds and nanoseconds become one count of nanoseconds, so a rewrite within the same
      // second can still show.
      files.push_back({path, status.st_size,
                       status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec});
    }
    return files;
  }

  // One list build: how many files had their hash.
  int build(vxShareHashes& hashes) {
    int known = 0;
    hashes.beginListBuild();
    for (const Listed& file : listing())
      if (hashes.hashFor(file.path.c_str(), file.size, file.modified) != nullptr) known++;
    hashes.endListBuild();
    return known;
  }

  // Runs until a rebuild was asked for, for at most 20 s.
  void runUntilRebuilt() {
    // The guard makes run() return -1, so a missing rebuild fails the test instead of hanging it.
    vxRunLoop::Id guard = loop.addOneShotTimer(20000, [&] { loop.stop(-1); });
    EXPECT_EQ(loop.run(), 0) << "no rebuild came";
    // Left running, the guard would stop a later run of the same loop with -1.
    loop.cancelTimer(guard);
  }

  // Must stay declared before store, whose initializer asks it for a path.
  ScratchFolder scratch{"vxShareHashes"};
  std::string store = scratch.at("VXHashes.dat");
  vxPollRunLoop loop;
  int rebuilds = 0;
};

TEST_F(ShareHashesTest, FilesAreListedWithoutHashesUntilTheRebuildThatFollowsHashing) {
  vxShareHashes* hashes = nullptr;
  hashes = new vxShareHashes(&loop, store.c_str(), 2, [&] {
    rebuilds++;
    loop.stop(0);
  });
  EXPECT_EQ(build(*hashes), 0);
  runUntilRebuilt();
  EXPECT_EQ(rebuilds, 1) << "one rebuild once the last file is hashed";
  EXPECT_EQ(build(*hashes), 6);
  EXPECT_FALSE(hashes->hashing());
  vxShareHashes::Progress progress = hashes->progress();
  EXPECT_EQ(progress.filesLeft, 0);
  EXPECT_EQ(progress.bytesDone, progress.bytesTotal);
  delete hashes;
}

TEST_F(ShareHashesTest, ARestartHashesOnlyWhatChanged) {
  {
    // The inner scope destroys this object before the next one opens the same store.
    vxShareHashes hashes(&loop, store.c_str(), 2, [&] { loop.stop(0); });
    build(hashes);
    runUntilRebuilt();
    build(hashes);
  }
  write("f3", "changed");
  ASSERT_EQ(unlink(scratch.at("f5").c_str()), 0);
  vxShareHashes hashes(&loop, store.c_str(), 2, [&] {
    rebuilds++;
    loop.stop(0);
  });
  EXPECT_EQ(build(hashes), 4) << "f0, f1, f2 and f4 are known; f3 changed; f5 is gone";
  // Just f3 is pending: it shrank from 3001 bytes to 7, and f5 is no longer listed.
  EXPECT_EQ(hashes.progress().filesLeft, 1);
  runUntilRebuilt();
  EXPECT_EQ(build(hashes), 5);
  std::vector<uint8_t> nodes;
  Listed first = listing()[0];
  EXPECT_TRUE(hashes.nodesFor(first.path.c_str(), first.size, first.modified, &nodes));
  // f0 is one byte long, so its tree has a single leaf and one hash.
  EXPECT_EQ(nodes.size(), static_cast<size_t>(vxTigerTree::hashBytes));
}

// A store from before the kept level had its larger blocks holds 1 KiB
// leaves; peers are served the kept level made from them (4 nodes here,
// not 196), as they would refuse the finer one for a larger file.
TEST_F(ShareHashesTest, AnOlderStoresFinerLevelIsServedRaisedToTheKeptOne) {
  std::string data(200000, 'q');
  write("old", data);
  std::string path = scratch.at("old");
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  int64_t modified = status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
  // 200000 bytes make 195 full leaves of 1 KiB and a last one of 320 bytes.
  vxTigerTree fine(static_cast<int64_t>(data.size()), vxTigerTree::leafBytes);
  vxTigerTree kept(static_cast<int64_t>(data.size()));
  for (vxTigerTree* tree : {&fine, &kept}) {
    tree->update(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    tree->finish();
  }
  {
    vxHashStore old(store.c_str());
    old.put(path, static_cast<int64_t>(data.size()), modified, fine.root(), fine.blockSize(),
            fine.leaves());
    ASSERT_TRUE(old.save());
  }
  vxShareHashes hashes(&loop, store.c_str(), 1, [] {});
  std::vector<uint8_t> nodes;
  // No list build or loop run comes first, so the nodes must come from the stored entry.
  ASSERT_TRUE(hashes.nodesFor(path.c_str(), static_cast<int64_t>(data.size()), modified, &nodes));
  EXPECT_EQ(nodes.size(), 4u * vxTigerTree::hashBytes);
  EXPECT_EQ(nodes, kept.leaves());
}

}  // namespace
