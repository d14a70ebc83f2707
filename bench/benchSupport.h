#pragma once

// Helpers shared by the socket and transfer benchmarks: a loopback listener,
// the file size they copy and the plain TCP copy their figures are set
// against.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace benchsupport {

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

// The plain copy: a child process reads source and sends it over a blocking
// loopback socket, block bytes at a time; this process receives it into
// target. Returns the seconds from before the fork until target is written
// and closed, and the bytes received in *received.
inline double plainTcpCopySeconds(const char* source, const char* target, size_t block,
                                  int64_t* received) {
  sockaddr_in address;
  int listener = listenOnLoopback(&address);
  if (listener < 0) abort();
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    int out = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(out, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
    int in = open(source, O_RDONLY);
    std::vector<char> buffer(block);
    ssize_t got;
    while ((got = read(in, buffer.data(), buffer.size())) > 0) {
      for (ssize_t sent = 0; sent < got;) {
        ssize_t n = send(out, buffer.data() + sent, static_cast<size_t>(got - sent), 0);
        if (n <= 0) _exit(3);
        sent += n;
      }
    }
    close(in);
    close(out);
    _exit(0);
  }
  int in = accept(listener, nullptr, nullptr);
  int out = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> buffer(block);
  int64_t total = 0;
  ssize_t got;
  while ((got = recv(in, buffer.data(), buffer.size(), 0)) > 0) {
    if (write(out, buffer.data(), static_cast<size_t>(got)) != got) abort();
    total += got;
  }
  close(out);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(in);
  close(listener);
  waitpid(child, nullptr, 0);
  *received = total;
  return seconds;
}

}  // namespace benchsupport
