#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// A growing run of bytes for the own list build, up to kLimit (after which
// it takes nothing more, with one log line). Its storage comes from the
// standard library rather than the checked allocator, which serves one
// thread only, so that folders can be read and listed on worker threads.
// data and used are read and moved back directly: the walk keeps its paths
// in runs and cuts them back after each folder.
struct vxByteRun {
  static constexpr int64_t kLimit = INT32_MAX - 1;

  std::vector<char> bytes;
  char* data = nullptr;
  int64_t used = 0;
  int64_t capacity = 0;
  bool full = false;

  // Room for more bytes past used; false once the limit is reached.
  bool reserve(int64_t more) {
    if (used + more <= capacity) return true;
    return grow(more);
  }
  void append(const char* from, int64_t length) {
    if (!reserve(length)) return;
    memcpy(data + used, from, static_cast<size_t>(length));
    used += length;
  }
  void appendByte(char c, int times) {
    if (!reserve(times)) return;
    memset(data + used, c, static_cast<size_t>(times));
    used += times;
  }
  void appendDecimal(int64_t value);

 private:
  bool grow(int64_t more);
};
