#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vxTigerTree.h"

// The plan of one hashed file fetched from several peers at once: the file
// is cut into the blocks of its leaves, and runs of blocks (a segment, at
// most kSegmentBytes, aligned to it) are handed to the connections one at a
// time. Each block is free, in flight with one connection, or verified
// against its leaf; the file is done when every block is verified, which
// proves the root because the leaves led to it.
//
// Shared by the connections that fetch the same local file; each joins
// before it takes anything and leaves when it stops, giving back what it
// had in flight.
class vxSegmentMap {
 public:
  static constexpr int kMaxSources = 4;
  static constexpr int64_t kSegmentBytes = int64_t{4} * 1024 * 1024;

  explicit vxSegmentMap(int64_t fileSize);
  ~vxSegmentMap();
  vxSegmentMap(const vxSegmentMap&) = delete;
  vxSegmentMap& operator=(const vxSegmentMap&) = delete;

  int64_t fileSize() const { return size; }

  // The leaves that a vxTreeVerifier accepted for this file, and their
  // block size. Only the first level given counts.
  void setLevel(int64_t blockSize, const std::vector<uint8_t>& nodes);
  bool hasLevel() const { return blockBytes > 0; }
  int64_t blockSize() const { return blockBytes; }
  const std::vector<uint8_t>& level() const { return leaves; }

  // A partial file from before is being hashed: nothing is handed out
  // until acceptKept, or until the owner leaves.
  void beginKeptCheck(const void* owner) { keptChecker = owner; }
  bool isCheckingKept() const { return keptChecker != nullptr; }
  // The hashes of the partial file's blocks (of blockSize(), the last may
  // be short) of keptLength bytes: every whole block that matches its leaf
  // is verified, wherever it lies. Ends the kept check; the verified bytes.
  int64_t acceptKept(const uint8_t* nodes, size_t count, int64_t keptLength);

  // At most kMaxSources connections (by any token) at once; joining again
  // is allowed.
  bool join(const void* owner);
  // Gives back every block the owner has in flight.
  void leave(const void* owner);

  struct Range {
    int64_t start = 0;
    int64_t length = 0;
  };
  // The next free run for the owner (a peer named by nick): blocks this nick
  // sent bad data for are left to the other members while there are any.
  // False when nothing is free for it now.
  bool take(const void* owner, const char* nick, Range* range);

  // The check of a range's data as it arrives, owned by the connection.
  struct Piece {
    int64_t position = 0;
    int64_t end = 0;
    std::unique_ptr<vxTigerTree> block;
    int64_t inBlock = 0;
  };
  void startPiece(const Range& range, Piece* piece) const;
  enum class Outcome { pending, good, bad };
  // Feeds the piece's next bytes: a block that matches becomes verified; one
  // that does not is noted against the nick, and the owner's in-flight
  // blocks go back to free (the rest of the answer is of no use).
  Outcome receive(Piece* piece, const void* owner, const char* nick, const uint8_t* data,
                  size_t length);

  // True once, for the one connection that completes the file.
  bool claimCompletion();
  bool complete() const { return verifiedBlocks == static_cast<int64_t>(blocks.size()); }
  int64_t verifiedBytes() const;
  int members() const { return static_cast<int>(owners.size()); }

 private:
  enum class State : uint8_t { free, inFlight, verified };
  struct Block {
    State state = State::free;
    const void* owner = nullptr;
    std::string badFrom;
  };
  int64_t blockLength(int64_t index) const;
  bool leafMatches(int64_t index, const uint8_t* hash) const;
  int64_t firstFreeFor(const char* nick) const;
  void markVerified(int64_t index);
  void releaseBlocks(const void* owner);

  int64_t size;
  int64_t blockBytes = 0;
  std::vector<uint8_t> leaves;
  std::vector<Block> blocks;
  int64_t verifiedBlocks = 0;
  const void* keptChecker = nullptr;
  std::vector<const void*> owners;
  bool completionClaimed = false;
};
