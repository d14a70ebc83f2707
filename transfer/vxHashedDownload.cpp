#include "vxHashedDownload.h"

#include <cstdio>
#include <string>

#include <unistd.h>

#include "kovFiles.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "vxAdcRequest.h"
#include "vxDownloadSide.h"
#include "vxPeerConnection.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxTigerTree.h"
#include "vxTreeVerifier.h"
#include "vxUser.h"

vxHashedDownload::vxHashedDownload(vxPeerConnection& connection) : link(connection) {}

vxHashedDownload::~vxHashedDownload() = default;

void vxHashedDownload::reset() {
  leaveSources();
  verifier.reset();
  badBlocks = 0;
  discarding = false;
}

bool vxHashedDownload::startChecked() {
  if (!startVerifying()) return false;
  requestLeaves();
  return true;
}

// A hashed file from a peer that serves leaves is checked block by block.
bool vxHashedDownload::startVerifying() {
  vxTigerTree::Hash root;
  vxQueuedFile* file = link.currentFile;
  const char* hash = file->getHash();
  if (hash == nullptr || !hashFromBase32(hash, &root) || file->getSize() < 0) return false;
  verifier = std::make_unique<vxTreeVerifier>(root, file->getSize());
  return true;
}

void vxHashedDownload::requestLeaves() {
  link.downloadSide.requestByAdc(vxAdcRequest::Tthl,
                                 kovOwned<char>(concat("TTH/", link.currentFile->getHash())), 0);
  receivingLeaves = true;
  link.curTransfer.startPosition = 0;
  link.curTransfer.position = 0;
}

bool vxHashedDownload::leavesFit(int64_t start, int64_t count) {
  return start == 0 && count > 0 && count <= vxPeerConnection::kMaxLeafBytes;
}

// Checked data must end where the range or the hashed file does.
bool vxHashedDownload::answerFits(int64_t start, int64_t count) const {
  if (receivingLeaves) return leavesFit(start, count);
  if (segments != nullptr) return start + count == segmentPiece.end;
  if (verifier != nullptr) return start + count == link.currentFile->getSize();
  return true;
}

void vxHashedDownload::beginLeaves(int64_t count) {
  link.curTransfer.position = 0;
  link.curTransfer.size = count;
  leafData.clear();
  link.state |= vxPeerConnection::RECEIVING;
}

void vxHashedDownload::takeLeaves(const char* data, int length) {
  leafData.insert(leafData.end(), data, data + length);
}

void vxHashedDownload::check(const char* data, int length) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  size_t size = static_cast<size_t>(length);
  if (segments != nullptr) {
    if (segments->receive(&segmentPiece, &link, link.peerUser->getNick(), bytes, size) ==
        vxSegmentMap::Outcome::bad)
      discardBadBlock();
  } else if (verifier != nullptr && verifier->hasLevel() &&
             verifier->receive(bytes, size) == vxTreeVerifier::Outcome::bad)
    discardBadBlock();
}

// Leaves that lead to the root are the measure of every block from now on;
// others mean the peer has another file under that hash: it is not asked
// again until the file is queued anew. Leaves that lead to the root but fit
// no level of this source's size prove that size wrong: the source goes,
// and the file stays with the sources that gave another size.
void vxHashedDownload::leavesReceived() {
  link.state &= ~vxPeerConnection::RECEIVING;
  receivingLeaves = false;
  bool usable = verifier->setLevel(leafData.data(), leafData.size());
  bool wrongSize = !usable && verifier->leadsToRoot(leafData.data(), leafData.size());
  leafData.clear();
  if (wrongSize) {
    dropSourceOfWrongSize();
    return;
  }
  if (!usable) {
    link.manager->addMessageRow(&link, "Hash leaves do not match the file's hash");
    link.downloadSide.failDownload("The peer's hash leaves do not match the file's hash", true);
    return;
  }
  if (segments != nullptr) {
    segmentLeavesReady();
    return;
  }
  // A kept part counts only as far as it matches the leaves; it is hashed
  // on the workers with the leaves' block size. Without them the data is
  // fetched from the file's start.
  if (keptLength > 0 && link.manager->hashForConnection(&link, link.currentFile->getLocalPath(),
                                                        verifier->blockSize())) {
    link.downloadSide.awaitHash(vxDownloadSide::HashWait::keptPart);
    return;
  }
  link.curTransfer.startPosition = 0;
  link.curTransfer.position = 0;
  link.downloadSide.requestFileData();
}

void vxHashedDownload::dropSourceOfWrongSize() {
  std::string reason = std::string(link.peerUser->getNick()) + " gave " +
                       link.currentFile->getLocalPath() + " a size that does not match its hash";
  link.manager->addMessageRow(&link, "The size given does not match the file's hash");
  leaveSources();
  verifier.reset();
  link.queue->dropSourcesOfSize(link.currentFile, reason.c_str());
  link.currentFile = nullptr;
  link.downloadSide.moveToNextFile();
}

// Resumes at the end of the leading blocks that match (a block boundary).
void vxHashedDownload::resumeFromKept(vxHasher::Result& result) {
  int64_t verified = 0;
  if (result.hashed && result.blockSize == verifier->blockSize())
    verified = verifier->acceptKept(result.nodes.data(),
                                    result.nodes.size() / vxTigerTree::hashBytes, result.size);
  printf("Kept part of %s: %lld of %lld bytes match the hash\n", link.currentFile->getLocalPath(),
         static_cast<long long>(verified), static_cast<long long>(result.size));
  link.curTransfer.startPosition = verified;
  link.curTransfer.position = verified;
  link.downloadSide.requestFileData();
}

bool vxHashedDownload::provenByLeaves() const {
  return verifier != nullptr && verifier->complete();
}

bool vxHashedDownload::missesBlocks() const {
  return verifier != nullptr && verifier->hasLevel() && !verifier->complete();
}

void vxHashedDownload::forgetLeaves() { verifier.reset(); }

// A block that does not match its leaf: the file is cut back to the
// checked data, and what follows in this answer is dropped; the answer's
// end asks again from there.
void vxHashedDownload::discardBadBlock() {
  badBlocks++;
  int64_t verified = segments != nullptr ? segmentPiece.position : verifier->verifiedLength();
  printf("%s sent a block at %lld of %s that does not match its hash (%d of %d)\n",
         link.peerUser->getNick(), static_cast<long long>(verified),
         link.currentFile->getLocalPath(), badBlocks, vxPeerConnection::kMaxBadBlocks);
  link.manager->addMessageRow(&link, "Received data did not match the hash; fetching it again");
  // Other sources write past this point.
  if (segments == nullptr && ftruncate(link.curTransfer.fp->fd, verified) != 0) perror("ftruncate");
  link.closeFile();
  discarding = true;
}

void vxHashedDownload::refetchAfterBadBlock() {
  link.state &= ~vxPeerConnection::RECEIVING;
  discarding = false;
  if (badBlocks >= vxPeerConnection::kMaxBadBlocks) {
    link.downloadSide.failDownload("The peer sent data that does not match the file's hash", true);
    return;
  }
  link.curTransfer.startPosition = verifier->verifiedLength();
  link.curTransfer.position = link.curTransfer.startPosition;
  link.downloadSide.requestFileData();
}

// Several sources of one hashed file.

// A hashed file that other nicks offer too is fetched in ranges shared
// with their connections, each checked against the leaves.
bool vxHashedDownload::joinSources() {
  vxQueuedFile* file = link.currentFile;
  if (file->getHash() == nullptr || file->getSize() <= 0 || link.queue->otherSources(file) == 0 ||
      !startVerifying())
    return false;
  segments = link.manager->segmentMapFor(file->getLocalPath(), file->getSize());
  // A source in progress that is not in the plan fetches the file alone.
  bool aloneElsewhere = segments->members() == 0 && link.queue->otherSourcesInProgress(file) > 0;
  if (aloneElsewhere || !segments->join(&link)) {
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

void vxHashedDownload::leaveToOtherSources() {
  link.queue->requeue(link.currentFile);
  link.currentFile = nullptr;
  link.abort("Other sources fetch the file");
}

void vxHashedDownload::leaveSources() {
  waitingForSegment = false;
  segmentPiece.block.reset();
  if (segments == nullptr) return;
  segments->leave(&link);
  segments.reset();
}

void vxHashedDownload::takeWaitingSegment() {
  if (!waitingForSegment) return;
  waitingForSegment = false;
  takeSegment();
}

// The first leaves in become the plan's; a partial file from before is
// hashed with their block size so that every block that matches is kept.
void vxHashedDownload::segmentLeavesReady() {
  if (!segments->hasLevel()) {
    segments->setLevel(verifier->blockSize(), verifier->level());
    const char* local = link.currentFile->getLocalPath();
    if (kovFileExists(local) && kovFileLength(local) > 0 &&
        link.manager->hashForConnection(&link, local, segments->blockSize())) {
      segments->beginKeptCheck(&link);
      link.downloadSide.awaitHash(vxDownloadSide::HashWait::keptSegments);
      return;
    }
  }
  takeSegment();
}

void vxHashedDownload::keptSegmentsHashed(vxHasher::Result& result) {
  bool usable = result.hashed && result.blockSize == segments->blockSize();
  int64_t kept =
      usable ? segments->acceptKept(result.nodes.data(),
                                    result.nodes.size() / vxTigerTree::hashBytes, result.size)
             : segments->acceptKept(nullptr, 0, 0);
  printf("Kept part of %s: %lld bytes match the hash\n", link.currentFile->getLocalPath(),
         static_cast<long long>(kept));
  takeSegment();
}

// Asks for the next free range; with none free, waits a poll and looks
// again (another source may give one back, or finish the file).
void vxHashedDownload::takeSegment() {
  if (segments->complete()) {
    if (segments->claimCompletion())
      completeSegmented();
    else
      otherSourceCompleted();
    return;
  }
  vxSegmentMap::Range range;
  if (!segments->take(&link, link.peerUser->getNick(), &range)) {
    waitingForSegment = true;
    link.idleTicks = 0;
    return;
  }
  segments->startPiece(range, &segmentPiece);
  link.curTransfer.startPosition = range.start;
  link.curTransfer.position = range.start;
  kovOwned<char> identifier(concat("TTH/", link.currentFile->getHash()));
  link.downloadSide.requestByAdc(vxAdcRequest::File, identifier, range.start, range.length);
}

void vxHashedDownload::segmentEnded() {
  link.state &= ~vxPeerConnection::RECEIVING;
  link.closeFile();
  if (discarding) {
    discarding = false;
    if (badBlocks >= vxPeerConnection::kMaxBadBlocks) {
      link.downloadSide.failDownload("The peer sent data that does not match the file's hash",
                                     true);
      return;
    }
  }
  takeSegment();
}

// Every block matched its leaf, so the file is the one the hash names.
void vxHashedDownload::completeSegmented() {
  puts("***TRANSFER COMPLETE***");
  int64_t size = link.currentFile->getSize();
  link.curTransfer.size = size;
  const char* local = link.currentFile->getLocalPath();
  // A partial file from before may have been longer.
  if (kovFileExists(local) && kovFileLength(local) > size && truncate(local, size) != 0)
    perror("truncate");
  verifier.reset();
  std::string problem = link.downloadSide.completionProblem();
  if (!problem.empty()) {
    link.manager->addMessageRow(&link, problem.c_str());
    link.downloadSide.failDownload(problem, false);
    return;
  }
  link.downloadSide.finishDownload(link.getBps());
}

// Another connection completed the file this one was fetching with it.
void vxHashedDownload::otherSourceCompleted() {
  link.closeFile();
  leaveSources();
  verifier.reset();
  link.queue->finish(link.currentFile);
  link.currentFile = nullptr;
  link.downloadSide.moveToNextFile();
}
