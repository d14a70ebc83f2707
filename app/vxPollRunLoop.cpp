#include "vxPollRunLoop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>

#include "kovAlloc.h"
#include "vxLog.h"

vxPollRunLoop::vxPollRunLoop() = default;

vxPollRunLoop::~vxPollRunLoop() = default;

vxRunLoop::Id vxPollRunLoop::addRepeatingTimer(int intervalMs, TimerCallback callback) {
  return addTimer(intervalMs, true, std::move(callback));
}

vxRunLoop::Id vxPollRunLoop::addOneShotTimer(int delayMs, TimerCallback callback) {
  return addTimer(delayMs, false, std::move(callback));
}

vxRunLoop::Id vxPollRunLoop::addTimer(int intervalMs, bool repeating, TimerCallback callback) {
  kovAssert(intervalMs >= 0);
  kovAssert(callback != nullptr);
  Id id = nextId_++;
  std::chrono::milliseconds interval(intervalMs);
  TimePoint due = Clock::now() + interval;
  timers_.emplace(id, Timer{std::move(callback), interval, repeating, due});
  queue_.emplace(due, id);
  return id;
}

void vxPollRunLoop::cancelTimer(Id timer) {
  auto found = timers_.find(timer);
  if (found == timers_.end()) return;
  queue_.erase(QueueKey(found->second.due, timer));
  timers_.erase(found);
}

vxRunLoop::Id vxPollRunLoop::watchDescriptor(int fd, int events, WatchCallback callback) {
  kovAssert(fd >= 0);
  kovAssert(callback != nullptr);
  Id id = nextId_++;
  watches_.emplace(id, Watch{fd, events & (kReadable | kWritable), std::move(callback)});
  return id;
}

void vxPollRunLoop::setWatchedEvents(Id watch, int events) {
  auto found = watches_.find(watch);
  if (found != watches_.end()) found->second.events = events & (kReadable | kWritable);
}

void vxPollRunLoop::removeWatch(Id watch) { watches_.erase(watch); }

int vxPollRunLoop::run() {
  stopping_ = false;
  while (!stopping_) {
    pollDescriptors(waitFor(-1));
    if (!stopping_) fireDueTimers();
  }
  return status_;
}

void vxPollRunLoop::stop(int status) {
  status_ = status;
  stopping_ = true;
}

void vxPollRunLoop::processEvents(int maxWaitMs) {
  stopping_ = false;
  pollDescriptors(waitFor(maxWaitMs));
  if (!stopping_) fireDueTimers();
}

// Milliseconds poll may sleep: until the earliest timer, rounded up so that
// the loop does not wake just before it and spin, and never beyond maxWaitMs
// (-1: no limit).
int vxPollRunLoop::waitFor(int maxWaitMs) const {
  if (queue_.empty()) return maxWaitMs;
  auto untilDue =
      std::chrono::ceil<std::chrono::milliseconds>(queue_.begin()->first - Clock::now());
  long long wait = untilDue.count() < 0 ? 0 : untilDue.count();
  if (maxWaitMs >= 0 && wait > maxWaitMs) wait = maxWaitMs;
  if (wait > 0x7fffffff) wait = 0x7fffffff;
  return static_cast<int>(wait);
}

void vxPollRunLoop::pollDescriptors(int timeoutMs) {
  std::vector<pollfd> fds;
  std::vector<Id> ids;
  for (const auto& [id, watch] : watches_) {
    if (watch.events == 0) continue;
    fds.push_back(pollfd{watch.fd, pollEventsFor(watch.events), 0});
    ids.push_back(id);
  }
  int ready = poll(fds.data(), fds.size(), timeoutMs);
  ++wakeups_;
  if (ready < 0) {
    // A signal only cuts the wait short; the timers run as usual.
    if (errno != EINTR) vxLog(vxLogLevel::error, "poll failed: %s", strerror(errno));
    return;
  }
  for (size_t i = 0; i < fds.size() && ready > 0 && !stopping_; ++i) {
    short revents = fds[i].revents;
    if (revents == 0) continue;
    --ready;
    auto found = watches_.find(ids[i]);
    if (found == watches_.end()) continue;  // removed by an earlier callback
    if (revents & POLLNVAL) {
      // The descriptor was closed while still watched; watching it on would
      // spin the loop.
      vxLog(vxLogLevel::warning, "Descriptor %d was closed while watched; the watch is removed",
            fds[i].fd);
      watches_.erase(found);
      continue;
    }
    int events = eventsFromPoll(revents);
    // A copy, because the callback may remove its own watch.
    WatchCallback callback = found->second.callback;
    callback(events);
  }
}

// Fires the timers that were due when the round began, in due order. A timer
// rescheduled or added during the round waits for the next one, so that a
// zero interval cannot keep the loop from its descriptors.
void vxPollRunLoop::fireDueTimers() {
  TimePoint now = Clock::now();
  std::vector<QueueKey> due;
  for (auto key = queue_.begin(); key != queue_.end() && key->first <= now; ++key)
    due.push_back(*key);
  for (const QueueKey& key : due) {
    if (stopping_) return;
    auto found = timers_.find(key.second);
    if (found == timers_.end()) continue;  // cancelled by an earlier callback
    Timer& timer = found->second;
    queue_.erase(key);
    if (timer.repeating) {
      TimerCallback callback = timer.callback;
      // The clock of now, not of the round's start: a long callback earlier
      // in the round must not leave this timer due again at once.
      reschedule(key.second, timer, Clock::now());
      callback();
    } else {
      TimerCallback callback = std::move(timer.callback);
      timers_.erase(found);
      callback();
    }
  }
}

// The next tick keeps the timer's cadence; when the loop has fallen behind,
// the missed ticks are dropped instead of fired in a burst.
void vxPollRunLoop::reschedule(Id id, Timer& timer, TimePoint now) {
  TimePoint next = timer.due + timer.interval;
  if (next <= now) next = now + timer.interval;
  timer.due = next;
  queue_.emplace(next, id);
}
