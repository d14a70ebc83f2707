#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// The child-process helper of the tests, compiled in (the benchmarks link
// vexcore only).
#include "../tests/support/ChildProcess.cpp"
#include "../tests/support/ChildProcess.h"
#include "benchSupport.h"
#include "floodSupport.h"

// A scripted hub logs a fresh, active vexlin-cli in; it searches for one
// content hash, and a sender answers with 200,000 "$SR" datagrams of that
// hash, each under a new nick: at full speed (rate 0; the system drops
// what the client's socket cannot hold), or 10,000 a second for 20 s.
// Measured from the first datagram until 3 s after the last:
//
// - stall_ms: the longest wait for the answer to a "hubs" command, sent
//   every 100 ms;
// - cpu_pct: the program's CPU time then, in percent of a core;
// - rss_growth_kib: its largest resident size then, less the size before;
// - sources: the sources that the result has at the end;
// - flood_ms: how long the sender took.
//
// VEXLIN_CLI names another vexlin-cli to measure (an older build, say).

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using floodBench::cliBinary;
using floodBench::millisSince;
using floodBench::residentKiB;

constexpr int kWaitMs = 60000;
constexpr int kFlood = 200000;
constexpr int kAfterMs = 3000;
const char kHash[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFA";

int listenOnLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 4) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    abort();
  *port = ntohs(address.sin_port);
  return fd;
}

bool sendAll(int fd, const std::string& text) { return floodBench::sendAll(fd, text, kWaitMs); }

// Reads the hub side until the text has come; what came stays in pending.
bool readUntil(int fd, const std::string& text, std::string* pending) {
  auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  while (pending->find(text) == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, millisLeft(deadline)) != 1) return false;
    char block[4096];
    ssize_t n = recv(fd, block, sizeof block, 0);
    if (n <= 0) return false;
    pending->append(block, static_cast<size_t>(n));
  }
  return true;
}

bool waitForEvent(ChildProcess& cli, const std::string& text, int timeoutMs,
                  std::string* found = nullptr) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  while (cli.readLine(line, millisLeft(deadline))) {
    if (line.find(text) == std::string::npos) continue;
    if (found != nullptr) *found = line;
    return true;
  }
  return false;
}

// Sends the flood from a socket of its own, perSecond datagrams a second
// or (0) as fast as the system takes them.
void flood(unsigned short port, int perSecond, std::atomic<bool>* done, double* tookMs) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) abort();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Clock::time_point start = Clock::now();
  for (int i = 0; i < kFlood; ++i) {
    std::string datagram = "$SR evil" + std::to_string(i) +
                           " Share\\loot.bin\x05"
                           "1000 1/1\x05TTH:" +
                           kHash + " (127.0.0.1:411)|";
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (perSecond > 0 && i % 100 == 99)
      std::this_thread::sleep_until(
          start + std::chrono::microseconds(int64_t{i + 1} * 1000000 / perSecond));
  }
  *tookMs = millisSince(start);
  close(fd);
  *done = true;
}

struct Figures {
  double stallMs = 0;
  double cpuPercent = 0;
  long rssGrowthKiB = 0;
  long sources = 0;
  double floodMs = 0;
};

Figures floodOnce(const fs::path& profile, int perSecond) {
  int hubPort = 0;
  int hubListener = listenOnLoopback(&hubPort);
  fs::create_directories(profile / "home");
  ChildProcess cli;
  if (!cli.start(
          cliBinary(), {},
          {"XDG_DATA_HOME=" + (profile / "data").string(), "HOME=" + (profile / "home").string()},
          true) ||
      !waitForEvent(cli, "ready", kWaitMs))
    abort();
  cli.writeStdin("set nick victim\nset active on\nconnect 127.0.0.1:" + std::to_string(hubPort) +
                 "\n");
  pollfd incoming{hubListener, POLLIN, 0};
  if (poll(&incoming, 1, kWaitMs) != 1) abort();
  int hub = accept4(hubListener, nullptr, nullptr, SOCK_CLOEXEC);
  std::string pending;
  if (!sendAll(hub, "$Lock abcdefghijklmnopqrstuvwxyabcdefghijklmnopq Pk=bench|$HubName B|") ||
      !readUntil(hub, "$ValidateNick ", &pending) || !sendAll(hub, "$Hello victim|") ||
      !readUntil(hub, "$GetNickList", &pending) || !sendAll(hub, "$NickList victim$$|") ||
      !waitForEvent(cli, "loggedin ", kWaitMs))
    abort();
  cli.writeStdin(std::string("search -tth ") + kHash + "\n");
  pending.clear();
  const std::string searchHead = "$Search 127.0.0.1:";
  if (!readUntil(hub, searchHead, &pending) ||
      !readUntil(hub, std::string("TTH:") + kHash, &pending))
    abort();
  auto port = static_cast<unsigned short>(
      std::stoi(pending.substr(pending.find(searchHead) + searchHead.size())));

  Figures figures;
  pid_t pid = cli.pid();
  double cpuBefore = benchsupport::processCpuSeconds(pid);
  long residentBefore = residentKiB(pid);
  std::atomic<bool> done{false};
  Clock::time_point start = Clock::now();
  std::thread sender(flood, port, perSecond, &done, &figures.floodMs);
  // Until kAfterMs after the last datagram.
  Clock::time_point ended{};
  for (;;) {
    if (done && ended == Clock::time_point{}) ended = Clock::now();
    if (done && millisSince(ended) >= kAfterMs) break;
    Clock::time_point asked = Clock::now();
    cli.writeStdin("hubs\n");
    if (!waitForEvent(cli, "loggedin", kWaitMs)) abort();
    figures.stallMs = std::max(figures.stallMs, millisSince(asked));
    figures.rssGrowthKiB = std::max(figures.rssGrowthKiB, residentKiB(pid) - residentBefore);
    usleep(100 * 1000);
  }
  sender.join();
  double elapsed = millisSince(start) / 1000.0;
  figures.cpuPercent =
      100.0 * (benchsupport::processCpuSeconds(pid) - cpuBefore) / elapsed;
  cli.writeStdin("results\n");
  std::string line;
  if (waitForEvent(cli, "sources 1 ", kWaitMs, &line))
    figures.sources = std::stol(line.substr(line.rfind(' ') + 1));

  cli.writeStdin("quit\n");
  cli.closeStdin();
  if (cli.waitExit(kWaitMs) < 0) cli.stop();
  close(hub);
  close(hubListener);
  return figures;
}

void BM_ResultFloodOfOneHash(benchmark::State& state) {
  char pattern[] = "/tmp/vxResultFloodBench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  fs::path root = pattern;
  Figures worst;
  int round = 0;
  for (auto _ : state) {
    Figures each = floodOnce(root / std::to_string(round++), static_cast<int>(state.range(0)));
    worst.stallMs = std::max(worst.stallMs, each.stallMs);
    worst.cpuPercent = std::max(worst.cpuPercent, each.cpuPercent);
    worst.rssGrowthKiB = std::max(worst.rssGrowthKiB, each.rssGrowthKiB);
    worst.sources = std::max(worst.sources, each.sources);
    worst.floodMs = std::max(worst.floodMs, each.floodMs);
    state.SetIterationTime(each.floodMs / 1000.0);
  }
  state.counters["stall_ms"] = worst.stallMs;
  state.counters["cpu_pct"] = worst.cpuPercent;
  state.counters["rss_growth_kib"] = static_cast<double>(worst.rssGrowthKiB);
  state.counters["sources"] = static_cast<double>(worst.sources);
  state.counters["flood_ms"] = worst.floodMs;
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_ResultFloodOfOneHash)
    ->ArgName("rate")
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResultFloodOfOneHash)
    ->ArgName("rate")
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
