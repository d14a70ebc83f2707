// Two vexlin-cli processes on one test hub: logging in, public chat, private
// messages, the lines the program prints for them, bad commands, and what a
// quit keeps for the next run.
#include <algorithm>
#include <map>
#include <fstream>

#include "e2eKit.h"

namespace e2e {
namespace {

class ChatTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    ASSERT_TRUE(hub.start({"--name", "Chat Hub"}));
    ASSERT_TRUE(alice.start("alice"));
    ASSERT_TRUE(alice.connectTo(hub));
    ASSERT_TRUE(bob.start("bob"));
    ASSERT_TRUE(bob.connectTo(hub));
    // "loggedin" comes with our own "$Hello"; the others come with the
    // nick list after it.
    ASSERT_TRUE(bob.expect("join alice"));
    ASSERT_TRUE(alice.expect("join bob"));
  }

  ScratchFolder scratch;
  Hub hub;
  Peer alice{scratch.path() / "alice"};
  Peer bob{scratch.path() / "bob"};
};

TEST_F(ChatTest, PublicChatReachesEveryoneAndPartsAreSeen) {
  std::string line;
  ASSERT_TRUE(bob.send("say hello, all of you"));
  ASSERT_TRUE(alice.expect("chat bob ", &line));
  EXPECT_EQ(line, "chat bob hello, all of you");
  ASSERT_TRUE(bob.expect("chat bob ", &line));
  EXPECT_EQ(line, "chat bob hello, all of you");

  EXPECT_EQ(bob.quit(), 0);
  ASSERT_TRUE(alice.expect("part ", &line));
  EXPECT_EQ(line, "part bob");
}

TEST_F(ChatTest, PrivateMessagesGoToOneUserOnly) {
  std::string line;
  ASSERT_TRUE(alice.command("pm bob just for you", "pm to bob"));
  ASSERT_TRUE(bob.expect("pm from ", &line));
  EXPECT_EQ(line, "pm from alice just for you");
  ASSERT_TRUE(bob.command("pm alice and back", "pm to alice"));
  ASSERT_TRUE(alice.expect("pm from ", &line));
  EXPECT_EQ(line, "pm from bob and back");

  ASSERT_TRUE(alice.command("pm carol anyone there", "error ", &line));
  EXPECT_EQ(line, "error no user carol");
}

// Every chat and private line, in and out, lands in the hub's monthly log,
// each with its time stamp, written as it is shown.
TEST_F(ChatTest, ChatAndPrivateLinesAreLoggedPerHub) {
  ASSERT_TRUE(bob.send("say caf\xC3\xA9 for all"));
  ASSERT_TRUE(alice.expect("chat bob "));
  ASSERT_TRUE(alice.command("pm bob just for you", "pm to bob"));
  ASSERT_TRUE(alice.send("say " + std::string("mine")));
  ASSERT_TRUE(alice.expect("chat alice "));
  ASSERT_TRUE(bob.expect("pm from alice"));
  ASSERT_TRUE(bob.command("pm alice and back", "pm to alice"));
  ASSERT_TRUE(alice.expect("pm from bob"));

  const fs::path folder = alice.dataFolder() / "Logs" / "Chat Hub";
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(folder)) logs.push_back(entry.path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].extension(), ".log");
  std::ifstream in(logs[0]);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("] ") + 2));
  const std::vector<std::string> expected = {
      "<bob> caf\xC3\xA9 for all",
      "[PM bob] <alice> just for you",
      "<alice> mine",
      "[PM bob] <bob> and back",
  };
  EXPECT_EQ(lines, expected);
}

// What others type is shown as text on one line: accents and the euro
// survive the trip through Windows-1252, while control bytes that would
// steer the terminal and line breaks that would forge an event line do not
// get through as such.
TEST_F(ChatTest, NetworkTextIsShownAsPlainLineText) {
  struct Case {
    std::string typed;
    std::string shown;
  };
  const Case cases[] = {
      {"caf\xC3\xA9 cr\xC3\xA8me", "caf\xC3\xA9 cr\xC3\xA8me"},
      {"\x1B[2Jgone", "?[2Jgone"},
      {"\xE2\x82\xAC sign", "\xE2\x82\xAC sign"},
      {"\xE4\xB8\xAD sign", "? sign"},
  };
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(bob.send("say " + c.typed));
    ASSERT_TRUE(alice.expect("chat bob ", &line)) << c.typed;
    EXPECT_EQ(line, "chat bob " + c.shown);
  }
}

TEST_F(ChatTest, BadCommandsAreAnsweredWithAnError) {
  struct Case {
    std::string command;
    std::string answer;
  };
  const Case cases[] = {
      {"frobnicate now", "error unknown command frobnicate (try help)"},
      {"say", "error usage: say TEXT"},
      {"search", "error usage: search [-kind K] [-min SIZE] [-max SIZE] WORDS"},
      {"search -kind sculpture x", "error unknown kind sculpture"},
      {"search -min lots x", "error not a size: lots"},
      {"get 9", "error no result 9"},
      {"getfolder bob Share", "error no list of bob (browse first)"},
      {"set slots 101", "error slots takes a number from 0 to 100"},
      {"set colour blue", "error unknown setting colour"},
      {"share /no/such/folder", "error no folder /no/such/folder"},
      {"unshare Nothing", "error not sharing Nothing"},
      {"password secret", "error no hub asked for a password"},
      {"connect vxhub://", "error not an address or hub link: vxhub://"},
      {"hub 7", "error no such hub"},
      {"connect 127.0.0.1:99999", "error not an address or hub link: 127.0.0.1:99999"},
      {"set downloads", "error usage: set downloads VALUE"},
      {"unshare", "error usage: unshare NAME"},
      {"help frobnicate", "error unknown command frobnicate (try help)"},
      {"remove carol Share/x.bin", "error nothing queued for carol Share\\x.bin"},
      {"resume carol", "error nothing to resume for carol"},
      {"hublist nearby",
       "error usage: hublist [public|recent|favorite] [-sort "
       "name|address|description|users] [-desc]"},
      {"hublist -sort size", "error unknown column size"},
      {"favorite 3", "error no hub 3 in the last printed hub list"},
  };
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(alice.command(c.command, "error ", &line)) << c.command;
    EXPECT_EQ(line, c.answer) << c.command;
  }
  // Still working afterwards.
  ASSERT_TRUE(alice.command("users", "users 2"));
}

// A quit writes the settings and the shared folders; the next run starts
// from them and announces them.
// "help" lists every command once, under the group of its task, in the
// order of the groups; a group's name is no command.
TEST_F(ChatTest, HelpListsEachCommandOnceUnderItsGroup) {
  std::vector<std::string> lines = alice.listing("help", "help settings - ");
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back(), "help settings - show those settings");
  std::vector<std::string> groups;
  std::map<std::string, std::string> groupOf;
  for (const std::string& line : lines) {
    if (line.rfind("help ", 0) != 0) continue;  // an event that came meanwhile
    std::string entry = line.substr(5);
    if (entry.rfind("== ", 0) == 0) {
      ASSERT_GE(entry.size(), 6u) << line;
      ASSERT_EQ(entry.substr(entry.size() - 3), " ==") << line;
      groups.push_back(entry.substr(3, entry.size() - 6));
      continue;
    }
    ASSERT_FALSE(groups.empty()) << "a command before the first group: " << line;
    std::string name = entry.substr(0, entry.find_first_of(" "));
    EXPECT_TRUE(groupOf.emplace(name, groups.back()).second) << "listed twice: " << name;
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"program", "hubs", "chat", "search", "downloads",
                                              "sharing", "settings"}));
  const std::pair<const char*, const char*> placed[] = {
      {"help", "program"},   {"quit", "program"},   {"connect", "hubs"},  {"password", "hubs"},
      {"pm", "chat"},        {"results", "search"}, {"get", "downloads"}, {"remove", "downloads"},
      {"shares", "sharing"}, {"set", "settings"},
  };
  for (const auto& [name, group] : placed) EXPECT_EQ(groupOf[name], group) << name;

  std::string line;
  ASSERT_TRUE(alice.command("help get", "help ", &line));
  EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  ASSERT_TRUE(alice.command("help downloads", "error ", &line));
  EXPECT_EQ(line, "error unknown command downloads (try help)");
}

TEST_F(ChatTest, QuitKeepsSettingsAndSharesForTheNextRun) {
  fs::path shared = scratch.path() / "Stuff";
  writeFile(shared / "a.txt", std::string(1000, 'a'));
  ASSERT_TRUE(alice.command("set description from the tests", "set description"));
  ASSERT_TRUE(alice.command("share " + shared.string(), "shared Stuff 1000"));
  ASSERT_TRUE(bob.expect("info alice 1000 from the tests"));
  EXPECT_EQ(alice.quit(), 0);
  EXPECT_TRUE(fs::exists(alice.dataFolder() / "VXSettings.config"));
  EXPECT_TRUE(fs::exists(alice.dataFolder() / "VXSharedFolders.config"));

  Peer again(alice.profile());
  ASSERT_TRUE(again.start(""));
  std::string line;
  ASSERT_TRUE(again.command("shares", "share ", &line));
  EXPECT_EQ(line, "share Stuff " + shared.string() + "/");
  ASSERT_TRUE(again.connectTo(hub));
  ASSERT_TRUE(bob.expect("info alice 1000 from the tests"));
}

// However the run ends (the command, the end of the input, a signal from
// the system or the terminal), it ends in order: the queue that changed a
// moment ago and the settings are there for the next run.
TEST(QuitTest, EveryWayOfEndingSavesTheQueueAndTheSettings) {
  struct Case {
    const char* name;
    int signal;  // 0: the end of the input
  };
  const Case cases[] = {{"eof", 0}, {"term", SIGTERM}, {"hup", SIGHUP}, {"int", SIGINT}};
  for (const Case& c : cases) {
    ScratchFolder scratch;
    Peer peer(scratch.path() / c.name);
    ASSERT_TRUE(peer.start("dora")) << c.name;
    ASSERT_TRUE(peer.command("set description ended by " + std::string(c.name), "set description"));
    // Queued for a user who is not there: it waits, and is saved on the
    // next second's save at the earliest.
    ASSERT_TRUE(peer.command("getpath ghost Share/wanted.bin", "queued ghost Share\\wanted.bin"));
    if (c.signal == 0) {
      peer.process().closeStdin();
      EXPECT_EQ(peer.process().waitExit(kWaitMs), 0) << c.name;
    } else {
      EXPECT_EQ(peer.signal(c.signal), 0) << c.name;
    }
    EXPECT_TRUE(peer.expect("stopped")) << c.name;

    Peer again(peer.profile());
    ASSERT_TRUE(again.start(""));
    std::string line;
    ASSERT_TRUE(again.command("queue", "queued ", &line)) << c.name;
    EXPECT_EQ(line.find("queued ghost Share\\wanted.bin 0 "), 0u) << line;
    ASSERT_TRUE(again.command("settings", "setting description", &line));
    EXPECT_EQ(line, "setting description ended by " + std::string(c.name));
    EXPECT_EQ(again.quit(), 0);
  }
}

// A registered nick answers the hub's password request; the password shows
// in no line and in no log. Giving no password gives up on the hub.
TEST(PasswordTest, ARegisteredNickLogsInWithItsPassword) {
  ScratchFolder scratch;
  Hub hub;
  ASSERT_TRUE(hub.start({"--name", "Locked Hub", "--user", "carol:sesame"}));
  Peer carol(scratch.path() / "carol");
  ASSERT_TRUE(carol.start("carol"));
  std::string line;
  ASSERT_TRUE(carol.command("connect " + hub.address(), "password? ", &line));
  EXPECT_EQ(line, "password? Locked Hub");
  ASSERT_TRUE(carol.command("password sesame", "loggedin carol"));
  EXPECT_EQ(carol.quit(), 0);
  EXPECT_EQ(readFile(carol.dataFolder() / "Log.txt").find("sesame"), std::string::npos);
  EXPECT_EQ(readFile(carol.dataFolder() / "VXSettings.config").find("sesame"), std::string::npos);

  Peer again(scratch.path() / "carol");
  ASSERT_TRUE(again.start(""));
  ASSERT_TRUE(again.command("connect " + hub.address(), "password? "));
  ASSERT_TRUE(again.command("password", "disconnected "));
}

}  // namespace
}  // namespace e2e
