/*
 * Binds a TCP socket to a loopback port that the system picks; the class owns the descriptor and
 * closes it.
 */
#include "LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int openLoopbackPort(int backlog, unsigned short* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (backlog >= 0 && listen(fd, backlog) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// port_ is declared before fd_, so its initial 0 is in place before the call stores the port; in
// the other order it would wipe the number.
LoopbackPort::LoopbackPort(int backlog) : fd_(openLoopbackPort(backlog, &port_)) {}

LoopbackPort::~LoopbackPort() {
  if (fd_ >= 0) close(fd_);
}
