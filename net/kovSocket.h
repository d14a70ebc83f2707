#pragma once

#include <cstdint>

#include <sys/types.h>

#include "kovEventRaiser.h"
#include "kovTlsSession.h"

class kovAddress;
class kovBuffer;
class kovTlsContext;

// A non-blocking IPv4 TCP endpoint with a queued send buffer, polled through
// raiseEvent. Every failure is reported as socketError after the socket has
// been renewed: it is then UNCONNECTED with a fresh descriptor and an empty
// send queue, ready for the next connect.
//
// Handlers are called synchronously from raiseEvent, connect, send, bind and
// listen. A handler may call back into the socket (send from dataReceived,
// close from socketError, even close and connect again), but it must never
// delete the socket inside a callback: the owner deletes dead sockets at the
// start of its next poll.
//
// The same socket speaks TLS once told to (startTlsClient, startTlsServer):
// from then on it sends and receives plain bytes through the session, with
// the same events and the same send queue. What is queued before the
// handshake is done waits for it; a failed handshake, or one not done
// within its time, is a socketError like any other.
class kovSocket : public kovEventRaiser {
 public:
  // The numbers are fixed: callers compare against them, and a non-zero
  // state passes the "state & CONNECTED" test.
  enum State {
    UNCONNECTED = 0,
    BOUND = 1,
    LISTENING = 2,
    CONNECTING = 6,
    CONNECTED = 7,
  };

  // Bytes a receive phase reads per poll at most before leaving the rest to
  // the next poll, and the most a single dataReceived carries.
  static constexpr int receiveBudget = 4 * 1024 * 1024;
  static constexpr int receiveBlock = 1024 * 1024;
  static constexpr int sendChunkSize = 10240;

  class kovSocketEH {
   public:
    // data is valid only during the call; length is at least 1.
    virtual void dataReceived(kovSocket* socket, const char* data, int length) = 0;
    // The handler owns the accepted descriptor and wraps it in a new
    // kovSocket, which starts CONNECTED.
    virtual void connectionRequest(kovSocket* listener, int descriptor) = 0;
    virtual void dataSent(kovSocket* socket, int sent, int stillQueued) = 0;
    virtual void connected(kovSocket* socket) = 0;
    // Never raised by kovSocket; implementers treat it as a remote close.
    virtual void closed(kovSocket* socket) = 0;
    // code is an errno value, or -1 for a name that cannot be resolved.
    virtual void socketError(kovSocket* socket, int code, const char* message) = 0;
    // The TLS handshake is done: the peer's certificate can be checked
    // (tlsSession()), and queued bytes go out next.
    virtual void tlsEstablished(kovSocket* socket) {}
    virtual ~kovSocketEH() = default;
  };

  // A descriptor of -1 (or any negative value) asks for a fresh one; a
  // non-negative one is adopted and the socket starts CONNECTED.
  kovSocket(kovSocketEH* handler, int descriptor);
  ~kovSocket() override;
  kovSocket(const kovSocket&) = delete;
  kovSocket& operator=(const kovSocket&) = delete;

  // 0 when the attempt started (or completed at once), -1 on failure.
  int connect(const char* host, unsigned short port);
  int connect(const kovAddress& address);

  // Queue bytes for the next polls: 0, or -1 when not CONNECTED. Bytes that
  // would take the queue past the send limit fail the socket instead
  // (socketError with ENOBUFS): a remote end that does not read what we
  // send is a dead one, and its queue must not grow without end.
  int send(const char* text);
  int send(const char* data, int length);
  // Starts TLS on this socket, as client (while CONNECTING, the handshake
  // begins once connected; serverName goes out as SNI) or as server on an
  // accepted descriptor, whose first bytes the caller may already have read
  // (alreadyRead: they are the start of the ClientHello). The first step is
  // taken at once. 0, or -1 (with socketError) when the socket cannot start
  // it: not connected, TLS already, or an unusable context. The context is
  // not owned and must outlive the socket.
  int startTlsClient(kovTlsContext* context, const char* serverName);
  int startTlsServer(kovTlsContext* context, const char* alreadyRead = nullptr,
                     int alreadyReadLength = 0);
  bool isTls() const { return tls != nullptr; }
  // TLS, and its handshake done.
  bool isSecured() const { return tls != nullptr && tls->isEstablished(); }
  // The session (peer's certificate and keyprint, kernel TLS); null before
  // startTls and after a renewal.
  const kovTlsSession* tlsSession() const { return tls; }
  // The time a TLS handshake may take from its start (kept across renewals;
  // for a later startTls), and what is left of it now (-1 when no
  // handshake is under way): an owner that waits on the descriptor alone
  // polls once it is over.
  void setTlsHandshakeTimeout(int ms) { tlsTimeoutMs = ms; }
  int64_t msUntilTlsDeadline() const { return tls != nullptr ? tls->msUntilDeadline() : -1; }

  // Sends length bytes of the file from offset as sendfile(2) would, the
  // send queue being empty: the bytes sent, or -1 with errno (EAGAIN: would
  // block; EINVAL or ENOSYS: this socket cannot, so read and send()). Over
  // TLS it works where the kernel does the encryption (kernel TLS).
  ssize_t sendFile(int fileDescriptor, off_t offset, size_t length);
  // Which path sendFile takes: "sendfile", "kernel TLS" or "" (it cannot).
  const char* sendFilePath() const;

  // The most bytes the send queue may hold; 0 (the default) is no bound.
  // Kept across renewals.
  void setSendLimit(int64_t bytes) { sendLimit = bytes; }
  int64_t getSendLimit() const { return sendLimit; }
  int64_t queuedBytes() const;

  // Writes what is queued now, until the socket would block, rather than at
  // the next poll: only dataSent is raised, and a failure is left for the
  // next poll to report. Does nothing unless CONNECTED.
  void sendQueuedNow();

  // Renews the socket without raising an event; always 0.
  int close();

  int getState() const { return state; }
  // 0, or the error number.
  int bind(unsigned short port);
  // 0, -1 when not BOUND, otherwise the system's result.
  int listen();

  unsigned short localPort();
  unsigned short remotePort();
  // New dotted-quad kovAlloc texts; "0.0.0.0" when the system call fails.
  char* localAddress();
  char* remoteAddress();

  void setEventHandler(kovSocketEH* handler) { eventHandler = handler; }

  // One step of work according to the state; always 0.
  int raiseEvent() override;

  // For a run loop that watches the socket: the current descriptor, and
  // whether bytes wait to be written (then writability is of interest).
  int descriptor() const { return fd; }
  bool hasQueuedBytes() const;
  // Whether the loop should watch for writability now: connecting, bytes
  // queued (once the handshake is done), or a TLS step that waits to write.
  bool wantsWrite() const;
  // Plain bytes a poll would deliver without the descriptor being readable
  // (a TLS record read in part when the receive limit was reached).
  bool hasBufferedInput() const { return tls != nullptr && tls->hasBufferedInput(); }

  // The most the receive phase of the next polls reads (at most
  // receiveBudget), for a caller that shares a rate among sockets; and the
  // bytes received so far.
  void setReceiveLimit(int bytes) { receiveLimit = bytes < receiveBudget ? bytes : receiveBudget; }
  int64_t bytesReceived() const { return receivedTotal; }

 private:
  void renew(int descriptor);
  void fail(int code, const char* message);
  void acceptOne();
  void finishConnect();
  bool sendPhase();
  int writeQueued();
  int writeQueuedTls();
  void receivePhase();
  void receiveTlsPhase();
  int startTls(kovTlsContext* context, kovTlsRole role, const char* serverName,
               const char* alreadyRead, int alreadyReadLength);
  bool stepTlsHandshake();
  void failTls(const char* what);

  int fd;
  int state;
  kovBuffer* outBuffer;
  kovSocketEH* eventHandler;
  // Counts renewals, so that a poll notices when a handler closed or renewed
  // the socket under it and stops touching it.
  unsigned generation;
  // An error that connect() learnt at once; the next poll reports it.
  int connectError;
  int64_t sendLimit = 0;
  int receiveLimit = receiveBudget;
  int64_t receivedTotal = 0;
  kovTlsSession* tls = nullptr;
  int tlsTimeoutMs = kovTlsSession::kHandshakeTimeoutMs;
};
