#pragma once

#include <string>

// A plain TCP connection to 127.0.0.1 for tests that speak the protocol by
// hand: it sends text as given and reads commands up to their "|", each
// wait bounded by a timeout.
class RawClient {
 public:
  RawClient() = default;
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connect(int port, int timeoutMs = 5000);
  // Takes the next connection that reaches the listening descriptor, for a
  // test that plays the peer a client connects to.
  bool accept(int listener, int timeoutMs = 5000);
  // Sends all of `text`; false when the connection failed or stalled.
  bool send(const std::string& text, int timeoutMs = 5000);
  // The next command, "|" included; false on timeout or a closed connection.
  bool readCommand(std::string& command, int timeoutMs = 5000);
  // Skips commands until one begins with `prefix`; that one lands in `command`.
  bool waitFor(const std::string& prefix, std::string& command, int timeoutMs = 5000);
  // The same two for the newer protocol, whose lines end with a line feed
  // (kept in `line`).
  bool readLine(std::string& line, int timeoutMs = 5000);
  bool waitForLine(const std::string& prefix, std::string& line, int timeoutMs = 5000);
  // The next `count` bytes as they are (file data after a command); false
  // when fewer arrive within `timeoutMs`, and then nothing is taken.
  bool readBytes(std::string& bytes, size_t count, int timeoutMs = 5000);
  // Whether a command arrives within `timeoutMs` (it is kept for readCommand).
  bool hasCommandWithin(int timeoutMs);
  // True when the other side closes the connection within `timeoutMs`;
  // whatever arrives before is discarded.
  bool waitClosed(int timeoutMs = 5000);
  void close();

  // Connects to the hub on the port and logs in as nick with our own key
  // escapes: lock, key and nick, up to the hub's "$Hello" for us.
  bool logInToHub(int port, const std::string& nick, int timeoutMs = 5000);

  int fd() const { return fd_; }
  // Bytes received but not yet returned as a command.
  const std::string& pending() const { return pending_; }

 private:
  // Reads what is there within `timeoutMs`; false on timeout, close or error.
  bool fill(int timeoutMs);
  bool readUpTo(char end, std::string& text, int timeoutMs);
  bool waitForPrefix(char end, const std::string& prefix, std::string& text, int timeoutMs);

  int fd_ = -1;
  bool peerClosed_ = false;
  std::string pending_;
};
