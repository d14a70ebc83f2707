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
//
// Timers and watches are named by an Id, or owned through a TimerHandle or
// WatchHandle that cancels its timer or removes its watch when destroyed. The
// loop must outlive the handles made on it.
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

  class TimerHandle;
  class WatchHandle;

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

  // The same timers and watches, owned by the handle they return.
  TimerHandle repeatingTimer(int intervalMs, TimerCallback callback);
  TimerHandle oneShotTimer(int delayMs, TimerCallback callback);
  WatchHandle watch(int fd, int events, WatchCallback callback);

  // poll(2) terms for an events mask, for a loop that asks poll itself.
  static short pollEventsFor(int events);
  // What poll(2) reported as an events mask: input or urgent data is
  // readable, room for output writable, and an error or hang-up both.
  // POLLNVAL gives 0: the descriptor was closed under its watch.
  static int eventsFromPoll(short revents);
};

// Owns one timer of a run loop and cancels it when destroyed or reassigned.
// Move-only; an empty handle (default, moved from, or cancelled) owns
// nothing. A one-shot timer that has fired needs no cancelling, and
// cancelling it again is harmless.
class vxRunLoop::TimerHandle {
 public:
  TimerHandle() = default;
  // Takes over a timer made with addRepeatingTimer or addOneShotTimer.
  TimerHandle(vxRunLoop* loop, Id timer) : loop_(loop), id_(timer) {}
  ~TimerHandle() { cancel(); }
  TimerHandle(TimerHandle&& other) noexcept;
  TimerHandle& operator=(TimerHandle&& other) noexcept;
  TimerHandle(const TimerHandle&) = delete;
  TimerHandle& operator=(const TimerHandle&) = delete;

  void cancel();
  // Gives up ownership: the timer runs on, named by the returned Id.
  Id release();
  Id id() const { return id_; }
  explicit operator bool() const { return id_ != 0; }

 private:
  vxRunLoop* loop_ = nullptr;
  Id id_ = 0;
};

// Owns one descriptor watch of a run loop and removes it when destroyed or
// reassigned; destroy it before closing the descriptor. Move-only.
class vxRunLoop::WatchHandle {
 public:
  WatchHandle() = default;
  // Takes over a watch made with watchDescriptor.
  WatchHandle(vxRunLoop* loop, Id watch) : loop_(loop), id_(watch) {}
  ~WatchHandle() { remove(); }
  WatchHandle(WatchHandle&& other) noexcept;
  WatchHandle& operator=(WatchHandle&& other) noexcept;
  WatchHandle(const WatchHandle&) = delete;
  WatchHandle& operator=(const WatchHandle&) = delete;

  // Ignored on an empty handle.
  void setEvents(int events);
  void remove();
  // Gives up ownership: the watch stays, named by the returned Id.
  Id release();
  Id id() const { return id_; }
  explicit operator bool() const { return id_ != 0; }

 private:
  vxRunLoop* loop_ = nullptr;
  Id id_ = 0;
};
