/*
 * Runs the client side of an ADC hub session and turns what arrives into the user table, notices
 * and handler events. Connecting sends our features, the hub assigns a SID, we answer with our
 * INF, and login is complete when that INF comes back; a password request may come in between.
 * Received bytes pass through the line reader and the parser to dispatchLine, which picks a
 * handler. Text is UTF-8 on the wire and Windows-1252 inside, converted by toCore and toWire. The
 * SID, nonce, peers and login flag belong to one connection and are cleared on the next.
 */
#include "vxAdcHubConnection.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <string>

#include "kovAlloc.h"
#include "kovBuffer.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "kovTlsContext.h"
#include "vxAdcIdentity.h"
#include "vxAdcLineReader.h"
#include "vxAdcMessage.h"
#include "vxAdcPassword.h"
#include "vxAdcStatus.h"
#include "vxHubCounts.h"
#include "vxLatin1.h"
#include "vxLog.h"
#include "vxMessage.h"
#include "vxSearchListener.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"
#include "vxUserTable.h"

namespace {

// Used in both directions: "/me waves" goes out as "waves" with ME set to 1, and an incoming
// message with that flag gets the prefix back.
constexpr char kMePrefix[] = "/me ";
// The client type bit of a hub's own INF.
constexpr int64_t kHubClientType = 32;
constexpr int kChatBufferBytes = 4096;
// A redirect's schemes of this protocol, which the connection that follows
// it keeps speaking; the second inside TLS.
constexpr char kAdcScheme[] = "adc://";
constexpr char kAdcsScheme[] = "adcs://";
// The two differ at the fourth character, so no address matches both and their order here does not
// matter.
constexpr const char* kOwnSchemes[] = {kAdcScheme, kAdcsScheme};

// A chat line as the older protocol's reader makes it, so that the views
// take both kinds alike: one argument, "<nick> text", with "|" escaped as a hub of ours sends it.
vxMessage* chatLineOf(const std::string& line) {
  // A bare bar would end the message early, so "a|b" is written as "a&#124;b|", where only the
  // last bar is a terminator.
  std::string wire;
  for (char c : line) wire += c == '|' ? std::string("&#124;") : std::string(1, c);
  wire += '|';
  kovBuffer buffer(std::max(static_cast<int>(wire.size()) + 1, kChatBufferBytes));
  buffer.write(wire.data(), static_cast<int>(wire.size()));
  return vxMessage::readMessage(&buffer);
}

}  // namespace

vxAdcHubConnection::vxAdcHubConnection(vxHubConnectionEH* handler, const vxUser* own,
                                       vxPeerManager* peerManager)
    : vxHubConnection(handler, own, peerManager) {}

vxAdcHubConnection::~vxAdcHubConnection() { delete identity; }

std::string vxAdcHubConnection::toCore(const char* utf8) {
  // The converted text is a block of its own; the returned string is built from it before the
  // owner releases it.
  kovOwned<char> text(windows1252FromUtf8(utf8));
  return text.get();
}

std::string vxAdcHubConnection::toWire(const char* windows1252) {
  kovOwned<char> text(utf8FromWindows1252(windows1252));
  return text.get();
}

void vxAdcHubConnection::resetSession() {
  ownSid.clear();
  nonce.clear();
  peers.clear();
  loggedIn = false;
}

// The session is cleared before anything else, so no SID, peer or unanswered nonce of an earlier
// connection reaches the new one. The base class may end the connection itself, hence the check
// after it. The identity is loaded once and kept across reconnects until the destructor.
void vxAdcHubConnection::connected(kovSocket* connectedSocket) {
  resetSession();
  vxHubConnection::connected(connectedSocket);
  if (!isConnected()) return;
  if (identity == nullptr) identity = vxAdcIdentity::loadOrCreate();
  if (identity == nullptr) {
    dropConnection("No private ID could be kept in the data folder");
    return;
  }
  socket->send(kSupports);
  if (!insidePoll) socket->sendQueuedNow();
  syncPolling();
}

void vxAdcHubConnection::dispatchReceived() {
  pendingCommands = false;
  while (isConnected() && receiveBuffer->bytesLeft() > 0) {
    // Work stops when the time slice ends, even with whole lines still buffered. pendingCommands
    // records that, so the rest can be taken up without waiting for new bytes.
    if (monotonicMilliseconds() >= sliceEndsMs) {
      pendingCommands = true;
      return;
    }
    char* line = nullptr;
    int length = 0;
    vxAdcLineReader::Result result = vxAdcLineReader::readLine(receiveBuffer, &line, &length);
    if (result == vxAdcLineReader::Result::overlong) {
      dropReceivedBytes();
      dropConnection("The hub sent a line that is too long");
      return;
    }
    // The start of an unfinished line waits for the bytes that complete it.
    if (result == vxAdcLineReader::Result::incomplete) return;
    vxAdcMessage::ParseError error = vxAdcMessage::ParseError::none;
    vxAdcMessage* message = vxAdcMessage::parse(line, length, &error);
    kovFree(line);
    if (message == nullptr) {
      // A hub may speak more than we read; one bad line is no reason to leave.
      vxLog(vxLogLevel::warning, "Passing over a line from the hub: %s",
            vxAdcMessage::describe(error));
      continue;
    }
    // A handler may drop the connection, which is why the loop tests isConnected again before it
    // reads another line.
    dispatchLine(*message);
    delete message;
  }
}

// The letter tells who speaks: 'I' is the hub itself and 'B' a broadcast by a user. The same
// command can therefore mean different things, as with INF, and commands that only the hub may
// give are ignored under other letters.
void vxAdcHubConnection::dispatchLine(const vxAdcMessage& message) {
  if (message.is("SUP")) {
    if (message.getLetter() != 'I') return;
    bool tiger = false;
    // AD can occur several times in one line, so each occurrence is looked at until findNth
    // returns null.
    for (int i = 0; message.findNth("AD", i) != nullptr; i++)
      if (strcmp(message.findNth("AD", i), "TIGR") == 0) tiger = true;
    if (!tiger) dropConnection("The hub does not offer Tiger hashes (TIGR)");
  } else if (message.is("SID")) {
    handleSid(message);
  } else if (message.is("INF")) {
    if (message.getLetter() == 'I')
      handleHubInf(message);
    else if (message.getLetter() == 'B')
      handleInf(message);
  } else if (message.is("STA")) {
    handleStatus(message);
  } else if (message.is("QUI")) {
    handleQuit(message);
  } else if (message.is("MSG")) {
    handleMessage(message);
  } else if (message.is("GPA")) {
    handlePasswordRequest(message);
  }
  // Searches, results and connection requests are not taken yet; user
  // commands and the rest of what a hub may send are passed over.
}

void vxAdcHubConnection::handleSid(const vxAdcMessage& message) {
  if (message.getLetter() != 'I' || message.argumentCount() < 1) return;
  if (!vxAdcMessage::isSid(message.getArgument(0))) {
    dropConnection("The hub gave us a malformed SID");
    return;
  }
  // The SID has to be stored before the INF goes out, since sendLoginInf names it as the sender.
  ownSid = message.getArgument(0);
  sendLoginInf();
}

void vxAdcHubConnection::fillOwnInfo(vxAdcInfo* info) {
  vxAdcInfo::OwnDetails details;
  details.cid = identity->getCidText();
  details.slots = vxPrefs->getInt(vxSettings::maxUploads);
  details.freeSlots = details.slots;
  details.hubsNormal = vxHubCounts::count(vxHubCounts::normal);
  details.hubsRegistered = vxHubCounts::count(vxHubCounts::registered);
  details.hubsOperator = vxHubCounts::count(vxHubCounts::hubOperator);
  // The hub we log into counts once we are in; before that as a normal one.
  if (!loggedIn) details.hubsNormal++;
  details.version = clientTagVersion;
  details.active = isActiveMode();
  details.udpPort = theSearchListener != nullptr ? theSearchListener->localPort() : 0;
  info->setOwn(*ownUser, details);
}

void vxAdcHubConnection::sendLoginInf() {
  // sentInfo remembers what the hub was last told, and later updates send only the difference from
  // it. This is also the one place where the private ID is handed over; the later changes go
  // without it.
  fillOwnInfo(&sentInfo);
  std::unique_ptr<vxAdcMessage> inf(sentInfo.toInf('B', ownSid.c_str(), identity->getPidText()));
  sendLine(*inf);
}

void vxAdcHubConnection::sendLine(const vxAdcMessage& message) {
  if (!isConnected()) return;
  kovOwned<char> line(message.toLine());
  socket->send(line.get());
  if (!insidePoll) socket->sendQueuedNow();
  syncPolling();
}

void vxAdcHubConnection::handleHubInf(const vxAdcMessage& message) {
  vxAdcInfo hub;
  hub.apply(message);
  if (!hub.has(vxAdcInfo::nick)) return;
  // A type of 32 has the bit and is accepted, while 5 & 32 is 0 and the line is passed over. An
  // INF without a type is accepted.
  if (hub.has(vxAdcInfo::clientType) &&
      (hub.getNumber(vxAdcInfo::clientType) & kHubClientType) == 0)
    return;
  if (hubName != nullptr) kovFree(hubName);
  // The new name is in place before the kick watch and the handler are told, so neither is handed
  // the freed one.
  hubName = copyString(toCore(hub.getText(vxAdcInfo::nick)).c_str());
  kickWatch.setHubName(hubName);
  if (eventHandler != nullptr) eventHandler->learnedName(hubName);
  if (hub.has(vxAdcInfo::description))
    notice(("Topic: " + toCore(hub.getText(vxAdcInfo::description))).c_str());
}

// An INF may carry only the fields that changed, so each one is applied to what is already known
// of that SID. A peer without a nick stays out of the user table until a later INF brings one.
void vxAdcHubConnection::handleInf(const vxAdcMessage& message) {
  const char* sid = message.getSender();
  std::unique_ptr<Peer>& slot = peers[sid];
  if (slot == nullptr) slot = std::make_unique<Peer>();
  Peer& peer = *slot;
  vxAdcInfo::Update update = peer.info.apply(message);
  if (!peer.info.has(vxAdcInfo::nick)) return;
  std::string nick = toCore(peer.info.getText(vxAdcInfo::nick));
  bool listChanged = false;
  // When a peer changes from "ann" to "bob", the "ann" entry goes, then any "bob" left by another
  // SID, and a new "bob" is added. The table is keyed by nick, so the entry cannot simply be
  // renamed.
  if (nick != peer.nick) {
    if (!peer.nick.empty()) users->remove(peer.nick.c_str());
    // A nick that another SID still holds in the table goes to the newer one.
    users->remove(nick.c_str());
    peer.nick = nick;
    users->add(new vxUser(nick.c_str()));
    listChanged = true;
  }
  vxUser* user = users->get(nick.c_str());
  peer.info.copyToUser(user);
  bool own = ownSid == sid;
  // Our own INF coming back means the hub has let us in. Users that arrived before it were entered
  // without events, and finishLogin reports them all at once.
  if (own && !loggedIn) {
    finishLogin();
    return;
  }
  if (!loggedIn || eventHandler == nullptr) return;
  if (listChanged) eventHandler->nickListUpdate(users);
  // The handler may have disconnected us, which empties the table.
  user = users->get(nick.c_str());
  if (user != nullptr && (update.changed != 0 || listChanged)) eventHandler->nameUpdate(user);
}

void vxAdcHubConnection::finishLogin() {
  // The flag is set before the handler is called, so whatever the handler starts from here already
  // finds us logged in. It may also disconnect us during the first event, hence the check before
  // the second.
  loggedIn = true;
  helloReceived = true;
  updateHubStatus();
  if (eventHandler == nullptr) return;
  eventHandler->nickListUpdate(users);
  if (isConnected()) eventHandler->nameUpdate(ownUser);
}

void vxAdcHubConnection::handleStatus(const vxAdcMessage& message) {
  vxAdcStatus status;
  if (!status.read(message)) return;
  std::string text = toCore(status.getDescription());
  const char* meaning = vxAdcStatus::meaningOf(status.getCode());
  // The notice is built up in parts: a description, the meaning in brackets unless the code is 0,
  // then the ban, as in "; banned for 60 s". A negative time means a ban without end.
  if (meaning != nullptr && status.getCode() != 0) text += std::string(" (") + meaning + ")";
  int64_t seconds = 0;
  if (status.timeLeft(&seconds))
    text += seconds < 0 ? "; banned for good" : "; banned for " + std::to_string(seconds) + " s";
  notice(text.c_str());
  // A taken nick is handled before the fatal check, because a new nick may save the login; the
  // connection is not dropped here until the tries run out.
  if (status.getCode() == vxAdcStatus::nickTaken && !loggedIn) {
    retryTakenNick();
    return;
  }
  if (status.getCode() == vxAdcStatus::badPassword) passwordSent = false;
  if (status.isFatal()) dropConnection(text.c_str());
}

void vxAdcHubConnection::retryTakenNick() {
  nickRefusals++;
  // The drop comes on the refusal after the last allowed one: with a limit of 3, the fourth
  // refusal ends it.
  if (nickRefusals > maxNickRefusals) {
    dropConnection("The hub refused every nick we tried");
    return;
  }
  // The remainder keeps the addition to one digit even if the range yields 10. Refused as "ann",
  // we may try "ann7", and after another refusal "ann73".
  std::string longer = std::string(getNick()) + std::to_string(randomInRange(0, 10) % 10);
  notice((std::string("The hub refused the nick ") + getNick() + "; trying " + longer).c_str());
  ownUser->setNick(longer.c_str());
  // A hub that ends the connection with the refusal sees the new nick on
  // the next connect; one that keeps it open gets it now.
  if (ownSid.empty()) return;
  vxAdcInfo now;
  fillOwnInfo(&now);
  // changesSince gives null when nothing differs, and then no line is sent. It must run before
  // sentInfo is overwritten, or there would be nothing left to compare with.
  std::unique_ptr<vxAdcMessage> change(now.changesSince(sentInfo, 'B', ownSid.c_str()));
  sentInfo.copyFrom(now);
  if (change != nullptr) sendLine(*change);
}

void vxAdcHubConnection::handleQuit(const vxAdcMessage& message) {
  if (message.getLetter() != 'I' || message.argumentCount() < 1) return;
  std::string sid = message.getArgument(0);
  if (sid != ownSid) {
    auto found = peers.find(sid);
    if (found == peers.end()) return;
    // The nick is copied first, since erasing the entry destroys the peer that holds it.
    std::string nick = found->second->nick;
    peers.erase(found);
    // The user is removed before login as well; only the event waits until we are logged in, and
    // it is skipped when the table held no such nick.
    if (!nick.empty() && users->remove(nick.c_str()) && loggedIn && eventHandler != nullptr)
      eventHandler->nickListUpdate(users);
    return;
  }
  std::string reason = "The hub closed the connection";
  if (const char* said = message.find("MS"); said != nullptr && said[0] != '\0') {
    reason = toCore(said);
    notice(reason.c_str());
  }
  int64_t seconds = 0;
  if (const char* left = message.find("TL"); left != nullptr && readAdcInteger(left, &seconds))
    notice(seconds < 0 ? "Banned from the hub for good"
                       : ("Banned from the hub for " + std::to_string(seconds) + " s").c_str());
  // The redirect is tried before the connection is dropped. If it is not followed, we are still
  // connected and the drop below uses the hub's reason.
  if (const char* target = message.find("RD"); target != nullptr && target[0] != '\0') {
    followRedirect(toCore(target));
  }
  // A redirect that was followed has left this connection already.
  if (isConnected()) dropConnection(reason.c_str());
}

void vxAdcHubConnection::followRedirect(std::string where) {
  size_t scheme = 0;
  for (const char* own : kOwnSchemes)
    if (strncasecmp(where.c_str(), own, strlen(own)) == 0) scheme = strlen(own);
  if (scheme == 0) {
    // This connection speaks only the newer protocol.
    notice(
        ("The hub redirects to " + where + ", a hub of another protocol (not followed)").c_str());
    return;
  }
  bool secure = scheme == strlen(kAdcsScheme);
  where.erase(0, scheme);
  // The move of our own protocol carries TLS in its scheme; the session
  // keeps this connection's protocol for the target.
  if (secure) where = "vxhubs://" + where;
  // The argument points into where, so the string must not change again until handleForceMove has
  // returned.
  const char* argv[] = {where.c_str()};
  vxMessage move(vxMessage::ForceMove, 1, argv);
  handleForceMove(&move);
}

void vxAdcHubConnection::handleMessage(const vxAdcMessage& message) {
  std::string text = toCore(message.getArgument(0));
  // The hub's own words, as a hub of ours sends them without a nick.
  if (message.getLetter() == 'I') {
    notice(text.c_str());
    return;
  }
  auto from = peers.find(message.getSender());
  // A sender whose INF we have not seen is shown by its SID, so the line is not lost.
  std::string nick = from != peers.end() ? from->second->nick : message.getSender();
  const char* me = message.find("ME");
  if (me != nullptr && strcmp(me, "1") == 0) text = kMePrefix + text;
  const char* replyTo = message.find("PM");
  // Without PM this is public chat, which counts only as a broadcast. Our own public lines are not
  // filtered out: sendChat does not display them, so they show when the hub sends them back.
  if (replyTo == nullptr) {
    if (message.getLetter() != 'B') return;
    kickWatch.chatLineArrived(nick.c_str(), getNick(), monotonicMilliseconds());
    std::unique_ptr<vxMessage> chat(chatLineOf("<" + nick + "> " + text));
    if (chat != nullptr && eventHandler != nullptr) eventHandler->chatMessage(chat.get());
    return;
  }
  // The echo of what we sent: the view showed it as it went.
  if (message.isSentBy(ownSid.c_str())) return;
  if (!message.isRoutedTo(ownSid.c_str())) return;
  // Replies go where PM points: the sender, or the bot of a group.
  auto group = peers.find(replyTo);
  // If "ann" writes through a group bot called "room", PM names the bot: the conversation is
  // "room" and the line starts with "<ann>". A PM that names an unknown SID falls back to the
  // sender.
  std::string conversation = group != peers.end() ? group->second->nick : nick;
  std::string line = "<" + nick + "> " + text;
  kickWatch.privateLineArrived(conversation.c_str(), line.c_str(), getNick(),
                               monotonicMilliseconds());
  const char* argv[] = {getNick(), conversation.c_str(), line.c_str()};
  vxMessage privateLine(vxMessage::To, 3, argv);
  if (eventHandler != nullptr) eventHandler->privateMessage(&privateLine);
}

void vxAdcHubConnection::handlePasswordRequest(const vxAdcMessage& message) {
  if (message.getLetter() != 'I' || message.argumentCount() < 1) return;
  // The nonce is kept because the answer comes later, through enteredPassword. The hub's name may
  // still be unknown at this point, so an empty one stands in for it.
  nonce = message.getArgument(0);
  if (eventHandler != nullptr) eventHandler->getPass(hubName != nullptr ? hubName : "");
}

void vxAdcHubConnection::enteredPassword(const char* password) {
  kovAssert(password != nullptr);
  // An empty nonce means that no request is waiting, and the password is not used.
  if (!isConnected() || nonce.empty()) return;
  std::string utf8 = toWire(password);
  char answer[base32HashLength + 1];
  vxPasswordAnswerError error = vxPasswordAnswerError::none;
  if (!adcPasswordAnswer(utf8.c_str(), nonce.c_str(), vxNonceRule::anyLength, answer, &error)) {
    dropConnection("The hub's password challenge is malformed");
    return;
  }
  // A challenge is answered once: with the nonce cleared, entering a password again sends nothing
  // until the hub asks anew.
  nonce.clear();
  passwordSent = true;
  vxAdcMessage pas('H', "PAS");
  pas.addArgument(answer);
  sendLine(pas);
}

void vxAdcHubConnection::myInfoDidChange(const vxUser* user) {
  kovAssert(user != nullptr);
  // Our details are stored even while offline, so the next login INF carries them. Once logged in,
  // only the changed fields go to the hub, and the handler is told in either case.
  ownUser->copyInfo(user);
  if (isConnected() && loggedIn) {
    vxAdcInfo now;
    fillOwnInfo(&now);
    std::unique_ptr<vxAdcMessage> change(now.changesSince(sentInfo, 'B', ownSid.c_str()));
    sentInfo.copyFrom(now);
    if (change != nullptr) sendLine(*change);
  }
  if (eventHandler != nullptr) eventHandler->nameUpdate(ownUser);
}

void vxAdcHubConnection::sendChat(const char* text) {
  kovAssert(text != nullptr);
  // Without a SID the hub could not tell whose line it is, so nothing is sent before one is
  // assigned.
  if (!isConnected() || ownSid.empty()) return;
  bool me = strncmp(text, kMePrefix, strlen(kMePrefix)) == 0;
  vxAdcMessage chat('B', "MSG");
  chat.setSender(ownSid.c_str());
  chat.addArgument(toWire(me ? text + strlen(kMePrefix) : text).c_str());
  if (me) chat.addNamed("ME", "1");
  sendLine(chat);
}

std::string vxAdcHubConnection::sidOfNick(const char* nick) const {
  // The peers are keyed by SID, so finding a nick means walking through them. The comparison is
  // exact, including case.
  for (const auto& [sid, peer] : peers)
    if (peer->nick == nick) return sid;
  return "";
}

void vxAdcHubConnection::sendPrivateMessage(const char* recipient, const char* text) {
  kovAssert(recipient != nullptr && text != nullptr);
  if (!isConnected() || ownSid.empty()) return;
  std::string target = sidOfNick(recipient);
  if (target.empty()) {
    notice((std::string(recipient) + " is not on this hub").c_str());
    return;
  }
  // An 'E' message also comes back to its sender, and handleMessage skips that copy. PM carries
  // our own SID so that the answer is addressed to us.
  vxAdcMessage pm('E', "MSG");
  pm.setSender(ownSid.c_str());
  pm.setTarget(target.c_str());
  pm.addArgument(toWire(text).c_str());
  pm.addNamed("PM", ownSid.c_str());
  sendLine(pm);
}

void vxAdcHubConnection::sendMessage(vxMessage* message) {
  // The message belongs to this method, which deletes it although nothing goes to the hub; the
  // caller must not use it afterwards.
  kovAssert(message != nullptr);
  vxLog(vxLogLevel::info, "Not sent to a hub of the newer protocol: %s", message->toString());
  delete message;
}
