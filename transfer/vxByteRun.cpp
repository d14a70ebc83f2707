/*
 * Grows the run's storage by doubling, capped at kLimit, and formats numbers into it.
 */
#include "vxByteRun.h"

#include <cstdio>

#include "vxLog.h"

bool vxByteRun::grow(int64_t more) {
  if (used + more > kLimit) {
    if (!full) vxLog(vxLogLevel::warning, "The file list is too large; the rest is left out");
    full = true;
    return false;
  }
  int64_t grown = capacity == 0 ? 4096 : capacity * 2;
  while (grown < used + more) grown *= 2;
  if (grown > kLimit) grown = kLimit;
  bytes.resize(static_cast<size_t>(grown));
  // Resizing may move the bytes, so pointers taken from data earlier go stale.
  data = bytes.data();
  capacity = grown;
  return true;
}

void vxByteRun::appendDecimal(int64_t value) {
  // The longest int64_t needs 20 characters and a terminator.
  char digits[24];
  int n = snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
  append(digits, n);
}
