#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "vxHttpFetch.h"
#include "vxRunLoop.h"

class vxHubListSource;

// Loads a hub list without stopping the run loop: a remote list that has to
// be fetched is fetched on a worker thread, and the result comes back on the
// loop's thread, where the cache is written (only for a body that arrived)
// and the callback runs. A local or cached list is read on the loop's
// thread on its next round, so the callback never runs inside the
// constructor.
class vxHubListFetch {
 public:
  // Receives the list's text as loadList gives it; the callee owns the text
  // and may delete this fetch from inside the callback.
  using Callback = std::function<void(char* text)>;

  // The source must outlive the fetch.
  vxHubListFetch(vxHubListSource* source, vxRunLoop* loop, Callback done);
  // Before the callback: abandons the transfer (waiting up to about a second
  // for the worker to notice), writes no cache and never calls back.
  ~vxHubListFetch();
  vxHubListFetch(const vxHubListFetch&) = delete;
  vxHubListFetch& operator=(const vxHubListFetch&) = delete;

  // Whether the list is being fetched from the web (not read from a file).
  bool isFetching() const { return worker_.joinable(); }
  bool isDone() const { return done_ == nullptr; }

 private:
  void startWorker();
  void workerFinished();
  void readLocally();
  void deliver(char* text);
  void closeWakeUp();

  vxHubListSource* source_;
  vxRunLoop* loop_;
  Callback done_;
  vxRunLoop::TimerHandle timer_;
  vxRunLoop::WatchHandle watch_;
  // The worker writes a byte to wakeUp_[1] when it has finished.
  int wakeUp_[2] = {-1, -1};
  std::thread worker_;
  std::atomic<bool> cancel_{false};
  // Written by the worker only; read after it has been joined.
  vxHttpResult result_;
};
