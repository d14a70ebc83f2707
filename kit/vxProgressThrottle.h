#pragma once

#include <cstdint>

// Lets a progress report through at most once per interval: the first
// report at once, then none until the interval has passed since the last
// one let through. Times are monotonicMilliseconds readings.
class vxProgressThrottle {
 public:
  explicit vxProgressThrottle(int64_t intervalMs) : interval(intervalMs) {}

  // Whether a report at nowMs is shown; when it is, the interval starts anew.
  bool due(int64_t nowMs);
  // The same at the present time.
  bool due();
  // The next report is shown whatever the time (a new piece of work).
  void restart() { started = false; }

 private:
  int64_t interval;
  int64_t last = 0;
  bool started = false;
};
