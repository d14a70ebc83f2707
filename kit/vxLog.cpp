#include "vxLog.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool environmentAsksForDebug() {
  const char* value = getenv("VEXLIN_DEBUG");
  return value != nullptr && value[0] != '\0' && strcmp(value, "0") != 0;
}

// Read by worker threads as they log, set on the main thread.
std::atomic<bool>& debugLines() {
  static std::atomic<bool> on(environmentAsksForDebug());
  return on;
}

// One fwrite per line: the stream's lock keeps it whole against every other
// thread's. Nothing here takes from the checked allocator, which serves the
// main thread only.
void writeLine(const char* text, size_t length) {
  if (fwrite(text, 1, length, stdout) != length) clearerr(stdout);
}

}  // namespace

bool vxLogShows(vxLogLevel level) {
  return level != vxLogLevel::debug || debugLines().load(std::memory_order_relaxed);
}

void vxSetDebugLog(bool settingOn) { debugLines().store(settingOn || environmentAsksForDebug()); }

void vxLog(vxLogLevel level, const char* format, ...) {
  if (!vxLogShows(level)) return;
  int callersErrno = errno;
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(small, sizeof small - 1, format, args);
  va_end(args);
  if (length >= 0 && static_cast<size_t>(length) < sizeof small - 1) {
    small[length] = '\n';
    writeLine(small, static_cast<size_t>(length) + 1);
  } else if (length >= 0) {
    std::string line(static_cast<size_t>(length) + 1, '\n');
    vsnprintf(line.data(), line.size(), format, again);
    line.back() = '\n';
    writeLine(line.data(), line.size());
  }
  va_end(again);
  errno = callersErrno;
}
