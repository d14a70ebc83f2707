#pragma once

// What the flood benchmarks share: they drive a vexlin-cli as a child
// process (tests/support/ChildProcess, whose millisLeft they use) against a
// scripted hub socket, and read its figures from /proc.

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace floodBench {

using Clock = std::chrono::steady_clock;

inline double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The vexlin-cli beside the benchmark, or the one VEXLIN_CLI names (an older
// build, say).
inline std::string cliBinary() {
  const char* other = getenv("VEXLIN_CLI");
  if (other != nullptr && other[0] != '\0') return other;
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() +
         "/vexlin-cli";
}

// Sends the whole text within waitMs, waiting while the socket is full.
inline bool sendAll(int fd, const std::string& text, int waitMs) {
  size_t sent = 0;
  auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  while (sent < text.size()) {
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, millisLeft(deadline)) != 1) return false;
  }
  return true;
}

inline long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

}  // namespace floodBench
