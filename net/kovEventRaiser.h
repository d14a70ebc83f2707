#pragma once

// Anything that waits for the network. The owner calls raiseEvent from a
// timer; the raiser does one step of non-blocking work and reports what
// happened through its handler callbacks, synchronously. A raiser that owns
// other raisers calls theirs.
class kovEventRaiser {
 public:
  // The result is ignored by callers.
  virtual int raiseEvent() = 0;
  virtual ~kovEventRaiser() = default;
};
