#include "kovAlloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vxLog.h"

namespace {

constexpr uint32_t kLiveMarker = 0xCCCCCCCCu;
constexpr unsigned char kFill = 0x55;
constexpr int kHeaderSize = 16;
constexpr int kFrontGuard = 8;
constexpr int kBackGuard = 16;
constexpr int kOverhead = kHeaderSize + kBackGuard;

// The set of live payload pointers. Open addressing with linear probing and
// backward-shift deletion; it grows with the number of live blocks so that a
// program holding a million blocks still allocates in constant time. Its
// memory comes from the C library, never from kovAlloc.
class LiveBlockSet {
 public:
  bool contains(uintptr_t key) const { return slots_ != nullptr && slots_[find(key)] == key; }

  void add(uintptr_t key) {
    if ((count_ + 1) * 2 > capacity_) grow();
    size_t slot = find(key);
    if (slots_[slot] == key) kovAssertionFailed("!hashContains(map, key)", "", __LINE__, "");
    slots_[slot] = key;
    ++count_;
  }

  void remove(uintptr_t key) {
    if (!contains(key)) kovAssertionFailed("hashContains(map, key)", "", __LINE__, "");
    size_t hole = find(key);
    slots_[hole] = 0;
    --count_;
    // Shift later members of the probe run back into the hole.
    size_t next = (hole + 1) & mask();
    while (slots_[next] != 0) {
      size_t home = bucketOf(slots_[next]);
      bool movable = (next > hole) ? (home <= hole || home > next) : (home <= hole && home > next);
      if (movable) {
        slots_[hole] = slots_[next];
        slots_[next] = 0;
        hole = next;
      }
      next = (next + 1) & mask();
    }
  }

  long count() const { return static_cast<long>(count_); }

  template <typename Visit>
  void forEach(Visit visit) const {
    for (size_t i = 0; i < capacity_; ++i)
      if (slots_[i] != 0) visit(slots_[i]);
  }

 private:
  size_t mask() const { return capacity_ - 1; }

  size_t bucketOf(uintptr_t key) const {
    uint64_t h = static_cast<uint64_t>(key >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 20) & mask();
  }

  size_t find(uintptr_t key) const {
    size_t slot = bucketOf(key);
    while (slots_[slot] != 0 && slots_[slot] != key) slot = (slot + 1) & mask();
    return slot;
  }

  void grow() {
    uintptr_t* old = slots_;
    size_t oldCapacity = capacity_;
    capacity_ = capacity_ ? capacity_ * 2 : 16384;
    slots_ = static_cast<uintptr_t*>(calloc(capacity_, sizeof(uintptr_t)));
    if (slots_ == nullptr) {
      vxLog(vxLogLevel::error, "Could not grow the live-block set");
      abort();
    }
    for (size_t i = 0; i < oldCapacity; ++i)
      if (old[i] != 0) slots_[find(old[i])] = old[i];
    free(old);
  }

  uintptr_t* slots_ = nullptr;
  size_t capacity_ = 0;
  size_t count_ = 0;
};

LiveBlockSet& liveBlocks() {
  static LiveBlockSet* set = new LiveBlockSet();
  return *set;
}

unsigned char* blockStart(void* payload) {
  return static_cast<unsigned char*>(payload) - kHeaderSize;
}

int32_t blockSize(const unsigned char* block) {
  int32_t size;
  memcpy(&size, block, sizeof size);
  return size;
}

uint32_t blockMarker(const unsigned char* block) {
  uint32_t marker;
  memcpy(&marker, block + 4, sizeof marker);
  return marker;
}

std::string guardBytes(const unsigned char* guard, int count) {
  std::string hex;
  char one[8];
  for (int i = 0; i < count; ++i) {
    snprintf(one, sizeof one, "%x ", guard[i]);
    hex += one;
  }
  return hex;
}

// The damage, then the block, in one log message: the payload may hold line
// feeds of its own.
[[noreturn]] void reportBadBlock(const char* damage, const unsigned char* block, int size) {
  std::string payload(reinterpret_cast<const char*>(block + kHeaderSize),
                      static_cast<size_t>(size));
  vxLog(vxLogLevel::error,
        "%sIn block of %i bytes\nWith data Following%s\nPre buffer is (Hex)%s\nPost buffer is "
        "(Hex)%s\nThey Should Be 0x55 repleating",
        damage, size, payload.c_str(), guardBytes(block + 8, kFrontGuard).c_str(),
        guardBytes(block + kHeaderSize + size, kBackGuard).c_str());
  kovAssertionFailed("\"Bad Block\" && 0", "", __LINE__, "");
}

void verifyGuards(const unsigned char* block, int size) {
  for (int i = 0; i < kFrontGuard; ++i)
    if (block[8 + i] != kFill) reportBadBlock("Under Run!", block, size);
  for (int i = 0; i < kBackGuard; ++i)
    if (block[kHeaderSize + size + i] != kFill) reportBadBlock("Over Run!", block, size);
}

// Blocks released lately. Reading the marker of a block that went back to
// the C library would read freed memory, so a pointer that is no longer live
// is recognised here instead.
class RecentlyFreed {
 public:
  void remember(uintptr_t payload) {
    ring_[next_] = payload;
    next_ = (next_ + 1) % kSize;
  }
  bool contains(uintptr_t payload) const {
    for (uintptr_t p : ring_)
      if (p == payload) return true;
    return false;
  }

 private:
  static constexpr int kSize = 1024;
  uintptr_t ring_[kSize] = {};
  int next_ = 0;
};

RecentlyFreed& recentlyFreed() {
  static RecentlyFreed* ring = new RecentlyFreed();
  return *ring;
}

void verifyMarker(const void* payload) {
  uintptr_t address = reinterpret_cast<uintptr_t>(payload);
  bool live = liveBlocks().contains(address);
  if (live && blockMarker(blockStart(const_cast<void*>(payload))) == kLiveMarker) return;
  bool doubleFree = !live && recentlyFreed().contains(address);
  vxLog(vxLogLevel::error, "%sMight be wrong",
        doubleFree ? "This looks like a double free" : "This a garbage pointer");
  kovAssertionFailed("0 && \"Error in free\\n\"", "", __LINE__, "");
}

void listLeakedBlock(uintptr_t payloadAddress) {
  const unsigned char* payload = reinterpret_cast<const unsigned char*>(payloadAddress);
  int size = blockSize(payload - kHeaderSize);
  fprintf(stderr, "%i byte block at 0x%08lx\n", size, static_cast<unsigned long>(payloadAddress));
  fprintf(stderr, "-----------------------------\n");
  for (int i = 0; i < size; ++i) {
    fputc(payload[i], stderr);
    if ((i + 1) % 28 == 0) fputc('\n', stderr);
  }
  fputc('\n', stderr);
}

}  // namespace

void* kovAlloc(int size) {
  kovAssert(size > 0);
  size_t total = static_cast<size_t>(size) + kOverhead;
  unsigned char* myMem = static_cast<unsigned char*>(malloc(total));
  kovAssert(myMem && "malloc returned NULL!");
  memset(myMem, kFill, total);
  int32_t storedSize = size;
  memcpy(myMem, &storedSize, sizeof storedSize);
  memcpy(myMem + 4, &kLiveMarker, sizeof kLiveMarker);
  void* payload = myMem + kHeaderSize;
  liveBlocks().add(reinterpret_cast<uintptr_t>(payload));
  return payload;
}

void kovFree(void* pointer) {
  verifyMarker(pointer);
  unsigned char* block = blockStart(pointer);
  int size = blockSize(block);
  verifyGuards(block, size);
  memset(block, kFill, static_cast<size_t>(size) + kOverhead);
  free(block);
  liveBlocks().remove(reinterpret_cast<uintptr_t>(pointer));
  recentlyFreed().remember(reinterpret_cast<uintptr_t>(pointer));
}

void* kovRealloc(void* pointer, int oldSize, int newSize) {
  void* fresh = kovAlloc(newSize);
  int kept = oldSize < newSize ? oldSize : newSize;
  if (kept > 0) memcpy(fresh, pointer, static_cast<size_t>(kept));
  kovFree(pointer);
  return fresh;
}

bool noLeakedBlocks() { return liveBlocks().count() == 0; }

long kovLiveBlockCount() { return liveBlocks().count(); }

bool verifyHeap() {
  liveBlocks().forEach([](uintptr_t payload) {
    unsigned char* block = blockStart(reinterpret_cast<void*>(payload));
    verifyGuards(block, blockSize(block));
  });
  return true;
}

bool noOverRuns() { return true; }

void kovReportLeaks() {
  long count = liveBlocks().count();
  if (count == 0) return;
  vxLog(vxLogLevel::error, "%li Alloced blocks remain.", count);
  fflush(stdout);
  liveBlocks().forEach(listLeakedBlock);
  vxLog(vxLogLevel::error, "%li Alloced blocks remain.", count);
  fflush(stdout);
}

void kovAssertionFailed(const char* condition, const char* file, int line, const char* function) {
  vxLog(vxLogLevel::error, "Assertion failed: %s\nIn file: %s\nOn line: %i\nFor function: %s",
        condition, file, line, function);
  fflush(stdout);
  fflush(stderr);
  abort();
}
