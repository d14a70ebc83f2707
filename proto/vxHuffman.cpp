#include "vxHuffman.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kovAlloc.h"
#include "vxLog.h"

namespace {

constexpr int kHeaderSize = 11;
constexpr int kSymbols = 256;

void storeLittle32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(p, &v, 4);
  } else {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

uint64_t loadLittle64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// ---------------------------------------------------------------- encoder

struct EncoderNode {
  int first;   // reached by bit 1; -1 when absent
  int second;  // reached by bit 0; -1 when absent
  int value;
  int64_t weight;
};

// A code as written: bit 0 of `bits` is the bit nearest the root. Weights
// are byte counts of a text shorter than 2^31, and a Huffman tree of depth d
// needs a total weight of at least the (d+2)th Fibonacci number, so no code
// comes near 57 bits.
struct Code {
  uint64_t bits;
  int length;
};

constexpr int kMaxEncoderCodeLength = 56;

// Merging takes the lightest node twice, the lowest slot winning among equal
// weights, and puts the merged node into the lowest empty slot. A heap
// ordered by (weight, slot) and a mask of empty slots make the same choices
// as scanning the slots, in n log n.
struct EncoderTree {
  struct Slotted {
    int64_t weight;
    int slot;
    int node;
  };

  EncoderNode nodes[2 * kSymbols + 1];
  int nodeCount = 0;
  Slotted heap[kSymbols];
  int heapSize = 0;
  uint64_t emptySlots[kSymbols / 64] = {};

  int add(EncoderNode node) {
    nodes[nodeCount] = node;
    return nodeCount++;
  }

  // std::*_heap keeps the greatest first, so "greater" puts the lightest,
  // then the lowest slot, at the top.
  static bool heavier(const Slotted& a, const Slotted& b) {
    return a.weight != b.weight ? a.weight > b.weight : a.slot > b.slot;
  }

  void put(int node, int slot) {
    heap[heapSize++] = {nodes[node].weight, slot, node};
    std::push_heap(heap, heap + heapSize, heavier);
  }

  // Returns the lightest node and empties its slot, or -1 when none is left.
  int takeLightest() {
    if (heapSize == 0) return -1;
    std::pop_heap(heap, heap + heapSize, heavier);
    const Slotted& top = heap[--heapSize];
    emptySlots[top.slot / 64] |= uint64_t{1} << (top.slot % 64);
    return top.node;
  }

  int takeLowestEmptySlot() {
    for (int word = 0;; ++word) {
      if (emptySlots[word] != 0) {
        int bit = std::countr_zero(emptySlots[word]);
        emptySlots[word] &= emptySlots[word] - 1;
        return word * 64 + bit;
      }
    }
  }

  // Returns the root, or -1 for the empty text.
  int build(const int64_t* counts) {
    int slot = 0;
    for (int v = 0; v < kSymbols; ++v)
      if (counts[v] != 0) put(add({-1, -1, v, counts[v]}), slot++);
    int root = -1;
    for (;;) {
      int a = takeLightest();
      if (a < 0) break;
      int b = takeLightest();
      if (b < 0) {
        root = a;
        break;
      }
      put(add({a, b, 0, nodes[a].weight + nodes[b].weight}), takeLowestEmptySlot());
    }
    if (root >= 0 && nodes[root].first < 0 && nodes[root].second < 0)
      root = add({-1, root, 0, nodes[root].weight});  // a lone byte value gets the code 0
    return root;
  }

  void assignCodes(int node, uint64_t bits, int depth, Code* codes) const {
    const EncoderNode& n = nodes[node];
    if (n.first < 0 && n.second < 0) {
      kovAssert(depth <= kMaxEncoderCodeLength);
      codes[n.value] = {bits, depth};
      return;
    }
    if (n.first >= 0) assignCodes(n.first, bits | (uint64_t{1} << depth), depth + 1, codes);
    if (n.second >= 0) assignCodes(n.second, bits, depth + 1, codes);
  }
};

class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}

  void put(uint64_t bits, int length) {
    if (length > 32) {
      putShort(bits & 0xFFFFFFFFu, 32);
      bits >>= 32;
      length -= 32;
    }
    putShort(bits, length);
  }

  // Fills the partial byte up with 0 bits; the next bit starts a new byte.
  void flushToByte() {
    while (pending_ > 0) {
      *out_++ = static_cast<uint8_t>(accumulator_);
      accumulator_ >>= 8;
      pending_ -= 8;
    }
    accumulator_ = 0;
    pending_ = 0;
  }

  uint8_t* position() const { return out_; }

 private:
  void putShort(uint64_t bits, int length) {
    accumulator_ |= bits << pending_;
    pending_ += length;
    if (pending_ >= 32) {
      storeLittle32(out_, static_cast<uint32_t>(accumulator_));
      out_ += 4;
      accumulator_ >>= 32;
      pending_ -= 32;
    }
  }

  uint8_t* out_;
  uint64_t accumulator_ = 0;
  int pending_ = 0;
};

// Four interleaved tables keep consecutive equal bytes from waiting on each
// other's increments.
uint8_t countBytes(const uint8_t* text, int size, int64_t* counts) {
  uint32_t partial[4][kSymbols] = {};
  uint8_t checksum = 0;
  int i = 0;
  for (; i + 4 <= size; i += 4) {
    ++partial[0][text[i]];
    ++partial[1][text[i + 1]];
    ++partial[2][text[i + 2]];
    ++partial[3][text[i + 3]];
    checksum ^= text[i] ^ text[i + 1] ^ text[i + 2] ^ text[i + 3];
  }
  for (; i < size; ++i) {
    ++partial[0][text[i]];
    checksum ^= text[i];
  }
  for (int v = 0; v < kSymbols; ++v)
    counts[v] = int64_t{partial[0][v]} + partial[1][v] + partial[2][v] + partial[3][v];
  return checksum;
}

// ---------------------------------------------------------------- decoder

constexpr int kPoolSize = 512;
constexpr int kTableBits = 12;
constexpr int kTableSize = 1 << kTableBits;

// Node 0 is the root; since the root is nobody's child, a child index of 0
// means the branch is absent.
struct DecodeTree {
  int16_t child[kPoolSize][2];  // [node][bit]
  uint8_t value[kPoolSize];
  int used = 1;

  DecodeTree() {
    child[0][0] = 0;
    child[0][1] = 0;
  }

  bool isLeaf(int node) const { return child[node][0] == 0 && child[node][1] == 0; }

  // Follows one more bit of a code, creating the node when it is missing.
  // Returns the node reached, or -1 when the pool is exhausted.
  int extend(int node, int bit) {
    if (child[node][bit] == 0) {
      if (used == kPoolSize) return -1;
      child[used][0] = 0;
      child[used][1] = 0;
      child[node][bit] = static_cast<int16_t>(used++);
    }
    return child[node][bit];
  }
};

// One entry per kTableBits-bit window (first bit in bit 0): the code length
// in the high byte and the byte value in the low one, or 0 when the window
// ends in no leaf (a longer code or a missing branch).
void fillDecodeTable(const DecodeTree& tree, int node, uint32_t bits, int depth, uint16_t* table) {
  if (node != 0 && tree.isLeaf(node)) {
    uint16_t entry = static_cast<uint16_t>((depth << 8) | tree.value[node]);
    for (uint32_t high = 0; high < (1u << (kTableBits - depth)); ++high)
      table[bits | (high << depth)] = entry;
    return;
  }
  if (depth == kTableBits) return;
  for (int bit = 0; bit < 2; ++bit)
    if (tree.child[node][bit] != 0)
      fillDecodeTable(tree, tree.child[node][bit], bits | (uint32_t(bit) << depth), depth + 1,
                      table);
}

bool bitAt(const uint8_t* base, int64_t i) { return (base[i >> 3] >> (i & 7)) & 1; }

class BitReader {
 public:
  BitReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

  // Tops the buffer up to at least 56 bits while input lasts. Bits above
  // `bits_` are either 0 or the true next bits, so OR-ing a reload that
  // overlaps them is harmless.
  void refill() {
    if (end_ - p_ >= 8) {
      buffer_ |= loadLittle64(p_) << bits_;
      p_ += (63 - bits_) >> 3;
      bits_ |= 56;
      return;
    }
    while (bits_ <= 56 && p_ < end_) {
      buffer_ |= uint64_t{*p_++} << bits_;
      bits_ += 8;
    }
  }

  uint64_t buffer_ = 0;
  int bits_ = 0;

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

char* emptyText() {
  char* text = static_cast<char*>(kovAlloc(1));
  text[0] = '\0';
  return text;
}

constexpr char kReadPastEnd[] = "Error would read past end of input for decode";
constexpr char kChecksumMismatch[] = "Checksum Doesn't Match";

// One code walked bit by bit: used for codes longer than the table, for a
// missing branch and for the last bits of the input.
bool decodeSlowly(const DecodeTree& tree, BitReader& in, uint8_t* out, const char** why) {
  int node = 0;
  for (;;) {
    if (in.bits_ == 0) {
      in.refill();
      if (in.bits_ == 0) {
        *why = kReadPastEnd;
        return false;
      }
    }
    int bit = static_cast<int>(in.buffer_ & 1);
    in.buffer_ >>= 1;
    --in.bits_;
    node = tree.child[node][bit];
    if (node == 0) return false;
    if (tree.isLeaf(node)) {
      *out = tree.value[node];
      return true;
    }
  }
}

bool decodeData(const DecodeTree& tree, const uint8_t* p, const uint8_t* end, uint8_t* out,
                int length, const char** why) {
  uint16_t table[kTableSize] = {};
  fillDecodeTable(tree, 0, 0, 0, table);
  BitReader in(p, end);
  int produced = 0;
  // While four lookups fit in one refill, take them without further checks;
  // a window without a leaf leaves the rest to the careful loop below.
  constexpr int kBatch = 4;
  while (length - produced >= kBatch) {
    in.refill();
    if (in.bits_ < kBatch * kTableBits) break;
    int k = 0;
    for (; k < kBatch; ++k) {
      uint16_t entry = table[in.buffer_ & (kTableSize - 1)];
      if (entry == 0) break;
      out[produced++] = static_cast<uint8_t>(entry);
      in.buffer_ >>= entry >> 8;
      in.bits_ -= entry >> 8;
    }
    if (k < kBatch && !decodeSlowly(tree, in, out + produced++, why)) return false;
  }
  while (produced < length) {
    if (in.bits_ < kTableBits) in.refill();
    uint16_t entry = table[in.buffer_ & (kTableSize - 1)];
    int codeLength = entry >> 8;
    if (entry != 0 && codeLength <= in.bits_) {
      out[produced++] = static_cast<uint8_t>(entry);
      in.buffer_ >>= codeLength;
      in.bits_ -= codeLength;
      continue;
    }
    if (!decodeSlowly(tree, in, out + produced, why)) return false;
    ++produced;
  }
  return true;
}

struct Header {
  uint8_t checksum;
  int32_t length;
  int16_t n;
};

bool readHeader(const uint8_t* in, int inputSize, Header* header) {
  if (inputSize >= 4 && memcmp(in, "HE0\r", 4) == 0) return false;
  if (inputSize < 4 || memcmp(in, "HE3\r", 4) != 0) return false;
  if (inputSize < kHeaderSize) return false;
  header->checksum = in[4];
  header->length = static_cast<int32_t>(uint32_t{in[5]} | uint32_t{in[6]} << 8 |
                                        uint32_t{in[7]} << 16 | uint32_t{in[8]} << 24);
  header->n = static_cast<int16_t>(uint16_t{in[9]} | uint16_t{in[10]} << 8);
  return header->n >= 0 && inputSize >= kHeaderSize + 2 * header->n;
}

// Reads the codes in ascending byte order, whatever the table's order, and
// grows the decode tree along each. Returns the offset of the data section,
// or -1 when the block is damaged.
int readCodes(const uint8_t* in, int inputSize, int n, DecodeTree* tree, int* shortestCode) {
  int lengths[kSymbols] = {};
  int64_t tableBits = 0;
  const uint8_t* entry = in + kHeaderSize;
  for (int i = 0; i < n; ++i, entry += 2) {
    lengths[entry[0]] = entry[1];
    tableBits += entry[1];
  }
  int codeStart = kHeaderSize + 2 * n;
  if (inputSize - codeStart < (tableBits + 7) / 8) return -1;

  const uint8_t* codes = in + codeStart;
  int64_t position = 0;
  *shortestCode = INT_MAX;
  for (int v = 0; v < kSymbols; ++v) {
    if (lengths[v] == 0) continue;
    if (lengths[v] < *shortestCode) *shortestCode = lengths[v];
    int node = 0;
    for (int b = 0; b < lengths[v]; ++b) {
      node = tree->extend(node, bitAt(codes, position++));
      if (node < 0) return -1;
    }
    tree->value[node] = static_cast<uint8_t>(v);
  }
  return codeStart + static_cast<int>((position + 7) / 8);
}

}  // namespace

namespace {

// Encodes into the block that room(length) makes room for.
template <class Room>
void encodeBlock(const char* d, int byteSize, Room room, int* outLength) {
  kovAssert(d && (byteSize >= 0));
  const uint8_t* text = reinterpret_cast<const uint8_t*>(d);

  int64_t counts[kSymbols];
  uint8_t checksum = countBytes(text, byteSize, counts);
  EncoderTree tree;
  int root = tree.build(counts);
  Code codes[kSymbols] = {};
  if (root >= 0) tree.assignCodes(root, 0, 0, codes);

  int n = 0;
  int64_t codeBits = 0;
  int64_t dataBits = 0;
  for (int v = 0; v < kSymbols; ++v) {
    if (counts[v] == 0) continue;
    ++n;
    codeBits += codes[v].length;
    dataBits += counts[v] * codes[v].length;
  }
  int64_t blockLength = kHeaderSize + 2 * n + (codeBits + 7) / 8 + (dataBits + 7) / 8;
  kovAssert(blockLength < INT_MAX);
  int lengthInBytes = static_cast<int>(blockLength);

  uint8_t* out = room(lengthInBytes);
  memset(out, 0, static_cast<size_t>(lengthInBytes));
  memcpy(out, "HE3\r", 4);
  out[4] = checksum;
  storeLittle32(out + 5, static_cast<uint32_t>(byteSize));
  out[9] = static_cast<uint8_t>(n);
  out[10] = static_cast<uint8_t>(n >> 8);
  uint8_t* table = out + kHeaderSize;
  for (int v = 0; v < kSymbols; ++v) {
    if (counts[v] == 0) continue;
    *table++ = static_cast<uint8_t>(v);
    *table++ = static_cast<uint8_t>(codes[v].length);
  }

  BitWriter writer(table);
  for (int v = 0; v < kSymbols; ++v)
    if (counts[v] != 0) writer.put(codes[v].bits, codes[v].length);
  writer.flushToByte();
  for (int i = 0; i < byteSize; ++i) writer.put(codes[text[i]].bits, codes[text[i]].length);
  writer.flushToByte();

  uint8_t* cOut = writer.position() - 1;
  kovAssert(lengthInBytes == (cOut - out) + 1);
  *outLength = lengthInBytes;
}

}  // namespace

char* huffmanEncode(const char* d, int byteSize, int* outLength) {
  kovAssert(outLength);
  uint8_t* out = nullptr;
  encodeBlock(
      d, byteSize,
      [&out](int length) {
        out = static_cast<uint8_t*>(kovAlloc(length));
        return out;
      },
      outLength);
  return reinterpret_cast<char*>(out);
}

void huffmanEncodeText(const char* d, int byteSize, std::string* block) {
  kovAssert(block != NULL);
  int length = 0;
  encodeBlock(
      d, byteSize,
      [block](int size) {
        block->assign(static_cast<size_t>(size), '\0');
        return reinterpret_cast<uint8_t*>(block->data());
      },
      &length);
}

namespace {

// Decodes a block into the text that room(length) makes room for (length
// plus a NUL byte), or returns null with *why set when the block says why
// it is damaged (left as it was otherwise).
template <class Room>
uint8_t* decodeBlock(const char* data, int inputSize, Room room, int* outLength, const char** why) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(data);
  *outLength = 0;
  Header header;
  if (!readHeader(in, inputSize, &header)) return nullptr;
  DecodeTree tree;
  int shortestCode = INT_MAX;
  int dataStart = readCodes(in, inputSize, header.n, &tree, &shortestCode);
  if (dataStart < 0 || header.length < 0 || header.length > kHuffmanMaxText) return nullptr;

  // Every decoded byte costs at least the shortest code's bits, which bounds
  // the allocation by what the input can hold.
  int64_t dataBits = int64_t{inputSize - dataStart} * 8;
  int64_t leastBits = int64_t{header.length} * (shortestCode == INT_MAX ? 1 : shortestCode);
  if (leastBits > dataBits) {
    *why = kReadPastEnd;
    return nullptr;
  }

  int length = header.length;
  uint8_t* out = room(length);
  if (!decodeData(tree, in + dataStart, in + inputSize, out, length, why)) return nullptr;
  out[length] = 0;
  uint8_t checksum = 0;
  for (int i = 0; i < length; ++i) checksum ^= out[i];
  if (checksum != header.checksum) {
    *why = kChecksumMismatch;
    return nullptr;
  }
  *outLength = length;
  return out;
}

}  // namespace

char* huffmanDecode(const char* data, int inputSize, int* outLength) {
  kovAssert(data && (inputSize >= 0));
  kovAssert(outLength);
  uint8_t* block = nullptr;
  auto room = [&block](int length) {
    block = static_cast<uint8_t*>(kovAlloc(length + 1));
    return block;
  };
  const char* why = nullptr;
  uint8_t* text = decodeBlock(data, inputSize, room, outLength, &why);
  if (text != nullptr) return reinterpret_cast<char*>(text);
  if (block != nullptr) kovFree(block);
  if (why == kReadPastEnd || why == kChecksumMismatch) vxLog(vxLogLevel::error, "%s", why);
  return emptyText();
}

bool huffmanDecodeText(const char* data, int inputSize, std::string* text, const char** why) {
  kovAssert(data && (inputSize >= 0) && text && why);
  *why = nullptr;
  auto room = [text](int length) {
    text->assign(static_cast<size_t>(length) + 1, '\0');
    return reinterpret_cast<uint8_t*>(text->data());
  };
  int length = 0;
  bool decoded = decodeBlock(data, inputSize, room, &length, why) != nullptr;
  text->resize(decoded ? static_cast<size_t>(length) : 0);
  if (!decoded && *why == nullptr) *why = "it is not a valid list block";
  return decoded;
}
