#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The benchmarks link vexcore only; the child-process helper of the tests
// is compiled in here rather than written a second time.
#include "benchCli.h"
#include "benchSupport.h"

// A hashed file (VEXLIN_MULTISOURCE_BENCH_MB MiB, default 1024) downloaded
// by vexlin-cli through the test hub on loopback, from one sharing
// vexlin-cli and from four, in the same run; no upload cap. Each is timed
// from "get" to the "done" line, and the file is found by a search so that
// the download goes by hash and is checked against the leaves both times.
//
// - OnePeer: "one.bin", shared by the first sharer only.
// - FourPeers: "four.bin" (other content, same size), shared by all four;
//   its "ratio" counter is the one-peer time over the four-peer time (at
//   least 1 is the target: no slower than one peer).

namespace {

namespace fs = std::filesystem;
using benchcli::binaryDir;
using benchcli::quit;
using benchcli::seconds;
using benchcli::writeRandomFile;
using Clock = std::chrono::steady_clock;

const int kWaitMs = 900000;
const int kSharers = 4;


int64_t fileBytes() { return benchsupport::fileBytesFrom("VEXLIN_MULTISOURCE_BENCH_MB"); }




// The hub, four sharers that have hashed their shares, and the downloader.
struct World {
  fs::path root;
  ChildProcess hub;
  int port = 0;
  std::vector<std::unique_ptr<ChildProcess>> sharers;
  std::unique_ptr<ChildProcess> alice;
  double onePeerSeconds = 0;

  World() {
    char pattern[] = "/tmp/vxMultiBench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    root = pattern;
    writeRandomFile(root / "Four" / "four.bin", fileBytes(), 7);
    writeRandomFile(root / "One" / "one.bin", fileBytes(), 8);
    port = benchcli::startHub(&hub, kWaitMs);
    if (port == 0) abort();
    for (int i = 0; i < kSharers; i++) {
      std::string nick = "sharer" + std::to_string(i + 1);
      std::vector<std::string> commands = {"set nick " + nick, "share " + (root / "Four").string()};
      if (i == 0) commands.push_back("share " + (root / "One").string());
      sharers.push_back(startPeer(nick, commands));
    }
    // Results carry a hash only once the share is hashed.
    std::string line;
    for (auto& sharer : sharers)
      if (!sharer->waitForLine("hashed", line, kWaitMs)) abort();
    alice = startPeer(
        "alice", {"set nick alice", "set downloads " + (root / "alice" / "downloads").string()});
  }

  ~World() {
    quit(alice.get());
    for (auto& sharer : sharers) quit(sharer.get());
    hub.stop();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  std::unique_ptr<ChildProcess> startPeer(const std::string& nick,
                                          const std::vector<std::string>& commands) {
    return benchcli::startPeer(root, port, nick, commands, kWaitMs);
  }

  // Searches for the name and waits for its result and the further
  // sources of it.
  void search(const std::string& name, int sources) {
    std::string line;
    alice->writeStdin("search " + name + "\n");
    if (!alice->waitForLine("result 1 ", line, kWaitMs)) abort();
    for (int i = 1; i < sources; i++)
      if (!alice->waitForLine("source 1 ", line, kWaitMs)) abort();
  }

  // Downloads result 1 and returns the seconds it took.
  double download(const std::string& name) {
    fs::path target = root / "alice" / "downloads" / name;
    std::error_code ignored;
    fs::remove(target, ignored);
    // The connection request throttle lets one request per nick through
    // in two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    std::string line;
    auto start = Clock::now();
    alice->writeStdin("get 1\n");
    if (!alice->waitForLine("done " + target.string(), line, kWaitMs)) abort();
    double elapsed = seconds(Clock::now() - start);
    if (fs::file_size(target) != static_cast<uintmax_t>(fileBytes())) abort();
    return elapsed;
  }
};

World& world() {
  static World instance;
  return instance;
}

void BM_OnePeer(benchmark::State& state) {
  World& w = world();
  w.search("one.bin", 1);
  for (auto _ : state) {
    double elapsed = w.download("one.bin");
    state.SetIterationTime(elapsed);
    if (w.onePeerSeconds == 0 || elapsed < w.onePeerSeconds) w.onePeerSeconds = elapsed;
  }
  state.SetBytesProcessed(state.iterations() * fileBytes());
}
BENCHMARK(BM_OnePeer)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_FourPeers(benchmark::State& state) {
  World& w = world();
  w.search("four.bin", kSharers);
  double best = 0;
  for (auto _ : state) {
    double elapsed = w.download("four.bin");
    state.SetIterationTime(elapsed);
    if (best == 0 || elapsed < best) best = elapsed;
  }
  state.SetBytesProcessed(state.iterations() * fileBytes());
  if (best > 0) state.counters["ratio"] = w.onePeerSeconds / best;
}
BENCHMARK(BM_FourPeers)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
