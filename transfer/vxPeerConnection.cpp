#include "vxPeerConnection.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "kovAddress.h"
#include "kovAlloc.h"
#include "kovBuffer.h"
#include "kovFiles.h"
#include "kovStrings.h"
#include "kovTlsSession.h"
#include "vxLog.h"
#include "vxMessage.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxTransferRow.h"
#include "vxUser.h"

namespace {

vxPeerClock installedClock = nullptr;
// The content type of a TLS handshake record, a ClientHello's first byte.
constexpr unsigned char kTlsHandshakeRecord = 0x16;

int64_t systemClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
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

vxPeerConnection::vxPeerConnection(vxPeerManager* owner, int descriptor, const vxUser* own,
                                   kovTlsContext* tls, bool tlsOnly) {
  init(owner, own, false);
  socket = new kovSocket(this, descriptor);
  tlsContext = tls;
  refusesPlain = tls != nullptr && tlsOnly;
  awaitingFirstBytes = tls != nullptr;
  if (!awaitingFirstBytes) handshake.sendOpening();
}

vxPeerConnection::vxPeerConnection(vxPeerManager* owner, const kovAddress& address,
                                   const vxUser* own, kovTlsContext* tls) {
  init(owner, own, true);
  target = new kovAddress(address);
  socket = new kovSocket(this, -1);
  if (socket->connect(address) == 0 && tls != nullptr) socket->startTlsClient(tls, nullptr);
}

void vxPeerConnection::init(vxPeerManager* owner, const vxUser* own, bool isOutgoing) {
  kovAssert(owner != nullptr && own != nullptr);
  manager = owner;
  queue = owner->getQueue();
  ownUser = own->clone();
  inBuffer = new kovBuffer(4096);
  outgoing = isOutgoing;
  phaseStartMs = peerClockMs();
}

vxPeerConnection::~vxPeerConnection() {
  downloadSide.hashed().leaveSources();
  delete socket;
  delete target;
  delete ownUser;
  delete peerUser;
  delete inBuffer;
  closeFile();
  // A downloader's file belongs to the queue's in-progress list.
  if ((state & UPLOADER) != 0) delete currentFile;
  vxLog(vxLogLevel::debug, "freeing a peer connection");
}

// Sending.

void vxPeerConnection::sendMessage(vxMessage* message) {
  vxLog(vxLogLevel::info, "PeerSending: %s", message->toString());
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

// Polling.

int vxPeerConnection::raiseEvent() {
  if (!dead) {
    downloadSide.poll();
    if (!dead) uploadSide.poll();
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

void vxPeerConnection::skipPoll() { tickCounter.elapsedTicks(); }

// Counts the periods one at a time, so that a nudge falls on every
// multiple of kNudgeTicks and death comes after kIdleDeathTicks, however the
// polls are spread.
void vxPeerConnection::idleStep(int periods) {
  bool nudged = false;
  for (int i = 0; i < periods && !dead; ++i) {
    // "$Send" means something only after a plain request.
    if (downloadSide.nudgesStall() && idleTicks > kNudgeTicks && idleTicks % kNudgeTicks == 0 &&
        !nudged) {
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
    if ((state & UPLOADER) && !(state & SENDING) && uploadSide.msUntilIdleClose() <= 0)
      abort("Nothing was asked for in 60 s");
    return;
  }
  int64_t elapsed = peerClockMs() - phaseStartMs;
  if (awaitingFirstBytes && elapsed >= kFirstBytesWaitMs) {
    awaitingFirstBytes = false;
    if (refusesPlain) {
      abort("A silent peer on the port that takes TLS only");
      return;
    }
    handshake.sendOpening();
  }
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
  if (socket->hasQueuedBytes()) return false;
  if (state & UPLOADER) return (state & IDLE) != 0;
  return downloadSide.isResting();
}

// The idle count goes on in whole periods (idleStep, which looks at the
// count before adding the period): the next nudge of a plain request, the
// idle death, and the uploader's limit.
int64_t vxPeerConnection::msUntilDeadline() const {
  int64_t ticks = kIdleDeathTicks + 2 - idleTicks;
  if (downloadSide.nudgesStall()) {
    int64_t nudge = (idleTicks + kNudgeTicks - 1) / kNudgeTicks * kNudgeTicks;
    if (nudge <= kNudgeTicks) nudge = 2 * kNudgeTicks;
    if (nudge - idleTicks + 1 < ticks) ticks = nudge - idleTicks + 1;
  }
  int64_t ms = (ticks > 0 ? ticks : 0) * kPeerTickMs;
  if (state & UPLOADER) {
    int64_t limit = uploadSide.msUntilIdleClose();
    if (limit < ms) ms = limit;
  }
  return ms > 0 ? ms : 0;
}

bool vxPeerConnection::wantsWrite() const {
  if (socket->getState() == kovSocket::CONNECTING || socket->hasQueuedBytes() ||
      socket->wantsWrite())
    return true;
  return uploadSide.wantsWrite();
}

// Socket events.

void vxPeerConnection::connected(kovSocket*) {
  idleTicks = 0;
  reachedPeer = true;
  phaseStartMs = peerClockMs();
  handshake.sendOpening();
}

void vxPeerConnection::connectionRequest(kovSocket*, int descriptor) {
  // A connection never listens; the descriptor is not ours to keep.
  if (descriptor >= 0 && ::close(descriptor) == -1)
    vxLog(vxLogLevel::warning, "close: %s", strerror(errno));
}

void vxPeerConnection::closed(kovSocket*) {
  if (dead || downloadSide.listEndedEarly()) return;
  giveBack();
  abort("remote party closed socket");
}

void vxPeerConnection::socketError(kovSocket*, int, const char* message) {
  if (dead || downloadSide.listEndedEarly()) return;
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
  uploadSide.dataSent(stillQueued);
}

void vxPeerConnection::dataReceived(kovSocket*, const char* data, int length) {
  if (dead) return;
  if (awaitingFirstBytes) {
    takeFirstBytes(data, length);
    return;
  }
  if (length > 6) idleTicks = 0;
  // File data goes straight from the socket's block to the file whenever
  // nothing older waits in the buffer.
  if ((state & RECEIVING) && inBuffer->bytesLeft() == 0) {
    int used = downloadSide.writeDirect(data, length);
    if (dead) return;
    data += used;
    length -= used;
  }
  if (length > 0) inBuffer->write(data, length);
  processBuffer();
}

// A TLS record's first byte starts TLS on this socket (the bytes are the
// start of a ClientHello, or TLS refuses them); a plain peer always begins
// with "$".
void vxPeerConnection::takeFirstBytes(const char* data, int length) {
  awaitingFirstBytes = false;
  if (static_cast<unsigned char>(data[0]) == kTlsHandshakeRecord) {
    vxLog(vxLogLevel::debug, "an incoming peer starts TLS");
    if (socket->startTlsServer(tlsContext, data, length) == 0) handshake.sendOpening();
    return;
  }
  if (refusesPlain) {
    abort("A plain peer on the port that takes TLS only");
    return;
  }
  handshake.sendOpening();
  dataReceived(socket, data, length);
}

void vxPeerConnection::tlsEstablished(kovSocket*) {
  vxLog(vxLogLevel::info, "Encrypted connection with the peer, keyprint %s", peerKeyprint());
}

bool vxPeerConnection::isEncrypted() const { return socket != nullptr && socket->isSecured(); }

const char* vxPeerConnection::peerKeyprint() const {
  return isEncrypted() ? socket->tlsSession()->peerKeyprint() : "";
}

// Alternates between messages and file data until neither makes progress:
// a transfer that completes inside a block leaves the following bytes to be
// read as messages again.
void vxPeerConnection::processBuffer() {
  while (!dead) {
    if (state & RECEIVING) {
      if (!(state & RECIEVER)) return;
      downloadSide.writeReceived();
      if (state & RECEIVING) return;
      continue;
    }
    vxMessage::ReadResult result;
    vxMessage* message = vxMessage::readMessage(inBuffer, &result);
    if (message == nullptr) {
      if (result == vxMessage::ReadResult::overflow) {
        vxLog(vxLogLevel::warning, "Peer sent more than 4 MiB without a command end");
        giveBack();
        abort("Too much data without a command end");
      }
      return;
    }
    vxLog(vxLogLevel::info, "Message In - %s", message->toString());
    if (!dead) handleMessage(message);
    delete message;
  }
}

// The handshake's messages go to it at any time; the rest to the side the
// draw settled.
void vxPeerConnection::handleMessage(vxMessage* message) {
  switch (message->getType()) {
    case vxMessage::Lock:
    case vxMessage::Key:
    case vxMessage::MyNick:
    case vxMessage::Direction:
    case vxMessage::Supports:
      handshake.handleMessage(message);
      return;
    case vxMessage::Error:
      handlePeerError(message->getArg(0));
      return;
    default:
      break;
  }
  if (state & UPLOADER)
    uploadSide.handleMessage(message);
  else if (state & RECIEVER)
    downloadSide.handleMessage(message);
}

void vxPeerConnection::handlePeerError(const char* text) {
  if (downloadSide.failOnPeerError(text)) return;
  giveBack();
  abort((std::string("They reported an error: ") + text).c_str());
}

// The download side's steps that the peer manager starts.

void vxPeerConnection::initiateTransfer() { downloadSide.initiateTransfer(); }

void vxPeerConnection::recieveComplete() { downloadSide.recieveComplete(); }

void vxPeerConnection::fileListClosed() { downloadSide.fileListClosed(); }

void vxPeerConnection::hashReady(vxHasher::Result& result) { downloadSide.hashReady(result); }

bool vxPeerConnection::usesUploadSlot() const {
  return !dead && (state & UPLOADER) && uploadSide.holdsSlot();
}

// Ending.

void vxPeerConnection::giveBack() {
  if (!(state & RECIEVER) || currentFile == nullptr) return;
  closeFile();
  queue->requeue(currentFile);
  currentFile = nullptr;
}

void vxPeerConnection::abort(const char* reason) {
  vxLog(vxLogLevel::info, "Peer Abort: %s", reason);
  dead = true;
  downloadSide.hashed().leaveSources();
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
  vxLog(vxLogLevel::debug, "cancelling a download (requeue %d, kill %d)", requeue, kill);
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
