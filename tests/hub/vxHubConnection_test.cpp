// The hub connection against a scripted hub: the test listens on loopback,
// accepts the connection and checks the exact bytes that come back for each
// command it sends. The peer manager and its queue are the real ones; the
// mode follows the "ActiveMode" setting (passive unless a case switches it).
#include "vxHubConnection.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "LoopbackPort.h"
#include "RecordingHubHandler.h"
#include "ResultCollector.h"
#include "ScratchHome.h"
#include "kovAddress.h"
#include "kovAlloc.h"
#include "kovHashTable.h"
#include "vxUserTable.h"
#include "kovLinkedList.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxFolders.h"
#include "vxLockToKey.h"
#include "vxMessage.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxSearchQuery.h"
#include "vxShareIndex.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"

namespace {

using Clock = std::chrono::steady_clock;

// Client and scripted hub share one thread: pumpUntil() alternates raiseEvent() with a read of the
// accepted socket, so neither end can block waiting for the other. Handler callbacks arrive as
// strings in recorder_.events and the client's bytes in received_; the tests compare both.
class HubConnectionTest : public testing::Test {
 protected:
  // The search code keeps its extension table for the whole run; made here,
  // outside every test's count of live blocks.
  static void SetUpTestSuite() { vxSearchQuery::kindForExtension("mp3", 3); }

  void SetUp() override {
    ASSERT_TRUE(home_.enter("vxHubConnection_test"));
    dir_ = home_.path();
    // The settings object and the mode come first, since the peer manager is built after them. A
    // later change of mode has to go through setActive(), which also tells the peer manager.
    vxPrefs = new kovPreferences((dir_ + "/settings").c_str(), nullptr);
    vxPrefs->setBool(vxSettings::ActiveMode, false);
    vxUser own("bob");
    peers_ = new vxPeerManager(nullptr, (dir_ + "/queue").c_str(), &own);
    // These values come back in the login line the tests compare: "$MyINFO $ALL bob desc$
    // $Cable\x01$mail$123$|". Changing one here changes the expected text in several cases.
    own.setDescription("desc");
    own.setConnectionType("Cable");
    own.setEmail("mail");
    own.setSharedBytes(123);
    hub_ = new vxHubConnection(&recorder_, &own, peers_);
    // The recorder holds the connection so that a callback can act on it from inside an event:
    // disconnect, cancel the password or answer it.
    recorder_.connection = hub_;
  }

  void TearDown() override {
    // A descriptor of -1 was never opened or was already closed by the test. Cases that close one
    // themselves set it back to -1, or this would close a number that may belong to something else
    // by then.
    if (peerFd_ >= 0) close(peerFd_);
    if (listenFd_ >= 0) close(listenFd_);
    if (otherFd_ >= 0) close(otherFd_);
    // Reverse order of construction: the hub connection was given peers_, and both were created
    // while vxPrefs existed, so the settings go last.
    delete hub_;
    delete peers_;
    delete vxPrefs;
    vxPrefs = nullptr;
    home_.leave();
  }

  // A listening socket on a free loopback port; returns the port.
  static int listenOnLoopback(int* fd) {
    unsigned short port = 0;
    *fd = openLoopbackPort(4, &port);
    // A failed listen gives -1, which the callers' ASSERT_GT(port, 0) turns into a test failure.
    return *fd >= 0 ? port : -1;
  }

  // Writing the setting is not enough: the peer manager takes it over in settingsChanged(). The
  // ASSERT only leaves this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as
  // well.
  void setActive(bool active) {
    vxPrefs->setBool(vxSettings::ActiveMode, active);
    peers_->settingsChanged();
    ASSERT_EQ(peers_->isActive(), active);
  }

  void queueFileFor(const char* nick) {
    peers_->getQueue()->add(new vxQueuedFile(nick, "share\\song.mp3", 100, 0, nullptr));
  }

  // Lets the hub connection connect to a scripted hub and accepts it.
  void connectHub() {
    int port = listenOnLoopback(&listenFd_);
    ASSERT_GT(port, 0);
    hubPort_ = port;
    // The kernel completes the handshake from the listen backlog, so the client can report itself
    // connected before accept() is called. Waiting for that first means accept() finds a
    // connection ready.
    hub_->connect("127.0.0.1", static_cast<unsigned short>(port));
    ASSERT_TRUE(pumpUntil([this] { return hub_->isConnected(); }));
    peerFd_ = accept(listenFd_, nullptr, nullptr);
    ASSERT_GE(peerFd_, 0);
    // readFromClient() reads until nothing is left, and sendToClient() writes until the socket is
    // full. On a blocking socket either would hang the single thread that also has to run the
    // client.
    ASSERT_EQ(fcntl(peerFd_, F_SETFL, O_NONBLOCK), 0);
    // Connecting reports events of its own, such as "connected"; dropping them lets a test compare
    // the list from empty.
    recorder_.events.clear();
  }

  // Polls the hub connection and collects what it sends until done() or
  // two seconds have passed.
  template <typename Done>
  bool pumpUntil(Done done, int timeoutMs = 2000) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The clock is the real limit. 100000 rounds of at least 500 microseconds take 50 seconds or
    // more, longer than the longest timeout used here (30 s), so the round count only guards
    // against a loop without end.
    for (int round = 0; round < 100000 && Clock::now() < end; round++) {
      // Poll, read, then test: a reply written during this poll can already be seen by done() in
      // the same round.
      hub_->raiseEvent();
      readFromClient();
      if (done()) return true;
      usleep(500);
    }
    // One last look after the deadline. done() may run many times and may have side effects, so a
    // callable that consumes input must add to its result instead of replacing it, as the one in
    // exchange() does.
    return done();
  }

  void readFromClient() {
    // Before connectHub() there is no accepted socket, yet pumpUntil() may still be used.
    if (peerFd_ < 0) return;
    char block[65536];
    for (;;) {
      ssize_t got = read(peerFd_, block, sizeof block);
      // A read of 0 bytes means the client closed its end. A negative result is normally just
      // "nothing more now" on the non-blocking socket and ends the loop without setting the flag.
      if (got == 0) peerClosed_ = true;
      if (got <= 0) return;
      received_.append(block, static_cast<size_t>(got));
    }
  }

  // The commands received so far, each with its "|"; the keep-alive (an
  // empty command, sent at random) is left out.
  std::vector<std::string> takeCommands() {
    std::vector<std::string> commands;
    size_t bar;
    // Only whole commands are taken out. With "$Key x|$Vali" in received_, "$Key x|" is returned
    // and "$Vali" waits for the bytes that complete it.
    while ((bar = received_.find('|')) != std::string::npos) {
      std::string command = received_.substr(0, bar + 1);
      received_.erase(0, bar + 1);
      if (command != "|") commands.push_back(command);
    }
    return commands;
  }

  // Sends the hub's text and returns the commands that come back: exactly
  // `expected` of them, or whatever arrived within the silence window when
  // expected is 0.
  std::vector<std::string> exchange(const std::string& text, size_t expected) {
    // An empty text sends nothing, so exchange("", n) simply collects what earlier calls on the
    // connection have sent.
    sendToClient(text);
    std::vector<std::string> commands;
    auto have = [&] {
      for (const std::string& c : takeCommands()) commands.push_back(c);
      // With expected at 0 this is never true, so the whole silence window runs and a late,
      // unwanted command still has time to show up. With a count it ends the wait as soon as
      // enough has arrived.
      return expected > 0 && commands.size() >= expected;
    };
    // The 3000 ms are a limit for a slow machine and are used up only when a command is missing;
    // the 200 ms for silence are spent in full on each such call.
    pumpUntil(have, expected > 0 ? 3000 : 200);
    // A few more polls catch anything sent beyond what was expected.
    pumpUntil(have, 50);
    return commands;
  }

  void sendToClient(const std::string& text) {
    size_t done = 0;
    auto end = Clock::now() + std::chrono::seconds(10);
    while (done < text.size() && Clock::now() < end) {
      // On a full socket write() returns -1 and done stays put, so the same bytes are tried again
      // after the client has been polled. Commands can therefore be dispatched before this
      // function returns; clear recorder_.events before calling it, not after.
      ssize_t wrote = write(peerFd_, text.data() + done, text.size() - done);
      if (wrote > 0) done += static_cast<size_t>(wrote);
      // Keep the client reading so that a large text does not stall.
      hub_->raiseEvent();
    }
    ASSERT_EQ(done, text.size());
  }

  void logIn() {
    ASSERT_NO_FATAL_FAILURE(connectHub());
    // The three replies are "$Version", "$GetNickList" and "$MyINFO". Afterwards the user table
    // holds bob alone, which is why the next arrival is reported as "users 2".
    ASSERT_EQ(exchange("$Hello bob|", 3).size(), 3u);
    recorder_.events.clear();
  }

  static std::string keyOf(const char* lock) {
    // The expected key is computed with lockToKey() itself, so the tests check when and in what
    // frame the key is sent, not its arithmetic. The result is copied before kovFree() releases
    // it.
    char* key = lockToKey(lock, static_cast<int>(strlen(lock)), vxHandshakeConstant);
    std::string text = key;
    kovFree(key);
    return text;
  }

  // count includes our own nick: nickList(3, "bob") gives "$NickList bob$$u1$$u2$$|", so the
  // highest number is count - 1.
  static std::string nickList(int count, const std::string& ours) {
    std::string text = "$NickList " + ours + "$$";
    for (int i = 1; i < count; i++) text += "u" + std::to_string(i) + "$$";
    return text + "|";
  }

  std::string dir_;
  ScratchHome home_;
  RecordingHubHandler recorder_;
  vxPeerManager* peers_ = nullptr;
  vxHubConnection* hub_ = nullptr;
  int listenFd_ = -1;
  int peerFd_ = -1;
  // A second listener, standing in for another user's client; the hub itself listens on listenFd_.
  int otherFd_ = -1;
  int hubPort_ = 0;
  // Set once and never cleared, so it tells something only in a test that makes a single
  // connection.
  bool peerClosed_ = false;
  // Raw bytes not yet split into commands. Tests that connect several times clear it between
  // rounds, or leftovers of one connection would be taken for replies on the next.
  std::string received_;
};

using Commands = std::vector<std::string>;

TEST_F(HubConnectionTest, AnswersLockWithKeyThenNick) {
  ASSERT_NO_FATAL_FAILURE(connectHub());
  // The key is made from "abc" alone: the " Pk=x" part does not go into it. The lock lacks the
  // extended prefix, so no "$Supports" comes first.
  EXPECT_EQ(exchange("$Lock abc Pk=x|", 2),
            (Commands{"$Key " + keyOf("abc") + "|", "$ValidateNick bob|"}));
}

TEST_F(HubConnectionTest, RefusedNickGrowsOneDigitPerRefusal) {
  ASSERT_NO_FATAL_FAILURE(connectHub());
  Commands first = exchange("$ValidateDenide bob|", 1);
  ASSERT_EQ(first.size(), 1u);
  // The nick named in the refusal plays no part: "x" is refused here, and the client still extends
  // the nick it tried last.
  Commands second = exchange("$ValidateDenide x|", 1);
  ASSERT_EQ(second.size(), 1u);
  // "$ValidateNick bob" + digits + "|"
  std::string once = first[0].substr(14, first[0].size() - 15);
  // "$ValidateNick " has 14 characters and the closing bar one more. For "$ValidateNick bob7|", 19
  // long, this is substr(14, 4), "bob7".
  std::string twice = second[0].substr(14, second[0].size() - 15);
  ASSERT_EQ(once.size(), 4u) << first[0];
  EXPECT_EQ(once.substr(0, 3), "bob");
  EXPECT_TRUE(isdigit(static_cast<unsigned char>(once[3])));
  ASSERT_EQ(twice.size(), 5u) << second[0];
  // The second try keeps the first digit and appends another, as in "bob7" to "bob74"; it does not
  // start again from "bob".
  EXPECT_EQ(twice.substr(0, 4), once);
  EXPECT_TRUE(isdigit(static_cast<unsigned char>(twice[4])));
  EXPECT_EQ(hub_->getNick(), twice);
  EXPECT_EQ(recorder_.events,
            (Commands{"notice The hub refused the nick bob; trying " + once,
                      "notice The hub refused the nick " + once + "; trying " + twice}));
}

TEST_F(HubConnectionTest, HubRefusingEveryNickIsDroppedAfterTenRefusals) {
  ASSERT_NO_FATAL_FAILURE(connectHub());
  for (int i = 1; i <= vxHubConnection::maxNickRefusals; i++) {
    Commands retry = exchange("$ValidateDenide x|", 1);
    ASSERT_EQ(retry.size(), 1u) << "refusal " << i;
    // Each refusal adds one digit to the 18 characters of "$ValidateNick bob|", so the tenth try
    // is 28 long.
    EXPECT_EQ(retry[0].size(), strlen("$ValidateNick bob|") + i) << retry[0];
  }
  testing::internal::CaptureStdout();
  // The eleventh refusal passes the limit. It brings no new nick, so the silence window is used,
  // and then the wait is for the client to close the socket.
  Commands commands = exchange("$ValidateDenide x|", 0);
  pumpUntil([this] { return peerClosed_; });
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(commands.empty());
  EXPECT_FALSE(hub_->isConnected());
  EXPECT_TRUE(peerClosed_);
  // Three letters and ten digits: the refusal that ends the connection adds neither a digit nor a
  // notice. This line and the event count below are written for a limit of 10 and must change with
  // maxNickRefusals.
  EXPECT_EQ(strlen(hub_->getNick()), 3u + 10);  // a digit per refusal
  EXPECT_NE(log.find("refused"), std::string::npos) << log;
  ASSERT_EQ(recorder_.events.size(), 10 + 1u);
  EXPECT_EQ(recorder_.events.back(), "disconnected");
}

TEST_F(HubConnectionTest, OwnHelloStartsTheSessionOtherHelloAsksForInfo) {
  ASSERT_NO_FATAL_FAILURE(connectHub());
  // "$Hello" with our own nick is the hub accepting us and triggers the login lines. With another
  // nick it announces a user, whose details are then asked for.
  EXPECT_EQ(exchange("$Hello bob|", 3), (Commands{"$Version 1.0091|", "$GetNickList|",
                                                  "$MyINFO $ALL bob desc$ $Cable\x01$mail$123$|"}));
  EXPECT_TRUE(hub_->isOnline("bob"));
  EXPECT_EQ(exchange("$Hello alice|", 1), (Commands{"$GetINFO alice bob|"}));
  EXPECT_TRUE(hub_->isOnline("alice"));
  EXPECT_EQ(recorder_.events, (Commands{"users 1", "users 2"}));
  // A second $Hello of a known user adds nobody.
  recorder_.events.clear();
  // The reply is not compared here; what counts is that no second "users" event follows.
  exchange("$Hello alice|", 1);
  EXPECT_TRUE(recorder_.events.empty());
}

TEST_F(HubConnectionTest, SmallNickListAsksForInfoAndChecksDownloads) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  // Queued files for three nicks; only u7 is online and not paused.
  queueFileFor("gone");
  queueFileFor("u8");
  queueFileFor("u7");
  // u8 is in the list below but paused, and "gone" is not in the list, so of the three queued
  // nicks only u7 may lead to a connection request.
  peers_->getQueue()->pause("u8");
  // 50 names including bob make 49 "$GetINFO" lines; the fiftieth command is the download check's
  // request for u7.
  Commands commands = exchange(nickList(50, "bob"), 50);
  ASSERT_EQ(commands.size(), 50u);
  for (int i = 1; i < 50; i++)
    EXPECT_EQ(commands[i - 1], "$GetINFO u" + std::to_string(i) + " bob|");
  // The request follows the info requests and is the reverse kind, because the fixture runs in
  // passive mode.
  EXPECT_EQ(commands[49], "$RevConnectToMe bob u7|");
  EXPECT_EQ(hub_->getUsers()->numItems(), 50);
  // The whole list is reported with one event, not one per nick.
  EXPECT_EQ(recorder_.events, (Commands{"users 50"}));
}

TEST_F(HubConnectionTest, LargerTableSkipsTheDownloadCheck) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  ASSERT_EQ(exchange(nickList(40, "bob"), 39).size(), 39u);
  // Queued after the first list, so the check run for that list could not already have asked for
  // u7.
  queueFileFor("u7");
  // The table holds 40 users when this list arrives, against one in the small-list case. Only the
  // ten new nicks, u40 to u49, are asked for, and u7 gets no request in spite of its queued file.
  Commands commands = exchange(nickList(50, "bob"), 10);
  ASSERT_EQ(commands.size(), 10u);
  for (int i = 40; i < 50; i++)
    EXPECT_EQ(commands[i - 40], "$GetINFO u" + std::to_string(i) + " bob|");
}

TEST_F(HubConnectionTest, NickListDropsUsersItNoLongerNames) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  // Two replies, the info requests for alice and carol; bob is our own nick and is not asked
  // about.
  exchange("$NickList bob$$alice$$carol$$|", 2);
  recorder_.events.clear();
  // A nick list replaces the table instead of adding to it. carol is already known, so nothing is
  // sent, and the silence window shows that.
  EXPECT_TRUE(exchange("$NickList bob$$carol$$|", 0).empty());
  EXPECT_FALSE(hub_->isOnline("alice"));
  EXPECT_TRUE(hub_->isOnline("carol"));
  EXPECT_EQ(recorder_.events, (Commands{"users 2"}));
}

// A burst bigger than one poll's dispatch slice: however many polls it
// takes, every command is dispatched once and in order, and the connection
// says whether commands still wait.
TEST_F(HubConnectionTest, ABurstIsDispatchedWholeAndInOrderOverPolls) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  constexpr int kUsers = 20000;
  std::string burst = nickList(kUsers, "bob");
  // The table is complete after the nick list, so the 19999 infos that follow each add an "info"
  // event and no further "users" event.
  Commands expected = {"users " + std::to_string(kUsers)};
  for (int i = 1; i < kUsers; i++) {
    std::string nick = "u" + std::to_string(i);
    // For u5 this gives "$MyINFO $ALL u5 d5$ $DSL\x01$$5$|": the e-mail is empty and the shared
    // size equals the number, so a value stored with the wrong user can be told apart.
    burst += "$MyINFO $ALL " + nick + " d" + std::to_string(i) + "$ $DSL\x01$$" +
             std::to_string(i) + "$|";
    expected.push_back("info " + nick + " d" + std::to_string(i));
  }
  burst += "<carol> done|";
  expected.push_back("chat <carol> done");
  sendToClient(burst);
  // The chat line is the last command of the burst. Seeing it ends the wait, and the full
  // comparison below then proves that nothing before it was lost, doubled or moved.
  ASSERT_TRUE(pumpUntil([this] { return recorder_.saw("chat <carol> done"); }, 30000));
  EXPECT_FALSE(hub_->hasPendingCommands());
  EXPECT_EQ(recorder_.events, expected);
  EXPECT_EQ(hub_->getUsers()->numItems(), kUsers);
  EXPECT_EQ(hub_->getUsers()->get("u19999")->getSharedBytes(), 19999);
}

// A disconnect while a long nick list may still be worked through drops the
// rest of it with the table (the allocator check sees anything left).
TEST_F(HubConnectionTest, ADisconnectInTheMiddleOfALongNickListDropsIt) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  sendToClient(nickList(50000, "bob"));
  // sendToClient() has already polled while writing. How much of the list is done at this point
  // depends on timing, so the checks hold for both a finished and an unfinished list.
  hub_->raiseEvent();
  hub_->disconnect();
  EXPECT_FALSE(hub_->hasPendingCommands());
  EXPECT_EQ(hub_->getUsers()->numItems(), 0);
}

TEST_F(HubConnectionTest, MyInfoAndQuitKeepTheTableUpToDate) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  // This "$MyINFO" names a user without a "$Hello" before it: the user joins first ("users 2") and
  // the info is reported after. The byte after "DSL" is not part of the connection type.
  exchange("$MyINFO $ALL alice music$A$DSL\x05$a@b$4096$|", 0);
  ASSERT_TRUE(hub_->isOnline("alice"));
  // Read before the "$Quit" below, which takes alice out of the table.
  vxUser* alice = static_cast<vxUser*>(hub_->getUsers()->get("alice"));
  EXPECT_STREQ(alice->getConnectionType(), "DSL");
  EXPECT_EQ(alice->getSharedBytes(), 4096);
  // Quitting a nick that is not in the table changes nothing and reports nothing; the event list
  // below has no entry for it.
  exchange("$Quit nobody|", 0);
  exchange("$Quit alice|", 0);
  EXPECT_FALSE(hub_->isOnline("alice"));
  EXPECT_EQ(recorder_.events, (Commands{"users 2", "info alice music", "users 1"}));
}

TEST_F(HubConnectionTest, HandlerMayDisconnectWhileANewUserIsAdded) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  recorder_.disconnectOnUsers = true;
  // The handler disconnects inside the "users 2" callback, while the "$MyINFO" that added alice is
  // still being handled. Neither her "info" event nor the chat line behind it may be delivered
  // after that.
  exchange("$MyINFO $ALL alice music$ $DSL\x01$a@b$4096$|<alice> after|", 0);
  EXPECT_FALSE(hub_->isConnected());
  EXPECT_EQ(recorder_.events, (Commands{"users 2", "disconnected"}));
}

// Results go to the searches under way, read once; one that cannot be read
// is dropped with nothing else lost.
TEST_F(HubConnectionTest, ChatPrivateMessagesArriveAsEventsAndResultsReachTheSearches) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  // Must exist before the results arrive, since they go to whoever is listening at that moment.
  ResultCollector collector;
  // The literals are split after \x05 because a hex escape takes in all hex digits that follow:
  // "\x05" joined to "99" would be read as one escape. The second result claims 4 free of 1 slots
  // and leaves no entry, while the chat after it still arrives.
  exchange(
      "$HubName Loop Hub|<alice> hello all|$To: bob From: alice $<alice> psst|"
      "$SR alice a\\b.mp3\x05"
      "99 1/4\x05Loop Hub (127.0.0.1:411)|"
      "$SR alice a\\c.mp3\x05"
      "99 4/1\x05Loop Hub (127.0.0.1:411)|<alice> after|",
      0);
  EXPECT_EQ(recorder_.events, (Commands{"name Loop Hub", "chat <alice> hello all",
                                        "private bob alice <alice> psst", "chat <alice> after"}));
  EXPECT_EQ(collector.results,
            (std::vector<std::vector<std::string>>{
                {"alice", "a\\b.mp3", "99", "1/4", "Loop Hub (127.0.0.1:411)"}}));
  EXPECT_STREQ(hub_->getHubName(), "Loop Hub");
}

TEST_F(HubConnectionTest, SendsChatPrivateMessagesAndOperatorCommands) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  hub_->sendChat("hi there");
  hub_->sendPrivateMessage("alice", "psst");
  hub_->kickUser("mallory");
  hub_->redirectUser("eve", "other.hub:411", "full");
  // Four calls make five commands: a redirect first tells the user in a private message and then
  // sends the operator command. The reason "full" appears only in the latter.
  EXPECT_EQ(exchange("", 5),
            (Commands{"<bob> hi there|", "$To: alice From: bob $<bob> psst|", "$Kick mallory|",
                      "$To: eve From: bob $<bob> You're being redirected to other.hub:411|",
                      "$OpForceMove $Who:eve$Where:other.hub:411$Msg:full|"}));
}

TEST_F(HubConnectionTest, DisconnectedOperationsSendAndLogNothing) {
  // connectHub() has not been called here. The user-level calls must notice that themselves and
  // stay silent, since going on to sendMessage() would print the warning checked below.
  testing::internal::CaptureStdout();
  hub_->kickUser("mallory");
  hub_->sendChat("hi");
  hub_->sendPrivateMessage("alice", "x");
  hub_->redirectUser("eve", "h", "r");
  hub_->requestConnection("alice");
  hub_->browseUsersFiles("alice");
  hub_->checkForDownloads();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Browsing must not leave a list request in the queue when no connection can be asked for.
  EXPECT_FALSE(peers_->getQueue()->hasFiles("alice"));
  testing::internal::CaptureStdout();
  hub_->sendMessage(new vxMessage("$Kick x|"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning Made it to vxHubConnection::sendMessage when disconnected\n");
}

TEST_F(HubConnectionTest, ConnectToMeNamingUsOpensAPeerConnection) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  int port = listenOnLoopback(&otherFd_);
  ASSERT_GT(port, 0);
  std::string address = "127.0.0.1:" + std::to_string(port);
  // The hub names the nick that is meant to connect. alice is not us, so no peer connection may
  // come from this one; the same address with our nick follows.
  exchange("$ConnectToMe alice " + address + "|", 0);
  EXPECT_EQ(peers_->getConnections()->length(), 0);
  exchange("$ConnectToMe bob " + address + "|", 0);
  ASSERT_EQ(peers_->getConnections()->length(), 1);
  // The peer manager connects to the address the hub relayed.
  pollfd ready{otherFd_, POLLIN, 0};
  // Up to 200 waits of 10 ms, about two seconds. The peer manager is polled only while no
  // connection is waiting on the listener, so accept() below has one to take.
  for (int i = 0; i < 200 && poll(&ready, 1, 10) == 0; i++) peers_->raiseEvent();
  int peer = accept(otherFd_, nullptr, nullptr);
  EXPECT_GE(peer, 0);
  if (peer >= 0) close(peer);
}

TEST_F(HubConnectionTest, ReverseConnectionRequestsFollowTheMode) {
  struct Case {
    bool active;
    const char* downloadIP;
    Commands expected;
  };
  const Case cases[] = {
      {true, "Default", {"$ConnectToMe alice 127.0.0.1:PORT|"}},
      {true, "192.0.2.7", {"$ConnectToMe alice 192.0.2.7:PORT|"}},
      {false, "Default", {}},
  };
  ASSERT_NO_FATAL_FAILURE(logIn());
  // Debug output is switched on because the loop also looks for the trace line about the reverse
  // request.
  ScopedDebugLog traces;
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(setActive(c.active));
    vxPrefs->setString(vxSettings::DownloadIP, c.downloadIP);
    testing::internal::CaptureStdout();
    // The second request is addressed to carol, so even in active mode one answer is expected, not
    // two. In passive mode there is neither an answer nor the trace line.
    Commands commands =
        exchange("$RevConnectToMe alice bob|$RevConnectToMe alice carol|", c.expected.size());
    std::string log = testing::internal::GetCapturedStdout();
    // The listener's port differs from run to run.
    if (c.active) {
      // The real port is replaced only where it stands at the end of a command, as in ":40123|" to
      // ":PORT|". A command with any other port stays as it is and fails the comparison.
      std::string port = ":" + std::to_string(peers_->listenPort()) + "|";
      for (std::string& command : commands) {
        size_t at = command.rfind(port);
        if (at != std::string::npos) command.replace(at, port.size(), ":PORT|");
      }
    }
    EXPECT_EQ(commands, c.expected) << c.downloadIP;
    EXPECT_EQ(log.find("A reverse connection intended for me.") != std::string::npos, c.active);
  }
}

TEST_F(HubConnectionTest, RequestConnectionInPassiveModeAsksForReverse) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  hub_->requestConnection("alice");
  // The same call is made in both modes. Passive mode asks alice to open the way, while active
  // mode gives her our address and listening port.
  ASSERT_NO_FATAL_FAILURE(setActive(true));
  hub_->requestConnection("alice");
  EXPECT_EQ(
      exchange("", 2),
      (Commands{"$RevConnectToMe bob alice|",
                "$ConnectToMe alice 127.0.0.1:" + std::to_string(peers_->listenPort()) + "|"}));
}

TEST_F(HubConnectionTest, BrowsingQueuesTheListAndAsksForAConnection) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  vxQueue* queue = peers_->getQueue();
  // Paused on purpose: browsing a user has to lift the pause, or the queued list would never be
  // fetched.
  queue->pause("alice");
  hub_->browseUsersFiles("alice");
  EXPECT_FALSE(queue->isPaused("alice"));
  ASSERT_TRUE(queue->hasFiles("alice"));
  // The list request is an ordinary queue entry under the user's nick, marked as a file list.
  vxQueuedFile* list = queue->takeNext("alice");
  EXPECT_TRUE(list->isFileList());
  EXPECT_STREQ(list->getRemotePath(), "MyList.VxLst");
  EXPECT_EQ(exchange("", 1), (Commands{"$RevConnectToMe bob alice|"}));
}

TEST_F(HubConnectionTest, PrivateAddressForcesPassiveModeOnce) {
  struct Case {
    const char* local;
    bool activeBefore;
    bool forcedBefore;
    bool activeAfter;
    bool forced;
  };
  const Case cases[] = {
      {"192.168.1.20", true, false, false, 1},  {"192.168.1.20", true, true, true, 0},
      {"192.168.1.20", false, false, false, 0}, {"10.0.0.20", true, false, true, 0},
      {"192.16.8.1", true, false, true, 0},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(setActive(c.activeBefore));
    // Set for each row, because a row that forces the mode also sets this flag, and the next one
    // would inherit it.
    vxPrefs->setBool(vxSettings::haveForcedPasive, c.forcedBefore);
    testing::internal::CaptureStdout();
    hub_->forcePassiveIfPrivate(c.local);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(vxPrefs->getBool(vxSettings::ActiveMode, true), c.activeAfter) << c.local;
    // The peer manager re-read its settings and stopped listening.
    EXPECT_EQ(peers_->isActive(), c.activeAfter) << c.local;
    EXPECT_EQ(log == "Forcing pasive mode\n", c.forced) << log;
  }
  // Once forced, the user may switch active mode back on: a later private
  // address leaves it on.
  ASSERT_NO_FATAL_FAILURE(setActive(true));
  // With the flag cleared the next call forces passive mode and sets it. Then active mode is
  // switched on again, and the same address must leave it on because the flag is now set.
  vxPrefs->setBool(vxSettings::haveForcedPasive, false);
  hub_->forcePassiveIfPrivate("192.168.0.2");
  EXPECT_TRUE(vxPrefs->getBool(vxSettings::haveForcedPasive, false));
  ASSERT_NO_FATAL_FAILURE(setActive(true));
  hub_->forcePassiveIfPrivate("192.168.0.2");
  EXPECT_TRUE(peers_->isActive());
  EXPECT_TRUE(vxPrefs->getBool(vxSettings::ActiveMode, true));
}

TEST_F(HubConnectionTest, OperatorStatusIsGainedAndLostWithTheConnection) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  // The command names a nick, and only our own gives operator status; alice's leaves no event at
  // all.
  exchange("$LogedIn alice|", 0);
  EXPECT_FALSE(hub_->isOperator());
  exchange("$LogedIn bob|", 0);
  EXPECT_TRUE(hub_->isOperator());
  hub_->disconnect();
  // A second disconnect still reports "disconnected", but "not op" comes just once, since the
  // status was already gone.
  hub_->disconnect();
  EXPECT_EQ(recorder_.events, (Commands{"op", "not op", "disconnected", "disconnected"}));
  EXPECT_EQ(hub_->getUsers()->numItems(), 0);
}

TEST_F(HubConnectionTest, PasswordIsSentButNeverLogged) {
  ASSERT_NO_FATAL_FAILURE(connectHub());
  // No hub name is known yet, so the request carries an empty one; after "$HubName" the same
  // command carries "Secret Hub".
  exchange("$GetPass|", 0);
  exchange("$HubName Secret Hub|$GetPass|", 0);
  EXPECT_EQ(recorder_.events, (Commands{"pass ", "name Secret Hub", "pass Secret Hub"}));
  // Debug lines too: the password goes to no level of the log.
  ScopedDebugLog traces;
  testing::internal::CaptureStdout();
  hub_->enteredPassword("s3cr3t-word");
  Commands commands = exchange("", 1);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(commands, (Commands{"$MyPass s3cr3t-word|"}));
  // The whole log is compared, not searched for the password, so any additional line, even at
  // debug level, fails the test.
  EXPECT_EQ(log, "got pass\n");
}

TEST_F(HubConnectionTest, CancelledPasswordDropsWhatFollows) {
  ASSERT_NO_FATAL_FAILURE(connectHub());
  recorder_.cancelPassword = true;
  // All three commands arrive in one text. The handler cancels during the first, so the login
  // replies and the key that the other two would bring must not be sent.
  EXPECT_TRUE(exchange("$GetPass|$Hello bob|$Lock abc Pk=x|", 0).empty());
  EXPECT_FALSE(hub_->isConnected());
  EXPECT_EQ(recorder_.events, (Commands{"pass ", "disconnected"}));
}

TEST_F(HubConnectionTest, MalformedAndUnknownCommandsAreIgnored) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  // Besides unknown names this holds a line that starts with neither "$" nor "<" and, at the end,
  // empty commands.
  EXPECT_TRUE(exchange("$Nonsense here|$Key abc|$Version 1|$GetINFO bob alice|garbage|"
                       "$OpList bob$$|||",
                       0)
                  .empty());
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_TRUE(hub_->isConnected());
  // A normal command after the junk shows that the parser is still in step with the "|"
  // separators.
  EXPECT_EQ(exchange("$Hello alice|", 1), (Commands{"$GetINFO alice bob|"}));
}

TEST_F(HubConnectionTest, FloodWithoutBarIsDisconnected) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  testing::internal::CaptureStdout();
  // More than the allowed amount of text without a single "|", so no command ever becomes
  // complete.
  std::string flood(vxMessage::maxUnframedBytes + 4096, 'x');
  size_t done = 0;
  auto end = Clock::now() + std::chrono::seconds(20);
  // sendToClient() does not fit here because it insists on sending everything. The client is
  // expected to hang up part way, and writing on to a closed socket can raise SIGPIPE.
  while (done < flood.size() && hub_->isConnected() && Clock::now() < end) {
    ssize_t wrote = write(peerFd_, flood.data() + done, flood.size() - done);
    if (wrote > 0) done += static_cast<size_t>(wrote);
    hub_->raiseEvent();
  }
  pumpUntil([this] { return !hub_->isConnected(); });
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(hub_->isConnected());
  EXPECT_NE(log.find("without a \"|\""), std::string::npos) << log;
  EXPECT_EQ(recorder_.events, (Commands{"disconnected"}));
}

TEST_F(HubConnectionTest, SearchesGoOutAndPassiveSearchersAreAnsweredThroughTheHub) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  vxSearchQuery query("Blue Moon");
  hub_->search(&query);
  // The words go out in lower case with "$" for the space. "Hub:bob" in place of an address marks
  // a passive searcher, who gets results through the hub.
  EXPECT_EQ(exchange("", 1), (Commands{"$Search Hub:bob F?F?0?1?blue$moon|"}));

  vxShareIndex* index = new vxShareIndex();
  index->addEntry("share\\blue moon.mp3|100");
  // The index is finished before it is installed and the first search can reach it.
  index->finish();
  vxSearchQuery::installShareIndex(index);
  // The result names the hub it came through, so the name has to be known before the searches are
  // answered.
  exchange("$HubName Loop Hub|", 0);
  ASSERT_NO_FATAL_FAILURE(setActive(true));
  std::string hubAddress = "127.0.0.1:" + std::to_string(hubPort_);
  // Our own search echoed by the hub (active, and with no search listener
  // the port reads 0) and a search for other words get nothing; a passive
  // searcher gets the result relayed through the hub.
  Commands commands = exchange(
      "$Search 127.0.0.1:0 F?F?0?1?blue|$Search Hub:alice F?F?0?1?sun|"
      "$Search Hub:alice F?F?0?1?moon|",
      1);
  // The installed index belongs to the class, not to this connection, so it would stay in place
  // for the tests that follow.
  vxSearchQuery::installShareIndex(nullptr);
  int slots = peers_->freeSlots();
  EXPECT_EQ(commands, (Commands{"$SR bob share\\blue moon.mp3\x05"
                                "100 " +
                                std::to_string(slots) + "/4\x05Loop Hub (" + hubAddress +
                                ")\x05"
                                "alice|"}));
}

TEST_F(HubConnectionTest, SendsAnEmptyCommandNowAndThen) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  // One poll in 2000 on average; a fixed seed keeps the count of draws
  // needed the same from run to run.
  srandom(7);
  received_.clear();
  // At one in 2000 this makes about ten empty commands, so a run without any is very unlikely.
  for (int i = 0; i < 20000; i++) hub_->raiseEvent();
  pumpUntil([this] { return !received_.empty(); }, 500);
  ASSERT_FALSE(received_.empty());
  // The raw bytes are checked because takeCommands() leaves out the empty command, the very thing
  // looked for here.
  EXPECT_EQ(received_.find_first_not_of('|'), std::string::npos) << received_;
}

TEST_F(HubConnectionTest, OwnInfoChangeIsAnnouncedAndReported) {
  vxUser changed("ignored");
  changed.setDescription("new desc");
  // Not connected at all: the call must cope with having nobody to tell.
  hub_->myInfoDidChange(&changed);
  // Connected but not yet accepted: the hub hears of the change only with
  // the "$MyINFO" that follows our "$Hello".
  ASSERT_NO_FATAL_FAILURE(connectHub());
  changed.setDescription("newer desc");
  hub_->myInfoDidChange(&changed);
  EXPECT_EQ(exchange("", 0), Commands{});
  // The whole own info is replaced, not just the description: "Cable", "mail" and 123 from SetUp()
  // are gone, and the values of a vxUser made from a nick alone stand in their place.
  EXPECT_EQ(exchange("$Hello bob|", 3)[2], "$MyINFO $ALL bob newer desc$ $conspeed\x01$email$0$|");
  changed.setDescription("new desc");
  recorder_.events.clear();
  hub_->myInfoDidChange(&changed);
  EXPECT_EQ(exchange("", 1), (Commands{"$MyINFO $ALL bob new desc$ $conspeed\x01$email$0$|"}));
  // Once logged in, the change goes to the hub and is also reported to the handler. The nick stays
  // "bob" although the new info carries "ignored".
  EXPECT_EQ(recorder_.events, (Commands{"info bob new desc"}));
  vxUser* own = hub_->getOwnUser();
  EXPECT_STREQ(own->getNick(), "bob");
  // getOwnUser() hands out an object the caller has to delete.
  delete own;
}

// ---- feature negotiation ----

TEST_F(HubConnectionTest, OnlyAnExtendedLockGetsOurFeaturesBeforeTheKey) {
  struct Case {
    const char* lock;
    bool extended;
  };
  // The prefix must stand at the very start and in capitals. What follows it is free, and the key
  // is still made from the whole lock, prefix included.
  const Case cases[] = {
      {"EXTENDEDPROTOCOLabc", true},  {"EXTENDEDPROTOCOL_hub_Pk", true}, {"abc", false},
      {"extendedprotocolabc", false}, {"xEXTENDEDPROTOCOL", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    ASSERT_NO_FATAL_FAILURE(connectHub());
    Commands expected;
    if (c.extended) expected.push_back("$Supports NoGetINFO NoHello UserIP2 TTHSearch|");
    expected.push_back("$Key " + keyOf(c.lock) + "|");
    expected.push_back("$ValidateNick bob|");
    EXPECT_EQ(exchange(std::string("$Lock ") + c.lock + " Pk=somehub|", expected.size()), expected);
    hub_->disconnect();
    close(peerFd_);
    close(listenFd_);
    // Each round opens a new pair of sockets. Without the reset a failure in the next connectHub()
    // would make TearDown() close the old numbers again.
    peerFd_ = listenFd_ = -1;
    received_.clear();
  }
}

TEST_F(HubConnectionTest, HubFeaturesAreReadWordByWordAndLastForTheConnection) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  // Near misses: a longer word, a word with something in front and a shortened one. A plain
  // substring search would accept the first two.
  exchange("$Supports NoGetINFOs XNoHello UserIP|", 0);
  EXPECT_FALSE(hub_->hubSupports(vxHubConnection::featureNoGetINFO));
  EXPECT_FALSE(hub_->hubSupports(vxHubConnection::featureNoHello));
  EXPECT_FALSE(hub_->hubSupports(vxHubConnection::featureUserIP2));
  EXPECT_EQ(exchange("$Hello alice|", 1), (Commands{"$GetINFO alice bob|"}));

  // Unknown words among the known ones are skipped and do not stop the reading.
  exchange("$Supports OpPlus NoGetINFO NoHello UserIP2 BotINFO|", 0);
  EXPECT_TRUE(hub_->hubSupports(vxHubConnection::featureNoGetINFO));
  EXPECT_TRUE(hub_->hubSupports(vxHubConnection::featureNoHello));
  EXPECT_TRUE(hub_->hubSupports(vxHubConnection::featureUserIP2));
  // The next connection starts without them.
  hub_->connect("127.0.0.1", static_cast<unsigned short>(hubPort_));
  EXPECT_FALSE(hub_->hubSupports(vxHubConnection::featureNoGetINFO));
}

// With NoGetINFO and NoHello the hub sends every user's $MyINFO by itself,
// and a newcomer shows up as nothing but its $MyINFO.
TEST_F(HubConnectionTest, NoHelloArrivalsJoinOnTheirFirstInfoAndNoGetINFOIsSent) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  EXPECT_TRUE(exchange("$Supports NoGetINFO NoHello|", 0).empty());
  EXPECT_TRUE(exchange(nickList(5, "bob"), 0).empty());
  EXPECT_TRUE(exchange("$Hello alice|", 0).empty());
  // An explicit request is held back too. Had it been sent, it would turn up in the exchange
  // below, which must be empty.
  hub_->sendGetInfo("alice");
  recorder_.events.clear();
  EXPECT_TRUE(exchange("$MyINFO $ALL carol shares music$ $DSL\x01$c@x$2048$|"
                       "$MyINFO $ALL carol shares more$ $DSL\x01$c@x$4096$|",
                       0)
                  .empty());
  EXPECT_TRUE(hub_->isOnline("carol"));
  // Seven users: bob and u1 to u4 from the list, alice from her "$Hello" and carol from her first
  // "$MyINFO". Her second one changes the entry and adds nobody.
  EXPECT_EQ(recorder_.events,
            (Commands{"users 7", "info carol shares music", "info carol shares more"}));
  vxUser* carol = static_cast<vxUser*>(hub_->getUsers()->get("carol"));
  EXPECT_EQ(carol->getSharedBytes(), 4096);
}

TEST_F(HubConnectionTest, OurUserIPIsTheActiveAddressUnlessOneIsSet) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  ASSERT_NO_FATAL_FAILURE(setActive(true));
  vxPrefs->setString(vxSettings::DownloadIP, "Default");
  std::string port = std::to_string(peers_->listenPort());
  struct Case {
    const char* userIP;  // what the hub says, "" for nothing
    const char* downloadIP;
    const char* address;  // what our $ConnectToMe carries
  };
  const Case cases[] = {
      {"", "Default", "127.0.0.1"},
      // Only our own entry counts, and only a dotted quad.
      {"bobby 192.0.2.1$$alice 192.0.2.2$$", "Default", "127.0.0.1"},
      {"bob not.an.address", "Default", "127.0.0.1"},
      {"alice 192.0.2.2$$bob 198.51.100.9$$", "Default", "198.51.100.9"},
      {"bob 203.0.113.5", "Default", "203.0.113.5"},
      {"", "192.0.2.7", "192.0.2.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userIP);
    vxPrefs->setString(vxSettings::DownloadIP, c.downloadIP);
    if (c.userIP[0] != '\0') exchange(std::string("$UserIP ") + c.userIP + "|", 0);
    hub_->requestConnection("alice");
    EXPECT_EQ(exchange("", 1),
              (Commands{std::string("$ConnectToMe alice ") + c.address + ":" + port + "|"}));
  }
  ASSERT_STREQ(hub_->getReportedAddress(), "203.0.113.5");
  // As with the features, a new connect() forgets the reported address at once.
  hub_->connect("127.0.0.1", static_cast<unsigned short>(hubPort_));
  EXPECT_EQ(hub_->getReportedAddress(), nullptr);
}

TEST_F(HubConnectionTest, CommandsWeDoNotKnowNeverEndTheConnection) {
  ASSERT_NO_FATAL_FAILURE(connectHub());
  EXPECT_EQ(exchange("$Lock EXTENDEDPROTOCOLxyz Pk=x|", 3).size(), 3u);
  // Sent before login, and some without the arguments they normally carry. The bar in the menu
  // command is written as &#124;, so it does not end the command early.
  EXPECT_TRUE(exchange("$Supports|$HubTopic Welcome all|$UserCommand 1 3 Menu\\Item$<%[mynick]> "
                       "+rules&#124;|$UserIP |"
                       "$HubINFO a$b$c|$ZOn|$UserIP bob|$Supports  |",
                       0)
                  .empty());
  EXPECT_TRUE(hub_->isConnected());
  EXPECT_EQ(exchange("$Hello bob|", 3).size(), 3u);
  EXPECT_TRUE(recorder_.events.size() == 1 && recorder_.events[0] == "users 1");
}

// ---- hub notices and redirects ----

TEST_F(HubConnectionTest, FullHubAndWrongPasswordAreToldAndThePasswordAskedAgain) {
  ASSERT_NO_FATAL_FAILURE(connectHub());
  recorder_.password = "first";
  ASSERT_EQ(exchange("$GetPass|", 1), (Commands{"$MyPass first|"}));
  // Changed before "$BadPass" because the recorder answers from inside the callback: the second
  // request is met with the new password at once.
  recorder_.password = "second";
  EXPECT_EQ(exchange("$BadPass|", 1), (Commands{"$MyPass second|"}));
  EXPECT_TRUE(exchange("$HubIsFull|", 0).empty());
  EXPECT_EQ(recorder_.events, (Commands{"pass ", "notice The hub refused the password", "pass ",
                                        "notice The hub is full"}));
  EXPECT_TRUE(hub_->isConnected());
}

// The move order opens the new address on the same connection; a second one
// within the interval is a loop and is refused, as is every one while the
// setting is off.
TEST_F(HubConnectionTest, ForceMoveIsFollowedOnceAndALoopIsRefused) {
  ASSERT_NO_FATAL_FAILURE(connectHub());
  int otherListenFd = -1;
  int otherPort = listenOnLoopback(&otherListenFd);
  ASSERT_GT(otherPort, 0);
  std::string target = "127.0.0.1:" + std::to_string(otherPort);
  EXPECT_FALSE(hub_->redirectLoopSeen());
  sendToClient("$ForceMove vxhub://" + target + "/|");
  ASSERT_TRUE(pumpUntil([this] { return hub_->isConnected(); }));
  int movedFd = accept(otherListenFd, nullptr, nullptr);
  EXPECT_GE(movedFd, 0);
  close(otherListenFd);
  close(peerFd_);
  // The accepted socket takes the old one's place so that exchange() talks over the new
  // connection. The non-blocking flag has to be set again, since the old socket's setting does not
  // carry over.
  peerFd_ = movedFd;
  if (peerFd_ >= 0) {
    ASSERT_EQ(fcntl(peerFd_, F_SETFL, O_NONBLOCK), 0);
  }
  ASSERT_EQ(recorder_.events.size(), 3u);
  EXPECT_EQ(recorder_.events[0], "notice Redirected to " + target);
  EXPECT_EQ(recorder_.events[1], "disconnected");
  EXPECT_EQ(recorder_.events[2], "connected");
  EXPECT_FALSE(hub_->redirectLoopSeen());
  EXPECT_EQ(recorder_.redirectTargets, (Commands{target}));
  // The target is held only while the move is under way.
  EXPECT_EQ(hub_->getRedirectTarget(), nullptr);

  recorder_.events.clear();
  // This order comes right after the first move, inside the 30 s interval. The client stays where
  // it is, and the refusal is remembered in redirectLoopSeen().
  EXPECT_TRUE(exchange("$ForceMove 127.0.0.1:1|", 0).empty());
  EXPECT_TRUE(hub_->isConnected());
  EXPECT_TRUE(hub_->redirectLoopSeen());
  EXPECT_EQ(recorder_.events, (Commands{"notice Not redirected to 127.0.0.1:1: redirected less "
                                        "than 30 s ago"}));

  recorder_.events.clear();
  // With the setting off the notice has a different text: the order is reported as not followed,
  // without mention of the interval.
  vxPrefs->setBool(vxSettings::FollowHubRedirects, false);
  EXPECT_TRUE(exchange("$ForceMove 127.0.0.1:1|", 0).empty());
  EXPECT_TRUE(hub_->isConnected());
  EXPECT_EQ(recorder_.events, (Commands{"notice The hub redirects to 127.0.0.1:1 (not followed)"}));
}

// ---- client tag ----

TEST_F(HubConnectionTest, ClientTagEndsTheDescriptionOnlyWhenSwitchedOn) {
  struct Case {
    bool tag;
    bool active;
    int slots;
    bool password;
    const char* description;
  };
  // M is A or P for the mode, S the upload slots, and H counts hubs as normal/registered/operator.
  // Having sent a password moves this hub from the first count to the second, 1/0/0 to 0/1/0.
  const Case cases[] = {
      {false, true, 3, false, "desc"},
      {true, false, 3, false, "desc<Vexlin V:0.1,M:P,H:1/0/0,S:3>"},
      {true, true, 0, false, "desc<Vexlin V:0.1,M:A,H:1/0/0,S:0>"},
      {true, false, 2, true, "desc<Vexlin V:0.1,M:P,H:0/1/0,S:2>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    vxPrefs->setBool(vxSettings::NetClientTag, c.tag);
    // Written before setActive(), whose settingsChanged() lets the peer manager take over the new
    // slot count along with the mode.
    vxPrefs->setInt(vxSettings::vxMaxUploads, c.slots);
    ASSERT_NO_FATAL_FAILURE(setActive(c.active));
    ASSERT_NO_FATAL_FAILURE(connectHub());
    if (c.password) {
      exchange("$GetPass|", 0);
      // The recorder has no password set here, so the request alone sends nothing and the answer
      // is given by hand.
      hub_->enteredPassword("pw");
      ASSERT_EQ(exchange("", 1), (Commands{"$MyPass pw|"}));
    }
    Commands login = exchange("$Hello bob|", 3);
    ASSERT_EQ(login.size(), 3u);
    EXPECT_EQ(login[2],
              std::string("$MyINFO $ALL bob ") + c.description + "$ $Cable\x01$mail$123$|");
    EXPECT_EQ(vxHubCounts::count(c.password ? vxHubCounts::registered : vxHubCounts::normal), 1);
    // Becoming an operator changes the tag, so it is announced again.
    Commands op = exchange("$LogedIn bob|", c.tag ? 1 : 0);
    if (c.tag) {
      std::string again = c.description;
      // Both forms are 7 characters long. The hub moves from its former count to the operator
      // count, so "H:1/0/0" becomes "H:0/0/1" and the rest of the tag stays.
      again.replace(again.find(c.password ? "H:0/1/0" : "H:1/0/0"), 7, "H:0/0/1");
      EXPECT_EQ(op, (Commands{"$MyINFO $ALL bob " + again + "$ $Cable\x01$mail$123$|"}));
    } else {
      EXPECT_TRUE(op.empty());
    }
    hub_->disconnect();
    // The counts are shared by all connections. One left behind here would show up in the next
    // row's tag.
    for (auto status : {vxHubCounts::normal, vxHubCounts::registered, vxHubCounts::hubOperator})
      EXPECT_EQ(vxHubCounts::count(status), 0);
    close(peerFd_);
    close(listenFd_);
    peerFd_ = listenFd_ = -1;
    received_.clear();
  }
}

// A hub whose encoding nobody chose is read as Windows-1252 until its own
// text decides: the first "$HubName", chat or private line with a byte
// above 0x7F switches to UTF-8 when it all is valid UTF-8, and pins
// Windows-1252 when any of it is not. A person's choice always wins, and
// only the hub's first lines count.
TEST_F(HubConnectionTest, AnUnchosenEncodingFollowsTheHubsFirstHighBytes) {
  const std::string notice = "notice This hub's text is UTF-8; showing it as UTF-8.";
  std::string asciiLines;
  // Just enough plain chat lines to use up the detection window, so the line that follows them
  // comes too late.
  for (int i = 0; i < vxHubConnection::kEncodingDetectionLines; i++) asciiLines += "<x> hi|";
  struct Case {
    const char* name;
    vxTextEncoding chosen;
    std::string hubText;
    std::vector<std::string> lastEvents;
    vxTextEncoding inUse;
  };
  // Events carry Windows-1252 text whatever the hub uses: the UTF-8 bytes C3 A9 arrive as E9 and
  // E2 82 AC as 80. When Windows-1252 is in use, the bytes pass unchanged, so C3 A4 stays two
  // characters.
  const Case cases[] = {
      {"UTF-8 hub name and chat",
       vxTextEncoding::automatic,
       "$HubName Caf\xC3\xA9|<carol> \xC3\xA4\xC3\xB6|",
       {notice, "name Caf\xE9", "chat <carol> \xE4\xF6"},
       vxTextEncoding::utf8},
      {"Windows-1252 chat, then a line that would be UTF-8",
       vxTextEncoding::automatic,
       "<carol> \xE4\xF6|<carol> \xC3\xA4|",
       {"chat <carol> \xE4\xF6", "chat <carol> \xC3\xA4"},
       vxTextEncoding::windows1252},
      {"a private line decides",
       vxTextEncoding::automatic,
       "$To: bob From: carol $<carol> \xE2\x82\xAC|",
       {notice, "private bob carol <carol> \x80"},
       vxTextEncoding::utf8},
      {"a user's info does not decide",
       vxTextEncoding::automatic,
       "$MyINFO $ALL carol d\xC3\xA9j\xC3\xA0$ $Cable\x01$$0$|<carol> \xE4|",
       {"info carol d\xC3\xA9j\xC3\xA0", "chat <carol> \xE4"},
       vxTextEncoding::windows1252},
      {"too late to decide",
       vxTextEncoding::automatic,
       asciiLines + "<carol> \xC3\xA4|",
       {"chat <x> hi", "chat <carol> \xC3\xA4"},
       vxTextEncoding::windows1252},
      {"Windows-1252 chosen",
       vxTextEncoding::windows1252,
       "$HubName Caf\xC3\xA9|<carol> \xC3\xA4|",
       {"name Caf\xC3\xA9", "chat <carol> \xC3\xA4"},
       vxTextEncoding::windows1252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub_->disconnect();
    if (peerFd_ >= 0) close(peerFd_);
    if (listenFd_ >= 0) close(listenFd_);
    peerFd_ = listenFd_ = -1;
    // Chosen while disconnected and before the login, so each row starts its own detection and
    // takes nothing from the row before.
    hub_->setTextEncoding(c.chosen);
    ASSERT_NO_FATAL_FAILURE(logIn());
    size_t count = c.lastEvents.size();
    exchange(c.hubText, 0);
    pumpUntil([&] { return recorder_.events.size() >= count; });
    ASSERT_GE(recorder_.events.size(), count);
    // Only the tail is compared, because other events such as the detection window's chat lines
    // may come before it.
    std::vector<std::string> last(recorder_.events.end() - static_cast<long>(count),
                                  recorder_.events.end());
    EXPECT_EQ(last, c.lastEvents);
    // The notice must appear once on a switch to UTF-8, even when more high bytes follow, and not
    // at all otherwise.
    EXPECT_EQ(std::count(recorder_.events.begin(), recorder_.events.end(), notice),
              c.inUse == vxTextEncoding::utf8 ? 1 : 0);
    EXPECT_EQ(hub_->getTextEncoding(), c.inUse);
    received_.clear();
  }
  // Once the hub's text is UTF-8, so is ours.
  hub_->disconnect();
  close(peerFd_);
  close(listenFd_);
  peerFd_ = listenFd_ = -1;
  hub_->setTextEncoding(vxTextEncoding::automatic);
  ASSERT_NO_FATAL_FAILURE(logIn());
  exchange("<carol> \xC3\xA4|", 0);
  // The text is handed over in Windows-1252, where E4 is one character, and must leave as the
  // UTF-8 bytes C3 A4.
  hub_->sendChat("\xE4");
  pumpUntil([&] { return received_.find("<bob> ") != std::string::npos; });
  EXPECT_NE(received_.find("<bob> \xC3\xA4|"), std::string::npos) << received_;
}

}  // namespace
