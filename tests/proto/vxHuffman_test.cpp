/*
 * Checks huffmanEncode and huffmanDecode against blocks that do not come from the encoder. Some
 * are literal bytes, some are assembled by handBlock from a chosen code table, and some come from
 * slotScanBlock, a slow and plain version of the merge whose output must equal the encoder's byte
 * for byte. The encode and decode wrappers turn the C buffers into strings, release them, and
 * catch what the decoder prints, so a test can compare both the text and the message. A block is a
 * 4-byte magic, a checksum byte, a 4-byte length, a 2-byte entry count, the table, the code bits
 * and the data bits.
 */
#include "vxHuffman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kovAlloc.h"

namespace {

// The copy goes by the reported length because a block holds NUL bytes. If the encoder left length
// at -1, the cast would give a huge size and the string constructor would throw.
std::string encode(const std::string& text) {
  int length = -1;
  char* block = huffmanEncode(text.data(), static_cast<int>(text.size()), &length);
  std::string result(block, static_cast<size_t>(length));
  kovFree(block);
  return result;
}

struct Decoded {
  std::string text;
  std::string console;
};

// An inputSize below the block's size shows the decoder only the front of it; -1 means the whole
// block. Failing blocks come through here too, so the decoder must set the length and return a
// terminated, freeable buffer even then. The capture has to end before the next one starts, as
// gtest allows one at a time.
Decoded decode(const std::string& block, int inputSize = -1) {
  if (inputSize < 0) inputSize = static_cast<int>(block.size());
  int length = -1;
  testing::internal::CaptureStdout();
  char* text = huffmanDecode(block.data(), inputSize, &length);
  Decoded result{std::string(text, static_cast<size_t>(length)), ""};
  result.console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(text[length], '\0');
  kovFree(text);
  return result;
}

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Packs '0'/'1' characters from the least significant bit of each byte on.
std::string packBits(const std::string& bits) {
  // Rounds up to whole bytes: 9 bits take 2 bytes and 0 bits take none. Unused high bits of the
  // last byte stay zero.
  std::string packed((bits.size() + 7) / 8, '\0');
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') packed[i / 8] = static_cast<char>(packed[i / 8] | (1 << (i % 8)));
  return packed;
}

// The code is kept as '0' and '1' characters. Its size is written to a single byte, so 255 is the
// longest code a block can state.
struct Entry {
  int value;
  std::string code;  // root first
};

// A block written by hand: the table in the order given, the codes in
// ascending byte order as the format lays them out, then the data bits.
std::string handBlock(std::vector<Entry> table, const std::string& dataBits, int32_t length,
                      uint8_t checksum) {
  std::string block = "HE3\r";
  block += static_cast<char>(checksum);
  // Least significant byte first. The cast to unsigned lets a negative length be written as its
  // bit pattern.
  for (int i = 0; i < 4; ++i) block += static_cast<char>(static_cast<uint32_t>(length) >> (8 * i));
  block += static_cast<char>(table.size() & 0xFF);
  block += static_cast<char>(table.size() >> 8);
  // Written before the sort below, so a test can store the table in any order it likes.
  for (const Entry& e : table) {
    block += static_cast<char>(e.value);
    block += static_cast<char>(e.code.size());
  }
  // The table is a by-value copy, so the caller's order is untouched. For a = 11, b = 10, c = 0
  // the joined bits are "11100", which pack to 0x07.
  std::sort(table.begin(), table.end(),
            [](const Entry& a, const Entry& b) { return a.value < b.value; });
  std::string codeBits;
  for (const Entry& e : table) codeBits += e.code;
  // Codes and data are packed separately, so the data starts on a fresh byte. For "ab" both parts
  // are "10" and each gives its own 0x01.
  return block + packBits(codeBits) + packBits(dataBits);
}

std::string fileListText(std::mt19937& random, int files) {
  std::string text;
  std::uniform_int_distribution<int> letter('a', 'z');
  // The upper bound does not fit in 32 bits, hence the 64-bit distribution.
  std::uniform_int_distribution<int64_t> size(0, 5000000000);
  for (int i = 0; i < files; ++i) {
    if (i % 20 == 0)
      text +=
          std::string(static_cast<size_t>(i % 3), '\t') + "Folder " + std::to_string(i) + "\r\n";
    text += std::string(static_cast<size_t>(i % 3 + 1), '\t');
    for (int k = 0; k < 12; ++k) text += static_cast<char>(letter(random));
    text += ".mp3|" + std::to_string(size(random)) + "\r\n";
  }
  return text;
}

// The merge exactly as the format describes it, scanning the slots: the
// first strictly lighter slot wins, merged nodes go to the lowest empty slot.
// Returns each byte value's code, root first.
std::vector<std::string> slotScanCodes(const std::string& text) {
  // Children are indices into nodes, which stay valid when the vector grows; -1 marks a leaf. The
  // child taken first is the one that gets bit 1.
  struct Node {
    int first = -1, second = -1, value = 0;
    int64_t weight = 0;
  };
  std::vector<Node> nodes;
  int64_t counts[256] = {};
  // Going through unsigned char keeps bytes from 0x80 up from becoming negative indices.
  for (unsigned char c : text) ++counts[c];
  std::vector<int> slots(256, -1);
  int filled = 0;
  // Ascending order puts lower byte values in lower slots, which is what settles ties between
  // equal counts.
  for (int v = 0; v < 256; ++v)
    if (counts[v]) {
      nodes.push_back({-1, -1, v, counts[v]});
      slots[filled++] = static_cast<int>(nodes.size()) - 1;
    }
  // Empties the slot of the lightest node and returns the node, or -1 when no slot is filled. With
  // a strict comparison, the lowest slot keeps its place among equal weights.
  auto take = [&] {
    int best = -1;
    for (int s = 0; s < 256; ++s)
      if (slots[s] >= 0 && (best < 0 || nodes[slots[s]].weight < nodes[slots[best]].weight))
        best = s;
    if (best < 0) return -1;
    int node = slots[best];
    slots[best] = -1;
    return node;
  };
  // The search finds a slot each time because putBack runs only after take has emptied at least
  // one.
  auto putBack = [&](int node) { *std::find(slots.begin(), slots.end(), -1) = node; };
  // Each merge leaves one node fewer, so 256 values need 255 merges, and the last round finds the
  // root alone and puts it back.
  for (int round = 0; round < 256; ++round) {
    int a = take();
    if (a < 0) break;
    int b = take();
    // The lone node goes back into the lowest empty slot. All slots are empty by then, so the root
    // is found in slot 0 below.
    if (b < 0) {
      putBack(a);
      break;
    }
    nodes.push_back({a, b, 0, nodes[a].weight + nodes[b].weight});
    putBack(static_cast<int>(nodes.size()) - 1);
  }
  std::vector<std::string> codes(256);
  // Empty text fills no slot, and all codes stay empty.
  if (slots[0] < 0) return codes;
  int root = slots[0];
  // With a single byte value the root is itself a leaf and its path would be empty, so it is given
  // the one-bit code "0".
  if (nodes[root].first < 0) {
    codes[nodes[root].value] = "0";
    return codes;
  }
  // The order in which nodes leave the stack does not matter, since each carries its full path
  // from the root.
  std::vector<std::pair<int, std::string>> stack = {{root, ""}};
  while (!stack.empty()) {
    auto [node, path] = stack.back();
    stack.pop_back();
    if (nodes[node].first < 0) {
      codes[nodes[node].value] = path;
      continue;
    }
    stack.push_back({nodes[node].first, path + "1"});
    stack.push_back({nodes[node].second, path + "0"});
  }
  return codes;
}

// Builds the whole expected block. Values that do not occur have an empty code and get no table
// entry. The checksum is the XOR of the text's bytes: "aab" gives 0x61 ^ 0x61 ^ 0x62 = 0x62.
std::string slotScanBlock(const std::string& text) {
  std::vector<std::string> codes = slotScanCodes(text);
  std::vector<Entry> table;
  for (int v = 0; v < 256; ++v)
    if (!codes[v].empty()) table.push_back({v, codes[v]});
  std::string dataBits;
  uint8_t checksum = 0;
  for (unsigned char c : text) {
    dataBits += codes[c];
    checksum ^= c;
  }
  return handBlock(table, dataBits, static_cast<int32_t>(text.size()), checksum);
}

// Texts are compared inside EXPECT_TRUE so that a mismatch does not print megabytes. The ASSERT
// leaves only this function; the calling test goes on.
void expectRoundTrip(const std::string& text) {
  Decoded back = decode(encode(text));
  ASSERT_EQ(back.text.size(), text.size());
  EXPECT_TRUE(back.text == text);
  EXPECT_EQ(back.console, "");
}

}  // namespace

// Worked out by hand from the format and the merge order.
TEST(vxHuffman, KnownBlocks) {
  struct Case {
    const char* name;
    std::string text;
    std::string block;
  };
  // In "aab", a = 0 and b = 1, so the code bits "01" pack to 0x02 and the data bits "001" to 0x04.
  const Case cases[] = {
      {"empty", "", bytes({'H', 'E', '3', '\r', 0, 0, 0, 0, 0, 0, 0})},
      // Equal counts: the lower byte value is taken first and gets code 1.
      {"two-symbol tie", "ab",
       bytes({'H', 'E', '3', '\r', 0x03, 2, 0, 0, 0, 2, 0, 'a', 1, 'b', 1, 0x01, 0x01})},
      // The lighter "b" is taken first, so it gets code 1 despite its slot.
      {"lighter first", "aab",
       bytes({'H', 'E', '3', '\r', 0x62, 3, 0, 0, 0, 2, 0, 'a', 1, 'b', 1, 0x02, 0x04})},
      // a+b (weight 2, slot 0) ties with c (weight 2, slot 2): the merged node
      // in the lower slot wins, so a = 11, b = 10, c = 0.
      {"merged node tie", "abcc",
       bytes({'H', 'E', '3', '\r', 0x03, 4, 0, 0, 0, 3, 0, 'a', 2, 'b', 2, 'c', 1, 0x07, 0x07})},
      // One byte value: code 0, one code byte, ceil(9 / 8) zero data bytes.
      {"single value", "aaaaaaaaa",
       bytes({'H', 'E', '3', '\r', 0x61, 9, 0, 0, 0, 1, 0, 'a', 1, 0x00, 0x00, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(c.text), c.block);
    Decoded back = decode(c.block);
    EXPECT_EQ(back.text, c.text);
    EXPECT_EQ(back.console, "");
  }
}

// Small counts make many equal weights, where the tie-breaking shows.
TEST(vxHuffman, BlocksMatchTheSlotScanMerge) {
  std::mt19937 random(1234);
  for (int round = 0; round < 300; ++round) {
    int alphabet = 1 + static_cast<int>(random() % 256);
    int most = 1 + static_cast<int>(random() % 6);
    std::string text;
    // 37 is odd, so different v below 256 give different bytes, and alphabet is the true number of
    // values. Each occurs at least once.
    for (int v = 0; v < alphabet; ++v)
      text.append(1 + random() % most, static_cast<char>((v * 37 + round) & 0xFF));
    std::shuffle(text.begin(), text.end(), random);
    SCOPED_TRACE(round);
    ASSERT_EQ(encode(text), slotScanBlock(text));
  }
  std::string list = fileListText(random, 200);
  EXPECT_EQ(encode(list), slotScanBlock(list));
}

TEST(vxHuffman, RoundTripsRandomAndStructuredTexts) {
  std::mt19937 random(4242);
  for (int alphabet : {1, 2, 3, 17, 100, 256}) {
    // With one symbol each character takes one bit, so 7, 8 and 9 characters underfill, fill and
    // overrun a data byte.
    for (int size : {1, 2, 7, 8, 9, 1000, 65537}) {
      SCOPED_TRACE(std::to_string(alphabet) + " symbols, " + std::to_string(size) + " bytes");
      std::uniform_int_distribution<int> pick(0, alphabet - 1);
      std::string text;
      for (int i = 0; i < size; ++i) text += static_cast<char>(pick(random));  // NULs included
      expectRoundTrip(text);
    }
  }
  // Skewed counts give a deep tree with codes far longer than one lookup.
  std::geometric_distribution<int> skewed(0.3);
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += static_cast<char>(std::min(skewed(random), 255));
  expectRoundTrip(deep);
  expectRoundTrip(fileListText(random, 3000));
}

TEST(vxHuffman, RoundTripsEverySingleByteValue) {
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    for (size_t run : {1u, 8u, 17u}) {
      std::string text(run, static_cast<char>(v));
      std::string block = encode(text);
      // Header, one table entry, one code byte, then the data: runs of 1, 8 and 17 need 1, 1 and 3
      // bytes.
      ASSERT_EQ(block.size(), 11 + 2 + 1 + (run + 7) / 8);
      EXPECT_EQ(block[12], 1);  // code length
      expectRoundTrip(text);
    }
  }
}

TEST(vxHuffman, AllByteValuesStoreNAs256) {
  std::string text;
  // 7 is odd, so each round yields all 256 values once and every count ends up as 3.
  for (int round = 0; round < 3; ++round)
    for (int v = 0; v < 256; ++v) text += static_cast<char>((v * 7 + round) & 0xFF);
  std::string block = encode(text);
  EXPECT_EQ(block[9], 0x00);
  EXPECT_EQ(block[10], 0x01);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(static_cast<unsigned char>(block[11 + 2 * v]), v);
  expectRoundTrip(text);
}

// Fibonacci counts make a chain: 34 byte values give a 33-bit code, longer
// than the encoder's 32-bit write and the decoder's lookup window.
TEST(vxHuffman, RoundTripsCodesLongerThanThirtyTwoBits) {
  // The counts run 1, 1, 2, 3, 5 and so on, adding up to 14,930,351 bytes of text. The merged node
  // is lighter than the second next count, so it is taken again in each merge and the tree grows
  // by one level.
  std::vector<int> counts = {1, 1};
  while (counts.size() < 34)
    counts.push_back(counts[counts.size() - 1] + counts[counts.size() - 2]);
  std::string text;
  for (size_t v = 0; v < counts.size(); ++v) text.append(static_cast<size_t>(counts[v]), 'A' + v);
  std::swap(text.front(), text.back());  // ends inside a 33-bit code
  std::string block = encode(text);
  int longest = 0;
  for (size_t i = 0; i < counts.size(); ++i)
    longest = std::max(longest, static_cast<int>(static_cast<unsigned char>(block[12 + 2 * i])));
  EXPECT_EQ(longest, 33);
  expectRoundTrip(text);
}

TEST(vxHuffman, EveryShortenedBlockFails) {
  std::mt19937 random(9);
  std::string text = fileListText(random, 10);
  text += std::string("\0\0", 2);
  std::string block = encode(text);
  // The buffer still holds the whole block, so a decoder that ignored inputSize would return the
  // text and fail here. The last byte carries at least one data bit, so losing it alone must fail
  // too.
  for (int size = 0; size < static_cast<int>(block.size()); ++size) {
    Decoded back = decode(block, size);
    ASSERT_EQ(back.text, "") << "size " << size;
  }
  EXPECT_EQ(decode(block).text, text);
}

TEST(vxHuffman, DamagedBlocksGiveTheEmptyText) {
  std::string good = encode("hello, hello");
  // Overwrites bytes without moving the rest: the checksum is at offset 4, the length at 5 and the
  // entry count at 9.
  auto with = [&](size_t offset, std::string replacement) {
    std::string block = good;
    block.replace(offset, replacement.size(), replacement);
    return block;
  };
  std::string withExtraByte = good + "x";
  struct Case {
    const char* name;
    std::string block;
    std::string console;
  };
  // The expected console text tells apart failures that all give an empty result. In the last case
  // two 200-bit codes need 50 bytes but only 40 are kept.
  const Case cases[] = {
      {"HE0 magic", with(0, "HE0\r"), ""},
      {"other magic", with(0, "HE3\n"), ""},
      {"header cut short", good.substr(0, 10), ""},
      {"checksum changed", with(4, bytes({good[4] ^ 0x20})), "Checksum Doesn't Match\n"},
      {"negative length", with(5, bytes({0xFF, 0xFF, 0xFF, 0xFF})), ""},
      {"huge length", with(5, bytes({0xFE, 0xFF, 0xFF, 0x7F})),
       "Error would read past end of input for decode\n"},
      {"length beyond the data", with(5, bytes({0x00, 0x01, 0x00, 0x00})),
       "Error would read past end of input for decode\n"},
      {"negative n", with(9, bytes({0xFF, 0xFF})), ""},
      {"n beyond the input", with(9, bytes({0x40, 0x00})), ""},
      {"no codes but a length", handBlock({}, "0101", 2, 0), ""},
      {"no codes, no data", handBlock({}, "", 2, 0),
       "Error would read past end of input for decode\n"},
      // Only "1" exists: the second data bit takes a branch the tree lacks.
      {"missing branch", handBlock({{'a', "1"}}, "10", 2, 0), ""},
      {"codes beyond the input",
       handBlock({{'a', std::string(200, '1')}, {'b', std::string(200, '0')}}, "", 0, 0)
           .substr(0, 11 + 4 + 40),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded back = decode(c.block);
    EXPECT_EQ(back.text, "");
    EXPECT_EQ(back.console, c.console);
  }
  EXPECT_EQ(decode(withExtraByte).text, "hello, hello");  // trailing bytes are never read
}

TEST(vxHuffman, HandWrittenCodesDecode) {
  struct Case {
    const char* name;
    std::string block;
    std::string text;
  };
  const std::string ones(255, '1');
  const std::string zeros(255, '0');
  // Two 255-bit codes share only the root, giving 1 + 255 + 255 = 511 nodes. The code for c leaves
  // the chain of zeros at its last step and adds one more, which makes 512.
  const Case cases[] = {
      // The table lists b before a; the codes still follow byte order.
      {"table out of order", handBlock({{'b', "0"}, {'a', "1"}}, "100", 3, 'a' ^ 'b' ^ 'b'), "abb"},
      // An incomplete code is fine as long as the data stays on its branches.
      {"incomplete code", handBlock({{'a', "1"}}, "11", 2, 0), "aa"},
      {"511 nodes", handBlock({{'a', ones}, {'b', zeros}}, ones + zeros, 2, 'a' ^ 'b'), "ab"},
      {"512 nodes",
       handBlock({{'a', ones}, {'b', zeros}, {'c', std::string(254, '0') + "1"}},
                 zeros + ones + std::string(254, '0') + "1", 3, 'a' ^ 'b' ^ 'c'),
       "bac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded back = decode(c.block);
    EXPECT_EQ(back.text, c.text);
    EXPECT_EQ(back.console, "");
  }
  // The code for d adds node 513. The data uses only a, so it is the table that gets this block
  // refused, not the bits that follow.
  std::string tooManyNodes = handBlock({{'a', ones},
                                        {'b', zeros},
                                        {'c', std::string(254, '0') + "1"},
                                        {'d', std::string(253, '0') + "1"}},
                                       ones, 1, 'a');
  EXPECT_EQ(decode(tooManyNodes).text, "");
}
