#include "kovSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kovAddress.h"
#include "LogCapture.h"
#include "kovAlloc.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records what a socket reports. Accepted descriptors are wrapped in new
// sockets that report to the same recorder and are deleted with it.
struct Recorder : kovSocket::kovSocketEH {
  std::vector<std::string> events;  // everything but the data events
  std::string received;
  int receiveCalls = 0;
  int largestReceive = 0;
  long sentBytes = 0;
  int lastStillQueued = -1;
  std::vector<kovSocket*> accepted;
  std::function<void(kovSocket*, const char*, int)> onData;
  std::function<void(kovSocket*)> onSent;
  bool keepData = true;

  ~Recorder() override {
    for (kovSocket* s : accepted) delete s;
  }

  void dataReceived(kovSocket* socket, const char* data, int length) override {
    ++receiveCalls;
    if (length > largestReceive) largestReceive = length;
    if (keepData) received.append(data, length);
    if (onData) onData(socket, data, length);
  }
  void connectionRequest(kovSocket*, int descriptor) override {
    events.push_back("accepted");
    accepted.push_back(new kovSocket(this, descriptor));
  }
  void dataSent(kovSocket* socket, int sent, int stillQueued) override {
    sentBytes += sent;
    lastStillQueued = stillQueued;
    if (onSent) onSent(socket);
  }
  void connected(kovSocket*) override { events.push_back("connected"); }
  void closed(kovSocket*) override { events.push_back("closed"); }
  void socketError(kovSocket*, int code, const char* message) override {
    events.push_back("error " + std::to_string(code) + " " + message);
  }
};

// Polls the sockets until done() holds, at most `rounds` rounds and 20 s.
bool pollUntil(const std::vector<kovSocket*>& sockets, const std::function<bool()>& done,
               int rounds = 200000) {
  auto deadline = Clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < rounds && Clock::now() < deadline; ++i) {
    for (kovSocket* s : sockets) s->raiseEvent();
    if (done()) return true;
    usleep(50);
  }
  return done();
}

// A listener on a port chosen by the system, on all interfaces.
struct Listener {
  Recorder recorder;
  kovSocket socket{&recorder, -1};
  unsigned short port = 0;

  Listener() {
    EXPECT_EQ(socket.bind(0), 0);
    EXPECT_EQ(socket.getState(), kovSocket::BOUND);
    EXPECT_EQ(socket.listen(), 0);
    EXPECT_EQ(socket.getState(), kovSocket::LISTENING);
    port = socket.localPort();
    EXPECT_NE(port, 0);
  }
};

// A connected pair: client, and the listener's accepted socket as server.
struct Pair {
  Listener listener;
  Recorder clientRecorder;
  kovSocket client{&clientRecorder, -1};
  kovSocket* server = nullptr;

  Pair() {
    EXPECT_EQ(client.connect("127.0.0.1", listener.port), 0);
    bool up = pollUntil({&client, &listener.socket}, [&] {
      return client.getState() == kovSocket::CONNECTED && !listener.recorder.accepted.empty();
    });
    EXPECT_TRUE(up);
    if (up) server = listener.recorder.accepted.front();
  }
};

// A port that refuses connections: bound by nobody once this returns.
unsigned short closedPort() {
  Recorder recorder;
  kovSocket probe(&recorder, -1);
  EXPECT_EQ(probe.bind(0), 0);
  return probe.localPort();
}

// Keeps the sockets' diagnostic lines out of the test output, but shows
// them (and the failure messages, which also go to standard output) when a
// test fails.
class kovSocketTest : public LogCaptureTest {};

}  // namespace

TEST_F(kovSocketTest, ConnectsAcceptsAndExchangesBytesBothWays) {
  Pair pair;
  ASSERT_NE(pair.server, nullptr);
  EXPECT_EQ(pair.clientRecorder.events, std::vector<std::string>{"connected"});
  EXPECT_EQ(pair.listener.recorder.events, std::vector<std::string>{"accepted"});
  EXPECT_EQ(pair.server->getState(), kovSocket::CONNECTED);

  EXPECT_EQ(pair.client.remotePort(), pair.listener.port);
  EXPECT_EQ(pair.server->localPort(), pair.listener.port);
  EXPECT_EQ(pair.server->remotePort(), pair.client.localPort());
  char* remote = pair.server->remoteAddress();
  char* local = pair.client.localAddress();
  EXPECT_STREQ(remote, "127.0.0.1");
  EXPECT_STREQ(local, "127.0.0.1");
  kovFree(remote);
  kovFree(local);

  EXPECT_EQ(pair.client.send("$MyNick a|"), 0);
  EXPECT_TRUE(pair.client.hasQueuedBytes());
  EXPECT_EQ(pair.server->send("$Lock x|", 8), 0);
  ASSERT_TRUE(pollUntil({&pair.client, pair.server}, [&] {
    return pair.listener.recorder.received.size() == 10 && pair.clientRecorder.received.size() == 8;
  }));
  EXPECT_EQ(pair.listener.recorder.received, "$MyNick a|");
  EXPECT_EQ(pair.clientRecorder.received, "$Lock x|");
  EXPECT_FALSE(pair.client.hasQueuedBytes());
  EXPECT_EQ(pair.clientRecorder.sentBytes, 10);
  EXPECT_EQ(pair.clientRecorder.lastStillQueued, 0);
}

// A command written while the one before is not yet acknowledged must go
// out at once, not wait out the peer's delayed acknowledgement: every
// socket, made, accepted or renewed, has Nagle's algorithm off.
TEST_F(kovSocketTest, EverySocketSendsWithoutDelay) {
  auto noDelay = [](int descriptor) {
    int on = 0;
    socklen_t length = sizeof on;
    return getsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
  };
  Pair pair;
  ASSERT_NE(pair.server, nullptr);
  EXPECT_TRUE(noDelay(pair.client.descriptor()));
  EXPECT_TRUE(noDelay(pair.server->descriptor()));
  pair.client.close();
  EXPECT_TRUE(noDelay(pair.client.descriptor()));
}

TEST_F(kovSocketTest, ConnectTakesAHostAndPortAddress) {
  Listener listener;
  Recorder recorder;
  kovSocket client(&recorder, -1);
  kovAddress address(("127.0.0.1:" + std::to_string(listener.port)).c_str(), 1);
  EXPECT_EQ(client.connect(address), 0);
  EXPECT_TRUE(pollUntil({&client, &listener.socket}, [&] {
    return client.getState() == kovSocket::CONNECTED && !listener.recorder.accepted.empty();
  }));
}

TEST_F(kovSocketTest, RefusedConnectIsReportedByThePollAndTheSocketIsReusable) {
  unsigned short refusing = closedPort();
  Listener listener;
  Recorder recorder;
  kovSocket client(&recorder, -1);
  EXPECT_EQ(client.connect("127.0.0.1", refusing), 0);
  ASSERT_TRUE(pollUntil(
      {&client}, [&] { return !recorder.events.empty(); }, 20000));
  EXPECT_EQ(recorder.events, std::vector<std::string>{"error " + std::to_string(ECONNREFUSED) +
                                                      " Could not connect to remote peer."});
  EXPECT_EQ(client.getState(), kovSocket::UNCONNECTED);

  recorder.events.clear();
  EXPECT_EQ(client.connect("127.0.0.1", listener.port), 0);
  EXPECT_TRUE(pollUntil({&client, &listener.socket},
                        [&] { return client.getState() == kovSocket::CONNECTED; }));
  EXPECT_EQ(recorder.events, std::vector<std::string>{"connected"});
  std::string log = this->log();
  EXPECT_NE(log.find("error - Connection refused"), std::string::npos) << log;
}

TEST_F(kovSocketTest, ConnectErrorKnownAtOnceIsReportedByThePoll) {
  Recorder recorder;
  kovSocket client(&recorder, -1);
  // The broadcast address fails inside connect itself (unreachable or not
  // permitted), so the socket's pending error is already spent.
  EXPECT_EQ(client.connect("255.255.255.255", 1), 0);
  EXPECT_TRUE(recorder.events.empty());
  ASSERT_TRUE(pollUntil(
      {&client}, [&] { return !recorder.events.empty(); }, 100));
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_NE(recorder.events[0], "connected");
  EXPECT_NE(recorder.events[0], "error 0 Could not connect to remote peer.");
  EXPECT_NE(recorder.events[0].find(" Could not connect to remote peer."), std::string::npos);
  EXPECT_EQ(client.getState(), kovSocket::UNCONNECTED);
}

TEST_F(kovSocketTest, HostTextsAreReadAsDottedQuadsOrResolved) {
  Listener listener;
  struct Case {
    const char* host;
    bool resolves;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"localhost", true},
      {"nosuchhost.invalid", false},
      {"1nosuchhost.invalid", false},  // begins with a digit but is no dotted quad
      {"127.0.0.1.invalid", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Recorder recorder;
    kovSocket client(&recorder, -1);
    if (c.resolves) {
      EXPECT_EQ(client.connect(c.host, listener.port), 0);
      EXPECT_TRUE(pollUntil({&client, &listener.socket},
                            [&] { return client.getState() == kovSocket::CONNECTED; }));
    } else {
      EXPECT_EQ(client.connect(c.host, listener.port), -1);
      EXPECT_EQ(recorder.events, std::vector<std::string>{"error -1 Could not resolve host name."});
      EXPECT_EQ(client.getState(), kovSocket::UNCONNECTED);
    }
  }
}

TEST_F(kovSocketTest, RemoteCloseArrivesAsResetNeverAsClosed) {
  Pair pair;
  ASSERT_NE(pair.server, nullptr);
  pair.server->send("last words|");
  ASSERT_TRUE(pollUntil({pair.server}, [&] { return !pair.server->hasQueuedBytes(); }));
  pair.server->close();
  ASSERT_TRUE(pollUntil({&pair.client}, [&] {
    return !pair.clientRecorder.events.empty() && pair.clientRecorder.events.back() != "connected";
  }));
  EXPECT_EQ(pair.clientRecorder.received, "last words|");  // data before the close still arrives
  EXPECT_EQ(pair.clientRecorder.events,
            (std::vector<std::string>{
                "connected", "error 0 Could not read data, connection probably reset by peer"}));
  EXPECT_EQ(pair.client.getState(), kovSocket::UNCONNECTED);
}

TEST_F(kovSocketTest, WrongStateCallsRenewTheSocketAndReportIt) {
  Listener listener;
  {
    SCOPED_TRACE("send while connecting abandons the connect");
    Recorder recorder;
    kovSocket client(&recorder, -1);
    ASSERT_EQ(client.connect("127.0.0.1", listener.port), 0);
    if (client.getState() == kovSocket::CONNECTING) {
      EXPECT_EQ(client.send("x"), -1);
      ASSERT_EQ(recorder.events.size(), 1u);
      EXPECT_NE(recorder.events[0].find(" Invalide operation at current state: SendData"),
                std::string::npos);
      EXPECT_EQ(client.getState(), kovSocket::UNCONNECTED);
      client.raiseEvent();
      EXPECT_EQ(recorder.events.size(), 1u);
    }
  }
  {
    SCOPED_TRACE("connect while connected, then a second connect works");
    Recorder recorder;
    kovSocket client(&recorder, -1);
    ASSERT_EQ(client.connect("127.0.0.1", listener.port), 0);
    ASSERT_TRUE(pollUntil({&client, &listener.socket},
                          [&] { return client.getState() == kovSocket::CONNECTED; }));
    EXPECT_EQ(client.connect("127.0.0.1", listener.port), -1);
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_NE(recorder.events[1].find(" Invalide operation at current state: Connect"),
              std::string::npos);
    EXPECT_EQ(client.getState(), kovSocket::UNCONNECTED);
    EXPECT_EQ(client.connect("127.0.0.1", listener.port), 0);
    EXPECT_TRUE(pollUntil({&client, &listener.socket},
                          [&] { return client.getState() == kovSocket::CONNECTED; }));
  }
  {
    SCOPED_TRACE("send and listen on a fresh socket");
    Recorder recorder;
    kovSocket fresh(&recorder, -1);
    EXPECT_EQ(fresh.send("x", 1), -1);
    EXPECT_EQ(fresh.listen(), -1);
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_NE(recorder.events[0].find(" Invalide operation at current state: SendData"),
              std::string::npos);
    EXPECT_NE(recorder.events[1].find(" Invalide operation at current state: Listen"),
              std::string::npos);
    EXPECT_EQ(fresh.close(), 0);
    EXPECT_EQ(recorder.events.size(), 2u);  // close raises nothing
  }
  {
    SCOPED_TRACE("binding a port that is listening");
    Recorder recorder;
    kovSocket second(&recorder, -1);
    EXPECT_EQ(second.bind(listener.port), EADDRINUSE);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"error " + std::to_string(EADDRINUSE) +
                                                        " Could not bind socket"});
    EXPECT_EQ(second.getState(), kovSocket::UNCONNECTED);
  }
}

TEST_F(kovSocketTest, NullHandlerSilencesEvents) {
  Listener listener;
  kovSocket client(nullptr, -1);
  ASSERT_EQ(client.connect("127.0.0.1", listener.port), 0);
  ASSERT_TRUE(pollUntil({&client, &listener.socket},
                        [&] { return client.getState() == kovSocket::CONNECTED; }));
  EXPECT_EQ(client.send("abc"), 0);
  EXPECT_TRUE(pollUntil({&client}, [&] { return !client.hasQueuedBytes(); }));
  EXPECT_EQ(client.connect("127.0.0.1", listener.port), -1);  // no handler to tell
}

// A repeating block of prime length, so that a lost, doubled or reordered
// piece shows as a mismatch.
namespace {
constexpr int patternLength = 65521;
char patternByte(long i) { return static_cast<char>((i % patternLength) * 131 % 251); }
}  // namespace

TEST_F(kovSocketTest, BurstOf64MiBArrivesInOrderWithinTheBudgetPerPoll) {
  Pair pair;
  ASSERT_NE(pair.server, nullptr);
  const long total = 64L * 1024 * 1024;
  std::string block(1024 * 1024, '\0');
  for (long offset = 0; offset < total; offset += static_cast<long>(block.size())) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = patternByte(offset + static_cast<long>(i));
    ASSERT_EQ(pair.client.send(block.data(), static_cast<int>(block.size())), 0);
  }
  Recorder& serverSide = pair.listener.recorder;
  serverSide.keepData = false;
  long arrived = 0;
  long thisPoll = 0;
  long mostPerPoll = 0;
  bool inOrder = true;
  serverSide.onData = [&](kovSocket*, const char* data, int length) {
    for (int i = 0; i < length && inOrder; ++i) inOrder = data[i] == patternByte(arrived + i);
    arrived += length;
    thisPoll += length;
  };
  auto deadline = Clock::now() + std::chrono::seconds(60);
  for (int round = 0; round < 1000000 && arrived < total && inOrder && Clock::now() < deadline;
       ++round) {
    pair.client.raiseEvent();
    thisPoll = 0;
    pair.server->raiseEvent();
    if (thisPoll > mostPerPoll) mostPerPoll = thisPoll;
  }
  EXPECT_TRUE(inOrder) << "first mismatch near byte " << arrived;
  EXPECT_EQ(arrived, total);
  EXPECT_EQ(pair.clientRecorder.sentBytes, total);
  EXPECT_LE(mostPerPoll, kovSocket::receiveBudget);
  EXPECT_GT(serverSide.largestReceive, 8192);
  EXPECT_LE(serverSide.largestReceive, kovSocket::receiveBlock);
  EXPECT_EQ(serverSide.events, std::vector<std::string>{"accepted"});
}

TEST_F(kovSocketTest, HandlerThatClosesOrRenewsStopsThePoll) {
  Pair pair;
  ASSERT_NE(pair.server, nullptr);
  // Enough bytes for several receives in one poll.
  std::string bulk(1024 * 1024, 'b');
  ASSERT_EQ(pair.server->send(bulk.data(), static_cast<int>(bulk.size())), 0);
  ASSERT_TRUE(pollUntil({pair.server}, [&] { return !pair.server->hasQueuedBytes(); }));
  usleep(20000);

  // A handler that closes: the poll must not read the fresh descriptor,
  // which would fail and report an error for a socket nobody uses now.
  pair.clientRecorder.onData = [&](kovSocket* socket, const char*, int) { socket->close(); };
  pair.client.raiseEvent();
  EXPECT_EQ(pair.clientRecorder.receiveCalls, 1);
  EXPECT_EQ(pair.clientRecorder.events, std::vector<std::string>{"connected"});
  EXPECT_EQ(pair.client.getState(), kovSocket::UNCONNECTED);

  // Closing and at once connecting again, probably under the same
  // descriptor number: the poll must leave the new connect alone.
  pair.clientRecorder.onData = nullptr;
  ASSERT_EQ(pair.client.connect("127.0.0.1", pair.listener.port), 0);
  ASSERT_TRUE(pollUntil({&pair.client, &pair.listener.socket}, [&] {
    return pair.listener.recorder.accepted.size() == 2 &&
           pair.client.getState() == kovSocket::CONNECTED;
  }));
  kovSocket* second = pair.listener.recorder.accepted.back();
  ASSERT_EQ(second->send(bulk.data(), static_cast<int>(bulk.size())), 0);
  ASSERT_TRUE(pollUntil({second}, [&] { return !second->hasQueuedBytes(); }));
  usleep(20000);
  int callsBefore = pair.clientRecorder.receiveCalls;
  pair.clientRecorder.onData = [&](kovSocket* socket, const char*, int) {
    socket->close();
    EXPECT_EQ(socket->connect("127.0.0.1", pair.listener.port), 0);
  };
  pair.client.raiseEvent();
  EXPECT_EQ(pair.clientRecorder.receiveCalls, callsBefore + 1);
  pair.clientRecorder.onData = nullptr;
  EXPECT_TRUE(pollUntil({&pair.client, &pair.listener.socket},
                        [&] { return pair.client.getState() == kovSocket::CONNECTED; }));
  EXPECT_EQ(pair.clientRecorder.events,
            (std::vector<std::string>{"connected", "connected", "connected"}));

  // A dataSent handler that closes ends the send phase.
  int sentCalls = 0;
  pair.clientRecorder.onSent = [&](kovSocket* socket) {
    ++sentCalls;
    socket->close();
  };
  ASSERT_EQ(pair.client.send(bulk.data(), static_cast<int>(bulk.size())), 0);
  pair.client.raiseEvent();
  EXPECT_EQ(sentCalls, 1);
  EXPECT_EQ(pair.client.getState(), kovSocket::UNCONNECTED);
  EXPECT_FALSE(pair.client.hasQueuedBytes());
}

// Sending now writes without a poll of the sender and raises nothing but
// dataSent: a failed write stays queued for the next poll to report, and an
// unconnected socket is left alone.
TEST_F(kovSocketTest, SendingNowWritesAtOnceAndLeavesFailuresToThePoll) {
  Pair pair;
  ASSERT_NE(pair.server, nullptr);
  ASSERT_EQ(pair.client.send("$MyNick a|"), 0);
  pair.client.sendQueuedNow();
  EXPECT_FALSE(pair.client.hasQueuedBytes());
  EXPECT_EQ(pair.clientRecorder.sentBytes, 10);
  ASSERT_TRUE(
      pollUntil({pair.server}, [&] { return pair.listener.recorder.received == "$MyNick a|"; }));

  pair.server->close();
  for (int i = 0; i < 200 && !pair.client.hasQueuedBytes(); ++i) {
    ASSERT_EQ(pair.client.send("x"), 0);
    pair.client.sendQueuedNow();
    usleep(1000);
  }
  ASSERT_TRUE(pair.client.hasQueuedBytes()) << "no write failed";
  EXPECT_EQ(pair.client.getState(), kovSocket::CONNECTED);
  EXPECT_EQ(pair.clientRecorder.events, std::vector<std::string>{"connected"});
  pair.client.raiseEvent();
  EXPECT_EQ(pair.client.getState(), kovSocket::UNCONNECTED);
  EXPECT_EQ(pair.clientRecorder.events.size(), 2u);

  pair.client.sendQueuedNow();
  EXPECT_EQ(pair.clientRecorder.events.size(), 2u);
}

TEST_F(kovSocketTest, WritingToAClosedConnectionDoesNotEndTheProcess) {
  EXPECT_EXIT(
      {
        Pair pair;
        if (pair.server == nullptr) _exit(2);
        signal(SIGPIPE, SIG_DFL);  // only the send flag may protect us now
        pair.server->close();
        std::string bulk(256 * 1024, 'w');
        for (int i = 0; i < 200 && pair.client.getState() == kovSocket::CONNECTED; ++i) {
          pair.client.send(bulk.data(), static_cast<int>(bulk.size()));
          pair.client.raiseEvent();
          usleep(1000);
        }
        _exit(pair.client.getState() == kovSocket::UNCONNECTED ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

using kovSocketDeathTest = testing::Test;

TEST(kovSocketDeathTest, AddressAccessorsRequireAState) {
  const struct {
    const char* condition;
    void (*call)(kovSocket&);
  } cases[] = {
      {"\\(state == CONNECTED\\) \\|\\| \\(state == BOUND\\) \\|\\| \\(state == LISTENING\\)",
       [](kovSocket& s) { s.localPort(); }},
      {"state & CONNECTED", [](kovSocket& s) { s.remotePort(); }},
      {"state & CONNECTED", [](kovSocket& s) { kovFree(s.remoteAddress()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    EXPECT_DEATH(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          kovSocket fresh(nullptr, -1);
          c.call(fresh);
        },
        std::string("Assertion failed: ") + c.condition);
  }
}

// A peer that does not read: the queue grows only up to the limit, and the
// send that would pass it fails the socket, which keeps its limit.
TEST_F(kovSocketTest, SendPastTheLimitFailsTheSocket) {
  Pair pair;
  ASSERT_NE(pair.server, nullptr);
  const int kLimit = 64 * 1024;
  pair.client.setSendLimit(kLimit);
  std::string block(1000, 'x');
  EXPECT_EQ(pair.client.send(std::string(kLimit, 'y').c_str(), kLimit), 0);
  EXPECT_EQ(pair.client.queuedBytes(), kLimit);
  EXPECT_EQ(pair.client.send(block.c_str(), 1), -1);
  EXPECT_EQ(pair.clientRecorder.events.back(),
            "error " + std::to_string(ENOBUFS) + " The remote end does not read what we send");
  EXPECT_EQ(pair.client.getState(), kovSocket::UNCONNECTED);
  EXPECT_EQ(pair.client.queuedBytes(), 0);
  EXPECT_EQ(pair.client.getSendLimit(), kLimit);

  // Without a limit the same amount is only queued; writes drain it.
  pair.server->send(std::string(4 * kLimit, 'z').c_str(), 4 * kLimit);
  EXPECT_EQ(pair.server->getState(), kovSocket::CONNECTED);
}
