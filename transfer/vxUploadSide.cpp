#include "vxUploadSide.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovStrings.h"
#include "vxAdcRequest.h"
#include "vxEncryptionPolicy.h"
#include "vxFileLister.h"
#include "vxLog.h"
#include "vxMessage.h"
#include "vxPeerConnection.h"
#include "vxPeerManager.h"
#include "vxQueuedFile.h"
#include "vxUser.h"

namespace {

const char kNoSuchFile[] = "File Doesn't Exist";
// The answers to an "$ADCGET" we do not serve.
const char kNotAvailable[] = "File Not Available";
const char kNoCompression[] = "Compressed transfers are not supported";
const char kNoFreeSlots[] = "I Have No Free Slots";
// Without a cap, an upload goes by sendfile(2) in pieces of kSendfilePiece,
// at most kSendfileBudget per poll, so that every upload gets its turn in
// each poll. Where sendfile cannot be used, it reads the file in pieces of
// kBulkPiece and keeps the socket's queue between one and four pieces deep.
const int kBulkPiece = 256 * 1024;
const int kBulkQueueLow = kBulkPiece;
const int kBulkQueueHigh = 4 * kBulkPiece;
const int64_t kSendfilePiece = 1024 * 1024;
const int64_t kSendfileBudget = 8 * 1024 * 1024;

// The local file of a content hash, when the share lists one with it.
char* sharedFileWithHash(const char* base32) {
  char* localPath = nullptr;
  int64_t size = 0;
  return sharedFileForHash(base32, &localPath, &size) ? localPath : nullptr;
}

}  // namespace

vxUploadSide::vxUploadSide(vxPeerConnection& connection) : link(connection) {}

vxUploadSide::~vxUploadSide() {
  if (cList != nullptr) {
    vxLog(vxLogLevel::debug, "freeing cList");
    kovFree(cList);
  }
  if (readBuffer != nullptr) kovFree(readBuffer);
}

bool vxUploadSide::rangeWithin(int64_t start, int64_t bytes, int64_t length, int64_t* count) {
  *count = bytes == -1 ? length - start : bytes;
  return start <= length && *count >= 0 && *count <= length - start;
}

void vxUploadSide::settle() {
  link.state |= vxPeerConnection::UPLOADER;
  askedNothingSinceMs = peerClockMs();
  // An ADCGet peer may fetch lists and small files on a mini-slot, so its
  // requests decide whether it needs a slot.
  if (!(link.getPeerFeatures() & vxPeerConnection::ADCGet) && !takeSlotFor(false)) {
    refuseForNoSlot();
    return;
  }
  link.state |= vxPeerConnection::IDLE;
}

// Whether a request may be served: on a mini-slot, on the slot this
// connection holds, or on a free one that it takes now and keeps.
bool vxUploadSide::takeSlotFor(bool mini) {
  if (mini || slotHeld) return true;
  if (link.manager->noFreeSlotFor(&link)) return false;
  slotHeld = true;
  return true;
}

void vxUploadSide::refuseForNoSlot() {
  link.sendCommand(vxMessage::MaxedOut);
  link.abort(kNoFreeSlots);
}

void vxUploadSide::poll() {
  if ((link.state & vxPeerConnection::SENDING) && sendRequested && !link.socket->hasQueuedBytes())
    fillSendQueue(0);
}

void vxUploadSide::dataSent(int stillQueued) {
  if ((link.state & vxPeerConnection::SENDING) && sendRequested) fillSendQueue(stillQueued);
}

bool vxUploadSide::wantsWrite() const {
  return (link.state & vxPeerConnection::SENDING) && sendRequested && useSendfile &&
         link.manager->uploadCap() == 0;
}

int64_t vxUploadSide::msUntilIdleClose() const {
  return askedNothingSinceMs + vxPeerConnection::kIdleUploaderMs - peerClockMs();
}

void vxUploadSide::handleMessage(vxMessage* message) {
  int32_t type = message->getType();
  bool asksForBytes =
      type == vxMessage::GetListLen || type == vxMessage::Get || type == vxMessage::ADCGET;
  if (asksForBytes && !link.isEncrypted() && encryptionPolicy() == vxEncryptionPolicy::always) {
    link.sendCommand(vxMessage::Error, kSecureConnectionRequired);
    link.abort("A plain connection asked for a file, and transfers must be encrypted");
    return;
  }
  switch (type) {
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
      if (link.state & vxPeerConnection::SENDING) {
        sendRequested = true;
        fillSendQueue(0);
      }
      return;
    default:
      return;
  }
}

void vxUploadSide::handleGetListLen() {
  if (cList != nullptr) kovFree(cList);
  cList = ownListFile();
  link.sendNumber(vxMessage::ListLen, cList != nullptr ? kovFileLength(cList) : 0);
}

char* vxUploadSide::ownListFile() {
  return ownListPath != nullptr ? copyString(ownListPath) : nullptr;
}

void vxUploadSide::handleGet(vxMessage* message) {
  const char* remotePath = message->getArg(0);
  vxLog(vxLogLevel::debug, "Arg[0] == %s", remotePath);
  // A new request replaces one still being sent.
  if (link.state & vxPeerConnection::SENDING) finishUpload();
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
  if (file != nullptr && !takeSlotFor(isList || length < vxPeerConnection::kMiniSlotBytes)) {
    ::closeFile(file);
    kovFree(localPath);
    refuseForNoSlot();
    return;
  }
  if (file != nullptr) {
    link.sendNumber(vxMessage::FileLength, length);
    beginUpload(file, localPath, position - 1, length);
  } else {
    if (localPath != nullptr)
      vxLog(vxLogLevel::info,
            "peer asked for a file that doesn't exists anymore, but probably used to.");
    else
      vxLog(vxLogLevel::info,
            "peer asked for a file out of a directory that isn't shared anymore.");
    link.sendCommand(vxMessage::Error, kNoSuchFile);
    link.abort(kNoSuchFile);
  }
  if (localPath != nullptr) kovFree(localPath);
}

// The file opened for reading, with its length; null for anything that is
// not a readable regular file.
kovFile* vxUploadSide::openForUpload(const char* localPath, int64_t* length) {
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
void vxUploadSide::beginUpload(kovFile* file, const char* localPath, int64_t start, int64_t end) {
  vxPeerConnection::Transfer& transfer = link.curTransfer;
  transfer.fp = file;
  transfer.position = start;
  transfer.startPosition = start;
  transfer.startTime = nowSeconds();
  transfer.startMs = peerClockMs();
  transfer.size = end;
  link.state |= vxPeerConnection::SENDING;
  link.state &= ~vxPeerConnection::IDLE;
  sendRequested = false;
  link.currentFile = new vxQueuedFile(link.peerUser->getNick(), "", end, 0, localPath);
}

// "$ADCGET file <identifier> <start> <bytes>": the answer "$ADCSND" with
// the same fields, the byte count made exact, and the bytes right after it.
// A request we do not serve gets "$Error" and leaves the connection open for
// the next one.
void vxUploadSide::handleAdcGet(vxMessage* message) {
  if (link.state & vxPeerConnection::SENDING) finishUpload();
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
  int64_t count = 0;
  if (file != nullptr && !rangeWithin(start, request.getBytes(), length, &count)) {
    ::closeFile(file);
    file = nullptr;
  }
  if (file == nullptr) {
    if (localPath != nullptr) kovFree(localPath);
    refuseAdc(kNotAvailable);
    return;
  }
  if (!takeSlotFor(isList || length < vxPeerConnection::kMiniSlotBytes)) {
    ::closeFile(file);
    kovFree(localPath);
    refuseForNoSlot();
    return;
  }
  vxAdcRequest answer(vxAdcRequest::File, request.getIdentifier(), start, count);
  link.sendCommand(vxMessage::ADCSND, answer.toString());
  beginUpload(file, localPath, start, start + count);
  kovFree(localPath);
  sendRequested = true;
  fillSendQueue(0);
}

// What an identifier names: our XML list, a hashed file, or a file under
// the XML list's path. Only what the current lists name is found. A new
// text, or null.
char* vxUploadSide::localPathForAdc(const char* identifier, bool* isList) {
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
void vxUploadSide::sendLeaves(vxAdcRequest& request) {
  std::vector<uint8_t> nodes;
  const char* identifier = request.getIdentifier();
  if (!request.isHashIdentifier() || !sharedLeavesForHash(identifier + 4, &nodes)) {
    refuseAdc(kNotAvailable);
    return;
  }
  int64_t start = request.getStart();
  int64_t count = 0;
  if (!rangeWithin(start, request.getBytes(), static_cast<int64_t>(nodes.size()), &count)) {
    refuseAdc(kNotAvailable);
    return;
  }
  vxAdcRequest answer(vxAdcRequest::Tthl, identifier, start, count);
  link.sendCommand(vxMessage::ADCSND, answer.toString());
  if (!link.dead && count > 0)
    link.socket->send(reinterpret_cast<const char*>(nodes.data()) + start, static_cast<int>(count));
  askedNothing();
}

void vxUploadSide::refuseAdc(const char* reason) {
  vxLog(vxLogLevel::info, "Refusing the request: %s", reason);
  link.sendCommand(vxMessage::Error, reason);
  askedNothing();
}

void vxUploadSide::askedNothing() {
  link.state |= vxPeerConnection::IDLE;
  askedNothingSinceMs = peerClockMs();
}

// Tops the socket's queue up: one chunk under a cap, large pieces without.
void vxUploadSide::fillSendQueue(int stillQueued) {
  if (link.manager->uploadCap() > 0) {
    if (stillQueued <= vxPeerConnection::kChunkSize - 1) sendNextChunk();
    return;
  }
  // The answer's header goes out of the queue first; the socket's dataSent
  // comes back here once the queue is empty, and the file follows directly.
  if (useSendfile) {
    if (!link.socket->hasQueuedBytes()) sendFileDirect();
    return;
  }
  if (stillQueued >= kBulkQueueLow) return;
  int queued = stillQueued;
  while (!link.dead && (link.state & vxPeerConnection::SENDING) && queued < kBulkQueueHigh) {
    int sent = sendPiece(kBulkPiece);
    if (sent <= 0) break;
    queued += sent;
  }
}

// Without a cap and with nothing queued on the socket, the file goes from
// the page cache to the socket without a copy through our buffers; the bytes
// on the wire are the same. Stops when the socket would block or after
// kSendfileBudget bytes, so that one poll does not starve the others.
void vxUploadSide::sendFileDirect() {
  vxPeerConnection::Transfer& transfer = link.curTransfer;
  int64_t budget = kSendfileBudget;
  while (!link.dead && (link.state & vxPeerConnection::SENDING) && budget > 0 &&
         transfer.position < transfer.size) {
    int64_t left = transfer.size - transfer.position;
    size_t wanted = static_cast<size_t>(left < kSendfilePiece ? left : kSendfilePiece);
    off_t offset = static_cast<off_t>(transfer.position);
    // The socket's own: over TLS it goes by kernel TLS or refuses (EINVAL).
    ssize_t sent = link.socket->sendFile(transfer.fp->fd, offset, wanted);
    int error = errno;
    if (sent > 0) {
      transfer.position += sent;
      budget -= sent;
      link.idleTicks = 0;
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
      link.abort("read less than 1 byte from sending file\n");
      return;
    }
    char* reason = concat("Socket Error: ", strerror(error));
    link.abort(reason);
    kovFree(reason);
    return;
  }
  if (!link.dead && (link.state & vxPeerConnection::SENDING) && transfer.position == transfer.size)
    finishUpload();
}

void vxUploadSide::sendNextChunk() {
  vxPeerConnection::Transfer& transfer = link.curTransfer;
  int64_t left = transfer.size - transfer.position;
  int chunk =
      left < vxPeerConnection::kChunkSize ? static_cast<int>(left) : vxPeerConnection::kChunkSize;
  int64_t cap = link.manager->uploadCap();
  if (cap > 0) {
    int64_t headroom = (cap - link.getBps()) / 2;
    if (headroom > 0 && headroom < chunk) chunk = headroom;
    if (aheadOfCap(cap)) return;
  }
  if (chunk <= 0) {
    vxLog(vxLogLevel::debug, "read %i", chunk);
    if (transfer.position == transfer.size) finishUpload();
    return;
  }
  sendPiece(chunk);
}

// Whether this upload has already sent what the cap allows since it began
// (a chunk of slack), so that the socket's large send phase cannot carry it
// past the cap between two rate readings.
bool vxUploadSide::aheadOfCap(int64_t cap) {
  const vxPeerConnection::Transfer& transfer = link.curTransfer;
  int64_t elapsedMs = peerClockMs() - transfer.startMs;
  int64_t allowed = cap * elapsedMs / 1000 + vxPeerConnection::kChunkSize;
  return transfer.position - transfer.startPosition >= allowed;
}

// Reads up to `most` bytes of the file and queues them; finishes the upload
// at the end of the file. Returns the bytes queued, or -1 after an abort.
int vxUploadSide::sendPiece(int most) {
  vxPeerConnection::Transfer& transfer = link.curTransfer;
  int64_t left = transfer.size - transfer.position;
  int wanted = left < most ? static_cast<int>(left) : most;
  if (wanted <= 0) {
    finishUpload();
    return 0;
  }
  if (readBuffer == nullptr) {
    readBufferSize = most > vxPeerConnection::kChunkSize ? most : vxPeerConnection::kChunkSize;
    readBuffer = static_cast<char*>(kovAlloc(readBufferSize));
  } else if (readBufferSize < most) {
    kovFree(readBuffer);
    readBufferSize = most;
    readBuffer = static_cast<char*>(kovAlloc(readBufferSize));
  }
  // Read at the transfer's position: a direct send does not move the file's
  // own offset.
  ssize_t got = pread(transfer.fp->fd, readBuffer, wanted, transfer.position);
  if (got < 1) {
    link.abort("read less than 1 byte from sending file\n");
    return -1;
  }
  transfer.position += got;
  link.socket->send(readBuffer, static_cast<int>(got));
  if (transfer.position == transfer.size) finishUpload();
  return static_cast<int>(got);
}

void vxUploadSide::finishUpload() {
  link.closeFile();
  delete link.currentFile;
  link.currentFile = nullptr;
  link.state &= ~vxPeerConnection::SENDING;
  sendRequested = false;
  askedNothing();
}
