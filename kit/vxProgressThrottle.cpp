#include "vxProgressThrottle.h"

#include "kovStrings.h"

bool vxProgressThrottle::due(int64_t nowMs) {
  if (started && nowMs - last < interval) return false;
  started = true;
  last = nowMs;
  return true;
}

bool vxProgressThrottle::due() { return due(monotonicMilliseconds()); }
