#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

// One client connection of the test hub: the descriptor, the bytes received
// but not yet split into commands, the bytes waiting to be sent, and where
// the client stands in the login.
class HubClient {
 public:
  enum class State { AwaitKey, AwaitNick, AwaitPass, LoggedIn };

  // A client that sends more than this without a "|" is dropped.
  static constexpr size_t kMaxPendingCommand = 4u << 20;
  // The same for a line of the newer protocol, which ends with a line feed.
  static constexpr size_t kMaxPendingLine = 64u << 10;
  // A client that reads so slowly that this much waits for it is dropped.
  static constexpr size_t kMaxQueuedOutput = 64u << 20;

  // With a TLS context, the client speaks TLS from its first byte: the
  // handshake runs inside receive and flush, and the commands go through it.
  HubClient(int fd, std::string peer, SSL_CTX* tls = nullptr);
  ~HubClient();
  HubClient(const HubClient&) = delete;
  HubClient& operator=(const HubClient&) = delete;

  int fd() const { return fd_; }
  const std::string& peer() const { return peer_; }

  enum class ReadResult { Ok, Closed, Failed, Overflow };
  // Reads what the socket holds, up to a fair share per poll.
  ReadResult receive();
  // Commands end with `end` and may be at most `maxPending` bytes long
  // ("|" and kMaxPendingCommand unless told otherwise).
  void setCommandEnd(char end, size_t maxPending) {
    end_ = end;
    maxPending_ = maxPending;
  }
  size_t maxPending() const { return maxPending_; }
  // The next complete command without its end; false when none is left.
  bool nextCommand(std::string& command);

  void queue(std::string_view text);
  bool supports(const std::string& feature) const { return features.count(feature) != 0; }
  // Queues `count` bytes without any "|", produced as the socket drains.
  void queueFlood(long long count) { floodLeft_ += count; }
  bool hasOutput() const { return out_.size() > outHead_ || floodLeft_ > 0; }
  bool outputOverflowed() const { return out_.size() - outHead_ > kMaxQueuedOutput; }
  // Writes until the socket would block; false when the connection failed.
  bool flush();
  // Whether the poll should wait for the socket to be writable: output that
  // is not held back by a TLS step that waits for the client.
  bool wantsWritable() const { return (hasOutput() && !tlsWaitsToRead_) || tlsWaitsToWrite_; }
  // Sends TLS's closing alert, before the sending half is shut.
  void endTls();

  State state = State::AwaitKey;
  std::string lock;
  std::string nick;
  std::string myInfo;  // the last "$MyINFO" this client sent, with its "|"
  bool isOperator = false;
  // The newer protocol: the session id, the fields of the INF as the others
  // see it (escaped, in order, without PD) and the nonce of the password step.
  std::string sid;
  std::vector<std::pair<std::string, std::string>> info;
  std::string nonce;
  // The features of the client's "$Supports", empty when it sent none.
  std::set<std::string> features;
  bool dead = false;
  bool closeWhenFlushed = false;
  // Once flushed, the sending half is shut and what the client still sends
  // is read and dropped until it closes or this moment passes (steady clock,
  // ms): closing with unread bytes would reset the connection, and a reset
  // can take the last lines with it before the client reads them.
  long long lingerUntilMs = 0;

 private:
  void topUpFlood();
  ssize_t receiveSome(char* buffer, size_t size);
  ssize_t sendSome(const char* data, size_t size);
  // Makes a TLS answer look like recv's and send's: -1 with EAGAIN while
  // it waits, 0 at the end, -1 with EIO when it failed.
  ssize_t tlsResult(int sslResult, size_t done);

  int fd_;
  std::string peer_;
  std::string in_;
  size_t inHead_ = 0;
  size_t scanFrom_ = 0;
  size_t sinceBar_ = 0;  // bytes at the end of in_ after the last end
  char end_ = '|';
  size_t maxPending_ = kMaxPendingCommand;
  std::string out_;
  size_t outHead_ = 0;
  long long floodLeft_ = 0;
  SSL* ssl_ = nullptr;
  bool tlsWaitsToRead_ = false;
  bool tlsWaitsToWrite_ = false;
};
