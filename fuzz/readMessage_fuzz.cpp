// Feeds arbitrary bytes through readMessage in arbitrary pieces and parses
// every message, reading each argument the form guarantees. The first bytes
// of the input choose the piece sizes; the rest is the stream.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kovAlloc.h"
#include "kovBuffer.h"
#include "vxMessage.h"

namespace {

// Touches every byte of every argument and of the text, so that a missing
// terminator or an argument past the input shows under AddressSanitizer.
size_t inspect(vxMessage* message) {
  size_t total = strlen(message->toString());
  for (int i = 0; i < message->getArgc(); i++) total += strlen(message->getArg(i));
  int32_t type = message->getType();
  if (type == vxMessage::SearchResult) kovAssert(message->getArgc() == 5);
  if (type == vxMessage::ChatLine) kovAssert(message->getArgc() == 1);
  if (type == vxMessage::Malformed) kovAssert(message->getArgc() == 1);
  if (type >= 1 && type <= vxMessage::templateCount) {
    int parts = 0;
    while (parts < vxMessage::colCount && vxMessage::templatePart(type, parts)[0] != '\0') parts++;
    kovAssert(message->getArgc() == parts);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The buffer's window repair logs a line each time; libFuzzer itself
  // writes to standard error.
  if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t pieceBytes = 4;
  if (size < pieceBytes) return 0;
  uint8_t pieces[pieceBytes];
  memcpy(pieces, data, pieceBytes);
  data += pieceBytes;
  size -= pieceBytes;

  kovBuffer* buffer = new kovBuffer(241 + pieces[0]);
  size_t at = 0;
  for (int round = 0; at < size; round++) {
    size_t piece = 1 + pieces[round % pieceBytes] % 64;
    if (piece > size - at) piece = size - at;
    buffer->write(reinterpret_cast<const char*>(data + at), static_cast<int>(piece));
    at += piece;
    vxMessage::ReadResult result;
    while (vxMessage* message = vxMessage::readMessage(buffer, &result)) {
      inspect(message);
      delete message;
    }
    kovAssert(result != vxMessage::ReadResult::message);
  }
  // What is left never holds a bar.
  kovAssert(buffer->indexOf('|') < 0);
  delete buffer;

  // The stream as one NUL-terminated text through the parsing constructor.
  char* text = static_cast<char*>(kovAlloc(static_cast<int>(size) + 1));
  memcpy(text, data, size);
  text[size] = '\0';
  vxMessage direct(text);
  inspect(&direct);
  kovFree(text);
  return 0;
}
