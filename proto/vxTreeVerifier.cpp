/*
 * Checks file data block by block against one level of a Tiger tree. setLevel must accept a level
 * first; acceptKept can then count blocks already on disk, and receive hashes new bytes through a
 * tree for the current block. Both advance verified_, which marks where the next block starts,
 * while inBlock_ counts the bytes fed beyond it.
 */
#include "vxTreeVerifier.h"

#include <algorithm>
#include <cstring>

vxTreeVerifier::vxTreeVerifier(const vxTigerTree::Hash& root, int64_t fileSize)
    : root_(root), fileSize_(fileSize < 0 ? 0 : fileSize) {}

vxTreeVerifier::~vxTreeVerifier() = default;

bool vxTreeVerifier::leadsToRoot(const uint8_t* nodes, size_t length) const {
  if (length == 0 || length % vxTigerTree::hashBytes != 0) return false;
  return vxTigerTree::rootOfLevel(nodes, length / vxTigerTree::hashBytes) == root_;
}

bool vxTreeVerifier::setLevel(const uint8_t* nodes, size_t length) {
  if (length == 0 || length % vxTigerTree::hashBytes != 0) return false;
  size_t count = length / vxTigerTree::hashBytes;
  int64_t block = vxTigerTree::blockSizeForLeafCount(fileSize_, static_cast<int64_t>(count));
  if (block == 0 || !leadsToRoot(nodes, length)) return false;
  // Nothing is changed before both checks have passed, so a refused level leaves the earlier one
  // in use.
  blockSize_ = block;
  nodes_.assign(nodes, nodes + length);
  block_.reset();
  inBlock_ = 0;
  return true;
}

int64_t vxTreeVerifier::blockLength(int64_t index) const {
  int64_t start = index * blockSize_;
  // With 200000 bytes in blocks of 65536, block 3 starts at 196608 and is 3392 bytes long.
  return std::min(blockSize_, fileSize_ - start);
}

bool vxTreeVerifier::blockMatches(int64_t index, const vxTigerTree::Hash& hash) const {
  size_t at = static_cast<size_t>(index) * vxTigerTree::hashBytes;
  return at + vxTigerTree::hashBytes <= nodes_.size() &&
         memcmp(nodes_.data() + at, hash.data(), vxTigerTree::hashBytes) == 0;
}

int64_t vxTreeVerifier::acceptKept(const uint8_t* nodes, size_t count, int64_t keptLength) {
  block_.reset();
  inBlock_ = 0;
  verified_ = 0;
  if (!hasLevel()) return 0;
  for (size_t i = 0; i < count; i++) {
    int64_t index = static_cast<int64_t>(i);
    int64_t end = index * blockSize_ + blockLength(index);
    // Stops at a block that is not wholly on disk. For an index past the file's end, the negative
    // block length brings end back to the file size, which is already verified, so surplus nodes
    // stop here too.
    if (end > keptLength || end <= verified_) break;
    vxTigerTree::Hash hash;
    memcpy(hash.data(), nodes + i * vxTigerTree::hashBytes, vxTigerTree::hashBytes);
    if (!blockMatches(index, hash)) break;
    verified_ = end;
  }
  return verified_;
}

void vxTreeVerifier::startBlock() {
  int64_t index = verified_ / blockSize_;
  block_ = std::make_unique<vxTigerTree>(blockLength(index));
  inBlock_ = 0;
}

vxTreeVerifier::Outcome vxTreeVerifier::receive(const uint8_t* data, size_t length) {
  if (!hasLevel()) return Outcome::pending;
  Outcome outcome = Outcome::pending;
  while (length > 0) {
    // Must come before startBlock: past the end there is no block left for the bytes to belong to.
    if (verified_ >= fileSize_) return Outcome::bad;
    if (!block_) startBlock();
    int64_t index = verified_ / blockSize_;
    int64_t want = blockLength(index) - inBlock_;
    size_t taken = static_cast<size_t>(std::min<int64_t>(want, static_cast<int64_t>(length)));
    block_->update(data, taken);
    inBlock_ += static_cast<int64_t>(taken);
    data += taken;
    length -= taken;
    if (inBlock_ < blockLength(index)) break;
    block_->finish();
    bool matched = blockMatches(index, block_->root());
    block_.reset();
    inBlock_ = 0;
    // verified_ has not moved, so it still marks the start of the bad block. Blocks matched
    // earlier in this call stay verified, and the rest of the data is not read.
    if (!matched) return Outcome::bad;
    verified_ += blockLength(index);
    outcome = Outcome::good;
  }
  return outcome;
}
