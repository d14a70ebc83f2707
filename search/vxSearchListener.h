#pragma once

#include <cstdint>

#include "kovEventRaiser.h"
#include "kovUDPSocket.h"

class kovAddress;
class kovHashTable;
class vxMessage;
class vxReplyLimiter;

// Owns the client's one UDP socket: receives "$SR" results from other
// clients (active mode), reads each once and hands it to the searches under
// way (vxSearchResults::deliver), sends our results to active searchers,
// and pings each result sender's address once per run to measure its round
// trip.
class vxSearchListener : public kovEventRaiser, public kovUDPSocket::EventHandler {
 public:
  // The most nicks (with the address of their first result) and the most
  // pinged addresses one run remembers. Results come as datagrams that
  // anyone can send, with any nick and from any address, so the history
  // must not grow without bound; past the limit new senders are neither
  // remembered nor pinged, and their round trip stays unknown.
  static constexpr int kMostRemembered = 10000;
  // The most datagrams one poll delivers. A flood would otherwise keep the
  // drain going for as long as it lasts, and the run loop would read no
  // hub and no command meanwhile; what is left waits for the next poll,
  // which the loop starts at once because the socket is still readable.
  static constexpr int kMostPerPoll = 64;

  // Registers theSearchListener (there is at most one) and binds from the
  // settings.
  vxSearchListener();
  ~vxSearchListener() override;
  vxSearchListener(const vxSearchListener&) = delete;
  vxSearchListener& operator=(const vxSearchListener&) = delete;

  // The limits on what we answer, for every search and ping of the process.
  vxReplyLimiter* replyLimiter() { return limiter; }

  // Delivers the waiting datagrams, at most kMostPerPoll, then
  // reportDropped.
  int raiseEvent() override;
  void datagramReceived(kovUDPSocket* socket, const kovAddress& from, const char* data,
                        int length) override;
  void socketError(kovUDPSocket* socket, int code, const char* message) override;

  // (Re)binds from ActiveMode and SearchPort; after a failed bind, stores 0
  // in SearchPort and binds any free port.
  void applySettings();
  // The bound socket's descriptor, for a run loop that watches it (a rebind
  // changes it); -1 when there is none.
  int descriptor() const;
  // Logs the requests dropped over the limits, and the unusable results
  // that went without a line, when their minute is up.
  void reportDropped();
  // The socket's local port; 0 when unbound.
  unsigned short localPort();
  // The port of the last successful bind, -1 before one or after a failure.
  int32_t getBoundPort() const { return boundPort; }

  // Sends the message's wire text, final "|" included, as one datagram.
  void sendResult(const kovAddress& to, const vxMessage* message);

  // The round trip to the address of the nick's first result, in
  // milliseconds, or -1 when unknown.
  int64_t pingTime(const char* nick);

 private:
  void bindTo(int port);
  void resultReceived(const kovAddress& from, const vxMessage* message);
  void noteSender(const char* nick, const char* address);
  void pingSender(const kovAddress& from);
  void answerPing(const kovAddress& from);
  void recordPong(const kovAddress& from);
  static void freeValues(kovHashTable* table);
  // Whether a history of that many entries is full (logged once).
  bool historyFull(int entries);

  kovUDPSocket* sock = nullptr;
  vxReplyLimiter* limiter;
  kovHashTable* resultSenders;
  kovHashTable* pingsSent;
  kovHashTable* pingTimes;
  // The history is full; said once in the log.
  bool reportedFull = false;
  int32_t boundPort = -1;
};

// The listener of the process, or null when there is none.
extern vxSearchListener* theSearchListener;
