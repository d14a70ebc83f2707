#include <cstddef>
#include <cstdint>

#include "kovAlloc.h"
#include "kovHashTable.h"
#include "kovPreferences.h"

// The settings and shared-folders files: any bytes must parse without a
// fault, and the table must release every block it took.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  long before = kovLiveBlockCount();
  kovHashTable* table =
      parseMimeData(reinterpret_cast<const char*>(data), static_cast<int64_t>(size));
  freeMimeData(table);
  kovAssert(kovLiveBlockCount() == before);
  return 0;
}
