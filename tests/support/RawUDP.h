#pragma once

#include <string>

// A plain datagram socket that plays another client in the UDP tests: bound
// to the given port (0: any free one) on every local address, it sends to
// and receives from 127.0.0.1, each wait bounded by a timeout.
class RawUDP {
 public:
  explicit RawUDP(unsigned short port = 0);
  ~RawUDP();
  RawUDP(const RawUDP&) = delete;
  RawUDP& operator=(const RawUDP&) = delete;

  bool bound() const { return bound_; }
  // The bound port, 0 when the bind failed.
  unsigned short port() const { return port_; }
  // One datagram to 127.0.0.1 at the port; false when it was not sent whole.
  bool sendTo(unsigned short port, const std::string& text);
  // The next datagram within the time, or false.
  bool receive(std::string& text, int timeoutMs);

 private:
  int fd_ = -1;
  bool bound_ = false;
  unsigned short port_ = 0;
};
