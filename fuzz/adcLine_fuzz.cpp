#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kovAlloc.h"
#include "kovBuffer.h"
#include "kovOwned.h"
#include "vxAdcLineReader.h"
#include "vxAdcMessage.h"

namespace {

bool sameFields(const vxAdcMessage& a, const vxAdcMessage& b) {
  if (a.getLetter() != b.getLetter() || strcmp(a.getCommand(), b.getCommand()) != 0 ||
      strcmp(a.getSender(), b.getSender()) != 0 || strcmp(a.getTarget(), b.getTarget()) != 0 ||
      strcmp(a.getCid(), b.getCid()) != 0 || a.featureTermCount() != b.featureTermCount() ||
      a.argumentCount() != b.argumentCount() || a.namedCount() != b.namedCount())
    return false;
  for (int i = 0; i < a.argumentCount(); i++)
    if (strcmp(a.getArgument(i), b.getArgument(i)) != 0) return false;
  char nameA[3];
  char nameB[3];
  for (int i = 0; i < a.namedCount(); i++) {
    if (strcmp(a.getNamedName(i, nameA), b.getNamedName(i, nameB)) != 0 ||
        strcmp(a.getNamedValue(i), b.getNamedValue(i)) != 0)
      return false;
  }
  return true;
}

}  // namespace

// A hub's or a peer's stream: any bytes must cut into lines and each line
// parse or be refused without a fault; a message that parses must write a
// line that parses back to the same fields, and nothing may stay allocated.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  long before = kovLiveBlockCount();
  {
    kovBuffer buffer;
    buffer.write(reinterpret_cast<const char*>(data), static_cast<int>(size));
    char* line = nullptr;
    int length = 0;
    while (vxAdcLineReader::readLine(&buffer, &line, &length) == vxAdcLineReader::Result::line) {
      kovOwned<char> owned(line);
      vxAdcMessage::ParseError error;
      vxAdcMessage* message = vxAdcMessage::parse(line, length, &error);
      kovAssert((message == nullptr) == (error != vxAdcMessage::ParseError::none));
      if (message == nullptr) continue;
      kovOwned<char> written(message->toLine());
      int writtenLength = static_cast<int>(strlen(written));
      kovAssert(writtenLength > 0 && written[writtenLength - 1] == '\n');
      vxAdcMessage* again = vxAdcMessage::parse(written, writtenLength - 1);
      kovAssert(again != nullptr && sameFields(*message, *again));
      delete again;
      delete message;
    }
  }
  kovAssert(kovLiveBlockCount() == before);
  return 0;
}
