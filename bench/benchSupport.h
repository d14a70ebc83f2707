#pragma once

// Helpers shared by the socket and transfer benchmarks: a loopback listener,
// the file size they copy and the plain file-to-file copy their figures are
// set against.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace benchsupport {

// The receive buffer of the plain copy and of the raw downloaders.
constexpr size_t kCopyBufferBytes = 1 << 20;

inline double cpuSecondsOf(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The processor time, user and system, of the calling thread.
inline double threadCpuSeconds() {
  rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return cpuSecondsOf(usage);
}

// The processor time, user and system, of all threads of a process, from
// /proc; 0 when it cannot be read.
inline double processCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses: state is
  // the third field, utime the 14th and stime the 15th.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long user = 0;
  long long system = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) user = atoll(field.c_str());
    if (number == 15) system = atoll(field.c_str());
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The median of the measurements (0 for none).
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median of the rounds' ratios numerators[i] / denominators[i]: a
// figure set against the baseline of its own round, taken next to it in
// time, so that the machine's load moves both alike.
inline double medianRatio(const std::vector<double>& numerators,
                          const std::vector<double>& denominators) {
  std::vector<double> ratios;
  for (size_t i = 0; i < numerators.size() && i < denominators.size(); ++i)
    if (denominators[i] > 0) ratios.push_back(numerators[i] / denominators[i]);
  return median(ratios);
}

// The size in bytes named in MiB by the environment variable; 1024 MiB when
// it is not set or not a positive number.
inline int64_t fileBytesFrom(const char* variable) {
  const char* mb = getenv(variable);
  int64_t megabytes = mb != nullptr ? atoll(mb) : 1024;
  return (megabytes > 0 ? megabytes : 1024) * 1024 * 1024;
}

// A socket listening on a free loopback port (backlog 1), its address in
// *address; -1 on failure.
inline int listenOnLoopback(sockaddr_in* address) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof *address;
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(address), &length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Receives everything the socket brings into target with recv into a
// 1 MiB buffer and write(2); the bytes received, or -1 when a write failed.
inline int64_t receiveIntoFile(int socketFd, const char* target) {
  int out = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) return -1;
  std::vector<char> buffer(kCopyBufferBytes);
  int64_t total = 0;
  ssize_t got;
  while ((got = recv(socketFd, buffer.data(), buffer.size(), 0)) > 0) {
    for (ssize_t written = 0; written < got;) {
      ssize_t n = write(out, buffer.data() + written, static_cast<size_t>(got - written));
      if (n <= 0) {
        close(out);
        return -1;
      }
      written += n;
    }
    total += got;
  }
  if (close(out) != 0) return -1;
  return total;
}

// Sends the first `bytes` of the open file, `rounds` times over, with
// sendfile(2) on a blocking socket; false when the socket fails.
inline bool sendFileRounds(int socketFd, int fileFd, int64_t bytes, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    off_t offset = 0;
    while (offset < bytes) {
      ssize_t n = sendfile(socketFd, fileFd, &offset, static_cast<size_t>(bytes - offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
    }
  }
  return true;
}

// The strongest plain file-to-file copy, the ceiling the transfer figures
// are set against: a child process sends source (`rounds` times over) with
// sendfile(2) over a blocking loopback socket; this process receives it
// into a 1 MiB buffer and writes it to target. Returns the seconds from
// before the fork until target is written and closed, and the bytes
// received in *received.
inline double sendfileCopySeconds(const char* source, const char* target, int64_t* received,
                                  int rounds = 1, double* cpuSeconds = nullptr) {
  double receiverBefore = threadCpuSeconds();
  sockaddr_in address;
  int listener = listenOnLoopback(&address);
  if (listener < 0) abort();
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    int out = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(out, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
    int in = open(source, O_RDONLY);
    struct stat status;
    if (in < 0 || fstat(in, &status) != 0) _exit(3);
    bool sent = sendFileRounds(out, in, status.st_size, rounds);
    close(in);
    close(out);
    _exit(sent ? 0 : 4);
  }
  int in = accept(listener, nullptr, nullptr);
  int64_t total = receiveIntoFile(in, target);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(in);
  close(listener);
  int status = 0;
  rusage sender;
  wait4(child, &status, 0, &sender);
  if (cpuSeconds != nullptr)
    *cpuSeconds = threadCpuSeconds() - receiverBefore + cpuSecondsOf(sender);
  if (total < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) abort();
  *received = total;
  return seconds;
}

}  // namespace benchsupport
