// The network profile between vexlin-cli processes and the test hub: key
// escapes spelled the network's way, further link schemes, the client tag,
// and results that carry a content hash where the hub's name goes.
#include "RawClient.h"
#include "e2eKit.h"
#include "kovAlloc.h"
#include "vxLockToKey.h"

namespace e2e {
namespace {

// Runs vexlin-cli processes against the test hub and compares the lines they print with the
// expected text. Each test that needs the hub starts it itself, with the options that test calls
// for, while the peers get their profile folders from the fixture and print defaults until a test
// changes a setting. Settings that shape a login are sent before the peer connects. Waiting for a
// line consumes the ones before it, so the expectations on a peer must stand in the order in which
// it prints.
class NetworkProfileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch.path().empty()); }

  // A hand-driven client logged in as nick with our own escape letters.
  void logInRaw(RawClient& raw, const std::string& nick) {
    // ASSERT_TRUE only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // the test as well.
    ASSERT_TRUE(raw.logInToHub(hub.port(), nick));
  }

  // Must stay ahead of the peers: their initialisers read its path, and members are destroyed in
  // reverse order, so the folder outlives them.
  ScratchFolder scratch;
  Hub hub;
  Peer bob{scratch.path() / "bob"};
  Peer alice{scratch.path() / "alice"};
};

TEST_F(NetworkProfileTest, SettingsShowAndCheckTheProfile) {
  ASSERT_TRUE(alice.start("alice"));
  // The listing ends at the line that begins with the given text, so the profile settings are the
  // last five whatever is printed before them.
  std::vector<std::string> lines = alice.listing("settings", "setting clienttag");
  ASSERT_GE(lines.size(), 5u);
  std::vector<std::string> last(lines.end() - 5, lines.end());
  EXPECT_EQ(last, (std::vector<std::string>{"setting keyescape VXN",
                                            "setting listname MyList.VxLst", "setting linkschemes",
                                            "setting tlslinkschemes", "setting clienttag off"}));
  std::string line;
  ASSERT_TRUE(alice.command("set keyescape abc", "error ", &line));
  EXPECT_EQ(line, "error keyescape takes three capitals A-Z: abc");
  ASSERT_TRUE(alice.command("set listname", "error ", &line));
  EXPECT_EQ(line, "error usage: set listname VALUE");
  ASSERT_TRUE(alice.command("set keyescape QRS", "set keyescape", &line));
  EXPECT_EQ(line, "set keyescape QRS");
  ASSERT_TRUE(alice.command("set linkschemes abchub, xyzhub", "set linkschemes", &line));
  EXPECT_EQ(line, "set linkschemes abchub, xyzhub");
  ASSERT_TRUE(alice.command("set tlslinkschemes abchubs", "set tlslinkschemes", &line));
  EXPECT_EQ(line, "set tlslinkschemes abchubs");
  ASSERT_TRUE(alice.command("set clienttag on", "set clienttag", &line));
  EXPECT_EQ(line, "set clienttag on");
  EXPECT_EQ(alice.quit(), 0);

  // The first process has ended, and an empty nick makes start() send no settings, so what this
  // one prints was kept in the profile.
  Peer again{scratch.path() / "alice"};
  ASSERT_TRUE(again.start(""));
  lines = again.listing("settings", "setting clienttag");
  last.assign(lines.end() - 5, lines.end());
  EXPECT_EQ(last,
            (std::vector<std::string>{"setting keyescape QRS", "setting listname MyList.VxLst",
                                      "setting linkschemes abchub, xyzhub",
                                      "setting tlslinkschemes abchubs", "setting clienttag on"}));
}

// The test hub's locks always key to an escape, so only the network's
// letters get in.
TEST_F(NetworkProfileTest, TwoClientsLogInWithTheNetworksKeyEscape) {
  ASSERT_TRUE(hub.start({"--key-escape", "ABC", "--extended"}));
  for (Peer* peer : {&bob, &alice}) {
    ASSERT_TRUE(peer->start(peer == &bob ? "bob" : "alice"));
    // Has to come before connecting, as the login already answers the hub's lock with these
    // letters.
    ASSERT_TRUE(peer->command("set keyescape ABC", "set keyescape ABC"));
    ASSERT_TRUE(peer->connectTo(hub));
  }
  ASSERT_TRUE(alice.expect("join bob"));
  ASSERT_TRUE(bob.expect("join alice"));
  ASSERT_TRUE(alice.send("say over the escapes"));
  ASSERT_TRUE(bob.expect("chat alice over the escapes"));

  // A new profile still has the default escape VXN, which this hub does not take.
  Peer eve{scratch.path() / "eve"};
  ASSERT_TRUE(eve.start("eve"));
  ASSERT_TRUE(eve.command("connect " + hub.address(), "disconnected "));
}

TEST_F(NetworkProfileTest, LinksInAFurtherSchemeOpenTheirHub) {
  ASSERT_TRUE(hub.start());
  ASSERT_TRUE(alice.start("alice"));
  std::string link = "abchub://" + hub.address();
  std::string line;
  ASSERT_TRUE(alice.command("connect " + link, "error ", &line));
  EXPECT_EQ(line, "error not an address or hub link: " + link);
  // Listed second and without a space after the comma; the link below also varies the case and
  // ends in a slash.
  ASSERT_TRUE(alice.command("set linkschemes xyzhub,abchub", "set linkschemes"));
  ASSERT_TRUE(alice.command("connect ABCHUB://" + hub.address() + "/", "loggedin alice"));
}

TEST_F(NetworkProfileTest, ClientTagReachesTheOthers) {
  ASSERT_TRUE(hub.start());
  ASSERT_TRUE(alice.start("alice"));
  ASSERT_TRUE(alice.connectTo(hub));
  ASSERT_TRUE(bob.start("bob"));
  // Sent before bob connects, so his login carries them: passive mode shows as M:P and the slots
  // as S:50.
  for (const char* setting : {"set active off", "set slots 50", "set clienttag on"})
    ASSERT_TRUE(bob.command(setting, "set "));
  ASSERT_TRUE(bob.connectTo(hub));
  std::string line;
  ASSERT_TRUE(alice.expect("info bob ", &line));
  const std::string tag = "<Vexlin V:0.1,M:P,H:1/0/0,S:50>";
  // With a shorter line the unsigned subtraction below would wrap and substr would throw.
  ASSERT_GE(line.size(), tag.size());
  EXPECT_EQ(line.substr(line.size() - tag.size()), tag) << line;
}

// Without the address, a result whose hub part is a hash would match no
// hub and wait for the periodic download check (150 s).
TEST_F(NetworkProfileTest, AHashResultAsksItsHubForAConnectionAtOnce) {
  ASSERT_TRUE(hub.start());
  ASSERT_TRUE(alice.start("alice"));
  // In passive mode the search names alice instead of an address, and her download request is a
  // $RevConnectToMe.
  ASSERT_TRUE(alice.command("set active off", "set active"));
  ASSERT_TRUE(alice.connectTo(hub));
  RawClient carol;
  ASSERT_NO_FATAL_FAILURE(logInRaw(carol, "carol"));
  ASSERT_TRUE(alice.expect("join carol"));

  ASSERT_TRUE(alice.command("search evening song", "searching "));
  std::string command;
  ASSERT_TRUE(carol.waitFor("$Search Hub:alice ", command, kWaitMs));
  const std::string hash = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";
  std::string hubPart = "TTH:" + hash + " (" + hub.address() + ")";
  // The literals are split after \x05 because a hex escape swallows every hex digit that follows,
  // here the 4 of 4000 and the a of alice.
  ASSERT_TRUE(
      carol.send("$SR carol Music\\evening song.mp3\x05"
                 "4000 2/3\x05" +
                 hubPart +
                 "\x05"
                 "alice|"));
  std::string line;
  ASSERT_TRUE(alice.expect("result 1 ", &line));
  EXPECT_EQ(line, "result 1 carol Music\\evening song.mp3 4000 2/3 " + hubPart);
  ASSERT_TRUE(alice.send("get 1"));
  // The wait of 20 s is far below the 150 s of the periodic check, so a request that only came
  // from that check would fail here.
  ASSERT_TRUE(carol.waitFor("$RevConnectToMe ", command, kWaitMs));
  EXPECT_EQ(command, "$RevConnectToMe alice carol|");
}

}  // namespace
}  // namespace e2e
