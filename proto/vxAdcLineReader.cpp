/*
 * Looks for the line feed before consuming anything but bare line feeds, so an incomplete or
 * overlong line stays in the buffer while a whole one is copied out as NUL-terminated text.
 */
#include "vxAdcLineReader.h"

#include <cstring>

#include "kovAlloc.h"
#include "kovBuffer.h"
#include "vxAdcMessage.h"

namespace {

void take(kovBuffer* buffer, char* into, int length) {
  for (int taken = 0; taken < length;) {
    // A line may lie in several readable runs, so each pass copies at most one run.
    int run = buffer->maxRead();
    if (run > length - taken) run = length - taken;
    memcpy(into + taken, buffer->readPointer(), run);
    buffer->consume(run);
    taken += run;
  }
}

}  // namespace

vxAdcLineReader::Result vxAdcLineReader::readLine(kovBuffer* buffer, char** line, int* length) {
  kovAssert(buffer != nullptr && line != nullptr && length != nullptr);
  for (;;) {
    int feed = buffer->indexOf('\n');
    int pending = feed < 0 ? buffer->bytesLeft() : feed;
    // Tested before the missing feed, so an endless line is reported too; exactly 65536 bytes
    // still pass.
    if (pending > vxAdcMessage::kMaxLineBytes) return Result::overlong;
    if (feed < 0) return Result::incomplete;
    if (feed == 0) {
      buffer->consume(1);
      continue;
    }
    char* text = static_cast<char*>(kovAlloc(feed + 1));
    take(buffer, text, feed);
    text[feed] = '\0';
    buffer->consume(1);
    *line = text;
    *length = feed;
    return Result::line;
  }
}
