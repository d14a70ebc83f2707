#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vxLog.h"

// Debug lines in the log while it lives, for a test that follows the path
// the code took by its traces; off again afterwards.
class ScopedDebugLog {
 public:
  ScopedDebugLog() { vxSetDebugLog(true); }
  ~ScopedDebugLog() { vxSetDebugLog(false); }
  ScopedDebugLog(const ScopedDebugLog&) = delete;
  ScopedDebugLog& operator=(const ScopedDebugLog&) = delete;
};

// A test fixture that keeps the diagnostic lines of the code under test (its
// standard output, the program's log) out of the test output, and shows them
// on standard error when the test fails.
class LogCaptureTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // What was logged since the test began or since the last call; capturing
  // goes on.
  std::string log();
};
