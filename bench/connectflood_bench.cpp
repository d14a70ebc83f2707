/*
 * Plays the hub and the connect targets in one process and measures a child vexlin-cli while it
 * handles a burst of connection requests. Each round opens the target listener, takes the child
 * through a scripted login, records its processor time and resident size, sends the burst and then
 * questions the child over stdin and stdout. The targets must be ready before the burst, and the
 * baselines are read after the login so that start-up costs stay out of the figures. The benchmark
 * reports each round's drain time as its duration and the worst value of each figure as a counter.
 */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <sstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

// The child-process helper of the tests, compiled in (the benchmarks link
// vexcore only).
#include "../tests/support/ChildProcess.cpp"
#include "../tests/support/ChildProcess.h"
#include "benchSupport.h"
#include "floodSupport.h"

// A scripted hub logs a fresh vexlin-cli in and sends it 3,000
// "$ConnectToMe" at once, to loopback addresses of a listener that either
// never accepts (Blackhole: its queue is full, so every connect stays under
// way) or accepts every connection and never speaks (Silent). Measured over
// the 5 s after the flood:
//
// - stall_ms: the longest wait for the answer to a "hubs" command, sent
//   every 100 ms;
// - drain_ms: until a chat line sent after the flood is printed;
// - cpu_pct: the program's CPU time over those 5 s, in percent of a core;
// - sockets: the most sockets it had open;
// - rss_growth_kib: its largest resident size then, less the size before.
//
// VEXLIN_CLI names another vexlin-cli to measure (an older build, say).

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using floodBench::cliBinary;
using floodBench::millisSince;
using floodBench::residentKiB;

constexpr int kWaitMs = 20000;
constexpr int kFlood = 3000;
// Checked only between two "hubs" commands, so a slow answer stretches the measured span beyond
// it.
constexpr int kWindowMs = 5000;

int listenOn(bool anyAddress, int backlog, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    abort();
  *port = ntohs(address.sin_port);
  return fd;
}

// Whether a non-blocking connect completes within the time.
bool connects(int port, int timeoutMs, std::vector<int>* keep) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // Kept whatever the outcome, because an open connection is what occupies the listener's queue;
  // the caller closes it.
  keep->push_back(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The result is not checked here: a non-blocking connect normally returns before it is decided.
  // Writability signals the decision, and SO_ERROR tells success from failure.
  connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  pollfd ready{fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  return poll(&ready, 1, timeoutMs) == 1 &&
         getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool sendAll(int fd, const std::string& text) { return floodBench::sendAll(fd, text, kWaitMs); }

// Drops everything up to and including the '|' that ends the first command containing the prefix,
// and leaves the rest in *pending for the next call. With prefix "$B ", "$A|$B x|$C" becomes "$C".
// A command split over several recv calls is found once its '|' has arrived.
bool readUntil(int fd, const std::string& prefix, std::string* pending) {
  auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  for (;;) {
    size_t at = pending->find(prefix);
    if (at != std::string::npos) {
      size_t end = pending->find('|', at);
      if (end != std::string::npos) {
        pending->erase(0, end + 1);
        return true;
      }
    }
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, millisLeft(deadline)) != 1) return false;
    char block[4096];
    ssize_t n = recv(fd, block, sizeof block, 0);
    if (n <= 0) return false;
    pending->append(block, static_cast<size_t>(n));
  }
}

// Lines that do not match are consumed and lost, so successive waits must follow the order in
// which the program prints. The deadline covers all lines together.
bool waitForEvent(ChildProcess& cli, const std::string& text, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  while (cli.readLine(line, millisLeft(deadline)))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

int openSockets(pid_t pid) {
  int sockets = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    // A descriptor closed since the listing gives an empty path here and is not counted.
    std::error_code linkError;
    if (fs::read_symlink(entry.path(), linkError).string().rfind("socket:", 0) == 0) ++sockets;
  }
  return sockets;
}

struct Figures {
  double stallMs = 0;
  double drainMs = 0;
  double cpuPercent = 0;
  int sockets = 0;
  long rssGrowthKiB = 0;
};

// Accepts every connection on the listener and keeps it, silent, until
// stopped.
class SilentAcceptor {
 public:
  explicit SilentAcceptor(int listener) : listener_(listener), thread_([this] { run(); }) {}
  ~SilentAcceptor() {
    // The thread is joined before accepted_ is read, since that vector has no lock of its own.
    stop_ = true;
    thread_.join();
    for (int fd : accepted_) close(fd);
  }

 private:
  void run() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      // The 50 ms limit lets the loop notice stop_ even when nobody connects.
      if (poll(&ready, 1, 50) != 1) continue;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) accepted_.push_back(fd);
    }
  }

  int listener_;
  std::atomic<bool> stop_{false};
  std::vector<int> accepted_;
  // Declared last so that stop_ and accepted_ exist before run() starts using them.
  std::thread thread_;
};

Figures floodOnce(const fs::path& profile, bool silentTargets) {
  int holePort = 0;
  int hole = listenOn(true, silentTargets ? 4096 : 0, &holePort);
  std::vector<int> fillers;
  std::unique_ptr<SilentAcceptor> acceptor;
  if (silentTargets) {
    acceptor = std::make_unique<SilentAcceptor>(hole);
  } else {
    // Stops at the first connect that does not complete within 200 ms, taken as the sign of a full
    // queue, or after 8 attempts.
    for (int i = 0; i < 8 && connects(holePort, 200, &fillers); ++i) {
    }
  }
  int hubPort = 0;
  int hubListener = listenOn(false, 8, &hubPort);
  fs::create_directories(profile / "home");
  ChildProcess cli;
  if (!cli.start(
          cliBinary(), {},
          {"XDG_DATA_HOME=" + (profile / "data").string(), "HOME=" + (profile / "home").string()},
          true) ||
      !waitForEvent(cli, "ready", kWaitMs))
    abort();
  cli.writeStdin("set nick victim\nconnect 127.0.0.1:" + std::to_string(hubPort) + "\n");
  pollfd incoming{hubListener, POLLIN, 0};
  if (poll(&incoming, 1, kWaitMs) != 1) abort();
  int hub = accept4(hubListener, nullptr, nullptr, SOCK_CLOEXEC);
  std::string pending;
  // Each hub message waits for the client's reply to the one before. pending is shared by both
  // reads because one recv may bring several commands.
  if (!sendAll(hub, "$Lock abcdefghijklmnopqrstuvwxyabcdefghijklmnopq Pk=bench|$HubName B|") ||
      !readUntil(hub, "$ValidateNick ", &pending) || !sendAll(hub, "$Hello victim|") ||
      !readUntil(hub, "$GetNickList", &pending) || !sendAll(hub, "$NickList victim$$|") ||
      !waitForEvent(cli, "loggedin ", kWaitMs))
    abort();

  std::string flood;
  for (int i = 0; i < kFlood; ++i)
    flood += "$ConnectToMe victim 127.0." + std::to_string(i / 250 + 1) + "." +
             std::to_string(i % 250 + 1) + ":" + std::to_string(holePort) + "|";
  flood += "<hub> flood-drained|";
  Figures figures;
  pid_t pid = cli.pid();
  double cpuBefore = benchsupport::processCpuSeconds(pid);
  long residentBefore = residentKiB(pid);
  Clock::time_point start = Clock::now();
  if (!sendAll(hub, flood)) abort();
  bool drained = false;
  while (millisSince(start) < kWindowMs) {
    Clock::time_point asked = Clock::now();
    cli.writeStdin("hubs\n");
    std::string line;
    bool answered = false;
    while (!answered && cli.readLine(line, kWaitMs)) {
      // The drain line shares the output with the answers, so it must be looked for here; once
      // read, it cannot be waited for later.
      if (!drained && line.find("flood-drained") != std::string::npos) {
        drained = true;
        figures.drainMs = millisSince(start);
      }
      answered = line.find("loggedin") != std::string::npos;
    }
    figures.stallMs = std::max(figures.stallMs, millisSince(asked));
    figures.sockets = std::max(figures.sockets, openSockets(pid));
    figures.rssGrowthKiB = std::max(figures.rssGrowthKiB, residentKiB(pid) - residentBefore);
    usleep(100 * 1000);
  }
  // The extra wait counts towards elapsed, so the processor share covers it too: 1.5 s of
  // processor time over 6 s gives 25 percent.
  if (!drained && waitForEvent(cli, "flood-drained", kWaitMs)) figures.drainMs = millisSince(start);
  double elapsed = millisSince(start) / 1000.0;
  figures.cpuPercent =
      100.0 * (benchsupport::processCpuSeconds(pid) - cpuBefore) / elapsed;

  cli.writeStdin("quit\n");
  cli.closeStdin();
  if (cli.waitExit(kWaitMs) < 0) cli.stop();
  close(hub);
  close(hubListener);
  for (int fd : fillers) close(fd);
  // Ends the accepting thread before the listener it polls is closed.
  acceptor.reset();
  close(hole);
  return figures;
}

void BM_ConnectToMeFlood(benchmark::State& state) {
  char pattern[] = "/tmp/vxFloodBench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  fs::path root = pattern;
  // Each maximum is taken separately, so the counters may stem from different rounds.
  Figures worst;
  int round = 0;
  for (auto _ : state) {
    Figures each = floodOnce(root / std::to_string(round++), state.range(0) == 1);
    worst.stallMs = std::max(worst.stallMs, each.stallMs);
    worst.drainMs = std::max(worst.drainMs, each.drainMs);
    worst.cpuPercent = std::max(worst.cpuPercent, each.cpuPercent);
    worst.sockets = std::max(worst.sockets, each.sockets);
    worst.rssGrowthKiB = std::max(worst.rssGrowthKiB, each.rssGrowthKiB);
    state.SetIterationTime(each.drainMs / 1000.0);
  }
  state.counters["stall_ms"] = worst.stallMs;
  state.counters["drain_ms"] = worst.drainMs;
  state.counters["cpu_pct"] = worst.cpuPercent;
  state.counters["sockets"] = worst.sockets;
  state.counters["rss_growth_kib"] = static_cast<double>(worst.rssGrowthKiB);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_ConnectToMeFlood)
    ->ArgName("silent")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
