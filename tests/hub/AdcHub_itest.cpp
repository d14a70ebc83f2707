// Drives vexlin-testhub --protocol newer over loopback with hand-written
// lines. The ids and the password answer are the reference vectors,
// computed apart from both the hub and the client, so a login here checks
// the hub's own base32, escapes and Tiger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "ChildProcess.h"
#include "LoopbackPort.h"
#include "RawClient.h"
#include "ScratchFolder.h"
#include "TestFiles.h"

namespace {

const std::string kHubBinary = std::string(VEXLIN_BINARY_DIR) + "/vexlin-testhub";

// Private ids and their public ids: Tiger of the PID's bytes, base32.
struct Identity {
  const char* pid;
  const char* cid;
};
const Identity kAlice{"AAAQEAYEAUDAOCAJBIFQYDIOB4IBCEQTCQKRMFY",
                      "W6AIUW3CLDF6OGHNVE4JPDDJ2P74IWRCF2O36TA"};  // bytes 00..17
const Identity kBob{"EAQSEIZEEUTCOKBJFIVSYLJOF4YDCMRTGQ2TMNY",
                    "GLBAVWOKIAG42OLV7ZKADVSHHVRPTBMZMN4TFJI"};  // bytes 20..37
const Identity kCarol{"IBAUEQ2EIVDEOSCJJJFUYTKOJ5IFCUSTKRKVMVY",
                      "KMQHP4HKILI5TTV4OYVEOGFQUXGH2NIWKSQMCVY"};  // bytes 40..57

// 24 bytes of 0xA5, and the answer to it for the password "hunter2".
constexpr const char* kNonce = "UWS2LJNFUWS2LJNFUWS2LJNFUWS2LJNFUWS2LJI";
constexpr const char* kHunter2Answer = "WRW5TNXQQGJADWJGKPSW7FEXDT3FE2UTDR4DAPA";

std::string loginInfo(const std::string& sid, const Identity& who, const std::string& nick,
                      const std::string& rest = "SUTCP4,UDP4 I40.0.0.0 U45000") {
  return "BINF " + sid + " ID" + who.cid + " PD" + who.pid + " NI" + nick + " " + rest + "\n";
}

// The same INF as the others get it: no PD, the address the hub saw.
std::string relayedInfo(const std::string& sid, const Identity& who, const std::string& nick,
                        const std::string& rest = "SUTCP4,UDP4 I4127.0.0.1 U45000") {
  return "BINF " + sid + " ID" + who.cid + " NI" + nick + " " + rest + "\n";
}

class AdcHubTest : public testing::Test {
 protected:
  bool startHub(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "0", "--protocol", "newer"});
    if (!hub_.start(kHubBinary, args)) return false;
    std::string line;
    if (!hub_.waitForLine("listening on 127.0.0.1:", line, 10000)) return false;
    port_ = std::stoi(line.substr(line.rfind(':') + 1));
    return true;
  }

  static void expectNext(RawClient& client, const std::string& expected) {
    std::string line;
    ASSERT_TRUE(client.readLine(line)) << "waiting for " << expected;
    EXPECT_EQ(line, expected);
  }

  // Up to the ISID; the next step is the client's INF.
  void connectAs(RawClient& client, const std::string& sid) {
    ASSERT_TRUE(client.connect(port_));
    ASSERT_TRUE(client.send("HSUP ADBASE ADTIGR\n"));
    std::string line;
    ASSERT_TRUE(client.waitForLine("ISID ", line));
    ASSERT_EQ(line, "ISID " + sid + "\n");
    ASSERT_TRUE(client.waitForLine("IINF ", line));
  }

  // A whole login, up to the client's own INF that ends its user list.
  void logIn(RawClient& client, const std::string& sid, const Identity& who,
             const std::string& nick, const std::string& rest = "SUTCP4,UDP4 I40.0.0.0 U45000") {
    ASSERT_NO_FATAL_FAILURE(connectAs(client, sid));
    ASSERT_TRUE(client.send(loginInfo(sid, who, nick, rest)));
    std::string line;
    ASSERT_TRUE(client.waitForLine("BINF " + sid + " ", line)) << "no own INF for " << nick;
  }

  ChildProcess hub_;
  int port_ = 0;
};

TEST_F(AdcHubTest, LogsInByteForByteWithAndWithoutAPassword) {
  struct Case {
    std::vector<std::string> flags;
    bool password;
    const char* ownInfoEnd;  // the hub's own field after the client's
  };
  const Case cases[] = {
      {{"--name", "Loop Hub"}, false, ""},
      {{"--name", "Loop Hub", "--user", "alice:hunter2", "--nonce", kNonce}, true, " CT2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password ? "with a password" : "without a password");
    ASSERT_TRUE(startHub(c.flags));
    RawClient alice;
    ASSERT_TRUE(alice.connect(port_));
    ASSERT_TRUE(alice.send("HSUP ADBASE ADTIGR\n"));
    expectNext(alice, "ISUP ADBAS0 ADBASE ADTIGR\n");
    expectNext(alice, "ISID AAAB\n");
    expectNext(alice, "IINF CT32 NILoop\\sHub VEvexlin-testhub\n");
    ASSERT_TRUE(alice.send(loginInfo("AAAB", kAlice, "alice")));
    if (c.password) {
      expectNext(alice, std::string("IGPA ") + kNonce + "\n");
      ASSERT_TRUE(alice.send(std::string("HPAS ") + kHunter2Answer + "\n"));
    }
    expectNext(alice, std::string("BINF AAAB IDW6AIUW3CLDF6OGHNVE4JPDDJ2P74IWRCF2O36TA NIalice "
                                  "SUTCP4,UDP4 I4127.0.0.1 U45000") +
                          c.ownInfoEnd + "\n");
    // A keep-alive is no line at all; chat comes back to its sender.
    ASSERT_TRUE(alice.send("\nBMSG AAAB a\\sb\\\\c\\nd\n"));
    expectNext(alice, "BMSG AAAB a\\sb\\\\c\\nd\n");
    hub_.stop();
  }
}

TEST_F(AdcHubTest, AWrongPasswordEndsTheLoginAndFreesTheNick) {
  ASSERT_TRUE(startHub({"--user", "alice:hunter2", "--nonce", kNonce}));
  RawClient watcher;
  logIn(watcher, "AAAB", kBob, "watcher");

  RawClient wrong;
  connectAs(wrong, "AAAC");
  ASSERT_TRUE(wrong.send(loginInfo("AAAC", kAlice, "alice")));
  expectNext(wrong, std::string("IGPA ") + kNonce + "\n");
  // Well-formed, but the Tiger of other bytes.
  ASSERT_TRUE(wrong.send(std::string("HPAS ") + kAlice.cid + "\n"));
  expectNext(wrong, "ISTA 223 Invalid\\spassword\n");
  EXPECT_TRUE(wrong.waitClosed());

  RawClient right;
  connectAs(right, "AAAD");
  ASSERT_TRUE(right.send(loginInfo("AAAD", kAlice, "alice")));
  expectNext(right, std::string("IGPA ") + kNonce + "\n");
  ASSERT_TRUE(right.send(std::string("HPAS ") + kHunter2Answer + "\n"));
  expectNext(right, relayedInfo("AAAB", kBob, "watcher"));
  // The watcher heard of nobody before the one who got in.
  expectNext(watcher, relayedInfo("AAAD", kAlice, "alice", "SUTCP4,UDP4 I4127.0.0.1 U45000 CT2"));
}

// Each newcomer gets the others' INF, then its own; later INF are passed on
// as they come (without PD), and a leaver's SID goes out in a QUI.
TEST_F(AdcHubTest, ListsTheOthersThenTheOwnInfAndRelaysUpdatesAndLeaving) {
  ASSERT_TRUE(startHub({}));
  RawClient alice;
  logIn(alice, "AAAB", kAlice, "alice");

  RawClient bob;
  connectAs(bob, "AAAC");
  // No I4 and no active features: a passive user without an address.
  ASSERT_TRUE(bob.send(loginInfo("AAAC", kBob, "bob", "DEsome\\sone SS0")));
  expectNext(bob, relayedInfo("AAAB", kAlice, "alice"));
  expectNext(bob, relayedInfo("AAAC", kBob, "bob", "DEsome\\sone SS0"));
  expectNext(alice, relayedInfo("AAAC", kBob, "bob", "DEsome\\sone SS0"));

  ASSERT_TRUE(bob.send("BINF AAAC SS1000 PD" + std::string(kBob.pid) + " CT4 DE\n"));
  for (RawClient* client : {&alice, &bob}) expectNext(*client, "BINF AAAC SS1000 DE\n");
  // The update stays with the hub for the next newcomer.
  RawClient carol;
  connectAs(carol, "AAAD");
  ASSERT_TRUE(carol.send(loginInfo("AAAD", kCarol, "carol")));
  expectNext(carol, relayedInfo("AAAB", kAlice, "alice"));
  expectNext(carol, relayedInfo("AAAC", kBob, "bob", "SS1000"));
  expectNext(carol, relayedInfo("AAAD", kCarol, "carol"));
  expectNext(alice, relayedInfo("AAAD", kCarol, "carol"));

  bob.close();
  expectNext(alice, "IQUI AAAC\n");
  expectNext(carol, "IQUI AAAC\n");
}

TEST_F(AdcHubTest, RoutesByTheTypeLetterAndDropsSpoofedSids) {
  ASSERT_TRUE(startHub({}));
  RawClient alice;
  RawClient bob;
  RawClient carol;
  logIn(alice, "AAAB", kAlice, "alice");
  logIn(bob, "AAAC", kBob, "bob", "SUUDP4 I40.0.0.0");
  logIn(carol, "AAAD", kCarol, "carol");
  expectNext(alice, relayedInfo("AAAC", kBob, "bob", "SUUDP4 I4127.0.0.1"));
  expectNext(alice, relayedInfo("AAAD", kCarol, "carol"));
  expectNext(bob, relayedInfo("AAAD", kCarol, "carol"));

  struct Step {
    RawClient* from;
    std::string sid;  // the sender's
    std::string line;
    std::vector<RawClient*> to;
  };
  const Step steps[] = {
      {&alice, "AAAB", "BMSG AAAB hello\\sall\n", {&alice, &bob, &carol}},
      {&alice, "AAAB", "EMSG AAAB AAAC psst PMAAAB\n", {&bob, &alice}},
      {&alice, "AAAB", "DMSG AAAB AAAD quiet PMAAAB\n", {&carol}},
      {&carol, "AAAD", "BSCH AAAD ANsong TO42\n", {&alice, &bob, &carol}},
      {&bob,
       "AAAC",
       "DRES AAAC AAAD FN/music/song.mp3 SI100 SL1 TO42 TR" + std::string(kAlice.cid) + "\n",
       {&carol}},
      {&bob, "AAAC", "FSCH AAAC +TCP4 ANpassive TO43\n", {&alice, &carol}},
      {&alice, "AAAB", "FSCH AAAB +UDP4-TCP4 ANnotcp TO44\n", {&bob}},
      {&alice, "AAAB", "DCTM AAAB AAAC ADC/1.0 4000 7\n", {&bob}},
      {&bob, "AAAC", "DRCM AAAC AAAB ADC/1.0 8\n", {&alice}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    // Lines under another's SID, with a bad escape, or to nobody go nowhere.
    std::string someoneElse = step.sid == "AAAB" ? "AAAC" : "AAAB";
    ASSERT_TRUE(step.from->send("BMSG " + someoneElse + " not\\sme\nBMSG " + step.sid +
                                " bad\\x\nDMSG " + step.sid + " ZZZZ x\n" + step.line));
    for (RawClient* client : step.to) expectNext(*client, step.line);
  }
  // Nothing of the above leaked: each one's next line is the last chat.
  ASSERT_TRUE(carol.send("BMSG AAAD end\n"));
  for (RawClient* client : {&alice, &bob, &carol}) expectNext(*client, "BMSG AAAD end\n");
}

TEST_F(AdcHubTest, RefusesABadLoginWithAStatusAndCloses) {
  ASSERT_TRUE(startHub({}));
  RawClient alice;
  logIn(alice, "AAAB", kAlice, "alice");
  struct Case {
    const char* what;
    std::string sup;
    std::string inf;  // after "BINF <sid> ", when the SUP passes
    std::string status;
  };
  const Case cases[] = {
      {"no Tiger", "HSUP ADBASE ADBZIP\n", "", "ISTA 247 No\\shash\\soverlap\n"},
      {"a taken nick", "HSUP ADBASE ADTIGR\n",
       std::string("ID") + kBob.cid + " PD" + kBob.pid + " NIalice", "ISTA 222 Nick\\staken\n"},
      {"an ID that is not the PID's", "HSUP ADBASE ADTIGR\n",
       std::string("ID") + kBob.cid + " PD" + kCarol.pid + " NIbob", "ISTA 227 Invalid\\sPID\n"},
      {"a PID that is no base32", "HSUP ADBASE ADTIGR\n",
       std::string("ID") + kBob.cid + " PD" + "1" + (kBob.pid + 1) + " NIbob",
       "ISTA 227 Invalid\\sPID\n"},
      {"a taken CID", "HSUP ADBASE ADTIGR\n",
       std::string("ID") + kAlice.cid + " PD" + kAlice.pid + " NIbob", "ISTA 224 CID\\staken\n"},
      {"no nick", "HSUP ADBASE ADTIGR\n", std::string("ID") + kBob.cid + " PD" + kBob.pid,
       "ISTA 243 Field\\smissing FMNI\n"},
      {"no PID", "HSUP ADBASE ADTIGR\n", std::string("ID") + kBob.cid + " NIbob",
       "ISTA 243 Field\\smissing FMPD\n"},
      {"another address", "HSUP ADBASE ADTIGR\n",
       std::string("ID") + kBob.cid + " PD" + kBob.pid + " NIbob I4192.0.2.1",
       "ISTA 246 Invalid\\sIP I4127.0.0.1\n"},
  };
  int sid = 2;  // AAAC on: every connection past its SUP takes one
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client;
    ASSERT_TRUE(client.connect(port_));
    ASSERT_TRUE(client.send(c.sup));
    std::string line;
    if (!c.inf.empty()) {
      std::string sidText = std::string("AAA") + static_cast<char>('A' + sid++);
      ASSERT_TRUE(client.waitForLine("IINF ", line));
      ASSERT_TRUE(client.send("BINF " + sidText + " " + c.inf + "\n"));
    }
    ASSERT_TRUE(client.waitForLine("ISTA ", line));
    EXPECT_EQ(line, c.status);
    EXPECT_TRUE(client.waitClosed());
  }
  // Alice heard of none of them.
  ASSERT_TRUE(alice.send("BMSG AAAB still\\shere\n"));
  expectNext(alice, "BMSG AAAB still\\shere\n");
}

TEST_F(AdcHubTest, KicksTheNamedNickWithAQuitAndARedirect) {
  ASSERT_TRUE(startHub({"--kick", "erin", "--kick-to", "adc://127.0.0.1:4111"}));
  RawClient dave;
  logIn(dave, "AAAB", kAlice, "dave");
  RawClient erin;
  ASSERT_NO_FATAL_FAILURE(logIn(erin, "AAAC", kBob, "erin"));
  expectNext(erin, "IQUI AAAC IDAAAA MSkicked RDadc://127.0.0.1:4111\n");
  EXPECT_TRUE(erin.waitClosed());
  expectNext(dave, relayedInfo("AAAC", kBob, "erin"));
  expectNext(dave, "IQUI AAAC IDAAAA MSkicked\n");
  ASSERT_TRUE(dave.send("BMSG AAAB alone\n"));
  expectNext(dave, "BMSG AAAB alone\n");
}

TEST_F(AdcHubTest, ListsFakeUsersBeforeTheOwnInf) {
  ASSERT_TRUE(startHub({"--fake-users", "2"}));
  RawClient client;
  connectAs(client, "AAAD");
  ASSERT_TRUE(client.send(loginInfo("AAAD", kAlice, "fake00002")));
  expectNext(client, "ISTA 222 Nick\\staken\n");
  EXPECT_TRUE(client.waitClosed());

  connectAs(client, "AAAE");
  ASSERT_TRUE(client.send(loginInfo("AAAE", kAlice, "real")));
  for (const char* fake : {"BINF AAAB ID", "BINF AAAC ID"}) {
    std::string line;
    ASSERT_TRUE(client.readLine(line));
    EXPECT_EQ(line.compare(0, 12, fake), 0) << line;
    EXPECT_NE(line.find(" NIfake0000"), std::string::npos) << line;
  }
  expectNext(client, relayedInfo("AAAE", kAlice, "real"));
}

TEST_F(AdcHubTest, EndsAConnectionWhoseLineIsOver64KiB) {
  ASSERT_TRUE(startHub({}));
  struct Case {
    size_t length;  // without the line feed
    const char* sid;
    Identity who;
  };
  for (const Case& c :
       {Case{size_t{64} << 10, "AAAB", kAlice}, Case{(size_t{64} << 10) + 1, "AAAC", kBob}}) {
    SCOPED_TRACE(c.length);
    size_t length = c.length;
    std::string sid = c.sid;
    RawClient client;
    logIn(client, sid, c.who, sid);
    std::string line = "BMSG " + sid + " " + std::string(length - 10, 'x');
    ASSERT_TRUE(client.send(line));
    if (length > (size_t{64} << 10)) {
      EXPECT_TRUE(client.waitClosed());
    } else {
      ASSERT_TRUE(client.send("\n"));
      expectNext(client, line + "\n");
    }
  }
}

// One scripted login, checked by what any hub must do, not by its exact
// bytes: the SUP names Tiger, the SID comes, our own INF ends the list
// without the PID and with our address, and chat comes back.
void expectScriptedLoginPasses(int port) {
  RawClient client;
  ASSERT_TRUE(client.connect(port));
  ASSERT_TRUE(client.send("HSUP ADBASE ADTIGR\n"));
  std::string line;
  ASSERT_TRUE(client.waitForLine("ISUP ", line));
  EXPECT_NE(line.find(" ADTIGR"), std::string::npos) << line;
  ASSERT_TRUE(client.waitForLine("ISID ", line));
  ASSERT_EQ(line.size(), 10u) << line;
  std::string sid = line.substr(5, 4);
  ASSERT_TRUE(client.send(loginInfo(sid, kAlice, "vexlin_check", "SUTCP4 I40.0.0.0")));
  ASSERT_TRUE(client.waitForLine("BINF " + sid + " ", line));
  EXPECT_NE(line.find(std::string(" ID") + kAlice.cid), std::string::npos) << line;
  EXPECT_EQ(line.find(" PD"), std::string::npos) << line;
  EXPECT_NE(line.find(" I4127.0.0.1"), std::string::npos) << line;
  ASSERT_TRUE(client.send("BMSG " + sid + " hello\\sthere\n"));
  ASSERT_TRUE(client.waitForLine("BMSG ", line));
  EXPECT_EQ(line, "BMSG " + sid + " hello\\sthere\n");
}

TEST_F(AdcHubTest, TheSameScriptedLoginPassesHereAndOnAnIndependentHub) {
  ASSERT_TRUE(startHub({}));
  {
    SCOPED_TRACE("vexlin-testhub");
    expectScriptedLoginPasses(port_);
  }
  const char* uhub = "/usr/bin/uhub";
  if (access(uhub, X_OK) != 0)
    GTEST_SKIP() << "uhub is not installed (scripts/bootstrap installs it)";
  ScratchFolder folder("uhub");
  int port = 0;
  {
    LoopbackPort free;
    port = free.port();
  }
  ASSERT_TRUE(writeFile(folder.at("users.conf"), ""));
  ASSERT_TRUE(writeFile(folder.at("uhub.conf"),
                        "server_port=" + std::to_string(port) +
                            "\nserver_bind_addr=127.0.0.1\nhub_name=Loop Hub\nhub_enabled=1\n"
                            "registered_users_only=0\nshow_banner=0\nfile_acl=" +
                            folder.at("users.conf") + "\n"));
  ChildProcess other;
  ASSERT_TRUE(other.start(
      "/bin/sh", {"-c", std::string("exec ") + uhub + " -c " + folder.at("uhub.conf") + " 2>&1"}));
  std::string line;
  ASSERT_TRUE(other.waitForLine("listening on 127.0.0.1:" + std::to_string(port), line, 10000));
  SCOPED_TRACE("uhub");
  expectScriptedLoginPasses(port);
}

}  // namespace
