/*
 * Checks a byte queue built from fixed-size chunks against plain strings holding the same bytes.
 * Bytes go in through write and come out by looking at readPointer and maxRead, which describe the
 * contiguous run at the head, and then calling consume for no more than that run. The random tests
 * check after their consumes that the head run stays long enough to parse from; the later ones pin
 * down chunk capacity, reuse, searching and the refusals. Standard output is captured where the
 * repair of the head run may log.
 */
#include "kovBuffer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "kovAlloc.h"

namespace {

// Drains the buffer into a string, reading whole head runs.
std::string drain(kovBuffer& buffer) {
  std::string out;
  while (buffer.bytesLeft() > 0) {
    int run = buffer.maxRead();
    EXPECT_GT(run, 0);
    // EXPECT_GT does not leave the function, so without this break an empty head run with bytes
    // still queued would loop forever.
    if (run <= 0) break;
    out.append(buffer.readPointer(), run);
    buffer.consume(run);
  }
  return out;
}

// The promise readers rely on: the head run is at least minWindowSize (240) bytes long, or the
// whole queue is shorter than that. With 1000 bytes queued a run of 239 breaks it; with 100 queued
// a run of any length passes here.
bool windowHolds(const kovBuffer& buffer) {
  return buffer.maxRead() >= kovBuffer::minWindowSize ||
         buffer.bytesLeft() < kovBuffer::minWindowSize;
}

}  // namespace

TEST(kovBuffer, RandomConsumesKeepOrderAndTheHeadWindow) {
  testing::internal::CaptureStdout();  // the window repair logs a line
  const char* alphabet = "abcdefghijklmnopqrstuvwxyz";
  std::mt19937 random(20240611);
  for (int round = 0; round < 3; ++round) {
    kovBuffer buffer(497);
    // A chunk of 497 carries 496 bytes, which is not a multiple of 26, so writes straddle chunk
    // ends. The queue starts at 50206 bytes.
    for (int i = 0; i < 1931; ++i) buffer.write(alphabet, 26);
    ASSERT_EQ(buffer.bytesLeft(), 26 * 1931);
    std::string expected;
    for (int i = 0; i < 1931; ++i) expected += alphabet;
    long position = 0;
    int consumes = 0;
    // A consume takes at least one byte, so 50206 of them are enough; the cap merely ends the loop
    // if the queue stops shrinking.
    while (buffer.bytesLeft() > 0 && consumes < 200000) {
      int run = buffer.maxRead();
      ASSERT_GT(run, 0);
      int n = std::uniform_int_distribution<int>(1, run)(random);
      ASSERT_EQ(memcmp(buffer.readPointer(), expected.data() + position, n), 0) << position;
      buffer.consume(n);
      position += n;
      ++consumes;
      ASSERT_TRUE(windowHolds(buffer)) << "after consuming up to " << position;
    }
    EXPECT_EQ(position, 26 * 1931);
    EXPECT_EQ(buffer.bytesLeft(), 0);
  }
  testing::internal::GetCapturedStdout();
}

TEST(kovBuffer, RandomInterleavedWritesAndConsumesMatchAModel) {
  testing::internal::CaptureStdout();
  std::mt19937 random(7);
  kovBuffer buffer(300);
  std::string model;
  size_t head = 0;  // model bytes before head have been consumed
  unsigned char next = 0;
  for (int step = 0; step < 20000; ++step) {
    // Two steps in three write, so the queue tends to grow and spans several chunks. Lengths of 0
    // are drawn for both writes and consumes and must change nothing.
    if (std::uniform_int_distribution<int>(0, 2)(random) != 0) {
      char piece[700];
      int length = std::uniform_int_distribution<int>(0, 700)(random);
      // The counter wraps after 255 and runs on across writes, so lost or swapped bytes show up,
      // and NUL and bytes above 127 are covered too.
      for (int i = 0; i < length; ++i) piece[i] = static_cast<char>(next++);
      buffer.write(piece, length);
      model.append(piece, length);
    } else if (buffer.bytesLeft() > 0) {
      int n = std::uniform_int_distribution<int>(0, buffer.maxRead())(random);
      ASSERT_EQ(memcmp(buffer.readPointer(), model.data() + head, n), 0);
      buffer.consume(n);
      head += n;
      ASSERT_TRUE(windowHolds(buffer));
    }
    ASSERT_EQ(buffer.bytesLeft(), static_cast<int>(model.size() - head));
  }
  EXPECT_EQ(drain(buffer), model.substr(head));
  testing::internal::GetCapturedStdout();
}

TEST(kovBuffer, SmallWritesConsumedOneByteAtATime) {
  testing::internal::CaptureStdout();
  kovBuffer buffer(497);
  std::string expected;
  int written = 0;
  // Piece lengths cycle from 1 to 36 and the last one is trimmed to land on 10240: fifteen cycles
  // of 666 and the pieces 1 to 21 make 10221, so the piece of 22 is cut to 19.
  for (int piece = 1; written < 10240; piece = piece % 36 + 1) {
    char bytes[36];
    int length = piece < 10240 - written ? piece : 10240 - written;
    for (int i = 0; i < length; ++i) bytes[i] = static_cast<char>('A' + (written + i) % 50);
    buffer.write(bytes, length);
    expected.append(bytes, length);
    written += length;
  }
  ASSERT_EQ(buffer.bytesLeft(), 10240);
  for (int i = 0; i < 10240; ++i) {
    ASSERT_GE(buffer.maxRead(), 1) << i;
    ASSERT_EQ(*buffer.readPointer(), expected[i]) << i;
    buffer.consume(1);
  }
  EXPECT_EQ(buffer.bytesLeft(), 0);
  testing::internal::GetCapturedStdout();
}

TEST(kovBuffer, AChunkCarriesOneByteLessThanItsSize) {
  kovBuffer buffer;
  EXPECT_EQ(buffer.getChunkSize(), 4096);
  std::string bytes(4095, 'x');
  buffer.write(bytes.data(), 4095);
  EXPECT_EQ(buffer.maxRead(), 4095);
  buffer.write("y", 1);
  EXPECT_EQ(buffer.maxRead(), 4095);  // the extra byte opened a second chunk
  EXPECT_EQ(buffer.bytesLeft(), 4096);
  EXPECT_EQ(buffer.indexOf('y'), 4095);
}

// An emptied chunk that still has room keeps its write position: the second word lands five bytes
// after the first, not back at the start.
TEST(kovBuffer, EmptiedPartialChunkIsReusedByLaterWrites) {
  kovBuffer buffer(1000);
  buffer.write("hello", 5);
  const char* head = buffer.readPointer();
  buffer.consume(5);
  EXPECT_EQ(buffer.bytesLeft(), 0);
  EXPECT_EQ(buffer.maxRead(), 0);
  buffer.write("world", 5);
  EXPECT_EQ(buffer.readPointer(), head + 5);
  EXPECT_EQ(std::string(buffer.readPointer(), buffer.maxRead()), "world");
}

// A chunk of 241 is full at 240 bytes. Once they are all read it has neither data nor room, so the
// next write must not be appended to it.
TEST(kovBuffer, FullyReadFullChunkMakesWayForAFreshOne) {
  kovBuffer buffer(241);
  std::string bytes(240, 'q');
  buffer.write(bytes.data(), 240);
  buffer.consume(240);
  EXPECT_EQ(buffer.bytesLeft(), 0);
  buffer.write("z", 1);
  EXPECT_EQ(buffer.maxRead(), 1);
  EXPECT_EQ(*buffer.readPointer(), 'z');
}

TEST(kovBuffer, IndexOfCountsAcrossChunks) {
  kovBuffer buffer(300);
  // The first chunk holds 299 of these bytes, so the '|' at 420 lies in the second and its index
  // must include the first chunk's length.
  std::string bytes(450, '.');
  bytes[10] = '$';
  bytes[420] = '|';
  buffer.write(bytes.data(), 450);
  EXPECT_EQ(buffer.indexOf('|'), 420);
  EXPECT_EQ(buffer.indexOf('$'), 10);
  EXPECT_EQ(buffer.indexOf('#'), -1);
  buffer.consume(11);
  EXPECT_EQ(buffer.indexOf('$'), -1);
  // Indexes count from the current head: 420 - 11 = 409.
  EXPECT_EQ(buffer.indexOf('|'), 409);
  EXPECT_EQ(buffer.indexOf('\xff'), -1);
}

TEST(kovBuffer, ReadUntilTakesThroughTheByteAcrossChunks) {
  testing::internal::CaptureStdout();
  kovBuffer buffer(300);
  std::string first(500, 'a');
  first += '|';
  buffer.write(first.data(), static_cast<int>(first.size()));
  buffer.write("$Key x|rest", 11);
  // A search that finds nothing must leave the queue as it was, all 501 + 11 bytes, so that the
  // caller can try again when more has arrived.
  EXPECT_EQ(buffer.readUntil('#'), nullptr);
  EXPECT_EQ(buffer.bytesLeft(), 512);

  char* message = buffer.readUntil('|');
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(std::string(message), first);
  // The caller owns the terminated copy that readUntil returns and releases it with kovFree.
  kovFree(message);
  message = buffer.readUntil('|');
  EXPECT_STREQ(message, "$Key x|");
  kovFree(message);
  EXPECT_EQ(buffer.readUntil('|'), nullptr);
  EXPECT_EQ(drain(buffer), "rest");
  testing::internal::GetCapturedStdout();
}

TEST(kovBuffer, HeadRunsListTheQueueInOrder) {
  kovBuffer buffer(300);
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
  buffer.write(bytes.data(), 1000);
  // Leaves 289 bytes in the first chunk, still above the window size, so the chunk boundaries stay
  // where the writes put them.
  buffer.consume(10);
  const char* starts[8];
  int lengths[8];
  int runs = buffer.headRuns(starts, lengths, 8);
  ASSERT_EQ(runs, 4);  // 289, 299, 299 and the 103 left in the last chunk
  std::string joined;
  for (int i = 0; i < runs; ++i) joined.append(starts[i], lengths[i]);
  EXPECT_EQ(joined, bytes.substr(10));
  EXPECT_EQ(starts[0], buffer.readPointer());
  // With more runs than array slots, the call fills the slots it was given and returns their
  // number.
  EXPECT_EQ(buffer.headRuns(starts, lengths, 2), 2);
  EXPECT_EQ(lengths[0] + lengths[1], 289 + 299);

  kovBuffer empty(300);
  EXPECT_EQ(empty.headRuns(starts, lengths, 8), 0);
}

using kovBufferDeathTest = testing::Test;

// The assertion reporter writes to standard output.
#define EXPECT_ASSERTION(statement, condition) \
  EXPECT_DEATH(                                \
      {                                        \
        dup2(STDERR_FILENO, STDOUT_FILENO);    \
        statement;                             \
      },                                       \
      "Assertion failed: " condition)

TEST(kovBufferDeathTest, RefusesChunksOfTheWindowSizeOrLess) {
  EXPECT_ASSERTION(kovBuffer::kovDataChunk chunk(240), "size > minWindowSize");
  EXPECT_ASSERTION(kovBuffer buffer(240), "this->chunkSize > minWindowSize");
  // Since one byte of a chunk is never filled, 241 is the smallest size whose 240 usable bytes can
  // hold a whole window.
  kovBuffer::kovDataChunk smallest(241);
  EXPECT_EQ(smallest.room(), 240);
}

TEST(kovBufferDeathTest, RefusesConsumingPastTheHeadRun) {
  kovBuffer buffer(300);
  buffer.write("abc", 3);
  EXPECT_ASSERTION(buffer.consume(4), "n >= 0 && n <= maxRead");
}
