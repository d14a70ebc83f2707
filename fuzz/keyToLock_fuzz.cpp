// Any bytes as a received key, and any bytes as a lock: neither transform
// may read past its input, a key never carries a reserved byte raw, and a
// letter lock always comes back from its key.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kovAlloc.h"
#include "vxLockToKey.h"

namespace {

constexpr char kReserved[] = {0, 5, '$', '`', '|', '~'};

void decodeAnyKey(const uint8_t* data, int size) {
  char* key = static_cast<char*>(kovAlloc(size + 1));
  memcpy(key, data, static_cast<size_t>(size));
  key[size] = '\0';
  char* lock = keyToLock(key, vxHandshakeConstant);
  kovAssert(strlen(lock) <= strlen(key));
  kovFree(lock);
  kovFree(key);
}

void keyAnyLock(const uint8_t* data, int size) {
  char* key = lockToKey(reinterpret_cast<const char*>(data), size, vxHandshakeConstant);
  size_t length = strlen(key);
  kovAssert(length >= static_cast<size_t>(size) && length <= 10 * static_cast<size_t>(size));
  for (char reserved : kReserved) kovAssert(reserved == 0 || strchr(key, reserved) == nullptr);
  char* lock = keyToLock(key, vxHandshakeConstant);
  kovFree(lock);
  kovFree(key);
}

void letterLockComesBack(const uint8_t* data, int size) {
  if (size < 2) return;
  char* lock = static_cast<char*>(kovAlloc(size + 1));
  for (int i = 0; i < size; ++i) lock[i] = static_cast<char>('a' + data[i] % 25);
  lock[size] = '\0';
  char* key = lockToKey(lock, size, vxHandshakeConstant);
  char* back = keyToLock(key, vxHandshakeConstant);
  kovAssert(strcmp(back, lock) == 0);
  kovFree(back);
  kovFree(key);
  kovFree(lock);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  long before = kovLiveBlockCount();
  int n = static_cast<int>(size);
  decodeAnyKey(data, n);
  keyAnyLock(data, n);
  letterLockComesBack(data, n);
  kovAssert(kovLiveBlockCount() == before);
  return 0;
}
