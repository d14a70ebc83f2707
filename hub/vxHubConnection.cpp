#include "vxHubConnection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <arpa/inet.h>

#include "kovAddress.h"
#include "kovAlloc.h"
#include "kovBuffer.h"
#include "kovLinkedList.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "kovTlsContext.h"
#include "vxCertificate.h"
#include "vxEncryptionPolicy.h"
#include "vxLockToKey.h"
#include "vxLog.h"
#include "vxMessage.h"
#include "vxNameLookup.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxSearchListener.h"
#include "vxSearchQuery.h"
#include "vxSearchResult.h"
#include "vxSearchResults.h"
#include "vxSettingsKeys.h"
#include "vxURL.h"
#include "vxUser.h"
#include "vxUserTable.h"

namespace {

constexpr int receiveChunkSize = 2048;
// A peer's "$ConnectToMe" without a port means the usual client port.
constexpr unsigned short defaultPeerPort = 412;
constexpr unsigned short kDefaultHubPort = 411;
// One poll in this many sends the keep-alive: every 200 s at 0.1 s polls.
constexpr int keepAliveRange = 2000;
constexpr int keepAliveDraw = 5;
// A bound on the polls drawn for one keep-alive (20 times the mean), so that
// a generator stuck away from the draw cannot keep the loop here.
constexpr int mostKeepAlivePolls = 20 * keepAliveRange;
// Up to this many known users, a nick list is the one that follows the
// login, and the queued downloads are started at once.
constexpr int smallTableSize = 10;
const char passiveSearchPrefix[] = "Hub:";
const char privateHomePrefix[] = "192.168.";

// The keep-alive of polls every kPollMs, each drawing one in keepAliveRange:
// the draws until the keep-alive comes up, as the time they would take, so
// that a connection polled only on demand sends it with the same spread.
int keepAliveDelayMs() {
  int polls = 1;
  while (randomInRange(1, keepAliveRange) != keepAliveDraw && polls < mostKeepAlivePolls) ++polls;
  return polls * vxHubConnection::kPollMs;
}

bool isDottedQuad(const char* text) {
  in_addr parsed{};
  return inet_pton(AF_INET, text, &parsed) == 1;
}

// "a.b.c.d" or "a.b.c.d:port" with a port of 1..65535.
bool isPeerAddress(const char* text) {
  const char* colon = strchr(text, ':');
  char* host = colon != nullptr ? copyBeforeChar(text, ':') : copyString(text);
  bool dotted = isDottedQuad(host);
  kovFree(host);
  if (!dotted || colon == nullptr) return dotted;
  int64_t port = 0;
  return readDecimal(colon + 1, &port) && port >= 1 && port <= 65535;
}

// The lock is bytes that the key is computed from, and the key is its
// answer: neither is text, and a UTF-8 hub gets both as they are.
bool isConvertedText(int32_t type) { return type != vxMessage::Lock && type != vxMessage::Key; }

// Sends a wire text to the hub in its encoding.
void sendInEncoding(kovSocket* socket, vxTextEncoding encoding, int32_t type, const char* text) {
  if (encoding != vxTextEncoding::utf8 || !isConvertedText(type) || isAscii(text)) {
    socket->send(text);
    return;
  }
  char* utf8 = utf8FromWindows1252(text);
  socket->send(utf8);
  kovFree(utf8);
}

// Sends the replies to passive searchers back through the hub.
class HubReplies : public vxSearchQuery::HubReplySink {
 public:
  HubReplies(kovSocket* socket, vxTextEncoding encoding) : socket(socket), encoding(encoding) {}
  void sendSearchReply(vxMessage* reply) override {
    if (socket->getState() == kovSocket::CONNECTED)
      sendInEncoding(socket, encoding, reply->getType(), reply->toString());
  }

 private:
  kovSocket* socket;
  vxTextEncoding encoding;
};

// What the person reads about a failed socket: the system's words for an
// error number, a timeout as "Timed out".
std::string socketFailureReason(int code, const char* message) {
  if (code == ENOBUFS) return "The hub does not read what we send";
  if (code == ETIMEDOUT) return "Timed out";
  if (code == 0) return "The hub closed the connection";
  if (code > 0) return strerror(code);
  std::string text = message;
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

vxHubConnection::vxHubConnection(vxHubConnectionEH* handler, const vxUser* own,
                                 vxPeerManager* peers)
    : ownUser(own->clone()),
      users(new vxUserTable),
      eventHandler(handler),
      receiveBuffer(new kovBuffer(receiveChunkSize)),
      socket(nullptr),
      peerManager(peers) {
  socket = new kovSocket(this, -1);
  socket->setSendLimit(kSendLimit);
}

vxHubConnection::~vxHubConnection() {
  // The watch goes before the socket closes its descriptor.
  pollOnDemand(nullptr);
  delete lookup;
  lookup = nullptr;
  kovDeleteAndPoison(receiveBuffer);
  // The socket's destructor closes the descriptor without raising an event.
  kovDeleteAndPoison(socket);
  delete tlsContext;
  kovDeleteAndPoison(ownUser);
  vxHubCounts::move(hubStatus, vxHubCounts::notLoggedIn);
  if (reportedAddress != nullptr) kovFree(reportedAddress);
  reportedAddress = nullptr;
  delete nickListInProgress;
  deleteAllUsers();
  kovDeleteAndPoison(users);
  if (hubName != nullptr) kovFree(hubName);
  hubName = nullptr;
  if (dropReason != nullptr) kovFree(dropReason);
  dropReason = nullptr;
}

int vxHubConnection::raiseEvent() {
  // What the poll's handlers send goes out together in its send phase.
  struct PollScope {
    bool& flag;
    bool before;
    explicit PollScope(bool& polling) : flag(polling), before(polling) { flag = true; }
    ~PollScope() { flag = before; }
  } scope(insidePoll);
  lastPollMs = monotonicMilliseconds();
  if (loginStartedMs != 0 && !helloReceived && lastPollMs - loginStartedMs > loginTimeoutMs) {
    dropConnection("The hub did not finish the login within 60 s");
    return 0;
  }
  if (socket->getState() == kovSocket::CONNECTING && connectStartedMs != 0 &&
      monotonicMilliseconds() - connectStartedMs > connectTimeoutMs) {
    dropConnection("Timed out");
    return 0;
  }
  // Polled on demand, the keep-alive has a timer of its own.
  if (!onDemandPoll && randomInRange(1, keepAliveRange) == keepAliveDraw && isConnected())
    socket->send(keepAliveBytes());
  sliceEndsMs = monotonicMilliseconds() + kDispatchSliceMs;
  dispatchReceived();
  if (!pendingCommands) socket->raiseEvent();
  // Checked after the read, so that bytes that came with the deadline count.
  if (hubIsSilent()) {
    silent = true;
    dropConnection(kSilentHubReason);
    return 0;
  }
  syncPolling();
  return 0;
}

// ---- polling on demand ----

void vxHubConnection::pollOnDemand(std::function<void()> poll) {
  kovAssert(!poll || loop != nullptr);
  onDemandPoll = std::move(poll);
  if (!onDemandPoll) {
    socketWatch.remove();
    watchedDescriptor = -1;
    watchedEvents = 0;
    cadenceTimer.cancel();
    loginTimer.cancel();
    connectTimer.cancel();
    silenceTimer.cancel();
    tlsTimer.cancel();
    keepAliveTimer.cancel();
    return;
  }
  syncPolling();
}

bool vxHubConnection::waitsForFirstBytes() const {
  return isConnected() && connectedAtMs != 0 && !heardFromHub;
}

bool vxHubConnection::hubIsSilent() const {
  return waitsForFirstBytes() && monotonicMilliseconds() - connectedAtMs > silenceTimeoutMs;
}

void vxHubConnection::syncPolling() {
  if (!onDemandPoll) return;
  syncSocketWatch();
  syncTimers();
}

// A socket that is neither connected nor connecting has nothing to say: a
// fresh one reports a hang-up at once, which would wake the loop without end.
void vxHubConnection::syncSocketWatch() {
  int state = socket->getState();
  int events = 0;
  if (state == kovSocket::CONNECTED)
    events = vxRunLoop::kReadable | (socket->wantsWrite() ? vxRunLoop::kWritable : 0);
  else if (state == kovSocket::CONNECTING)
    events = vxRunLoop::kWritable;
  if (events == 0) {
    socketWatch.remove();
    watchedDescriptor = -1;
    watchedEvents = 0;
    return;
  }
  int descriptor = socket->descriptor();
  if (descriptor < 0) {
    // The system gave the socket no descriptor: the next poll reports it.
    socketWatch.remove();
    watchedDescriptor = -1;
    watchedEvents = 0;
    pollAtNextTurn();
    return;
  }
  // Waiting for its turn, the poll needs no reminder.
  if (cadenceTimer) events = 0;
  if (!socketWatch || descriptor != watchedDescriptor) {
    socketWatch = loop->watch(descriptor, events, [this](int) { socketReady(); });
    watchedDescriptor = descriptor;
  } else if (events != watchedEvents) {
    socketWatch.setEvents(events);
  }
  watchedEvents = events;
}

void vxHubConnection::syncTimers() {
  if (loginStartedMs == 0 || helloReceived) {
    loginTimer.cancel();
  } else if (!loginTimer) {
    // Just past the deadline, which raiseEvent tests with ">".
    int64_t left = loginStartedMs + loginTimeoutMs - monotonicMilliseconds() + 1;
    loginTimer = loop->oneShotTimer(static_cast<int>(left > 1 ? left : 1), [this] {
      loginTimer.release();
      pollNow();
    });
  }
  if (socket->getState() != kovSocket::CONNECTING || connectStartedMs == 0) {
    connectTimer.cancel();
  } else if (!connectTimer) {
    int64_t left = connectStartedMs + connectTimeoutMs - monotonicMilliseconds() + 1;
    connectTimer = loop->oneShotTimer(static_cast<int>(left > 1 ? left : 1), [this] {
      connectTimer.release();
      pollNow();
    });
  }
  if (!waitsForFirstBytes()) {
    silenceTimer.cancel();
  } else if (!silenceTimer) {
    int64_t left = connectedAtMs + silenceTimeoutMs - monotonicMilliseconds() + 1;
    silenceTimer = loop->oneShotTimer(static_cast<int>(left > 1 ? left : 1), [this] {
      silenceTimer.release();
      pollNow();
    });
  }
  int64_t tlsLeft = socket->msUntilTlsDeadline();
  if (tlsLeft < 0) {
    tlsTimer.cancel();
  } else if (!tlsTimer) {
    tlsTimer = loop->oneShotTimer(static_cast<int>(tlsLeft + 1), [this] {
      tlsTimer.release();
      pollNow();
    });
  }
  // A TLS record read in part waits in the session, not in the descriptor.
  if (socket->hasBufferedInput()) pollAtNextTurn();
  if (!isConnected()) {
    keepAliveTimer.cancel();
  } else if (!keepAliveTimer) {
    keepAliveTimer = loop->oneShotTimer(keepAliveDelayMs(), [this] { keepAliveDue(); });
  }
}

void vxHubConnection::socketReady() {
  if (lastPollMs + kPollMs <= monotonicMilliseconds()) {
    pollNow();
    return;
  }
  pollAtNextTurn();
  syncSocketWatch();
}

void vxHubConnection::pollAtNextTurn() {
  if (cadenceTimer) return;
  int64_t wait = lastPollMs + kPollMs - monotonicMilliseconds();
  cadenceTimer = loop->oneShotTimer(static_cast<int>(wait > 0 ? wait : 0), [this] {
    cadenceTimer.release();
    pollNow();
  });
}

void vxHubConnection::keepAliveDue() {
  keepAliveTimer.release();
  if (isConnected()) socket->send(keepAliveBytes());
  pollNow();
}

// A copy: the owner's poll may stop the polling on demand.
void vxHubConnection::pollNow() {
  std::function<void()> poll = onDemandPoll;
  if (poll) poll();
}

// ---- socket events ----

void vxHubConnection::dataReceived(kovSocket*, const char* data, int length) {
  if (length > 0) heardFromHub = true;
  receiveBuffer->write(data, length);
  dispatchReceived();
}

void vxHubConnection::dispatchReceived() {
  pendingCommands = false;
  // A handler may disconnect us (a cancelled password, a refused nick):
  // whatever is still buffered then belongs to a connection that is gone.
  while (isConnected() && (nickListInProgress != nullptr || receiveBuffer->bytesLeft() > 0)) {
    if (monotonicMilliseconds() >= sliceEndsMs) {
      pendingCommands = true;
      return;
    }
    if (nickListInProgress != nullptr) {
      continueNickList();
      continue;
    }
    vxMessage::ReadResult result;
    vxMessage* message = vxMessage::readMessage(receiveBuffer, &result);
    if (result == vxMessage::ReadResult::overflow) {
      vxLog(vxLogLevel::warning, "The hub sent more than %d bytes without a \"|\"",
            vxMessage::maxUnframedBytes);
      dropReceivedBytes();
      dropConnection("The hub sent a command that is too long");
      return;
    }
    if (message == nullptr) return;
    message = inCoreEncoding(message);
    if (message->getType() == vxMessage::NickList) {
      takeNickList(message);
      continue;
    }
    dispatch(message);
    delete message;
  }
}

void vxHubConnection::setTextEncoding(vxTextEncoding encoding) {
  encodingChosen = encoding != vxTextEncoding::automatic;
  textEncoding = encodingChosen ? encoding : vxTextEncoding::windows1252;
  encodingLinesLeft = encodingChosen ? 0 : kEncodingDetectionLines;
}

// Only what the hub itself and the chat say counts: a nick or a description
// in "$MyINFO" is what one user's client sent, whatever the hub speaks.
// Windows-1252 text with high bytes is almost never valid UTF-8 (an accented
// letter is a lead byte followed by ASCII), so the first such line decides.
void vxHubConnection::learnEncodingFrom(const vxMessage* message) {
  int32_t type = message->getType();
  bool line = type == vxMessage::ChatLine || type == vxMessage::To;
  if (!line && type != vxMessage::HubName) return;
  const char* text = message->toString();
  if (isAscii(text)) {
    if (line) --encodingLinesLeft;
    return;
  }
  encodingLinesLeft = 0;
  if (!isValidUtf8(text)) return;
  textEncoding = vxTextEncoding::utf8;
  notice(kUtf8DetectedNotice);
}

vxMessage* vxHubConnection::inCoreEncoding(vxMessage* message) {
  if (encodingLinesLeft > 0) learnEncodingFrom(message);
  if (textEncoding != vxTextEncoding::utf8 || !isConvertedText(message->getType()) ||
      isAscii(message->toString()))
    return message;
  // Framing bytes are ASCII, which UTF-8 never uses inside a character: the
  // converted text parses into the same command with converted arguments.
  char* converted = windows1252FromUtf8(message->toString());
  delete message;
  vxMessage* reparsed = new vxMessage(converted);
  kovFree(converted);
  return reparsed;
}

void vxHubConnection::connectionRequest(kovSocket*, int) {
  // The hub socket never listens.
  kovAssert(false);
}

void vxHubConnection::dataSent(kovSocket*, int, int) {}

void vxHubConnection::connected(kovSocket*) {
  vxLog(vxLogLevel::info, "Connected");
  connectStartedMs = 0;
  char* local = socket->localAddress();
  forcePassiveIfPrivate(local);
  kovFree(local);
  // An encrypted hub is reached once its handshake is done.
  if (socket->isTls()) return;
  connectedAtMs = monotonicMilliseconds();
  if (eventHandler != nullptr) eventHandler->connected();
}

void vxHubConnection::tlsEstablished(kovSocket*) {
  const char* keyprint = hubKeyprint();
  vxLog(vxLogLevel::info, "The hub's certificate: %s", keyprint);
  const char* refusal =
      eventHandler != nullptr ? eventHandler->checkHubKeyprint(keyprint) : nullptr;
  if (refusal != nullptr) {
    certificateRefused = true;
    dropConnection(refusal);
    return;
  }
  connectedAtMs = monotonicMilliseconds();
  if (eventHandler != nullptr) eventHandler->connected();
}

const char* vxHubConnection::hubKeyprint() const {
  const kovTlsSession* session = socket->tlsSession();
  return session != nullptr && session->isEstablished() ? session->peerKeyprint() : "";
}

kovTlsContext* vxHubConnection::tlsClientContext() {
  if (tlsContext == nullptr)
    tlsContext = ourCertificate != nullptr
                     ? new kovTlsContext(ourCertificate->certificatePem(), ourCertificate->keyPem())
                     : new kovTlsContext(nullptr, nullptr);
  return tlsContext;
}

void vxHubConnection::closed(kovSocket*) { disconnect(); }

void vxHubConnection::socketError(kovSocket*, int code, const char* message) {
  vxLog(vxLogLevel::error, "Socket error %i, %s", code, message);
  connectStartedMs = 0;
  if (code != ENOBUFS && kickWatch.kickedRecently(monotonicMilliseconds())) {
    kicked = true;
    dropConnection("Kicked from the hub");
    return;
  }
  // OpenSSL's reason is the one to show for a failed TLS session; but once
  // the handshake is done, a hub that closes without ending TLS first has
  // only gone away.
  if (strncmp(message, "TLS ", 4) == 0) {
    bool wentAway =
        strncmp(message, "TLS handshake", 13) != 0 && strstr(message, "unexpected eof") != nullptr;
    dropConnection(wentAway ? socketFailureReason(0, message).c_str() : message);
    return;
  }
  dropConnection(socketFailureReason(code, message).c_str());
}

void vxHubConnection::forcePassiveIfPrivate(const char* local) {
  kovAssert(local != nullptr);
  if (!vxPrefs->getBool(vxSettings::activeModeSetting)) return;
  if (strncmp(local, privateHomePrefix, strlen(privateHomePrefix)) != 0) return;
  if (vxPrefs->getBool(vxSettings::haveForcedPasiveSetting)) return;
  vxLog(vxLogLevel::info, "Forcing pasive mode");
  vxPrefs->setBool(vxSettings::haveForcedPasiveSetting, true);
  vxPrefs->setBool(vxSettings::activeModeSetting, false);
  if (peerManager != nullptr) peerManager->settingsChanged();
}

// ---- connection ----

void vxHubConnection::connect(const kovAddress& address) {
  connect(address.host(), address.port());
}

void vxHubConnection::connect(const char* host, unsigned short port, bool tls) {
  if (socket->getState() != kovSocket::UNCONNECTED) disconnect();
  useTls = tls;
  tlsServerName = host;
  certificateRefused = false;
  delete lookup;
  lookup = nullptr;
  // Bytes left over from an earlier connection would be glued to the first
  // command of the new one.
  dropReceivedBytes();
  nickRefusals = 0;
  helloReceived = false;
  passwordSent = false;
  hubFeatures = 0;
  if (reportedAddress != nullptr) kovFree(reportedAddress);
  reportedAddress = nullptr;
  kickWatch.reset();
  kicked = false;
  silent = false;
  heardFromHub = false;
  connectedAtMs = 0;
  loginStartedMs = monotonicMilliseconds();
  if (loop != nullptr && !isDottedQuad(host)) {
    lookUpAndConnect(host, port);
    syncPolling();
    return;
  }
  connectSocket(host, port);
}

void vxHubConnection::connectSocket(const char* host, unsigned short port) {
  connectStartedMs = monotonicMilliseconds();
  // A connect that failed at once reports it at the next poll, with the
  // socket unconnected and nothing to encrypt.
  if (socket->connect(host, port) == 0 && useTls) {
    const char* serverName = isDottedQuad(tlsServerName.c_str()) ? nullptr : tlsServerName.c_str();
    socket->startTlsClient(tlsClientContext(), serverName);
  }
  syncPolling();
}

void vxHubConnection::useNick(const char* nick) {
  kovAssert(nick != nullptr && nick[0] != '\0');
  ownUser->setNick(nick);
}

void vxHubConnection::lookUpAndConnect(const char* host, unsigned short port) {
  std::string name = host;
  lookup = new vxNameLookup(loop, host,
                            [this, name, port](const std::string& found, const std::string& error) {
                              delete lookup;
                              lookup = nullptr;
                              if (found.empty()) {
                                std::string reason = error + " " + name;
                                dropConnection(reason.c_str());
                                return;
                              }
                              connectSocket(found.c_str(), port);
                            });
}

void vxHubConnection::disconnect() {
  delete lookup;
  lookup = nullptr;
  // The watch goes before the descriptor does.
  socketWatch.remove();
  watchedDescriptor = -1;
  if (socket->getState() != kovSocket::UNCONNECTED) socket->close();
  delete nickListInProgress;
  nickListInProgress = nullptr;
  deleteAllUsers();
  helloReceived = false;
  passwordSent = false;
  bool wasOperator = operatorFlag != 0;
  // Lost with the connection: a second disconnect must not report it again.
  operatorFlag = 0;
  loginStartedMs = 0;
  connectStartedMs = 0;
  connectedAtMs = 0;
  updateHubStatus();
  if (eventHandler != nullptr) {
    if (wasOperator) eventHandler->lostOpStatus();
    eventHandler->disconnected();
  }
  if (dropReason != nullptr) kovFree(dropReason);
  dropReason = nullptr;
  syncPolling();
}

void vxHubConnection::dropConnection(const char* reason) {
  vxLog(vxLogLevel::warning, "Dropping the hub connection: %s", reason);
  if (dropReason != nullptr) kovFree(dropReason);
  dropReason = copyString(reason);
  disconnect();
}

void vxHubConnection::dropReceivedBytes() {
  while (receiveBuffer->bytesLeft() > 0) receiveBuffer->consume(receiveBuffer->maxRead());
}

bool vxHubConnection::isConnected() const { return socket->getState() == kovSocket::CONNECTED; }

char* vxHubConnection::withOptionalPort(char* address, unsigned short port, bool withPort) {
  if (!withPort) return address;
  char* digits = formatInt64(port, 10);
  char* text = concat(address, ":", digits);
  kovFree(digits);
  kovFree(address);
  return text;
}

char* vxHubConnection::remoteAddress(bool withPort) {
  kovAssert(isConnected());
  return withOptionalPort(socket->remoteAddress(), socket->remotePort(), withPort);
}

char* vxHubConnection::localAddress(bool withPort) {
  kovAssert(isConnected());
  return withOptionalPort(socket->localAddress(), socket->localPort(), withPort);
}

// ---- sending ----

void vxHubConnection::sendMessage(vxMessage* message) {
  kovAssert(message != nullptr);
  if (isConnected()) {
    sendInEncoding(socket, textEncoding, message->getType(), message->toString());
    // Sent between polls (a connection request, a search, a chat line), a
    // command goes out now rather than at the next poll, which may be up to
    // kPollMs away.
    if (!insidePoll) socket->sendQueuedNow();
    syncPolling();
  } else {
    vxLog(vxLogLevel::warning, "Warning Made it to vxHubConnection::sendMessage when disconnected");
  }
  delete message;
}

void vxHubConnection::sendCommand(int32_t type, int32_t argc, const char* const* argv) {
  sendMessage(new vxMessage(type, argc, argv));
}

void vxHubConnection::sendChat(const char* text) {
  kovAssert(text != nullptr);
  if (!isConnected()) return;
  const char* argv[] = {getNick(), text};
  sendCommand(vxMessage::ChatLine, 2, argv);
}

void vxHubConnection::sendPrivateMessage(const char* recipient, const char* text) {
  kovAssert(recipient != nullptr && text != nullptr);
  if (!isConnected()) return;
  char* line = concat("<", getNick(), "> ", text);
  const char* argv[] = {recipient, getNick(), line};
  sendCommand(vxMessage::To, 3, argv);
  kovFree(line);
}

void vxHubConnection::sendGetInfo(const char* nick) {
  kovAssert(nick != nullptr);
  if (!isConnected() || hubSupports(featureNoGetINFO)) return;
  const char* argv[] = {nick, getNick()};
  sendCommand(vxMessage::GetINFO, 2, argv);
}

void vxHubConnection::sendMyInfo() {
  if (!vxPrefs->getBool(vxSettings::netClientTagSetting)) {
    sendMessage(ownUser->makeMyINFO());
    return;
  }
  vxUser* tagged = ownUser->clone();
  char* tag = clientTag();
  char* description = concat(ownUser->getDescription(), tag);
  tagged->setDescription(description);
  sendMessage(tagged->makeMyINFO());
  kovFree(description);
  kovFree(tag);
  delete tagged;
}

char* vxHubConnection::clientTag() {
  char* hubs = vxHubCounts::asTagField();
  int slots = vxPrefs->getInt(vxSettings::maxUploads);
  char* slotDigits = formatInt64(slots, 10);
  char* head = concat("<Vexlin V:", clientTagVersion, isActiveMode() ? ",M:A,H:" : ",M:P,H:");
  char* tag = concat(head, hubs, ",S:", slotDigits, ">");
  kovFree(head);
  kovFree(slotDigits);
  kovFree(hubs);
  return tag;
}

void vxHubConnection::updateHubStatus() {
  vxHubCounts::Status now = vxHubCounts::notLoggedIn;
  if (isConnected() && helloReceived) {
    now = operatorFlag != 0 ? vxHubCounts::hubOperator
          : passwordSent    ? vxHubCounts::registered
                            : vxHubCounts::normal;
  }
  vxHubCounts::move(hubStatus, now);
  hubStatus = now;
}

void vxHubConnection::kickUser(const char* nick) {
  kovAssert(nick != nullptr);
  if (!isConnected()) return;
  const char* argv[] = {nick};
  sendCommand(vxMessage::Kick, 1, argv);
}

void vxHubConnection::redirectUser(const char* nick, const char* hubAddress, const char* reason) {
  kovAssert(nick != nullptr && hubAddress != nullptr && reason != nullptr);
  if (!isConnected()) return;
  char* notice = concat("You're being redirected to ", hubAddress);
  sendPrivateMessage(nick, notice);
  kovFree(notice);
  const char* argv[] = {nick, hubAddress, reason};
  sendCommand(vxMessage::OpForceMove, 3, argv);
}

void vxHubConnection::enteredPassword(const char* password) {
  kovAssert(password != nullptr);
  vxLog(vxLogLevel::debug, "got pass");
  if (!isConnected()) return;
  passwordSent = true;
  const char* argv[] = {password};
  sendCommand(vxMessage::MyPass, 1, argv);
}

void vxHubConnection::myInfoDidChange(const vxUser* user) {
  kovAssert(user != nullptr);
  ownUser->copyInfo(user);
  if (isConnected() && helloReceived) sendMyInfo();
  if (eventHandler != nullptr) eventHandler->nameUpdate(ownUser);
}

void vxHubConnection::search(vxSearchQuery* query) {
  kovAssert(query != nullptr);
  if (!isConnected()) return;
  char* address = ownSearchAddress();
  sendMessage(query->toSearchMessage(address));
  kovFree(address);
}

// ---- modes and addresses ----

bool vxHubConnection::isActiveMode() const {
  return peerManager != nullptr && peerManager->isActive();
}

char* vxHubConnection::transferAddress() {
  const char* fixed = vxPrefs->getString(vxSettings::downloadIPSetting);
  if (!streqv(fixed, vxSettings::defaultDownloadIP)) return copyString(fixed);
  // Behind a router the hub sees the address that peers must dial.
  if (reportedAddress != nullptr) return copyString(reportedAddress);
  return socket->localAddress();
}

char* vxHubConnection::ownSearchAddress() {
  kovAssert(isConnected());
  if (!isActiveMode()) return concat(passiveSearchPrefix, getNick());
  unsigned short port = theSearchListener != nullptr ? theSearchListener->localPort() : 0;
  return withOptionalPort(transferAddress(), port, true);
}

void vxHubConnection::requestConnection(const char* nick) {
  kovAssert(nick != nullptr);
  if (!isConnected()) return;
  vxUser* user = users->get(nick);
  if (loop != nullptr && user != nullptr && !user->hasInfo()) {
    vxLog(vxLogLevel::info, "Asking %s to connect once their $MyINFO says whether they take TLS",
          nick);
    awaitingInfo.insert(nick);
    if (!infoWaitTimer)
      infoWaitTimer = loop->oneShotTimer(kInfoWaitMs, [this] {
        infoWaitTimer.release();
        requestAwaitedConnections();
      });
    return;
  }
  sendConnectionRequest(nick);
}

// The users whose "$MyINFO" did not come in time are asked with what is known.
void vxHubConnection::requestAwaitedConnections() {
  std::set<std::string> nicks;
  nicks.swap(awaitingInfo);
  for (const std::string& nick : nicks) {
    if (!isConnected()) return;
    if (users->contains(nick.c_str())) sendConnectionRequest(nick.c_str());
  }
}

void vxHubConnection::sendConnectionRequest(const char* nick) {
  awaitingInfo.erase(nick);
  vxUser* user = users->get(nick);
  bool tls = user != nullptr && user->offersTls() && ownUser->offersTls();
  if (!tls && encryptionPolicy() == vxEncryptionPolicy::always) {
    vxLog(vxLogLevel::warning,
          "Not connecting to %s: transfers must be encrypted and they do not offer TLS", nick);
    if (peerManager != nullptr)
      peerManager->addMessageRow(nick, "Transfers must be encrypted, and the user offers no TLS");
    return;
  }
  if (isActiveMode()) {
    kovOwned<char> address(withOptionalPort(
        transferAddress(), static_cast<unsigned short>(peerManager->listenPort()), true));
    vxLog(vxLogLevel::info, "Requestion they connect to %s", address.get());
    // "S" after the port asks for TLS.
    kovOwned<char> withTls(concat(address, tls ? "S" : ""));
    const char* argv[] = {nick, withTls};
    sendCommand(vxMessage::ConnectToMe, 2, argv);
  } else {
    const char* argv[] = {getNick(), nick};
    sendCommand(vxMessage::RevConnectToMe, 2, argv);
  }
}

void vxHubConnection::browseUsersFiles(const char* nick) {
  kovAssert(nick != nullptr);
  if (!isConnected() || peerManager == nullptr) return;
  vxQueue* queue = peerManager->getQueue();
  queue->resume(nick);
  queue->add(new vxQueuedFile(nick));
  requestConnection(nick);
}

void vxHubConnection::checkForDownloads() {
  if (!isConnected() || peerManager == nullptr) return;
  vxLog(vxLogLevel::info, "Checking for downloads on %s",
        hubName != nullptr ? hubName : "a hub without a name");
  vxQueue* queue = peerManager->getQueue();
  kovLinkedList* nicks = queue->userNicks();
  kovLinkedList::Enumerator* walk = nicks->enumerator();
  while (walk->hasNext()) {
    char* nick = static_cast<char*>(walk->next());
    // A request may fail the socket and disconnect us in the middle.
    if (isConnected() && users->contains(nick) && !queue->isPaused(nick) &&
        !peerManager->hasDownloadConnectionTo(nick)) {
      requestConnection(nick);
    }
    kovFree(nick);
  }
  delete walk;
  delete nicks;
}

// ---- queries ----

bool vxHubConnection::isOnline(const char* nick) {
  kovAssert(nick != nullptr);
  return users->contains(nick);
}

vxUser* vxHubConnection::getOwnUser() const { return ownUser->clone(); }

const char* vxHubConnection::getNick() const { return ownUser->getNick(); }

// ---- users table ----

bool vxHubConnection::addUserIfNew(const char* nick) {
  if (users->contains(nick)) return false;
  users->add(new vxUser(nick));
  return true;
}

void vxHubConnection::deleteAllUsers() {
  users->clear();
  awaitingInfo.clear();
  infoWaitTimer.cancel();
}

// ---- received commands ----

void vxHubConnection::dispatch(vxMessage* message) {
  kovAssert(isConnected());
  switch (message->getType()) {
    case vxMessage::Lock:
      answerLock(message);
      break;
    case vxMessage::ValidateDenide:
      retryRefusedNick();
      break;
    case vxMessage::GetPass:
      if (eventHandler != nullptr) eventHandler->getPass(hubName != nullptr ? hubName : "");
      break;
    case vxMessage::HubName:
      handleHubName(message);
      break;
    case vxMessage::Hello:
      handleHello(message);
      break;
    case vxMessage::MyINFO:
      handleMyInfo(message);
      break;
    case vxMessage::Quit:
      handleQuit(message);
      break;
    case vxMessage::LogedIn:
      handleLoggedIn(message);
      break;
    case vxMessage::ChatLine:
      kickWatch.chatLineArrived(message->getArg(0), getNick(), monotonicMilliseconds());
      if (eventHandler != nullptr) eventHandler->chatMessage(message);
      break;
    case vxMessage::To:
      kickWatch.privateLineArrived(message->getArg(1), message->getArg(2), getNick(),
                                   monotonicMilliseconds());
      if (eventHandler != nullptr) eventHandler->privateMessage(message);
      break;
    case vxMessage::SearchResult: {
      // Read once here, for the searches under way rather than the handler.
      vxSearchResult result;
      if (vxSearchResult::read(message, &result)) vxSearchResults::deliver(result);
      break;
    }
    case vxMessage::Search:
      handleSearch(message);
      break;
    case vxMessage::ConnectToMe:
      handleConnectToMe(message);
      break;
    case vxMessage::RevConnectToMe:
      handleRevConnectToMe(message);
      break;
    case vxMessage::Supports:
      handleSupports(message);
      break;
    case vxMessage::UserIP:
      handleUserIP(message);
      break;
    case vxMessage::ForceMove:
      handleForceMove(message);
      break;
    case vxMessage::HubIsFull:
      notice("The hub is full");
      break;
    case vxMessage::BadPass:
      handleBadPass();
      break;
    case vxMessage::OpList:
      for (int i = 0; i < message->getArgc(); i++) kickWatch.addOperator(message->getArg(i));
      break;
    default:
      // "$Key", "$GetINFO", and as malformed text every command
      // we do not know ("$HubTopic", "$UserCommand", ...): a hub
      // may speak more than we do, which is no reason to leave it.
      break;
  }
}

void vxHubConnection::answerLock(vxMessage* message) {
  const char* lock = message->getArg(0);
  if (strncmp(lock, extendedProtocolPrefix, strlen(extendedProtocolPrefix)) == 0) {
    std::string features = ownFeatures;
    if (ownUser->offersTls()) features += " TLS";
    const char* featureArgv[] = {features.c_str()};
    sendCommand(vxMessage::Supports, 1, featureArgv);
  }
  char* key = lockToKey(lock, static_cast<int>(strlen(lock)), vxHandshakeConstant);
  const char* keyArgv[] = {key};
  sendCommand(vxMessage::Key, 1, keyArgv);
  kovFree(key);
  const char* nickArgv[] = {getNick()};
  sendCommand(vxMessage::ValidateNick, 1, nickArgv);
}

void vxHubConnection::retryRefusedNick() {
  nickRefusals++;
  if (nickRefusals > maxNickRefusals) {
    dropConnection("The hub refused every nick we tried");
    return;
  }
  char* longer = static_cast<char*>(kovAlloc(static_cast<int>(strlen(getNick())) + 2));
  sprintf(longer, "%s%d", getNick(), randomInRange(0, 10));
  std::string line = std::string("The hub refused the nick ") + getNick() + "; trying " + longer;
  notice(line.c_str());
  ownUser->setNick(longer);
  kovFree(longer);
  const char* argv[] = {getNick()};
  sendCommand(vxMessage::ValidateNick, 1, argv);
}

void vxHubConnection::notice(const char* text) {
  if (eventHandler != nullptr) eventHandler->hubNotice(text);
}

void vxHubConnection::handleBadPass() {
  notice("The hub refused the password");
  passwordSent = false;
  if (eventHandler != nullptr) eventHandler->getPass(hubName != nullptr ? hubName : "");
}

void vxHubConnection::handleForceMove(vxMessage* message) {
  // A link ("vxhub://host:port/"), an encrypted hub's ("vxhubs://host:port",
  // perhaps with "/?kp=") or a plain "host:port".
  const char* target = message->getArg(0);
  bool tls = false;
  int scheme = linkSchemeLength(target, &tls);
  if (scheme > 0 && strncmp(target + scheme, "//", 2) == 0) target += scheme + 2;
  std::string shown = target;
  // The keyprint goes with the target to the owner, not into the address.
  std::string query;
  if (tls && shown.find('?') != std::string::npos) {
    query = shown.substr(shown.find('?'));
    shown.erase(shown.find('?'));
  }
  while (!shown.empty() && shown.back() == '/') shown.pop_back();
  if (shown.empty()) return;
  if (!vxPrefs->getBool(vxSettings::followHubRedirectsSetting)) {
    notice(("The hub redirects to " + shown + " (not followed)").c_str());
    return;
  }
  int64_t now = monotonicMilliseconds();
  if (lastRedirectMs != 0 && now - lastRedirectMs < kRedirectIntervalMs) {
    redirectLoop = true;
    notice(("Not redirected to " + shown + ": redirected less than 30 s ago").c_str());
    return;
  }
  lastRedirectMs = now;
  redirectLoop = false;
  notice(("Redirected to " + shown).c_str());
  // The address is copied out of the message: connecting drops the
  // connection whose bytes the message came from.
  kovAddress address(shown.c_str(), kDefaultHubPort);
  // Another hub may speak another encoding.
  if (!encodingChosen) setTextEncoding(vxTextEncoding::automatic);
  std::string whole = tls ? "vxhubs://" + shown + (query.empty() ? "" : "/" + query) : shown;
  redirectTarget = copyString(whole.c_str());
  connect(address.host(), address.port(), tls);
  kovFree(redirectTarget);
  redirectTarget = nullptr;
}

void vxHubConnection::handleHubName(vxMessage* message) {
  if (hubName != nullptr) kovFree(hubName);
  hubName = copyString(message->getArg(0));
  kickWatch.setHubName(hubName);
  if (eventHandler != nullptr) eventHandler->learnedName(hubName);
}

void vxHubConnection::handleHello(vxMessage* message) {
  const char* nick = message->getArg(0);
  if (streqv(nick, getNick())) {
    helloReceived = true;
    updateHubStatus();
    const char* versionArgv[] = {clientVersion};
    sendCommand(vxMessage::Version, 1, versionArgv);
    sendCommand(vxMessage::GetNickList, 0, nullptr);
    sendMyInfo();
  } else {
    sendGetInfo(nick);
  }
  if (addUserIfNew(nick) && eventHandler != nullptr) eventHandler->nickListUpdate(users);
}

void vxHubConnection::takeNickList(vxMessage* message) {
  kovAssert(nickListInProgress == nullptr);
  nickListInProgress = message;
  nickListNext = 0;
  nickListBefore = users->numItems();
  users->keepOnly(message);
  continueNickList();
}

void vxHubConnection::continueNickList() {
  // A failed send drops the connection, and the list with it.
  while (nickListInProgress != nullptr && nickListNext < nickListInProgress->getArgc()) {
    if ((nickListNext & 255) == 255 && monotonicMilliseconds() >= sliceEndsMs) return;
    const char* nick = nickListInProgress->getArg(nickListNext++);
    if (addUserIfNew(nick)) sendGetInfo(nick);
  }
  if (nickListInProgress == nullptr) return;
  delete nickListInProgress;
  nickListInProgress = nullptr;
  if (eventHandler != nullptr) eventHandler->nickListUpdate(users);
  if (nickListBefore <= smallTableSize) checkForDownloads();
}

void vxHubConnection::handleMyInfo(vxMessage* message) {
  const char* nick = message->getArg(1);
  if (addUserIfNew(nick) && eventHandler != nullptr) eventHandler->nickListUpdate(users);
  // The handler may have disconnected us, which empties the table.
  vxUser* user = users->get(nick);
  if (user == nullptr) return;
  if (!user->readMyINFO(message)) return;
  if (eventHandler != nullptr) eventHandler->nameUpdate(user);
  if (awaitingInfo.count(nick) != 0 && users->contains(nick)) sendConnectionRequest(nick);
}

void vxHubConnection::handleQuit(vxMessage* message) {
  const char* nick = message->getArg(0);
  awaitingInfo.erase(nick);
  if (!users->remove(nick)) return;
  if (eventHandler != nullptr) eventHandler->nickListUpdate(users);
}

void vxHubConnection::handleLoggedIn(vxMessage* message) {
  if (!streqv(message->getArg(0), getNick())) return;
  operatorFlag = 1;
  updateHubStatus();
  // The client tag counts this hub as an operator's now.
  if (helloReceived && vxPrefs->getBool(vxSettings::netClientTagSetting)) sendMyInfo();
  if (eventHandler != nullptr) eventHandler->gainedOpStatus();
}

// Only a dotted quad with a port in range is dialled: a host name would go
// to the resolver, which blocks the whole program for as long as the name
// server takes, and anyone on the hub may send us one.
void vxHubConnection::handleConnectToMe(vxMessage* message) {
  if (!streqv(message->getArg(0), getNick()) || peerManager == nullptr) return;
  // "S" after the port asks for TLS.
  kovOwned<char> target(copyString(message->getArg(1)));
  size_t length = strlen(target);
  bool tls = length > 0 && target.get()[length - 1] == 'S';
  if (tls) target.get()[length - 1] = '\0';
  if (!isPeerAddress(target)) {
    vxLog(vxLogLevel::warning, "Refusing a \"$ConnectToMe\" to %s: not a dotted quad with a port",
          message->getArg(1));
    return;
  }
  kovAddress address(target, defaultPeerPort);
  peerManager->connectTo(address, tls);
}

void vxHubConnection::handleRevConnectToMe(vxMessage* message) {
  if (!streqv(message->getArg(1), getNick()) || !isActiveMode()) return;
  vxLog(vxLogLevel::debug, "A reverse connection intended for me.");
  requestConnection(message->getArg(0));
}

void vxHubConnection::handleSearch(vxMessage* message) {
  char* ownAddress = ownSearchAddress();
  char* hubHost = socket->remoteAddress();
  vxSearchQuery::AnswerContext context;
  context.ownSearchAddress = ownAddress;
  context.passiveMode = !isActiveMode();
  context.ownNick = getNick();
  context.hubName = hubName != nullptr ? hubName : "";
  context.hubHost = hubHost;
  context.hubPort = socket->remotePort();
  context.freeSlots = peerManager != nullptr ? peerManager->freeSlots() : 0;
  context.limiter = theSearchListener != nullptr ? theSearchListener->replyLimiter() : nullptr;
  HubReplies replies(socket, textEncoding);
  vxSearchQuery::answerSearch(message, context, &replies);
  kovFree(hubHost);
  kovFree(ownAddress);
}

void vxHubConnection::handleSupports(vxMessage* message) {
  struct Named {
    const char* word;
    HubFeature feature;
  };
  static const Named known[] = {
      {"NoGetINFO", featureNoGetINFO}, {"NoHello", featureNoHello}, {"UserIP2", featureUserIP2}};
  hubFeatures = 0;
  const char* p = message->getArg(0);
  while (*p != '\0') {
    const char* space = strchr(p, ' ');
    size_t length = space != nullptr ? static_cast<size_t>(space - p) : strlen(p);
    for (const Named& each : known)
      if (length == strlen(each.word) && strncmp(p, each.word, length) == 0)
        hubFeatures |= each.feature;
    p += length;
    if (*p == ' ') p++;
  }
  vxLog(vxLogLevel::info, "The hub supports %s", message->getArg(0));
}

// "nick ip$$nick2 ip2$$": only our own entry is of use to us.
void vxHubConnection::handleUserIP(vxMessage* message) {
  const char* p = message->getArg(0);
  size_t nickLength = strlen(getNick());
  while (*p != '\0') {
    const char* end = strstr(p, "$$");
    size_t length = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    if (length > nickLength + 1 && strncmp(p, getNick(), nickLength) == 0 && p[nickLength] == ' ') {
      char* address = copyRange(p + nickLength + 1, static_cast<int>(length - nickLength - 1));
      if (isDottedQuad(address)) {
        if (reportedAddress != nullptr) kovFree(reportedAddress);
        reportedAddress = address;
        vxLog(vxLogLevel::info, "The hub sees us at %s", reportedAddress);
      } else {
        kovFree(address);
      }
    }
    p += length;
    if (*p == '$') p += 2;
  }
}
