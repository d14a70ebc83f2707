/*
 * Checks the table of reconnect delays and the countdown built on it, with each moment passed in
 * as a plain millisecond number so that no case has to wait. A drop starts a wait, starting an
 * attempt ends it but keeps the place in the table, and a login or a stop goes back to the first
 * delay.
 */
#include "vxReconnectSchedule.h"

#include <gtest/gtest.h>

namespace {

TEST(vxReconnectSchedule, DelaysGrowThenSettleAtFiveMinutes) {
  const int expected[] = {10, 30, 60, 120, 300, 300, 300};
  for (int attempt = 0; attempt < 7; ++attempt)
    EXPECT_EQ(vxReconnectSchedule::delaySeconds(attempt), expected[attempt]) << attempt;
}

// Each failed attempt is followed by another drop; the wait lengthens with
// every attempt and the countdown follows the clock, not how often it is read.
TEST(vxReconnectSchedule, CountdownFollowsElapsedTimeAcrossAttempts) {
  vxReconnectSchedule schedule;
  EXPECT_FALSE(schedule.waiting());
  EXPECT_FALSE(schedule.due(0));

  schedule.dropped(1000);
  EXPECT_TRUE(schedule.waiting());
  EXPECT_EQ(schedule.secondsLeft(1000), 10);
  EXPECT_EQ(schedule.secondsLeft(1001), 10);  // rounded up
  // The wait ends at 1000 + 10 * 1000 = 11000, so exactly one second is left.
  EXPECT_EQ(schedule.secondsLeft(10000), 1);
  EXPECT_FALSE(schedule.due(10999));
  EXPECT_TRUE(schedule.due(11000));
  EXPECT_EQ(schedule.secondsLeft(50000), 0);

  schedule.attemptStarted();
  EXPECT_FALSE(schedule.waiting());
  EXPECT_FALSE(schedule.due(99999));
  schedule.dropped(20000);
  EXPECT_EQ(schedule.secondsLeft(20000), 30);

  schedule.attemptStarted();
  schedule.dropped(0);
  EXPECT_EQ(schedule.secondsLeft(0), 60);
}

TEST(vxReconnectSchedule, LoginAndStopStartOverAtTenSeconds) {
  for (bool byStop : {false, true}) {
    vxReconnectSchedule schedule;
    // Three drops use up 10, 30 and 60, so without a reset the next wait would be 120.
    for (int i = 0; i < 3; ++i) {
      schedule.dropped(0);
      schedule.attemptStarted();
    }
    if (byStop)
      schedule.stop();
    else
      schedule.connected();
    EXPECT_FALSE(schedule.waiting());
    schedule.dropped(0);
    EXPECT_EQ(schedule.secondsLeft(0), 10) << byStop;
  }
}

TEST(vxReconnectSchedule, StopEndsAWait) {
  vxReconnectSchedule schedule;
  schedule.dropped(0);
  schedule.stop();
  EXPECT_FALSE(schedule.waiting());
  EXPECT_FALSE(schedule.due(1000000));
  EXPECT_EQ(schedule.secondsLeft(0), 0);
}

TEST(vxReconnectSchedule, TestHookShortensTheSecond) {
  vxReconnectSchedule::setMillisecondsPerSecondForTests(10);
  vxReconnectSchedule schedule;
  schedule.dropped(0);
  EXPECT_EQ(schedule.secondsLeft(0), 10);
  // Ten shortened seconds of 10 ms make 100 ms.
  EXPECT_FALSE(schedule.due(99));
  EXPECT_TRUE(schedule.due(100));
  // 0 restores the real second; the setting is static and would otherwise shorten waits in later
  // tests.
  vxReconnectSchedule::setMillisecondsPerSecondForTests(0);
  EXPECT_EQ(vxReconnectSchedule::millisecondsPerSecond(), 1000);
}

}  // namespace
