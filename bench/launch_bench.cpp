// The launch's 15 ms tick with many peer connections open: it polls the
// peers and brings the run loop's descriptor watches in line with them, so
// its cost per peer shows whether that sync stays linear. And the start of
// vexlin-cli to a logged-in hub session with a large share (1,000,000 small
// files of distinct content in 20,000 folders unless
// VEXLIN_LAUNCH_BENCH_FILES names another count) that has not changed since
// the last run; VEXLIN_LAUNCH_BENCH_TREE may
// name a folder to keep that share in between runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "benchCli.h"
#include "benchShareTree.h"
#include "vxFolders.h"
#include "vxLaunch.h"
#include "vxPeerManager.h"
#include "vxPollRunLoop.h"

namespace {

// The launch's chatter (a line per accepted peer) goes nowhere while it
// runs, so that the figures stay readable; standard output is kept open.
class QuietOutput {
 public:
  QuietOutput() {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) abort();
    close(null);
  }
  ~QuietOutput() {
    fflush(stdout);
    if (dup2(saved_, STDOUT_FILENO) < 0) abort();
    close(saved_);
  }

 private:
  int saved_ = -1;
};

// A launched core in a scratch profile with `peers` silent connections to
// its peer listener; everything is removed again at the end.
class LaunchedWithPeers {
 public:
  explicit LaunchedWithPeers(int peers) {
    char pattern[] = "/tmp/launchBenchXXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    folder_ = pattern;
    setenv("HOME", folder_.c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
    QuietOutput quiet;
    buildFolderTable();
    launch_.launch();
    if (!peerManager->isActive()) abort();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(peerManager->listenPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < peers; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) abort();
      peers_.push_back(fd);
      // One at a time, so that the listener's backlog never fills.
      for (int round = 0; round < 1000 && launch_.watchedPeerDescriptors() < i + 2; ++round)
        loop_.processEvents(5);
    }
    if (launch_.watchedPeerDescriptors() != peers + 1) abort();
  }
  ~LaunchedWithPeers() {
    {
      QuietOutput quiet;
      launch_.shutDown();
    }
    for (int fd : peers_) close(fd);
    std::filesystem::remove_all(folder_);
  }

  vxLaunch& launch() { return launch_; }

 private:
  std::string folder_;
  vxPollRunLoop loop_;
  vxLaunch launch_{&loop_, nullptr};
  std::vector<int> peers_;
};

void BM_LaunchTickWithPeers(benchmark::State& state) {
  int peers = static_cast<int>(state.range(0));
  LaunchedWithPeers core(peers);
  for (auto _ : state) core.launch().raiseEvents();
  state.SetItemsProcessed(state.iterations() * peers);
  state.counters["watched"] = core.launch().watchedPeerDescriptors();
}
BENCHMARK(BM_LaunchTickWithPeers)->Arg(16)->Arg(128)->Arg(400)->Unit(benchmark::kMicrosecond);

// A profile sharing the tree, that has run once until its share was hashed
// and its lists saved, and a hub to log in to.
class UnchangedShareProfile {
 public:
  explicit UnchangedShareProfile(const benchsupport::LargeShareTree& tree) {
    char pattern[] = "/tmp/launchShareBenchXXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    folder_ = pattern;
    data_ = folder_ + "/data";
    std::filesystem::create_directories(data_ + "/Vexlin");
    std::filesystem::create_directories(folder_ + "/home");
    writeText(data_ + "/Vexlin/VXSettings.config", "vxName: carol\n");
    writeText(data_ + "/Vexlin/VXSharedFolders.config", "Share: " + tree.share + "/\n");
    port_ = benchcli::startHub(&hub_, 10000);
    if (port_ == 0) abort();
    ChildProcess first;
    start(&first);
    // Logged in and hashed, in either order.
    bool loggedIn = false;
    bool hashed = false;
    std::string line;
    while (!(loggedIn && hashed)) {
      if (!first.readLine(line, 1800000)) abort();
      loggedIn = loggedIn || line.rfind("loggedin carol", 0) == 0;
      hashed = hashed || line == "hashed";
    }
    time_t hashedAt = time(nullptr);
    // The lists built with the hashes are saved once their XML list is
    // written.
    std::string state = data_ + "/Vexlin/VXShareState.dat";
    struct stat saved;
    for (int i = 0; i < 1200; i++) {
      if (stat(state.c_str(), &saved) == 0 && saved.st_mtime >= hashedAt) break;
      usleep(100000);
    }
    if (stat(state.c_str(), &saved) != 0 || saved.st_mtime < hashedAt)
      fprintf(stderr, "no share state was saved after hashing: starts build the lists\n");
    benchcli::quit(&first);
  }
  ~UnchangedShareProfile() {
    hub_.stop();
    std::filesystem::remove_all(folder_);
  }

  void start(ChildProcess* client) {
    if (!client->start(benchcli::binaryDir() + "/vexlin-cli",
                       {"127.0.0.1:" + std::to_string(port_)},
                       {"XDG_DATA_HOME=" + data_, "HOME=" + folder_ + "/home"}, true))
      abort();
  }

 private:
  static void writeText(const std::string& path, const std::string& text) {
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr || fputs(text.c_str(), file) < 0 || fclose(file) != 0) abort();
  }

  std::string folder_;
  std::string data_;
  ChildProcess hub_;
  int port_ = 0;
};

void BM_StartToLoggedInWithUnchangedShare(benchmark::State& state) {
  static benchsupport::LargeShareTree tree(
      benchsupport::countFrom("VEXLIN_LAUNCH_BENCH_FILES", 1000000), "VEXLIN_LAUNCH_BENCH_TREE", 2,
      true);
  if (!tree.skipped.empty()) {
    state.SkipWithError(("skipped: " + tree.skipped).c_str());
    return;
  }
  // Once for every repetition: the first run hashes the whole share.
  static UnchangedShareProfile profile(tree);
  for (auto _ : state) {
    ChildProcess client;
    std::string line;
    auto start = std::chrono::steady_clock::now();
    profile.start(&client);
    if (!client.waitForLine("loggedin carol", line, 600000)) abort();
    state.SetIterationTime(benchcli::seconds(std::chrono::steady_clock::now() - start));
    benchcli::quit(&client);
  }
  state.counters["files"] = static_cast<double>(tree.files);
}
BENCHMARK(BM_StartToLoggedInWithUnchangedShare)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

}  // namespace
