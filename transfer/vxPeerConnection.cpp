#include "vxPeerConnection.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/sendfile.h>
#include <unistd.h>

#include "kovAddress.h"
#include "kovAlloc.h"
#include "kovBuffer.h"
#include "kovFiles.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxAdcRequest.h"
#include "vxFileLister.h"
#include "vxLockToKey.h"
#include "vxMessage.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxReceivedFileList.h"
#include "vxSettingsKeys.h"
#include "vxTigerTree.h"
#include "vxTransferRow.h"
#include "vxTreeVerifier.h"
#include "vxUser.h"

namespace {

vxPeerClock installedClock = nullptr;

int64_t systemClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const char kNoSuchFile[] = "File Doesn't Exist";
// The answers to an "$ADCGET" we do not serve.
const char kNotAvailable[] = "File Not Available";
const char kNoCompression[] = "Compressed transfers are not supported";
// What only "$ADCGET" carries: without ADCGet, the hash features go too.
const int32_t kAdcFeatures =
    vxPeerConnection::ADCGet | vxPeerConnection::TTHL | vxPeerConnection::TTHF;
// Our lock's "Pk=" names the program; random letters fill it up.
const char kPkPrefix[] = "Vexlin01";
const int kPkRandomLetters = 7;

struct FeatureName {
  int32_t bit;
  const char* name;
};

const FeatureName featureNames[] = {
    {vxPeerConnection::MiniSlots, "MiniSlots"}, {vxPeerConnection::XmlBZList, "XmlBZList"},
    {vxPeerConnection::ADCGet, "ADCGet"},       {vxPeerConnection::TTHL, "TTHL"},
    {vxPeerConnection::TTHF, "TTHF"},
};

int32_t featureBitsOf(const char* list) {
  int32_t bits = 0;
  int count = 0;
  char** names = splited(list, " ", &count);
  for (int i = 0; i < count; i++)
    for (const FeatureName& feature : featureNames)
      if (streqv(names[i], feature.name)) bits |= feature.bit;
  freeStrings(names, count);
  return bits;
}

// The local file of a content hash, when the share lists one with it.
char* sharedFileWithHash(const char* base32) {
  char* localPath = nullptr;
  int64_t size = 0;
  return sharedFileForHash(base32, &localPath, &size) ? localPath : nullptr;
}
// The longest key our lock can have: "EXTENDEDPROTOCOL" and at most 144
// letters, each key byte escaped in at most ten characters.
const size_t kMaxKeyLength = 10 * (sizeof vxPeerConnection::kExtendedLock - 1 + 144);
// Without a cap, an upload goes by sendfile(2) in pieces of kSendfilePiece,
// at most kSendfileBudget per poll, so that every upload gets its turn in
// each poll. Where sendfile cannot be used, it reads the file in pieces of
// kBulkPiece and keeps the socket's queue between one and four pieces deep.
const int kBulkPiece = 256 * 1024;
const int kBulkQueueLow = kBulkPiece;
const int kBulkQueueHigh = 4 * kBulkPiece;
const int64_t kSendfilePiece = 1024 * 1024;
const int64_t kSendfileBudget = 8 * 1024 * 1024;

// A local file's second name when the cached list cannot be deleted:
// "(2)" before the file name's last ".", or appended without one.
char* secondName(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  const char* dot = strrchr(name, '.');
  if (dot == nullptr) return concat(path, "(2)");
  int headLength = static_cast<int>(dot - path);
  char* head = static_cast<char*>(kovAlloc(headLength + 1));
  memcpy(head, path, headLength);
  head[headLength] = 0;
  char* result = concat(head, "(2)", dot);
  kovFree(head);
  return result;
}

}  // namespace

void setPeerClock(vxPeerClock clock) { installedClock = clock; }

int64_t peerClockMs() { return installedClock != nullptr ? installedClock() : systemClockMs(); }

vxTickCounter::vxTickCounter() : last(peerClockMs()) {}

int vxTickCounter::elapsedTicks() {
  int64_t now = peerClockMs();
  if (now < last) last = now;  // a replaced clock may start lower
  int64_t periods = (now - last) / kPeerTickMs;
  last += periods * kPeerTickMs;
  return periods > 1000000 ? 1000000 : static_cast<int>(periods);
}

void vxTickCounter::restart() { last = peerClockMs(); }

// Construction and destruction.

vxPeerConnection::vxPeerConnection(vxPeerManager* owner, int descriptor, const vxUser* own) {
  init(owner, own, false);
  socket = new kovSocket(this, descriptor);
  sendOpening();
}

vxPeerConnection::vxPeerConnection(vxPeerManager* owner, const kovAddress& address,
                                   const vxUser* own) {
  init(owner, own, true);
  target = new kovAddress(address);
  socket = new kovSocket(this, -1);
  socket->connect(address);
}

void vxPeerConnection::init(vxPeerManager* owner, const vxUser* own, bool isOutgoing) {
  kovAssert(owner != nullptr && own != nullptr);
  manager = owner;
  queue = owner->getQueue();
  ownUser = own->clone();
  inBuffer = new kovBuffer(4096);
  outgoing = isOutgoing;
  phaseStartMs = peerClockMs();
  withoutAdcGet = vxPrefs != nullptr && vxPrefs->getBool(vxSettings::peerWithoutADCGetSetting);
}

vxPeerConnection::~vxPeerConnection() {
  puts("IN vxPeerConnection::~vxPeerConnection(void)");
  leaveSources();
  if (cList != nullptr) {
    puts("freeing cList");
    kovFree(cList);
  }
  delete socket;
  delete target;
  delete ownUser;
  delete peerUser;
  delete inBuffer;
  if (loginkey != nullptr) {
    puts("freeing loginkey");
    kovFree(loginkey);
  }
  if (myDesiredDirection != nullptr) {
    puts("freeing myDesiredDirection");
    kovFree(myDesiredDirection);
  }
  if (pendingDirection != nullptr) kovFree(pendingDirection);
  if (pendingNumber != nullptr) kovFree(pendingNumber);
  if (readBuffer != nullptr) kovFree(readBuffer);
  closeFile();
  // A downloader's file belongs to the queue's in-progress list.
  if ((state & UPLOADER) != 0) delete currentFile;
  puts("OUT vxPeerConnection::~vxPeerConnection(void)");
}

// Sending.

void vxPeerConnection::sendMessage(vxMessage* message) {
  printf("PeerSending: %s\n", message->toString());
  if (!dead) socket->send(message->toString());
  delete message;
}

void vxPeerConnection::sendCommand(int32_t type) { sendMessage(new vxMessage(type, 0, nullptr)); }

void vxPeerConnection::sendCommand(int32_t type, const char* arg0) {
  const char* argv[] = {arg0};
  sendMessage(new vxMessage(type, 1, argv));
}

void vxPeerConnection::sendCommand(int32_t type, const char* arg0, const char* arg1) {
  const char* argv[] = {arg0, arg1};
  sendMessage(new vxMessage(type, 2, argv));
}

void vxPeerConnection::sendNumber(int32_t type, int64_t value) {
  char* text = formatInt64(value, 10);
  sendCommand(type, text);
  kovFree(text);
}

void vxPeerConnection::sendOpening() {
  sendCommand(vxMessage::MyNick, ownUser->getNick());
  if (loginkey != nullptr) kovFree(loginkey);
  // Plain peers take the prefix as part of the lock; extended ones answer
  // it with their features.
  char* letters = randomLock(-1);
  loginkey = concat(kExtendedLock, letters);
  kovFree(letters);
  char* pkLetters = randomLock(kPkRandomLetters);
  char* pk = concat(kPkPrefix, pkLetters);
  kovFree(pkLetters);
  sendCommand(vxMessage::Lock, loginkey, pk);
  kovFree(pk);
}

// Polling.

int vxPeerConnection::raiseEvent() {
  if (!dead) {
    if (waitingForSegment) {
      waitingForSegment = false;
      takeSegment();
    }
    if (!dead && (state & RECIEVER) && (state & IDLE) && peerUser != nullptr &&
        queue->hasFiles(peerUser->getNick()) && !listStillDeferred())
      initiateTransfer();
    if (!dead && (state & SENDING) && sendRequested && !socket->hasQueuedBytes()) fillSendQueue(0);
    if (!dead) socket->raiseEvent();
    if (!dead) deadlineStep();
    if (!dead) idleStep(tickCounter.elapsedTicks());
  }
  if (dead && !handedForRemoval) {
    handedForRemoval = true;
    manager->removeConnection(this);
  }
  return 0;
}

bool vxPeerConnection::listStillDeferred() {
  if (deferredAtCount < 0) return false;
  if (queue->countFiles() == deferredAtCount) return true;
  deferredAtCount = -1;
  return false;
}

void vxPeerConnection::skipPoll() { tickCounter.elapsedTicks(); }

// Counts the periods one at a time, so that a nudge falls on every
// multiple of kNudgeTicks and death comes after kIdleDeathTicks, however the
// polls are spread.
void vxPeerConnection::idleStep(int periods) {
  bool nudged = false;
  for (int i = 0; i < periods && !dead; ++i) {
    // "$Send" means something only after a plain request.
    if ((state & RECIEVER) && !(state & IDLE) && requestedIdentifier.get() == nullptr &&
        idleTicks > kNudgeTicks && idleTicks % kNudgeTicks == 0 && !nudged) {
      sendCommand(vxMessage::Send);
      nudged = true;
    }
    if (idleTicks++ > kIdleDeathTicks) {
      giveBack();
      abort("Dieing from idle!!");
    }
  }
}

// The connect and the handshake have time limits of their own, on the
// clock rather than in polls, so that a peer that never answers or never
// speaks cannot hold a connection (and its descriptor) for long.
void vxPeerConnection::deadlineStep() {
  if (finishedHandshake()) {
    if ((state & UPLOADER) && !(state & SENDING) &&
        peerClockMs() - askedNothingSinceMs >= kIdleUploaderMs)
      abort("Nothing was asked for in 60 s");
    return;
  }
  int64_t elapsed = peerClockMs() - phaseStartMs;
  if (isConnecting()) {
    if (elapsed >= kConnectTimeoutMs) abandonConnect("The connect did not complete in 15 s");
    return;
  }
  if (elapsed >= kHandshakeTimeoutMs) abort("The handshake did not finish in 30 s");
}

// An address that never answered is left alone for a while.
void vxPeerConnection::abandonConnect(const char* reason) {
  if (target != nullptr) manager->noAnswerFrom(*target);
  abort(reason);
}

int vxPeerConnection::descriptor() const { return socket->descriptor(); }

void vxPeerConnection::limitReceiving(int bytes) { socket->setReceiveLimit(bytes); }

int64_t vxPeerConnection::bytesReceived() const { return socket->bytesReceived(); }

bool vxPeerConnection::isResting() const {
  if (dead || !finishedHandshake() || (state & (SENDING | RECEIVING))) return false;
  if (socket->hasQueuedBytes() || waitingForSegment || hashWait != HashWait::none) return false;
  if (state & UPLOADER) return (state & IDLE) != 0;
  // A downloader waits for the answer to its request, or idles beside an
  // open list with nothing it may take now.
  if (!(state & IDLE)) return awaitingFileLength || awaitingAdcAnswer || awaitingListLength;
  bool deferred = deferredAtCount >= 0 && queue->countFiles() == deferredAtCount;
  return deferred || !queue->hasFiles(peerUser->getNick());
}

// The idle count goes on in whole periods (idleStep, which looks at the
// count before adding the period): the next nudge of a plain request, the
// idle death, and the uploader's limit.
int64_t vxPeerConnection::msUntilDeadline() const {
  int64_t ticks = kIdleDeathTicks + 2 - idleTicks;
  if ((state & RECIEVER) && !(state & IDLE) && requestedIdentifier.get() == nullptr) {
    int64_t nudge = (idleTicks + kNudgeTicks - 1) / kNudgeTicks * kNudgeTicks;
    if (nudge <= kNudgeTicks) nudge = 2 * kNudgeTicks;
    if (nudge - idleTicks + 1 < ticks) ticks = nudge - idleTicks + 1;
  }
  int64_t ms = (ticks > 0 ? ticks : 0) * kPeerTickMs;
  if (state & UPLOADER) {
    int64_t limit = askedNothingSinceMs + kIdleUploaderMs - peerClockMs();
    if (limit < ms) ms = limit;
  }
  return ms > 0 ? ms : 0;
}

bool vxPeerConnection::wantsWrite() const {
  if (socket->getState() == kovSocket::CONNECTING || socket->hasQueuedBytes()) return true;
  // A direct send waits for room on the socket, not for queued bytes.
  return (state & SENDING) && sendRequested && useSendfile && manager->uploadCap() == 0;
}

// Socket events.

void vxPeerConnection::connected(kovSocket*) {
  idleTicks = 0;
  reachedPeer = true;
  phaseStartMs = peerClockMs();
  sendOpening();
}

void vxPeerConnection::connectionRequest(kovSocket*, int descriptor) {
  // A connection never listens; the descriptor is not ours to keep.
  if (descriptor >= 0 && ::close(descriptor) == -1) perror("close");
}

void vxPeerConnection::closed(kovSocket*) {
  if (dead || listEndedEarly()) return;
  giveBack();
  abort("remote party closed socket");
}

// A list whose connection ends before its announced length is of no use:
// the user hears at once how far it came, and it is asked for again later.
bool vxPeerConnection::listEndedEarly() {
  if (!(state & RECIEVER) || !(state & LIST_TRANSFER) || !(state & RECEIVING) ||
      currentFile == nullptr || curTransfer.position >= curTransfer.size)
    return false;
  std::string reason = "The list ended early: " + std::to_string(curTransfer.position) + " of " +
                       std::to_string(curTransfer.size) + " bytes";
  closeFile();
  // A cut list must never pass for the whole one later.
  deleteFile(currentFile->getLocalPath());
  manager->addMessageRow(this, reason.c_str());
  failDownload(reason, false);
  return true;
}

void vxPeerConnection::socketError(kovSocket*, int, const char* message) {
  if (dead || listEndedEarly()) return;
  giveBack();
  char* reason = concat("Socket Error: ", message);
  if (isConnecting())
    abandonConnect(reason);
  else
    abort(reason);
  kovFree(reason);
}

void vxPeerConnection::dataSent(kovSocket*, int sent, int stillQueued) {
  if (sent > 6) idleTicks = 0;
  if ((state & SENDING) && sendRequested) fillSendQueue(stillQueued);
}

void vxPeerConnection::dataReceived(kovSocket*, const char* data, int length) {
  if (dead) return;
  if (length > 6) idleTicks = 0;
  // File data goes straight from the socket's block to the file whenever
  // nothing older waits in the buffer.
  if ((state & RECEIVING) && inBuffer->bytesLeft() == 0) {
    int used = writeDirect(data, length);
    if (dead) return;
    data += used;
    length -= used;
  }
  if (length > 0) inBuffer->write(data, length);
  processBuffer();
}

// Alternates between messages and file data until neither makes progress:
// a transfer that completes inside a block leaves the following bytes to be
// read as messages again.
void vxPeerConnection::processBuffer() {
  while (!dead) {
    if (state & RECEIVING) {
      if (!(state & RECIEVER)) return;
      writeReceived();
      if (state & RECEIVING) return;
      continue;
    }
    vxMessage::ReadResult result;
    vxMessage* message = vxMessage::readMessage(inBuffer, &result);
    if (message == nullptr) {
      if (result == vxMessage::ReadResult::overflow) {
        puts("Peer sent more than 4 MiB without a command end");
        giveBack();
        abort("Too much data without a command end");
      }
      return;
    }
    printf("Message In - %s\n", message->toString());
    if (!dead) handleMessage(message);
    delete message;
    puts("Out Message");
  }
}

// Handling messages.

void vxPeerConnection::handleMessage(vxMessage* message) {
  printf("PeerHandling: %s\n", message->toString());
  switch (message->getType()) {
    case vxMessage::Lock:
      handleLock(message);
      return;
    case vxMessage::Key:
      handleKey(message);
      return;
    case vxMessage::MyNick:
      handleMyNick(message);
      return;
    case vxMessage::Direction:
      handleDirection(message->getArg(0), message->getArg(1));
      return;
    case vxMessage::Supports:
      handleSupports(message);
      return;
    case vxMessage::Error:
      handlePeerError(message->getArg(0));
      return;
    default:
      break;
  }
  if (state & UPLOADER)
    handleUploader(message);
  else if (state & RECIEVER)
    handleReceiver(message);
}

// An extended peer hears our features, then our direction (when its nick
// came first, as it should), then our key.
void vxPeerConnection::handleLock(vxMessage* message) {
  const char* lock = message->getArg(0);
  if (!supportsSent && strncmp(lock, kExtendedLock, sizeof kExtendedLock - 1) == 0) {
    supportsSent = true;
    sendSupports();
  }
  peerLockSeen = true;
  sendPendingDirection();
  char* key = lockToKey(lock, static_cast<int>(strlen(lock)), vxHandshakeConstant);
  sendCommand(vxMessage::Key, key);
  kovFree(key);
}

void vxPeerConnection::sendSupports() {
  std::string features = "MiniSlots";
  if (ownXmlListPath != nullptr) features += " XmlBZList";
  if (!withoutAdcGet) features += " ADCGet TTHL TTHF";
  sendCommand(vxMessage::Supports, features.c_str());
}

// Features count only from a peer whose lock asked for the extended
// protocol (its lock comes before its "$Supports"); a plain peer gets the
// plain exchange whatever it sends.
void vxPeerConnection::handleSupports(vxMessage* message) {
  if (supportsSent) peerFeatures = featureBitsOf(message->getArg(0));
  if (withoutAdcGet) peerFeatures &= ~kAdcFeatures;
}

void vxPeerConnection::handleKey(vxMessage* message) {
  const char* key = message->getArg(0);
  if (strlen(key) > kMaxKeyLength) {
    giveBack();
    abort("Key was longer than our lock allows");
    return;
  }
  char* lock = keyToLock(key, vxHandshakeConstant);
  bool matches = loginkey != nullptr && streqv(lock, loginkey);
  kovFree(lock);
  if (!matches) {
    giveBack();
    abort("Their key didn't match");
    return;
  }
  keyVerified = true;
  // A direction that came before the key is settled now.
  if (pendingDirection != nullptr) {
    char* direction = pendingDirection;
    char* number = pendingNumber;
    pendingDirection = nullptr;
    pendingNumber = nullptr;
    handleDirection(direction, number);
    kovFree(direction);
    kovFree(number);
  }
}

void vxPeerConnection::handleMyNick(vxMessage* message) {
  if (peerUser != nullptr) {
    puts("Ignoring a second $MyNick");
    return;
  }
  const char* nick = message->getArg(0);
  peerUser = new vxUser(nick);
  if (outgoing && (socket->getState() & kovSocket::CONNECTED)) {
    char* host = socket->remoteAddress();
    kovAddress address(host, socket->remotePort());
    manager->rememberAddress(nick, address);
    kovFree(host);
  }
  myDesiredDirection = queue->directionFor(nick);
  // Before the peer's lock we cannot know whether "$Supports" must come
  // first; its lock sends the direction then.
  if (peerLockSeen) sendDirection();
}

void vxPeerConnection::sendPendingDirection() {
  if (myDesiredDirection != nullptr && !directionSent) sendDirection();
}

void vxPeerConnection::sendDirection() {
  directionSent = true;
  directionNumber = randomInRange(1, 9999);
  char* number = formatInt64(directionNumber, 10);
  sendCommand(vxMessage::Direction, myDesiredDirection, number);
  kovFree(number);
}

void vxPeerConnection::handleDirection(const char* theirs, const char* number) {
  if (myDesiredDirection == nullptr) {
    abort(
        "They sent their direction before I prepaired mine, which means they didn't send their "
        "name first");
    return;
  }
  if (state & (UPLOADER | RECIEVER)) {
    puts("Ignoring a $Direction after the roles were settled");
    return;
  }
  if (!keyVerified) {
    // Roles are only given to a peer that has answered our lock.
    if (pendingDirection != nullptr) kovFree(pendingDirection);
    if (pendingNumber != nullptr) kovFree(pendingNumber);
    pendingDirection = copyString(theirs);
    pendingNumber = copyString(number);
    return;
  }
  // A peer that answered our lock without sending its own still learns our
  // direction before the roles are settled.
  sendPendingDirection();
  if (streqv(theirs, myDesiredDirection)) {
    int64_t n = parseInt64(number, 10);
    if (directionNumber == n) {
      sendDirection();
      return;
    }
    if (directionNumber < n) {
      bool lostDownload = streqv(myDesiredDirection, "Download");
      const char* other = lostDownload ? "Upload" : "Download";
      kovFree(myDesiredDirection);
      myDesiredDirection = copyString(other);
      // The higher number downloads here; ours is asked for on a new
      // connection at once.
      if (lostDownload) manager->askAgainFor(peerUser->getNick());
    }
  }
  if (streqv(myDesiredDirection, "Upload")) {
    state |= UPLOADER;
    askedNothingSinceMs = peerClockMs();
    // An ADCGet peer may fetch lists and small files on a mini-slot, so its
    // requests decide whether it needs a slot.
    if (!(peerFeatures & ADCGet) && !takeSlotFor(false)) {
      sendCommand(vxMessage::MaxedOut);
      abort("I Have No Free Slots");
      return;
    }
    state |= IDLE;
  } else {
    state |= RECIEVER;
    manager->downloadSettled(peerUser->getNick());
    initiateTransfer();
  }
}

// The uploading side.

// Whether a request may be served: on a mini-slot, on the slot this
// connection holds, or on a free one that it takes now and keeps.
bool vxPeerConnection::takeSlotFor(bool mini) {
  if (mini || holdsSlot) return true;
  if (manager->noFreeSlotFor(this)) return false;
  holdsSlot = true;
  return true;
}

bool vxPeerConnection::usesUploadSlot() const { return !dead && (state & UPLOADER) && holdsSlot; }

void vxPeerConnection::handleUploader(vxMessage* message) {
  switch (message->getType()) {
    case vxMessage::GetListLen:
      handleGetListLen();
      return;
    case vxMessage::Get:
      handleGet(message);
      return;
    case vxMessage::ADCGET:
      handleAdcGet(message);
      return;
    case vxMessage::Send:
      if (state & SENDING) {
        sendRequested = true;
        fillSendQueue(0);
      }
      return;
    default:
      return;
  }
}

void vxPeerConnection::handleGetListLen() {
  if (cList != nullptr) kovFree(cList);
  cList = ownListFile();
  sendNumber(vxMessage::ListLen, cList != nullptr ? kovFileLength(cList) : 0);
}

char* vxPeerConnection::ownListFile() {
  return ownListPath != nullptr ? copyString(ownListPath) : nullptr;
}

void vxPeerConnection::handleGet(vxMessage* message) {
  const char* remotePath = message->getArg(0);
  printf("Arg[0] == %s\n", remotePath);
  // A new request replaces one still being sent.
  if (state & SENDING) finishUpload();
  char* localPath = nullptr;
  // XmlBZList: a peer without ADCGet asks for the XML list by "$Get".
  bool isXmlList = streqv(remotePath, vxAdcRequest::kXmlListName);
  bool isList = isXmlList || streqv(remotePath, plainListName());
  if (isXmlList) {
    if (ownXmlListPath != nullptr) localPath = copyString(ownXmlListPath);
  } else if (isList) {
    if (cList == nullptr) cList = ownListFile();
    if (cList != nullptr) localPath = copyString(cList);
  } else {
    int64_t listedSize = 0;
    if (!sharedFileForPath(remotePath, &localPath, &listedSize)) localPath = nullptr;
  }
  const char* positionText = message->getArg(1);
  int64_t position = 0;
  if (!readDecimal(positionText, &position)) position = 0;
  int64_t length = 0;
  kovFile* file =
      localPath != nullptr && position >= 1 ? openForUpload(localPath, &length) : nullptr;
  if (file != nullptr && position - 1 > length) {
    ::closeFile(file);
    file = nullptr;
  }
  if (file != nullptr && !takeSlotFor(isList || length < kMiniSlotBytes)) {
    ::closeFile(file);
    kovFree(localPath);
    sendCommand(vxMessage::MaxedOut);
    abort("I Have No Free Slots");
    return;
  }
  if (file != nullptr) {
    sendNumber(vxMessage::FileLength, length);
    beginUpload(file, localPath, position - 1, length);
  } else {
    if (localPath != nullptr)
      puts("peer asked for a file that doesn't exists anymore, but probably used to.");
    else
      puts("peer asked for a file out of a directory that isn't shared anymore.");
    sendCommand(vxMessage::Error, kNoSuchFile);
    abort(kNoSuchFile);
  }
  if (localPath != nullptr) kovFree(localPath);
}

// The file opened for reading, with its length; null for anything that is
// not a readable regular file.
kovFile* vxPeerConnection::openForUpload(const char* localPath, int64_t* length) {
  if (!kovFileExists(localPath) || dirExists(localPath)) return nullptr;
  kovFile* file = openFile(localPath, kovRead);
  if (file->fd < 0) {
    ::closeFile(file);
    return nullptr;
  }
  *length = fileLength(file);
  if (*length < 0) {
    ::closeFile(file);
    return nullptr;
  }
  return file;
}

// Sends the file's bytes from start up to end, reading at the transfer's
// position (so the file's own offset does not matter).
void vxPeerConnection::beginUpload(kovFile* file, const char* localPath, int64_t start,
                                   int64_t end) {
  curTransfer.fp = file;
  curTransfer.position = start;
  curTransfer.startPosition = start;
  curTransfer.startTime = nowSeconds();
  curTransfer.startMs = peerClockMs();
  curTransfer.size = end;
  state |= SENDING;
  state &= ~IDLE;
  sendRequested = false;
  currentFile = new vxQueuedFile(peerUser->getNick(), "", end, 0, localPath);
}

// "$ADCGET file <identifier> <start> <bytes>": the answer "$ADCSND" with
// the same fields, the byte count made exact, and the bytes right after it.
// A request we do not serve gets "$Error" and leaves the connection open for
// the next one.
void vxPeerConnection::handleAdcGet(vxMessage* message) {
  if (state & SENDING) finishUpload();
  vxAdcRequest request(message->getArg(0));
  bool leaves = request.isValid() && request.getKind() == vxAdcRequest::Tthl;
  if (!request.isValid() || (request.getKind() != vxAdcRequest::File && !leaves)) {
    refuseAdc(kNotAvailable);
    return;
  }
  // A flag changes what the bytes mean (ZL1: compressed); we speak none.
  if (request.flagCount() > 0) {
    refuseAdc(kNoCompression);
    return;
  }
  if (leaves) {
    sendLeaves(request);
    return;
  }
  bool isList = false;
  char* localPath = localPathForAdc(request.getIdentifier(), &isList);
  int64_t length = 0;
  kovFile* file = localPath != nullptr ? openForUpload(localPath, &length) : nullptr;
  int64_t start = request.getStart();
  int64_t count = request.getBytes() == -1 ? length - start : request.getBytes();
  if (file != nullptr && (start > length || count < 0 || count > length - start)) {
    ::closeFile(file);
    file = nullptr;
  }
  if (file == nullptr) {
    if (localPath != nullptr) kovFree(localPath);
    refuseAdc(kNotAvailable);
    return;
  }
  if (!takeSlotFor(isList || length < kMiniSlotBytes)) {
    ::closeFile(file);
    kovFree(localPath);
    sendCommand(vxMessage::MaxedOut);
    abort("I Have No Free Slots");
    return;
  }
  vxAdcRequest answer(vxAdcRequest::File, request.getIdentifier(), start, count);
  sendCommand(vxMessage::ADCSND, answer.toString());
  beginUpload(file, localPath, start, start + count);
  kovFree(localPath);
  sendRequested = true;
  fillSendQueue(0);
}

// What an identifier names: our XML list, a hashed file, or a file under
// the XML list's path. Only what the current lists name is found. A new
// text, or null.
char* vxPeerConnection::localPathForAdc(const char* identifier, bool* isList) {
  if (streqv(identifier, vxAdcRequest::kXmlListName)) {
    *isList = true;
    return ownXmlListPath != nullptr ? copyString(ownXmlListPath) : nullptr;
  }
  if (strncmp(identifier, "TTH/", 4) == 0) return sharedFileWithHash(identifier + 4);
  char* localPath = nullptr;
  int64_t listedSize = 0;
  if (sharedFileForListPath(identifier, &localPath, &listedSize)) return localPath;
  return nullptr;
}

// "$ADCGET tthl TTH/<hash> <start> <bytes>": the kept level of a listed
// file's hash tree, answered at once and without a slot (it is at most
// vxTigerTree::maxKeptLevelBytes).
void vxPeerConnection::sendLeaves(vxAdcRequest& request) {
  std::vector<uint8_t> nodes;
  const char* identifier = request.getIdentifier();
  if (!request.isHashIdentifier() || !sharedLeavesForHash(identifier + 4, &nodes)) {
    refuseAdc(kNotAvailable);
    return;
  }
  int64_t length = static_cast<int64_t>(nodes.size());
  int64_t start = request.getStart();
  int64_t count = request.getBytes() == -1 ? length - start : request.getBytes();
  if (start > length || count < 0 || count > length - start) {
    refuseAdc(kNotAvailable);
    return;
  }
  vxAdcRequest answer(vxAdcRequest::Tthl, identifier, start, count);
  sendCommand(vxMessage::ADCSND, answer.toString());
  if (!dead && count > 0)
    socket->send(reinterpret_cast<const char*>(nodes.data()) + start, static_cast<int>(count));
  state |= IDLE;
  askedNothingSinceMs = peerClockMs();
}

void vxPeerConnection::refuseAdc(const char* reason) {
  printf("Refusing the request: %s\n", reason);
  sendCommand(vxMessage::Error, reason);
  state |= IDLE;
  askedNothingSinceMs = peerClockMs();
}

// Tops the socket's queue up: one chunk under a cap, large pieces without.
void vxPeerConnection::fillSendQueue(int stillQueued) {
  if (manager->uploadCap() > 0) {
    if (stillQueued <= kChunkSize - 1) sendNextChunk();
    return;
  }
  // The answer's header goes out of the queue first; the socket's dataSent
  // comes back here once the queue is empty, and the file follows directly.
  if (useSendfile) {
    if (!socket->hasQueuedBytes()) sendFileDirect();
    return;
  }
  if (stillQueued >= kBulkQueueLow) return;
  int queued = stillQueued;
  while (!dead && (state & SENDING) && queued < kBulkQueueHigh) {
    int sent = sendPiece(kBulkPiece);
    if (sent <= 0) break;
    queued += sent;
  }
}

// Without a cap and with nothing queued on the socket, the file goes from
// the page cache to the socket without a copy through our buffers; the bytes
// on the wire are the same. Stops when the socket would block or after
// kSendfileBudget bytes, so that one poll does not starve the others.
void vxPeerConnection::sendFileDirect() {
  int64_t budget = kSendfileBudget;
  while (!dead && (state & SENDING) && budget > 0 && curTransfer.position < curTransfer.size) {
    int64_t left = curTransfer.size - curTransfer.position;
    size_t wanted = static_cast<size_t>(left < kSendfilePiece ? left : kSendfilePiece);
    off_t offset = static_cast<off_t>(curTransfer.position);
    ssize_t sent = sendfile(socket->descriptor(), curTransfer.fp->fd, &offset, wanted);
    int error = errno;
    if (sent > 0) {
      curTransfer.position += sent;
      budget -= sent;
      idleTicks = 0;
      continue;
    }
    if (sent < 0 && error == EINTR) continue;
    if (sent < 0 && (error == EAGAIN || error == EWOULDBLOCK)) return;
    if (sent < 0 && (error == EINVAL || error == ENOSYS)) {
      // This file or socket cannot do it: read and queue instead.
      useSendfile = false;
      fillSendQueue(0);
      return;
    }
    if (sent == 0) {
      abort("read less than 1 byte from sending file\n");
      return;
    }
    char* reason = concat("Socket Error: ", strerror(error));
    abort(reason);
    kovFree(reason);
    return;
  }
  if (!dead && (state & SENDING) && curTransfer.position == curTransfer.size) finishUpload();
}

void vxPeerConnection::sendNextChunk() {
  int64_t left = curTransfer.size - curTransfer.position;
  int chunk = left < kChunkSize ? static_cast<int>(left) : kChunkSize;
  int64_t cap = manager->uploadCap();
  if (cap > 0) {
    int64_t headroom = (cap - getBps()) / 2;
    if (headroom > 0 && headroom < chunk) chunk = headroom;
    if (aheadOfCap(cap)) return;
  }
  if (chunk <= 0) {
    printf("read %i\n", chunk);
    if (curTransfer.position == curTransfer.size) finishUpload();
    return;
  }
  sendPiece(chunk);
}

// Whether this upload has already sent what the cap allows since it began
// (a chunk of slack), so that the socket's large send phase cannot carry it
// past the cap between two rate readings.
bool vxPeerConnection::aheadOfCap(int64_t cap) {
  int64_t elapsedMs = peerClockMs() - curTransfer.startMs;
  int64_t allowed = cap * elapsedMs / 1000 + kChunkSize;
  return curTransfer.position - curTransfer.startPosition >= allowed;
}

// Reads up to `most` bytes of the file and queues them; finishes the upload
// at the end of the file. Returns the bytes queued, or -1 after an abort.
int vxPeerConnection::sendPiece(int most) {
  int64_t left = curTransfer.size - curTransfer.position;
  int wanted = left < most ? static_cast<int>(left) : most;
  if (wanted <= 0) {
    finishUpload();
    return 0;
  }
  if (readBuffer == nullptr) {
    readBufferSize = most > kChunkSize ? most : kChunkSize;
    readBuffer = static_cast<char*>(kovAlloc(readBufferSize));
  } else if (readBufferSize < most) {
    kovFree(readBuffer);
    readBufferSize = most;
    readBuffer = static_cast<char*>(kovAlloc(readBufferSize));
  }
  // Read at the transfer's position: a direct send does not move the file's
  // own offset.
  ssize_t got = pread(curTransfer.fp->fd, readBuffer, wanted, curTransfer.position);
  if (got < 1) {
    abort("read less than 1 byte from sending file\n");
    return -1;
  }
  curTransfer.position += got;
  socket->send(readBuffer, static_cast<int>(got));
  if (curTransfer.position == curTransfer.size) finishUpload();
  return static_cast<int>(got);
}

void vxPeerConnection::finishUpload() {
  closeFile();
  delete currentFile;
  currentFile = nullptr;
  state &= ~SENDING;
  state |= IDLE;
  sendRequested = false;
  askedNothingSinceMs = peerClockMs();
}

// The downloading side.

void vxPeerConnection::handleReceiver(vxMessage* message) {
  switch (message->getType()) {
    case vxMessage::ListLen:
      handleListLen(message);
      return;
    case vxMessage::FileLength:
      handleFileLength(message);
      return;
    case vxMessage::ADCSND:
      handleAdcSnd(message);
      return;
    case vxMessage::MaxedOut:
      handleMaxedOut();
      return;
    default:
      return;
  }
}

void vxPeerConnection::handleListLen(vxMessage* message) {
  // Only an answer to our own "$GetListLen".
  if (currentFile == nullptr || !currentFile->isFileList() || !awaitingListLength) return;
  awaitingListLength = false;
  const char* digits = message->getArg(0);
  int64_t length = 0;
  if (!readDecimal(digits, &length)) {
    failDownload("They sent a bad list length", false);
    return;
  }
  const char* cached = currentFile->getLocalPath();
  if (kovFileExists(cached) && length == kovFileLength(cached)) {
    puts("Using cached list");
    state |= LIST_TRANSFER;
    recieveComplete();
    return;
  }
  if (!deleteFile(cached) && kovFileExists(cached)) {
    currentFile->setLocalPath(kovOwned<char>(secondName(cached)));
  }
  curTransfer.startPosition = 0;
  curTransfer.position = 0;
  requestCurrentFile();
}

void vxPeerConnection::requestCurrentFile() {
  kovOwned<char> position(formatInt64(curTransfer.position + 1, 10));
  // A list is asked for under the name configured now.
  const char* remotePath =
      currentFile->isFileList() ? plainListName() : currentFile->getRemotePath();
  sendCommand(vxMessage::Get, remotePath, position);
  awaitingFileLength = true;
}

void vxPeerConnection::requestXmlList() {
  currentFile->setLocalPath(kovOwned<char>(cachedListPath(peerUser->getNick(), ".xml.bz2")));
  curTransfer.startPosition = 0;
  curTransfer.position = 0;
  if (peerFeatures & ADCGet) {
    requestByAdc(vxAdcRequest::kXmlListName, 0);
    return;
  }
  sendCommand(vxMessage::Get, vxAdcRequest::kXmlListName, "1");
  awaitingFileLength = true;
}

void vxPeerConnection::requestByAdc(const char* identifier, int64_t start) {
  requestByAdc(vxAdcRequest::File, identifier, start);
}

void vxPeerConnection::requestByAdc(int32_t kind, const char* identifier, int64_t start) {
  vxAdcRequest request(static_cast<vxAdcRequest::Kind>(kind), identifier, start, -1);
  sendCommand(vxMessage::ADCGET, request.toString());
  requestedIdentifier.reset(copyString(identifier));
  awaitingAdcAnswer = true;
}

// A length that is not a plain decimal (or overflows) must never read as a
// finished empty file.
void vxPeerConnection::handleFileLength(vxMessage* message) {
  if (currentFile == nullptr || !awaitingFileLength) return;
  awaitingFileLength = false;
  const char* digits = message->getArg(0);
  int64_t length = 0;
  if (!readDecimal(digits, &length)) {
    failDownload("They sent a bad file length", false);
    return;
  }
  beginReceiving(length, true);
}

// The answer must name what we asked for, from where we asked, with an exact
// count; its bytes follow at once.
void vxPeerConnection::handleAdcSnd(vxMessage* message) {
  if (currentFile == nullptr || !awaitingAdcAnswer) return;
  awaitingAdcAnswer = false;
  vxAdcRequest answer(message->getArg(0));
  int64_t start = answer.getStart();
  int64_t count = answer.getBytes();
  vxAdcRequest::Kind kind = receivingLeaves ? vxAdcRequest::Tthl : vxAdcRequest::File;
  bool asked = answer.isValid() && answer.getKind() == kind && answer.flagCount() == 0 &&
               streqv(answer.getIdentifier(), requestedIdentifier) &&
               start == curTransfer.startPosition && count >= 0 && count <= INT64_MAX - start;
  // Leaves come whole; checked data must end where the hashed file does.
  if (asked && receivingLeaves) asked = start == 0 && count > 0 && count <= kMaxLeafBytes;
  if (asked && !receivingLeaves && segments != nullptr)
    asked = start + count == segmentPiece.end;
  else if (asked && !receivingLeaves && verifier != nullptr)
    asked = start + count == currentFile->getSize();
  if (!asked) {
    giveBack();
    abort("They answered with something we did not ask for");
    return;
  }
  if (receivingLeaves) {
    curTransfer.position = 0;
    curTransfer.size = count;
    leafData.clear();
    state |= RECEIVING;
    return;
  }
  beginReceiving(start + count, false);
}

// The remote length (plain) or the end of the piece on its way (ADCSND):
// open the local file at the resume position and take the data.
void vxPeerConnection::beginReceiving(int64_t size, bool askForData) {
  if (curTransfer.fp != nullptr) {
    // Only a confused peer gets here: drop the connection, keep the file.
    giveBack();
    abort("They sent a second file length");
    return;
  }
  curTransfer.size = size;
  curTransfer.startTime = nowSeconds();
  curTransfer.startMs = peerClockMs();
  if (curTransfer.size < 0) {
    giveBack();
    abort("They sent a negative file length");
    return;
  }
  if (currentFile->isFileList() && curTransfer.size > kMaxListBytes) {
    refuseList();
    return;
  }
  if (curTransfer.position > curTransfer.size) {
    failDownload("The remote file is shorter than the resume point", true);
    return;
  }
  // A downloaded file is the user's, a received list the profile's.
  int mode = currentFile->isFileList() ? 0 : kovUmaskMode;
  kovFile* file = openFile(currentFile->getLocalPath(), kovWrite | kovCreate | mode);
  if (file->fd < 0 || seek(file, curTransfer.startPosition) != curTransfer.startPosition) {
    int code = errno;
    ::closeFile(file);
    writeFailed(code);
    return;
  }
  curTransfer.fp = file;
  state |= RECEIVING;
  if (currentFile->isFileList()) state |= LIST_TRANSFER;
  if (askForData) sendCommand(vxMessage::Send);
  if (curTransfer.position == curTransfer.size) completeFile();
}

// A list past the bound is not taken, and not asked for again from this
// connection: the request leaves the queue, and the user sees why.
void vxPeerConnection::refuseList() {
  printf("Refusing a file list of %lld bytes\n", static_cast<long long>(curTransfer.size));
  queue->finish(currentFile);
  currentFile = nullptr;
  manager->addMessageRow(this, "File list too large");
  abort("The file list is too large");
}

void vxPeerConnection::handleMaxedOut() {
  if (currentFile != nullptr) {
    queue->requeue(currentFile);
    currentFile = nullptr;
  }
  manager->addMessageRow(this, "No Free Slots");
  abort("They don't have any free slots");
}

// "$Error" while we fetch a file: the peer will not give it, for the reason
// its text says, so the file waits, held with that text, until the user
// asks for it again. Nothing more goes over this connection (the peer may
// refuse the connection rather than the file); the user's other files are
// asked for at once on a new one.
void vxPeerConnection::handlePeerError(const char* text) {
  if ((state & RECIEVER) && currentFile != nullptr) {
    failDownload(text[0] != '\0' ? text : kNotAvailableReason, true);
    manager->askAgainFor(peerUser->getNick());
    return;
  }
  giveBack();
  abort((std::string("They reported an error: ") + text).c_str());
}

void vxPeerConnection::initiateTransfer() {
  kovAssert(state & RECIEVER);
  puts("initiateTransfer()");
  const char* nick = peerUser->getNick();
  if (!queue->hasFiles(nick)) {
    abort("No Files Left");
    return;
  }
  currentFile = queue->takeNext(nick);
  if (fileListOpen && currentFile->isFileList()) {
    puts("File List Already open and read a file list from queue");
    if (!queue->hasFiles(nick)) {
      queue->requeue(currentFile);
      currentFile = nullptr;
      // Until the queue changes or the window closes, taking the request
      // again would only give it back again, on every poll. Idle, so that
      // the next poll after either takes it up.
      deferredAtCount = queue->countFiles();
      state |= IDLE;
      return;
    }
    vxQueuedFile* list = currentFile;
    currentFile = queue->takeNext(nick);
    queue->requeue(list);
  }
  state &= ~IDLE;
  bool byAdc = (peerFeatures & ADCGet) != 0;
  requestedIdentifier.reset();
  if (currentFile->isFileList()) {
    if (peerFeatures & XmlBZList) {
      requestXmlList();
      return;
    }
    // A request given back after an XML attempt names that cache.
    currentFile->setLocalPath(kovOwned<char>(cachedListPath(peerUser->getNick(), ".vxlst")));
    if (kovFileExists(currentFile->getLocalPath())) {
      sendCommand(vxMessage::GetListLen);
      awaitingListLength = true;
      return;
    }
  }
  leaveSources();
  verifier.reset();
  badBlocks = 0;
  discarding = false;
  bool canShare =
      byAdc && (peerFeatures & TTHL) && (peerFeatures & TTHF) && !currentFile->isFileList();
  if (canShare && joinSources()) return;
  // Another source writes the file outside any shared plan (or at another
  // size): this one waits until it is done.
  if (!currentFile->isFileList() && queue->otherSourcesInProgress(currentFile) > 0) {
    leaveToOtherSources();
    return;
  }
  keptLength =
      kovFileExists(currentFile->getLocalPath()) ? kovFileLength(currentFile->getLocalPath()) : 0;
  int64_t start = keptLength - kResumeOverlap;
  if (start < 0) start = 0;
  curTransfer.startPosition = start;
  curTransfer.position = start;
  if (byAdc && !currentFile->isFileList()) {
    if ((peerFeatures & TTHL) && startVerifying()) {
      requestLeaves();
      return;
    }
    requestFileData();
    return;
  }
  requestCurrentFile();
}

// A hashed file from a peer that serves leaves is checked block by block.
bool vxPeerConnection::startVerifying() {
  vxTigerTree::Hash root;
  const char* hash = currentFile->getHash();
  if (hash == nullptr || !hashFromBase32(hash, &root) || currentFile->getSize() < 0) return false;
  verifier = std::make_unique<vxTreeVerifier>(root, currentFile->getSize());
  return true;
}

void vxPeerConnection::requestLeaves() {
  requestByAdc(vxAdcRequest::Tthl, kovOwned<char>(concat("TTH/", currentFile->getHash())), 0);
  receivingLeaves = true;
  curTransfer.startPosition = 0;
  curTransfer.position = 0;
}

// Leaves that lead to the root are the measure of every block from now on;
// others mean the peer has another file under that hash: it is not asked
// again until the file is queued anew. Leaves that lead to the root but fit
// no level of this source's size prove that size wrong: the source goes,
// and the file stays with the sources that gave another size.
void vxPeerConnection::leavesReceived() {
  state &= ~RECEIVING;
  receivingLeaves = false;
  bool usable = verifier->setLevel(leafData.data(), leafData.size());
  bool wrongSize = !usable && verifier->leadsToRoot(leafData.data(), leafData.size());
  leafData.clear();
  if (wrongSize) {
    dropSourceOfWrongSize();
    return;
  }
  if (!usable) {
    manager->addMessageRow(this, "Hash leaves do not match the file's hash");
    failDownload("The peer's hash leaves do not match the file's hash", true);
    return;
  }
  if (segments != nullptr) {
    segmentLeavesReady();
    return;
  }
  // A kept part counts only as far as it matches the leaves; it is hashed
  // on the workers with the leaves' block size. Without them the data is
  // fetched from the file's start.
  if (keptLength > 0 &&
      manager->hashForConnection(this, currentFile->getLocalPath(), verifier->blockSize())) {
    hashWait = HashWait::keptPart;
    return;
  }
  curTransfer.startPosition = 0;
  curTransfer.position = 0;
  requestFileData();
}

void vxPeerConnection::dropSourceOfWrongSize() {
  std::string reason = std::string(peerUser->getNick()) + " gave " + currentFile->getLocalPath() +
                       " a size that does not match its hash";
  manager->addMessageRow(this, "The size given does not match the file's hash");
  leaveSources();
  verifier.reset();
  queue->dropSourcesOfSize(currentFile, reason.c_str());
  currentFile = nullptr;
  moveToNextFile();
}

void vxPeerConnection::hashReady(vxHasher::Result& result) {
  HashWait wait = hashWait;
  hashWait = HashWait::none;
  if (dead || currentFile == nullptr || !(state & RECIEVER)) return;
  if (wait == HashWait::keptPart) resumeFromKept(result);
  if (wait == HashWait::wholeFile) completeAfterHashing(result);
  if (wait == HashWait::keptSegments) keptSegmentsHashed(result);
}

// Resumes at the end of the leading blocks that match (a block boundary).
void vxPeerConnection::resumeFromKept(vxHasher::Result& result) {
  int64_t verified = 0;
  if (result.hashed && result.blockSize == verifier->blockSize())
    verified = verifier->acceptKept(result.nodes.data(),
                                    result.nodes.size() / vxTigerTree::hashBytes, result.size);
  printf("Kept part of %s: %lld of %lld bytes match the hash\n", currentFile->getLocalPath(),
         static_cast<long long>(verified), static_cast<long long>(result.size));
  curTransfer.startPosition = verified;
  curTransfer.position = verified;
  requestFileData();
}

// Several sources of one hashed file.

// A hashed file that other nicks offer too is fetched in ranges shared
// with their connections, each checked against the leaves.
bool vxPeerConnection::joinSources() {
  if (currentFile->getHash() == nullptr || currentFile->getSize() <= 0 ||
      queue->otherSources(currentFile) == 0 || !startVerifying())
    return false;
  segments = manager->segmentMapFor(currentFile->getLocalPath(), currentFile->getSize());
  // A source in progress that is not in the plan fetches the file alone.
  bool aloneElsewhere = segments->members() == 0 && queue->otherSourcesInProgress(currentFile) > 0;
  if (aloneElsewhere || !segments->join(this)) {
    segments.reset();
    verifier.reset();
    leaveToOtherSources();
    return true;
  }
  if (segments->hasLevel()) {
    takeSegment();
    return true;
  }
  requestLeaves();
  return true;
}

// The file stays queued for this nick; the sources busy with it now either
// finish it, and the record goes, or leave it to be taken again.
void vxPeerConnection::leaveToOtherSources() {
  queue->requeue(currentFile);
  currentFile = nullptr;
  abort("Other sources fetch the file");
}

void vxPeerConnection::leaveSources() {
  waitingForSegment = false;
  segmentPiece.block.reset();
  if (segments == nullptr) return;
  segments->leave(this);
  segments.reset();
}

// The first leaves in become the plan's; a partial file from before is
// hashed with their block size so that every block that matches is kept.
void vxPeerConnection::segmentLeavesReady() {
  if (!segments->hasLevel()) {
    segments->setLevel(verifier->blockSize(), verifier->level());
    const char* local = currentFile->getLocalPath();
    if (kovFileExists(local) && kovFileLength(local) > 0 &&
        manager->hashForConnection(this, local, segments->blockSize())) {
      segments->beginKeptCheck(this);
      hashWait = HashWait::keptSegments;
      return;
    }
  }
  takeSegment();
}

void vxPeerConnection::keptSegmentsHashed(vxHasher::Result& result) {
  bool usable = result.hashed && result.blockSize == segments->blockSize();
  int64_t kept =
      usable ? segments->acceptKept(result.nodes.data(),
                                    result.nodes.size() / vxTigerTree::hashBytes, result.size)
             : segments->acceptKept(nullptr, 0, 0);
  printf("Kept part of %s: %lld bytes match the hash\n", currentFile->getLocalPath(),
         static_cast<long long>(kept));
  takeSegment();
}

// Asks for the next free range; with none free, waits a poll and looks
// again (another source may give one back, or finish the file).
void vxPeerConnection::takeSegment() {
  if (segments->complete()) {
    if (segments->claimCompletion())
      completeSegmented();
    else
      otherSourceCompleted();
    return;
  }
  vxSegmentMap::Range range;
  if (!segments->take(this, peerUser->getNick(), &range)) {
    waitingForSegment = true;
    idleTicks = 0;
    return;
  }
  segments->startPiece(range, &segmentPiece);
  curTransfer.startPosition = range.start;
  curTransfer.position = range.start;
  kovOwned<char> identifier(concat("TTH/", currentFile->getHash()));
  vxAdcRequest request(vxAdcRequest::File, identifier, range.start, range.length);
  sendCommand(vxMessage::ADCGET, request.toString());
  requestedIdentifier.reset(copyString(identifier));
  awaitingAdcAnswer = true;
}

void vxPeerConnection::segmentEnded() {
  state &= ~RECEIVING;
  closeFile();
  if (discarding) {
    discarding = false;
    if (badBlocks >= kMaxBadBlocks) {
      failDownload("The peer sent data that does not match the file's hash", true);
      return;
    }
  }
  takeSegment();
}

// Every block matched its leaf, so the file is the one the hash names.
void vxPeerConnection::completeSegmented() {
  puts("***TRANSFER COMPLETE***");
  curTransfer.size = currentFile->getSize();
  const char* local = currentFile->getLocalPath();
  // A partial file from before may have been longer.
  if (kovFileExists(local) && kovFileLength(local) > curTransfer.size &&
      truncate(local, curTransfer.size) != 0)
    perror("truncate");
  verifier.reset();
  std::string problem = completionProblem();
  if (!problem.empty()) {
    manager->addMessageRow(this, problem.c_str());
    failDownload(problem, false);
    return;
  }
  finishDownload(getBps());
}

// Another connection completed the file this one was fetching with it.
void vxPeerConnection::otherSourceCompleted() {
  closeFile();
  leaveSources();
  verifier.reset();
  queue->finish(currentFile);
  currentFile = nullptr;
  moveToNextFile();
}

// By hash when the file has one and the peer takes hashes for files (TTHF),
// else under the XML list's path.
void vxPeerConnection::requestFileData() {
  const char* hash = (peerFeatures & TTHF) ? currentFile->getHash() : nullptr;
  kovOwned<char> identifier(hash != nullptr ? concat("TTH/", hash)
                                            : xmlListPathOf(currentFile->getRemotePath()));
  requestByAdc(identifier, curTransfer.startPosition);
}

// Takes the next bytes of the answer on its way (up to its end): leaves go
// to memory, file data to the file and, when checked, to the verifier; the
// rest of an answer after a bad block is dropped. The number of bytes used,
// or -1 once the download has failed.
int vxPeerConnection::takeFileBytes(const char* data, int length) {
  int64_t left = curTransfer.size - curTransfer.position;
  int piece = left < length ? static_cast<int>(left) : length;
  if (receivingLeaves) {
    leafData.insert(leafData.end(), data, data + piece);
  } else if (!discarding) {
    if (!writeAll(data, piece)) return -1;
    if (segments != nullptr) {
      if (segments->receive(&segmentPiece, this, peerUser->getNick(),
                            reinterpret_cast<const uint8_t*>(data),
                            static_cast<size_t>(piece)) == vxSegmentMap::Outcome::bad)
        discardBadBlock();
    } else if (verifier != nullptr && verifier->hasLevel() &&
               verifier->receive(reinterpret_cast<const uint8_t*>(data),
                                 static_cast<size_t>(piece)) == vxTreeVerifier::Outcome::bad)
      discardBadBlock();
  }
  curTransfer.position += piece;
  return piece;
}

bool vxPeerConnection::writeAll(const char* data, int length) {
  int done = 0;
  while (done < length) {
    int written = writeBytes(curTransfer.fp, data + done, length - done);
    if (written <= 0) {
      writeFailed(written < 0 ? errno : ENOSPC);
      return false;
    }
    done += written;
  }
  return true;
}

// A block that does not match its leaf: the file is cut back to the
// checked data, and what follows in this answer is dropped; the answer's
// end asks again from there.
void vxPeerConnection::discardBadBlock() {
  badBlocks++;
  int64_t verified = segments != nullptr ? segmentPiece.position : verifier->verifiedLength();
  printf("%s sent a block at %lld of %s that does not match its hash (%d of %d)\n",
         peerUser->getNick(), static_cast<long long>(verified), currentFile->getLocalPath(),
         badBlocks, kMaxBadBlocks);
  manager->addMessageRow(this, "Received data did not match the hash; fetching it again");
  // Other sources write past this point.
  if (segments == nullptr && ftruncate(curTransfer.fp->fd, verified) != 0) perror("ftruncate");
  closeFile();
  discarding = true;
}

void vxPeerConnection::pieceEnded() {
  if (receivingLeaves) {
    leavesReceived();
    return;
  }
  if (segments != nullptr) {
    segmentEnded();
    return;
  }
  if (!discarding) {
    completeFile();
    return;
  }
  state &= ~RECEIVING;
  discarding = false;
  if (badBlocks >= kMaxBadBlocks) {
    failDownload("The peer sent data that does not match the file's hash", true);
    return;
  }
  curTransfer.startPosition = verifier->verifiedLength();
  curTransfer.position = curTransfer.startPosition;
  requestFileData();
}

// Writes as much of a received block as belongs to the answer; the number
// of bytes used.
int vxPeerConnection::writeDirect(const char* data, int length) {
  int used = takeFileBytes(data, length);
  if (used < 0) return 0;
  if (curTransfer.position == curTransfer.size) pieceEnded();
  return used;
}

void vxPeerConnection::writeReceived() {
  while (inBuffer->bytesLeft() > 0 && curTransfer.position < curTransfer.size) {
    int used = takeFileBytes(inBuffer->readPointer(), inBuffer->maxRead());
    if (used < 0) return;
    inBuffer->consume(used);
  }
  if (curTransfer.position == curTransfer.size) pieceEnded();
}

// The local file cannot be written (folder gone, disk full, no
// permission): the file stays queued, and the user hears why.
void vxPeerConnection::writeFailed(int code) {
  std::string reason =
      std::string("Could not write ") + currentFile->getLocalPath() + ": " + strerror(code);
  manager->addMessageRow(this, reason.c_str());
  failDownload(reason, false);
}

// The file goes back to the waiting queue with the reason on its row, and
// the connection ends.
void vxPeerConnection::failDownload(const std::string& reason, bool hold) {
  closeFile();
  state &= ~(RECEIVING | LIST_TRANSFER);
  if ((state & RECIEVER) && currentFile != nullptr) {
    queue->requeueFailed(currentFile, reason.c_str(), hold);
    currentFile = nullptr;
  }
  abort(reason.c_str());
}

// The whole file is here. A local file that was longer than the remote one
// (an old partial file) is cut to the remote length, so no stale bytes stay
// behind the new content.
void vxPeerConnection::completeFile() {
  if (curTransfer.fp != nullptr && fileLength(curTransfer.fp) > curTransfer.size &&
      ftruncate(curTransfer.fp->fd, curTransfer.size) != 0)
    perror("ftruncate");
  closeFile();
  recieveComplete();
}

// What keeps a received file from counting as done, or "".
std::string vxPeerConnection::completionProblem() {
  const char* local = currentFile->getLocalPath();
  if (!kovFileExists(local) || kovFileLength(local) != curTransfer.size)
    return std::string("The downloaded file ") + local + " is missing or incomplete";
  if (verifier != nullptr && verifier->hasLevel() && !verifier->complete())
    return std::string("The downloaded file ") + local + " does not match its hash";
  return "";
}

void vxPeerConnection::recieveComplete() {
  int bps = getBps();
  puts("***TRANSFER COMPLETE***");
  state &= ~RECEIVING;
  const char* nick = peerUser->getNick();
  if (state & LIST_TRANSFER) {
    puts("fileListOpen = true because recieveComplete() with fiel list");
    // Open before the browser is handed the list: it may be closed again
    // (fileListClosed) before openReceivedList returns.
    fileListOpen = true;
    state &= ~LIST_TRANSFER;
    openReceivedList(currentFile->getLocalPath(), nick);
  } else {
    std::string problem = completionProblem();
    if (!problem.empty()) {
      manager->addMessageRow(this, problem.c_str());
      failDownload(problem, false);
      return;
    }
    // A hashed file whose blocks were not all checked against leaves is
    // hashed whole (on the workers) before it counts as done.
    bool provenByLeaves = verifier != nullptr && verifier->complete();
    if (currentFile->getHash() != nullptr && !provenByLeaves &&
        manager->hashForConnection(this, currentFile->getLocalPath(), 0)) {
      hashWait = HashWait::wholeFile;
      completionBps = bps;
      return;
    }
  }
  finishDownload(bps);
}

// The received file hashed whole: it completes when the root is the one it
// was asked for by, else it waits, held, with the reason on its row.
void vxPeerConnection::completeAfterHashing(vxHasher::Result& result) {
  vxTigerTree::Hash wanted;
  bool matches =
      result.hashed && hashFromBase32(currentFile->getHash(), &wanted) && result.root == wanted;
  if (!matches) {
    std::string problem = std::string("The downloaded file ") + currentFile->getLocalPath() +
                          " does not match its hash";
    manager->addMessageRow(this, problem.c_str());
    failDownload(problem, true);
    return;
  }
  finishDownload(completionBps);
}

// Lists open in the browser; files move to the completed folder, and a
// move that fails keeps the file queued.
void vxPeerConnection::finishDownload(int bps) {
  if (!currentFile->isFileList()) {
    std::string problem;
    bool done = manager->completeDownload(currentFile, peerUser, bps, true, &problem);
    verifier.reset();
    if (!done) {
      if (problem.empty()) problem = "Could not complete the download";
      manager->addMessageRow(this, problem.c_str());
      failDownload(problem, false);
      return;
    }
  }
  if (!currentFile->isFileList()) queue->dropOtherSources(currentFile);
  queue->finish(currentFile);
  currentFile = nullptr;
  leaveSources();
  moveToNextFile();
}

void vxPeerConnection::moveToNextFile() {
  const char* nick = peerUser->getNick();
  // A closed browser may have ended the connection already.
  if (dead) return;
  if (queue->hasFiles(nick)) {
    initiateTransfer();
  } else if (fileListOpen) {
    state |= IDLE;
  } else {
    abort("Finished a transfer and no files in queue");
  }
}

void vxPeerConnection::fileListClosed() {
  kovAssert(state & RECIEVER);
  fileListOpen = false;
  // A list request that waited for this window may be taken now.
  deferredAtCount = -1;
  if (!queue->hasFiles(peerUser->getNick()) && !(state & RECEIVING))
    abort("Not transfering, no files in queue, and window closed");
}

// Ending.

void vxPeerConnection::giveBack() {
  if (!(state & RECIEVER) || currentFile == nullptr) return;
  closeFile();
  queue->requeue(currentFile);
  currentFile = nullptr;
}

void vxPeerConnection::abort(const char* reason) {
  printf("Peer Abort: %s\n", reason);
  dead = true;
  leaveSources();
  // A last "$Error" or "$MaxedOut" must reach the peer before the close; one
  // more poll writes what the socket takes (anything read is ignored now).
  if (socket->getState() == kovSocket::CONNECTED && socket->hasQueuedBytes()) socket->raiseEvent();
  socket->close();
}

void vxPeerConnection::closeFile() {
  if (curTransfer.fp == nullptr) return;
  ::closeFile(curTransfer.fp);
  curTransfer.fp = nullptr;
}

void vxPeerConnection::cancel(bool requeue, bool kill) {
  kovAssert(state & RECIEVER);
  printf("vxPeerConnection::cancel(bool requeue = %i, bool kill = %i)\n", requeue, kill);
  if (requeue && currentFile != nullptr) {
    closeFile();
    queue->requeue(currentFile);
    currentFile = nullptr;
  }
  if (!kill) kovAssert(false && "Cancel is not supported");
  shutDown();
  if (currentFile != nullptr) {
    closeFile();
    queue->finish(currentFile);
    currentFile = nullptr;
  }
}

void vxPeerConnection::shutDown() { abort("Shutting Down"); }

// Accessors.

int vxPeerConnection::getBps() {
  if (!(state & (SENDING | RECEIVING))) return 0;
  int64_t now = nowSeconds();
  if (now == curTransfer.startTime) return 0;
  int64_t rate = (curTransfer.position - curTransfer.startPosition) / (now - curTransfer.startTime);
  return static_cast<int>(rate);
}

int vxPeerConnection::getStatus() const {
  bool moving = (state & (SENDING | RECEIVING)) != 0;
  if (state & RECIEVER) return kRowStatusDownload | (moving ? 0 : kRowStatusIdle);
  if (state & UPLOADER) return kRowStatusUpload | (moving ? 0 : kRowStatusIdle);
  return 0;
}
