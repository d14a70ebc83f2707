// A vexlin-cli session whose hub goes away or sends it elsewhere: the
// redirect is followed, a drop is retried on the schedule (its second made
// short for the test), and "reconnect N" connects again at once.
#include "e2eKit.h"

namespace e2e {
namespace {

// A schedule second of 20 ms: the first retry comes 200 ms after the drop.
const std::vector<std::string> kShortSchedule = {"VEXLIN_RECONNECT_SECOND_MS=20"};

class ReconnectTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch.path().empty()); }

  ScratchFolder scratch;
  Hub hub;
  Peer alice{scratch.path() / "alice"};
};

TEST_F(ReconnectTest, ADroppedSessionReconnectsOnItsOwn) {
  ASSERT_TRUE(hub.start());
  ASSERT_TRUE(alice.start("alice", {}, kShortSchedule));
  ASSERT_TRUE(alice.connectTo(hub));
  int port = hub.port();
  hub.stop();
  std::string line;
  ASSERT_TRUE(alice.expect("disconnected "));
  ASSERT_TRUE(alice.expect("reconnecting ", &line));
  EXPECT_EQ(line, "reconnecting " + hub.address() + " in 10 s");
  // The first attempt finds no hub; the next one waits longer.
  ASSERT_TRUE(
      alice.expect("disconnected " + hub.address() + " (could not connect: Connection refused)"));
  ASSERT_TRUE(alice.expect("reconnecting ", &line));
  EXPECT_EQ(line, "reconnecting " + hub.address() + " in 30 s");
  ASSERT_TRUE(hub.start({}, port));
  ASSERT_TRUE(alice.expect("reconnecting " + hub.address(), &line));
  EXPECT_EQ(line, "reconnecting " + hub.address());
  ASSERT_TRUE(alice.expect("loggedin alice"));
}

TEST_F(ReconnectTest, ReconnectCommandConnectsAgainAndClosingStopsRetries) {
  ASSERT_TRUE(hub.start());
  ASSERT_TRUE(alice.start("alice", {}, kShortSchedule));
  ASSERT_TRUE(alice.connectTo(hub));
  ASSERT_TRUE(alice.command("reconnect 1", "disconnected " + hub.address()));
  ASSERT_TRUE(alice.expect("connecting " + hub.address()));
  ASSERT_TRUE(alice.expect("loggedin alice"));
  std::string line;
  ASSERT_TRUE(alice.command("reconnect 7", "error ", &line));
  EXPECT_EQ(line, "error no such hub");
  // A closed session is gone: nothing comes back for it.
  ASSERT_TRUE(alice.command("disconnect 1", "closed "));
  ASSERT_TRUE(alice.command("hubs", "hubs ", &line));
  EXPECT_EQ(line, "hubs 0");
}

TEST_F(ReconnectTest, TheSettingOffLeavesADroppedSessionAlone) {
  ASSERT_TRUE(hub.start());
  ASSERT_TRUE(alice.start("alice", {}, kShortSchedule));
  ASSERT_TRUE(alice.command("set reconnect off", "set reconnect"));
  ASSERT_TRUE(alice.connectTo(hub));
  hub.stop();
  ASSERT_TRUE(alice.expect("disconnected "));
  std::string line;
  ASSERT_TRUE(alice.command("hubs", "hub", &line));
  EXPECT_EQ(line.rfind("hubinfo 1 disconnected ", 0), 0u) << line;
}

TEST_F(ReconnectTest, AHubsRedirectIsFollowedAndTold) {
  Hub target;
  ASSERT_TRUE(target.start({"--name", "Target Hub"}));
  ASSERT_TRUE(hub.start({"--redirect", target.address()}));
  ASSERT_TRUE(alice.start("alice", {}, kShortSchedule));
  std::string line;
  ASSERT_TRUE(alice.command("connect " + hub.address(), "notice ", &line));
  EXPECT_EQ(line, "notice " + hub.address() + " Redirected to " + target.address());
  ASSERT_TRUE(alice.expect("loggedin alice", &line));
  EXPECT_EQ(line, "loggedin alice Target Hub");
  ASSERT_TRUE(alice.command("hubs", "hubinfo ", &line));
  EXPECT_EQ(line, "hubinfo 1 loggedin " + target.address() + " Target Hub");
}

TEST_F(ReconnectTest, AFullHubIsToldAsANotice) {
  ASSERT_TRUE(hub.start({"--full"}));
  ASSERT_TRUE(alice.start("alice", {}, kShortSchedule));
  std::string line;
  ASSERT_TRUE(alice.command("connect " + hub.address(), "notice ", &line));
  EXPECT_EQ(line, "notice " + hub.address() + " The hub is full");
}

}  // namespace
}  // namespace e2e
