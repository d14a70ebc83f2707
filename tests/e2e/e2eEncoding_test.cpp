// vexlin-cli on a hub that speaks UTF-8: "connect -encoding utf-8" converts
// the hub's text both ways, while the default passes Windows-1252 bytes.
// A raw client plays the other user, so that the test sees the hub's bytes.
#include "RawClient.h"
#include "e2eKit.h"

namespace e2e {
namespace {

class EncodingTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    ASSERT_TRUE(hub.start({"--name", "Encoding Hub"}));
    ASSERT_TRUE(alice.start("alice"));
  }

  // Logs the raw user in after alice, so that alice sees it join.
  void logInBob() {
    ASSERT_TRUE(bob.logInToHub(hub.port(), "bob"));
    ASSERT_TRUE(alice.expect("join bob"));
  }

  // The next command bob receives that begins with the prefix.
  std::string bobReceives(const std::string& prefix) {
    std::string command;
    EXPECT_TRUE(bob.waitFor(prefix, command)) << prefix;
    return command;
  }

  ScratchFolder scratch;
  Hub hub;
  Peer alice{scratch.path() / "alice"};
  RawClient bob;
};

TEST_F(EncodingTest, Utf8HubTextIsShownAndSentAsUtf8) {
  ASSERT_TRUE(alice.command("connect -encoding UTF-8 " + hub.address(), "loggedin "));
  ASSERT_NO_FATAL_FAILURE(logInBob());
  struct Case {
    const char* hubText;
    const char* shown;
  };
  const Case cases[] = {
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC"},
      {"\xE4\xB8\xAD ok", "? ok"},  // beyond Windows-1252
      {"bad \xFF!", "bad ?!"},      // not UTF-8
  };
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(bob.send(std::string("<bob> ") + c.hubText + "|"));
    ASSERT_TRUE(alice.expect("chat bob ", &line)) << c.hubText;
    EXPECT_EQ(line, std::string("chat bob ") + c.shown);
  }
  ASSERT_TRUE(alice.send("say \xE2\x82\xAC caf\xC3\xA9"));
  EXPECT_EQ(bobReceives("<alice>"), "<alice> \xE2\x82\xAC caf\xC3\xA9|");
  ASSERT_TRUE(
      alice.command("pm bob Gr\xC3\xBC\xC3\x9F"
                    "e",
                    "pm to bob"));
  EXPECT_EQ(bobReceives("$To:"),
            "$To: bob From: alice $<alice> Gr\xC3\xBC\xC3\x9F"
            "e|");
}

// The default hub carries Windows-1252 bytes unchanged, the euro as 0x80.
TEST_F(EncodingTest, DefaultHubCarriesWindows1252Bytes) {
  ASSERT_TRUE(alice.connectTo(hub));
  ASSERT_NO_FATAL_FAILURE(logInBob());
  std::string line;
  ASSERT_TRUE(
      bob.send("<bob> \x80 Gr\xFC\xDF"
               "e|"));
  ASSERT_TRUE(alice.expect("chat bob ", &line));
  EXPECT_EQ(line,
            "chat bob \xE2\x82\xAC Gr\xC3\xBC\xC3\x9F"
            "e");
  ASSERT_TRUE(alice.send("say \xE2\x82\xAC caf\xC3\xA9"));
  EXPECT_EQ(bobReceives("<alice>"), "<alice> \x80 caf\xE9|");
}

// A hub nobody chose an encoding for shows its UTF-8 as UTF-8 once its
// first high bytes are valid UTF-8, and says so once; a choice of
// Windows-1252 shows the same bytes as they are.
TEST_F(EncodingTest, AnUnchosenHubSwitchesToUtf8WhenItsTextIsUtf8) {
  struct Case {
    std::string connect;
    std::vector<std::string> lines;
  };
  const std::string notice =
      "notice " + hub.address() + " This hub's text is UTF-8; showing it as UTF-8.";
  const Case cases[] = {
      {"connect " + hub.address(), {notice, "chat bob \xC3\xA4\xC3\xB6", "chat bob \xE2\x82\xAC"}},
      {"connect -encoding windows-1252 " + hub.address(),
       {"chat bob \xC3\x83\xC2\xA4\xC3\x83\xC2\xB6", "chat bob \xC3\xA2\xE2\x80\x9A\xC2\xAC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect);
    ASSERT_TRUE(alice.command(c.connect, "loggedin "));
    RawClient raw;
    ASSERT_TRUE(raw.logInToHub(hub.port(), "bob"));
    ASSERT_TRUE(alice.expect("join bob"));
    ASSERT_TRUE(raw.send("<bob> \xC3\xA4\xC3\xB6|<bob> \xE2\x82\xAC|"));
    std::vector<std::string> seen;
    std::string line;
    while (seen.size() < c.lines.size() && alice.expect("", &line))
      if (line.rfind("chat bob ", 0) == 0 || line.rfind("notice ", 0) == 0) seen.push_back(line);
    EXPECT_EQ(seen, c.lines);
    ASSERT_TRUE(alice.command("disconnect", "closed "));
  }
}

TEST_F(EncodingTest, BadEncodingIsAnErrorAndNoConnection) {
  const std::string kUsage =
      "connect [-encoding auto|utf-8|windows-1252] "
      "ADDRESS|vxhubs://ADDRESS[/?kp=KEYPRINT]|vxhub://LINK";
  struct Case {
    std::string command;
    std::string answer;
  };
  const Case cases[] = {
      {"connect -encoding koi8-r " + hub.address(),
       "error unknown encoding koi8-r (auto, utf-8 or windows-1252)"},
      {"connect -encoding", "error usage: " + kUsage},
      {"connect -encoding utf-8", "error usage: " + kUsage},
  };
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(alice.command(c.command, "error ", &line)) << c.command;
    EXPECT_EQ(line, c.answer) << c.command;
  }
  std::string line;
  ASSERT_TRUE(alice.command("say anyone", "error ", &line));
  EXPECT_EQ(line, "error no hub (connect first)");
  ASSERT_TRUE(alice.command("connect -encoding cp1252 " + hub.address(), "loggedin "));
}

// The encoding of a typed connection goes with it into the recent hubs; a
// favourite keeps the one stored with it, which a plain connect to its
// address then speaks.
TEST_F(EncodingTest, RecentAndFavouriteHubsKeepTheirEncoding) {
  const fs::path lists = alice.dataFolder() / "Hub Lists";
  ASSERT_TRUE(alice.command("connect -encoding utf-8 " + hub.address(), "loggedin "));
  EXPECT_EQ(readFile(lists / "RecentHubs.config"),
            "???|" + hub.address() + "|" + hub.address() + "||||||utf-8\r\n");
  ASSERT_TRUE(alice.command("hublist recent", "hublist recent 1"));
  ASSERT_TRUE(alice.command("favorite 1", "favorite 1"));
  EXPECT_EQ(readFile(lists / "FavoritesHubs.config"),
            "???|" + hub.address() + "|" + hub.address() + "||||||utf-8\r\n");
  ASSERT_TRUE(alice.command("disconnect", "disconnected"));

  ASSERT_TRUE(alice.command("connect " + hub.address(), "loggedin "));
  ASSERT_NO_FATAL_FAILURE(logInBob());
  std::string line;
  ASSERT_TRUE(
      bob.send("<bob> Gr\xC3\xBC\xC3\x9F"
               "e|"));
  ASSERT_TRUE(alice.expect("chat bob ", &line));
  EXPECT_EQ(line,
            "chat bob Gr\xC3\xBC\xC3\x9F"
            "e");
}

}  // namespace
}  // namespace e2e
