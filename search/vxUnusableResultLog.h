#pragma once

#include <cstdint>

// Keeps a flood of unusable search results from flooding the log: anyone
// may send them, over UDP under any sender address. The first kLinesPerMinute
// of a minute get their line; the rest are counted, and the count goes to the
// log as one line once the minute is up. Times are monotonicMilliseconds
// readings.
class vxUnusableResultLog {
 public:
  static constexpr int kLinesPerMinute = 20;
  static constexpr int64_t kMinuteMs = 60 * 1000;

  // Logs "Bad search result: <text>" when the minute has room for it.
  void note(const char* text, int64_t nowMs);
  // Logs the count of the lines left out once their minute is up; true when
  // it logged.
  bool reportDropped(int64_t nowMs);

 private:
  int64_t minuteStartMs = 0;
  int logged = 0;
  int64_t dropped = 0;
  bool started = false;
};
