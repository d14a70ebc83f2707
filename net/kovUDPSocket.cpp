/*
 * Opens an IPv4 datagram socket, sends on it and hands what arrives to the event handler. bind()
 * creates the descriptor and makes it non-blocking before the state becomes BOUND; until then
 * sendTo() and deliverWaiting() refuse to work. raiseEvent() is deliverWaiting() with no practical
 * limit. A failure in bind() is both returned and told to the handler, while a failed send shows
 * in the return value and not in a callback.
 */
#include "kovUDPSocket.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kovAddress.h"
#include "kovAlloc.h"
#include "vxLog.h"

// The handler is kept as a plain pointer and not deleted here, so it must outlive the calls made
// on this socket.
kovUDPSocket::kovUDPSocket(EventHandler* eh) : state(UNBOUND), socketFD(-1), eh(eh) {
  kovAssert(eh != NULL);
}

kovUDPSocket::~kovUDPSocket() {
  if (socketFD != -1 && ::close(socketFD) == -1)
    vxLog(vxLogLevel::error, "kovUDPSocket: Could not close: %s", strerror(errno));
}

void kovUDPSocket::close() {
  kovAssert(socketFD != -1);
  if (::close(socketFD) == -1)
    vxLog(vxLogLevel::error, "kovUDPSocket: Could not close: %s", strerror(errno));
  // Both are reset even when ::close() failed, so that the destructor does not close the same
  // number a second time.
  state = UNBOUND;
  socketFD = -1;
}

int kovUDPSocket::bind(unsigned short port) {
  // A bind that failed after the socket was created leaves its descriptor open with the state
  // UNBOUND; it is closed here or by the destructor.
  if (socketFD != -1) close();
  socketFD = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socketFD == -1) {
    // Saved first, because whatever the handler does may change errno.
    int error = errno;
    eh->socketError(this, couldNotCreate, "Could not create the UDP socket");
    return error;
  }
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(socketFD, reinterpret_cast<sockaddr*>(&address), sizeof address) == -1) {
    int error = errno;
    eh->socketError(this, couldNotBind, "Could not bind the UDP socket");
    return error;
  }
  int flags = fcntl(socketFD, F_GETFL, 0);
  if (flags == -1 || fcntl(socketFD, F_SETFL, flags | O_NONBLOCK) == -1) {
    int error = errno;
    eh->socketError(this, couldNotSetNonBlocking, "Could Not Set Socket To Non-Blocking");
    return error;
  }
  state = BOUND;
  return 0;
}

int kovUDPSocket::sendTo(const kovAddress& address, const char* data, int length) {
  return sendTo(address.host(), address.port(), data, length);
}

int kovUDPSocket::sendTo(const char* host, unsigned short port, const char* data, int length) {
  // A length of 0 passes this check and sends an empty datagram.
  if (state != BOUND || socketFD == -1 || host == nullptr || data == nullptr || length < 0)
    return -1;
  sockaddr_in address;
  if (!resolveIPv4(host, port, &address)) {
    vxLog(vxLogLevel::warning, "kovUDPSocket: Could not resolve host");
    return -1;
  }
  // The descriptor is non-blocking, so a full send buffer gives -1 at once instead of a wait.
  ssize_t sent = ::sendto(socketFD, data, length, MSG_NOSIGNAL,
                          reinterpret_cast<sockaddr*>(&address), sizeof address);
  return static_cast<int>(sent);
}

// Asks the system instead of remembering bind()'s argument, so after bind(0) it gives the port
// that was chosen.
unsigned short kovUDPSocket::localPort() {
  if (socketFD == -1) return 0;
  sockaddr_in local;
  socklen_t length = sizeof local;
  if (getsockname(socketFD, reinterpret_cast<sockaddr*>(&local), &length) == -1) return 0;
  return ntohs(local.sin_port);
}

int kovUDPSocket::raiseEvent() {
  deliverWaiting(std::numeric_limits<int>::max());
  return 0;
}

// A handler that closes or rebinds the socket ends the drain, so that the
// loop never reads a descriptor it no longer owns.
int kovUDPSocket::deliverWaiting(int most) {
  if (state != BOUND) return 0;
  char datagram[datagramBufferSize];
  int mine = socketFD;
  int delivered = 0;
  errno = 0;
  // With most at 3 and five datagrams waiting, three are delivered and two stay in the kernel;
  // with most at 0 nothing is read.
  while (delivered < most) {
    sockaddr_in sender;
    socklen_t senderLength = sizeof sender;
    ssize_t got = recvfrom(socketFD, datagram, sizeof datagram, 0,
                           reinterpret_cast<sockaddr*>(&sender), &senderLength);
    // Only a negative result ends the drain, since 0 is an empty datagram and is delivered. EAGAIN
    // is the normal end; another error is logged, and the datagrams before it still count.
    if (got < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        vxLog(vxLogLevel::error, "Errno = %i\nSize = %i", errno, -1);
      break;
    }
    char host[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &sender.sin_addr, host, sizeof host) == nullptr) strcpy(host, "0.0.0.0");
    kovAddress from(host, ntohs(sender.sin_port));
    delivered++;
    eh->datagramReceived(this, from, datagram, static_cast<int>(got));
    if (state != BOUND || socketFD != mine) break;
  }
  return delivered;
}
