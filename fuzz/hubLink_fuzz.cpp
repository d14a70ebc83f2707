#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kovAlloc.h"
#include "vxURL.h"

// A hub link comes from a web page or a chat line. Any text must parse
// without a fault; a link that parses has a non-empty address, a file that
// begins with "/" (and only together with a user), no byte the protocol
// cannot carry, and a remote path without "/".

namespace {

bool carriable(const char* text) {
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '|' || c == '$' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  long before = kovLiveBlockCount();
  char* text = static_cast<char*>(kovAlloc(static_cast<int>(size + 1)));
  memcpy(text, data, size);
  text[size] = 0;
  vxURL* link = parseLink(text);
  if (link != nullptr) {
    kovAssert(link->address != nullptr && link->address[0] != 0);
    kovAssert(strchr(link->address, '/') == nullptr && carriable(link->address));
    kovAssert(link->file == nullptr || link->user != nullptr);
    if (link->user != nullptr) kovAssert(link->user[0] != 0 && carriable(link->user));
    if (link->file != nullptr) {
      kovAssert(link->file[0] == '/' && link->file[1] != 0 && carriable(link->file));
      char* remote = remotePathOfLinkFile(link->file);
      kovAssert(strchr(remote, '/') == nullptr);
      kovFree(remote);
    }
    delete link;
  }
  kovFree(text);
  kovAssert(kovLiveBlockCount() == before);
  return 0;
}
