#pragma once

// A TCP socket on a free port of 127.0.0.1, for tests that play a hub or a
// peer. With a backlog of 0 or more it listens; with kRefusing it is only
// bound: connects to the port are refused, and no other test process can
// take the port while the socket is held.
constexpr int kRefusing = -1;

// The descriptor (close-on-exec), or -1 with nothing left open; *port gets
// the port number.
int openLoopbackPort(int backlog, unsigned short* port);

// The same, closed with the object.
class LoopbackPort {
 public:
  explicit LoopbackPort(int backlog = kRefusing);
  ~LoopbackPort();
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  int fd() const { return fd_; }
  unsigned short port() const { return port_; }

 private:
  unsigned short port_ = 0;
  int fd_ = -1;
};
