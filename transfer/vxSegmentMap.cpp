/*
 * Hands out runs of a file's blocks to several connections and checks what they send against the
 * leaves. A level must be set before take() gives anything; a connection then joins, takes a
 * range, starts a piece on it and feeds its data to receive(). Blocks go from free to in flight to
 * verified, or back to free on bad data or when their owner leaves. Verified is final.
 */
#include "vxSegmentMap.h"

#include <algorithm>
#include <cstring>

vxSegmentMap::vxSegmentMap(int64_t fileSize) : size(fileSize < 0 ? 0 : fileSize) {}

vxSegmentMap::~vxSegmentMap() = default;

void vxSegmentMap::setLevel(int64_t blockSize, const std::vector<uint8_t>& nodes) {
  if (hasLevel() || blockSize <= 0) return;
  // Rounds up so that a short last block counts: 2500 bytes in blocks of 1024 make 3. Nodes of any
  // other total size are ignored, and the map stays without a level.
  int64_t count = (size + blockSize - 1) / blockSize;
  if (static_cast<size_t>(count) * vxTigerTree::hashBytes != nodes.size()) return;
  blockBytes = blockSize;
  leaves = nodes;
  blocks.assign(static_cast<size_t>(count), Block{});
  verifiedBlocks = 0;
}

int64_t vxSegmentMap::blockLength(int64_t index) const {
  // The last block may be short: with 2500 bytes and blocks of 1024, block 2 has 2500 - 2048 =
  // 452.
  return std::min(blockBytes, size - index * blockBytes);
}

bool vxSegmentMap::leafMatches(int64_t index, const uint8_t* hash) const {
  size_t at = static_cast<size_t>(index) * vxTigerTree::hashBytes;
  return at + vxTigerTree::hashBytes <= leaves.size() &&
         memcmp(leaves.data() + at, hash, vxTigerTree::hashBytes) == 0;
}

void vxSegmentMap::markVerified(int64_t index) {
  Block& block = blocks[static_cast<size_t>(index)];
  // Counting a block once keeps verifiedBlocks equal to the number of verified blocks, which
  // complete() relies on.
  if (block.state == State::verified) return;
  block.state = State::verified;
  block.owner = nullptr;
  verifiedBlocks++;
}

int64_t vxSegmentMap::acceptKept(const uint8_t* nodes, size_t count, int64_t keptLength) {
  keptChecker = nullptr;
  for (size_t i = 0; i < count && i < blocks.size(); i++) {
    int64_t index = static_cast<int64_t>(i);
    // Stops at the first block the partial file does not hold in full: with 2148 of 2500 bytes
    // kept, blocks 0 and 1 are compared, but block 2 would end at 2500.
    if (index * blockBytes + blockLength(index) > keptLength) break;
    if (blocks[i].state == State::free && leafMatches(index, nodes + i * vxTigerTree::hashBytes))
      markVerified(index);
  }
  return verifiedBytes();
}

int64_t vxSegmentMap::verifiedBytes() const {
  int64_t bytes = 0;
  for (size_t i = 0; i < blocks.size(); i++)
    if (blocks[i].state == State::verified) bytes += blockLength(static_cast<int64_t>(i));
  return bytes;
}

bool vxSegmentMap::join(const void* owner) {
  // A second join by the same owner takes no further place and succeeds even when the map is full.
  if (std::find(owners.begin(), owners.end(), owner) != owners.end()) return true;
  if (members() >= kMaxSources) return false;
  owners.push_back(owner);
  return true;
}

void vxSegmentMap::releaseBlocks(const void* owner) {
  for (Block& block : blocks)
    if (block.state == State::inFlight && block.owner == owner) {
      block.state = State::free;
      block.owner = nullptr;
    }
}

void vxSegmentMap::leave(const void* owner) {
  releaseBlocks(owner);
  if (keptChecker == owner) keptChecker = nullptr;
  owners.erase(std::remove(owners.begin(), owners.end(), owner), owners.end());
}

// A block that the nick spoiled is its own last resort: it is taken only
// when no other member could fetch it.
int64_t vxSegmentMap::firstFreeFor(const char* nick) const {
  int64_t fallback = -1;
  for (size_t i = 0; i < blocks.size(); i++) {
    if (blocks[i].state != State::free) continue;
    if (blocks[i].badFrom != nick) return static_cast<int64_t>(i);
    if (fallback < 0) fallback = static_cast<int64_t>(i);
  }
  // With other members present this gives -1 even though spoiled blocks are free, so the nick gets
  // nothing until it is the last one left.
  return members() <= 1 ? fallback : -1;
}

bool vxSegmentMap::take(const void* owner, const char* nick, Range* range) {
  if (!hasLevel() || isCheckingKept()) return false;
  int64_t first = firstFreeFor(nick);
  if (first < 0) return false;
  // With blocks of 64 KiB a segment has 64 of them, so a run starting at block 70 ends by block
  // 128. A block larger than kSegmentBytes is a segment by itself.
  int64_t perSegment = std::max<int64_t>(1, kSegmentBytes / blockBytes);
  int64_t segmentEnd =
      std::min<int64_t>((first / perSegment + 1) * perSegment, static_cast<int64_t>(blocks.size()));
  int64_t last = first;
  while (last < segmentEnd && blocks[static_cast<size_t>(last)].state == State::free) {
    blocks[static_cast<size_t>(last)].state = State::inFlight;
    blocks[static_cast<size_t>(last)].owner = owner;
    last++;
  }
  range->start = first * blockBytes;
  // Measured to the end of the last block taken, which may be short: blocks 0 to 2 of the 2500
  // bytes give 2048 + 452 - 0.
  range->length = (last - 1) * blockBytes + blockLength(last - 1) - range->start;
  return true;
}

void vxSegmentMap::startPiece(const Range& range, Piece* piece) const {
  // The range must start on a block boundary, as those from take() do, because receive() finds the
  // block by dividing the position.
  piece->position = range.start;
  piece->end = range.start + range.length;
  piece->block.reset();
  piece->inBlock = 0;
}

vxSegmentMap::Outcome vxSegmentMap::receive(Piece* piece, const void* owner, const char* nick,
                                            const uint8_t* data, size_t length) {
  Outcome outcome = Outcome::pending;
  // The position moves on by whole blocks, and inBlock counts the bytes within the current one, so
  // a block may arrive over many calls. Data beyond the piece's end is ignored.
  while (length > 0 && piece->position < piece->end) {
    int64_t index = piece->position / blockBytes;
    int64_t whole = blockLength(index);
    if (!piece->block) piece->block = std::make_unique<vxTigerTree>(whole);
    int64_t want = whole - piece->inBlock;
    size_t taken = static_cast<size_t>(std::min<int64_t>(want, static_cast<int64_t>(length)));
    piece->block->update(data, taken);
    piece->inBlock += static_cast<int64_t>(taken);
    data += taken;
    length -= taken;
    // The data ran out inside a block; the outcome stays good if an earlier block was completed in
    // this call.
    if (piece->inBlock < whole) break;
    piece->block->finish();
    bool matched = leafMatches(index, piece->block->root().data());
    piece->block.reset();
    piece->inBlock = 0;
    piece->position += whole;
    if (!matched) {
      // This frees the failed block too, as it is still in flight. Blocks verified earlier in the
      // range have no owner any more and keep their state.
      releaseBlocks(owner);
      blocks[static_cast<size_t>(index)].badFrom = nick;
      return Outcome::bad;
    }
    markVerified(index);
    outcome = Outcome::good;
  }
  return outcome;
}

bool vxSegmentMap::claimCompletion() {
  if (!complete() || completionClaimed) return false;
  completionClaimed = true;
  return true;
}
