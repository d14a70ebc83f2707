// A hashed file that three vexlin-cli processes share, downloaded by alice
// from all of them at once in ranges checked against the leaves.
#include "e2eKit.h"

namespace e2e {
namespace {

TEST(MultiSourceTest, AGroupedResultIsFetchedFromEverySourceInCheckedRanges) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  fs::path share = scratch.path() / "Share";
  // Three ranges of 4 MiB and a short one.
  writeFile(share / "delta.bin", randomBytes(12 * 1024 * 1024 + 4321, 9));
  Hub hub;
  ASSERT_TRUE(hub.start());
  std::vector<std::unique_ptr<Peer>> sharers;
  for (const char* nick : {"bob", "carol", "dave"}) {
    sharers.push_back(std::make_unique<Peer>(scratch.path() / nick));
    Peer& sharer = *sharers.back();
    ASSERT_TRUE(sharer.start(nick));
    ASSERT_TRUE(sharer.command("share " + share.string(), "shared Share"));
    ASSERT_TRUE(sharer.expect("hashed"));
    ASSERT_TRUE(sharer.connectTo(hub));
  }
  Peer alice(scratch.path() / "alice");
  ASSERT_TRUE(alice.start("alice"));
  ASSERT_TRUE(alice.connectTo(hub));
  for (const char* nick : {"bob", "carol", "dave"})
    ASSERT_TRUE(alice.expect(std::string("join ") + nick));
  ASSERT_TRUE(alice.command("search delta", "result 1 "));
  ASSERT_TRUE(alice.expect("source 1 "));
  ASSERT_TRUE(alice.expect("source 1 "));
  ASSERT_TRUE(alice.send("get 1"));
  fs::path local = alice.downloads() / "delta.bin";
  ASSERT_TRUE(alice.expect("done " + local.string()));
  EXPECT_EQ(readFile(local), readFile(share / "delta.bin"));
  EXPECT_EQ(alice.quit(), 0);
  for (auto& sharer : sharers) EXPECT_EQ(sharer->quit(), 0);

  // The ranges were asked for with their byte counts.
  std::string aliceLog = readFile(alice.dataFolder() / "Log.txt");
  EXPECT_NE(aliceLog.find(" 0 4194304|"), std::string::npos);
  EXPECT_NE(aliceLog.find(" 12582912 4321|"), std::string::npos);
}

}  // namespace
}  // namespace e2e
