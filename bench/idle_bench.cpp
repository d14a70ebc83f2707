#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The benchmarks link vexcore only; the child-process helper of the tests
// is compiled in here rather than written a second time.
#include "benchCli.h"

// The cost of an idle client: four test hubs, one vexlin-cli with a small
// share logged into all four, and then nothing at all happening.
//
// - IdleClient: over VEXLIN_IDLE_SECONDS (default 60) the client's CPU time
//   (all threads, from /proc/PID/stat) as a percentage of one core, then,
//   when strace is installed, its system calls per second (strace -c -f -p
//   over another period of the same length). The goal is at most 0.1 % of a
//   core and 20 system calls per second; the "cpu_goal" and "calls_goal"
//   counters are the figures over their goals (at most 1 meets the goal).
//   "wakeups_per_s" counts the voluntary context switches of its threads
//   over the CPU period: the figure nearest to the calls without strace.
// - With VEXLIN_IDLE_BASELINE set to a folder that holds another build's
//   vexlin-cli, that client is logged into the same hubs and measured over
//   the same periods, and the "*_vs_baseline" counters are this build's
//   figures over its.
// VEXLIN_IDLE_ROUNDS (default 1) repeats the measurement; the counters are
// the medians.

namespace {

namespace fs = std::filesystem;
using benchcli::binaryDir;
using benchcli::quit;

const int kHubs = 4;
const int kWaitMs = 120000;
// Time for the hash threads and the list builds of the login to settle.
const int kSettleMs = 3000;
const double kCpuGoalPercent = 0.1;
const double kCallsGoalPerSecond = 20;

int envInt(const char* name, int fallback) {
  const char* text = getenv(name);
  int value = text != nullptr ? atoi(text) : 0;
  return value > 0 ? value : fallback;
}

// utime + stime of the whole process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields count from after its ")".
  size_t close = text.rfind(')');
  if (close == std::string::npos) abort();
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Field 3 (state) is the first after the name; utime and stime are 14, 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stoull(field);
    if (number == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The voluntary context switches of every thread of the process: each is a
// sleep that ended, so over a quiet period they count the wake-ups.
long long wakeups(pid_t pid) {
  long long total = 0;
  fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const fs::directory_entry& task : fs::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    const std::string key = "voluntary_ctxt_switches:";
    while (std::getline(in, line))
      if (line.compare(0, key.size(), key) == 0) total += std::stoll(line.substr(key.size()));
  }
  return total;
}

bool haveStrace() { return system("command -v strace >/dev/null 2>&1") == 0; }

// The total of the calls column of an strace -c summary.
long long totalCalls(const fs::path& summary) {
  std::ifstream in(summary);
  std::string line;
  long long total = -1;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> columns;
    for (std::string word; words >> word;) columns.push_back(word);
    // "100.00 SECONDS USECS CALLS [ERRORS] total"
    if (columns.size() >= 5 && columns.back() == "total") total = std::stoll(columns[3]);
  }
  return total;
}

// Attaches strace to every thread of each process for the given time, at
// once, and returns each one's system calls (-1 when strace failed).
std::vector<long long> countCalls(const std::vector<pid_t>& pids, int seconds,
                                  const fs::path& dir) {
  std::vector<pid_t> tracers;
  std::vector<fs::path> outputs;
  for (size_t i = 0; i < pids.size(); ++i) {
    outputs.push_back(dir / ("strace." + std::to_string(i)));
    pid_t tracer = fork();
    if (tracer == 0) {
      std::string pid = std::to_string(pids[i]);
      execlp("strace", "strace", "-c", "-f", "-p", pid.c_str(), "-o", outputs[i].c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    tracers.push_back(tracer);
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::vector<long long> calls;
  for (size_t i = 0; i < tracers.size(); ++i) {
    if (tracers[i] > 0) kill(tracers[i], SIGINT);
    int status = 0;
    if (tracers[i] > 0) waitpid(tracers[i], &status, 0);
    calls.push_back(totalCalls(outputs[i]));
  }
  return calls;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A vexlin-cli from programDir on its own profile, sharing a small folder,
// logged into every hub; aborts the benchmark when it cannot get there.
std::unique_ptr<ChildProcess> startIdleClient(const std::string& programDir, const fs::path& root,
                                              const std::string& nick,
                                              const std::vector<int>& ports) {
  fs::path profile = root / nick;
  fs::path share = root / ("Share-" + nick);
  for (int i = 0; i < 20; ++i)
    benchcli::writeRandomFile(share / ("file" + std::to_string(i) + ".bin"), 4096 + i, i);
  fs::create_directories(profile / "home");
  auto client = std::make_unique<ChildProcess>();
  if (!client->start(
          programDir + "/vexlin-cli", {},
          {"XDG_DATA_HOME=" + (profile / "data").string(), "HOME=" + (profile / "home").string()},
          true))
    abort();
  std::string line;
  client->writeStdin("set nick " + nick + "\n");
  client->writeStdin("share " + share.string() + "\n");
  for (int port : ports) {
    client->writeStdin("connect 127.0.0.1:" + std::to_string(port) + "\n");
    if (!client->waitForLine("loggedin " + nick, line, kWaitMs)) {
      fprintf(stderr, "%s did not log in to the hub on port %d\n", nick.c_str(), port);
      abort();
    }
  }
  return client;
}

struct Figures {
  std::vector<double> cpuPercent;
  std::vector<double> wakeupsPerSecond;
  std::vector<double> callsPerSecond;
};

void IdleClient(benchmark::State& state) {
  int seconds = envInt("VEXLIN_IDLE_SECONDS", 60);
  int rounds = envInt("VEXLIN_IDLE_ROUNDS", 1);
  const char* baselineDir = getenv("VEXLIN_IDLE_BASELINE");
  bool strace = haveStrace();
  if (!strace) fprintf(stderr, "strace is not installed: system calls are not counted\n");

  char pattern[] = "/tmp/vxIdleBench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  fs::path root = pattern;
  std::vector<std::unique_ptr<ChildProcess>> hubs;
  std::vector<int> ports;
  for (int i = 0; i < kHubs; ++i) {
    hubs.push_back(std::make_unique<ChildProcess>());
    int port = benchcli::startHub(hubs.back().get(), kWaitMs);
    if (port == 0) abort();
    ports.push_back(port);
  }
  std::vector<std::unique_ptr<ChildProcess>> clients;
  clients.push_back(startIdleClient(binaryDir(), root, "idle", ports));
  if (baselineDir != nullptr && baselineDir[0] != '\0')
    clients.push_back(startIdleClient(baselineDir, root, "baseline", ports));
  std::vector<pid_t> pids;
  for (auto& client : clients) pids.push_back(client->pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));

  std::vector<Figures> figures(clients.size());
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      std::vector<double> before;
      std::vector<long long> switchesBefore;
      for (pid_t pid : pids) {
        before.push_back(cpuSeconds(pid));
        switchesBefore.push_back(wakeups(pid));
      }
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      for (size_t i = 0; i < pids.size(); ++i) {
        figures[i].cpuPercent.push_back(100.0 * (cpuSeconds(pids[i]) - before[i]) / seconds);
        figures[i].wakeupsPerSecond.push_back(
            static_cast<double>(wakeups(pids[i]) - switchesBefore[i]) / seconds);
      }
      if (!strace) continue;
      std::vector<long long> calls = countCalls(pids, seconds, root);
      for (size_t i = 0; i < pids.size(); ++i)
        figures[i].callsPerSecond.push_back(static_cast<double>(calls[i]) / seconds);
    }
  }

  double cpu = median(figures[0].cpuPercent);
  state.counters["cpu_percent"] = cpu;
  state.counters["cpu_goal"] = cpu / kCpuGoalPercent;
  state.counters["wakeups_per_s"] = median(figures[0].wakeupsPerSecond);
  if (strace) {
    double calls = median(figures[0].callsPerSecond);
    state.counters["calls_per_s"] = calls;
    state.counters["calls_goal"] = calls / kCallsGoalPerSecond;
  }
  if (clients.size() > 1) {
    double baseCpu = median(figures[1].cpuPercent);
    state.counters["base_cpu_percent"] = baseCpu;
    state.counters["base_wakeups_per_s"] = median(figures[1].wakeupsPerSecond);
    if (baseCpu > 0) state.counters["cpu_vs_baseline"] = cpu / baseCpu;
    if (strace) {
      double baseCalls = median(figures[1].callsPerSecond);
      state.counters["base_calls_per_s"] = baseCalls;
      if (baseCalls > 0)
        state.counters["calls_vs_baseline"] = median(figures[0].callsPerSecond) / baseCalls;
    }
  }
  for (size_t i = 0; i < clients.size(); ++i)
    for (size_t round = 0; round < figures[i].cpuPercent.size(); ++round)
      fprintf(stderr, "%s round %zu: %.3f %% of a core, %.1f wake-ups/s, %.1f system calls/s\n",
              i == 0 ? "this build" : "baseline", round + 1, figures[i].cpuPercent[round],
              figures[i].wakeupsPerSecond[round],
              round < figures[i].callsPerSecond.size() ? figures[i].callsPerSecond[round] : -1.0);

  for (auto& client : clients) quit(client.get());
  for (auto& hub : hubs) hub->stop();
  fs::remove_all(root);
}

}  // namespace

BENCHMARK(IdleClient)->Iterations(1)->Unit(benchmark::kSecond);
