#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vxRunLoop.h"

// Finds the IPv4 address of a host name without stopping the run loop: the
// resolver, which may wait for a name server for many seconds, runs on a
// worker thread, and the outcome comes back on the loop's thread. A dotted
// quad needs no worker and is delivered on the loop's next round, so the
// callback never runs inside the constructor.
//
// A lookup that has not finished within the timeout is reported as failed;
// its worker is abandoned and ends on its own (the resolver cannot be
// interrupted). The worker touches neither the checked allocator nor the
// log.
class vxNameLookup {
 public:
  // The dotted quad found, or "" with a reason when the lookup failed
  // ("Could not resolve host name", "Timed out resolving host name"). The
  // callee may delete the lookup from inside the callback.
  using Callback = std::function<void(const std::string& dottedQuad, const std::string& error)>;

  static constexpr int kTimeoutMs = 15 * 1000;

  vxNameLookup(vxRunLoop* loop, const char* host, Callback done, int timeoutMs = kTimeoutMs);
  // Before the callback: abandons the lookup and never calls back.
  ~vxNameLookup();
  vxNameLookup(const vxNameLookup&) = delete;
  vxNameLookup& operator=(const vxNameLookup&) = delete;

  bool isDone() const { return done_ == nullptr; }

 private:
  struct Shared;
  void startWorker(const std::string& host, int timeoutMs);
  void workerFinished();
  void deliver(const std::string& dottedQuad, const std::string& error);
  void stopWaiting();

  vxRunLoop* loop_;
  Callback done_;
  vxRunLoop::Id timer_ = 0;
  vxRunLoop::Id watch_ = 0;
  // Shared with the worker, which may outlive this object.
  std::shared_ptr<Shared> shared_;
};
