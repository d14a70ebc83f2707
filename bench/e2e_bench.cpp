#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// End to end between real processes on loopback, with the programs of this
// build (vexlin-testhub, vexlin-cli):
//
// - CliDownload: one file (VEXLIN_E2E_BENCH_MB MiB, default 1024) downloaded
//   by one vexlin-cli from another through the test hub, no upload cap, timed
//   from the command to the "done" line, in turns with the plain copy of
//   benchSupport.h (sendfile from one process, recv into 1 MiB and write in
//   another). The "ratio" counter is the download's rate over the copy's
//   (the median of five rounds' ratios); "request_ms" is the median time of a
//   1 KiB download, what a request costs before the data moves, and
//   "ratio_past_request" the ratio with that time taken off the download.
//   "cpu_ratio" is the processor time both programs spent on a download
//   (at the clock ticks' grain) over the copy's two
//   processes': what the data path costs, whatever the machine's load.
// - LoginWithLargeShare: the time from starting vexlin-cli with a share of
//   100,000 files in 5,000 folders (and the hub address as argument) to its
//   "loggedin" line, which includes building and compressing the own list.

namespace {

namespace fs = std::filesystem;
using benchcli::binaryDir;
using benchcli::quit;
using benchcli::seconds;
using benchcli::writeRandomFile;
using Clock = std::chrono::steady_clock;

const int kWaitMs = 600000;

int64_t fileBytes() { return benchsupport::fileBytesFrom("VEXLIN_E2E_BENCH_MB"); }

// A scratch folder, the hub and two vexlin-cli processes, made once.
struct World {
  fs::path root;
  fs::path bigFile;
  ChildProcess hub;
  int port = 0;
  std::unique_ptr<ChildProcess> bob;
  std::unique_ptr<ChildProcess> alice;

  World() {
    char pattern[] = "/tmp/vxE2EBench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    root = pattern;
    bigFile = root / "Share" / "big.bin";
    writeRandomFile(bigFile, fileBytes());
    writeRandomFile(root / "Share" / "small.bin", 1024);
    port = benchcli::startHub(&hub, kWaitMs);
    if (port == 0) abort();
  }

  ~World() {
    for (ChildProcess* peer : {bob.get(), alice.get()}) {
      if (peer == nullptr) continue;
      peer->writeStdin("quit\n");
      peer->closeStdin();
      peer->waitExit(60000);
    }
    hub.stop();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  std::string hubAddress() const { return "127.0.0.1:" + std::to_string(port); }

  // A vexlin-cli on its own profile that runs the commands and logs in.
  std::unique_ptr<ChildProcess> startPeer(const std::string& nick,
                                          const std::vector<std::string>& commands) {
    return benchcli::startPeer(root, port, nick, commands, kWaitMs);
  }

  void startPeers() {
    if (bob != nullptr) return;
    bob = startPeer("bob", {"set nick bob", "share " + (root / "Share").string()});
    alice = startPeer(
        "alice", {"set nick alice", "set downloads " + (root / "alice" / "downloads").string()});
    std::string line;
    if (!alice->waitForLine("join bob", line, kWaitMs)) abort();
    // Nothing may hash bob's share while the figures are taken.
    if (!bob->waitForLine("hashed", line, kWaitMs)) abort();
  }
};

World& world() {
  static World instance;
  return instance;
}

double peersCpuSeconds(World& w) {
  return benchsupport::processCpuSeconds(w.alice->pid()) +
         benchsupport::processCpuSeconds(w.bob->pid());
}

// Alice fetches one of bob's files; the seconds from the command to the
// "done" line, and the processor time both spent meanwhile in *cpu.
double fetchSeconds(World& w, const std::string& name, double* cpu = nullptr) {
  fs::path target = w.root / "alice" / "downloads" / name;
  std::error_code ignored;
  fs::remove(target, ignored);
  // The queue's connection request throttle lets one request per nick
  // through in two seconds: a request right after the last download
  // would wait for the next download check.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  std::string line;
  double cpuBefore = cpu != nullptr ? peersCpuSeconds(w) : 0;
  auto start = Clock::now();
  w.alice->writeStdin("getpath bob Share/" + name + "\n");
  if (!w.alice->waitForLine("done " + target.string(), line, kWaitMs)) abort();
  double elapsed = seconds(Clock::now() - start);
  if (cpu != nullptr) *cpu = peersCpuSeconds(w) - cpuBefore;
  if (fs::file_size(target) != fs::file_size(w.root / "Share" / name)) abort();
  fs::remove(target);
  return elapsed;
}

// The plain copy and the download take turns, each after a sync so that
// neither pays for the other's writeback; the medians count. A 1 KiB
// download in each round shows what the request costs before any byte
// moves (the hubs' relay of "$ConnectToMe", the connect, the handshake).
void BM_CliDownload(benchmark::State& state) {
  World& w = world();
  w.startPeers();
  fs::path plainTarget = w.root / "plain.bin";
  std::vector<double> plainRuns;
  std::vector<double> downloadRuns;
  std::vector<double> requestRuns;
  std::vector<double> plainCpu;
  std::vector<double> downloadCpu;
  for (auto _ : state) {
    sync();
    int64_t received = 0;
    double cpu = 0;
    plainRuns.push_back(benchsupport::sendfileCopySeconds(w.bigFile.c_str(), plainTarget.c_str(),
                                                          &received, 1, &cpu));
    plainCpu.push_back(cpu);
    if (received != fileBytes()) abort();
    fs::remove(plainTarget);
    sync();
    double elapsed = fetchSeconds(w, "big.bin", &cpu);
    downloadCpu.push_back(cpu);
    state.SetIterationTime(elapsed);
    downloadRuns.push_back(elapsed);
    requestRuns.push_back(fetchSeconds(w, "small.bin"));
  }
  state.SetBytesProcessed(state.iterations() * fileBytes());
  double mb = static_cast<double>(fileBytes()) / (1024 * 1024);
  double plain = benchsupport::median(plainRuns);
  double download = benchsupport::median(downloadRuns);
  double request = benchsupport::median(requestRuns);
  state.counters["plain_MiBps"] = mb / plain;
  state.counters["download_MiBps"] = mb / download;
  state.counters["ratio"] = benchsupport::medianRatio(plainRuns, downloadRuns);
  state.counters["request_ms"] = request * 1000;
  std::vector<double> pastRequest;
  for (size_t i = 0; i < downloadRuns.size(); ++i)
    pastRequest.push_back(downloadRuns[i] - requestRuns[i]);
  state.counters["ratio_past_request"] = benchsupport::medianRatio(plainRuns, pastRequest);
  state.counters["cpu_ratio"] = benchsupport::medianRatio(downloadCpu, plainCpu);
}
BENCHMARK(BM_CliDownload)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// 100,000 files of 1 to 100 bytes in 5,000 folders of 20.
void makeLargeShare(const fs::path& top) {
  if (fs::exists(top)) return;
  std::string bytes(100, 'x');
  for (int folder = 0; folder < 5000; folder++) {
    fs::path dir =
        top / ("folder " + std::to_string(folder / 100)) / ("sub " + std::to_string(folder));
    fs::create_directories(dir);
    for (int file = 0; file < 20; file++) {
      std::ofstream out(dir / ("file " + std::to_string(file) + ".txt"));
      out.write(bytes.data(), 1 + (folder + file) % 100);
    }
  }
}

void BM_LoginWithLargeShare(benchmark::State& state) {
  World& w = world();
  fs::path share = w.root / "Large";
  makeLargeShare(share);
  fs::path profile = w.root / "carol";
  fs::create_directories(profile / "data" / "Vexlin");
  fs::create_directories(profile / "home");
  std::ofstream(profile / "data" / "Vexlin" / "VXSettings.config") << "vxName: carol\n";
  std::ofstream(profile / "data" / "Vexlin" / "VXSharedFolders.config")
      << "Large: " << share.string() << "/\n";
  for (auto _ : state) {
    ChildProcess carol;
    std::string line;
    auto start = Clock::now();
    if (!carol.start(
            binaryDir() + "/vexlin-cli", {w.hubAddress()},
            {"XDG_DATA_HOME=" + (profile / "data").string(), "HOME=" + (profile / "home").string()},
            true) ||
        !carol.waitForLine("loggedin carol", line, kWaitMs))
      abort();
    state.SetIterationTime(seconds(Clock::now() - start));
    carol.writeStdin("quit\n");
    carol.closeStdin();
    carol.waitExit(60000);
  }
}
BENCHMARK(BM_LoginWithLargeShare)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
