#include "QtRunLoop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include "vxLog.h"

namespace {

// Long intervals need no more precision than Qt's coarse timers give.
const int kPreciseBelowMs = 1000;

}  // namespace

QtRunLoop::QtRunLoop(QObject* parent) : QObject(parent) {}

QtRunLoop::~QtRunLoop() {
  for (auto& [id, timer] : timers_) delete timer.timer;
  for (auto& [fd, descriptor] : descriptors_) {
    delete descriptor.readable;
    delete descriptor.writable;
  }
}

// Objects may go away from inside their own signal, so they leave later.
void QtRunLoop::dispose(QObject* object) {
  if (object != nullptr) object->deleteLater();
}

vxRunLoop::Id QtRunLoop::addTimer(int intervalMs, bool repeating, TimerCallback callback) {
  Id id = nextId_++;
  std::chrono::milliseconds interval(intervalMs < 0 ? 0 : intervalMs);
  QTimer* timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setTimerType(interval.count() < kPreciseBelowMs ? Qt::PreciseTimer : Qt::CoarseTimer);
  connect(timer, &QTimer::timeout, this, [this, id, repeating, callback] {
    auto found = timers_.find(id);
    if (found == timers_.end()) return;  // cancelled earlier in this round
    if (repeating) {
      rearm(found->second);
    } else {
      // A one-shot timer is gone once it fires; the callback may add others.
      dispose(found->second.timer);
      timers_.erase(found);
    }
    callback();
  });
  timers_.emplace(id, Timer{timer, interval, Clock::now() + interval});
  timer->start(static_cast<int>(interval.count()));
  return id;
}

// The next firing keeps the timer's cadence; a timer that fell behind (a
// long callback) fires once and goes on a whole interval from now.
void QtRunLoop::rearm(Timer& timer) {
  Clock::time_point now = Clock::now();
  timer.due += timer.interval;
  if (timer.due <= now) timer.due = now + timer.interval;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(timer.due - now);
  timer.timer->start(static_cast<int>(wait.count()));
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
  found->second.timer->stop();
  dispose(found->second.timer);
  timers_.erase(found);
}

vxRunLoop::Id QtRunLoop::watchDescriptor(int fd, int events, WatchCallback callback) {
  Id id = nextId_++;
  watches_.emplace(id, Watch{fd, events & (kReadable | kWritable), std::move(callback)});
  descriptorFor(fd).watches.push_back(id);
  updateNotifiers(fd);
  return id;
}

QtRunLoop::Descriptor& QtRunLoop::descriptorFor(int fd) {
  auto found = descriptors_.find(fd);
  if (found != descriptors_.end()) return found->second;
  Descriptor descriptor{new QSocketNotifier(fd, QSocketNotifier::Read, this),
                        new QSocketNotifier(fd, QSocketNotifier::Write, this),
                        {}};
  descriptor.readable->setEnabled(false);
  descriptor.writable->setEnabled(false);
  connect(descriptor.readable, &QSocketNotifier::activated, this,
          [this, fd] { descriptorReady(fd, kReadable); });
  connect(descriptor.writable, &QSocketNotifier::activated, this,
          [this, fd] { descriptorReady(fd, kWritable); });
  return descriptors_.emplace(fd, std::move(descriptor)).first->second;
}

// A direction is watched while any watch on the descriptor asks for it.
void QtRunLoop::updateNotifiers(int fd) {
  auto found = descriptors_.find(fd);
  if (found == descriptors_.end()) return;
  int wanted = 0;
  for (Id id : found->second.watches) wanted |= watches_.at(id).events;
  found->second.readable->setEnabled((wanted & kReadable) != 0);
  found->second.writable->setEnabled((wanted & kWritable) != 0);
}

void QtRunLoop::setWatchedEvents(Id watch, int events) {
  auto found = watches_.find(watch);
  if (found == watches_.end()) return;
  found->second.events = events & (kReadable | kWritable);
  updateNotifiers(found->second.fd);
}

void QtRunLoop::removeWatch(Id watch) {
  auto found = watches_.find(watch);
  if (found == watches_.end()) return;
  int fd = found->second.fd;
  watches_.erase(found);
  auto descriptor = descriptors_.find(fd);
  std::erase(descriptor->second.watches, watch);
  if (!descriptor->second.watches.empty()) {
    updateNotifiers(fd);
    return;
  }
  descriptor->second.readable->setEnabled(false);
  descriptor->second.writable->setEnabled(false);
  dispose(descriptor->second.readable);
  dispose(descriptor->second.writable);
  descriptors_.erase(descriptor);
}

// Serves the watches that asked for the direction that is ready; a copy of
// their ids, because a callback may add or remove watches, its own included.
void QtRunLoop::descriptorReady(int fd, int direction) {
  auto found = descriptors_.find(fd);
  if (found == descriptors_.end()) return;
  std::vector<Id> watches = found->second.watches;
  for (Id id : watches) {
    auto watch = watches_.find(id);
    if (watch != watches_.end() && (watch->second.events & direction) != 0) serveWatch(id);
  }
}

// A notifier says only that one direction is ready; asking poll(2) gives the
// whole answer, errors and hang-ups included, in the headless loop's terms.
void QtRunLoop::serveWatch(Id id) {
  auto found = watches_.find(id);
  if (found == watches_.end() || found->second.events == 0) return;
  pollfd query{found->second.fd, pollEventsFor(found->second.events), 0};
  int ready = poll(&query, 1, 0);
  if (ready < 0) {
    if (errno != EINTR) vxLog(vxLogLevel::error, "poll failed: %s", strerror(errno));
    return;
  }
  if (ready == 0) return;
  if (query.revents & POLLNVAL) {
    vxLog(vxLogLevel::warning, "Descriptor %d was closed while watched; the watch is removed",
          query.fd);
    removeWatch(id);
    return;
  }
  int events = eventsFromPoll(query.revents);
  // A copy, because the callback may remove its own watch.
  WatchCallback callback = found->second.callback;
  callback(events);
}

int QtRunLoop::run() {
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
