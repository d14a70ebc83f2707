#pragma once

#include <cstdint>

// Lets progress reports of a long piece of work through at most once per
// interval, and none while the work is shorter than that: the first report
// starts the clock, later ones are shown once the interval has passed since
// the start or the last one shown. Times are monotonicMilliseconds readings.
class vxProgressThrottle {
 public:
  explicit vxProgressThrottle(int64_t intervalMs) : interval(intervalMs) {}

  // Whether a report at nowMs is shown; when it is, the interval starts anew.
  bool due(int64_t nowMs);
  // The same at the present time.
  bool due();
  // The work is over: the next report starts the clock again.
  void finish() {
    started = false;
    anyShown = false;
  }
  // Whether a report of the present work was shown.
  bool shown() const { return anyShown; }

 private:
  int64_t interval;
  int64_t last = 0;
  bool started = false;
  bool anyShown = false;
};
