// The list of a run's hub sessions: numbers in the order opened, never
// given twice, and what is left open is closed with the list.
#include "vxHubSessions.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "QuietSessionView.h"
#include "vxPollRunLoop.h"
#include "vxUser.h"

namespace {

TEST(vxHubSessions, NumbersFollowTheOpeningOrderAndAreNeverReused) {
  vxPollRunLoop loop;
  vxUser own("bob");
  QuietSessionView view;
  vxHubSessions sessions(&own, nullptr, &loop);
  vxHubSession* first = sessions.open(&view);
  vxHubSession* second = sessions.open(&view);
  vxHubSession* third = sessions.open(&view);
  EXPECT_EQ(sessions.count(), 3);
  EXPECT_EQ(sessions.numberOf(first), 1);
  EXPECT_EQ(sessions.numbered(3), third);
  // The session copies the own user it was opened with.
  EXPECT_STREQ(second->hub()->getNick(), "bob");

  sessions.close(second);
  EXPECT_EQ(sessions.count(), 2);
  EXPECT_EQ(sessions.numbered(2), nullptr);
  EXPECT_EQ(sessions.numberOf(second), 0);
  EXPECT_EQ(sessions.numberOf(third), 3);
  EXPECT_EQ(sessions.numberOf(sessions.open(&view)), 4);
  // The three left are closed with the list; the test main's leak check
  // sees one that is not.
}

TEST(vxHubSessionsDeathTest, ClosingASessionOfAnotherListIsAnAssertion) {
  vxPollRunLoop loop;
  vxUser own("bob");
  QuietSessionView view;
  vxHubSessions mine(&own, nullptr, &loop);
  vxHubSessions theirs(&own, nullptr, &loop);
  vxHubSession* stranger = theirs.open(&view);
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        mine.close(stranger);
      },
      "Assertion failed: the session is in this list");
}

}  // namespace
