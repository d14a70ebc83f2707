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
  watch.setHubName("Hub");
  EXPECT_FALSE(watch.kickedRecently(0));
  watch.chatLineArrived("<Hub> hello alice", "alice", 1000);
  EXPECT_FALSE(watch.kickedRecently(1000));
  watch.chatLineArrived("<Hub> alice was kicked", "alice", 2000);
  EXPECT_TRUE(watch.kickedRecently(2000));
  EXPECT_TRUE(watch.kickedRecently(2000 + vxKickWatch::kWindowMs));
  EXPECT_FALSE(watch.kickedRecently(2001 + vxKickWatch::kWindowMs));
  watch.chatLineArrived("<Hub> alice was kicked", "alice", 5000);
  watch.reset();
  EXPECT_FALSE(watch.kickedRecently(5000));
  // The new connection has not named its hub yet.
  watch.chatLineArrived("<Hub> alice was kicked", "alice", 6000);
  EXPECT_FALSE(watch.kickedRecently(6000));
}

// Anyone may write that we were kicked; only the hub's own text, its name
// and its operators announce a kick.
TEST(vxKickWatch, OnlyTheHubAndItsOperatorsAnnounceAKick) {
  struct Case {
    const char* from;  // a private line's sender, or null for public chat
    const char* line;
    bool kick;
  };
  const Case cases[] = {
      {nullptr, "<mallory> lol alice was kicked by nobody", false},
      {nullptr, "<mallory>alice was kicked", false},
      {nullptr, "<> alice was kicked", false},
      {nullptr, "<Loop> alice was kicked", false},  // only the start of the hub's name
      {nullptr, "<Loop Hub> alice was kicked by op", true},
      {nullptr, "<op> is kicking alice because: flooding", true},
      {nullptr, "<alice was kicked", true},  // no sender: the hub's status text
      {"mallory", "<Loop Hub> You are being kicked, alice", false},
      {"op", "<op> You are being kicked, alice", true},
      {"Loop Hub", "<Loop Hub> You are being kicked, alice", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    vxKickWatch watch;
    watch.setHubName("Loop Hub - the topic");
    watch.addOperator("op");
    if (c.from == nullptr)
      watch.chatLineArrived(c.line, "alice", 1000);
    else
      watch.privateLineArrived(c.from, c.line, "alice", 1000);
    EXPECT_EQ(watch.kickedRecently(1000), c.kick);
  }
}

}  // namespace
