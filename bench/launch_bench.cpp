// The launch's 15 ms tick with many peer connections open: it polls the
// peers and brings the run loop's descriptor watches in line with them, so
// its cost per peer shows whether that sync stays linear.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace
