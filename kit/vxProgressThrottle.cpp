/*
 * Rations progress reports: with interval 1000, calls at 0, 999 and 1000 give false, false and
 * true.
 */
#include "vxProgressThrottle.h"

#include "kovStrings.h"

bool vxProgressThrottle::due(int64_t nowMs) {
  if (!started) {
    started = true;
    last = nowMs;
    return false;
  }
  if (nowMs - last < interval) return false;
  last = nowMs;
  anyShown = true;
  return true;
}

bool vxProgressThrottle::due() { return due(monotonicMilliseconds()); }
