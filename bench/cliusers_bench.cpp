// vexlin-cli logged into the test hub with 200,000 fake users
// ("vexlin-testhub --fake-users"): the client's resident memory once the last
// user's "$MyINFO" is printed, less that of the same client logged into a hub
// of no fake users, per user; and the time from the connect command until
// that last information line. Every iteration starts fresh processes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "benchCli.h"

namespace {

constexpr int kFakeUsers = 200000;
constexpr int kWaitMs = 120000;

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

struct Login {
  long residentKiB = -1;
  double seconds = 0;
};

// The hub with that many fake users and one client logged into it, until
// the last fake's information line; -1 KiB when something failed.
Login logIntoFakes(const benchcli::fs::path& root, int fakes) {
  Login figures;
  ChildProcess hub;
  std::string line;
  if (!hub.start(benchcli::binaryDir() + "/vexlin-testhub",
                 {"--port", "0", "--fake-users", std::to_string(fakes)}) ||
      !hub.waitForLine("listening on 127.0.0.1:", line, kWaitMs))
    return figures;
  std::string port = line.substr(line.rfind(':') + 1);
  benchcli::fs::path profile = root / ("fakes" + std::to_string(fakes));
  benchcli::fs::create_directories(profile / "home");
  ChildProcess client;
  if (!client.start(
          benchcli::binaryDir() + "/vexlin-cli", {},
          {"XDG_DATA_HOME=" + (profile / "data").string(), "HOME=" + (profile / "home").string()},
          true))
    return figures;
  auto start = std::chrono::steady_clock::now();
  client.writeStdin("connect 127.0.0.1:" + port + "\n");
  char last[32];
  snprintf(last, sizeof last, "info fake%05d ", fakes);
  if (client.waitForLine(fakes > 0 ? last : "loggedin ", line, kWaitMs)) {
    figures.seconds = benchcli::seconds(std::chrono::steady_clock::now() - start);
    figures.residentKiB = residentKiB(client.pid());
  }
  benchcli::quit(&client);
  client.stop();
  hub.stop();
  return figures;
}

void BM_CliUserMemory(benchmark::State& state) {
  benchcli::fs::path root = benchcli::fs::temp_directory_path() / "cliusers_bench";
  benchcli::fs::remove_all(root);
  double perUser = 0, loginSeconds = 0;
  int rounds = 0;
  for (auto _ : state) {
    Login none = logIntoFakes(root, 0);
    Login many = logIntoFakes(root, kFakeUsers);
    if (none.residentKiB < 0 || many.residentKiB < 0) {
      state.SkipWithError("the login did not complete");
      break;
    }
    state.SetIterationTime(many.seconds);
    perUser += static_cast<double>(many.residentKiB - none.residentKiB) * 1024 / kFakeUsers;
    loginSeconds += many.seconds;
    rounds++;
  }
  if (rounds > 0) {
    state.counters["resident_per_user"] = perUser / rounds;
    state.counters["login_s"] = loginSeconds / rounds;
  }
  benchcli::fs::remove_all(root);
}

}  // namespace

BENCHMARK(BM_CliUserMemory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
