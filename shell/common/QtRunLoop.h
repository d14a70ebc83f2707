#pragma once

#include <chrono>
#include <map>
#include <vector>

#include <QObject>

#include "vxRunLoop.h"

class QEventLoop;
class QSocketNotifier;
class QTimer;

// The run loop of the desktop program: the same interface as the headless
// loop, over Qt's timers and socket notifiers, so that core objects run
// unchanged inside the Qt event loop.
// The main controller (WindowController) owns the program's one instance
// and hands it to the controllers that drive core objects; nothing else
// makes one, so every core timer and watch shares Qt's one event loop.
class QtRunLoop : public QObject, public vxRunLoop {
  Q_OBJECT

 public:
  explicit QtRunLoop(QObject* parent = nullptr);
  ~QtRunLoop() override;

  Id addRepeatingTimer(int intervalMs, TimerCallback callback) override;
  Id addOneShotTimer(int delayMs, TimerCallback callback) override;
  void cancelTimer(Id timer) override;

  Id watchDescriptor(int fd, int events, WatchCallback callback) override;
  void setWatchedEvents(Id watch, int events) override;
  void removeWatch(Id watch) override;

  // Runs a nested event loop until stop().
  int run() override;
  void stop(int status = 0) override;

 private:
  using Clock = std::chrono::steady_clock;

  // A repeating timer is a single-shot QTimer started again at each firing:
  // Qt's own repeats reckon the next one from the time its round began, so
  // after a long callback earlier in that round they fire again at once.
  struct Timer {
    QTimer* timer;
    std::chrono::milliseconds interval;
    Clock::time_point due;
  };

  struct Watch {
    int fd;
    int events;
    WatchCallback callback;
  };

  // Every watch on a descriptor number shares its two notifiers: a
  // dispatcher may keep only one notifier per number and direction, which
  // would starve the new owner of a reused number, or lose its registration
  // when the stale watch goes.
  struct Descriptor {
    QSocketNotifier* readable;
    QSocketNotifier* writable;
    std::vector<Id> watches;  // in the order they were made
  };

  Id addTimer(int intervalMs, bool repeating, TimerCallback callback);
  void rearm(Timer& timer);
  Descriptor& descriptorFor(int fd);
  void updateNotifiers(int fd);
  void descriptorReady(int fd, int direction);
  void serveWatch(Id watch);
  static void dispose(QObject* object);

  Id nextId_ = 1;
  std::map<Id, Timer> timers_;
  std::map<Id, Watch> watches_;
  std::map<int, Descriptor> descriptors_;
  QEventLoop* running_ = nullptr;
  bool stopRequested_ = false;
  int stopStatus_ = 0;
};
