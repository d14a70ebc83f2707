#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <pthread.h>

// Where a decoder's text goes, in order.
class vxBzip2Output {
 public:
  virtual ~vxBzip2Output() = default;
  // The next decoded bytes. False stops decoding.
  virtual bool decoded(const char* data, int64_t length) = 0;
};

// Decompresses one bzip2 stream handed over in pieces as they come. Bytes
// after the stream's end are ignored, so of several streams in a row only
// the first is read.
//
// A stream is a header ("BZh" and the block size digit) and blocks that
// decode independently, each beginning with a 48-bit magic at any bit
// offset, then an end marker and the CRC of all blocks. A stream of a few
// blocks goes through libbz2 on the caller's thread. A longer one is cut at
// its magics and each block is decoded on a worker thread, as a one-block
// stream of its own, while the caller takes the text of the blocks before
// it. The same bits can turn up inside compressed data: a piece that does
// not decode is joined with the next and tried again, and one longer than
// any block can be is damage: from there on libbz2 decodes on the caller's
// thread, as does a rest after the last magic when the input ends without
// the stream's end. So the text and the verdict are always libbz2's own.
//
// Memory stays bounded: at most two blocks more than there are workers are
// in flight, and a block whose text outgrows heldTextBytes is finished on
// the caller's thread, piece by piece, instead of being held.
//
// The workers use no checked allocator blocks; the object itself belongs to
// one thread.
class vxBzip2Decoder {
 public:
  enum class State {
    decoding,
    ended,      // the stream's end was read and every CRC matched
    endsEarly,  // finish() came before the stream's end
    invalid,    // not bzip2, or damaged
    stopped,    // the output asked to stop
    noMemory,   // libbz2 could not start
  };
  struct Options {
    // Worker threads; 0 picks them from the cores (workersFor).
    int workers = 0;
    // A stream with fewer blocks than this is decoded on the caller's
    // thread alone.
    int parallelFromBlocks = 3;
  };
  static constexpr int maxWorkers = 8;
  static constexpr int64_t heldTextBytes = 4 << 20;

  explicit vxBzip2Decoder(vxBzip2Output* output);
  vxBzip2Decoder(vxBzip2Output* output, Options options);
  ~vxBzip2Decoder();
  vxBzip2Decoder(const vxBzip2Decoder&) = delete;
  vxBzip2Decoder& operator=(const vxBzip2Decoder&) = delete;

  // Takes the next compressed bytes. Waits only when the blocks in flight
  // are at their bound, for the first of them.
  void feed(const char* data, int64_t length);
  // The input has ended: delivers what is left.
  void finish();
  State state() const { return state_; }
  // Whether the stream went to the workers (for tests and benchmarks).
  bool usedWorkers() const { return split_; }

  // At least 2, at most the cores and maxWorkers: the caller's thread
  // parses while the workers decode.
  static int workersFor(int cores);

 private:
  struct Job;
  enum class Mode { undecided, sequential, parallel };
  // A place where a magic was seen: a block's start or the stream's end.
  struct Candidate {
    int64_t bit;
    bool endsStream;
    uint32_t crc;  // the 32 bits after the magic: a block's CRC or the stream's
  };

  void scan(bool inputEnded);
  void decide(bool inputEnded);
  bool startWorkers();
  void stopWorkers();
  // Goes on with libbz2 on this thread from a block's start (0: the whole
  // stream).
  bool startLibbz2(int64_t fromBit);
  void pumpLibbz2(bool inputEnded);
  void feedLibbz2(const uint8_t* data, int64_t length);
  // Runs libbz2 on this thread and delivers what it gives: the result of
  // the last call.
  int drain(void* bz);

  void dispatch();
  std::unique_ptr<Job> makeJob(int64_t start, uint32_t crc, const Candidate& end);
  void submit(Job* job, bool first);
  // Takes the first block in flight when it is done (or waits for it):
  // false when it was not done.
  bool takeFront(bool wait);
  void accept(Job& job);
  void retryFront();
  void discard(Job* job);
  void compact();
  uint32_t readBits32(int64_t bit) const;
  int64_t maxBlockBits() const;
  bool deliver(const char* data, int64_t length);

  static void* work(void* self);
  void workLoop();

  vxBzip2Output* output_;
  Options options_;
  State state_ = State::decoding;
  Mode mode_ = Mode::undecided;
  int level_ = 0;
  bool split_ = false;

  // The compressed bytes that a block may still need; input_[0] is byte
  // inputBase_ of the stream.
  std::vector<uint8_t> input_;
  int64_t inputBase_ = 0;
  int64_t scannedTo_ = 0;  // the next stream byte the scan looks at
  std::deque<Candidate> candidates_;
  int64_t blocksSeen_ = 0;

  // Where the next block to dispatch starts, and its CRC.
  int64_t nextStart_ = 32;
  uint32_t nextCrc_ = 0;
  uint32_t combinedCrc_ = 0;
  std::deque<std::unique_ptr<Job>> window_;
  size_t maxWindow_ = 0;

  void* sequential_ = nullptr;  // a bz_stream while libbz2 runs here
  int64_t continueBit_ = 0;     // where libbz2 goes on in the input
  std::vector<char> piece_;

  std::mutex lock_;
  std::condition_variable wanted_;
  std::condition_variable done_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  std::vector<pthread_t> workers_;
};
