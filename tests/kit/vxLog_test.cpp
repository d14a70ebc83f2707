#include "vxLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ScratchHome.h"

namespace {

class vxLogTest : public LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    vxSetDebugLog(false);
  }
  void TearDown() override {
    vxSetDebugLog(false);
    LogCaptureTest::TearDown();
  }
  ScopedEnv noDebugFromEnvironment_{"VEXLIN_DEBUG", nullptr};
};

void logEveryLevel() {
  vxLog(vxLogLevel::debug, "trace %d", 1);
  vxLog(vxLogLevel::info, "Connected");
  vxLog(vxLogLevel::warning, "Skipped line %lld of %s", 3LL, "a b");
  vxLog(vxLogLevel::error, "Assertion failed: %s\nIn file: %s", "x", "");
}

TEST_F(vxLogTest, LinesAreTheTextAloneAndDebugLinesWaitForTheSetting) {
  logEveryLevel();
  EXPECT_EQ(log(), "Connected\nSkipped line 3 of a b\nAssertion failed: x\nIn file: \n");
  EXPECT_FALSE(vxLogShows(vxLogLevel::debug));
  EXPECT_TRUE(vxLogShows(vxLogLevel::info));

  vxSetDebugLog(true);
  logEveryLevel();
  EXPECT_EQ(log(), "trace 1\nConnected\nSkipped line 3 of a b\nAssertion failed: x\nIn file: \n");

  vxSetDebugLog(false);
  vxLog(vxLogLevel::debug, "trace %d", 2);
  EXPECT_EQ(log(), "");
}

TEST_F(vxLogTest, EnvironmentTurnsDebugLinesOnWhateverTheSetting) {
  struct Case {
    const char* value;
    bool debug;
  };
  for (const Case& c : {Case{"1", true}, Case{"yes", true}, Case{"0", false}, Case{"", false}}) {
    SCOPED_TRACE(c.value);
    ScopedEnv debug("VEXLIN_DEBUG", c.value);
    vxSetDebugLog(false);
    vxLog(vxLogLevel::debug, "Gonna Pop");
    EXPECT_EQ(log(), c.debug ? "Gonna Pop\n" : "");
  }
}

TEST_F(vxLogTest, LongTextIsWrittenWholeAndErrnoIsKept) {
  std::string longText(5000, 'x');
  errno = EBADF;
  vxLog(vxLogLevel::info, "%s|%d", longText.c_str(), 7);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(log(), longText + "|7\n");
}

// Worker threads log while the main thread does: every line comes out
// whole, none mixed into another.
TEST_F(vxLogTest, LinesOfSeveralThreadsDoNotMix) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t] {
      // Short lines and lines past the stack buffer.
      std::string body(t % 2 == 0 ? 40 : 3000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; i++) vxLog(vxLogLevel::warning, "%d %s %d", t, body.c_str(), i);
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::istringstream lines(log());
  std::set<std::string> seen;
  std::string line;
  while (std::getline(lines, line)) {
    int thread = line[0] - '0';
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << line.substr(0, 80);
    std::string body(thread % 2 == 0 ? 40 : 3000, static_cast<char>('a' + thread));
    std::string head = std::to_string(thread) + " " + body + " ";
    ASSERT_EQ(line.compare(0, head.size(), head), 0) << line.substr(0, 80);
    seen.insert(line.substr(0, 1) + line.substr(head.size()));
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace
