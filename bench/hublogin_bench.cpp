// The login to a hub of 10,000 users: a scripted hub in the same process
// sends the lock, our "$Hello", a nick list of every user and one "$MyINFO"
// per user, while the client answers with its key, nick, version and one
// "$GetINFO" per listed user (read and dropped by the script). The time
// reported is the CPU time the client spends in its polls (parsing,
// dispatching, the users table, its replies), not the scripted hub's.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "benchSupport.h"
#include "kovHashTable.h"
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
  void nickListUpdate(kovHashTable*) override {}
  void nameUpdate(vxUser*) override { infos++; }
  void searchResult(vxMessage*) override {}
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

}  // namespace

BENCHMARK(BM_HubLogin)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
