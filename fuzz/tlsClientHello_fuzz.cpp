// Any first bytes of a connection as a listener sees them: the ClientHello
// check reads no byte past the length it is given, never takes a text of
// the older protocol ('$' first) for TLS, and answers yes for every
// shorter start of bytes it takes for a ClientHello.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kovAlloc.h"
#include "kovTlsSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  int length = static_cast<int>(size);
  // A copy of exactly the given length, so that a read past it is caught.
  std::vector<unsigned char> bytes(data, data + size);
  bool hello = looksLikeTlsClientHello(bytes.data(), length);
  kovAssert(!hello || bytes[0] == 0x16);
  if (hello)
    for (int shorter = 1; shorter < length; ++shorter)
      kovAssert(looksLikeTlsClientHello(bytes.data(), shorter));
  return 0;
}
