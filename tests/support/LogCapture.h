#pragma once

#include <gtest/gtest.h>

#include <string>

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
