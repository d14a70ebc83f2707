#include "HubClient.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kReadShare = 1u << 20;
constexpr size_t kFloodChunk = 64 * 1024;

}  // namespace

HubClient::HubClient(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}

HubClient::~HubClient() {
  if (fd_ >= 0) close(fd_);
}

HubClient::ReadResult HubClient::receive() {
  char chunk[kReadChunk];
  size_t total = 0;
  while (total < kReadShare) {
    ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got == 0) return ReadResult::Closed;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // A client that closes with our data unread resets the connection.
      return errno == ECONNRESET ? ReadResult::Closed : ReadResult::Failed;
    }
    in_.append(chunk, static_cast<size_t>(got));
    total += static_cast<size_t>(got);
    const void* bar = memrchr(chunk, '|', static_cast<size_t>(got));
    if (bar != nullptr) {
      sinceBar_ = static_cast<size_t>(chunk + got - static_cast<const char*>(bar)) - 1;
    } else {
      sinceBar_ += static_cast<size_t>(got);
    }
    if (sinceBar_ > kMaxPendingCommand) return ReadResult::Overflow;
  }
  return ReadResult::Ok;
}

bool HubClient::nextCommand(std::string& command) {
  size_t bar = in_.find('|', scanFrom_ > inHead_ ? scanFrom_ : inHead_);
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
    ssize_t sent = send(fd_, out_.data() + outHead_, out_.size() - outHead_, MSG_NOSIGNAL);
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
    out_.erase(0, outHead_);
    outHead_ = 0;
  }
  return true;
}
