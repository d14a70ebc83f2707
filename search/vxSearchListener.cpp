/*
 * Runs the search socket: applySettings binds it, raiseEvent drains it, and datagrams arrive in
 * datagramReceived, which sorts them by message type. A readable result links its nick to the
 * sender's address, goes to the running searches and triggers one ping. The matching pong moves
 * the address from pingsSent to pingTimes with the measured time, and pingTime follows nick to
 * address to time. Pings from others are answered within the limiter's allowances. The tables'
 * values are kovAlloc blocks, which freeValues releases.
 */
#include "vxSearchListener.h"

#include <cstdint>
#include <cstring>

#include "kovAddress.h"
#include "kovAlloc.h"
#include "kovHashTable.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "kovValues.h"
#include "vxLog.h"
#include "vxMessage.h"
#include "vxReplyLimiter.h"
#include "vxSearchQuery.h"
#include "vxSearchResult.h"
#include "vxSearchResults.h"
#include "vxSettingsKeys.h"

vxSearchListener* theSearchListener = nullptr;

namespace {

constexpr int tableBuckets = 64;

int64_t* newMilliseconds(int64_t value) {
  int64_t* block = static_cast<int64_t*>(kovAlloc(sizeof(int64_t)));
  *block = value;
  return block;
}

// The message's wire text without its final "|".
void sendWithoutBar(kovUDPSocket* sock, const kovAddress& to, const vxMessage* message) {
  const char* text = message->toString();
  int length = static_cast<int>(strlen(text));
  if (length > 0 && text[length - 1] == '|') length--;
  sock->sendTo(to, text, length);
}

}  // namespace

vxSearchListener::vxSearchListener() : limiter(new vxReplyLimiter) {
  kovAssert(theSearchListener == NULL);
  theSearchListener = this;
  resultSenders = new kovHashTable(tableBuckets);
  pingsSent = new kovHashTable(tableBuckets);
  pingTimes = new kovHashTable(tableBuckets);
  // Last, because this object becomes the socket's handler and its datagrams use the tables.
  applySettings();
}

vxSearchListener::~vxSearchListener() {
  vxLog(vxLogLevel::debug, "Ping ping history");
  freeValues(resultSenders);
  freeValues(pingsSent);
  freeValues(pingTimes);
  delete sock;
  delete limiter;
  if (theSearchListener == this) theSearchListener = nullptr;
}

void vxSearchListener::freeValues(kovHashTable* table) {
  for (void* value : kovValues(table)) kovFree(value);
  delete table;
}

int vxSearchListener::raiseEvent() {
  if (sock != nullptr) sock->deliverWaiting(kMostPerPoll);
  reportDropped();
  return 0;
}

void vxSearchListener::reportDropped() {
  limiter->reportDropped(monotonicMilliseconds());
  vxSearchResult::reportDropped();
}

int vxSearchListener::descriptor() const {
  if (sock == nullptr || sock->getState() != kovUDPSocket::BOUND) return -1;
  return sock->descriptor();
}

void vxSearchListener::bindTo(int port) {
  int error = sock->bind(static_cast<unsigned short>(port));
  // Keeps the port asked for, not the one received: after a successful bind to 0 this is 0, and
  // localPort() tells the real one.
  boundPort = error == 0 ? port : -1;
}

void vxSearchListener::applySettings() {
  const vxSettings::BoolSetting& active = vxSettings::activeModeSetting;
  const vxSettings::IntSetting& search = vxSettings::searchPortSetting;
  bool activeMode = vxPrefs ? vxPrefs->getBool(active) : active.fallback;
  int port = vxPrefs ? vxPrefs->getInt(search) : search.fallback;
  if (sock == nullptr) {
    sock = new kovUDPSocket(this);
    bindTo(activeMode ? port : 0);
  } else if (activeMode) {
    // Rebinding to the port already held would gain nothing and change the descriptor a run loop
    // watches.
    if (port == boundPort) return;
    bindTo(port);
  } else {
    // A passive listener keeps whatever port it has, unless it has none.
    if (boundPort != -1) return;
    bindTo(0);
  }
  if (boundPort != -1) return;
  vxLog(vxLogLevel::warning,
        "binding for searcher failed\n"
        "did you try to bind to a port < 1024 while not root!\n"
        "Attempting to bind to port 0 instead");
  // With 0 both stored and bound, a later call in active mode finds the port unchanged and returns
  // early.
  if (vxPrefs) vxPrefs->setInt(search, 0);
  bindTo(0);
  if (boundPort == -1) vxLog(vxLogLevel::error, "Binding to 0 also failed, you're hosed");
}

unsigned short vxSearchListener::localPort() { return sock ? sock->localPort() : 0; }

void vxSearchListener::datagramReceived(kovUDPSocket*, const kovAddress& from, const char* data,
                                        int length) {
  // The data comes with its length and need not end in a NUL. Text after the first "|" is ignored,
  // so one datagram yields one message.
  int textEnd = 0;
  while (textEnd < length && data[textEnd] != '|' && data[textEnd] != '\0') textEnd++;
  vxMessage* message = new vxMessage(kovOwned<char>(copyRange(data, textEnd)));
  switch (message->getType()) {
    case vxMessage::SearchResult:
      resultReceived(from, message);
      break;
    case vxMessage::Ping:
      answerPing(from);
      break;
    case vxMessage::Pong:
      recordPong(from);
      break;
    default:
      break;
  }
  delete message;
}

// A result that cannot be read earns its sender no ping.
void vxSearchListener::resultReceived(const kovAddress& from, const vxMessage* message) {
  vxSearchResult result;
  if (!vxSearchResult::read(message, &result)) return;
  // pingTime later needs this link from nick to address; without it the measured time could not be
  // found by nick.
  noteSender(result.nick().c_str(), from.toString());
  vxSearchResults::deliver(result);
  pingSender(from);
}

void vxSearchListener::socketError(kovUDPSocket*, int code, const char* message) {
  vxLog(vxLogLevel::error, "Error in searcher, %i = %s", code, message);
}

bool vxSearchListener::historyFull(int entries) {
  if (entries < kMostRemembered) return false;
  if (!reportedFull)
    vxLog(vxLogLevel::warning, "Search result history full; new senders are not remembered");
  reportedFull = true;
  return true;
}

void vxSearchListener::noteSender(const char* nick, const char* address) {
  // A known nick keeps its first address, and being tested first it never sets off the warning.
  if (resultSenders->contains(nick) || historyFull(resultSenders->numItems())) return;
  resultSenders->put(nick, copyString(address));
}

void vxSearchListener::pingSender(const kovAddress& from) {
  const char* address = from.toString();
  // An address is in pingsSent while its pong is awaited and in pingTimes afterwards, so both are
  // searched to ping it once.
  if (pingsSent->contains(address) || pingTimes->contains(address)) return;
  // An address counts once, whether its pong came back or not.
  if (historyFull(pingsSent->numItems() + pingTimes->numItems())) return;
  vxMessage ping(vxMessage::Ping, 0, nullptr);
  // Stored before the ping leaves, since recordPong ignores an address that has no send time.
  pingsSent->put(address, newMilliseconds(nowMilliseconds()));
  sendWithoutBar(sock, from, &ping);
}

// A forged sender address would make us a reflector: one pong per second
// per address, within the overall datagram limit.
void vxSearchListener::answerPing(const kovAddress& from) {
  int64_t now = monotonicMilliseconds();
  // The address is checked first, so a sender over its own limit uses none of the shared datagram
  // allowance. Going by host() lets all ports of one host share a limit.
  if (!limiter->allowPing(from.host(), now) || !limiter->allowDatagram(now)) return;
  const char* nick = vxPrefs ? vxPrefs->getString(vxSettings::nameSetting) : "";
  const char* argv[1] = {nick};
  vxMessage pong(vxMessage::Pong, 1, argv);
  sendWithoutBar(sock, from, &pong);
}

void vxSearchListener::recordPong(const kovAddress& from) {
  const char* address = from.toString();
  // A pong nobody asked for is ignored. Removing the entry also means a repeated pong cannot
  // change the stored time.
  if (!pingsSent->contains(address)) return;
  kovOwned<int64_t> sentAt(static_cast<int64_t*>(pingsSent->remove(address)));
  if (pingTimes->contains(address)) {
    vxLog(vxLogLevel::debug, "Strange this shouldn't happen, but it also shouldn't matter");
    return;
  }
  // A ping sent at 5000 and answered at 5120 stores 120.
  pingTimes->put(address, newMilliseconds(nowMilliseconds() - *sentAt.get()));
}

// Active clients drop a result datagram that lacks the final "|", so it
// goes whole, as it would through a hub.
void vxSearchListener::sendResult(const kovAddress& to, const vxMessage* message) {
  kovAssert(message != NULL);
  if (sock == nullptr) return;
  const char* text = message->toString();
  sock->sendTo(to, text, static_cast<int>(strlen(text)));
}

int64_t vxSearchListener::pingTime(const char* nick) {
  kovAssert(nick != NULL);
  if (!resultSenders->contains(nick)) return -1;
  // Rebuilt as a kovAddress so that toString gives the text recordPong used as the key.
  kovAddress address(static_cast<const char*>(resultSenders->get(nick)),
                     vxSearchQuery::defaultSearchPort);
  if (!pingTimes->contains(address.toString())) return -1;
  return *static_cast<int64_t*>(pingTimes->get(address.toString()));
}
