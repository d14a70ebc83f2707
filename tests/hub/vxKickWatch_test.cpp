#include "vxKickWatch.h"

#include <gtest/gtest.h>

namespace {

TEST(vxKickWatch, LinesThatSayOurNickWasKicked) {
  struct Case {
    const char* line;
    bool kick;
  };
  const Case cases[] = {
      {"<Hub-Security> *** alice was kicked by op", true},
      {"<op> is kicking ALICE because: flooding", true},
      {"*** Alice was KICKED", true},
      {"<Hub> [alice] kicked: spam", true},
      {"<Hub> bob was kicked by op", false},     // someone else
      {"<Hub> alicia was kicked by op", false},  // our nick inside another
      {"<Hub> malice was kicked", false},
      {"<Hub> alice was banned", false},                 // no kick word
      {"<alice> I think alice got kicked once", false},  // our own line
      {"<alice> kicked", false},                         // the nick only as the sender
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(vxKickWatch::saysKicked(c.line, "alice"), c.kick);
  }
}

TEST(vxKickWatch, OnlyAKickLineWithinTheWindowCounts) {
  vxKickWatch watch;
  EXPECT_FALSE(watch.kickedRecently(0));
  watch.lineArrived("<Hub> hello alice", "alice", 1000);
  EXPECT_FALSE(watch.kickedRecently(1000));
  watch.lineArrived("<Hub> alice was kicked", "alice", 2000);
  EXPECT_TRUE(watch.kickedRecently(2000));
  EXPECT_TRUE(watch.kickedRecently(2000 + vxKickWatch::kWindowMs));
  EXPECT_FALSE(watch.kickedRecently(2001 + vxKickWatch::kWindowMs));
  watch.lineArrived("<Hub> alice was kicked", "alice", 5000);
  watch.reset();
  EXPECT_FALSE(watch.kickedRecently(5000));
}

}  // namespace
