#include "vxDownloadSide.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "kovAlloc.h"
#include "kovBuffer.h"
#include "kovFiles.h"
#include "kovStrings.h"
#include "vxAdcRequest.h"
#include "vxFileLister.h"
#include "vxMessage.h"
#include "vxPeerConnection.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxReceivedFileList.h"
#include "vxTigerTree.h"
#include "vxUser.h"

vxDownloadSide::vxDownloadSide(vxPeerConnection& connection)
    : link(connection), checked(connection) {}

char* vxDownloadSide::secondName(const char* path) {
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

void vxDownloadSide::settle() {
  link.state |= vxPeerConnection::RECIEVER;
  link.manager->downloadSettled(link.peerUser->getNick());
  initiateTransfer();
}

void vxDownloadSide::poll() {
  checked.takeWaitingSegment();
  int32_t state = link.state;
  if (!link.dead && (state & vxPeerConnection::RECIEVER) && (state & vxPeerConnection::IDLE) &&
      link.peerUser != nullptr && link.queue->hasFiles(link.peerUser->getNick()) &&
      !listStillDeferred())
    initiateTransfer();
}

bool vxDownloadSide::listStillDeferred() {
  if (deferredAtCount < 0) return false;
  if (link.queue->countFiles() == deferredAtCount) return true;
  deferredAtCount = -1;
  return false;
}

bool vxDownloadSide::nudgesStall() const {
  return (link.state & vxPeerConnection::RECIEVER) && !(link.state & vxPeerConnection::IDLE) &&
         requestedIdentifier.get() == nullptr;
}

// A downloader waits for the answer to its request, or idles beside an
// open list with nothing it may take now.
bool vxDownloadSide::isResting() const {
  if (checked.isWaitingForSegment() || hashWait != HashWait::none) return false;
  if (!(link.state & vxPeerConnection::IDLE))
    return awaitingFileLength || awaitingAdcAnswer || awaitingListLength;
  bool deferred = deferredAtCount >= 0 && link.queue->countFiles() == deferredAtCount;
  return deferred || !link.queue->hasFiles(link.peerUser->getNick());
}

// A list whose connection ends before its announced length is of no use:
// the user hears at once how far it came, and it is asked for again later.
bool vxDownloadSide::listEndedEarly() {
  int32_t state = link.state;
  const vxPeerConnection::Transfer& transfer = link.curTransfer;
  if (!(state & vxPeerConnection::RECIEVER) || !(state & vxPeerConnection::LIST_TRANSFER) ||
      !(state & vxPeerConnection::RECEIVING) || link.currentFile == nullptr ||
      transfer.position >= transfer.size)
    return false;
  std::string reason = "The list ended early: " + std::to_string(transfer.position) + " of " +
                       std::to_string(transfer.size) + " bytes";
  link.closeFile();
  // A cut list must never pass for the whole one later.
  deleteFile(link.currentFile->getLocalPath());
  link.manager->addMessageRow(&link, reason.c_str());
  failDownload(reason, false);
  return true;
}

void vxDownloadSide::handleMessage(vxMessage* message) {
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

void vxDownloadSide::handleListLen(vxMessage* message) {
  vxQueuedFile* file = link.currentFile;
  // Only an answer to our own "$GetListLen".
  if (file == nullptr || !file->isFileList() || !awaitingListLength) return;
  awaitingListLength = false;
  const char* digits = message->getArg(0);
  int64_t length = 0;
  if (!readDecimal(digits, &length)) {
    failDownload("They sent a bad list length", false);
    return;
  }
  const char* cached = file->getLocalPath();
  if (kovFileExists(cached) && length == kovFileLength(cached)) {
    puts("Using cached list");
    link.state |= vxPeerConnection::LIST_TRANSFER;
    recieveComplete();
    return;
  }
  if (!deleteFile(cached) && kovFileExists(cached)) {
    file->setLocalPath(kovOwned<char>(secondName(cached)));
  }
  link.curTransfer.startPosition = 0;
  link.curTransfer.position = 0;
  requestCurrentFile();
}

void vxDownloadSide::requestCurrentFile() {
  vxQueuedFile* file = link.currentFile;
  kovOwned<char> position(formatInt64(link.curTransfer.position + 1, 10));
  // A list is asked for under the name configured now.
  const char* remotePath = file->isFileList() ? plainListName() : file->getRemotePath();
  link.sendCommand(vxMessage::Get, remotePath, position);
  awaitingFileLength = true;
}

void vxDownloadSide::requestXmlList() {
  link.currentFile->setLocalPath(
      kovOwned<char>(cachedListPath(link.peerUser->getNick(), ".xml.bz2")));
  link.curTransfer.startPosition = 0;
  link.curTransfer.position = 0;
  if (link.getPeerFeatures() & vxPeerConnection::ADCGet) {
    requestByAdc(vxAdcRequest::File, vxAdcRequest::kXmlListName, 0);
    return;
  }
  link.sendCommand(vxMessage::Get, vxAdcRequest::kXmlListName, "1");
  awaitingFileLength = true;
}

void vxDownloadSide::requestByAdc(int32_t kind, const char* identifier, int64_t start,
                                  int64_t bytes) {
  vxAdcRequest request(static_cast<vxAdcRequest::Kind>(kind), identifier, start, bytes);
  link.sendCommand(vxMessage::ADCGET, request.toString());
  requestedIdentifier.reset(copyString(identifier));
  awaitingAdcAnswer = true;
}

// By hash when the file has one and the peer takes hashes for files (TTHF),
// else under the XML list's path.
void vxDownloadSide::requestFileData() {
  vxQueuedFile* file = link.currentFile;
  const char* hash = (link.getPeerFeatures() & vxPeerConnection::TTHF) ? file->getHash() : nullptr;
  kovOwned<char> identifier(hash != nullptr ? concat("TTH/", hash)
                                            : xmlListPathOf(file->getRemotePath()));
  requestByAdc(vxAdcRequest::File, identifier, link.curTransfer.startPosition);
}

// A length that is not a plain decimal (or overflows) must never read as a
// finished empty file.
void vxDownloadSide::handleFileLength(vxMessage* message) {
  if (link.currentFile == nullptr || !awaitingFileLength) return;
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
void vxDownloadSide::handleAdcSnd(vxMessage* message) {
  if (link.currentFile == nullptr || !awaitingAdcAnswer) return;
  awaitingAdcAnswer = false;
  vxAdcRequest answer(message->getArg(0));
  int64_t start = answer.getStart();
  int64_t count = answer.getBytes();
  bool leaves = checked.isReceivingLeaves();
  vxAdcRequest::Kind kind = leaves ? vxAdcRequest::Tthl : vxAdcRequest::File;
  bool asked = answer.isValid() && answer.getKind() == kind && answer.flagCount() == 0 &&
               streqv(answer.getIdentifier(), requestedIdentifier) &&
               start == link.curTransfer.startPosition && count >= 0 &&
               count <= INT64_MAX - start && checked.answerFits(start, count);
  if (!asked) {
    link.giveBack();
    link.abort("They answered with something we did not ask for");
    return;
  }
  if (leaves) {
    checked.beginLeaves(count);
    return;
  }
  beginReceiving(start + count, false);
}

// The remote length (plain) or the end of the piece on its way (ADCSND):
// open the local file at the resume position and take the data.
void vxDownloadSide::beginReceiving(int64_t size, bool askForData) {
  vxPeerConnection::Transfer& transfer = link.curTransfer;
  vxQueuedFile* current = link.currentFile;
  if (transfer.fp != nullptr) {
    // Only a confused peer gets here: drop the connection, keep the file.
    link.giveBack();
    link.abort("They sent a second file length");
    return;
  }
  transfer.size = size;
  transfer.startTime = nowSeconds();
  transfer.startMs = peerClockMs();
  if (transfer.size < 0) {
    link.giveBack();
    link.abort("They sent a negative file length");
    return;
  }
  if (current->isFileList() && transfer.size > vxPeerConnection::kMaxListBytes) {
    refuseList();
    return;
  }
  if (transfer.position > transfer.size) {
    failDownload("The remote file is shorter than the resume point", true);
    return;
  }
  // A downloaded file is the user's, a received list the profile's.
  int mode = current->isFileList() ? 0 : kovUmaskMode;
  kovFile* file = openFile(current->getLocalPath(), kovWrite | kovCreate | mode);
  if (file->fd < 0 || seek(file, transfer.startPosition) != transfer.startPosition) {
    int code = errno;
    ::closeFile(file);
    writeFailed(code);
    return;
  }
  transfer.fp = file;
  link.state |= vxPeerConnection::RECEIVING;
  if (current->isFileList()) link.state |= vxPeerConnection::LIST_TRANSFER;
  if (askForData) link.sendCommand(vxMessage::Send);
  if (transfer.position == transfer.size) completeFile();
}

// A list past the bound is not taken, and not asked for again from this
// connection: the request leaves the queue, and the user sees why.
void vxDownloadSide::refuseList() {
  printf("Refusing a file list of %lld bytes\n", static_cast<long long>(link.curTransfer.size));
  link.queue->finish(link.currentFile);
  link.currentFile = nullptr;
  link.manager->addMessageRow(&link, "File list too large");
  link.abort("The file list is too large");
}

void vxDownloadSide::handleMaxedOut() {
  if (link.currentFile != nullptr) {
    link.queue->requeue(link.currentFile);
    link.currentFile = nullptr;
  }
  link.manager->addMessageRow(&link, "No Free Slots");
  link.abort("They don't have any free slots");
}

// "$Error" while we fetch a file: the peer will not give it, for the reason
// its text says, so the file waits, held with that text, until the user
// asks for it again. Nothing more goes over this connection (the peer may
// refuse the connection rather than the file); the user's other files are
// asked for at once on a new one.
bool vxDownloadSide::failOnPeerError(const char* text) {
  if (!(link.state & vxPeerConnection::RECIEVER) || link.currentFile == nullptr) return false;
  failDownload(text[0] != '\0' ? text : vxPeerConnection::kNotAvailableReason, true);
  link.manager->askAgainFor(link.peerUser->getNick());
  return true;
}

void vxDownloadSide::initiateTransfer() {
  kovAssert(link.state & vxPeerConnection::RECIEVER);
  puts("initiateTransfer()");
  if (!takeNextFile()) return;
  vxQueuedFile* file = link.currentFile;
  int32_t features = link.getPeerFeatures();
  link.state &= ~vxPeerConnection::IDLE;
  bool byAdc = (features & vxPeerConnection::ADCGet) != 0;
  requestedIdentifier.reset();
  if (file->isFileList()) {
    if (features & vxPeerConnection::XmlBZList) {
      requestXmlList();
      return;
    }
    // A request given back after an XML attempt names that cache.
    file->setLocalPath(kovOwned<char>(cachedListPath(link.peerUser->getNick(), ".vxlst")));
    if (kovFileExists(file->getLocalPath())) {
      link.sendCommand(vxMessage::GetListLen);
      awaitingListLength = true;
      return;
    }
  }
  checked.reset();
  bool canShare = byAdc && (features & vxPeerConnection::TTHL) &&
                  (features & vxPeerConnection::TTHF) && !file->isFileList();
  if (canShare && checked.joinSources()) return;
  // Another source writes the file outside any shared plan (or at another
  // size): this one waits until it is done.
  if (!file->isFileList() && link.queue->otherSourcesInProgress(file) > 0) {
    checked.leaveToOtherSources();
    return;
  }
  int64_t kept = kovFileExists(file->getLocalPath()) ? kovFileLength(file->getLocalPath()) : 0;
  checked.setKeptLength(kept);
  int64_t start = kept - vxPeerConnection::kResumeOverlap;
  if (start < 0) start = 0;
  link.curTransfer.startPosition = start;
  link.curTransfer.position = start;
  if (byAdc && !file->isFileList()) {
    if ((features & vxPeerConnection::TTHL) && checked.startChecked()) return;
    requestFileData();
    return;
  }
  requestCurrentFile();
}

// Takes the peer's next file from the queue into currentFile; a list while
// the peer's list is open waits behind the other files. False when there is
// nothing to take now.
bool vxDownloadSide::takeNextFile() {
  vxQueue* queue = link.queue;
  const char* nick = link.peerUser->getNick();
  if (!queue->hasFiles(nick)) {
    link.abort("No Files Left");
    return false;
  }
  link.currentFile = queue->takeNext(nick);
  if (!fileListOpen || !link.currentFile->isFileList()) return true;
  puts("File List Already open and read a file list from queue");
  if (!queue->hasFiles(nick)) {
    queue->requeue(link.currentFile);
    link.currentFile = nullptr;
    // Until the queue changes or the window closes, taking the request
    // again would only give it back again, on every poll. Idle, so that
    // the next poll after either takes it up.
    deferredAtCount = queue->countFiles();
    link.state |= vxPeerConnection::IDLE;
    return false;
  }
  vxQueuedFile* list = link.currentFile;
  link.currentFile = queue->takeNext(nick);
  queue->requeue(list);
  return true;
}

void vxDownloadSide::hashReady(vxHasher::Result& result) {
  HashWait wait = hashWait;
  hashWait = HashWait::none;
  if (link.dead || link.currentFile == nullptr || !(link.state & vxPeerConnection::RECIEVER))
    return;
  if (wait == HashWait::keptPart) checked.resumeFromKept(result);
  if (wait == HashWait::wholeFile) completeAfterHashing(result);
  if (wait == HashWait::keptSegments) checked.keptSegmentsHashed(result);
}

// Takes the next bytes of the answer on its way (up to its end): leaves go
// to memory, file data to the file and, when checked, to the check; the
// rest of an answer after a bad block is dropped. The number of bytes used,
// or -1 once the download has failed.
int vxDownloadSide::takeFileBytes(const char* data, int length) {
  vxPeerConnection::Transfer& transfer = link.curTransfer;
  int64_t left = transfer.size - transfer.position;
  int piece = left < length ? static_cast<int>(left) : length;
  if (checked.isReceivingLeaves()) {
    checked.takeLeaves(data, piece);
  } else if (!checked.isDiscarding()) {
    if (!writeAll(data, piece)) return -1;
    checked.check(data, piece);
  }
  transfer.position += piece;
  return piece;
}

bool vxDownloadSide::writeAll(const char* data, int length) {
  int done = 0;
  while (done < length) {
    int written = writeBytes(link.curTransfer.fp, data + done, length - done);
    if (written <= 0) {
      writeFailed(written < 0 ? errno : ENOSPC);
      return false;
    }
    done += written;
  }
  return true;
}

void vxDownloadSide::pieceEnded() {
  if (checked.isReceivingLeaves()) {
    checked.leavesReceived();
    return;
  }
  if (checked.inSegments()) {
    checked.segmentEnded();
    return;
  }
  if (!checked.isDiscarding()) {
    completeFile();
    return;
  }
  checked.refetchAfterBadBlock();
}

int vxDownloadSide::writeDirect(const char* data, int length) {
  int used = takeFileBytes(data, length);
  if (used < 0) return 0;
  if (link.curTransfer.position == link.curTransfer.size) pieceEnded();
  return used;
}

void vxDownloadSide::writeReceived() {
  kovBuffer* buffer = link.inBuffer;
  vxPeerConnection::Transfer& transfer = link.curTransfer;
  while (buffer->bytesLeft() > 0 && transfer.position < transfer.size) {
    int used = takeFileBytes(buffer->readPointer(), buffer->maxRead());
    if (used < 0) return;
    buffer->consume(used);
  }
  if (transfer.position == transfer.size) pieceEnded();
}

// The local file cannot be written (folder gone, disk full, no
// permission): the file stays queued, and the user hears why.
void vxDownloadSide::writeFailed(int code) {
  std::string reason =
      std::string("Could not write ") + link.currentFile->getLocalPath() + ": " + strerror(code);
  link.manager->addMessageRow(&link, reason.c_str());
  failDownload(reason, false);
}

// The file goes back to the waiting queue with the reason on its row, and
// the connection ends.
void vxDownloadSide::failDownload(const std::string& reason, bool hold) {
  link.closeFile();
  link.state &= ~(vxPeerConnection::RECEIVING | vxPeerConnection::LIST_TRANSFER);
  if ((link.state & vxPeerConnection::RECIEVER) && link.currentFile != nullptr) {
    link.queue->requeueFailed(link.currentFile, reason.c_str(), hold);
    link.currentFile = nullptr;
  }
  link.abort(reason.c_str());
}

// The whole file is here. A local file that was longer than the remote one
// (an old partial file) is cut to the remote length, so no stale bytes stay
// behind the new content.
void vxDownloadSide::completeFile() {
  kovFile* file = link.curTransfer.fp;
  int64_t size = link.curTransfer.size;
  if (file != nullptr && fileLength(file) > size && ftruncate(file->fd, size) != 0)
    perror("ftruncate");
  link.closeFile();
  recieveComplete();
}

// What keeps a received file from counting as done, or "".
std::string vxDownloadSide::completionProblem() {
  const char* local = link.currentFile->getLocalPath();
  if (!kovFileExists(local) || kovFileLength(local) != link.curTransfer.size)
    return std::string("The downloaded file ") + local + " is missing or incomplete";
  if (checked.missesBlocks())
    return std::string("The downloaded file ") + local + " does not match its hash";
  return "";
}

void vxDownloadSide::recieveComplete() {
  int bps = link.getBps();
  puts("***TRANSFER COMPLETE***");
  link.state &= ~vxPeerConnection::RECEIVING;
  const char* nick = link.peerUser->getNick();
  vxQueuedFile* file = link.currentFile;
  if (link.state & vxPeerConnection::LIST_TRANSFER) {
    puts("fileListOpen = true because recieveComplete() with fiel list");
    // Open before the browser is handed the list: it may be closed again
    // (fileListClosed) before openReceivedList returns.
    fileListOpen = true;
    link.state &= ~vxPeerConnection::LIST_TRANSFER;
    openReceivedList(file->getLocalPath(), nick);
  } else {
    std::string problem = completionProblem();
    if (!problem.empty()) {
      link.manager->addMessageRow(&link, problem.c_str());
      failDownload(problem, false);
      return;
    }
    // A hashed file whose blocks were not all checked against leaves is
    // hashed whole (on the workers) before it counts as done.
    if (file->getHash() != nullptr && !checked.provenByLeaves() &&
        link.manager->hashForConnection(&link, file->getLocalPath(), 0)) {
      hashWait = HashWait::wholeFile;
      completionBps = bps;
      return;
    }
  }
  finishDownload(bps);
}

// The received file hashed whole: it completes when the root is the one it
// was asked for by, else it waits, held, with the reason on its row.
void vxDownloadSide::completeAfterHashing(vxHasher::Result& result) {
  vxTigerTree::Hash wanted;
  vxQueuedFile* file = link.currentFile;
  bool matches = result.hashed && hashFromBase32(file->getHash(), &wanted) && result.root == wanted;
  if (!matches) {
    std::string problem =
        std::string("The downloaded file ") + file->getLocalPath() + " does not match its hash";
    link.manager->addMessageRow(&link, problem.c_str());
    failDownload(problem, true);
    return;
  }
  finishDownload(completionBps);
}

// Lists open in the browser; files move to the completed folder, and a
// move that fails keeps the file queued.
void vxDownloadSide::finishDownload(int bps) {
  vxQueuedFile* file = link.currentFile;
  if (!file->isFileList()) {
    std::string problem;
    bool done = link.manager->completeDownload(file, link.peerUser, bps, true, &problem);
    checked.forgetLeaves();
    if (!done) {
      if (problem.empty()) problem = "Could not complete the download";
      link.manager->addMessageRow(&link, problem.c_str());
      failDownload(problem, false);
      return;
    }
  }
  if (!file->isFileList()) link.queue->dropOtherSources(file);
  link.queue->finish(file);
  link.currentFile = nullptr;
  checked.leaveSources();
  moveToNextFile();
}

void vxDownloadSide::moveToNextFile() {
  const char* nick = link.peerUser->getNick();
  // A closed browser may have ended the connection already.
  if (link.dead) return;
  if (link.queue->hasFiles(nick)) {
    initiateTransfer();
  } else if (fileListOpen) {
    link.state |= vxPeerConnection::IDLE;
  } else {
    link.abort("Finished a transfer and no files in queue");
  }
}

void vxDownloadSide::fileListClosed() {
  kovAssert(link.state & vxPeerConnection::RECIEVER);
  fileListOpen = false;
  // A list request that waited for this window may be taken now.
  deferredAtCount = -1;
  if (!link.queue->hasFiles(link.peerUser->getNick()) &&
      !(link.state & vxPeerConnection::RECEIVING))
    link.abort("Not transfering, no files in queue, and window closed");
}
