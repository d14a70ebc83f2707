#pragma once

#include <cstdint>
#include <functional>

// The single-threaded run loop that drives the program: repeating and
// one-shot timers, and descriptors watched for readiness. Every callback runs
// on the loop's thread, one after another. The headless program uses
// vxPollRunLoop; the desktop program implements the same interface over its
// toolkit's timers and socket notifiers.
//
// Timers fire in due order. A callback that runs long delays the timers due
// meanwhile: each fires once when the loop gets back to it, with no burst of
// missed repeats, and a repeating timer then keeps its interval from there.
//
// Callbacks may add, cancel or change any timer or watch, their own included,
// and may call stop(). A cancelled timer or removed watch is never called
// again, not even later in the same round.
class vxRunLoop {
 public:
  // Names a timer or a watch; 0 is never used, so it can mean "none".
  using Id = uint64_t;
  using TimerCallback = std::function<void()>;
  // Receives the events that are ready, a mask of kReadable and kWritable.
  // An error or hang-up on the descriptor is reported as both, so that the
  // owner's next read or write finds it.
  using WatchCallback = std::function<void(int events)>;

  enum Events : int { kReadable = 1, kWritable = 2 };

  virtual ~vxRunLoop() = default;

  // Calls back every intervalMs milliseconds until cancelled.
  virtual Id addRepeatingTimer(int intervalMs, TimerCallback callback) = 0;
  // Calls back once, after delayMs milliseconds; the timer is then gone.
  virtual Id addOneShotTimer(int delayMs, TimerCallback callback) = 0;
  // Unknown or already finished timers are ignored.
  virtual void cancelTimer(Id timer) = 0;

  // Calls back whenever fd is ready for one of the events in the mask; a mask
  // of 0 keeps the watch but asks for nothing. A descriptor may carry several
  // watches, each called: an owner may drop the watch of a closed descriptor
  // only after its number has come back for someone else's.
  virtual Id watchDescriptor(int fd, int events, WatchCallback callback) = 0;
  // Changes what a watch waits for, e.g. writable only while bytes are queued.
  virtual void setWatchedEvents(Id watch, int events) = 0;
  // Unknown watches are ignored. Call it before closing the descriptor.
  virtual void removeWatch(Id watch) = 0;

  // Runs callbacks until stop(); returns the status passed to stop().
  virtual int run() = 0;
  // Makes run() return once the running callback is done.
  virtual void stop(int status = 0) = 0;
};
