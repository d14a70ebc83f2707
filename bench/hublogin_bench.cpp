// The login to a hub of 10,000 users: a scripted hub in the same process
// sends the lock, our "$Hello", a nick list of every user and one "$MyINFO"
// per user, while the client answers with its key, nick, version and one
// "$GetINFO" per listed user (read and dropped by the script). The time
// reported is the CPU time the client spends in its polls (parsing,
// dispatching, the users table, its replies), not the scripted hub's.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "benchSupport.h"
#include "kovAlloc.h"
#include "vxUserTable.h"
#include "kovPreferences.h"
#include "vxFolders.h"
#include "vxHubConnection.h"
#include "vxMessage.h"
#include "vxPeerManager.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"

namespace {

constexpr int userCount = 10000;

double threadCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string nick(int i) { return "user" + std::to_string(i); }

std::string loginScript() {
  std::string script = "$Lock EXTENDEDPROTOCOLabcdefghijklmnop Pk=bench|$HubName Bench Hub|";
  script += "$Hello me|$NickList ";
  for (int i = 0; i < userCount; i++) script += nick(i) + "$$";
  script += "me$$|";
  for (int i = 0; i < userCount; i++) {
    script += "$MyINFO $ALL " + nick(i) + " Music, films and a few books <++ V:0.7,M:A>$A$";
    script +=
        "Cable\x01$" + nick(i) + "@example.org$" + std::to_string(1073741824LL * (i % 50)) + "$|";
  }
  return script;
}

// Counts the users whose information arrived.
class Counter : public vxHubConnection::vxHubConnectionEH {
 public:
  void connected() override {}
  void disconnected() override { dropped = true; }
  void learnedName(const char*) override {}
  void nickListUpdate(vxUserTable*) override {}
  void nameUpdate(vxUser*) override { infos++; }
  void chatMessage(vxMessage*) override {}
  void privateMessage(vxMessage*) override {}
  void getPass(const char*) override {}
  void gainedOpStatus() override {}
  void lostOpStatus() override {}
  void hubNotice(const char*) override {}

  int infos = 0;
  bool dropped = false;
};

int listenOnLoopback(unsigned short* port) {
  sockaddr_in address;
  int fd = benchsupport::listenOnLoopback(&address);
  if (fd < 0) {
    perror("listen");
    exit(1);
  }
  *port = ntohs(address.sin_port);
  return fd;
}

void BM_HubLogin(benchmark::State& state) {
  char pattern[] = "/tmp/hublogin_bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::string dir = pattern;
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  buildFolderTable();
  vxPrefs = new kovPreferences((dir + "/settings").c_str(), nullptr);
  vxPrefs->setBool(vxSettings::ActiveMode, false);
  vxUser own("me");
  own.setDescription("benchmark");
  vxPeerManager* peers = new vxPeerManager(nullptr, (dir + "/queue").c_str(), &own);
  const std::string script = loginScript();
  unsigned short port = 0;
  int listener = listenOnLoopback(&port);
  int64_t failures = 0;

  for (auto _ : state) {
    Counter counter;
    vxHubConnection* hub = new vxHubConnection(&counter, &own, peers);
    double clientCpu = 0;
    auto poll = [&] {
      double start = threadCpuSeconds();
      hub->raiseEvent();
      clientCpu += threadCpuSeconds() - start;
    };
    hub->connect("127.0.0.1", port);
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0 || fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
      state.SkipWithError("accept failed");
      break;
    }
    size_t sent = 0;
    char sink[65536];
    for (int round = 0; round < 1000000 && counter.infos < userCount && !counter.dropped; round++) {
      if (sent < script.size()) {
        ssize_t wrote = write(fd, script.data() + sent, script.size() - sent);
        if (wrote > 0) sent += static_cast<size_t>(wrote);
      }
      poll();
      while (read(fd, sink, sizeof sink) > 0) {
      }
    }
    if (counter.infos < userCount || hub->getUsers()->numItems() != userCount + 1) failures++;
    state.SetIterationTime(clientCpu);
    hub->disconnect();
    delete hub;
    close(fd);
  }
  state.counters["failed"] = static_cast<double>(failures);
  state.counters["users"] = userCount;
  close(listener);
  delete peers;
  delete vxPrefs;
  vxPrefs = nullptr;
  releaseFolderTable();
  std::filesystem::remove_all(dir);
}

// Client memory per user of a hub of 200,000 users: the heap the hub
// connection holds once every user's "$MyINFO" is in, less what it holds
// logged into a hub of no other users, per user. Two kinds of $MyINFO: the
// test hub's fake users ("--fake-users", range 0), and users as a busy public
// hub shows them (a client tag in the description, a few connection types,
// an e-mail each; range 1). Also the checked allocator's live blocks per
// user, and the growth of the resident size. The figures are those of the
// first login, which starts from a fresh process: later ones find the
// allocator's own tables already grown. Run the program again for medians.
// Only the figures count here; the time is the login's CPU time.
constexpr int memoryUsers = 200000;

std::string fakeNick(int i) {
  char text[32];
  snprintf(text, sizeof text, "fake%05d", i);
  return text;
}

std::string memoryScript(int users, bool realistic) {
  static const char* const types[] = {"DSL", "Cable", "LAN(T1)", "0.005", "100"};
  std::string script = "$Lock EXTENDEDPROTOCOLabcdefghijklmnop Pk=bench|$HubName Bench Hub|";
  script += "$Hello me|$NickList ";
  for (int i = 1; i <= users; i++) script += fakeNick(i) + "$$";
  script += "me$$|";
  for (int i = 1; i <= users; i++) {
    std::string nick = fakeNick(i);
    if (realistic) {
      script += "$MyINFO $ALL " + nick +
                " films and music<++ V:0.868,M:A,H:" + std::to_string(i % 9) +
                "/0/1,S:" + std::to_string(1 + i % 5) + ">$ $" + types[i % 5] + "\x01$" + nick +
                "@example.org$" + std::to_string(1073741824LL * (i % 50) + i) + "$|";
    } else {
      script += "$MyINFO $ALL " + nick + " listed only$ $DSL\x01$fake@example.invalid$" +
                std::to_string(1073741824LL * (i % 7)) + "$|";
    }
  }
  return script;
}

// Small blocks and the large ones that malloc maps on their own (arrays of
// many thousand entries).
int64_t heapInUse() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// VmRSS of this process, in bytes.
int64_t residentBytes() {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == nullptr) abort();
  char line[256];
  long kib = 0;
  while (fgets(line, sizeof line, status) != nullptr)
    if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  fclose(status);
  return static_cast<int64_t>(kib) * 1024;
}

struct LoginFigures {
  int64_t heapBytes = 0;
  int64_t residentBytes = 0;
  long blocks = 0;
  bool complete = false;
};

// Logs a hub connection into the script's hub, then measures what it holds.
LoginFigures loginAndMeasure(vxUser* own, vxPeerManager* peers, int listener, unsigned short port,
                             const std::string& script, int users) {
  LoginFigures figures;
  int64_t heapBefore = heapInUse();
  int64_t residentBefore = residentBytes();
  long blocksBefore = kovLiveBlockCount();
  Counter counter;
  vxHubConnection* hub = new vxHubConnection(&counter, own, peers);
  hub->connect("127.0.0.1", port);
  int fd = accept(listener, nullptr, nullptr);
  if (fd < 0 || fcntl(fd, F_SETFL, O_NONBLOCK) != 0) abort();
  size_t sent = 0;
  char sink[65536];
  for (int round = 0; round < 10000000 && counter.infos < users && !counter.dropped; round++) {
    if (sent < script.size()) {
      ssize_t wrote = write(fd, script.data() + sent, script.size() - sent);
      if (wrote > 0) sent += static_cast<size_t>(wrote);
    }
    hub->raiseEvent();
    while (read(fd, sink, sizeof sink) > 0) {
    }
    if (users == 0 && sent == script.size() && hub->isOnline("me")) break;
  }
  figures.complete = counter.infos >= users && hub->getUsers()->numItems() == users + 1;
  figures.heapBytes = heapInUse() - heapBefore;
  figures.residentBytes = residentBytes() - residentBefore;
  figures.blocks = kovLiveBlockCount() - blocksBefore;
  hub->disconnect();
  delete hub;
  close(fd);
  return figures;
}

void BM_HubUserMemory(benchmark::State& state) {
  bool realistic = state.range(0) == 1;
  char pattern[] = "/tmp/hubmemory_bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::string dir = pattern;
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  buildFolderTable();
  vxPrefs = new kovPreferences((dir + "/settings").c_str(), nullptr);
  vxPrefs->setBool(vxSettings::ActiveMode, false);
  vxUser own("me");
  own.setDescription("benchmark");
  vxPeerManager* peers = new vxPeerManager(nullptr, (dir + "/queue").c_str(), &own);
  unsigned short port = 0;
  int listener = listenOnLoopback(&port);
  const std::string empty = memoryScript(0, realistic);
  const std::string full = memoryScript(memoryUsers, realistic);
  double perUser = -1, residentPerUser = 0, blocksPerUser = 0;
  int64_t failures = 0;
  for (auto _ : state) {
    // The empty hub first, so that what any login leaves (buffers grown
    // once) is not counted against the users.
    LoginFigures base = loginAndMeasure(&own, peers, listener, port, empty, 0);
    double start = threadCpuSeconds();
    LoginFigures big = loginAndMeasure(&own, peers, listener, port, full, memoryUsers);
    state.SetIterationTime(threadCpuSeconds() - start);
    if (!big.complete) failures++;
    if (perUser >= 0) continue;
    perUser = static_cast<double>(big.heapBytes - base.heapBytes) / memoryUsers;
    residentPerUser = static_cast<double>(big.residentBytes - base.residentBytes) / memoryUsers;
    blocksPerUser = static_cast<double>(big.blocks - base.blocks) / memoryUsers;
  }
  state.counters["bytes_per_user"] = perUser;
  state.counters["blocks_per_user"] = blocksPerUser;
  state.counters["resident_per_user"] = residentPerUser;
  state.counters["failed"] = static_cast<double>(failures);
  close(listener);
  delete peers;
  delete vxPrefs;
  vxPrefs = nullptr;
  releaseFolderTable();
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_HubLogin)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HubUserMemory)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
