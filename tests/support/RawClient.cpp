/*
 * Plays one end of a TCP connection that a test scripts step by step. accept() or connect()
 * provides a non-blocking socket, fill() appends what arrives to pending_, and the reading methods
 * cut commands, lines or byte counts from its front, so bytes that came early wait for the next
 * call. peerClosed_ records the end of the connection, yet what arrived before it can still be
 * read. A new accept() or connect() first drops the old connection with its buffer.
 */
#include "RawClient.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kovOwned.h"
#include "vxLockToKey.h"

namespace {

using Clock = std::chrono::steady_clock;

int millisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Not below 0, which poll() would take as waiting without limit.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

Clock::time_point after(int timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

RawClient::~RawClient() { close(); }

bool RawClient::accept(int listener, int timeoutMs) {
  close();
  pollfd ready{listener, POLLIN, 0};
  if (poll(&ready, 1, timeoutMs) != 1) return false;
  fd_ = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd_ < 0) perror("accept4");
  return fd_ >= 0;
}

bool RawClient::connect(int port, int timeoutMs) {
  close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    perror("socket");
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a non-blocking socket EINPROGRESS is the usual answer: the attempt goes on and its outcome
  // is fetched after poll().
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    perror("connect");
    close();
    return false;
  }
  pollfd ready{fd_, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  // Writable only means that the attempt has ended; SO_ERROR says how, for instance ECONNREFUSED
  // when nothing listens on the port.
  if (poll(&ready, 1, timeoutMs) != 1 ||
      getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    fprintf(stderr, "cannot connect to 127.0.0.1:%d: %s\n", port, strerror(error));
    close();
    return false;
  }
  return true;
}

bool RawClient::send(const std::string& text, int timeoutMs) {
  Clock::time_point deadline = after(timeoutMs);
  size_t done = 0;
  while (fd_ >= 0 && done < text.size()) {
    ssize_t sent = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (sent >= 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The socket's send buffer is full, so wait for the peer to read some of it, within what is
    // left of the deadline.
    pollfd ready{fd_, POLLOUT, 0};
    if (poll(&ready, 1, millisLeft(deadline)) <= 0) return false;
  }
  // An empty text therefore gives true on an open connection and false without one.
  return fd_ >= 0;
}

// Makes one attempt to read more. True means look again, though after EINTR or EAGAIN nothing new
// has come; after false, callers consult peerClosed_ and their deadline to decide whether to go
// on.
bool RawClient::fill(int timeoutMs) {
  if (fd_ < 0 || peerClosed_) return false;
  pollfd ready{fd_, POLLIN, 0};
  int count = poll(&ready, 1, timeoutMs);
  if (count <= 0) return false;
  char chunk[65536];
  ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  // A receive error such as a reset counts as the end of the connection, like an orderly close.
  if (got <= 0) {
    peerClosed_ = true;
    return false;
  }
  pending_.append(chunk, static_cast<size_t>(got));
  return true;
}

bool RawClient::readCommand(std::string& command, int timeoutMs) {
  return readUpTo('|', command, timeoutMs);
}

bool RawClient::readLine(std::string& line, int timeoutMs) {
  return readUpTo('\n', line, timeoutMs);
}

bool RawClient::readUpTo(char end, std::string& text, int timeoutMs) {
  Clock::time_point deadline = after(timeoutMs);
  size_t scanned = 0;
  for (;;) {
    // Bytes already searched are skipped: after "abc" without an end character the next search
    // begins at index 3.
    size_t found = pending_.find(end, scanned);
    if (found != std::string::npos) {
      // The end character stays in the result: "$Hello a|$Key" yields "$Hello a|" and leaves
      // "$Key" buffered.
      text = pending_.substr(0, found + 1);
      pending_.erase(0, found + 1);
      return true;
    }
    scanned = pending_.size();
    if (!fill(millisLeft(deadline))) {
      if (peerClosed_ || millisLeft(deadline) == 0) return false;
    }
  }
}

// On failure the bytes that did arrive stay buffered for a later call. A count of 0 succeeds at
// once.
bool RawClient::readBytes(std::string& bytes, size_t count, int timeoutMs) {
  Clock::time_point deadline = after(timeoutMs);
  while (pending_.size() < count) {
    if (!fill(millisLeft(deadline)) && (peerClosed_ || millisLeft(deadline) == 0)) return false;
  }
  bytes = pending_.substr(0, count);
  pending_.erase(0, count);
  return true;
}

bool RawClient::waitFor(const std::string& prefix, std::string& command, int timeoutMs) {
  return waitForPrefix('|', prefix, command, timeoutMs);
}

bool RawClient::waitForLine(const std::string& prefix, std::string& line, int timeoutMs) {
  return waitForPrefix('\n', prefix, line, timeoutMs);
}

bool RawClient::waitForPrefix(char end, const std::string& prefix, std::string& text,
                              int timeoutMs) {
  Clock::time_point deadline = after(timeoutMs);
  // Texts with another beginning are consumed on the way and lost to later calls.
  while (readUpTo(end, text, millisLeft(deadline))) {
    if (text.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// Only looks: the command stays in pending_ for readCommand() to take.
bool RawClient::hasCommandWithin(int timeoutMs) {
  Clock::time_point deadline = after(timeoutMs);
  while (pending_.find('|') == std::string::npos) {
    if (!fill(millisLeft(deadline)) && (peerClosed_ || millisLeft(deadline) == 0)) return false;
  }
  return true;
}

// Reads and throws away what the peer still sends until it closes or resets the connection.
// Success also drops what was buffered before; a timeout leaves that in place.
bool RawClient::waitClosed(int timeoutMs) {
  Clock::time_point deadline = after(timeoutMs);
  while (!peerClosed_) {
    if (fd_ < 0) return false;
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, millisLeft(deadline)) <= 0) return false;
    char chunk[65536];
    ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got == 0 || (got < 0 && errno == ECONNRESET)) peerClosed_ = true;
  }
  pending_.clear();
  return true;
}

void RawClient::close() {
  // The :: picks the system call; a plain close() would call this method again.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  peerClosed_ = false;
  pending_.clear();
}

bool RawClient::logInToHub(int port, const std::string& nick, int timeoutMs) {
  std::string lock;
  // Each of the four steps, connecting, reading, sending and waiting, gets the full timeoutMs, so
  // a login can take up to four times as long.
  if (!connect(port, timeoutMs) || !readCommand(lock, timeoutMs)) return false;
  // The lock begins after the six characters of "$Lock ": in "$Lock abc Pk=x|" the mark " Pk=" is
  // at 9, so 9 - 6 = 3 characters, "abc", are taken.
  std::string text = lock.substr(6, lock.find(" Pk=") - 6);
  kovOwned<char> key(lockToKey(text.c_str(), static_cast<int>(text.size()), vxHandshakeConstant,
                               defaultKeyEscape()));
  std::string command;
  return send(std::string("$Key ") + key.get() + "|$ValidateNick " + nick + "|", timeoutMs) &&
         waitFor("$Hello " + nick + "|", command, timeoutMs);
}
