// Any bytes as a received HE3 block must decode or fail without a fault and
// without an allocation beyond what the input can encode; a block that does
// decode survives a second round trip, and any bytes as a text come back
// from their own block.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kovAlloc.h"
#include "vxHuffman.h"

namespace {

void decodeAnyBlock(const char* data, int size) {
  int length = -1;
  char* text = huffmanDecode(data, size, &length);
  kovAssert(length >= 0 && text[length] == '\0');
  kovAssert(length <= 8 * size);
  if (length > 0) {
    int blockLength = 0;
    char* block = huffmanEncode(text, length, &blockLength);
    int againLength = -1;
    char* again = huffmanDecode(block, blockLength, &againLength);
    kovAssert(againLength == length && memcmp(again, text, static_cast<size_t>(length)) == 0);
    kovFree(again);
    kovFree(block);
  }
  kovFree(text);
}

void encodeAnyText(const char* data, int size) {
  int blockLength = 0;
  char* block = huffmanEncode(data, size, &blockLength);
  int length = -1;
  char* text = huffmanDecode(block, blockLength, &length);
  kovAssert(length == size && memcmp(text, data, static_cast<size_t>(size)) == 0);
  kovFree(text);
  kovFree(block);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decoder reports damaged blocks on standard output; libFuzzer itself
  // writes to standard error.
  if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1000000) return 0;
  long before = kovLiveBlockCount();
  const char* bytes = reinterpret_cast<const char*>(data);
  int n = static_cast<int>(size);
  decodeAnyBlock(size == 0 ? "" : bytes, n);
  encodeAnyText(size == 0 ? "" : bytes, n);
  kovAssert(kovLiveBlockCount() == before);
  return 0;
}
