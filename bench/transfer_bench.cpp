#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "benchSupport.h"
#include "kovAlloc.h"
#include "kovHashTable.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxFileLister.h"
#include "vxFolders.h"
#include "vxPeerConnection.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxSearchQuery.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"

// One file download on loopback between two peer managers in two
// processes, each driven by a poll loop (poll(2) on the manager's
// descriptors with the 15 ms tick as the longest wait), no upload cap;
// against the plain copy of the same file (sendfile / recv into 1 MiB,
// write) between two processes, measured in the same run (the best of three
// rounds each). The "ratio" counter is the peer rate over the plain rate.
//
// VEXLIN_TRANSFER_BENCH_MB sets the file size (default 1024 MiB).

namespace {

using Clock = std::chrono::steady_clock;

int64_t fileBytes() { return benchsupport::fileBytesFrom("VEXLIN_TRANSFER_BENCH_MB"); }

struct Scratch {
  std::string root;
  std::string shareDir;
  std::string source;

  Scratch() {
    char pattern[] = "/tmp/vxTransferBench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    root = pattern;
    shareDir = root + "/share/Files";
    source = shareDir + "/big.bin";
    std::filesystem::create_directories(shareDir);
    writeSource(fileBytes());
  }
  ~Scratch() { std::filesystem::remove_all(root); }

  void writeSource(int64_t size) {
    int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (int64_t left = size; left > 0;) {
      size_t piece = left < static_cast<int64_t>(block.size()) ? left : block.size();
      if (write(fd, block.data(), piece) != static_cast<ssize_t>(piece)) abort();
      left -= piece;
    }
    close(fd);
  }
};

// Logs of the core go nowhere while measuring.
struct QuietOutput {
  int saved;
  QuietOutput() {
    fflush(stdout);
    saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietOutput() {
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

// One side's program state: its own data folder and settings.
void enterSide(const Scratch& scratch, const char* side) {
  std::string home = scratch.root + "/" + side;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  buildFolderTable();
  vxPrefs = new kovPreferences(settingsFile, nullptr);
  vxPrefs->setInt(vxSettings::DownloadPort, 0);
  vxPrefs->setBool(vxSettings::ActiveMode, true);
  vxPrefs->setInt(vxSettings::uploadCap, 0);
  vxPrefs->setString(vxSettings::vxDownloadDirectory, (home + "/down/").c_str());
}

kovHashTable* sharedTable(const Scratch& scratch) {
  kovHashTable* table = new kovHashTable(64);
  table->put("Files", copyString((scratch.shareDir + "/").c_str()));
  return table;
}

// Polls the manager until `done` or the time is up.
template <typename Done>
bool drive(vxPeerManager* manager, Done done, int seconds) {
  auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<pollfd> fds;
  vxPeerManager::WatchedDescriptor watched[16];
  while (Clock::now() < end) {
    manager->raiseEvent();
    if (done()) return true;
    int count = manager->watchedDescriptors(watched, 16);
    fds.clear();
    for (int i = 0; i < count && i < 16; ++i)
      fds.push_back({watched[i].descriptor,
                     static_cast<short>(POLLIN | (watched[i].wantWrite ? POLLOUT : 0)), 0});
    poll(fds.data(), fds.size(), kPeerTickMs);
  }
  return false;
}

// The uploading process: lists the share, listens, reports its port and
// serves until killed.
[[noreturn]] void runUploader(const Scratch& scratch, int portPipe) {
  QuietOutput quiet;
  enterSide(scratch, "up");
  kovHashTable* listed = sharedTable(scratch);
  createFileList(myListsDir, listed);
  waitForXmlList();
  vxUser own("up");
  vxPeerManager* manager =
      new vxPeerManager(sharedTable(scratch), (scratch.root + "/up/q.config").c_str(), &own);
  int port = manager->listenPort();
  if (write(portPipe, &port, sizeof port) != sizeof port) _exit(2);
  close(portPipe);
  drive(
      manager, [] { return false; }, 3600);
  _exit(0);
}

double peerDownloadSeconds(const Scratch& scratch, int64_t size, bool* ok) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) abort();
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    runUploader(scratch, pipeFds[1]);
  }
  close(pipeFds[1]);
  int port = 0;
  if (read(pipeFds[0], &port, sizeof port) != sizeof port) abort();
  close(pipeFds[0]);

  double seconds = 0;
  {
    QuietOutput quiet;
    enterSide(scratch, "down");
    vxUser own("down");
    vxPeerManager* manager =
        new vxPeerManager(nullptr, (scratch.root + "/down/q.config").c_str(), &own);
    manager->queueDownload("Files\\big.bin", "up", size, nullptr, nullptr, nullptr);
    auto start = Clock::now();
    manager->connectTo("127.0.0.1", static_cast<unsigned short>(port));
    vxQueue* queue = manager->getQueue();
    *ok = drive(
        manager,
        [&] {
          return !queue->hasFiles("up") && queue->inProgressFiles()->length() == 0 &&
                 manager->getConnections()->length() == 0;
        },
        600);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    delete manager;
    delete vxPrefs;
    vxPrefs = nullptr;
    vxQueue::forgetConnectionAttempts();
    releaseFolderTable();
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  std::string result = scratch.root + "/down/down/big.bin";
  *ok = *ok && std::filesystem::file_size(result) == static_cast<uintmax_t>(size);
  std::filesystem::remove(result);
  return seconds;
}

// The plain copy of benchSupport.h: sendfile from a child, recv into 1 MiB
// and write here.
double plainCopySeconds(const Scratch& scratch, int64_t size) {
  std::string target = scratch.root + "/plain.bin";
  int64_t received = 0;
  double seconds =
      benchsupport::sendfileCopySeconds(scratch.source.c_str(), target.c_str(), &received);
  if (received != size) abort();
  std::filesystem::remove(target);
  return seconds;
}

void BM_PeerDownloadVersusPlainCopy(benchmark::State& state) {
  Scratch scratch;
  int64_t size = fileBytes();
  double peerSeconds = 0;
  double plainSeconds = 0;
  bool ok = true;
  for (auto _ : state) {
    // Each copy starts with no dirty pages left by the one before, so that
    // neither pays for the other's writeback; the better of two rounds
    // counts (of three).
    for (int round = 0; round < 3; ++round) {
      sync();
      double plain = plainCopySeconds(scratch, size);
      sync();
      bool done = false;
      double peer = peerDownloadSeconds(scratch, size, &done);
      ok = ok && done;
      if (round == 0 || plain < plainSeconds) plainSeconds = plain;
      if (round == 0 || peer < peerSeconds) peerSeconds = peer;
    }
    state.SetIterationTime(peerSeconds);
  }
  if (!ok) state.SkipWithError("the download did not complete");
  double mb = static_cast<double>(size) / (1024 * 1024);
  state.counters["MiB"] = mb;
  state.counters["peer_MiBps"] = mb / peerSeconds;
  state.counters["plain_MiBps"] = mb / plainSeconds;
  state.counters["ratio"] = plainSeconds / peerSeconds;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

BENCHMARK(BM_PeerDownloadVersusPlainCopy)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
