#pragma once

// Helpers of the benchmarks that run the programs themselves: the test hub
// and vexlin-cli processes, each peer on a profile of its own.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/ChildProcess.cpp"
#include "../tests/support/ChildProcess.h"

namespace benchcli {

namespace fs = std::filesystem;

// This program is build/<dir>/bench/NAME; the programs are in build/<dir>.
inline std::string binaryDir() {
  return fs::canonical("/proc/self/exe").parent_path().parent_path().string();
}

inline double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// A file of pseudo-random bytes from the seed, so that a mix-up shows.
inline void writeRandomFile(const fs::path& path, int64_t size, unsigned seed = 7) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 generator(seed);
  std::vector<uint64_t> block(1 << 17);
  for (int64_t done = 0; done < size;) {
    for (uint64_t& word : block) word = generator();
    int64_t piece = std::min<int64_t>(size - done, static_cast<int64_t>(block.size() * 8));
    out.write(reinterpret_cast<const char*>(block.data()), piece);
    done += piece;
  }
}

// The test hub on a free port; the port, or 0 when it did not start.
inline int startHub(ChildProcess* hub, int waitMs) {
  std::string line;
  if (!hub->start(binaryDir() + "/vexlin-testhub", {"--port", "0"}) ||
      !hub->waitForLine("listening on 127.0.0.1:", line, waitMs))
    return 0;
  return std::stoi(line.substr(line.rfind(':') + 1));
}

// A vexlin-cli on its own profile below root that runs the commands and
// logs in to the hub on the port; ends the benchmark when it cannot.
inline std::unique_ptr<ChildProcess> startPeer(const fs::path& root, int port,
                                               const std::string& nick,
                                               const std::vector<std::string>& commands,
                                               int waitMs) {
  fs::path profile = root / nick;
  fs::create_directories(profile / "home");
  auto peer = std::make_unique<ChildProcess>();
  std::string line;
  if (!peer->start(
          binaryDir() + "/vexlin-cli", {},
          {"XDG_DATA_HOME=" + (profile / "data").string(), "HOME=" + (profile / "home").string()},
          true))
    abort();
  for (const std::string& command : commands) peer->writeStdin(command + "\n");
  peer->writeStdin("connect 127.0.0.1:" + std::to_string(port) + "\n");
  if (!peer->waitForLine("loggedin " + nick, line, waitMs)) abort();
  return peer;
}

// Lets a peer save and leave.
inline void quit(ChildProcess* peer) {
  if (peer == nullptr) return;
  peer->writeStdin("quit\n");
  peer->closeStdin();
  peer->waitExit(60000);
}

}  // namespace benchcli
