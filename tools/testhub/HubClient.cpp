/*
 * Moves bytes between one non-blocking socket and two string buffers, through TLS when the client
 * has a session. receive appends to in_ and nextCommand cuts finished commands off its front;
 * queue and the flood fill out_, and flush sends it. receiveSome and sendSome report plain and TLS
 * transfers by the same result and errno rules, so the loops above them are the same for both.
 * Both buffers advance a head offset and are compacted later, not at each command or send.
 */
#include "HubClient.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <openssl/err.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// After about 1 MiB receive returns even if more is waiting, so one busy client cannot hold up the
// others; poll reports the rest again.
constexpr size_t kReadShare = 1u << 20;
constexpr size_t kFloodChunk = 64 * 1024;

}  // namespace

HubClient::HubClient(int fd, std::string peer, SSL_CTX* tls) : fd_(fd), peer_(std::move(peer)) {
  if (tls == nullptr) return;
  ssl_ = SSL_new(tls);
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) {
    fprintf(stderr, "vexlin-testhub: no TLS session for %s\n", peer_.c_str());
    // A constructor has no result to return, so the flag tells the hub to remove this client; the
    // destructor still frees the session and closes the descriptor.
    dead = true;
    return;
  }
  SSL_set_accept_state(ssl_);
}

HubClient::~HubClient() {
  SSL_free(ssl_);
  if (fd_ >= 0) close(fd_);
}

ssize_t HubClient::tlsResult(int sslResult, size_t done) {
  // The flags describe the latest TLS call only, so both are cleared before the result is looked
  // at.
  tlsWaitsToRead_ = false;
  tlsWaitsToWrite_ = false;
  if (sslResult == 1) return static_cast<ssize_t>(done);
  switch (SSL_get_error(ssl_, sslResult)) {
    case SSL_ERROR_WANT_READ:
      // A write can end here too, for example during the handshake. wantsWritable then keeps
      // POLLOUT off, since a writable socket would wake the poll again and again without progress.
      tlsWaitsToRead_ = true;
      errno = EAGAIN;
      return -1;
    case SSL_ERROR_WANT_WRITE:
      tlsWaitsToWrite_ = true;
      errno = EAGAIN;
      return -1;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    default: {
      unsigned long code = ERR_get_error();
      char reason[256] = "the connection broke";
      if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
      // OpenSSL's error queue belongs to the thread and so is shared by all clients; an entry left
      // behind could be taken for the next client's failure.
      ERR_clear_error();
      fprintf(stderr, "vexlin-testhub: TLS with %s: %s\n", peer_.c_str(), reason);
      errno = EIO;
      return -1;
    }
  }
}

ssize_t HubClient::receiveSome(char* buffer, size_t size) {
  if (ssl_ == nullptr) return recv(fd_, buffer, size, 0);
  size_t got = 0;
  // The call first: the order in which arguments are worked out is open.
  int result = SSL_read_ex(ssl_, buffer, size, &got);
  return tlsResult(result, got);
}

ssize_t HubClient::sendSome(const char* data, size_t size) {
  if (ssl_ == nullptr) return send(fd_, data, size, MSG_NOSIGNAL);
  size_t sent = 0;
  int result = SSL_write_ex(ssl_, data, size, &sent);
  return tlsResult(result, sent);
}

void HubClient::endTls() {
  // SSL_shutdown is an error while the handshake is still running, hence the test.
  if (ssl_ != nullptr && SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
  ERR_clear_error();
}

HubClient::ReadResult HubClient::receive() {
  char chunk[kReadChunk];
  size_t total = 0;
  while (total < kReadShare) {
    ssize_t got = receiveSome(chunk, sizeof chunk);
    if (got == 0) return ReadResult::Closed;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // A client that closes with our data unread resets the connection.
      return errno == ECONNRESET ? ReadResult::Closed : ReadResult::Failed;
    }
    in_.append(chunk, static_cast<size_t>(got));
    total += static_cast<size_t>(got);
    const void* bar = memrchr(chunk, end_, static_cast<size_t>(got));
    if (bar != nullptr) {
      // Counts the bytes after the last end: for "ab|cd" got is 5 and the bar is at 2, so 5 - 2 -
      // 1 = 2 are pending.
      sinceBar_ = static_cast<size_t>(chunk + got - static_cast<const char*>(bar)) - 1;
    } else {
      sinceBar_ += static_cast<size_t>(got);
    }
    // Tests the unfinished tail, not all of in_, so many short finished commands in one read do
    // not count as an overflow.
    if (sinceBar_ > maxPending_) return ReadResult::Overflow;
  }
  return ReadResult::Ok;
}

bool HubClient::nextCommand(std::string& command) {
  // Starts at whichever is later, the first unhandled byte or the first unsearched one, so a long
  // command arriving in pieces is not rescanned from its start.
  size_t bar = in_.find(end_, scanFrom_ > inHead_ ? scanFrom_ : inHead_);
  if (bar == std::string::npos) {
    // Everything before inHead_ is handled; keep only the partial command,
    // and remember that it holds no "|" so that it is not searched again.
    in_.erase(0, inHead_);
    inHead_ = 0;
    scanFrom_ = in_.size();
    return false;
  }
  command.assign(in_, inHead_, bar - inHead_);
  inHead_ = bar + 1;
  return true;
}

void HubClient::queue(std::string_view text) { out_.append(text); }

void HubClient::topUpFlood() {
  // Refills only when less than one chunk is unsent, so even a huge flood keeps little in memory.
  if (floodLeft_ <= 0 || out_.size() - outHead_ >= kFloodChunk) return;
  size_t count = floodLeft_ < static_cast<long long>(kFloodChunk) ? static_cast<size_t>(floodLeft_)
                                                                  : kFloodChunk;
  out_.append(count, 'x');
  floodLeft_ -= static_cast<long long>(count);
}

bool HubClient::flush() {
  for (;;) {
    topUpFlood();
    if (outHead_ == out_.size()) break;
    ssize_t sent = sendSome(out_.data() + outHead_, out_.size() - outHead_);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    outHead_ += static_cast<size_t>(sent);
  }
  if (outHead_ == out_.size()) {
    out_.clear();
    outHead_ = 0;
  } else if (outHead_ > (1u << 20) && outHead_ > out_.size() / 2) {
    // Erasing once more than half is sent moves fewer bytes than were sent, which keeps the
    // copying cheap on a long backlog.
    out_.erase(0, outHead_);
    outHead_ = 0;
  }
  return true;
}
