#pragma once

#include <cstdint>
#include <string>

#include "vxHubAddress.h"
#include "vxHubConnection.h"
#include "vxReconnectSchedule.h"
#include "vxRunLoop.h"

class vxMessage;
class vxPeerManager;
class vxUser;
class vxUserTable;

// One session with one hub, the same in every program: the desktop's hub
// tab and the headless client's hub session only present it. It owns the
// hub connection, has it polled on demand on the program's run loop (and
// polled again at once while commands wait), runs its download check every
// vxHubConnection::kDownloadCheckMs, and decides whether and when to
// connect again after a drop.
//
// A session that the network or the hub dropped after it had reached the
// hub since the person asked for its address tries again on the reconnect
// schedule (vxReconnectSchedule: 10 s, 30 s, 60 s, 2 min, then every
// 5 min; a login starts it over), while "Reconnect automatically" is on.
// It does not after the person dropped it (a close, a cancelled password),
// a kick, a redirect loop or a hub that sent nothing
// (vxHubConnection::mayReconnectAfterDrop). Such a retry keeps the nick the
// session has; a reconnect the person asks for takes the nick given (the
// nick setting) and starts the schedule over. A redirect the hub
// connection followed moves the session to its target for good.
class vxHubSession final : private vxHubConnection::vxHubConnectionEH {
 public:
  // Why a drop is not followed by a reconnect of the session's own.
  enum class NoRetry {
    userDropped,
    neverReached,
    kicked,
    redirectLoop,
    silentHub,
    settingOff,
    // An encrypted hub's certificate was not the one its address names
    // ("?kp=") or the one remembered for it.
    certificateRefused,
  };

  static constexpr char kKeyprintMismatchReason[] =
      "The hub's certificate does not match the keyprint in its address (possible "
      "man-in-the-middle)";

  // What the session knows of a drop as it is reported.
  struct Drop {
    // The TCP connection had come up: the hub went away, rather than a
    // connect that failed.
    bool reachedHub;
    // Not once since the person asked for this address.
    bool neverReached;
    // The drop leaves for a redirect's target (redirected follows).
    bool redirecting;
    // Why the hub connection dropped it (vxHubConnection::getDropReason),
    // or null after a disconnect that was asked for.
    const char* reason;
  };

  // The session's owner. Texts, tables, users and messages belong to the
  // hub connection and are valid during the call; a handler may call the
  // session but must not delete it.
  class Handler {
   public:
    // The hub connection's events, passed on (vxHubConnectionEH), the
    // disconnect with what the session knows of it.
    virtual void connected() = 0;
    virtual void disconnected(const Drop& drop) = 0;
    virtual void learnedName(const char* hubName) = 0;
    virtual void nickListUpdate(vxUserTable* users) = 0;
    virtual void nameUpdate(vxUser* user) = 0;
    virtual void chatMessage(vxMessage* message) = 0;
    virtual void privateMessage(vxMessage* message) = 0;
    // Answered with enteredPassword, a null one to cancel.
    virtual void getPass(const char* hubName) = 0;
    virtual void gainedOpStatus() = 0;
    virtual void lostOpStatus() = 0;
    virtual void hubNotice(const char* text) = 0;

    // The session's own events.
    // A connect to address() starts: one the person asked for, or a retry.
    virtual void connecting() {}
    // A poll that started at startedMs (monotonic) is over; what it raised
    // may be shown now.
    virtual void polled(int64_t startedMs) {}
    // A redirect took the session to address() (after disconnected).
    virtual void redirected() {}
    // After a drop: the session tries again in this many seconds, and
    // counts down once a second until then.
    virtual void reconnectScheduled(int seconds) = 0;
    virtual void reconnectCountdown(int secondsLeft) {}
    // The attempt is due and starts now (connecting follows).
    virtual void reconnecting() = 0;
    // After a drop: no attempt of the session's own, and why.
    virtual void notReconnecting(NoRetry why) {}
    // After the drop that refused it (disconnected, then notReconnecting
    // follow): the encrypted hub showed another certificate than the one
    // remembered for its address. It stays refused until the person
    // accepts it (acceptChangedKeyprint).
    virtual void hubKeyprintChanged(const char* remembered, const char* offered) {}

   protected:
    // Never deleted through this interface.
    ~Handler() = default;
  };

  // The own user is copied by the hub connection (the session keeps the
  // nick it opened with); the peer manager may be null. The handler and the
  // run loop are the owner's and must outlive the session.
  vxHubSession(Handler* handler, const vxUser* ownUser, vxPeerManager* peers, vxRunLoop* loop);
  // Shuts down first.
  ~vxHubSession();
  vxHubSession(const vxHubSession&) = delete;
  vxHubSession& operator=(const vxHubSession&) = delete;

  // The person asks for this address: everything starts over.
  void connect(const vxHubAddress& address);
  // The person drops the connection: no attempt follows.
  void disconnect();
  // The person asks to connect again now, whatever the schedule said, with
  // this nick from now on; the schedule starts over.
  void reconnect(const char* nick);
  // The person accepts the certificate that hubKeyprintChanged reported:
  // it is remembered for the address and the session connects again. False
  // when no change waits to be accepted.
  bool acceptChangedKeyprint();
  // The answer to getPass; null (cancelled) drops the connection as the
  // person's own disconnect does.
  void enteredPassword(const char* password);
  // The own user's information (not its nick) changed.
  void myInfoDidChange(const vxUser* user);
  // Disconnects and stops every timer; the session is then inert.
  void shutDown();
  // Polls again as soon as the loop is free, once: the owner has work left
  // from the last poll.
  void pollAgainSoon();
  // The delay of such a poll; 0 unless set (the desktop leaves its
  // window's events a millisecond).
  void setRepollDelayMs(int milliseconds) { repollDelayMs = milliseconds; }

  vxHubConnection* hub() const { return hubConnection; }
  // The address the session connects to: the one asked for, or where a
  // redirect took it.
  const vxHubAddress& address() const { return address_; }
  bool waitsToReconnect() const { return schedule.waiting(); }
  // The keyprint of the encrypted hub's certificate the last handshake
  // showed (kept after a drop), or "".
  const std::string& hubKeyprint() const { return keyprint_; }
  // A changed certificate waits to be accepted: the one remembered and the
  // one the hub showed, else both empty.
  const std::string& rememberedKeyprint() const { return rememberedKeyprint_; }
  const std::string& offeredKeyprint() const { return offeredKeyprint_; }
  bool isShutDown() const { return shutDown_; }

 private:
  void connected() override;
  void disconnected() override;
  void learnedName(const char* hubName) override;
  void nickListUpdate(vxUserTable* users) override;
  void nameUpdate(vxUser* user) override;
  void chatMessage(vxMessage* message) override;
  void privateMessage(vxMessage* message) override;
  void getPass(const char* hubName) override;
  void gainedOpStatus() override;
  void lostOpStatus() override;
  void hubNotice(const char* text) override;
  const char* checkHubKeyprint(const char* keyprint) override;

  void poll();
  void startConnect();
  // Connects to the address again with the nick the hub connection has,
  // keeping the right to reconnect by itself.
  void connectAgain();
  // After a drop that is not a redirect: whether to try again, else why not.
  bool mayRetry(NoRetry* why) const;
  void scheduleReconnect();
  void reconnectTick();

  Handler* handler;
  vxRunLoop* loop;
  // A connection of the address's protocol, made when the protocol changes
  // (at a connect).
  void makeConnection(bool newerProtocol, const vxUser* ownUser);
  void useProtocolOf(const vxHubAddress& address);
  vxHubConnection* hubConnection;
  vxPeerManager* peerManager;
  vxHubAddress address_;
  vxRunLoop::TimerHandle downloadTimer;
  // The next poll, right away, while the hub connection has commands left.
  vxRunLoop::TimerHandle repollTimer;
  int repollDelayMs = 0;
  // The TCP connection came up since the last connect: a drop after that
  // is a disconnect, before it a failed connect.
  bool reachedHub = false;
  // The hub was reached since the person last asked for this address: only
  // such a session reconnects by itself.
  bool everReachedHub = false;
  // The person dropped the connection (a close, a cancelled password).
  bool userDropped = false;
  bool shutDown_ = false;
  vxReconnectSchedule schedule;
  vxRunLoop::TimerHandle reconnectTimer;
  std::string keyprint_;
  std::string rememberedKeyprint_;
  std::string offeredKeyprint_;
  // The text checkHubKeyprint refuses with.
  std::string refusal;
};
