// The bzip2 decoder against libbz2 itself: the same text for every kind of
// stream, fed whole and in pieces, split into blocks on worker threads or
// not; damaged, cut and concatenated streams; a magic that the compressor
// wrote inside a block.
#include "vxBzip2Decoder.h"

#include <gtest/gtest.h>

#include <bzlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;

std::string compress(const std::string& text, int level) {
  std::vector<char> out(text.size() + text.size() / 50 + 1024);
  unsigned length = static_cast<unsigned>(out.size());
  int result = BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(text.data()),
                                        static_cast<unsigned>(text.size()), level, 0, 0);
  EXPECT_EQ(result, BZ_OK);
  return std::string(out.data(), length);
}

struct Decoding {
  std::string text;
  // libbz2: its last result; the decoder: its state.
  int result = BZ_OK;
  vxBzip2Decoder::State state = vxBzip2Decoder::State::decoding;
  bool usedWorkers = false;
};

// The reference: libbz2 streaming to the end of the first stream.
Decoding libbz2(const std::string& stream) {
  Decoding decoding;
  bz_stream bz{};
  EXPECT_EQ(BZ2_bzDecompressInit(&bz, 0, 0), BZ_OK);
  bz.next_in = const_cast<char*>(stream.data());
  bz.avail_in = static_cast<unsigned>(stream.size());
  std::vector<char> piece(1 << 16);
  for (;;) {
    bz.next_out = piece.data();
    bz.avail_out = static_cast<unsigned>(piece.size());
    decoding.result = BZ2_bzDecompress(&bz);
    decoding.text.append(piece.data(), piece.size() - bz.avail_out);
    if (decoding.result != BZ_OK || (bz.avail_in == 0 && bz.avail_out > 0)) break;
  }
  BZ2_bzDecompressEnd(&bz);
  return decoding;
}

class Collecting : public vxBzip2Output {
 public:
  bool decoded(const char* data, int64_t length) override {
    EXPECT_GT(length, 0);
    text.append(data, static_cast<size_t>(length));
    return ++pieces != stopAfter;
  }
  std::string text;
  int pieces = 0;
  int stopAfter = -1;
};

// Feeds the stream in pieces of the given size (0: at once).
Decoding decode(const std::string& stream, vxBzip2Decoder::Options options = {}, size_t piece = 0) {
  Collecting output;
  vxBzip2Decoder decoder(&output, options);
  size_t step = piece == 0 ? stream.size() : piece;
  for (size_t at = 0; at < stream.size(); at += step)
    decoder.feed(stream.data() + at, static_cast<int64_t>(std::min(step, stream.size() - at)));
  decoder.finish();
  return {output.text, 0, decoder.state(), decoder.usedWorkers()};
}

vxBzip2Decoder::State stateFor(int libbz2Result) {
  if (libbz2Result == BZ_STREAM_END) return vxBzip2Decoder::State::ended;
  if (libbz2Result == BZ_OK) return vxBzip2Decoder::State::endsEarly;
  return vxBzip2Decoder::State::invalid;
}

uint64_t nextRandom(uint64_t* state) {
  *state ^= *state << 13;
  *state ^= *state >> 7;
  *state ^= *state << 17;
  return *state;
}

std::string randomBytes(size_t length) {
  uint64_t state = 88172645463325252ull;
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(nextRandom(&state));
  return bytes;
}

std::string wordsText(size_t length) {
  static const char* const words[] = {
      "Directory", "File", "Name", "Size", "TTH", "album", "track", "live", "mp3",     "the",
      "of",        "and",  "flac", "2024", "\n",  "<",     "/>",    "\"",   "concert", "remix"};
  uint64_t state = 0x9E3779B97F4A7C15ull;
  std::string text;
  while (text.size() < length) {
    text += words[nextRandom(&state) % 20];
    text += ' ';
  }
  text.resize(length);
  return text;
}

// Runs of one byte, short and long, which bzip2 shortens before the block
// sort, so that a block holds far more text than its size.
std::string runs(size_t length, int longest) {
  uint64_t state = 7;
  std::string text;
  while (text.size() < length) {
    uint64_t r = nextRandom(&state);
    text.append(1 + r % longest, static_cast<char>('a' + (r >> 20) % 4));
  }
  text.resize(length);
  return text;
}

// Every bit position at which a magic begins, found the slow way.
struct Magic {
  int64_t bit;
  bool endsStream;
};
std::vector<Magic> magicsIn(const std::string& stream) {
  std::vector<Magic> found;
  uint64_t window = 0;
  for (int64_t bit = 0; bit < static_cast<int64_t>(stream.size()) * 8; bit++) {
    window = (window << 1 | ((static_cast<uint8_t>(stream[bit >> 3]) >> (7 - (bit & 7))) & 1)) &
             ((uint64_t{1} << 48) - 1);
    if (bit >= 47 && (window == kBlockMagic || window == kEndMagic))
      found.push_back({bit - 47, window == kEndMagic});
  }
  return found;
}

using State = vxBzip2Decoder::State;
const vxBzip2Decoder::Options kTwoWorkers{2, 3};
const vxBzip2Decoder::Options kOneWorkerEveryStream{1, 1};

TEST(vxBzip2DecoderTest, GivesWhatLibbz2GivesForEveryKindOfStream) {
  const struct {
    const char* kind;
    std::string text;
    int level;
    vxBzip2Decoder::Options options;
    size_t piece;
    bool usesWorkers;
  } cases[] = {
      {"random", randomBytes(1500000), 1, {}, 0, true},
      {"random, odd pieces", randomBytes(700000), 1, kTwoWorkers, 4099, true},
      {"text, level 9", wordsText(3000000), 9, kTwoWorkers, 65536, true},
      {"text, many small blocks", wordsText(2500000), 1, {}, 100000, true},
      {"text, one worker, byte by byte", wordsText(300000), 1, {1, 3}, 1, true},
      // Blocks whose text outgrows what a worker holds (over 5 MB each).
      {"long runs", std::string(12000000, 'a') + runs(3000000, 700), 1, kTwoWorkers, 0, true},
      {"short runs", runs(4000000, 12), 2, {}, 0, true},
      {"one block", wordsText(50000), 9, {}, 0, false},
      {"one block, split anyway", wordsText(50000), 9, kOneWorkerEveryStream, 777, true},
      {"two blocks", wordsText(150000), 1, {}, 0, false},
      {"empty", "", 9, kOneWorkerEveryStream, 0, false},
  };
  for (const auto& c : cases) {
    std::string stream = compress(c.text, c.level);
    Decoding reference = libbz2(stream);
    ASSERT_EQ(reference.result, BZ_STREAM_END) << c.kind;
    ASSERT_EQ(reference.text, c.text) << c.kind;
    Decoding decoded = decode(stream, c.options, c.piece);
    EXPECT_EQ(decoded.state, State::ended) << c.kind;
    EXPECT_TRUE(decoded.text == c.text)
        << c.kind << ": " << decoded.text.size() << " of " << c.text.size() << " bytes";
    EXPECT_EQ(decoded.usedWorkers, c.usesWorkers) << c.kind;
  }
}

// The end marker can begin at any bit of a byte, the last byte of the
// stream among them.
TEST(vxBzip2DecoderTest, FindsTheEndMarkerAtEveryBitOffset) {
  std::vector<bool> seen(8, false);
  int found = 0;
  for (size_t length = 20000; found < 8 && length < 20400; length++) {
    std::string text = wordsText(length);
    std::string stream = compress(text, 1);
    int offset = static_cast<int>(magicsIn(stream).back().bit % 8);
    if (seen[offset]) continue;
    seen[offset] = true;
    found++;
    for (size_t piece : {size_t{0}, size_t{5}}) {
      Decoding decoded = decode(stream, kOneWorkerEveryStream, piece);
      EXPECT_EQ(decoded.state, State::ended) << offset << " " << piece;
      EXPECT_TRUE(decoded.text == text) << offset << " " << piece;
      EXPECT_TRUE(decoded.usedWorkers);
    }
  }
  EXPECT_EQ(found, 8);
}

// Cut, damaged and followed by more: the same text as libbz2 and the same
// verdict.
TEST(vxBzip2DecoderTest, StopsWhereLibbz2StopsOnBadStreams) {
  const std::string text = wordsText(3000000);
  const std::string stream = compress(text, 1);
  const std::vector<Magic> magics = magicsIn(stream);
  ASSERT_GT(magics.size(), 25u);
  ASSERT_TRUE(magics.back().endsStream);
  const std::string second = compress(wordsText(400000) + "second stream", 1);
  auto cut = [&](size_t length) { return stream.substr(0, length); };
  auto flipped = [&](size_t at) {
    std::string damaged = stream;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    return damaged;
  };
  const struct {
    const char* kind;
    std::string stream;
  } cases[] = {
      {"cut in a block", cut(stream.size() * 3 / 5)},
      {"cut in the end marker", cut(stream.size() - 7)},
      {"cut in the stream's CRC", cut(stream.size() - 2)},
      {"the stream's CRC wrong", flipped(stream.size() - 2)},
      {"another stream after it", stream + second},
      {"garbage after it", stream + "BZh91AY&SY garbage"},
      {"a magic damaged", flipped(static_cast<size_t>(magics[6].bit / 8 + 2))},
  };
  for (const auto& c : cases) {
    Decoding reference = libbz2(c.stream);
    for (size_t piece : {size_t{0}, size_t{65536}}) {
      Decoding decoded = decode(c.stream, kTwoWorkers, piece);
      EXPECT_TRUE(decoded.usedWorkers) << c.kind;
      EXPECT_EQ(decoded.state, stateFor(reference.result)) << c.kind;
      // What libbz2 wrote in the call that found a fault is not delivered.
      bool same = decoded.state == State::invalid
                      ? reference.text.compare(0, decoded.text.size(), decoded.text) == 0
                      : decoded.text == reference.text;
      EXPECT_TRUE(same) << c.kind << ": " << decoded.text.size() << " bytes, libbz2 "
                        << reference.text.size();
    }
  }

  // A block damaged in the middle: every block before it, what libbz2 made
  // of the damaged one, and nothing after it.
  const size_t damagedBlock = 11;
  std::string damaged =
      flipped(static_cast<size_t>((magics[damagedBlock].bit + magics[damagedBlock + 1].bit) / 16));
  Decoding decoded = decode(damaged, kTwoWorkers, 65536);
  EXPECT_EQ(decoded.state, State::invalid);
  // Text without runs fills each block with the same number of bytes.
  const size_t perBlock = 100000 - 19;
  EXPECT_GE(decoded.text.size(), damagedBlock * perBlock - 65536);
  EXPECT_LT(decoded.text.size(), (damagedBlock + 1) * perBlock);
  size_t good = std::min(decoded.text.size(), damagedBlock * perBlock);
  EXPECT_EQ(decoded.text.compare(0, good, text, 0, good), 0);
}

// bzip2's CRC of a block's bytes.
uint32_t blockCrc(const std::string& bytes, uint32_t crc = 0xFFFFFFFFu) {
  for (unsigned char byte : bytes) {
    crc ^= static_cast<uint32_t>(byte) << 24;
    for (int i = 0; i < 8; i++) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// A full level-9 block whose header carries the block magic 70 bits after
// the real one: the CRC ends in the magic's first 10 bits, and what follows
// it is fixed by the text: a clear "randomised" bit, the row of the text in
// its sorted rotations (706866: the text begins with the one byte 0x40, and
// 706866 bytes sort below it), and the map of the byte ranges in use (those
// of 0x0_, 0x3_, 0x4_, 0x6_, 0x8_, 0x9_ and 0xC_ and no others below 0xD_).
std::string blockWithAFalseMagic() {
  const size_t blockBytes = 900000 - 19;
  const size_t below = 706866;
  const char low[] = {'\x01', '\x02', '\x30', '\x31'};
  const char high[] = {'\x60', '\x61', '\x80', '\x90', '\xC0'};
  uint64_t state = 12345;
  std::string text(1, '\x40');
  auto pick = [&](const char* from, size_t count) {
    char c;
    do c = from[nextRandom(&state) % count];
    while (c == text.back());
    text += c;
  };
  while (text.size() < 1 + below) pick(low, sizeof low);
  while (text.size() < blockBytes - 2) pick(high, sizeof high);
  // The last two bytes set the CRC's low 10 bits to the magic's first ten.
  uint32_t prefix = blockCrc(text);
  std::string highs;
  for (int c = 0x60; c < 0xD0; c++)
    if ((c >> 4) == 6 || (c >> 4) == 8 || (c >> 4) == 9 || (c >> 4) == 0xC) highs += char(c);
  for (char a : highs)
    for (char b : highs) {
      std::string tail{a, b};
      if ((~blockCrc(tail, prefix) & 0x3FF) == (kBlockMagic >> 38)) return text + tail;
    }
  return "";
}

TEST(vxBzip2DecoderTest, JoinsABlockCutAtAMagicInsideIt) {
  std::string crafted = blockWithAFalseMagic();
  ASSERT_FALSE(crafted.empty());
  std::string text = crafted + wordsText(2000000);
  std::string stream = compress(text, 9);
  std::vector<Magic> magics = magicsIn(stream);
  ASSERT_GE(magics.size(), 5u);
  ASSERT_EQ(magics[0].bit, 32);
  ASSERT_EQ(magics[1].bit, 32 + 48 + 22) << "the fixture lost its false magic";
  ASSERT_FALSE(magics[1].endsStream);
  for (size_t piece : {size_t{0}, size_t{12}, size_t{100000}}) {
    Decoding decoded = decode(stream, kTwoWorkers, piece);
    EXPECT_EQ(decoded.state, State::ended) << piece;
    EXPECT_TRUE(decoded.usedWorkers);
    EXPECT_TRUE(decoded.text == text) << piece << ": " << decoded.text.size() << " bytes";
  }
}

TEST(vxBzip2DecoderTest, StopsWhenTheOutputSaysSo) {
  std::string stream = compress(wordsText(3000000), 1);
  for (int stopAfter : {1, 4}) {
    Collecting output;
    output.stopAfter = stopAfter;
    vxBzip2Decoder decoder(&output, kTwoWorkers);
    decoder.feed(stream.data(), static_cast<int64_t>(stream.size()));
    decoder.feed(stream.data(), 10);
    decoder.finish();
    EXPECT_EQ(decoder.state(), State::stopped);
    EXPECT_EQ(output.pieces, stopAfter);
  }
}

TEST(vxBzip2DecoderTest, UsesAtLeastTwoWorkersAndAtMostTheCores) {
  EXPECT_EQ(vxBzip2Decoder::workersFor(1), 2);
  EXPECT_EQ(vxBzip2Decoder::workersFor(2), 2);
  EXPECT_EQ(vxBzip2Decoder::workersFor(4), 3);
  EXPECT_EQ(vxBzip2Decoder::workersFor(64), vxBzip2Decoder::maxWorkers);
}

}  // namespace
