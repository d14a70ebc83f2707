#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kovAlloc.h"
#include "vxAdcRequest.h"

// The arguments of a peer's "$ADCGET" or "$ADCSND": any bytes must read as
// a request or be refused without a fault; a request that reads must read
// back the same from what we write for it, and nothing may stay allocated.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  long before = kovLiveBlockCount();
  // The message codec hands over a text without NUL bytes.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  {
    vxAdcRequest request(text.c_str());
    if (request.isValid()) {
      kovAssert(request.getIdentifier()[0] != '\0');
      kovAssert(request.getStart() >= 0 && request.getBytes() >= -1);
      vxAdcRequest again(request.toString());
      kovAssert(again.isValid());
      kovAssert(strcmp(again.getIdentifier(), request.getIdentifier()) == 0);
      kovAssert(again.getKind() == request.getKind());
      kovAssert(again.getStart() == request.getStart());
      kovAssert(again.getBytes() == request.getBytes());
      kovAssert(again.flagCount() == request.flagCount());
    }
  }
  kovAssert(kovLiveBlockCount() == before);
  return 0;
}
