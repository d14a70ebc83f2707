#include "vxHasher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ScratchFolder.h"
#include "TestFiles.h"
#include "vxPollRunLoop.h"

namespace {

int64_t modifiedOf(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return -1;
  return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

vxTigerTree::Hash directRoot(const std::string& bytes) {
  vxTigerTree tree(static_cast<int64_t>(bytes.size()));
  tree.update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  tree.finish();
  return tree.root();
}

class HasherTest : public LogCaptureTest {
 protected:
  std::string file(const std::string& name, size_t size) {
    std::mt19937 generator(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    writeFile(scratch.at(name), bytes);
    contents[scratch.at(name)] = bytes;
    return scratch.at(name);
  }

  // Runs the loop until every queued file came back, for at most 20 s.
  void runUntilDone(vxHasher& hasher, size_t expected) {
    vxRunLoop::Id guard = loop.addOneShotTimer(20000, [&] { loop.stop(-1); });
    vxRunLoop::Id check = loop.addRepeatingTimer(5, [&] {
      if (results.size() >= expected && !hasher.busy()) loop.stop(0);
    });
    EXPECT_EQ(loop.run(), 0) << "the hasher did not finish in time";
    loop.cancelTimer(guard);
    loop.cancelTimer(check);
  }

  ScratchFolder scratch{"vxHasher"};
  vxPollRunLoop loop;
  std::map<std::string, std::string> contents;
  std::map<std::string, vxHasher::Result> results;
};

TEST_F(HasherTest, HashesOnWorkersAndDeliversOnTheLoop) {
  std::thread::id loopThread = std::this_thread::get_id();
  vxHasher hasher(&loop, 3, [&](vxHasher::Result& result) {
    EXPECT_EQ(std::this_thread::get_id(), loopThread);
    results[result.localPath] = result;
  });
  EXPECT_EQ(hasher.threadCount(), vxHasher::threadsFor(3, std::thread::hardware_concurrency()));
  const size_t sizes[] = {0, 1, 1024, 1025, 3 * 1024 * 1024 + 5, 200000};
  for (size_t size : sizes) {
    std::string path = file("f" + std::to_string(size), size);
    hasher.add(path, static_cast<int64_t>(size), modifiedOf(path));
  }
  hasher.add(scratch.at("missing"), 10, 1);
  std::string changed = file("changed", 100);
  hasher.add(changed, 100, modifiedOf(changed) - 1);

  runUntilDone(hasher, 8);
  ASSERT_EQ(results.size(), 8u);
  for (size_t size : sizes) {
    const vxHasher::Result& result = results[scratch.at("f" + std::to_string(size))];
    ASSERT_TRUE(result.hashed) << size;
    EXPECT_EQ(result.root, directRoot(contents[result.localPath])) << size;
    EXPECT_EQ(result.blockSize, vxTigerTree::blockSizeFor(static_cast<int64_t>(size)));
    EXPECT_EQ(
        vxTigerTree::rootOfLevel(result.nodes.data(), result.nodes.size() / vxTigerTree::hashBytes),
        result.root);
  }
  EXPECT_FALSE(results[scratch.at("missing")].hashed);
  EXPECT_FALSE(results[changed].hashed) << "a file that changed since it was listed";
  vxHasher::Progress progress = hasher.progress();
  EXPECT_EQ(progress.filesLeft, 0);
  EXPECT_EQ(progress.bytesDone, progress.bytesTotal);
}

// Every queued file is a pipe that blocks its worker in open(2) until the
// test opens the writing end, so the test alone says how far the workers
// get: it lets through, one at a time, each pipe a worker waits on, until
// the hasher is gone. One that finished its queue before stopping would
// open all fifty.
TEST_F(HasherTest, StoppingDropsWhatIsQueued) {
  const int files = 50;
  std::vector<std::string> pipes;
  for (int i = 0; i < files; i++) {
    pipes.push_back(scratch.at("q" + std::to_string(i)));
    ASSERT_EQ(mkfifo(pipes.back().c_str(), 0600), 0);
  }
  int called = 0;
  auto* hasher = new vxHasher(&loop, 2, [&](vxHasher::Result&) { ++called; });
  for (const std::string& path : pipes) hasher->add(path, 0, 0);

  std::atomic<bool> stopping = false, stopped = false;
  std::atomic<int> opened = 0;
  std::thread gate([&] {
    std::vector<bool> done(files, false);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stopping && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Paced, so that a hasher that took up more files after the stop would
    // have many rounds to show it in.
    while (!stopped && opened < files && std::chrono::steady_clock::now() < end) {
      for (int i = 0; i < files; i++) {
        if (done[i]) continue;
        // Only a pipe that a worker holds open for reading takes a writer.
        int fd = open(pipes[i].c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) continue;
        close(fd);
        done[i] = true;
        ++opened;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  stopping = true;
  delete hasher;
  stopped = true;
  gate.join();
  EXPECT_LT(opened, files / 2) << "the hasher worked through its queue before it stopped";
  // The hasher left no watch behind, so nothing more is called back.
  EXPECT_EQ(loop.watchCount(), 0);
  loop.processEvents(0);
  EXPECT_EQ(called, 0);
}

TEST(HasherThreads, AtLeastTwoAtMostTheCores) {
  const struct {
    int requested, cores, expected;
  } cases[] = {{0, 8, 2}, {1, 1, 2}, {4, 16, 4}, {32, 8, 8}, {4, 1, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(vxHasher::threadsFor(c.requested, c.cores), c.expected)
        << c.requested << " on " << c.cores;
}

}  // namespace
