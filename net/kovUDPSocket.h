#pragma once

#include "kovEventRaiser.h"

class kovAddress;

// A non-blocking IPv4 datagram socket bound to a port on all interfaces.
// Each poll delivers every datagram waiting in the descriptor, in arrival
// order, with its sender's address. A handler may close or rebind the
// socket from a callback (the poll then stops) but must not delete it.
class kovUDPSocket : public kovEventRaiser {
 public:
  enum State {
    UNBOUND = 0,
    BOUND = 1,
  };

  // Codes passed to socketError.
  enum Error {
    couldNotCreate = 1,
    couldNotBind = 2,
    couldNotSetNonBlocking = 3,
  };

  static constexpr int datagramBufferSize = 10240;

  class EventHandler {
   public:
    // from and data are valid only during the call; length may be 0.
    virtual void datagramReceived(kovUDPSocket* socket, const kovAddress& from, const char* data,
                                  int length) = 0;
    virtual void socketError(kovUDPSocket* socket, int code, const char* message) = 0;
    virtual ~EventHandler() = default;
  };

  explicit kovUDPSocket(EventHandler* eh);
  ~kovUDPSocket() override;
  kovUDPSocket(const kovUDPSocket&) = delete;
  kovUDPSocket& operator=(const kovUDPSocket&) = delete;

  // 0, or the system error number. Port 0 lets the system choose.
  // Rebinding always starts from a fresh descriptor.
  int bind(unsigned short port);
  // Requires a descriptor.
  void close();

  // Bytes sent, or -1 (not bound, no host or data, unresolvable host).
  int sendTo(const char* host, unsigned short port, const char* data, int length);
  int sendTo(const kovAddress& address, const char* data, int length);

  // 0 when unbound.
  unsigned short localPort();

  int getState() const { return state; }
  int descriptor() const { return socketFD; }

  // Delivers every waiting datagram.
  int raiseEvent() override;
  // Delivers at most that many waiting datagrams, so that a flood leaves
  // the caller's loop time for its other work; the rest wait for the next
  // call. The count delivered.
  int deliverWaiting(int most);

 private:
  int state;
  int socketFD;
  EventHandler* eh;
};
