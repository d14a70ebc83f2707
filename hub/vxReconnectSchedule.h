#pragma once

#include <cstdint>

// When a hub connection that dropped by itself tries again: 10 s, 30 s,
// 60 s, 2 min after the drop, then every 5 min. Qt-free and clock-free: the
// caller passes the time in milliseconds from any steady clock, so the
// countdown follows elapsed time, however seldom the caller looks.
//
// Stopped is the rest state: a user's close, a kick or a redirect loop
// stops it, and only a new drop starts it again.
class vxReconnectSchedule {
 public:
  // Seconds to wait before the attempt with this index (0 is the first).
  static int delaySeconds(int attempt);

  // Milliseconds one of the schedule's seconds lasts; tests shorten it so a
  // reconnect takes a moment instead of minutes. Read once from
  // "VEXLIN_RECONNECT_SECOND_MS" (child processes under test) unless set here.
  static int64_t millisecondsPerSecond();
  static void setMillisecondsPerSecondForTests(int64_t ms);

  // The connection dropped without the user asking: wait for the next
  // attempt, counted from now.
  void dropped(int64_t nowMs);
  // The connection logged in: the next drop starts again at 10 s.
  void connected();
  // No more attempts until the next drop.
  void stop();

  bool waiting() const { return waiting_; }
  // Whole seconds until the attempt is due, rounded up; 0 once due or when
  // not waiting.
  int secondsLeft(int64_t nowMs) const;
  bool due(int64_t nowMs) const;
  // The caller starts the due attempt now; the schedule stops waiting and
  // remembers that the next drop waits longer.
  void attemptStarted();
  int attempt() const { return attempt_; }

 private:
  int64_t dueAtMs_ = 0;
  int attempt_ = 0;
  bool waiting_ = false;
};
