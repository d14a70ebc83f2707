// Any bytes as a hash store file: loading never reads past the image or
// allocates without bound, and it says how many entries it kept.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kovAlloc.h"
#include "vxHashStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxHashStore store("/nonexistent/fuzz/VXHashes.dat");
  size_t kept = store.loadFrom(data, size);
  kovAssert(kept == store.size());
  return 0;
}
