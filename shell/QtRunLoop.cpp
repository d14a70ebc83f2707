/*
 * Implements the core's run loop on Qt timers and socket notifiers. Timers and watches take their
 * ids from one counter and live in two maps, and a cancelled or removed entry leaves its map at
 * once while its Qt object is deleted later. Socket activity goes from a notifier to
 * descriptorReady(), which asks poll() and then calls the watch's callback. run() and stop() work
 * on a nested event loop, and a stop made while none runs is kept for the next run().
 */
#include "QtRunLoop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

namespace {

// Long intervals need no more precision than Qt's coarse timers give.
const int kPreciseBelowMs = 1000;

}  // namespace

QtRunLoop::QtRunLoop(QObject* parent) : QObject(parent) {}

QtRunLoop::~QtRunLoop() {
  for (auto& [id, timer] : timers_) delete timer;
  for (auto& [id, watch] : watches_) {
    delete watch.readable;
    delete watch.writable;
  }
}

// Objects may go away from inside their own signal, so they leave later.
void QtRunLoop::dispose(QObject* object) {
  if (object != nullptr) object->deleteLater();
}

vxRunLoop::Id QtRunLoop::addTimer(int intervalMs, bool repeating, TimerCallback callback) {
  Id id = nextId_++;
  QTimer* timer = new QTimer(this);
  timer->setSingleShot(!repeating);
  // A negative interval becomes 0, which fires as soon as the event loop gets to it.
  timer->setInterval(intervalMs < 0 ? 0 : intervalMs);
  timer->setTimerType(intervalMs < kPreciseBelowMs ? Qt::PreciseTimer : Qt::CoarseTimer);
  connect(timer, &QTimer::timeout, this, [this, id, repeating, callback] {
    if (!repeating) {
      // A one-shot timer is gone once it fires; the callback may add others.
      auto found = timers_.find(id);
      if (found != timers_.end()) {
        dispose(found->second);
        timers_.erase(found);
      }
    }
    // The one-shot entry has already left the map, so a callback that cancels its own id finds
    // nothing.
    callback();
  });
  timers_.emplace(id, timer);
  timer->start();
  return id;
}

vxRunLoop::Id QtRunLoop::addRepeatingTimer(int intervalMs, TimerCallback callback) {
  return addTimer(intervalMs, true, std::move(callback));
}

vxRunLoop::Id QtRunLoop::addOneShotTimer(int delayMs, TimerCallback callback) {
  return addTimer(delayMs, false, std::move(callback));
}

void QtRunLoop::cancelTimer(Id timer) {
  auto found = timers_.find(timer);
  if (found == timers_.end()) return;
  found->second->stop();
  dispose(found->second);
  timers_.erase(found);
}

vxRunLoop::Id QtRunLoop::watchDescriptor(int fd, int events, WatchCallback callback) {
  Id id = nextId_++;
  Watch watch{fd, 0, std::move(callback), new QSocketNotifier(fd, QSocketNotifier::Read, this),
              new QSocketNotifier(fd, QSocketNotifier::Write, this)};
  connect(watch.readable, &QSocketNotifier::activated, this, [this, id] { descriptorReady(id); });
  connect(watch.writable, &QSocketNotifier::activated, this, [this, id] { descriptorReady(id); });
  watches_.emplace(id, std::move(watch));
  // Notifiers start out enabled, so the one not asked for must be switched off here, or a
  // read-only watch would keep waking for writability. The entry must be in the map first, because
  // setWatchedEvents() looks it up.
  setWatchedEvents(id, events);
  return id;
}

void QtRunLoop::setWatchedEvents(Id watch, int events) {
  auto found = watches_.find(watch);
  if (found == watches_.end()) return;
  Watch& w = found->second;
  w.events = events & (kReadable | kWritable);
  w.readable->setEnabled((w.events & kReadable) != 0);
  w.writable->setEnabled((w.events & kWritable) != 0);
}

void QtRunLoop::removeWatch(Id watch) {
  auto found = watches_.find(watch);
  if (found == watches_.end()) return;
  // Deletion comes later, so the notifiers are silenced now.
  found->second.readable->setEnabled(false);
  found->second.writable->setEnabled(false);
  dispose(found->second.readable);
  dispose(found->second.writable);
  watches_.erase(found);
}

// A notifier says only that one direction is ready; asking poll(2) gives the
// whole answer, errors and hang-ups included, in the headless loop's terms.
void QtRunLoop::descriptorReady(Id id) {
  auto found = watches_.find(id);
  // With both directions ready, the first callback may remove or pause the watch before the second
  // notifier is heard.
  if (found == watches_.end() || found->second.events == 0) return;
  pollfd query{found->second.fd, pollEventsFor(found->second.events), 0};
  int ready = poll(&query, 1, 0);
  if (ready < 0) {
    if (errno != EINTR) printf("poll failed: %s\n", strerror(errno));
    return;
  }
  if (ready == 0) return;
  if (query.revents & POLLNVAL) {
    printf("Descriptor %d was closed while watched; the watch is removed\n", query.fd);
    removeWatch(id);
    return;
  }
  int events = eventsFromPoll(query.revents);
  // A copy, because the callback may remove its own watch.
  WatchCallback callback = found->second.callback;
  callback(events);
}

int QtRunLoop::run() {
  // A stop() that came before run() makes this call return at once with its status, and is used up
  // by it.
  if (stopRequested_) {
    stopRequested_ = false;
    return stopStatus_;
  }
  QEventLoop loop;
  running_ = &loop;
  int status = loop.exec();
  running_ = nullptr;
  stopRequested_ = false;
  return status;
}

void QtRunLoop::stop(int status) {
  stopStatus_ = status;
  if (running_ != nullptr)
    running_->exit(status);
  else
    stopRequested_ = true;
}
