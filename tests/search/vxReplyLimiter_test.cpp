#include "vxReplyLimiter.h"

#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"

namespace {

using Limiter = vxReplyLimiter;

class vxReplyLimiterTest : public LogCaptureTest {};

// How many of `count` requests, one every `stepMs` from `startMs`, are let
// through by `allow`.
template <typename Allow>
int allowedOf(int count, int64_t startMs, int64_t stepMs, Allow allow) {
  int allowed = 0;
  for (int i = 0; i < count; i++)
    if (allow(startMs + i * stepMs)) allowed++;
  return allowed;
}

// The window slides with the time given, not with the number of calls: a
// burst gets five answers, and more only once those are 7 s old.
TEST_F(vxReplyLimiterTest, SearchesPerSearcherFollowElapsedTime) {
  Limiter limiter;
  EXPECT_EQ(allowedOf(1000, 0, 0, [&](int64_t t) { return limiter.allowSearch("10.0.0.1", t); }),
            5);
  // Another searcher has an allowance of its own.
  EXPECT_TRUE(limiter.allowSearch("Hub:bob", 10));
  EXPECT_FALSE(limiter.allowSearch("10.0.0.1", 6999));
  // The whole burst is 7 s old: a new burst of five.
  EXPECT_EQ(allowedOf(10, 7000, 1, [&](int64_t t) { return limiter.allowSearch("10.0.0.1", t); }),
            5);
  // A steady searcher, one search a second for a minute: five per seven s.
  Limiter steady;
  int answered = allowedOf(60, 0, 1000, [&](int64_t t) { return steady.allowSearch("a", t); });
  EXPECT_GE(answered, 5 * 60 / 7);
  EXPECT_LE(answered, 5 * (60 / 7 + 1));
}

TEST_F(vxReplyLimiterTest, DatagramsAndPingsHaveTheirOwnRates) {
  Limiter limiter;
  // 1000 datagrams within half a second: one second's worth goes out.
  EXPECT_EQ(allowedOf(1000, 0, 0, [&](int64_t t) { return limiter.allowDatagram(t); }),
            Limiter::kDatagramsPerSecond);
  EXPECT_TRUE(limiter.allowDatagram(1000));
  // Pings every 100 ms for 5 s: one answer a second per address.
  EXPECT_EQ(allowedOf(50, 0, 100, [&](int64_t t) { return limiter.allowPing("10.0.0.2", t); }), 5);
  EXPECT_TRUE(limiter.allowPing("10.0.0.3", 4950));
}

TEST_F(vxReplyLimiterTest, DroppedRequestsAreReportedOnceAMinute) {
  Limiter limiter;
  EXPECT_FALSE(limiter.reportDropped(0));
  for (int i = 0; i < 8; i++) limiter.allowSearch("x", 100);
  EXPECT_EQ(limiter.droppedCount(), 3);
  EXPECT_FALSE(limiter.reportDropped(59999));
  EXPECT_TRUE(limiter.reportDropped(60000));
  std::string logged = log();
  EXPECT_NE(logged.find("Dropped 3 "), std::string::npos) << logged;
  EXPECT_EQ(limiter.droppedCount(), 0);
  // Nothing dropped: nothing to say.
  EXPECT_FALSE(limiter.reportDropped(200000));
}

// Forged senders cannot grow the tables without end: when full, the idle
// entries go, and newcomers that find no room are dropped.
TEST_F(vxReplyLimiterTest, TrackedSendersAreBounded) {
  Limiter limiter;
  for (int i = 0; i < Limiter::kMostTracked; i++)
    ASSERT_TRUE(limiter.allowPing(std::to_string(i).c_str(), 0));
  EXPECT_FALSE(limiter.allowPing("newcomer", 500));
  EXPECT_TRUE(limiter.allowPing("newcomer", 1000));
  EXPECT_TRUE(limiter.allowPing("0", 1000));
}

}  // namespace
