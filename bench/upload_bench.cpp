#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchCli.h"
#include "benchSupport.h"
#include "kovAlloc.h"
#include "vxLockToKey.h"
#include "vxSettingsKeys.h"

// Uploads of a real vexlin-cli (its own run loop, no upload cap) to
// minimal raw downloaders in this process, each of which shakes hands,
// asks with "$ADCGET" and receives into a 1 MiB buffer that it writes to a
// file, as the plain copy of benchSupport.h does; against that copy in the
// same run, the two taking turns after a sync:
//
// - UploadToRawDownloader: one file of VEXLIN_UPLOAD_BENCH_MB MiB (default
//   1024) to one downloader. "ratio" is its rate over the copy's (the median
//   of five rounds' ratios).
// - ParallelUploads: VEXLIN_FANOUT_BENCH_COUNT downloaders (default 50, at
//   most 100, the most upload slots the settings allow) each fetch a file of
//   VEXLIN_FANOUT_BENCH_MB MiB (default 100) at once; the copy moves the
//   same total through one pair. "ratio" is the aggregate rate over the
//   copy's, "slowest" the slowest connection's rate over the mean
//   connection's (medians of three rounds' figures). With
//   VEXLIN_FANOUT_BENCH_TRACE set, each round prints every connection's
//   finishing time in ms on standard error.

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int kWaitMs = 600000;
const int kMostSlots = vxSettings::kMostUploadSlots;
const int kDefaultFanout = 50;

int64_t uploadBytes() { return benchsupport::fileBytesFrom("VEXLIN_UPLOAD_BENCH_MB"); }

int64_t fanoutBytes() {
  return getenv("VEXLIN_FANOUT_BENCH_MB") != nullptr
             ? benchsupport::fileBytesFrom("VEXLIN_FANOUT_BENCH_MB")
             : int64_t{100} * 1024 * 1024;
}

int fanoutCount() {
  const char* text = getenv("VEXLIN_FANOUT_BENCH_COUNT");
  int count = text != nullptr ? atoi(text) : kDefaultFanout;
  return std::clamp(count, 1, kMostSlots);
}

// A port the uploader may listen on: free now, and within the settings'
// 0 to 32000.
int freeListenPort() {
  std::mt19937 generator(static_cast<unsigned>(getpid()));
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = 20000 + static_cast<int>(generator() % 12000);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return port;
  }
  abort();
}

int connectTo(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Like the program's own sockets, a request goes out at once.
  int on = 1;
  if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

bool sendAll(int fd, const std::string& text) {
  for (size_t sent = 0; sent < text.size();) {
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads until `pending` holds a command that begins with prefix; the
// command (without its bar) goes to *command and is cut from pending with
// everything before it.
bool readUntil(int fd, std::string& pending, const std::string& prefix, std::string* command) {
  char block[4096];
  for (;;) {
    size_t at = pending.find(prefix);
    size_t end = at == std::string::npos ? at : pending.find('|', at);
    if (end != std::string::npos) {
      *command = pending.substr(at, end - at);
      pending.erase(0, end + 1);
      return true;
    }
    ssize_t got = recv(fd, block, sizeof block, 0);
    if (got <= 0) return false;
    pending.append(block, static_cast<size_t>(got));
  }
}

// A downloader that has shaken hands with the uploader and may ask for a
// file.
class RawDownloader {
 public:
  ~RawDownloader() {
    if (fd >= 0) close(fd);
  }

  bool open(int port, int number) {
    fd = connectTo(port);
    std::string lock;
    if (fd < 0 || !readUntil(fd, pending, "$Lock ", &lock)) return false;
    std::string theirs = lock.substr(6, lock.find(" Pk=") - 6);
    char* key = lockToKey(theirs.data(), static_cast<int>(theirs.size()), vxHandshakeConstant);
    std::string answer = "$MyNick fetcher" + std::to_string(number) +
                         "|$Lock EXTENDEDPROTOCOLrawdownloader Pk=raw|$Supports ADCGet TTHL|"
                         "$Direction Download 1|$Key " +
                         key + "|";
    kovFree(key);
    std::string ignored;
    return sendAll(fd, answer) && readUntil(fd, pending, "$Key ", &ignored);
  }

  // Asks for the file and writes what comes to target; the bytes written.
  int64_t fetch(const std::string& identifier, const fs::path& target) {
    std::string answer;
    if (!sendAll(fd, "$ADCGET file " + identifier + " 0 -1|") ||
        !readUntil(fd, pending, "$ADCSND ", &answer))
      return -1;
    int64_t count = std::stoll(answer.substr(answer.rfind(' ') + 1));
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) return -1;
    int64_t done = static_cast<int64_t>(pending.size());
    bool ok = write(out, pending.data(), pending.size()) == static_cast<ssize_t>(pending.size());
    std::vector<char> buffer(benchsupport::kCopyBufferBytes);
    while (ok && done < count) {
      size_t wanted = static_cast<size_t>(std::min<int64_t>(count - done, buffer.size()));
      ssize_t got = recv(fd, buffer.data(), wanted, 0);
      ok = got > 0 && write(out, buffer.data(), static_cast<size_t>(got)) == got;
      done += ok ? got : 0;
    }
    ok = close(out) == 0 && ok;
    return ok ? done : -1;
  }

 private:
  int fd = -1;
  std::string pending;
};

// The scratch folder with the shared files and the uploading vexlin-cli,
// made once.
struct World {
  fs::path root;
  int port = 0;
  std::unique_ptr<ChildProcess> uploader;

  World() {
    char pattern[] = "/tmp/vxUploadBench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    root = pattern;
    benchcli::writeRandomFile(root / "Share" / "big.bin", uploadBytes(), 7);
    benchcli::writeRandomFile(root / "Share" / "piece.bin", fanoutBytes(), 11);
    fs::create_directories(root / "down");
    port = freeListenPort();
    fs::path profile = root / "up";
    fs::create_directories(profile / "home");
    uploader = std::make_unique<ChildProcess>();
    if (!uploader->start(
            benchcli::binaryDir() + "/vexlin-cli", {},
            {"XDG_DATA_HOME=" + (profile / "data").string(), "HOME=" + (profile / "home").string()},
            true))
      abort();
    for (const std::string& command : std::vector<std::string>{
             "set nick up", "set active on", "set slots " + std::to_string(kMostSlots),
             "set port " + std::to_string(port), "share " + (root / "Share").string()})
      uploader->writeStdin(command + "\n");
    // Nothing may hash the share while the figures are taken.
    std::string line;
    if (!uploader->waitForLine("hashed", line, kWaitMs)) abort();
  }

  ~World() {
    benchcli::quit(uploader.get());
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // The uploader reports each transfer every second; its lines are read
  // between rounds so that its output pipe never fills.
  void drainOutput() {
    std::string line;
    while (uploader->readLine(line, 0)) {
    }
  }

  double plainCopySeconds(const char* name, int rounds) {
    sync();
    fs::path target = root / "plain.bin";
    int64_t received = 0;
    double seconds = benchsupport::sendfileCopySeconds((root / "Share" / name).c_str(),
                                                       target.c_str(), &received, rounds);
    if (received != static_cast<int64_t>(fs::file_size(root / "Share" / name)) * rounds) abort();
    fs::remove(target);
    sync();
    return seconds;
  }
};

World& world() {
  static World instance;
  return instance;
}

void BM_UploadToRawDownloader(benchmark::State& state) {
  World& w = world();
  std::vector<double> plainRuns;
  std::vector<double> uploadRuns;
  fs::path target = w.root / "down" / "big.bin";
  for (auto _ : state) {
    plainRuns.push_back(w.plainCopySeconds("big.bin", 1));
    auto start = Clock::now();
    RawDownloader downloader;
    if (!downloader.open(w.port, 0) || downloader.fetch("/Share/big.bin", target) != uploadBytes())
      abort();
    double elapsed = benchcli::seconds(Clock::now() - start);
    uploadRuns.push_back(elapsed);
    state.SetIterationTime(elapsed);
    fs::remove(target);
    w.drainOutput();
  }
  double mb = static_cast<double>(uploadBytes()) / (1024 * 1024);
  double plain = benchsupport::median(plainRuns);
  double upload = benchsupport::median(uploadRuns);
  state.counters["plain_MiBps"] = mb / plain;
  state.counters["upload_MiBps"] = mb / upload;
  state.counters["ratio"] = benchsupport::medianRatio(plainRuns, uploadRuns);
}
BENCHMARK(BM_UploadToRawDownloader)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// All downloaders shake hands first, then ask at once; each connection's
// rate runs from the common start to its own last byte.
struct FanoutRound {
  double seconds = 0;
  double slowestOverMean = 0;
};

FanoutRound fanoutRound(World& w, int count) {
  std::vector<std::unique_ptr<RawDownloader>> downloaders;
  for (int i = 0; i < count; ++i) {
    downloaders.push_back(std::make_unique<RawDownloader>());
    if (!downloaders.back()->open(w.port, i + 1)) abort();
  }
  std::vector<double> finished(count, 0);
  std::vector<int64_t> received(count, 0);
  std::barrier ready(count + 1);
  Clock::time_point start;
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      fs::path target = w.root / "down" / ("piece" + std::to_string(i) + ".bin");
      received[i] = downloaders[i]->fetch("/Share/piece.bin", target);
      finished[i] = benchcli::seconds(Clock::now() - start);
      fs::remove(target);
    });
  start = Clock::now();
  ready.arrive_and_wait();
  for (std::thread& thread : threads) thread.join();
  FanoutRound round;
  double rateSum = 0;
  double slowest = 0;
  for (int i = 0; i < count; ++i) {
    if (received[i] != fanoutBytes()) abort();
    double rate = 1 / finished[i];
    rateSum += rate;
    if (i == 0 || rate < slowest) slowest = rate;
    round.seconds = std::max(round.seconds, finished[i]);
  }
  round.slowestOverMean = slowest / (rateSum / count);
  if (getenv("VEXLIN_FANOUT_BENCH_TRACE") != nullptr)
    for (int i = 0; i < count; ++i) fprintf(stderr, "%d:%.0f ", i, finished[i] * 1000);
  if (getenv("VEXLIN_FANOUT_BENCH_TRACE") != nullptr) fprintf(stderr, "\n");
  return round;
}

void BM_ParallelUploads(benchmark::State& state) {
  World& w = world();
  int count = fanoutCount();
  std::vector<double> plainRuns;
  std::vector<double> uploadRuns;
  std::vector<double> slowestRuns;
  for (auto _ : state) {
    plainRuns.push_back(w.plainCopySeconds("piece.bin", count));
    FanoutRound round = fanoutRound(w, count);
    sync();
    uploadRuns.push_back(round.seconds);
    slowestRuns.push_back(round.slowestOverMean);
    state.SetIterationTime(round.seconds);
    w.drainOutput();
  }
  double mb = static_cast<double>(fanoutBytes()) * count / (1024 * 1024);
  double plain = benchsupport::median(plainRuns);
  double upload = benchsupport::median(uploadRuns);
  state.counters["uploads"] = count;
  state.counters["plain_MiBps"] = mb / plain;
  state.counters["aggregate_MiBps"] = mb / upload;
  state.counters["ratio"] = benchsupport::medianRatio(plainRuns, uploadRuns);
  state.counters["slowest"] = benchsupport::median(slowestRuns);
}
BENCHMARK(BM_ParallelUploads)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
