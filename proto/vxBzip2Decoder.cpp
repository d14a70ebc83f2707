#include "vxBzip2Decoder.h"

#include <bzlib.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "vxLog.h"

namespace {

constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;
constexpr uint64_t kMagicMask = (uint64_t{1} << 48) - 1;
constexpr int64_t kHeaderBits = 32;
// A magic and the 32 bits after it.
constexpr int64_t kCandidateBits = 80;
// From a magic's first byte to the last byte of the CRC after it, at any
// bit offset: the bytes the scan reads a candidate from. At the input's end
// a magic that begins on a byte boundary takes one less.
constexpr int64_t kCandidateBytes = 11;
// What libbz2 gives per call on the caller's thread.
constexpr int kPieceBytes = 64 * 1024;
// A stream that shows no few blocks in this much is not worth splitting.
constexpr int64_t kDecideWithin = 16 << 20;
// Consumed input is dropped in steps of this much.
constexpr int64_t kCompactFrom = 4 << 20;

// For every pair of bytes, the magics that can have it as their third and
// fourth byte: bit s for a block magic that begins at bit s of its first
// byte, bit 8 + s for the end marker. Two bytes rule out almost every
// position before the whole magic is compared.
struct PairTable {
  uint16_t masks[1 << 16] = {};
  PairTable() {
    for (int shift = 0; shift < 8; shift++) {
      masks[pairOf(kBlockMagic, shift)] |= static_cast<uint16_t>(1u << shift);
      masks[pairOf(kEndMagic, shift)] |= static_cast<uint16_t>(1u << (8 + shift));
    }
  }
  static unsigned pairOf(uint64_t magic, int shift) {
    return static_cast<unsigned>(((magic << (16 - shift)) >> 32) & 0xFFFF);
  }
};

const PairTable& pairTable() {
  static const PairTable table;
  return table;
}

uint64_t bigEndian64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 0; i < 8; i++) value = value << 8 | p[i];
  return value;
}

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 2;
}

// Appends bits, most significant first, as bzip2 writes them.
class BitSink {
 public:
  explicit BitSink(std::vector<uint8_t>* out) : out(out) {}
  void put(uint64_t value, int count) {
    pending = pending << count | (value & ((uint64_t{1} << count) - 1));
    pendingBits += count;
    while (pendingBits >= 8) {
      pendingBits -= 8;
      out->push_back(static_cast<uint8_t>(pending >> pendingBits));
    }
    pending &= (uint64_t{1} << pendingBits) - 1;
  }
  void flush() {
    if (pendingBits > 0) put(0, 8 - pendingBits);
  }

 private:
  std::vector<uint8_t>* out;
  uint64_t pending = 0;
  int pendingBits = 0;
};

}  // namespace

// One block on its way through a worker: the bits from its magic up to the
// next magic, and what decoding them gave.
struct vxBzip2Decoder::Job {
  enum class Status { waiting, decoded, failed, unfinished, noMemory };

  int64_t start = 0;
  int64_t end = 0;
  bool endsStream = false;  // end is the stream's end marker
  uint32_t crc = 0;         // the block's own
  uint32_t streamCrc = 0;   // after the end marker: all blocks'
  int level = 0;
  std::vector<uint8_t> bits;  // the stream's bytes from start / 8 on

  // Written by the worker; read once finished is set under the lock.
  Status status = Status::waiting;
  bool finished = false;
  std::vector<uint8_t> stream;
  std::vector<char> text;
  bz_stream* rest = nullptr;  // Status::unfinished: libbz2 where it stopped

  ~Job() {
    if (rest != nullptr) {
      BZ2_bzDecompressEnd(rest);
      delete rest;
    }
  }

  // The block alone as a stream: a header, the block's bits moved to a
  // byte boundary, the end marker and, as the CRC of all blocks, the
  // block's CRC (one block's combined CRC is its own). Without the end, the
  // bits are the rest of a stream.
  void makeStream(bool withEnd) {
    int64_t count = end - start;
    int shift = static_cast<int>(start & 7);
    int64_t whole = count >> 3;
    stream.resize(static_cast<size_t>(4 + whole));
    stream[0] = 'B';
    stream[1] = 'Z';
    stream[2] = 'h';
    stream[3] = static_cast<uint8_t>('0' + level);
    const uint8_t* from = bits.data();
    uint8_t* to = stream.data() + 4;
    if (shift == 0) {
      memcpy(to, from, static_cast<size_t>(whole));
    } else {
      for (int64_t k = 0; k < whole; k++)
        to[k] = static_cast<uint8_t>(from[k] << shift | from[k + 1] >> (8 - shift));
    }
    BitSink sink(&stream);
    int extra = static_cast<int>(count & 7);
    if (extra > 0) {
      int64_t at = shift + whole * 8;
      size_t byte = static_cast<size_t>(at >> 3);
      unsigned two = static_cast<unsigned>(from[byte]) << 8;
      if (byte + 1 < bits.size()) two |= from[byte + 1];
      sink.put(two >> (16 - (at & 7) - extra), extra);
    }
    if (withEnd) {
      sink.put(kEndMagic, 48);
      sink.put(crc, 32);
    }
    sink.flush();
    bits = {};
  }

  void decode(int64_t heldTextBytes) {
    makeStream(true);
    auto* bz = new bz_stream();
    if (BZ2_bzDecompressInit(bz, 0, 0) != BZ_OK) {
      delete bz;
      status = Status::noMemory;
      return;
    }
    bz->next_in = reinterpret_cast<char*>(stream.data());
    bz->avail_in = static_cast<unsigned>(stream.size());
    text.resize(static_cast<size_t>(std::min<int64_t>(level * 100000, heldTextBytes)));
    size_t used = 0;
    for (;;) {
      if (used == text.size()) {
        if (static_cast<int64_t>(used) >= heldTextBytes) {
          // Held so far, and the rest comes on the caller's thread.
          rest = bz;
          status = Status::unfinished;
          return;
        }
        text.resize(static_cast<size_t>(std::min<int64_t>(2 * used, heldTextBytes)));
      }
      bz->next_out = text.data() + used;
      bz->avail_out = static_cast<unsigned>(text.size() - used);
      int result = BZ2_bzDecompress(bz);
      used = text.size() - bz->avail_out;
      if (result == BZ_STREAM_END) {
        text.resize(used);
        status = Status::decoded;
        break;
      }
      // An error, or the bits ended inside the block: not one block.
      if (result != BZ_OK || (bz->avail_in == 0 && bz->avail_out > 0)) {
        text = {};
        status = Status::failed;
        break;
      }
    }
    BZ2_bzDecompressEnd(bz);
    delete bz;
    stream = {};
  }
};

int vxBzip2Decoder::workersFor(int cores) { return std::clamp(cores - 1, 2, maxWorkers); }

vxBzip2Decoder::vxBzip2Decoder(vxBzip2Output* output) : vxBzip2Decoder(output, Options()) {}

vxBzip2Decoder::vxBzip2Decoder(vxBzip2Output* output, Options options)
    : output_(output), options_(options) {}

vxBzip2Decoder::~vxBzip2Decoder() {
  stopWorkers();
  window_.clear();
  if (sequential_ != nullptr) {
    auto* bz = static_cast<bz_stream*>(sequential_);
    BZ2_bzDecompressEnd(bz);
    delete bz;
  }
}

bool vxBzip2Decoder::deliver(const char* data, int64_t length) {
  if (output_->decoded(data, length)) return true;
  state_ = State::stopped;
  return false;
}

// The longest a block can be: every symbol of a full block at the longest
// code (20 bits), and room for its tables and selectors.
int64_t vxBzip2Decoder::maxBlockBits() const { return int64_t{level_} * 100000 * 20 + 200000; }

uint32_t vxBzip2Decoder::readBits32(int64_t bit) const {
  const uint8_t* p = input_.data() + ((bit >> 3) - inputBase_);
  int shift = static_cast<int>(bit & 7);
  uint64_t value = 0;
  for (int i = 0; i < 4; i++) value = value << 8 | p[i];
  if (shift > 0) value = value << shift | p[4] >> (8 - shift);
  return static_cast<uint32_t>(value);
}

void vxBzip2Decoder::scan(bool inputEnded) {
  const PairTable& table = pairTable();
  int64_t end = inputBase_ + static_cast<int64_t>(input_.size());
  int64_t at = scannedTo_;
  for (; at + kCandidateBytes - (inputEnded ? 1 : 0) <= end; at++) {
    const uint8_t* p = input_.data() + (at - inputBase_);
    unsigned mask = table.masks[p[2] << 8 | p[3]];
    if (mask == 0) continue;
    uint64_t window = bigEndian64(p);
    for (int shift = 0; shift < 8; shift++) {
      if ((mask & (0x101u << shift)) == 0) continue;
      uint64_t bits = (window >> (16 - shift)) & kMagicMask;
      bool isBlock = bits == kBlockMagic;
      if (!isBlock && bits != kEndMagic) continue;
      int64_t bit = at * 8 + shift;
      if (bit < kHeaderBits || bit + kCandidateBits > end * 8) continue;
      candidates_.push_back({bit, !isBlock, readBits32(bit + 48)});
    }
  }
  scannedTo_ = at;
}

void vxBzip2Decoder::decide(bool inputEnded) {
  const uint8_t* head = input_.data();
  if (input_.size() >= 4 && (memcmp(head, "BZh", 3) != 0 || head[3] < '1' || head[3] > '9')) {
    startLibbz2(0);
    return;
  }
  int blocks = 0;
  for (const Candidate& candidate : candidates_) {
    // The first block follows the header, and a stream that ends before
    // enough blocks is small.
    if (candidate.endsStream || (blocks == 0 && candidate.bit != kHeaderBits)) break;
    blocks++;
  }
  bool worthIt = blocks >= std::max(1, options_.parallelFromBlocks);
  bool settled = worthIt || inputEnded || blocks < static_cast<int>(candidates_.size()) ||
                 static_cast<int64_t>(input_.size()) > kDecideWithin;
  if (!settled) return;
  if (!worthIt) {
    startLibbz2(0);
    return;
  }
  level_ = head[3] - '0';
  nextStart_ = kHeaderBits;
  nextCrc_ = candidates_.front().crc;
  candidates_.pop_front();
  if (!startWorkers()) {
    startLibbz2(0);
    return;
  }
  mode_ = Mode::parallel;
  split_ = true;
}

bool vxBzip2Decoder::startWorkers() {
  int count = options_.workers > 0 ? options_.workers : workersFor(availableCores());
  for (int i = 0; i < count; i++) {
    pthread_t thread;
    int error = pthread_create(&thread, nullptr, work, this);
    if (error != 0) {
      vxLog(vxLogLevel::error, "Could not start a bzip2 decoding thread: %s", strerror(error));
      break;
    }
    workers_.push_back(thread);
  }
  maxWindow_ = workers_.size() + 2;
  return !workers_.empty();
}

void vxBzip2Decoder::stopWorkers() {
  if (workers_.empty()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    queue_.clear();
  }
  wanted_.notify_all();
  for (pthread_t thread : workers_) {
    int error = pthread_join(thread, nullptr);
    if (error != 0)
      vxLog(vxLogLevel::error, "Could not join a bzip2 decoding thread: %s", strerror(error));
  }
  workers_.clear();
}

void* vxBzip2Decoder::work(void* self) {
  static_cast<vxBzip2Decoder*>(self)->workLoop();
  return nullptr;
}

void vxBzip2Decoder::workLoop() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wanted_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Job* job = queue_.front();
    queue_.pop_front();
    hold.unlock();
    job->decode(heldTextBytes);
    hold.lock();
    job->finished = true;
    done_.notify_all();
  }
}

bool vxBzip2Decoder::startLibbz2(int64_t fromBit) {
  mode_ = Mode::sequential;
  stopWorkers();
  window_.clear();
  candidates_.clear();
  auto* bz = new bz_stream();
  if (BZ2_bzDecompressInit(bz, 0, 0) != BZ_OK) {
    delete bz;
    state_ = State::noMemory;
    return false;
  }
  sequential_ = bz;
  continueBit_ = fromBit;
  if (fromBit > 0) {
    // The rest of the stream from a block on, as a stream of its own.
    const uint8_t header[] = {'B', 'Z', 'h', static_cast<uint8_t>('0' + level_)};
    feedLibbz2(header, sizeof header);
  }
  return state_ == State::decoding;
}

void vxBzip2Decoder::feedLibbz2(const uint8_t* data, int64_t length) {
  auto* bz = static_cast<bz_stream*>(sequential_);
  while (length > 0 && state_ == State::decoding) {
    unsigned piece = static_cast<unsigned>(std::min<int64_t>(length, INT_MAX));
    bz->next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
    bz->avail_in = piece;
    int result = drain(bz);
    if (state_ != State::decoding) return;
    if (result == BZ_STREAM_END) {
      state_ = State::ended;
    } else if (result != BZ_OK) {
      state_ = State::invalid;
    }
    data += piece;
    length -= piece;
  }
}

// Hands libbz2 the input from continueBit_ on, moved to a byte boundary
// when it starts inside a byte; the last, partial byte only when the input
// has ended.
void vxBzip2Decoder::pumpLibbz2(bool inputEnded) {
  if (state_ != State::decoding) return;
  int64_t firstByte = continueBit_ >> 3;
  const uint8_t* from = input_.data() + (firstByte - inputBase_);
  int64_t bytes = inputBase_ + static_cast<int64_t>(input_.size()) - firstByte;
  int shift = static_cast<int>(continueBit_ & 7);
  if (shift == 0) {
    feedLibbz2(from, bytes);
    continueBit_ += bytes * 8;
  } else if (bytes > 0) {
    int64_t whole = inputEnded ? bytes : bytes - 1;
    std::vector<uint8_t> moved(static_cast<size_t>(whole));
    for (int64_t k = 0; k < whole; k++)
      moved[k] =
          static_cast<uint8_t>(from[k] << shift | (k + 1 < bytes ? from[k + 1] >> (8 - shift) : 0));
    feedLibbz2(moved.data(), whole);
    continueBit_ += whole * 8;
  }
  int64_t inputEnd = inputBase_ + static_cast<int64_t>(input_.size());
  int64_t keepFrom = std::min(continueBit_ >> 3, inputEnd);
  input_.erase(input_.begin(), input_.begin() + (keepFrom - inputBase_));
  inputBase_ = keepFrom;
}

int vxBzip2Decoder::drain(void* stream) {
  auto* bz = static_cast<bz_stream*>(stream);
  piece_.resize(kPieceBytes);
  for (;;) {
    bz->next_out = piece_.data();
    bz->avail_out = kPieceBytes;
    int result = BZ2_bzDecompress(bz);
    if (result != BZ_OK && result != BZ_STREAM_END) return result;
    int produced = kPieceBytes - static_cast<int>(bz->avail_out);
    if (produced > 0 && !deliver(piece_.data(), produced)) return result;
    if (result == BZ_STREAM_END) return result;
    // A full piece may leave more behind even when the input is used up; a
    // short one means libbz2 wants more input.
    if (bz->avail_in == 0 && produced < kPieceBytes) return result;
  }
}

void vxBzip2Decoder::feed(const char* data, int64_t length) {
  if (state_ != State::decoding || length <= 0) return;
  input_.insert(input_.end(), data, data + length);
  if (mode_ != Mode::sequential) scan(false);
  if (mode_ == Mode::undecided) decide(false);
  if (mode_ == Mode::parallel) {
    for (;;) {
      dispatch();
      if (state_ != State::decoding || mode_ != Mode::parallel || window_.empty()) break;
      // A block is taken only to make room for one that waits to go out:
      // taking blocks that nothing replaces would drain the window, and
      // the workers would idle until the caller feeds more input.
      if (candidates_.empty()) break;
      bool full = window_.size() >= maxWindow_;
      if (!takeFront(full)) break;
    }
  }
  if (mode_ == Mode::sequential) pumpLibbz2(false);
  if (state_ != State::decoding) {
    stopWorkers();
  } else if (mode_ == Mode::parallel) {
    compact();
  }
}

void vxBzip2Decoder::finish() {
  if (state_ != State::decoding) return;
  if (mode_ != Mode::sequential) scan(true);
  if (mode_ == Mode::undecided) decide(true);
  if (mode_ == Mode::parallel) {
    for (;;) {
      dispatch();
      if (state_ != State::decoding || mode_ != Mode::parallel || window_.empty()) break;
      takeFront(true);
    }
    // No end marker came after the last block: the rest goes through
    // libbz2, which tells a stream cut short from a damaged one.
    if (state_ == State::decoding && mode_ == Mode::parallel) startLibbz2(nextStart_);
  }
  if (mode_ == Mode::sequential) pumpLibbz2(true);
  if (state_ == State::decoding) state_ = State::endsEarly;
  stopWorkers();
}

std::unique_ptr<vxBzip2Decoder::Job> vxBzip2Decoder::makeJob(int64_t start, uint32_t crc,
                                                             const Candidate& end) {
  auto job = std::make_unique<Job>();
  job->start = start;
  job->end = end.bit;
  job->endsStream = end.endsStream;
  job->crc = crc;
  job->streamCrc = end.endsStream ? end.crc : 0;
  job->level = level_;
  if (end.bit - start > maxBlockBits()) {
    // No block is that long: there is no use decoding it.
    job->status = Job::Status::failed;
    job->finished = true;
    return job;
  }
  auto first = input_.begin() + ((start >> 3) - inputBase_);
  auto last = input_.begin() + (((end.bit + 7) >> 3) - inputBase_);
  job->bits.assign(first, last);
  return job;
}

void vxBzip2Decoder::submit(Job* job, bool first) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (first) {
      queue_.push_front(job);
    } else {
      queue_.push_back(job);
    }
  }
  wanted_.notify_one();
}

void vxBzip2Decoder::dispatch() {
  if (mode_ != Mode::parallel || state_ != State::decoding) return;
  while (window_.size() < maxWindow_ && !candidates_.empty()) {
    // Nothing goes out past an end marker until the block before it is
    // known to end there: what follows the stream is not read.
    if (!window_.empty() && window_.back()->endsStream) break;
    Candidate end = candidates_.front();
    candidates_.pop_front();
    std::unique_ptr<Job> job = makeJob(nextStart_, nextCrc_, end);
    nextStart_ = end.bit;
    nextCrc_ = end.crc;
    Job* queued = job.get();
    window_.push_back(std::move(job));
    if (!queued->finished) submit(queued, false);
  }
}

bool vxBzip2Decoder::takeFront(bool wait) {
  Job* front = window_.front().get();
  {
    std::unique_lock<std::mutex> hold(lock_);
    if (!front->finished) {
      if (!wait) return false;
      done_.wait(hold, [front] { return front->finished; });
    }
  }
  if (front->status == Job::Status::failed) {
    retryFront();
  } else if (front->status == Job::Status::noMemory) {
    state_ = State::noMemory;
  } else {
    accept(*front);
  }
  return true;
}

void vxBzip2Decoder::accept(Job& job) {
  if (!job.text.empty() && !deliver(job.text.data(), static_cast<int64_t>(job.text.size()))) return;
  job.text = {};
  if (job.rest != nullptr) {
    // Delivered as it comes, so a fault from here on stops the stream
    // where it is.
    int result = drain(job.rest);
    if (state_ != State::decoding) return;
    if (result != BZ_STREAM_END) {
      state_ = State::invalid;
      return;
    }
  }
  combinedCrc_ = (combinedCrc_ << 1 | combinedCrc_ >> 31) ^ job.crc;
  if (job.endsStream) state_ = job.streamCrc == combinedCrc_ ? State::ended : State::invalid;
  window_.pop_front();
}

// The first block in flight did not decode: its end was no block's end, so
// it takes in the next piece, or it is damaged. From damage on, libbz2
// decodes here what it can, so that a damaged stream gives what libbz2
// alone gives.
void vxBzip2Decoder::retryFront() {
  Job& front = *window_.front();
  if (front.end - front.start > maxBlockBits()) {
    startLibbz2(front.start);
    return;
  }
  Candidate end;
  if (window_.size() >= 2) {
    Job* next = window_[1].get();
    discard(next);
    end = {next->end, next->endsStream, next->streamCrc};
    window_.erase(window_.begin() + 1);
  } else if (!candidates_.empty()) {
    end = candidates_.front();
    candidates_.pop_front();
    nextStart_ = end.bit;
    nextCrc_ = end.crc;
  } else {
    // Nothing to join yet: the block starts over with more input.
    nextStart_ = front.start;
    nextCrc_ = front.crc;
    window_.pop_front();
    return;
  }
  std::unique_ptr<Job> joined = makeJob(front.start, front.crc, end);
  Job* queued = joined.get();
  window_.front() = std::move(joined);
  if (!queued->finished) submit(queued, true);
}

void vxBzip2Decoder::discard(Job* job) {
  std::unique_lock<std::mutex> hold(lock_);
  auto queued = std::find(queue_.begin(), queue_.end(), job);
  if (queued != queue_.end()) {
    queue_.erase(queued);
    return;
  }
  done_.wait(hold, [job] { return job->finished; });
}

void vxBzip2Decoder::compact() {
  int64_t keep = window_.empty() ? nextStart_ : window_.front()->start;
  int64_t keepByte = std::min(keep >> 3, scannedTo_);
  int64_t dropped = keepByte - inputBase_;
  if (dropped < kCompactFrom) return;
  input_.erase(input_.begin(), input_.begin() + dropped);
  inputBase_ = keepByte;
}
