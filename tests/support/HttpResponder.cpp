/*
 * Serves prepared replies over loopback TCP from one worker thread, which starts once the socket
 * listens and is joined by the destructor. For each connection serve() hands the next reply to
 * answer(), which reads the request head, notes its first line, waits out the delay and sends. The
 * test reads the results from its own thread, so the counter and the stop flag are atomic and the
 * request lines sit behind a mutex. Waits for a connection, a request or a delay are cut into
 * short slices so that the stop flag is noticed soon.
 */
#include "HttpResponder.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSliceMs = 20;
constexpr int kRequestTimeoutMs = 5000;
constexpr size_t kLongestRequest = 64 * 1024;

const char* reasonFor(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// The port is left at 0 in the address, so the system picks a free one, and getsockname() tells
// which. *port is written only on success.
int listenOnLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("HttpResponder socket");
    return -1;
  }
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    perror("HttpResponder bind/listen");
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// send() may take only part of the bytes, so the loop goes on where the last call stopped.
// MSG_NOSIGNAL makes a client that hung up an error here instead of a SIGPIPE, which would by
// default end the test process.
bool sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    sent += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace

HttpResponder::HttpResponder(std::vector<Reply> replies) : replies_(std::move(replies)) {
  listenFd_ = listenOnLoopback(&port_);
  // Started last, when the port and the replies are in place; the thread reads both descriptor and
  // replies without a lock, as nothing changes them while it runs.
  if (listenFd_ >= 0) thread_ = std::thread([this] { serve(); });
}

HttpResponder::~HttpResponder() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  // Closed only after the join, since the thread may be polling the descriptor until then.
  if (listenFd_ >= 0) close(listenFd_);
}

std::string HttpResponder::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> HttpResponder::requestLines() const {
  // The copy is made under the lock because the thread may be appending meanwhile.
  std::lock_guard<std::mutex> hold(lock_);
  return requestLines_;
}

// Gives 0 when no socket could be bound.
int HttpResponder::unusedPort() {
  int port = 0;
  int fd = listenOnLoopback(&port);
  if (fd >= 0) close(fd);
  return port;
}

void HttpResponder::serve() {
  size_t next = 0;
  while (!stop_ && next < replies_.size()) {
    pollfd ready{listenFd_, POLLIN, 0};
    int count = poll(&ready, 1, kSliceMs);
    if (count < 0 && errno != EINTR) {
      perror("HttpResponder poll");
      return;
    }
    // After a timeout or a signal, go round and look at the stop flag again.
    if (count <= 0) continue;
    int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // The reply is used up even when no full request arrives: with two replies, a client that
    // hangs up early costs the first one.
    answer(client, replies_[next++]);
    close(client);
  }
}

void HttpResponder::answer(int client, const Reply& reply) {
  std::string requestLine;
  if (!readRequest(client, requestLine)) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    requestLines_.push_back(requestLine);
  }
  if (!pause(reply.delayMs)) return;
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonFor(reply.status) +
                     "\r\nContent-Type: " + reply.contentType +
                     "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                     "\r\nConnection: close\r\n\r\n";
  // Counted before the reply leaves, so a client that has read it never
  // sees a count that lags behind.
  ++served_;
  sendAll(client, head + reply.body);
}

// Up to the blank line that ends the head; the first line is kept.
bool HttpResponder::readRequest(int client, std::string& requestLine) {
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
  while (received.find("\r\n\r\n") == std::string::npos) {
    // Tested before each read, so a head may pass the limit by up to one buffer, 4096 bytes,
    // before it is turned away.
    if (stop_ || received.size() > kLongestRequest || std::chrono::steady_clock::now() > deadline)
      return false;
    pollfd ready{client, POLLIN, 0};
    if (poll(&ready, 1, kSliceMs) <= 0) continue;
    char buffer[4096];
    ssize_t count = recv(client, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    received.append(buffer, static_cast<size_t>(count));
  }
  requestLine = received.substr(0, received.find("\r\n"));
  return true;
}

// False when the responder is being stopped.
bool HttpResponder::pause(int ms) {
  // The delay is rounded up to whole slices: 50 ms becomes three sleeps of 20 ms, and 0 none.
  for (int waited = 0; waited < ms && !stop_; waited += kSliceMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  return !stop_;
}
