#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vxTigerTree.h"

// Checks a download against its Tiger tree while it arrives. With one level
// of the tree from the uploader ("tthl"), every block of that level is
// checked as soon as its last byte is in, so a bad block is fetched again
// at once instead of the whole file at the end.
//
// Data arrives in order, from verifiedLength() on; verifiedLength() is
// always a block boundary (or the file's end), where a download can safely
// go on from.
class vxTreeVerifier {
 public:
  vxTreeVerifier(const vxTigerTree::Hash& root, int64_t fileSize);
  ~vxTreeVerifier();

  // Takes the uploader's level: false when its node count fits no level of
  // a file of this size, or its nodes do not lead to the root.
  bool setLevel(const uint8_t* nodes, size_t length);
  // Whether the nodes are a level that leads to the root, whatever their
  // count: such a level is the file's, so when setLevel refuses it, the
  // size this verifier was given is not the file's.
  bool leadsToRoot(const uint8_t* nodes, size_t length) const;
  bool hasLevel() const { return blockSize_ > 0; }
  int64_t blockSize() const { return blockSize_; }
  const std::vector<uint8_t>& level() const { return nodes_; }

  // Where checked data ends: every block before it matched.
  int64_t verifiedLength() const { return verified_; }
  bool complete() const { return verified_ == fileSize_; }

  // Accepts the part of a file already on disk: nodes are the hashes of
  // its blocks of blockSize() (the last may be short), as hashing the kept
  // part gives them. The leading blocks that match, and are whole or end
  // the file, become verified; returns the verified length. Forgets data
  // fed since the last boundary.
  int64_t acceptKept(const uint8_t* nodes, size_t count, int64_t keptLength);

  enum class Outcome {
    pending,  // no block completed
    good,     // at least one block completed, and all matched
    bad,      // a block did not match; its data is dropped and
              // verifiedLength() is its start
  };
  // Feeds the bytes that follow what was fed so far (from verifiedLength()
  // after a bad block or acceptKept). Bytes beyond the file's end are bad.
  Outcome receive(const uint8_t* data, size_t length);

 private:
  int64_t blockLength(int64_t index) const;
  bool blockMatches(int64_t index, const vxTigerTree::Hash& hash) const;
  void startBlock();

  vxTigerTree::Hash root_;
  int64_t fileSize_;
  int64_t blockSize_ = 0;
  std::vector<uint8_t> nodes_;
  int64_t verified_ = 0;
  std::unique_ptr<vxTigerTree> block_;
  int64_t inBlock_ = 0;
};
