/*
 * Translates between the loop's event bits and those of poll(2), and wraps timer and watch ids in
 * handles that can be moved. A handle pairs a loop with an id, where 0 means it holds nothing.
 * Moving and cancelling both take the id out through release(), so two handles do not end up with
 * the same one.
 */
#include "vxRunLoop.h"

#include <utility>

#include <poll.h>

vxRunLoop::TimerHandle vxRunLoop::repeatingTimer(int intervalMs, TimerCallback callback) {
  return TimerHandle(this, addRepeatingTimer(intervalMs, std::move(callback)));
}

vxRunLoop::TimerHandle vxRunLoop::oneShotTimer(int delayMs, TimerCallback callback) {
  return TimerHandle(this, addOneShotTimer(delayMs, std::move(callback)));
}

vxRunLoop::WatchHandle vxRunLoop::watch(int fd, int events, WatchCallback callback) {
  return WatchHandle(this, watchDescriptor(fd, events, std::move(callback)));
}

short vxRunLoop::pollEventsFor(int events) {
  short wanted = 0;
  if (events & kReadable) wanted |= POLLIN;
  if (events & kWritable) wanted |= POLLOUT;
  return wanted;
}

int vxRunLoop::eventsFromPoll(short revents) {
  // POLLNVAL means the descriptor is not open, so no event is reported, whatever other bits are
  // set.
  if (revents & POLLNVAL) return 0;
  int events = 0;
  if (revents & (POLLIN | POLLPRI)) events |= kReadable;
  if (revents & POLLOUT) events |= kWritable;
  // An error or hang-up counts as both events, so an owner that waits for just one direction still
  // wakes and meets the failure in its next read or write.
  if (revents & (POLLERR | POLLHUP)) events |= kReadable | kWritable;
  return events;
}

// Timer handles.

vxRunLoop::TimerHandle::TimerHandle(TimerHandle&& other) noexcept
    : loop_(other.loop_), id_(other.release()) {}

vxRunLoop::TimerHandle& vxRunLoop::TimerHandle::operator=(TimerHandle&& other) noexcept {
  // Without this test, a handle moved onto itself would cancel its own timer. cancel() must come
  // before loop_ changes, because the old id belongs to the old loop.
  if (this != &other) {
    cancel();
    loop_ = other.loop_;
    id_ = other.release();
  }
  return *this;
}

// The id is cleared first: the loop may run code that looks at this handle.
void vxRunLoop::TimerHandle::cancel() {
  Id timer = release();
  if (timer != 0) loop_->cancelTimer(timer);
}

// Gives up the id without cancelling: the timer runs on, and the caller now answers for it.
vxRunLoop::Id vxRunLoop::TimerHandle::release() { return std::exchange(id_, 0); }

// Watch handles.

vxRunLoop::WatchHandle::WatchHandle(WatchHandle&& other) noexcept
    : loop_(other.loop_), id_(other.release()) {}

vxRunLoop::WatchHandle& vxRunLoop::WatchHandle::operator=(WatchHandle&& other) noexcept {
  if (this != &other) {
    remove();
    loop_ = other.loop_;
    id_ = other.release();
  }
  return *this;
}

void vxRunLoop::WatchHandle::setEvents(int events) {
  if (id_ != 0) loop_->setWatchedEvents(id_, events);
}

void vxRunLoop::WatchHandle::remove() {
  // The handle is empty from here on, so a second remove() does nothing.
  Id watch = release();
  if (watch != 0) loop_->removeWatch(watch);
}

vxRunLoop::Id vxRunLoop::WatchHandle::release() { return std::exchange(id_, 0); }
