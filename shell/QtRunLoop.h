#pragma once

#include <map>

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
  struct Watch {
    int fd;
    int events;
    WatchCallback callback;
    QSocketNotifier* readable;
    QSocketNotifier* writable;
  };

  Id addTimer(int intervalMs, bool repeating, TimerCallback callback);
  void descriptorReady(Id watch);
  static void dispose(QObject* object);

  Id nextId_ = 1;
  std::map<Id, QTimer*> timers_;
  std::map<Id, Watch> watches_;
  QEventLoop* running_ = nullptr;
  bool stopRequested_ = false;
  int stopStatus_ = 0;
};
