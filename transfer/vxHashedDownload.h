#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vxHasher.h"
#include "vxSegmentMap.h"

class vxPeerConnection;
class vxTreeVerifier;

// A download by hash from a peer that serves leaves ("tthl"): the leaves
// come first, and every block is checked against them as it arrives; a
// block that does not match is cut off and asked for again, and a peer
// that sends kMaxBadBlocks of them is given up for the file. A kept part
// counts as far as it matches. A file that other nicks offer too is
// fetched in ranges shared with their connections (vxSegmentMap). Leaves
// that lead to the root but fit no level of the file's size drop the
// sources of that size.
class vxHashedDownload {
 public:
  explicit vxHashedDownload(vxPeerConnection& connection);
  ~vxHashedDownload();
  vxHashedDownload(const vxHashedDownload&) = delete;
  vxHashedDownload& operator=(const vxHashedDownload&) = delete;

  // A new file: nothing of the last one is kept. keptLength is the partial
  // file's length to resume within.
  void reset();
  void setKeptLength(int64_t length) { keptLength = length; }
  // Shares the file with the other sources' connections; false when it is
  // fetched alone. True means this connection has taken the next step.
  bool joinSources();
  // Asks for the leaves of the current file when it has a hash; false
  // without one.
  bool startChecked();
  void leaveSources();
  // The file stays queued for this nick; the sources busy with it now
  // either finish it, and the record goes, or leave it to be taken again.
  void leaveToOtherSources();
  // A poll: asks again for a range when it waited for one.
  void takeWaitingSegment();

  bool isReceivingLeaves() const { return receivingLeaves; }
  bool isDiscarding() const { return discarding; }
  bool inSegments() const { return segments != nullptr; }
  bool isWaitingForSegment() const { return waitingForSegment; }
  // Whether an "$ADCSND" from start of count bytes is the answer to our
  // request: the leaves, or data that ends where the range or the file does.
  bool answerFits(int64_t start, int64_t count) const;
  // Leaves come whole, from the start, and at most kMaxLeafBytes.
  static bool leavesFit(int64_t start, int64_t count);
  // The leaves' answer came: they are received into memory.
  void beginLeaves(int64_t count);

  // Bytes of the answer on their way: leaves to memory, data to the check.
  void takeLeaves(const char* data, int length);
  void check(const char* data, int length);
  // The answer ended: the leaves are taken up, the next range asked for.
  void leavesReceived();
  void segmentEnded();
  // The rest of an answer after a bad block was dropped: asks again from
  // the checked data, or gives the peer up.
  void refetchAfterBadBlock();

  // The hash of the kept part, to resume after its matching blocks.
  void resumeFromKept(vxHasher::Result& result);
  void keptSegmentsHashed(vxHasher::Result& result);
  // Whether every block matched (then the file needs no hash of its own),
  // and whether checked data is missing blocks.
  bool provenByLeaves() const;
  bool missesBlocks() const;
  void forgetLeaves();

 private:
  bool startVerifying();
  void requestLeaves();
  void dropSourceOfWrongSize();
  void segmentLeavesReady();
  void takeSegment();
  void discardBadBlock();
  void completeSegmented();
  void otherSourceCompleted();

  vxPeerConnection& link;
  // The check of every block against the leaves (on their way while
  // receivingLeaves), the bad blocks the peer sent for this file, and
  // whether the rest of an answer is being dropped after a bad block.
  std::unique_ptr<vxTreeVerifier> verifier;
  std::vector<uint8_t> leafData;
  bool receivingLeaves = false;
  bool discarding = false;
  int badBlocks = 0;
  int64_t keptLength = 0;
  // Several sources: the plan shared with the other connections, the range
  // on its way, and whether this one waits for a range to become free.
  std::shared_ptr<vxSegmentMap> segments;
  vxSegmentMap::Piece segmentPiece;
  bool waitingForSegment = false;
};
