#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kovAlloc.h"
#include "vxLatin1.h"

// A UTF-8 hub's text: any bytes must become Windows-1252 without reading
// past their end, one byte at most per byte read, and what comes out must
// survive the way back to UTF-8 and in again unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  long before = kovLiveBlockCount();
  // The message codec hands over a text without NUL bytes.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  {
    char* bytes = windows1252FromUtf8(text.c_str());
    kovAssert(strlen(bytes) <= text.size());
    char* utf8 = utf8FromWindows1252(bytes);
    char* again = windows1252FromUtf8(utf8);
    kovAssert(strcmp(again, bytes) == 0);
    kovFree(again);
    kovFree(utf8);
    kovFree(bytes);
  }
  kovAssert(kovLiveBlockCount() == before);
  return 0;
}
