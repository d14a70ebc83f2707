#include "vxHubSession.h"

#include <cstring>

#include <strings.h>

#include "kovAlloc.h"
#include "vxAdcHubConnection.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxHubKeyprints.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"

vxHubSession::vxHubSession(Handler* owner, const vxUser* ownUser, vxPeerManager* peers,
                           vxRunLoop* runLoop)
    : handler(owner), loop(runLoop), peerManager(peers) {
  kovAssert(owner != nullptr && ownUser != nullptr && runLoop != nullptr);
  makeConnection(false, ownUser);
  downloadTimer = loop->repeatingTimer(vxHubConnection::kDownloadCheckMs,
                                       [this] { hubConnection->checkForDownloads(); });
}

vxHubSession::~vxHubSession() {
  shutDown();
  delete hubConnection;
}

void vxHubSession::connect(const vxHubAddress& address) {
  address_ = address;
  everReachedHub = false;
  startConnect();
}

void vxHubSession::makeConnection(bool newerProtocol, const vxUser* ownUser) {
  if (newerProtocol)
    hubConnection = new vxAdcHubConnection(this, ownUser, peerManager);
  else
    hubConnection = new vxHubConnection(this, ownUser, peerManager);
  hubConnection->setRunLoop(loop);
  hubConnection->pollOnDemand([this] { poll(); });
}

void vxHubSession::useProtocolOf(const vxHubAddress& address) {
  bool newer = dynamic_cast<vxAdcHubConnection*>(hubConnection) != nullptr;
  if (newer == address.isNewerProtocol()) return;
  // The own user as this connection has it: the nick it grew goes along.
  vxUser* own = hubConnection->getOwnUser();
  if (hubConnection->isConnected()) disconnect();
  hubConnection->pollOnDemand(nullptr);
  delete hubConnection;
  makeConnection(address.isNewerProtocol(), own);
  delete own;
}

void vxHubSession::startConnect() {
  useProtocolOf(address_);
  reachedHub = false;
  rememberedKeyprint_.clear();
  offeredKeyprint_.clear();
  schedule.stop();
  reconnectTimer.cancel();
  handler->connecting();
  // A connect still under way is dropped first, and that drop was asked
  // for.
  userDropped = true;
  hubConnection->connect(address_.host().c_str(), address_.port(), address_.isTls());
  userDropped = false;
}

void vxHubSession::disconnect() {
  userDropped = true;
  hubConnection->disconnect();
}

void vxHubSession::reconnect(const char* nick) {
  kovAssert(nick != nullptr);
  if (shutDown_) return;
  hubConnection->useNick(nick);
  connectAgain();
}

void vxHubSession::connectAgain() {
  // The old connection says goodbye before the new one starts, and its
  // drop is no reason to schedule anything.
  if (hubConnection->isConnected()) disconnect();
  startConnect();
}

bool vxHubSession::acceptChangedKeyprint() {
  if (shutDown_ || offeredKeyprint_.empty()) return false;
  vxHubKeyprints::remember(address_, offeredKeyprint_.c_str());
  connect(address_);
  return true;
}

void vxHubSession::enteredPassword(const char* password) {
  if (password == nullptr) {
    disconnect();
    return;
  }
  hubConnection->enteredPassword(password);
}

void vxHubSession::myInfoDidChange(const vxUser* user) { hubConnection->myInfoDidChange(user); }

void vxHubSession::shutDown() {
  if (shutDown_) return;
  shutDown_ = true;
  userDropped = true;
  schedule.stop();
  hubConnection->pollOnDemand(nullptr);
  repollTimer.cancel();
  downloadTimer.cancel();
  reconnectTimer.cancel();
  if (hubConnection->isConnected()) hubConnection->disconnect();
}

void vxHubSession::poll() {
  int64_t started = monotonicMilliseconds();
  hubConnection->raiseEvent();
  // Logged in (our nick is in the list): the next drop waits 10 s again.
  if (schedule.attempt() > 0 && hubConnection->isOnline(hubConnection->getNick()))
    schedule.connected();
  handler->polled(started);
  // A burst the poll could not finish goes on as soon as the loop is free.
  if (hubConnection->hasPendingCommands()) pollAgainSoon();
}

void vxHubSession::pollAgainSoon() {
  if (repollTimer || shutDown_) return;
  repollTimer = loop->oneShotTimer(repollDelayMs, [this] {
    repollTimer.release();
    poll();
  });
}

// The reconnect policy.

bool vxHubSession::mayRetry(NoRetry* why) const {
  if (userDropped) {
    *why = NoRetry::userDropped;
  } else if (!everReachedHub) {
    *why = NoRetry::neverReached;
  } else if (hubConnection->wasCertificateRefused()) {
    *why = NoRetry::certificateRefused;
  } else if (hubConnection->wasKicked()) {
    *why = NoRetry::kicked;
  } else if (!hubConnection->mayReconnectAfterDrop()) {
    *why = hubConnection->wasSilent() ? NoRetry::silentHub : NoRetry::redirectLoop;
  } else if (!vxPrefs->getBool(vxSettings::reconnectAutomaticallySetting)) {
    *why = NoRetry::settingOff;
  } else {
    return true;
  }
  return false;
}

void vxHubSession::scheduleReconnect() {
  NoRetry why = NoRetry::userDropped;
  if (!mayRetry(&why)) {
    handler->notReconnecting(why);
    if (!offeredKeyprint_.empty())
      handler->hubKeyprintChanged(rememberedKeyprint_.c_str(), offeredKeyprint_.c_str());
    return;
  }
  int64_t now = monotonicMilliseconds();
  schedule.dropped(now);
  // Counting down before the owner hears of it: the owner may connect
  // again at once, which stops the count.
  reconnectTimer = loop->repeatingTimer(
      static_cast<int>(vxReconnectSchedule::millisecondsPerSecond()), [this] { reconnectTick(); });
  handler->reconnectScheduled(schedule.secondsLeft(now));
}

void vxHubSession::reconnectTick() {
  int64_t now = monotonicMilliseconds();
  if (!schedule.due(now)) {
    handler->reconnectCountdown(schedule.secondsLeft(now));
    return;
  }
  reconnectTimer.cancel();
  schedule.attemptStarted();
  handler->reconnecting();
  // The attempt keeps the schedule's count: a connect would start it over.
  vxReconnectSchedule kept = schedule;
  connectAgain();
  schedule = kept;
}

// The hub connection's events.

void vxHubSession::connected() {
  reachedHub = true;
  everReachedHub = true;
  handler->connected();
}

void vxHubSession::disconnected() {
  const char* target = hubConnection->getRedirectTarget();
  Drop drop{reachedHub, !everReachedHub, target != nullptr, hubConnection->getDropReason()};
  reachedHub = false;
  handler->disconnected(drop);
  if (shutDown_) return;
  // Leaving for a redirect: the connection is already on its way there.
  if (target != nullptr) {
    // An encrypted hub's target reads as a typed address would, keyprint
    // and all; any other text as the hub connection read it. A connection
    // of the newer protocol moves to a hub of its own protocol.
    if (strncmp(target, "vxhubs://", 9) != 0 || !vxHubAddress::parse(target, &address_))
      address_ = vxHubAddress::fromHubText(target);
    if (auto* adc = dynamic_cast<vxAdcHubConnection*>(hubConnection))
      address_ = vxHubAddress(address_.host(), address_.port(), vxHubAddress::Protocol::newer,
                              adc->usesTls());
    handler->redirected();
    return;
  }
  scheduleReconnect();
}

// The address's own keyprint decides; without one the first certificate
// seen is trusted and any other refused until the person accepts it.
const char* vxHubSession::checkHubKeyprint(const char* keyprint) {
  keyprint_ = keyprint;
  if (keyprint[0] == '\0') {
    refusal = "The hub showed no certificate to check";
    return refusal.c_str();
  }
  if (!address_.keyprint().empty()) {
    if (strcasecmp(address_.keyprint().c_str(), keyprint) == 0) return nullptr;
    refusal = kKeyprintMismatchReason;
    return refusal.c_str();
  }
  std::string known = vxHubKeyprints::remembered(address_);
  if (known.empty()) {
    vxHubKeyprints::remember(address_, keyprint);
    return nullptr;
  }
  if (known == keyprint) return nullptr;
  rememberedKeyprint_ = known;
  offeredKeyprint_ = keyprint;
  refusal = "The hub's certificate has changed since it was last seen (was " + known + ", now " +
            keyprint + "); refused until it is accepted";
  return refusal.c_str();
}

void vxHubSession::learnedName(const char* hubName) { handler->learnedName(hubName); }

void vxHubSession::nickListUpdate(vxUserTable* users) { handler->nickListUpdate(users); }

void vxHubSession::nameUpdate(vxUser* user) { handler->nameUpdate(user); }

void vxHubSession::chatMessage(vxMessage* message) { handler->chatMessage(message); }

void vxHubSession::privateMessage(vxMessage* message) { handler->privateMessage(message); }

void vxHubSession::getPass(const char* hubName) { handler->getPass(hubName); }

void vxHubSession::gainedOpStatus() { handler->gainedOpStatus(); }

void vxHubSession::lostOpStatus() { handler->lostOpStatus(); }

void vxHubSession::hubNotice(const char* text) { handler->hubNotice(text); }
