#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "vxRunLoop.h"

// The run loop of the headless program: poll(2) on one thread, waiting for
// the earliest timer or the first ready descriptor, whichever comes first.
class vxPollRunLoop : public vxRunLoop {
 public:
  vxPollRunLoop();
  ~vxPollRunLoop() override;

  Id addRepeatingTimer(int intervalMs, TimerCallback callback) override;
  Id addOneShotTimer(int delayMs, TimerCallback callback) override;
  void cancelTimer(Id timer) override;

  Id watchDescriptor(int fd, int events, WatchCallback callback) override;
  void setWatchedEvents(Id watch, int events) override;
  void removeWatch(Id watch) override;

  int run() override;
  void stop(int status = 0) override;

  // One round: waits at most maxWaitMs (less when a timer is due sooner, 0
  // for no wait), then calls back the ready descriptors and the due timers.
  void processEvents(int maxWaitMs);

  int timerCount() const { return static_cast<int>(timers_.size()); }
  // How many times the loop has come back from waiting (for tests and
  // benchmarks that count wake-ups).
  int64_t wakeups() const { return wakeups_; }
  int watchCount() const { return static_cast<int>(watches_.size()); }

 private:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  // Due time first, then the id, so that timers due together fire in the
  // order they were made.
  using QueueKey = std::pair<TimePoint, Id>;

  struct Timer {
    TimerCallback callback;
    std::chrono::milliseconds interval;
    bool repeating;
    TimePoint due;
  };

  struct Watch {
    int fd;
    int events;
    WatchCallback callback;
  };

  Id addTimer(int intervalMs, bool repeating, TimerCallback callback);
  int waitFor(int maxWaitMs) const;
  void pollDescriptors(int timeoutMs);
  void fireDueTimers();
  void reschedule(Id id, Timer& timer, TimePoint now);

  Id nextId_ = 1;
  std::map<Id, Timer> timers_;
  std::set<QueueKey> queue_;
  std::map<Id, Watch> watches_;
  bool stopping_ = false;
  int status_ = 0;
  int64_t wakeups_ = 0;
};
