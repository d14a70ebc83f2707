/*
 * A minute opens with the first result noted after the last one closed. note() calls
 * reportDropped() first, so a finished minute's count is logged before the next line.
 */
#include "vxUnusableResultLog.h"

#include "vxLog.h"

void vxUnusableResultLog::note(const char* text, int64_t nowMs) {
  reportDropped(nowMs);
  if (!started) {
    started = true;
    minuteStartMs = nowMs;
  }
  if (logged >= kLinesPerMinute) {
    dropped++;
    return;
  }
  logged++;
  vxLog(vxLogLevel::warning, "Bad search result: %s", text);
}

bool vxUnusableResultLog::reportDropped(int64_t nowMs) {
  if (!started || nowMs - minuteStartMs < kMinuteMs) return false;
  // The next unusable result starts a minute of its own.
  started = false;
  logged = 0;
  // A minute that dropped nothing ends without a line.
  if (dropped == 0) return false;
  vxLog(vxLogLevel::warning, "%lld more unusable search results dropped",
        static_cast<long long>(dropped));
  dropped = 0;
  return true;
}
