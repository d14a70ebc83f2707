/*
 * Hashes streamed data into a Tiger tree and converts hashes to and from base32. update cuts the
 * bytes into leaves, addLeaf hashes them, and push merges nodes of equal level on a stack, copying
 * those of the kept level into leaves_ as they form. finish adds the last short leaf and folds the
 * rest into the root, so root() and leaves() are valid only after it. rootOfLevel and raiseLevel
 * apply the same pairing rule to finished nodes, with a context of their own.
 */
#include "vxTigerTree.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <rhash.h>

#include "kovStrings.h"

namespace {

constexpr uint8_t leafPrefix = 0x00;
constexpr uint8_t nodePrefix = 0x01;

// The library must be initialised before its first context, and trees are built on several
// threads, so the first caller does it while the others wait. The caller frees the context.
rhash newTigerContext() {
  static std::once_flag initialised;
  std::call_once(initialised, [] { rhash_library_init(); });
  return rhash_init(RHASH_TIGER);
}

}  // namespace

// Rounds up by testing the remainder, as adding blockSize - 1 first could overflow. In blocks of
// 65536, 65536 bytes make 1 node and 65537 make 2.
int64_t vxTigerTree::nodeCountFor(int64_t fileSize, int64_t blockSize) {
  if (fileSize <= 0) return 1;
  return fileSize / blockSize + (fileSize % blockSize != 0 ? 1 : 0);
}

bool vxTigerTree::isLevelOf(int64_t fileSize, int64_t blockSize, int64_t nodeCount) {
  // This test comes first and short-circuits the next line, so nodeCountFor does not divide by a
  // zero block size.
  bool powerOfTwo = blockSize >= leafBytes && (blockSize & (blockSize - 1)) == 0;
  return powerOfTwo && nodeCountFor(fileSize, blockSize) == nodeCount;
}

vxTigerTree::vxTigerTree(int64_t fileSize) : vxTigerTree(fileSize, blockSizeFor(fileSize)) {}

vxTigerTree::vxTigerTree(int64_t fileSize, int64_t keptBlockSize)
    : tiger_(newTigerContext()), blockSize_(keptBlockSize), keptLevel_(0) {
  for (int64_t size = leafBytes; size < blockSize_; size *= 2) keptLevel_++;
  pending_.reserve(leafBytes + 1);
  leaves_.reserve(static_cast<size_t>(nodeCountFor(fileSize, blockSize_)) * hashBytes);
}

vxTigerTree::~vxTigerTree() {
  if (tiger_) rhash_free(static_cast<rhash>(tiger_));
}

// 32 MiB is exactly 512 blocks of 64 KiB and keeps that size; one byte more would need 513, so the
// block becomes 128 KiB with 257 nodes.
int64_t vxTigerTree::blockSizeFor(int64_t fileSize) {
  int64_t block = minKeptBlockBytes;
  while (nodeCountFor(fileSize, block) > maxKeptNodes) block *= 2;
  return block;
}

int64_t vxTigerTree::blockSizeForLeafCount(int64_t fileSize, int64_t leafCount) {
  // A shift of 52 gives 2 to the 62nd, the largest power of two an int64_t holds.
  for (int shift = 0; shift <= 52; shift++) {
    int64_t block = leafBytes << shift;
    int64_t count = nodeCountFor(fileSize, block);
    if (count == leafCount) return block;
    // Counts do not rise as blocks grow, so falling below the wanted one settles it. For 200000
    // bytes they run 196, 98, 49, 25, 13, 7, 4, so a count of 5 is refused.
    if (count < leafCount) return 0;
  }
  return 0;
}

void vxTigerTree::update(const uint8_t* data, size_t length) {
  const size_t leaf = static_cast<size_t>(leafBytes);
  while (length > 0) {
    // Whole leaves hash straight from the caller's buffer.
    if (pending_.empty() && length >= leaf) {
      addLeaf(data, leaf);
      data += leaf;
      length -= leaf;
      continue;
    }
    size_t taken = std::min(length, leaf - pending_.size());
    pending_.insert(pending_.end(), data, data + taken);
    data += taken;
    length -= taken;
    if (pending_.size() == leaf) {
      addLeaf(pending_.data(), pending_.size());
      pending_.clear();
    }
  }
}

// Call it once, after the last update: collapse takes the root from the stack and leaves the stack
// empty.
void vxTigerTree::finish() {
  if (!pending_.empty() || fedLeaves_ == 0) addLeaf(pending_.data(), pending_.size());
  pending_.clear();
  collapse();
}

void vxTigerTree::addLeaf(const uint8_t* block, size_t length) {
  rhash context = static_cast<rhash>(tiger_);
  Hash leaf;
  rhash_reset(context);
  rhash_update(context, &leafPrefix, 1);
  rhash_update(context, block, length);
  rhash_final(context, leaf.data());
  fedLeaves_++;
  push(leaf, 0);
}

namespace {

vxTigerTree::Hash combine(rhash context, const vxTigerTree::Hash& left,
                          const vxTigerTree::Hash& right) {
  uint8_t joined[1 + 2 * vxTigerTree::hashBytes];
  joined[0] = nodePrefix;
  memcpy(joined + 1, left.data(), vxTigerTree::hashBytes);
  memcpy(joined + 1 + vxTigerTree::hashBytes, right.data(), vxTigerTree::hashBytes);
  vxTigerTree::Hash node;
  rhash_reset(context);
  rhash_update(context, joined, sizeof joined);
  rhash_final(context, node.data());
  return node;
}

}  // namespace

// Nodes of a level complete left to right, so the kept level's nodes are
// recorded in order as they form.
void vxTigerTree::push(Hash hash, int level) {
  rhash context = static_cast<rhash>(tiger_);
  if (level == keptLevel_) leaves_.insert(leaves_.end(), hash.begin(), hash.end());
  // Works like carrying in a binary counter, so levels fall strictly towards the top of the stack.
  // After three leaves it holds levels 1 and 0; the fourth joins the 0 to form a level 1, which
  // joins the other 1 to form a level 2. The stacked node is the left one, and order changes the
  // hash.
  while (!stack_.empty() && stack_.back().level == level) {
    hash = combine(context, stack_.back().hash, hash);
    stack_.pop_back();
    level++;
    if (level == keptLevel_) leaves_.insert(leaves_.end(), hash.begin(), hash.end());
  }
  stack_.push_back({hash, level});
}

// Folding the stack from the right gives what carrying the odd nodes up
// gives: first the unfinished tail of the kept level, then the root.
void vxTigerTree::foldInto(int keepLevel) {
  rhash context = static_cast<rhash>(tiger_);
  // Once the second node from the top is at keepLevel or above, the top alone covers the
  // unfinished tail; merging further would swallow a node already recorded.
  while (stack_.size() >= 2 && stack_[stack_.size() - 2].level < keepLevel) {
    Node right = stack_.back();
    stack_.pop_back();
    stack_.back().hash = combine(context, stack_.back().hash, right.hash);
  }
}

void vxTigerTree::collapse() {
  // With level 6 kept, 100 leaves end as nodes of levels 6, 5 and 2. The first is already in
  // leaves_; the other two fold into one tail, recorded as the second node, before both join into
  // the root.
  if (!stack_.empty() && stack_.back().level < keptLevel_) {
    foldInto(keptLevel_);
    Node& tail = stack_.back();
    tail.level = keptLevel_;
    leaves_.insert(leaves_.end(), tail.hash.begin(), tail.hash.end());
  }
  rhash context = static_cast<rhash>(tiger_);
  while (stack_.size() >= 2) {
    Node right = stack_.back();
    stack_.pop_back();
    stack_.back().hash = combine(context, stack_.back().hash, right.hash);
  }
  root_ = stack_.back().hash;
  stack_.clear();
}

vxTigerTree::Hash vxTigerTree::rootOfLevel(const uint8_t* nodes, size_t count) {
  rhash context = newTigerContext();
  std::vector<Hash> level(count);
  for (size_t i = 0; i < count; i++) memcpy(level[i].data(), nodes + i * hashBytes, hashBytes);
  while (level.size() > 1) {
    std::vector<Hash> above;
    above.reserve((level.size() + 1) / 2);
    for (size_t i = 0; i + 1 < level.size(); i += 2)
      above.push_back(combine(context, level[i], level[i + 1]));
    if (level.size() % 2 == 1) above.push_back(level.back());
    level.swap(above);
  }
  rhash_free(context);
  return level.empty() ? Hash{} : level[0];
}

void vxTigerTree::raiseLevel(std::vector<uint8_t>* nodes, int64_t fromBlockSize,
                             int64_t toBlockSize) {
  rhash context = newTigerContext();
  for (int64_t block = fromBlockSize; block < toBlockSize && nodes->size() > hashBytes;
       block *= 2) {
    size_t count = nodes->size() / hashBytes;
    size_t out = 0;
    for (size_t i = 0; i < count; i += 2, out++) {
      Hash node;
      memcpy(node.data(), nodes->data() + i * hashBytes, hashBytes);
      if (i + 1 < count) {
        Hash right;
        memcpy(right.data(), nodes->data() + (i + 1) * hashBytes, hashBytes);
        node = combine(context, node, right);
      }
      // Works in place because out is half of i, so the slot written has already been read.
      memcpy(nodes->data() + out * hashBytes, node.data(), hashBytes);
    }
    nodes->resize(out * hashBytes);
  }
  rhash_free(context);
}

vxTigerTree::Hash vxTigerTree::hashOfBlock(const uint8_t* data, size_t length) {
  vxTigerTree tree(static_cast<int64_t>(length));
  tree.update(data, length);
  tree.finish();
  return tree.root();
}

// Adds no leaf prefix, so the result differs from the root of a one-leaf tree over the same bytes.
// Gives all zeros when no context can be made.
vxTigerTree::Hash tigerHash(const uint8_t* data, size_t length) {
  rhash context = newTigerContext();
  vxTigerTree::Hash hash;
  if (context == nullptr) {
    hash.fill(0);
    return hash;
  }
  rhash_update(context, data, length);
  rhash_final(context, hash.data());
  rhash_free(context);
  return hash;
}

namespace {
int base32Value(char c, bool allowLowerCase) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (allowLowerCase && c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}
}  // namespace

bool base32Decode(const char* text, size_t length, uint8_t* out, size_t room, size_t* decoded,
                  bool allowLowerCase) {
  size_t bytes = length * 5 / 8;
  // A length that no byte count encodes to (1, 3 or 6 characters past a
  // multiple of 8) has a whole character of padding bits.
  if (base32LengthOf(bytes) != length || bytes > room) return false;
  uint32_t buffer = 0;
  int bits = 0;
  size_t written = 0;
  for (size_t i = 0; i < length; i++) {
    int value = base32Value(text[i], allowLowerCase);
    if (value < 0) return false;
    buffer = (buffer << 5) | static_cast<uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      out[written++] = static_cast<uint8_t>(buffer >> (bits - 8));
      bits -= 8;
    }
  }
  // 39 characters carry 195 bits for the 192 of a hash; the 3 left over must be zero, or several
  // texts would decode to one hash.
  if ((buffer & ((1u << bits) - 1)) != 0) return false;
  *decoded = written;
  return true;
}

void base32FromHash(const vxTigerTree::Hash& hash, char text[base32HashLength + 1]) {
  base32Encode(hash.data(), static_cast<int>(hash.size()), text);
}

bool hashFromBase32(const char* text, vxTigerTree::Hash* hash) {
  if (text == nullptr || strlen(text) != static_cast<size_t>(base32HashLength)) return false;
  size_t decoded = 0;
  return base32Decode(text, base32HashLength, hash->data(), hash->size(), &decoded, true);
}
