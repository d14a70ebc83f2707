#include "kovSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "kovAddress.h"
#include "kovAlloc.h"
#include "kovBuffer.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "kovTlsContext.h"
#include "vxLog.h"

namespace {

// Writing to a connection the peer has closed must give an error, not end
// the program: every write also passes MSG_NOSIGNAL, and the signal is
// ignored process-wide once for any code that writes without it.
void ignoreBrokenPipeOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR)
    vxLog(vxLogLevel::error, "Could not ignore the broken-pipe signal");
}

bool setNonBlocking(int descriptor) {
  int flags = fcntl(descriptor, F_GETFL, 0);
  if (flags == -1) return false;
  return fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != -1;
}

// Commands are small and answered by the peer: waiting for an
// acknowledgement before sending the next one (Nagle's algorithm, against
// the peer's delayed acknowledgement) would stall a request by 40 ms. The
// send phase gathers what is queued into one write anyway.
void sendWithoutDelay(int descriptor) {
  int on = 1;
  if (setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == -1)
    vxLog(vxLogLevel::error, "Could not set TCP_NODELAY: %s", strerror(errno));
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

char* dottedQuad(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr)
    return copyString("0.0.0.0");
  return copyString(text);
}

}  // namespace

kovSocket::kovSocket(kovSocketEH* handler, int descriptor)
    : fd(-1),
      state(UNCONNECTED),
      outBuffer(nullptr),
      eventHandler(handler),
      generation(0),
      connectError(0) {
  renew(descriptor < 0 ? -1 : descriptor);
}

kovSocket::~kovSocket() {
  if (tls != nullptr) tls->shutdown();
  delete tls;
  if (fd != -1 && ::close(fd) == -1)
    vxLog(vxLogLevel::error, "Could not close socket: %s", strerror(errno));
  delete outBuffer;
}

void kovSocket::renew(int descriptor) {
  ignoreBrokenPipeOnce();
  ++generation;
  state = UNCONNECTED;
  connectError = 0;
  delete tls;
  tls = nullptr;
  if (fd != -1 && ::close(fd) == -1)
    vxLog(vxLogLevel::error, "Could not close socket: %s", strerror(errno));
  fd = -1;
  delete outBuffer;
  outBuffer = new kovBuffer(sendChunkSize);
  if (descriptor >= 0) {
    fd = descriptor;
    state = CONNECTED;
  } else {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) {
      vxLog(vxLogLevel::error, "Could not create socket: %s", strerror(errno));
      return;
    }
  }
  if (!setNonBlocking(fd))
    vxLog(vxLogLevel::error, "Could not make socket non-blocking: %s", strerror(errno));
  sendWithoutDelay(fd);
}

// Renews first, so that the handler sees a clean UNCONNECTED socket and may
// reuse it at once.
void kovSocket::fail(int code, const char* message) {
  renew(-1);
  if (eventHandler != nullptr) eventHandler->socketError(this, code, message);
}

int kovSocket::connect(const kovAddress& address) {
  return connect(address.host(), address.port());
}

int kovSocket::connect(const char* host, unsigned short port) {
  kovAssert(host != nullptr);
  if (state != UNCONNECTED) {
    fail(errno, "Invalide operation at current state: Connect");
    return -1;
  }
  sockaddr_in address;
  if (!resolveIPv4(host, port, &address)) {
    fail(-1, "Could not resolve host name.");
    return -1;
  }
  errno = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    state = CONNECTED;
    vxLog(vxLogLevel::info, "warning, imidiate connect, you ready for this!");
    if (eventHandler != nullptr) eventHandler->connected(this);
    return 0;
  }
  // The outcome is reported by the next poll. An error known already (a
  // refusal on loopback, a missing descriptor) is kept for that poll, since
  // the socket's pending error has been consumed by now.
  if (errno != EINPROGRESS && errno != EINTR) connectError = errno != 0 ? errno : ECONNREFUSED;
  state = CONNECTING;
  return 0;
}

int kovSocket::send(const char* text) {
  kovAssert(text != nullptr);
  return send(text, static_cast<int>(strlen(text)));
}

int kovSocket::send(const char* data, int length) {
  if (state != CONNECTED) {
    fail(errno, "Invalide operation at current state: SendData");
    return -1;
  }
  if (sendLimit > 0 && queuedBytes() + length > sendLimit) {
    vxLog(vxLogLevel::warning,
          "The send queue would pass its bound of %lld bytes; dropping the connection",
          static_cast<long long>(sendLimit));
    fail(ENOBUFS, "The remote end does not read what we send");
    return -1;
  }
  outBuffer->write(data, length);
  return 0;
}

int kovSocket::close() {
  if (tls != nullptr) tls->shutdown();
  renew(-1);
  return 0;
}

int kovSocket::bind(unsigned short port) {
  // A listener restarted on its port must not wait out old connections.
  int reuse = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == -1)
    vxLog(vxLogLevel::error, "Could not set SO_REUSEADDR: %s", strerror(errno));
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    state = BOUND;
    return 0;
  }
  int error = errno;
  fail(error, "Could not bind socket");
  return error;
}

int kovSocket::listen() {
  if (state != BOUND) {
    fail(errno, "Invalide operation at current state: Listen");
    return -1;
  }
  int result = ::listen(fd, 32);
  if (result == 0) state = LISTENING;
  return result;
}

unsigned short kovSocket::localPort() {
  kovAssert((state == CONNECTED) || (state == BOUND) || (state == LISTENING));
  sockaddr_in local;
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == -1) {
    vxLog(vxLogLevel::error, "Couldn't get the localPort port.");
    return 0;
  }
  kovAssert(len == sizeof(local));
  return ntohs(local.sin_port);
}

unsigned short kovSocket::remotePort() {
  kovAssert(state & CONNECTED);
  sockaddr_in name;
  socklen_t namelen = sizeof name;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&name), &namelen) == -1) {
    vxLog(vxLogLevel::error, "Couldn't get the remotePort port.");
    return 0;
  }
  kovAssert(namelen == sizeof(name));
  return ntohs(name.sin_port);
}

char* kovSocket::localAddress() {
  kovAssert(state & CONNECTED);
  sockaddr_in local;
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == -1) {
    vxLog(vxLogLevel::error, "Couldn't get the local addr");
    return copyString("0.0.0.0");
  }
  kovAssert(len == sizeof(local));
  return dottedQuad(local);
}

char* kovSocket::remoteAddress() {
  kovAssert(state & CONNECTED);
  sockaddr_in name;
  socklen_t namelen = sizeof name;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&name), &namelen) == -1) {
    vxLog(vxLogLevel::error, "Couldn't get the remote addr");
    return copyString("0.0.0.0");
  }
  kovAssert(namelen == sizeof(name));
  return dottedQuad(name);
}

void kovSocket::sendQueuedNow() {
  if (state == CONNECTED) sendPhase();
}

bool kovSocket::hasQueuedBytes() const { return outBuffer->bytesLeft() > 0; }

bool kovSocket::wantsWrite() const {
  if (state == CONNECTING) return true;
  if (state != CONNECTED) return false;
  if (tls == nullptr) return hasQueuedBytes();
  if (!tls->isEstablished()) return tls->wantsWrite();
  return hasQueuedBytes() || tls->wantsWrite();
}

int64_t kovSocket::queuedBytes() const { return outBuffer->bytesLeft(); }

int kovSocket::raiseEvent() {
  switch (state) {
    case LISTENING:
      acceptOne();
      break;
    case CONNECTING:
      finishConnect();
      break;
    case CONNECTED:
      if (tls != nullptr && !tls->isEstablished() && !stepTlsHandshake()) break;
      if (sendPhase()) receivePhase();
      break;
    default:
      break;
  }
  return 0;
}

void kovSocket::acceptOne() {
  int accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted == -1) return;  // nothing pending, or a connection that died in the backlog
  if (eventHandler == nullptr) {
    // Nobody takes ownership of the descriptor.
    if (::close(accepted) == -1)
      vxLog(vxLogLevel::error, "Could not close socket: %s", strerror(errno));
    return;
  }
  eventHandler->connectionRequest(this, accepted);
}

void kovSocket::finishConnect() {
  int error = connectError;
  if (error == 0) {
    pollfd watch = {fd, POLLIN | POLLOUT, 0};
    timespec wait = {0, 100 * 1000};
    int ready = ppoll(&watch, 1, &wait, nullptr);
    if (ready <= 0) return;  // still pending (or interrupted): try on the next poll
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == -1) error = errno;
  }
  if (error != 0) {
    vxLog(vxLogLevel::warning, "error - %s", strerror(error));
    fail(error, "Could not connect to remote peer.");
    return;
  }
  state = CONNECTED;
  unsigned mine = generation;
  if (eventHandler != nullptr) eventHandler->connected(this);
  // The ClientHello goes out at once: a hub that tells TLS clients by their
  // first bytes waits only so long.
  if (generation == mine && tls != nullptr) {
    tls->startClock(tlsTimeoutMs);
    stepTlsHandshake();
  }
}

// Writes until the socket would block or the queue is empty, gathering
// several chunks of the queue per call. False when a dataSent handler closed
// or renewed the socket.
bool kovSocket::sendPhase() {
  unsigned mine = generation;
  while (outBuffer->bytesLeft() > 0) {
    int written = writeQueued();
    if (written <= 0) break;  // would block, or a failure that the receive phase reports
    if (eventHandler != nullptr) eventHandler->dataSent(this, written, outBuffer->bytesLeft());
    if (generation != mine) return false;
  }
  return true;
}

// One gathering write from the head of the queue; consumes and returns the
// bytes written, or the system's result when nothing was written.
int kovSocket::writeQueued() {
  if (tls != nullptr) return writeQueuedTls();
  constexpr int mostRuns = 16;
  const char* starts[mostRuns];
  int lengths[mostRuns];
  iovec pieces[mostRuns];
  int runs = outBuffer->headRuns(starts, lengths, mostRuns);
  for (int i = 0; i < runs; ++i)
    pieces[i] = {const_cast<char*>(starts[i]), static_cast<size_t>(lengths[i])};
  msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = pieces;
  message.msg_iovlen = runs;
  errno = 0;
  ssize_t written = sendmsg(fd, &message, MSG_NOSIGNAL);
  if (written <= 0) return static_cast<int>(written);
  for (ssize_t left = written; left > 0;) {
    int piece = static_cast<int>(left < outBuffer->maxRead() ? left : outBuffer->maxRead());
    outBuffer->consume(piece);
    left -= piece;
  }
  return static_cast<int>(written);
}

// Reads until the socket would block or the budget is spent; stops at once
// when a dataReceived handler closed or renewed the socket.
namespace {

// The receive block is large (a transfer's throughput follows it), so it
// lives on the heap: one block serves every socket, and a handler that polls
// another socket from inside dataReceived gets a block of its own.
class ReceiveBlock {
 public:
  ReceiveBlock() : data_(inUse ? new char[kovSocket::receiveBlock] : shared()), own_(inUse) {
    inUse = true;
  }
  ~ReceiveBlock() {
    if (own_)
      delete[] data_;
    else
      inUse = false;
  }
  char* data() const { return data_; }

 private:
  static char* shared() {
    static char* block = new char[kovSocket::receiveBlock];
    return block;
  }
  static inline bool inUse = false;
  char* data_;
  bool own_;
};

}  // namespace

void kovSocket::receivePhase() {
  if (tls != nullptr) {
    receiveTlsPhase();
    return;
  }
  unsigned mine = generation;
  ReceiveBlock receive;
  char* block = receive.data();
  int budget = receiveLimit;
  while (budget > 0) {
    int wanted = budget < receiveBlock ? budget : receiveBlock;
    errno = 0;
    ssize_t got = ::recv(fd, block, wanted, 0);
    int error = errno;
    if (got > 0) {
      budget -= static_cast<int>(got);
      receivedTotal += got;
      if (eventHandler != nullptr) eventHandler->dataReceived(this, block, static_cast<int>(got));
      if (generation != mine) return;
      continue;
    }
    if (got < 0 && wouldBlock(error)) return;
    if (got < 0 && error == EINTR) continue;
    if (error != 0) {
      vxLog(vxLogLevel::warning, "Errno after read = %s\nrecv returned %i", strerror(error),
            static_cast<int>(got));
    }
    fail(error, "Could not read data, connection probably reset by peer");
    return;
  }
}

// The queue's chunks are small, and a record per chunk would cost a record
// header, a tag and a call each: the head of the queue is gathered into
// records of full size first. What a write leaves unsent is gathered again
// from the same head next time, the same bytes first, as a TLS retry needs.
int kovSocket::writeQueuedTls() {
  constexpr int gatherBytes = 64 * 1024;
  constexpr int mostRuns = 16;
  static char gathered[gatherBytes];
  const char* starts[mostRuns];
  int lengths[mostRuns];
  int runs = outBuffer->headRuns(starts, lengths, mostRuns);
  int length = 0;
  for (int i = 0; i < runs && length < gatherBytes; ++i) {
    int piece = lengths[i] < gatherBytes - length ? lengths[i] : gatherBytes - length;
    memcpy(gathered + length, starts[i], piece);
    length += piece;
  }
  int written = 0;
  kovTlsIo step = tls->write(gathered, length, &written);
  if (step != kovTlsIo::ok) return step == kovTlsIo::failed || step == kovTlsIo::closed ? -1 : 0;
  for (int left = written; left > 0;) {
    int piece = left < outBuffer->maxRead() ? left : outBuffer->maxRead();
    outBuffer->consume(piece);
    left -= piece;
  }
  return written;
}

// Records are gathered into the block until it is full or the socket has
// no more, so that a handler sees blocks as large as without TLS.
void kovSocket::receiveTlsPhase() {
  unsigned mine = generation;
  ReceiveBlock receive;
  char* block = receive.data();
  int budget = receiveLimit;
  while (budget > 0) {
    int wanted = budget < receiveBlock ? budget : receiveBlock;
    int filled = 0;
    kovTlsIo step = kovTlsIo::ok;
    while (filled < wanted) {
      int got = 0;
      step = tls->read(block + filled, wanted - filled, &got);
      if (step != kovTlsIo::ok) break;
      filled += got;
    }
    if (filled > 0) {
      budget -= filled;
      receivedTotal += filled;
      if (eventHandler != nullptr) eventHandler->dataReceived(this, block, filled);
      if (generation != mine) return;
    }
    if (step == kovTlsIo::ok) continue;
    if (step == kovTlsIo::wantRead || step == kovTlsIo::wantWrite) return;
    if (step == kovTlsIo::closed) {
      fail(0, "Could not read data, connection probably reset by peer");
      return;
    }
    failTls("TLS connection failed: ");
    return;
  }
}

int kovSocket::startTlsClient(kovTlsContext* context, const char* serverName) {
  return startTls(context, kovTlsRole::client, serverName, nullptr, 0);
}

int kovSocket::startTlsServer(kovTlsContext* context, const char* alreadyRead,
                              int alreadyReadLength) {
  return startTls(context, kovTlsRole::server, nullptr, alreadyRead, alreadyReadLength);
}

int kovSocket::startTls(kovTlsContext* context, kovTlsRole role, const char* serverName,
                        const char* alreadyRead, int alreadyReadLength) {
  bool connecting = state == CONNECTING && role == kovTlsRole::client;
  if ((state != CONNECTED && !connecting) || tls != nullptr) {
    fail(EINVAL, "Invalide operation at current state: StartTLS");
    return -1;
  }
  if (context == nullptr || !context->isValid()) {
    fail(EINVAL, "TLS handshake failed: no usable certificate");
    return -1;
  }
  tls = new kovTlsSession(context, fd, role, serverName, alreadyRead, alreadyReadLength);
  // A receive phase under way (a listener's look at the first bytes) must
  // not read the descriptor past the session.
  ++generation;
  if (connecting) return 0;
  tls->startClock(tlsTimeoutMs);
  stepTlsHandshake();
  return 0;
}

// One step of the handshake; true once it is done and the socket is still
// the one it was (a tlsEstablished handler may close it).
bool kovSocket::stepTlsHandshake() {
  if (tls->isOverdue()) {
    vxLog(vxLogLevel::warning, "The TLS handshake took too long; dropping the connection");
    fail(ETIMEDOUT, "TLS handshake failed: timed out");
    return false;
  }
  kovTlsIo step = tls->handshake();
  if (step == kovTlsIo::wantRead || step == kovTlsIo::wantWrite) return false;
  if (step != kovTlsIo::ok) {
    failTls("TLS handshake failed: ");
    return false;
  }
  vxLog(vxLogLevel::info, "TLS established: %s, %s, send path %s", tls->protocolVersion(),
        tls->cipherName(), tls->kernelSend() ? "kernel TLS" : "SSL_write");
  unsigned mine = generation;
  if (eventHandler != nullptr) eventHandler->tlsEstablished(this);
  return generation == mine;
}

// The session goes with the renewal: its reason is copied first.
void kovSocket::failTls(const char* what) {
  kovOwned<char> message(concat(what, tls->failure()));
  int code = tls->failureCode() != 0 ? tls->failureCode() : EPROTO;
  vxLog(vxLogLevel::warning, "%s", message.get());
  fail(code, message);
}

ssize_t kovSocket::sendFile(int fileDescriptor, off_t offset, size_t length) {
  if (state != CONNECTED) {
    errno = ENOTCONN;
    return -1;
  }
  if (tls != nullptr) return tls->sendFile(fileDescriptor, offset, length);
  return sendfile(fd, fileDescriptor, &offset, length);
}

const char* kovSocket::sendFilePath() const {
  if (tls == nullptr) return "sendfile";
  return tls->isEstablished() && tls->kernelSend() ? "kernel TLS" : "";
}
