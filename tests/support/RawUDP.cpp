/*
 * Opens one IPv4 datagram socket in the constructor and uses that descriptor for every send and
 * receive until the destructor closes it. A failed socket or bind throws nothing and shows only in
 * bound() and port().
 */
#include "RawUDP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

RawUDP::RawUDP(unsigned short port) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  bound_ = fd_ != -1 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  socklen_t length = sizeof address;
  // With port 0 the system picks the port during bind, so the number is read back from the socket.
  if (bound_ && getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port_ = ntohs(address.sin_port);
}

RawUDP::~RawUDP() {
  if (fd_ != -1) close(fd_);
}

bool RawUDP::sendTo(unsigned short port, const std::string& text) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ssize_t sent = sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address),
                        sizeof address);
  return sent == static_cast<ssize_t>(text.size());
}

bool RawUDP::receive(std::string& text, int timeoutMs) {
  pollfd waiting{fd_, POLLIN, 0};
  if (poll(&waiting, 1, timeoutMs) != 1) return false;
  char buffer[65536];
  ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
  // Zero bytes is an empty datagram, not a closed connection, so it counts as received and leaves
  // text empty.
  if (got < 0) return false;
  text.assign(buffer, static_cast<size_t>(got));
  return true;
}
