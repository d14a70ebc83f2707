#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The Tiger tree hash (TTH) that names a file's content on the network.
// The data is cut into 1024-byte leaves; a leaf hashes as Tiger(0x00 ‖
// block), two nodes as Tiger(0x01 ‖ left ‖ right), and the odd node at the
// end of a level is carried up unchanged. The empty file has one empty leaf.
//
// Besides the root, the tree keeps the nodes of one level (its "leaves" as
// peers exchange them with "tthl"), so that a download can be checked piece
// by piece: blocks of at least minKeptBlockBytes, doubled until the level
// has at most maxKeptNodes nodes. Peers refuse a leaf answer much past
// that, and a level of small blocks buys a downloader nothing.
//
// Hashing runs on worker threads, so nothing here touches the checked
// allocator or any other shared state: the class uses standard containers
// only, and each object belongs to one thread at a time.
class vxTigerTree {
 public:
  static constexpr int hashBytes = 24;
  static constexpr int64_t leafBytes = 1024;
  static constexpr int64_t minKeptBlockBytes = 64 * 1024;
  static constexpr int64_t maxKeptNodes = 512;
  static constexpr int64_t maxKeptLevelBytes = maxKeptNodes * hashBytes;
  using Hash = std::array<uint8_t, hashBytes>;

  // The size must be known up front: it fixes the level that is kept.
  explicit vxTigerTree(int64_t fileSize);
  // Keeps the level of this block size (a power-of-two multiple of
  // leafBytes) instead, as when checking part of a file against another
  // tree's level.
  vxTigerTree(int64_t fileSize, int64_t keptBlockSize);
  ~vxTigerTree();
  vxTigerTree(const vxTigerTree&) = delete;
  vxTigerTree& operator=(const vxTigerTree&) = delete;

  // Feeds the next bytes of the file, in any pieces.
  void update(const uint8_t* data, size_t length);
  // Ends the data; the root and leaves are then valid. Feeding more than
  // fileSize bytes, or fewer, still gives the tree of what was fed, with
  // the kept level chosen for fileSize.
  void finish();

  const Hash& root() const { return root_; }
  // The kept level's nodes, left to right, hashBytes each.
  const std::vector<uint8_t>& leaves() const { return leaves_; }
  // Bytes of data under each node of the kept level.
  int64_t blockSize() const { return blockSize_; }

  // The block size of the kept level for a file of this size.
  static int64_t blockSizeFor(int64_t fileSize);
  // The nodes of the level of this block size (1 for the empty file).
  static int64_t nodeCountFor(int64_t fileSize, int64_t blockSize);
  // Whether a level of this block size and node count can belong to a file
  // of this size: the block size is a power-of-two multiple of leafBytes.
  static bool isLevelOf(int64_t fileSize, int64_t blockSize, int64_t nodeCount);
  // The block size that a peer's leaf data implies: the smallest power-of-
  // two multiple of leafBytes that covers the file in that many nodes, or
  // 0 when the count cannot belong to a file of this size.
  static int64_t blockSizeForLeafCount(int64_t fileSize, int64_t leafCount);
  // The root of a tree given one level's nodes (hashBytes each, at least
  // one): the same carry-up rule as for the data.
  static Hash rootOfLevel(const uint8_t* nodes, size_t count);
  // The hash of one block of the kept level: the root of its own subtree.
  static Hash hashOfBlock(const uint8_t* data, size_t length);
  // The level of toBlockSize made from the nodes of a lower one of
  // fromBlockSize (both power-of-two multiples of leafBytes), in place:
  // pairs combine, the odd node at the end is carried up.
  static void raiseLevel(std::vector<uint8_t>* nodes, int64_t fromBlockSize, int64_t toBlockSize);

 private:
  struct Node {
    Hash hash;
    int level;
  };
  void addLeaf(const uint8_t* block, size_t length);
  void push(Hash hash, int level);
  void foldInto(int keepLevel);
  void collapse();

  void* tiger_;
  int64_t blockSize_;
  int keptLevel_;
  std::vector<Node> stack_;
  std::vector<uint8_t> pending_;
  std::vector<uint8_t> leaves_;
  int64_t fedLeaves_ = 0;
  Hash root_{};
};

// The plain Tiger hash of some bytes (not a tree): the newer protocol's
// client ID and password answer.
vxTigerTree::Hash tigerHash(const uint8_t* data, size_t length);

// RFC 4648 base32, upper case, no padding. n bytes take ceil(8n / 5)
// characters; the bits of the last character beyond the data are zero.
inline constexpr size_t base32LengthOf(size_t bytes) { return (bytes * 8 + 4) / 5; }
// Encoding is kovStrings' base32Encode.
// Reads length characters into at most room bytes: n characters carry
// floor(5n / 8) bytes, and the bits left over must be zero. Lower case is
// accepted only when allowLowerCase. False for any other character, for
// leftover bits, for a length that no byte count gives, or when the bytes
// do not fit; *decoded receives the byte count.
bool base32Decode(const char* text, size_t length, uint8_t* out, size_t room, size_t* decoded,
                  bool allowLowerCase);

// 39 characters for a hash.
inline constexpr int base32HashLength = 39;
// Writes the 39 characters and a NUL.
void base32FromHash(const vxTigerTree::Hash& hash, char text[base32HashLength + 1]);
// Reads exactly 39 base32 characters (either case) followed by the end of
// the text; false for anything else.
bool hashFromBase32(const char* text, vxTigerTree::Hash* hash);
