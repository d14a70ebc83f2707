/*
 * Captures standard output for the length of a test; log() ends the running capture and at once
 * begins another.
 */
#include "LogCapture.h"

#include <cstdio>

void LogCaptureTest::SetUp() { testing::internal::CaptureStdout(); }

void LogCaptureTest::TearDown() {
  std::string captured = testing::internal::GetCapturedStdout();
  if (HasFailure()) fputs(captured.c_str(), stderr);
}

std::string LogCaptureTest::log() {
  std::string captured = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  return captured;
}
