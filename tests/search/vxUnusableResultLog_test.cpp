// The lines for unusable search results: a bounded number a minute, and the
// count of the rest once their minute is up.
#include "vxUnusableResultLog.h"

#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"

namespace {

class vxUnusableResultLogTest : public LogCaptureTest {};

size_t linesOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

TEST_F(vxUnusableResultLogTest, LogsTheFirstOfAMinuteThenOneCountOfTheRest) {
  vxUnusableResultLog unusable;
  const int limit = vxUnusableResultLog::kLinesPerMinute;
  const int64_t start = 5000;
  for (int i = 0; i < limit + 7; i++)
    unusable.note(("$SR " + std::to_string(i)).c_str(), start + i);
  std::string logged = log();
  EXPECT_EQ(linesOf(logged, "Bad search result: "), static_cast<size_t>(limit)) << logged;
  EXPECT_NE(logged.find("Bad search result: $SR 0\n"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("more unusable"), std::string::npos) << logged;

  EXPECT_FALSE(unusable.reportDropped(start + vxUnusableResultLog::kMinuteMs - 1));
  EXPECT_TRUE(unusable.reportDropped(start + vxUnusableResultLog::kMinuteMs));
  EXPECT_EQ(log(), "7 more unusable search results dropped\n");
  EXPECT_FALSE(unusable.reportDropped(start + 3 * vxUnusableResultLog::kMinuteMs));
  EXPECT_EQ(log(), "");
}

// A new minute has room again; its count comes with the next result, or
// from a poll while nothing arrives.
TEST_F(vxUnusableResultLogTest, ANewMinuteLogsAgainAndReportsTheOldCountFirst) {
  vxUnusableResultLog unusable;
  const int limit = vxUnusableResultLog::kLinesPerMinute;
  for (int i = 0; i <= limit; i++) unusable.note("early", 0);
  log();
  int64_t later = vxUnusableResultLog::kMinuteMs + 10;
  unusable.note("late", later);
  EXPECT_EQ(log(), "1 more unusable search results dropped\nBad search result: late\n");
  for (int i = 0; i < limit + 1; i++) unusable.note("late", later + 1);
  log();
  EXPECT_TRUE(unusable.reportDropped(later + vxUnusableResultLog::kMinuteMs));
  EXPECT_EQ(log(), "2 more unusable search results dropped\n");
}

}  // namespace
