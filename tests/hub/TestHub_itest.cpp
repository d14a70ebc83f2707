// Drives the real vexlin-testhub over loopback with hand-written commands.
// The keys come from the client's own transform, so a login here also
// checks that the hub's separate lock and key agree with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RawClient.h"
#include "ScratchFolder.h"
#include "kovAlloc.h"
#include "vxLockToKey.h"

namespace {

const std::string kHubBinary = std::string(VEXLIN_BINARY_DIR) + "/vexlin-testhub";

class TestHubTest : public testing::Test {
 protected:
  // Starts a hub on a free port; returns false when it does not come up.
  bool startHub(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "0"});
    if (!hub_.start(kHubBinary, args)) return false;
    std::string line;
    if (!hub_.waitForLine("listening on 127.0.0.1:", line, 10000)) return false;
    port_ = std::stoi(line.substr(line.rfind(':') + 1));
    return true;
  }

  static std::string keyFor(const std::string& lockCommand,
                            const vxKeyEscape& escape = defaultKeyEscape()) {
    // $Lock <lock> Pk=<pk>|
    std::string lock = lockCommand.substr(6, lockCommand.find(" Pk=") - 6);
    char* key = lockToKey(lock.c_str(), static_cast<int>(lock.size()), vxHandshakeConstant, escape);
    std::string text = key;
    kovFree(key);
    return text;
  }

  // Connects and answers the lock; the next step is "$ValidateNick".
  void connectWithKey(RawClient& client) {
    ASSERT_TRUE(client.connect(port_));
    std::string lock;
    ASSERT_TRUE(client.readCommand(lock));
    ASSERT_EQ(lock.compare(0, 6, "$Lock "), 0) << lock;
    ASSERT_TRUE(client.send("$Key " + keyFor(lock) + "|"));
  }

  // A full login up to our own "$Hello".
  void logIn(RawClient& client, const std::string& nick, const std::string& password = "") {
    ASSERT_NO_FATAL_FAILURE(connectWithKey(client));
    ASSERT_TRUE(client.send("$ValidateNick " + nick + "|"));
    std::string command;
    if (!password.empty()) {
      ASSERT_TRUE(client.waitFor("$GetPass", command));
      ASSERT_TRUE(client.send("$MyPass " + password + "|"));
    }
    ASSERT_TRUE(client.waitFor("$Hello " + nick + "|", command)) << "no $Hello for " << nick;
  }

  // The next command must be `expected`: whatever the hub should have
  // swallowed before it would arrive first.
  static void expectNext(RawClient& client, const std::string& expected) {
    std::string command;
    ASSERT_TRUE(client.readCommand(command)) << "waiting for " << expected;
    EXPECT_EQ(command, expected);
  }

  ChildProcess hub_;
  int port_ = 0;
};

TEST_F(TestHubTest, LogsInAndListsUsers) {
  ASSERT_TRUE(startHub({"--name", "Loop Hub"}));
  RawClient alice;
  ASSERT_TRUE(alice.connect(port_));
  std::string command;
  ASSERT_TRUE(alice.readCommand(command));
  EXPECT_NE(command.find(" Pk="), std::string::npos) << command;
  std::string key = keyFor(command);
  expectNext(alice, "$HubName Loop Hub|");
  ASSERT_TRUE(alice.send("$Key " + key + "|$ValidateNick alice|"));
  expectNext(alice, "$Hello alice|");

  ASSERT_TRUE(alice.send("$Version 1.0091|$GetNickList|$MyINFO $ALL alice share$ $DSL\x01$$42$|"));
  expectNext(alice, "$NickList alice$$|");
  expectNext(alice, "$OpList |");
  expectNext(alice, "$MyINFO $ALL alice share$ $DSL\x01$$42$|");

  // A second user is announced to both, and can ask for the first's info.
  RawClient bob;
  logIn(bob, "bob");
  expectNext(alice, "$Hello bob|");
  ASSERT_TRUE(bob.send("$GetINFO alice bob|"));
  expectNext(bob, "$MyINFO $ALL alice share$ $DSL\x01$$42$|");

  bob.close();
  expectNext(alice, "$Quit bob|");
}

TEST_F(TestHubTest, DropsAClientWithoutTheRightKey) {
  ASSERT_TRUE(startHub({}));
  const char* openings[] = {"$Key nonsense|", "$ValidateNick eve|", "<eve> hi|"};
  for (const char* opening : openings) {
    SCOPED_TRACE(opening);
    RawClient eve;
    ASSERT_TRUE(eve.connect(port_));
    ASSERT_TRUE(eve.send(opening));
    EXPECT_TRUE(eve.waitClosed());
  }
}

TEST_F(TestHubTest, RefusesANickInUse) {
  ASSERT_TRUE(startHub({}));
  RawClient first;
  logIn(first, "alice");
  RawClient second;
  connectWithKey(second);
  std::string command;
  ASSERT_TRUE(second.send("$ValidateNick alice|"));
  ASSERT_TRUE(second.waitFor("$ValidateDenide", command));
  EXPECT_EQ(command, "$ValidateDenide alice|");
  // The refused client may try again under another nick.
  ASSERT_TRUE(second.send("$ValidateNick alice7|"));
  EXPECT_TRUE(second.waitFor("$Hello alice7|", command));
}

TEST_F(TestHubTest, RefusesEveryNickWhenAskedTo) {
  ASSERT_TRUE(startHub({"--refuse-all-nicks"}));
  RawClient client;
  connectWithKey(client);
  std::string command;
  for (const char* nick : {"bob", "bob3", "bob35"}) {
    ASSERT_TRUE(client.send(std::string("$ValidateNick ") + nick + "|"));
    ASSERT_TRUE(client.waitFor("$ValidateDenide", command));
    EXPECT_EQ(command, std::string("$ValidateDenide ") + nick + "|");
  }
}

TEST_F(TestHubTest, ChecksPasswordsOfRegisteredNicks) {
  ASSERT_TRUE(startHub({"--user", "carol:s3cret"}));
  RawClient watcher;
  logIn(watcher, "watcher");

  RawClient wrong;
  connectWithKey(wrong);
  ASSERT_TRUE(wrong.send("$ValidateNick carol|"));
  std::string command;
  ASSERT_TRUE(wrong.waitFor("$GetPass", command));
  EXPECT_EQ(command, "$GetPass|");
  ASSERT_TRUE(wrong.send("$MyPass guess|"));
  ASSERT_TRUE(wrong.waitFor("$BadPass", command));
  EXPECT_EQ(command, "$BadPass|");
  EXPECT_TRUE(wrong.waitClosed());

  // The nick is free again, and nobody heard of the failed attempt.
  RawClient right;
  logIn(right, "carol", "s3cret");
  expectNext(watcher, "$Hello carol|");
}

// Instead of a login, the hub tells of a move or of no room, and closes.
TEST_F(TestHubTest, RedirectsOrTurnsAwayEveryNewcomerWhenAsked) {
  struct Case {
    std::vector<std::string> flags;
    const char* notice;
  };
  const Case cases[] = {
      {{"--redirect", "127.0.0.1:4111"}, "$ForceMove 127.0.0.1:4111|"},
      {{"--full"}, "$HubIsFull|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    ASSERT_TRUE(startHub(c.flags));
    RawClient client;
    connectWithKey(client);
    ASSERT_TRUE(client.send("$ValidateNick alice|"));
    std::string command;
    ASSERT_TRUE(client.waitFor(c.notice[1] == 'F' ? "$ForceMove" : "$HubIsFull", command));
    EXPECT_EQ(command, c.notice);
    EXPECT_TRUE(client.waitClosed());
    hub_.stop();
  }
}

TEST_F(TestHubTest, RelaysOnlyWhatTheSenderMaySay) {
  ASSERT_TRUE(startHub({}));
  RawClient alice;
  RawClient bob;
  RawClient carol;
  logIn(alice, "alice");
  logIn(bob, "bob");
  logIn(carol, "carol");
  expectNext(alice, "$Hello bob|");
  expectNext(alice, "$Hello carol|");
  expectNext(bob, "$Hello carol|");

  // Chat goes to everyone, the sender included; a line under another nick
  // goes nowhere.
  ASSERT_TRUE(alice.send("<bob> I am bob|<alice> hello $ there|"));
  for (RawClient* client : {&alice, &bob, &carol}) expectNext(*client, "<alice> hello $ there|");

  // A private message reaches its recipient only; a forged sender is dropped.
  ASSERT_TRUE(
      alice.send("$To: bob From: carol $<alice> forged|$To: bob From: alice $<carol> x|"
                 "$To: bob From: alice $<alice> psst|"));
  expectNext(bob, "$To: bob From: alice $<alice> psst|");

  // A passive search reaches everyone; the result goes to the searcher
  // named after its last 0x05, which the hub strips.
  ASSERT_TRUE(carol.send("$Search Hub:alice F?F?0?1?song|$Search Hub:carol F?F?0?1?song|"));
  for (RawClient* client : {&alice, &bob, &carol}) {
    expectNext(*client, "$Search Hub:carol F?F?0?1?song|");
  }
  ASSERT_TRUE(
      bob.send("$SR bob music\\song.mp3\x05"
               "100 1/4\x05Hub (127.0.0.1:411)\x05"
               "carol|"));
  expectNext(carol,
             "$SR bob music\\song.mp3\x05"
             "100 1/4\x05Hub (127.0.0.1:411)|");

  // Connection requests go to the user they name.
  ASSERT_TRUE(alice.send("$ConnectToMe bob 127.0.0.1:4000|"));
  expectNext(bob, "$ConnectToMe bob 127.0.0.1:4000|");
  ASSERT_TRUE(carol.send("$RevConnectToMe alice bob|$RevConnectToMe carol bob|"));
  expectNext(bob, "$RevConnectToMe carol bob|");

  // Nothing of the above leaked to the bystanders.
  ASSERT_TRUE(bob.send("<bob> end|"));
  expectNext(alice, "<bob> end|");
  expectNext(carol, "<bob> end|");
}

TEST_F(TestHubTest, OperatorsKickAndMoveUsers) {
  ASSERT_TRUE(startHub({"--user", "boss:pw", "--op", "boss"}));
  RawClient boss;
  ASSERT_NO_FATAL_FAILURE(logIn(boss, "boss", "pw"));
  expectNext(boss, "$LogedIn boss|");
  RawClient dave;
  RawClient erin;
  logIn(dave, "dave");
  logIn(erin, "erin");
  expectNext(boss, "$Hello dave|");
  expectNext(boss, "$Hello erin|");
  expectNext(dave, "$Hello erin|");

  ASSERT_TRUE(dave.send("$GetNickList|"));
  expectNext(dave, "$NickList boss$$dave$$erin$$|");
  expectNext(dave, "$OpList boss$$|");

  // A user who is no operator cannot kick.
  ASSERT_TRUE(dave.send("$Kick erin|<dave> still here|"));
  expectNext(erin, "<dave> still here|");

  ASSERT_TRUE(boss.send("$Kick erin|"));
  expectNext(erin, "<Vexlin Test Hub> erin was kicked by boss|");
  EXPECT_TRUE(erin.waitClosed());
  expectNext(dave, "<dave> still here|");
  expectNext(dave, "<Vexlin Test Hub> erin was kicked by boss|");
  expectNext(dave, "$Quit erin|");

  ASSERT_TRUE(boss.send("$OpForceMove $Who:dave$Where:127.0.0.1:4111$Msg:bye|"));
  std::string command;
  ASSERT_TRUE(dave.waitFor("$ForceMove", command));
  EXPECT_EQ(command, "$ForceMove 127.0.0.1:4111|");
  EXPECT_TRUE(dave.waitClosed());
}

TEST_F(TestHubTest, KicksTheNamedNickRightAfterItsLogin) {
  ASSERT_TRUE(startHub({"--kick", "erin", "--kick-to", "127.0.0.1:4111"}));
  RawClient dave;
  logIn(dave, "dave");
  RawClient erin;
  ASSERT_NO_FATAL_FAILURE(logIn(erin, "erin"));
  expectNext(erin, "<Vexlin Test Hub> erin was kicked by Vexlin Test Hub|");
  expectNext(erin, "$ForceMove 127.0.0.1:4111|");
  EXPECT_TRUE(erin.waitClosed());
  std::string command;
  ASSERT_TRUE(dave.waitFor("<Vexlin Test Hub>", command));
  EXPECT_EQ(command, "<Vexlin Test Hub> erin was kicked by Vexlin Test Hub|");
  expectNext(dave, "$Quit erin|");
}

TEST_F(TestHubTest, DropsAClientThatSendsMoreThan4MiBWithoutABar) {
  ASSERT_TRUE(startHub({}));
  struct Case {
    size_t bytes;
    bool dropped;
  };
  for (Case c : {Case{4u << 20, false}, Case{(4u << 20) + 1, true}}) {
    SCOPED_TRACE(c.bytes);
    RawClient client;
    logIn(client, "big");
    ASSERT_TRUE(client.send("<big> " + std::string(c.bytes - 6, 'x'), 20000));
    if (c.dropped) {
      EXPECT_TRUE(client.waitClosed(20000));
    } else {
      // The command completes and is relayed whole.
      ASSERT_TRUE(client.send("|"));
      std::string command;
      ASSERT_TRUE(client.readCommand(command, 20000));
      EXPECT_EQ(command.size(), c.bytes + 1);
    }
  }
}

TEST_F(TestHubTest, FloodsWithoutABarWhenAskedTo) {
  ASSERT_TRUE(startHub({"--flood-without-pipe", "100000"}));
  RawClient client;
  ASSERT_TRUE(client.connect(port_));
  std::string command;
  ASSERT_TRUE(client.readCommand(command));
  EXPECT_EQ(command.compare(0, 6, "$Lock "), 0);
  EXPECT_FALSE(client.readCommand(command, 1000));
  EXPECT_EQ(client.pending(), std::string(100000, 'x'));
}

TEST_F(TestHubTest, ListsFakeUsersWithTheirInfo) {
  ASSERT_TRUE(startHub({"--fake-users", "3"}));
  RawClient client;
  logIn(client, "real");
  ASSERT_TRUE(client.send("$GetNickList|$GetINFO fake00002 real|"));
  expectNext(client, "$NickList fake00001$$fake00002$$fake00003$$real$$|");
  expectNext(client, "$OpList |");
  std::string command;
  ASSERT_TRUE(client.readCommand(command));
  EXPECT_EQ(command.compare(0, 23, "$MyINFO $ALL fake00002 "), 0) << command;
}

TEST_F(TestHubTest, ExitsCleanlyOnSigterm) {
  ASSERT_TRUE(startHub({}));
  RawClient client;
  logIn(client, "alice");
  EXPECT_EQ(hub_.stop(), 0);
  EXPECT_TRUE(client.waitClosed());
}

// Every lock of the hub needs an escape in its key, so the letters decide.
TEST_F(TestHubTest, KeyEscapeOptionChangesTheLettersTheHubExpects) {
  ASSERT_TRUE(startHub({"--key-escape", "ABC"}));
  for (int round = 0; round < 3; ++round) {
    RawClient ours;
    ASSERT_TRUE(ours.connect(port_));
    std::string lock;
    ASSERT_TRUE(ours.readCommand(lock));
    ASSERT_NE(keyFor(lock).find("/%VXN000%/"), std::string::npos) << lock;
    ASSERT_TRUE(ours.send("$Key " + keyFor(lock) + "|$ValidateNick ours|"));
    EXPECT_TRUE(ours.waitClosed());

    RawClient theirs;
    ASSERT_TRUE(theirs.connect(port_));
    ASSERT_TRUE(theirs.readCommand(lock));
    ASSERT_TRUE(theirs.send("$Key " + keyFor(lock, keyEscapeFrom("ABC")) + "|$ValidateNick t|"));
    std::string command;
    EXPECT_TRUE(theirs.waitFor("$Hello t|", command));
  }
}

TEST_F(TestHubTest, RefusesKeyEscapesThatAreNotThreeCapitals) {
  for (const char* bad : {"abc", "AB", "ABCD", "A1C"}) {
    SCOPED_TRACE(bad);
    ChildProcess hub;
    ASSERT_TRUE(hub.start(kHubBinary, {"--port", "0", "--key-escape", bad}));
    EXPECT_NE(hub.waitExit(10000), 0);
  }
}

// A client that names features gets the hub's, its own address, and no
// $Hello or unasked-for $GetINFO answers; a plain client beside it sees the
// plain protocol.
TEST_F(TestHubTest, ExtendedModeNegotiatesFeaturesPerClient) {
  ASSERT_TRUE(startHub({"--extended", "--fake-users", "1"}));
  RawClient ext;
  ASSERT_TRUE(ext.connect(port_));
  std::string lock;
  ASSERT_TRUE(ext.readCommand(lock));
  ASSERT_EQ(lock.compare(0, 22, "$Lock EXTENDEDPROTOCOL"), 0) << lock;
  expectNext(ext, "$HubName Vexlin Test Hub|");
  ASSERT_TRUE(ext.send("$Supports NoGetINFO NoHello UserIP2 TTHSearch|$Key " + keyFor(lock) +
                       "|$ValidateNick ext|"));
  expectNext(ext, "$Supports NoGetINFO NoHello UserIP2|");
  expectNext(ext, "$UserIP ext 127.0.0.1|");
  expectNext(ext, "$Hello ext|");
  ASSERT_TRUE(ext.send("$MyINFO $ALL ext e$ $DSL\x01$$1$|"));
  expectNext(ext, "$MyINFO $ALL ext e$ $DSL\x01$$1$|");

  RawClient plain;
  logIn(plain, "plain");
  ASSERT_TRUE(plain.send("$MyINFO $ALL plain p$ $DSL\x01$$2$|"));
  // No "$Hello plain" for the NoHello client: the info comes first.
  expectNext(ext, "$MyINFO $ALL plain p$ $DSL\x01$$2$|");
  expectNext(plain, "$MyINFO $ALL plain p$ $DSL\x01$$2$|");

  ASSERT_TRUE(ext.send("$GetINFO plain ext|$GetNickList|"));
  expectNext(ext, "$NickList fake00001$$ext$$plain$$|");
  expectNext(ext, "$OpList |");
  std::string command;
  ASSERT_TRUE(ext.readCommand(command));
  EXPECT_EQ(command.compare(0, 23, "$MyINFO $ALL fake00001 "), 0) << command;
  expectNext(ext, "$MyINFO $ALL plain p$ $DSL\x01$$2$|");
  EXPECT_FALSE(ext.hasCommandWithin(300));

  ASSERT_TRUE(plain.send("$GetNickList|$GetINFO ext plain|"));
  expectNext(plain, "$NickList fake00001$$ext$$plain$$|");
  expectNext(plain, "$OpList |");
  expectNext(plain, "$MyINFO $ALL ext e$ $DSL\x01$$1$|");
  EXPECT_FALSE(plain.hasCommandWithin(300));
}

}  // namespace

namespace {

// With --tls the hub speaks TLS from the first byte, the same protocol
// inside: an independent TLS client gets the lock and the hub's name.
TEST_F(TestHubTest, SpeaksTlsFromTheFirstByteWithTls) {
  ScratchFolder folder("testhub-tls");
  std::string certificate = folder.at("hub.pem");
  std::string key = folder.at("hub.key");
  ChildProcess make;
  ASSERT_TRUE(
      make.start("/usr/bin/openssl",
                 {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-days", "2", "-subj", "/CN=hub", "-keyout", key, "-out", certificate}));
  ASSERT_EQ(make.waitExit(20000), 0);
  ASSERT_TRUE(startHub({"--tls", certificate, key}));
  // The commands, one a line; the tools end with the hub's connection, and
  // within 20 s whatever happens.
  ChildProcess client;
  ASSERT_TRUE(client.start(
      "/bin/sh",
      {"-c", "timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
                 " -quiet 2>/dev/null | timeout 20 stdbuf -o0 tr '|' '\\n'"},
      {}, true));
  std::string lock;
  ASSERT_TRUE(client.waitForLine("$Lock ", lock, 20000));
  EXPECT_NE(lock.find(" Pk="), std::string::npos) << lock;
  std::string line;
  ASSERT_TRUE(client.readLine(line, 20000));
  EXPECT_EQ(line, "$HubName Vexlin Test Hub");
  client.stop();
  // A client that does not speak TLS gets no lock.
  RawClient plain;
  ASSERT_TRUE(plain.connect(port_));
  ASSERT_TRUE(plain.send("$MyNick plain|"));
  std::string command;
  EXPECT_FALSE(plain.readCommand(command));
}

}  // namespace
