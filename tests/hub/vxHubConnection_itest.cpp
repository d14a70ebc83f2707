// Hub connections logging into the real vexlin-testhub over loopback: the
// login with refused nicks and passwords, users seeing each other, chat,
// private messages, connection requests and an operator's kick. A RawClient
// plays the other side where the exact relayed text matters.
#include "vxHubConnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LoopbackPort.h"
#include "RawClient.h"
#include "RecordingHubHandler.h"
#include "ScratchHome.h"
#include "kovAlloc.h"
#include "kovHashTable.h"
#include "vxUserTable.h"
#include "kovLinkedList.h"
#include "kovPreferences.h"
#include "ScratchFolder.h"
#include "kovSocket.h"
#include "kovTlsContext.h"
#include "vxCertificate.h"
#include "vxEncryptionPolicy.h"
#include "vxFolders.h"
#include "vxLockToKey.h"
#include "vxMessage.h"
#include "vxPeerManager.h"
#include "vxPollRunLoop.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kHubBinary = std::string(VEXLIN_BINARY_DIR) + "/vexlin-testhub";

// One client: the recording handler with a hub connection of its own.
class Client : public RecordingHubHandler {
 public:
  Client(const char* nick, const char* description, vxPeerManager* peers) {
    vxUser own(nick);
    own.setDescription(description);
    own.setConnectionType("LAN(T1)");
    own.setEmail("");
    own.setSharedBytes(1000);
    hub = new vxHubConnection(this, &own, peers);
    connection = hub;
  }
  ~Client() {
    hub->disconnect();
    delete hub;
  }

  void disconnected() override {
    RecordingHubHandler::disconnected();
    const char* reason = hub->getDropReason();
    dropReason = reason != nullptr ? reason : "";
  }

  // Logged in: the hub has greeted us by our (possibly lengthened) nick.
  bool loggedIn() const { return hub->isConnected() && hub->isOnline(hub->getNick()); }

  vxHubConnection* hub;
  // The reason the hub connection gave for its last disconnect.
  std::string dropReason;
};

// A hub that accepts one connection and sends only its lock: it never lets
// anybody in.
class SilentHub {
 public:
  SilentHub() {
    listener = openLoopbackPort(1, &port);
    EXPECT_GE(listener, 0);
  }
  ~SilentHub() {
    if (peer >= 0) close(peer);
    close(listener);
  }
  // Accepts and sends the lock once the client has connected; with no
  // lock, the hub says nothing at all.
  void poll(const char* lock = "$Lock SILENT Pk=x|") {
    pollfd ready{listener, POLLIN, 0};
    if (peer >= 0 || ::poll(&ready, 1, 0) != 1) return;
    peer = accept(listener, nullptr, nullptr);
    if (lock == nullptr) return;
    EXPECT_EQ(send(peer, lock, strlen(lock), MSG_NOSIGNAL), static_cast<ssize_t>(strlen(lock)));
  }
  // Appends what the client has sent so far, without waiting.
  void readInto(std::string& received) {
    char chunk[512];
    ssize_t got = recv(peer, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) received.append(chunk, static_cast<size_t>(got));
  }
  int listener = -1;
  int peer = -1;
  unsigned short port = 0;
};

class HubConnectionITest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.enter("vxHubConnection_itest"));
    dir_ = home_.path();
    vxPrefs = new kovPreferences((dir_ + "/settings").c_str(), nullptr);
    vxPrefs->setBool(vxSettings::ActiveMode, false);
  }

  void TearDown() override {
    clients_.clear();
    delete peers_;
    hub_.stop();
    delete vxPrefs;
    vxPrefs = nullptr;
    home_.leave();
  }

  bool startHub(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "0", "--name", "Loop Hub"});
    if (!hub_.start(kHubBinary, args)) return false;
    std::string line;
    if (!hub_.waitForLine("listening on 127.0.0.1:", line, 10000)) return false;
    port_ = std::stoi(line.substr(line.rfind(':') + 1));
    return true;
  }

  Client* addClient(const char* nick, const char* description = "hello") {
    clients_.push_back(std::make_unique<Client>(nick, description, peers_));
    Client* client = clients_.back().get();
    client->hub->connect("127.0.0.1", static_cast<unsigned short>(port_));
    return client;
  }

  // Polls every client (and the peer manager) until done() holds, for at
  // most timeoutMs.
  bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      for (auto& client : clients_) client->hub->raiseEvent();
      if (peers_ != nullptr) peers_->raiseEvent();
      if (done()) return true;
      usleep(1000);
    }
    return done();
  }

  // Polls for a while whatever happens, so that a raw client's commands
  // have been handled.
  void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
  }

  // A raw client logged in as nick, so that the test reads exactly what the
  // hub relays to it.
  void logInRaw(RawClient& raw, const std::string& nick) {
    ASSERT_TRUE(raw.connect(port_));
    std::string lock;
    ASSERT_TRUE(raw.readCommand(lock));
    std::string text = lock.substr(6, lock.find(" Pk=") - 6);
    char* key = lockToKey(text.c_str(), static_cast<int>(text.size()), vxHandshakeConstant);
    ASSERT_TRUE(raw.send(std::string("$Key ") + key + "|$ValidateNick " + nick + "|"));
    kovFree(key);
    std::string command;
    ASSERT_TRUE(raw.waitFor("$Hello " + nick + "|", command));
  }

  // Waits for the raw client's next command that begins with prefix, while
  // the hub connections keep running.
  bool rawWaitFor(RawClient& raw, const std::string& prefix, std::string& command) {
    for (int round = 0; round < 500; round++) {
      pumpFor(5);
      while (raw.hasCommandWithin(0)) {
        if (!raw.readCommand(command, 100)) return false;
        if (command.compare(0, prefix.size(), prefix) == 0) return true;
      }
    }
    return false;
  }

  std::string dir_;
  ScratchHome home_;
  ChildProcess hub_;
  int port_ = 0;
  vxPeerManager* peers_ = nullptr;
  std::vector<std::unique_ptr<Client>> clients_;
};

TEST_F(HubConnectionITest, LogsInAfterARefusedNick) {
  ASSERT_TRUE(startHub({}));
  Client* first = addClient("alice", "first");
  ASSERT_TRUE(pumpUntil([&] { return first->loggedIn(); }));
  Client* second = addClient("alice", "second");
  ASSERT_TRUE(pumpUntil([&] {
    return second->loggedIn() && second->hub->isOnline("alice") && second->saw("info alice first");
  }));
  std::string nick = second->hub->getNick();
  ASSERT_EQ(nick.size(), 6u) << nick;
  EXPECT_EQ(nick.substr(0, 5), "alice");
  EXPECT_EQ(second->events.front(), "connected");
  EXPECT_TRUE(second->saw("name Loop Hub"));
  // Our own $MyINFO comes back through the hub into our own entry.
  ASSERT_TRUE(pumpUntil([&] { return second->saw("info " + nick + " second"); }));
  // The first client learns of the second one and its information.
  ASSERT_TRUE(pumpUntil([&] { return first->saw("info " + nick + " second"); }));
  EXPECT_EQ(first->hub->getUsers()->numItems(), 2);
}

TEST_F(HubConnectionITest, HubThatRefusesEveryNickIsLeft) {
  ASSERT_TRUE(startHub({"--refuse-all-nicks"}));
  Client* client = addClient("bob");
  ASSERT_TRUE(pumpUntil([&] { return client->saw("disconnected"); }));
  EXPECT_EQ(client->events.front(), "connected");
  EXPECT_EQ(strlen(client->hub->getNick()), 3u + 10);  // ten refusals, a digit each
}

TEST_F(HubConnectionITest, PasswordRightWrongAndCancelled) {
  struct Case {
    const char* password;
    bool cancel;
    bool logsIn;
  };
  const Case cases[] = {
      {"open sesame", false, true},
      {"wrong", false, false},
      {"", true, false},
  };
  ASSERT_TRUE(startHub({"--user", "carol:open sesame"}));
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    Client* client = addClient("carol");
    client->password = c.password;
    client->cancelPassword = c.cancel;
    bool done = pumpUntil([&] { return client->loggedIn() || client->saw("disconnected"); });
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done) << c.password;
    EXPECT_TRUE(client->saw("pass Loop Hub")) << c.password;
    EXPECT_EQ(client->loggedIn(), c.logsIn) << c.password;
    if (!c.cancel) {
      EXPECT_EQ(log.find(c.password), std::string::npos) << log;
    }
    // Leave the nick free for the next case.
    clients_.clear();
    pumpFor(100);
  }
}

TEST_F(HubConnectionITest, UsersSeeEachOtherJoinChangeAndLeave) {
  ASSERT_TRUE(startHub({}));
  Client* alice = addClient("alice", "songs");
  ASSERT_TRUE(pumpUntil([&] { return alice->loggedIn(); }));
  Client* bob = addClient("bob", "films");
  ASSERT_TRUE(
      pumpUntil([&] { return alice->saw("info bob films") && bob->saw("info alice songs"); }));
  vxUser changed("x");
  changed.setDescription("more songs");
  changed.setConnectionType("Cable");
  alice->hub->myInfoDidChange(&changed);
  ASSERT_TRUE(pumpUntil([&] { return bob->saw("info alice more songs"); }));
  vxUser* seen = static_cast<vxUser*>(bob->hub->getUsers()->get("alice"));
  EXPECT_STREQ(seen->getConnectionType(), "Cable");
  alice->hub->disconnect();
  ASSERT_TRUE(pumpUntil([&] { return !bob->hub->isOnline("alice"); }));
  EXPECT_EQ(bob->hub->getUsers()->numItems(), 1);
}

TEST_F(HubConnectionITest, ChatAndPrivateMessagesArriveWithTheirTexts) {
  ASSERT_TRUE(startHub({}));
  Client* alice = addClient("alice");
  Client* bob = addClient("bob");
  ASSERT_TRUE(pumpUntil(
      [&] { return alice->loggedIn() && bob->loggedIn() && alice->hub->isOnline("bob"); }));
  alice->hub->sendChat("hello everyone");
  alice->hub->sendPrivateMessage("bob", "just you");
  ASSERT_TRUE(pumpUntil([&] {
    return bob->saw("chat <alice> hello everyone") &&
           bob->saw("private bob alice <alice> just you");
  }));
  // The public line reaches its sender too; the private one does not.
  ASSERT_TRUE(pumpUntil([&] { return alice->saw("chat <alice> hello everyone"); }));
  EXPECT_FALSE(alice->saw("private bob alice <alice> just you"));
}

TEST_F(HubConnectionITest, ConnectionRequestsInPassiveAndActiveMode) {
  ASSERT_TRUE(startHub({}));
  RawClient raw;
  ASSERT_NO_FATAL_FAILURE(logInRaw(raw, "raw"));
  vxUser own("bob");
  peers_ = new vxPeerManager(nullptr, (dir_ + "/queue").c_str(), &own);
  Client* bob = addClient("bob");
  ASSERT_TRUE(pumpUntil([&] { return bob->loggedIn() && bob->hub->isOnline("raw"); }));
  std::string command;

  // Passive: we ask the other side to connect to us in reverse; its
  // reverse request to us is ignored, since neither side could accept.
  bob->hub->requestConnection("raw");
  ASSERT_TRUE(rawWaitFor(raw, "$RevConnectToMe", command));
  EXPECT_EQ(command, "$RevConnectToMe bob raw|");
  ASSERT_TRUE(raw.send("$RevConnectToMe raw bob|"));
  // Bob reads the hub in order: once the private line sent after the
  // request has reached him, so has the request, and any answer to it
  // reaches raw before bob's next request of his own.
  ASSERT_TRUE(raw.send("$To: bob From: raw $<raw> after the request|"));
  ASSERT_TRUE(pumpUntil([&] { return bob->saw("private bob raw <raw> after the request"); }));
  bob->hub->requestConnection("raw");
  do {
    ASSERT_TRUE(rawWaitFor(raw, "$", command));
    EXPECT_NE(command.rfind("$ConnectToMe", 0), 0u) << command;
  } while (command.rfind("$RevConnectToMe", 0) != 0);
  EXPECT_EQ(command, "$RevConnectToMe bob raw|");

  // Active: we give our address and the listener's port.
  vxPrefs->setBool(vxSettings::ActiveMode, true);
  peers_->settingsChanged();
  ASSERT_TRUE(peers_->isActive());
  std::string ours = "127.0.0.1:" + std::to_string(peers_->listenPort());
  bob->hub->requestConnection("raw");
  ASSERT_TRUE(rawWaitFor(raw, "$ConnectToMe", command));
  EXPECT_EQ(command, "$ConnectToMe raw " + ours + "|");
  ASSERT_TRUE(raw.send("$RevConnectToMe raw bob|"));
  ASSERT_TRUE(rawWaitFor(raw, "$ConnectToMe", command));
  EXPECT_EQ(command, "$ConnectToMe raw " + ours + "|");

  // The other side's "$ConnectToMe" makes the peer manager connect to it.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_TRUE(
      raw.send("$ConnectToMe bob 127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "|"));
  pollfd ready{listener, POLLIN, 0};
  bool incoming = pumpUntil([&] { return poll(&ready, 1, 0) == 1; });
  EXPECT_TRUE(incoming);
  if (incoming) {
    int peer = accept(listener, nullptr, nullptr);
    EXPECT_GE(peer, 0);
    if (peer >= 0) close(peer);
  }
  close(listener);
}

// A user whose "$MyINFO" has the TLS bit is asked for TLS with "S" after
// the port; one without it gets today's request; their "S" makes us start
// TLS at once; and while we encrypt always, the plain user is not asked.
TEST_F(HubConnectionITest, ConnectionRequestsAskForTlsOfUsersWhoOfferIt) {
  ScratchFolder certificates;
  ourCertificate = vxCertificate::loadOrCreate((certificates.path() + "/").c_str());
  ASSERT_NE(ourCertificate, nullptr);
  ASSERT_TRUE(startHub({}));
  RawClient tls;
  RawClient plain;
  ASSERT_NO_FATAL_FAILURE(logInRaw(tls, "tlsraw"));
  ASSERT_NO_FATAL_FAILURE(logInRaw(plain, "raw"));
  ASSERT_TRUE(tls.send("$MyINFO $ALL tlsraw x$ $LAN(T1)\x11$$0$|"));
  ASSERT_TRUE(plain.send("$MyINFO $ALL raw x$ $LAN(T1)\x01$$0$|"));
  vxPrefs->setBool(vxSettings::ActiveMode, true);
  vxUser own("bob");
  peers_ = new vxPeerManager(nullptr, (dir_ + "/queue").c_str(), &own);
  Client* bob = addClient("bob");
  vxUser withTls("bob");
  withTls.setStatus(kStatusNormal | kStatusTlsBit);
  ASSERT_TRUE(pumpUntil([&] {
    if (!bob->loggedIn()) return false;
    auto* seen = static_cast<vxUser*>(bob->hub->getUsers()->get("tlsraw"));
    return seen != nullptr && seen->offersTls() && bob->hub->getUsers()->get("raw") != nullptr;
  }));
  bob->hub->myInfoDidChange(&withTls);
  std::string command;
  // The login's "$MyINFO" came first; the changed one carries the bit.
  do {
    ASSERT_TRUE(rawWaitFor(tls, "$MyINFO $ALL bob", command));
  } while (command.find("\x11$") == std::string::npos);

  std::string ours = "127.0.0.1:" + std::to_string(peers_->listenPort());
  bob->hub->requestConnection("tlsraw");
  ASSERT_TRUE(rawWaitFor(tls, "$ConnectToMe", command));
  EXPECT_EQ(command, "$ConnectToMe tlsraw " + ours + "S|");
  bob->hub->requestConnection("raw");
  ASSERT_TRUE(rawWaitFor(plain, "$ConnectToMe", command));
  EXPECT_EQ(command, "$ConnectToMe raw " + ours + "|");

  // Their "S" request: the first bytes at their port are a ClientHello.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_TRUE(
      tls.send("$ConnectToMe bob 127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "S|"));
  pollfd ready{listener, POLLIN, 0};
  ASSERT_TRUE(pumpUntil([&] { return poll(&ready, 1, 0) == 1; }));
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  pollfd readable{peer, POLLIN, 0};
  ASSERT_TRUE(pumpUntil([&] { return poll(&readable, 1, 0) == 1; }));
  unsigned char first = 0;
  EXPECT_EQ(recv(peer, &first, 1, 0), 1);
  EXPECT_EQ(first, 0x16);
  close(peer);
  close(listener);

  // Always: the plain user is not asked; the private line after the
  // request shows that nothing came before it.
  vxPrefs->setString(vxSettings::EncryptTransfers, "always");
  bob->hub->requestConnection("raw");
  bob->hub->sendPrivateMessage("raw", "after");
  ASSERT_TRUE(rawWaitFor(plain, "$", command));
  EXPECT_EQ(command.rfind("$To: raw From: bob", 0), 0u) << command;
  delete ourCertificate;
  ourCertificate = nullptr;
}

TEST_F(HubConnectionITest, OperatorKicksAUser) {
  ASSERT_TRUE(startHub({"--user", "boss:pw", "--op", "boss"}));
  Client* boss = addClient("boss");
  boss->password = "pw";
  Client* alice = addClient("alice");
  ASSERT_TRUE(pumpUntil(
      [&] { return boss->saw("op") && alice->loggedIn() && boss->hub->isOnline("alice"); }));
  EXPECT_TRUE(boss->hub->isOperator());
  EXPECT_FALSE(alice->hub->isOperator());
  boss->hub->kickUser("alice");
  ASSERT_TRUE(pumpUntil([&] { return alice->saw("disconnected"); }));
  EXPECT_TRUE(alice->hub->wasKicked());
  EXPECT_EQ(alice->dropReason, "Kicked from the hub");
  ASSERT_TRUE(pumpUntil([&] { return !boss->hub->isOnline("alice"); }));
  EXPECT_FALSE(alice->saw("not op"));
  boss->hub->disconnect();
  EXPECT_EQ(boss->events.back(), "disconnected");
  EXPECT_EQ(boss->events[boss->events.size() - 2], "not op");
  EXPECT_FALSE(boss->hub->wasKicked());
}

// A hub that goes away after a line that names us, but says no kick, or
// after our own line about a kick, did not kick us.
TEST_F(HubConnectionITest, ACloseWithoutAKickLineIsNoKick) {
  ASSERT_TRUE(startHub({}));
  Client* alice = addClient("alice");
  ASSERT_TRUE(pumpUntil([&] { return alice->loggedIn(); }));
  alice->hub->sendChat("alice kicked the ball");
  ASSERT_TRUE(pumpUntil([&] { return alice->saw("chat <alice> alice kicked the ball"); }));
  hub_.stop();
  ASSERT_TRUE(pumpUntil([&] { return alice->saw("disconnected"); }));
  EXPECT_FALSE(alice->hub->wasKicked());
  EXPECT_EQ(alice->dropReason, "The hub closed the connection");
}

namespace {

// A listener whose accept queue is full: further connects stay pending.
class FullListener {
 public:
  FullListener() {
    listener = openLoopbackPort(0, &port);
    EXPECT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    for (int& filler : fillers) {
      filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    usleep(50 * 1000);
  }
  ~FullListener() {
    for (int filler : fillers) close(filler);
    close(listener);
  }
  int listener = -1;
  int fillers[4] = {-1, -1, -1, -1};
  unsigned short port = 0;
};

}  // namespace

// The reason of a connect that fails is the person's to read: the system's
// words, and a connect that hangs ends as "Timed out".
TEST_F(HubConnectionITest, FailedConnectsSayWhy) {
  FullListener full;
  LoopbackPort refusing;
  ASSERT_GE(refusing.fd(), 0);
  struct Case {
    unsigned short port;
    const char* reason;
  };
  const Case cases[] = {{refusing.port(), "Connection refused"}, {full.port, "Timed out"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    clients_.push_back(std::make_unique<Client>("bob", "hello", nullptr));
    Client* client = clients_.back().get();
    client->hub->setConnectTimeoutMs(300);
    client->hub->connect("127.0.0.1", c.port);
    ASSERT_TRUE(pumpUntil([&] { return client->saw("disconnected"); }));
    EXPECT_FALSE(client->saw("connected"));
    EXPECT_EQ(client->dropReason, c.reason);
    EXPECT_FALSE(client->hub->wasKicked());
    clients_.clear();
  }
}

TEST_F(HubConnectionITest, FloodWithoutBarIsDropped) {
  ASSERT_TRUE(
      startHub({"--flood-without-pipe", std::to_string(vxMessage::maxUnframedBytes + 65536)}));
  testing::internal::CaptureStdout();
  Client* client = addClient("bob");
  bool dropped = pumpUntil([&] { return client->saw("disconnected"); }, 20000);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(dropped);
  EXPECT_NE(log.find("without a \"|\""), std::string::npos) << log;
}

// Every lock of the test hub needs an escape, so only matching letters on
// both sides let a client in.
TEST_F(HubConnectionITest, LogsInOnlyWithTheHubsKeyEscape) {
  struct Case {
    const char* hubEscape;
    const char* setting;
    bool logsIn;
  };
  const Case cases[] = {
      {"ABC", "ABC", true},
      {"ABC", "VXN", false},
      {"VXN", "ABC", false},
      {"VXN", "abc", true},  // not three capitals: our own letters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hubEscape) + " / " + c.setting);
    ASSERT_TRUE(startHub({"--key-escape", c.hubEscape}));
    vxPrefs->setString(vxSettings::NetKeyEscape, c.setting);
    Client* client = addClient("esc");
    ASSERT_TRUE(pumpUntil([&] { return client->loggedIn() || client->saw("disconnected"); }));
    EXPECT_EQ(client->loggedIn(), c.logsIn);
    clients_.clear();
    hub_.stop();
  }
}

TEST_F(HubConnectionITest, ExtendedLoginMeetsTheTestHubsFeatures) {
  ASSERT_TRUE(startHub({"--extended", "--fake-users", "2"}));
  Client* alice = addClient("alice", "songs");
  // Nobody asks for the listed-only users' infos: the hub sends them.
  ASSERT_TRUE(pumpUntil([&] {
    return alice->saw("info fake00001 listed only") && alice->saw("info fake00002 listed only");
  }));
  EXPECT_TRUE(alice->hub->hubSupports(vxHubConnection::featureNoGetINFO));
  EXPECT_TRUE(alice->hub->hubSupports(vxHubConnection::featureNoHello));
  EXPECT_TRUE(alice->hub->hubSupports(vxHubConnection::featureUserIP2));
  EXPECT_STREQ(alice->hub->getReportedAddress(), "127.0.0.1");
  // A plain client's arrival reaches alice as its $MyINFO alone.
  RawClient raw;
  ASSERT_NO_FATAL_FAILURE(logInRaw(raw, "raw"));
  ASSERT_TRUE(raw.send("$MyINFO $ALL raw plain$ $DSL\x01$$5$|"));
  ASSERT_TRUE(pumpUntil([&] { return alice->saw("info raw plain"); }));
  EXPECT_TRUE(alice->hub->isOnline("raw"));
  // And a plain client asking for alice's info gets it as she sent it.
  ASSERT_TRUE(raw.send("$GetINFO alice raw|"));
  std::string command;
  ASSERT_TRUE(rawWaitFor(raw, "$MyINFO $ALL alice", command));
  EXPECT_EQ(command, "$MyINFO $ALL alice songs$ $LAN(T1)\x01$$1000$|");
}

// The client tag counts every hub this program is logged into, as it is
// when the $MyINFO goes out.
TEST_F(HubConnectionITest, ClientTagCountsTheHubsLoggedIntoNow) {
  ASSERT_TRUE(startHub({}));
  vxPrefs->setBool(vxSettings::NetClientTag, true);
  vxPrefs->setInt(vxSettings::vxMaxUploads, 3);
  RawClient raw;
  ASSERT_NO_FATAL_FAILURE(logInRaw(raw, "raw"));
  Client* alice = addClient("alice", "songs");
  std::string command;
  ASSERT_TRUE(rawWaitFor(raw, "$MyINFO $ALL alice", command));
  EXPECT_EQ(command,
            "$MyINFO $ALL alice songs<Vexlin V:0.1,M:P,H:1/0/0,S:3>$ $LAN(T1)\x01$$1000$|");
  ASSERT_TRUE(pumpUntil([&] { return alice->loggedIn(); }));
  addClient("bob", "films");
  ASSERT_TRUE(rawWaitFor(raw, "$MyINFO $ALL bob", command));
  EXPECT_EQ(command, "$MyINFO $ALL bob films<Vexlin V:0.1,M:P,H:2/0/0,S:3>$ $LAN(T1)\x01$$1000$|");
}

}  // namespace

// A host name in a connection request would block the program in the
// resolver; only dotted quads with a port in range are dialled.
TEST_F(HubConnectionITest, ConnectionRequestsToHostNamesAreRefused) {
  ASSERT_TRUE(startHub({}));
  RawClient raw;
  ASSERT_NO_FATAL_FAILURE(logInRaw(raw, "raw"));
  vxUser own("bob");
  peers_ = new vxPeerManager(nullptr, (dir_ + "/queue").c_str(), &own);
  Client* bob = addClient("bob");
  ASSERT_TRUE(pumpUntil([&] { return bob->loggedIn() && bob->hub->isOnline("raw"); }));
  SilentHub target;
  std::string port = std::to_string(target.port);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(raw.send("$ConnectToMe bob localhost:" + port + "|$ConnectToMe bob 127.0.0.1:" +
                       port + "999999|$ConnectToMe bob 127.1:" + port + "|"));
  pumpFor(300);
  std::string log = testing::internal::GetCapturedStdout();
  pollfd ready{target.listener, POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 0), 0) << "a refused address was dialled";
  EXPECT_NE(log.find("Refusing a \"$ConnectToMe\" to localhost:"), std::string::npos) << log;
  EXPECT_TRUE(bob->loggedIn());
}

TEST_F(HubConnectionITest, LoginThatNeverReachesHelloIsDropped) {
  SilentHub silent;
  clients_.push_back(std::make_unique<Client>("bob", "hello", nullptr));
  Client* client = clients_.back().get();
  client->hub->setLoginTimeoutMs(300);
  client->hub->connect("127.0.0.1", silent.port);
  ASSERT_TRUE(pumpUntil([&] {
    silent.poll();
    return client->saw("disconnected");
  }));
  EXPECT_TRUE(client->saw("connected"));
  EXPECT_EQ(client->dropReason, "The hub did not finish the login within 60 s");
  EXPECT_EQ(client->hub->getDropReason(), nullptr);
}

// A hub of the newer protocol waits for the client to speak first: one that
// has sent nothing by the deadline is dropped with a reason that says so,
// and is not one to reconnect to. Polled on demand, the deadline has a
// timer of its own.
TEST_F(HubConnectionITest, AHubThatSendsNothingIsDroppedAndNotRetried) {
  SilentHub silent;
  vxPollRunLoop loop;
  loop.watchDescriptor(silent.listener, vxRunLoop::kReadable, [&](int) { silent.poll(nullptr); });
  clients_.push_back(std::make_unique<Client>("bob", "hello", nullptr));
  Client* client = clients_.back().get();
  client->hub->setRunLoop(&loop);
  client->hub->pollOnDemand([&] { client->hub->raiseEvent(); });
  client->hub->setSilenceTimeoutMs(300);
  client->hub->connect("127.0.0.1", silent.port);
  for (int round = 0; round < 100 && !client->saw("disconnected"); ++round)
    loop.processEvents(1000);
  EXPECT_TRUE(client->saw("connected"));
  EXPECT_EQ(client->dropReason, "The hub sent nothing; is this a hub of the newer protocol?");
  EXPECT_TRUE(client->hub->wasSilent());
  EXPECT_FALSE(client->hub->mayReconnectAfterDrop());
  client->hub->pollOnDemand(nullptr);
}

// One byte is enough to tell a hub that speaks from a silent one.
TEST_F(HubConnectionITest, AHubThatSentItsLockIsNotSilent) {
  SilentHub silent;
  clients_.push_back(std::make_unique<Client>("bob", "hello", nullptr));
  Client* client = clients_.back().get();
  client->hub->setSilenceTimeoutMs(100);
  client->hub->setLoginTimeoutMs(600);
  client->hub->connect("127.0.0.1", silent.port);
  ASSERT_TRUE(pumpUntil([&] {
    silent.poll();
    return client->saw("disconnected");
  }));
  EXPECT_EQ(client->dropReason, "The hub did not finish the login within 60 s");
  EXPECT_FALSE(client->hub->wasSilent());
  EXPECT_TRUE(client->hub->mayReconnectAfterDrop());
}

// The hub side of a TLS connection: it only notes the end of the handshake.
struct TlsHubSide : kovSocket::kovSocketEH {
  void dataReceived(kovSocket*, const char*, int) override {}
  void connectionRequest(kovSocket*, int) override {}
  void dataSent(kovSocket*, int, int) override {}
  void connected(kovSocket*) override {}
  void closed(kovSocket*) override {}
  void socketError(kovSocket*, int, const char*) override {}
  void tlsEstablished(kovSocket*) override { established = true; }
  bool established = false;
};

// An encrypted hub says nothing before its handshake is done: the silence
// deadline counts from the end of the handshake, and the hub is reached
// (connected) only then.
TEST_F(HubConnectionITest, AnEncryptedHubsSilenceCountsFromTheEndOfItsHandshake) {
  vxCertificate* certificate = vxCertificate::loadOrCreate((dir_ + "/").c_str());
  ASSERT_NE(certificate, nullptr);
  kovTlsContext context(certificate->certificatePem(), certificate->keyPem());
  delete certificate;
  SilentHub silent;
  clients_.push_back(std::make_unique<Client>("bob", "hello", nullptr));
  Client* client = clients_.back().get();
  client->hub->setSilenceTimeoutMs(300);
  client->hub->connect("127.0.0.1", silent.port, true);
  ASSERT_TRUE(pumpUntil([&] {
    silent.poll(nullptr);
    return silent.peer >= 0;
  }));
  // Longer than the deadline before the hub even begins its handshake.
  pumpFor(600);
  EXPECT_FALSE(client->saw("connected"));
  EXPECT_FALSE(client->saw("disconnected"));
  TlsHubSide side;
  kovSocket hub(&side, silent.peer);
  silent.peer = -1;
  ASSERT_EQ(hub.startTlsServer(&context), 0);
  ASSERT_TRUE(pumpUntil([&] {
    hub.raiseEvent();
    return side.established && client->saw("connected");
  }));
  EXPECT_FALSE(client->saw("disconnected"));
  EXPECT_STRNE(client->hub->hubKeyprint(), "");
  ASSERT_TRUE(pumpUntil([&] {
    hub.raiseEvent();
    return client->saw("disconnected");
  }));
  EXPECT_TRUE(client->hub->wasSilent());
}

// With a run loop, a hub name is looked up without stopping the loop; a
// name that cannot be found drops the connection with the reason.
TEST_F(HubConnectionITest, HubNamesAreLookedUpOnTheRunLoop) {
  ASSERT_TRUE(startHub({}));
  struct Case {
    const char* host;
    bool logsIn;
    const char* reason;
  };
  const Case cases[] = {
      {"localhost", true, ""},
      {"no-such-hub.invalid", false, "Could not resolve host name no-such-hub.invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    vxPollRunLoop loop;
    Client* client = addClient("carl");
    client->hub->disconnect();
    client->hub->setRunLoop(&loop);
    client->hub->connect(c.host, static_cast<unsigned short>(port_));
    int ticks = 0;
    loop.addRepeatingTimer(5, [&] {
      client->hub->raiseEvent();
      if (client->loggedIn() || client->dropReason != "" || ++ticks > 2000) loop.stop();
    });
    loop.run();
    EXPECT_EQ(client->loggedIn(), c.logsIn);
    EXPECT_EQ(client->dropReason, c.reason);
    clients_.clear();
  }
}

// Polled on demand, a hub connection wakes the loop only when the hub
// speaks: an idle session costs no poll (a keep-alive, drawn at random,
// might come), a line from the hub brings one, and a second line within
// kPollMs waits for its turn without the ready socket waking the loop
// meanwhile, while a line of ours is not held back for the next poll. Once
// disconnected, nothing of it is left on the loop.
TEST_F(HubConnectionITest, PolledOnDemandASessionWakesOnlyWhenTheHubSpeaks) {
  ASSERT_TRUE(startHub({}));
  vxPollRunLoop loop;
  clients_.push_back(std::make_unique<Client>("bob", "hello", nullptr));
  Client* client = clients_.back().get();
  client->hub->setRunLoop(&loop);
  int polls = 0;
  client->hub->pollOnDemand([&] {
    ++polls;
    client->hub->raiseEvent();
  });
  client->hub->connect("127.0.0.1", static_cast<unsigned short>(port_));
  auto runUntil = [&](const std::function<bool()>& done) {
    for (int round = 0; round < 200 && !done(); ++round) loop.processEvents(100);
    return done();
  };
  ASSERT_TRUE(runUntil([&] { return client->loggedIn(); }));
  // The rest of the login (our info, the nick list) settles first.
  for (int round = 0, seen = -1; round < 50 && seen != polls; ++round) {
    seen = polls;
    for (int wait = 0; wait < 3; ++wait) loop.processEvents(100);
  }

  int pollsBefore = polls;
  for (int round = 0; round < 10; ++round) loop.processEvents(100);
  EXPECT_LE(polls - pollsBefore, 1) << "an idle session was polled";

  RawClient dave;
  ASSERT_NO_FATAL_FAILURE(logInRaw(dave, "dave"));
  ASSERT_TRUE(dave.send("<dave> one|"));
  ASSERT_TRUE(runUntil([&] { return client->saw("chat <dave> one"); }));
  pollsBefore = polls;
  int64_t wakeupsBefore = loop.wakeups();
  ASSERT_TRUE(dave.send("<dave> two|"));
  ASSERT_TRUE(runUntil([&] { return client->saw("chat <dave> two"); }));
  EXPECT_LE(polls - pollsBefore, 2);
  EXPECT_LE(loop.wakeups() - wakeupsBefore, 4) << "the ready socket woke the loop while it waited";

  // What we send between polls goes out at once, even right after a poll:
  // dave has it while the loop stands still.
  client->hub->sendChat("at once");
  std::string relayed;
  EXPECT_TRUE(dave.waitFor("<bob> at once", relayed));

  client->hub->disconnect();
  EXPECT_EQ(loop.watchCount(), 0);
  EXPECT_EQ(loop.timerCount(), 0);
}

// The login deadline has a timer of its own: a hub that stops talking after
// its lock is left without anything polling the connection in between.
TEST_F(HubConnectionITest, PolledOnDemandALoginThatNeverEndsIsDroppedByItsDeadline) {
  SilentHub silent;
  vxPollRunLoop loop;
  loop.watchDescriptor(silent.listener, vxRunLoop::kReadable, [&](int) { silent.poll(); });
  clients_.push_back(std::make_unique<Client>("bob", "hello", nullptr));
  Client* client = clients_.back().get();
  client->hub->setRunLoop(&loop);
  int polls = 0;
  client->hub->pollOnDemand([&] {
    ++polls;
    client->hub->raiseEvent();
  });
  client->hub->setLoginTimeoutMs(300);
  client->hub->connect("127.0.0.1", silent.port);
  for (int round = 0; round < 100 && !client->saw("disconnected"); ++round)
    loop.processEvents(1000);
  EXPECT_TRUE(client->saw("connected"));
  EXPECT_EQ(client->dropReason, "The hub did not finish the login within 60 s");
  // The connect, the lock and the deadline.
  EXPECT_LE(polls, 4);
}

// A UTF-8 hub's text reaches the core as Windows-1252 bytes, and ours goes
// out as UTF-8: chat, private messages, nicks and descriptions alike. A nick
// outside ASCII still recognises itself in the hub's "$Hello".
TEST_F(HubConnectionITest, Utf8HubTextIsConvertedBothWays) {
  ASSERT_TRUE(startHub({}));
  RawClient raw;
  ASSERT_NO_FATAL_FAILURE(logInRaw(raw, "bob"));
  Client* juergen = addClient("j\xFCrgen", "Lieder \x80");
  juergen->hub->setTextEncoding(vxTextEncoding::utf8);
  ASSERT_TRUE(pumpUntil([&] { return juergen->loggedIn() && juergen->hub->isOnline("bob"); }));
  std::string command;
  ASSERT_TRUE(rawWaitFor(raw, "$MyINFO $ALL j\xC3\xBCrgen Lieder \xE2\x82\xAC", command))
      << raw.pending();

  struct Incoming {
    const char* sent;
    const char* seen;
  };
  const Incoming lines[] = {
      {"<bob> Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC|",
       "chat <bob> Gr\xFC\xDF"
       "e \x80"},
      {"<bob> \xE4\xB8\xAD\xE6\x96\x87 ok|", "chat <bob> ?? ok"},
      {"<bob> bad \xFF \xC3|", "chat <bob> bad ? ?"},
      {"$To: j\xC3\xBCrgen From: bob $<bob> gr\xC3\xBC\xC3\x9F"
       "e|",
       "private j\xFCrgen bob <bob> gr\xFC\xDF"
       "e"},
      {"$MyINFO $ALL bob Fu\xC3\x9F"
       "ball$ $LAN(T1)\x01$$1000$|",
       "info bob Fu\xDF"
       "ball"},
  };
  for (const Incoming& line : lines) {
    ASSERT_TRUE(raw.send(line.sent));
    EXPECT_TRUE(pumpUntil([&] { return juergen->saw(line.seen); })) << line.seen;
  }

  juergen->hub->sendChat("\x80 caf\xE9");
  ASSERT_TRUE(rawWaitFor(raw, "<j", command));
  EXPECT_EQ(command, "<j\xC3\xBCrgen> \xE2\x82\xAC caf\xC3\xA9|");
  juergen->hub->sendPrivateMessage("bob", "\x9F");
  ASSERT_TRUE(rawWaitFor(raw, "$To:", command));
  EXPECT_EQ(command, "$To: bob From: j\xC3\xBCrgen $<j\xC3\xBCrgen> \xC5\xB8|");
}

// The Windows-1252 default passes every byte through both ways.
TEST_F(HubConnectionITest, Windows1252HubPassesHighBytesThrough) {
  ASSERT_TRUE(startHub({}));
  RawClient raw;
  ASSERT_NO_FATAL_FAILURE(logInRaw(raw, "bob"));
  Client* alice = addClient("alice");
  ASSERT_TRUE(pumpUntil([&] { return alice->loggedIn() && alice->hub->isOnline("bob"); }));
  ASSERT_TRUE(raw.send("<bob> \x80 \xFC \xC3\xBC|"));
  EXPECT_TRUE(pumpUntil([&] { return alice->saw("chat <bob> \x80 \xFC \xC3\xBC"); }));
  alice->hub->sendChat("\x80\x81");
  std::string command;
  ASSERT_TRUE(rawWaitFor(raw, "<alice>", command));
  EXPECT_EQ(command, "<alice> \x80\x81|");
}

// The lock is bytes, not text: a UTF-8 hub's key is computed from the
// lock's bytes as they came, and sent as it is.
TEST_F(HubConnectionITest, Utf8HubLockAndKeyAreNotConverted) {
  SilentHub hub;
  const char lock[] = "$Lock \xE9\xC3\xA9\x80z Pk=x|";
  clients_.push_back(std::make_unique<Client>("bob", "hello", nullptr));
  Client* client = clients_.back().get();
  client->hub->connect("127.0.0.1", hub.port);
  client->hub->setTextEncoding(vxTextEncoding::utf8);
  ASSERT_TRUE(pumpUntil([&] {
    hub.poll(lock);
    return hub.peer >= 0;
  }));
  std::string received;
  ASSERT_TRUE(pumpUntil([&] {
    hub.readInto(received);
    return received.find("$ValidateNick") != std::string::npos;
  }));
  const char lockBytes[] = "\xE9\xC3\xA9\x80z";
  char* key = lockToKey(lockBytes, static_cast<int>(strlen(lockBytes)), vxHandshakeConstant);
  EXPECT_EQ(received.substr(0, received.find('|') + 1), std::string("$Key ") + key + "|");
  kovFree(key);
}
