/*
 * Turns drops and attempts into a due time that the caller polls with due() or secondsLeft().
 * dropped() picks the delay by the attempt index, and attemptStarted() raises that index, so
 * failures in a row wait longer. connected() and stop() both set it back to 0.
 */
#include "vxReconnectSchedule.h"

#include <stdlib.h>

namespace {

constexpr int kDelays[] = {10, 30, 60, 120};
constexpr int kLaterDelay = 300;
constexpr int64_t kRealSecondMs = 1000;

int64_t testSecondMs = 0;

int64_t secondFromEnvironment() {
  const char* text = getenv("VEXLIN_RECONNECT_SECOND_MS");
  if (text == nullptr || *text == '\0') return kRealSecondMs;
  char* end = nullptr;
  long long value = strtoll(text, &end, 10);
  // Trailing text, or a value outside 1 to 1000, falls back to the real second.
  if (*end != '\0' || value < 1 || value > kRealSecondMs) return kRealSecondMs;
  return value;
}

}  // namespace

int vxReconnectSchedule::delaySeconds(int attempt) {
  constexpr int count = sizeof(kDelays) / sizeof(kDelays[0]);
  if (attempt < 0) attempt = 0;
  return attempt < count ? kDelays[attempt] : kLaterDelay;
}

int64_t vxReconnectSchedule::millisecondsPerSecond() {
  static const int64_t fromEnvironment = secondFromEnvironment();
  return testSecondMs > 0 ? testSecondMs : fromEnvironment;
}

void vxReconnectSchedule::setMillisecondsPerSecondForTests(int64_t ms) { testSecondMs = ms; }

void vxReconnectSchedule::dropped(int64_t nowMs) {
  waiting_ = true;
  dueAtMs_ = nowMs + delaySeconds(attempt_) * millisecondsPerSecond();
}

void vxReconnectSchedule::connected() {
  attempt_ = 0;
  waiting_ = false;
}

void vxReconnectSchedule::stop() {
  attempt_ = 0;
  waiting_ = false;
}

int vxReconnectSchedule::secondsLeft(int64_t nowMs) const {
  if (!waiting_ || nowMs >= dueAtMs_) return 0;
  int64_t second = millisecondsPerSecond();
  // Adding second - 1 rounds up: 1500 ms left gives (1500 + 999) / 1000 = 2, and 0 never shows
  // before the attempt is due.
  return static_cast<int>((dueAtMs_ - nowMs + second - 1) / second);
}

bool vxReconnectSchedule::due(int64_t nowMs) const { return waiting_ && nowMs >= dueAtMs_; }

void vxReconnectSchedule::attemptStarted() {
  waiting_ = false;
  ++attempt_;
}
