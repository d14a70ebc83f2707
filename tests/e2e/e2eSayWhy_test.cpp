// vexlin-cli telling why: a connection that fails says so and leaves the
// current hub alone, a kick stops the reconnecting, a new nick reaches the
// open sessions on request, queued files follow a new download folder, and a
// download that cannot be written says why.
#include "HttpResponder.h"
#include "e2eKit.h"

namespace e2e {
namespace {

// A schedule second of 20 ms: a retry would come 200 ms after a drop.
const std::vector<std::string> kShortSchedule = {"VEXLIN_RECONNECT_SECOND_MS=20"};

class SayWhyTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch.path().empty()); }

  // The lines up to the "hubs N" answer.
  std::vector<std::string> hubLines() { return alice.listing("hubs", "hubs "); }

  // Bob shares a file and logs in; alice logs in and sees him.
  void shareWithAlice(const std::string& bytes) {
    writeFile(scratch.path() / "Share" / "song.bin", bytes);
    ASSERT_TRUE(bob.start("bob"));
    ASSERT_TRUE(bob.command("share " + (scratch.path() / "Share").string(), "shared Share"));
    ASSERT_TRUE(bob.connectTo(hub));
    ASSERT_TRUE(alice.start("alice"));
    ASSERT_TRUE(alice.connectTo(hub));
    ASSERT_TRUE(alice.expect("join bob"));
  }

  ScratchFolder scratch;
  Hub hub;
  Peer alice{scratch.path() / "alice"};
  Peer bob{scratch.path() / "bob"};
};

TEST_F(SayWhyTest, AFailedConnectionSaysWhyAndTheCurrentHubStays) {
  ASSERT_TRUE(hub.start());
  ASSERT_TRUE(alice.start("alice", {}, kShortSchedule));
  ASSERT_TRUE(alice.connectTo(hub));
  const std::string nowhere = "127.0.0.1:" + std::to_string(HttpResponder::unusedPort());
  std::string line;
  ASSERT_TRUE(alice.command("connect " + nowhere, "error ", &line));
  EXPECT_EQ(line, "error " + nowhere + ": Connection refused");
  ASSERT_TRUE(alice.expect("disconnected ", &line));
  EXPECT_EQ(line, "disconnected " + nowhere + " (could not connect: Connection refused)");
  ASSERT_TRUE(alice.expect("using ", &line));
  EXPECT_EQ(line, "using 1");
  ASSERT_TRUE(alice.command("say still here", "chat alice still here"));
  // Closing the current session leaves none: the failed one is never
  // chosen in its place.
  ASSERT_TRUE(alice.command("disconnect", "closed " + hub.address()));
  ASSERT_TRUE(alice.command("say anyone", "error ", &line));
  EXPECT_EQ(line, "error no hub (connect first)");
}

TEST_F(SayWhyTest, AKickStopsTheReconnecting) {
  ASSERT_TRUE(hub.start({"--kick", "alice"}));
  ASSERT_TRUE(alice.start("alice", {}, kShortSchedule));
  std::string line;
  ASSERT_TRUE(alice.command("connect " + hub.address(), "error ", &line));
  EXPECT_EQ(line, "error " + hub.address() + ": Kicked from the hub");
  ASSERT_TRUE(alice.expect("disconnected ", &line));
  EXPECT_EQ(line, "disconnected " + hub.address());
  ASSERT_TRUE(alice.expect("notice ", &line));
  EXPECT_EQ(line, "notice " + hub.address() + " Kicked from the hub; not reconnecting.");
  std::vector<std::string> lines = hubLines();
  for (const std::string& each : lines) EXPECT_EQ(each.find("reconnecting"), std::string::npos);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("hubinfo 1 disconnected ", 0), 0u) << lines.front();
}

// A hub that kicks us over to itself: the first redirect is followed, the
// second is a loop, and the kick that comes with it ends the session.
TEST_F(SayWhyTest, AKickThatRedirectsIsFollowedOnceAndNeverLoops) {
  int port = HttpResponder::unusedPort();
  const std::string self = "127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(hub.start({"--kick", "alice", "--kick-to", self}, port));
  ASSERT_TRUE(alice.start("alice", {}, kShortSchedule));
  std::string line;
  ASSERT_TRUE(alice.command("connect " + self, "notice ", &line));
  EXPECT_EQ(line, "notice " + self + " Redirected to " + self);
  ASSERT_TRUE(alice.expect("notice ", &line));
  EXPECT_EQ(line,
            "notice " + self + " Not redirected to " + self + ": redirected less than 30 s ago");
  ASSERT_TRUE(alice.expect("notice ", &line));
  EXPECT_EQ(line, "notice " + self + " Kicked from the hub; not reconnecting.");
  for (const std::string& each : hubLines())
    EXPECT_EQ(each.find("reconnecting"), std::string::npos);
}

TEST_F(SayWhyTest, ANewNickReachesConnectedSessionsOnRequest) {
  ASSERT_TRUE(hub.start());
  ASSERT_TRUE(alice.start("alice"));
  ASSERT_TRUE(alice.connectTo(hub));
  std::string line;
  ASSERT_TRUE(alice.command("set nick alicia", "note ", &line));
  EXPECT_EQ(line,
            "note connected hub sessions keep their nick; reconnect N (1) or set nick alicia "
            "-reconnect to use the new one");
  ASSERT_TRUE(alice.command("say same", "chat alice same"));
  ASSERT_TRUE(alice.command("reconnect 1", "loggedin ", &line));
  EXPECT_EQ(line, "loggedin alicia Vexlin Test Hub");
  ASSERT_TRUE(alice.command("set nick ally -reconnect", "set nick ", &line));
  EXPECT_EQ(line, "set nick ally");
  ASSERT_TRUE(alice.expect("loggedin ", &line));
  EXPECT_EQ(line, "loggedin ally Vexlin Test Hub");
}

TEST_F(SayWhyTest, QueuedFilesThatNeverStartedFollowANewDownloadFolder) {
  ASSERT_TRUE(hub.start());
  const std::string bytes = randomBytes(5000, 7);
  ASSERT_NO_FATAL_FAILURE(shareWithAlice(bytes));
  ASSERT_TRUE(alice.command("pause bob", "paused bob"));
  ASSERT_TRUE(alice.command("getpath bob Share/song.bin", "queued bob Share\\song.bin"));
  const fs::path moved = scratch.path() / "moved";
  std::string line;
  ASSERT_TRUE(alice.command("set downloads " + moved.string(), "note ", &line));
  EXPECT_EQ(line, "note 1 queued files not started yet go to the new download folder");
  std::vector<std::string> queue = alice.listing("queue", "queue ");
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0], "paused bob Share\\song.bin 0 " + (moved / "song.bin").string());
  EXPECT_NE(readFile(alice.dataFolder() / "VXQueue.config").find((moved / "song.bin").string()),
            std::string::npos);
  ASSERT_TRUE(alice.command("resume bob", "resumed bob"));
  ASSERT_TRUE(alice.expect("done " + (moved / "song.bin").string()));
  EXPECT_EQ(readFile(moved / "song.bin"), bytes);
}

// The download folder lies under a plain file: the file cannot be created,
// the reason comes as an error event and stays on the file's queue line.
TEST_F(SayWhyTest, ADownloadThatCannotBeWrittenSaysWhy) {
  ASSERT_TRUE(hub.start());
  ASSERT_NO_FATAL_FAILURE(shareWithAlice(randomBytes(3000, 8)));
  writeFile(scratch.path() / "plain", "x");
  const fs::path target = scratch.path() / "plain" / "song.bin";
  ASSERT_TRUE(
      alice.command("set downloads " + (scratch.path() / "plain").string(), "set downloads"));
  ASSERT_TRUE(alice.command("getpath bob Share/song.bin", "queued bob Share\\song.bin"));
  const std::string reason = "Could not write " + target.string() + ": Not a directory";
  std::string line;
  ASSERT_TRUE(alice.expect("error ", &line));
  EXPECT_EQ(line, "error " + target.string() + " " + reason);
  std::vector<std::string> queue;
  ASSERT_TRUE(eventually([&] {
    queue = alice.listing("queue", "queue ");
    return !queue.empty() &&
           queue[0] == "queued bob Share\\song.bin 0 " + target.string() + " (" + reason + ")";
  })) << (queue.empty() ? "no queue" : queue[0]);
}

}  // namespace
}  // namespace e2e
