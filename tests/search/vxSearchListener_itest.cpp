// The search listener over loopback: results in, one ping per address, pong
// answers and round trips, the bind fall-back, and a ping exchange between
// two listeners in two processes.
#include "vxSearchListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RawUDP.h"
#include "ResultCollector.h"
#include "kovAddress.h"
#include "kovAlloc.h"
#include "kovPreferences.h"
#include "vxMessage.h"
#include "vxSettingsKeys.h"

namespace {

// Polls until the condition holds, for at most two seconds.
template <typename Condition>
bool pollUntil(kovEventRaiser* raiser, Condition condition) {
  for (int i = 0; i < 400; i++) {
    raiser->raiseEvent();
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Lets datagrams that should change nothing arrive and be handled.
void drainFor(kovEventRaiser* raiser, int milliseconds) {
  for (int i = 0; i < milliseconds / 5; i++) {
    raiser->raiseEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Ports below the system's ephemeral range, where nothing else binds.
unsigned short freePort() {
  for (int port = 20000 + getpid() % 10000, tries = 0; tries < 2000; tries++, port++) {
    if (port > 32000) port = 20000;
    RawUDP probe(static_cast<unsigned short>(port));
    if (probe.bound()) return probe.port();
  }
  return 0;
}

class SearchListenerTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vxSearchListenerXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    vxPrefs = new kovPreferences((folder_ + "/VXSettings.config").c_str(), nullptr);
    vxPrefs->setBool(vxSettings::ActiveMode, true);
    vxPrefs->setInt(vxSettings::SearchPort, 0);
    vxPrefs->setString(vxSettings::vxName, "me");
  }
  void TearDown() override {
    delete vxPrefs;
    vxPrefs = nullptr;
    std::string command = "rm -rf '" + folder_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  int searchPortSetting() { return vxPrefs->getInt(vxSettings::SearchPort, 0, 32000, -1); }

  std::string folder_;
};

const char kResult[] =
    "$SR al Music\\a.mp3\x05"
    "4096 1/4\x05Hub (10.0.0.1:411)";

TEST_F(SearchListenerTest, DeliversResultsAndPingsEachSenderOnce) {
  vxSearchListener udp;
  ResultCollector collector;
  vxSearchListener* listener = &udp;
  unsigned short port = listener->localPort();
  ASSERT_NE(port, 0);
  RawUDP peer;
  ASSERT_TRUE(peer.bound());

  // With and without the final bar, the same result.
  EXPECT_TRUE(peer.sendTo(port, std::string(kResult) + "|"));
  ASSERT_TRUE(pollUntil(&udp, [&] { return collector.results.size() == 1; }));
  collector.forget();
  EXPECT_TRUE(peer.sendTo(port, kResult));
  ASSERT_TRUE(pollUntil(&udp, [&] { return collector.results.size() == 2; }));
  std::vector<std::string> fields = {"al", "Music\\a.mp3", "4096", "1/4", "Hub (10.0.0.1:411)"};
  EXPECT_EQ(collector.results[0], fields);
  EXPECT_EQ(collector.results[1], fields);

  std::string datagram;
  ASSERT_TRUE(peer.receive(datagram, 2000));
  EXPECT_EQ(datagram, "$Ping ");
  EXPECT_FALSE(peer.receive(datagram, 200)) << "a second ping: " << datagram;
  EXPECT_EQ(listener->pingTime("al"), -1) << "no pong yet";
  EXPECT_EQ(listener->pingTime("bob"), -1) << "never seen";

  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_TRUE(peer.sendTo(port, "$Pong al|"));
  ASSERT_TRUE(pollUntil(&udp, [&] { return listener->pingTime("al") >= 0; }));
  int64_t roundTrip = listener->pingTime("al");
  EXPECT_GE(roundTrip, 120);
  EXPECT_LT(roundTrip, 10000);
  // A second pong changes nothing.
  EXPECT_TRUE(peer.sendTo(port, "$Pong al"));
  drainFor(&udp, 200);
  EXPECT_EQ(listener->pingTime("al"), roundTrip);

  // Garbage, results that cannot be read and other commands are ignored;
  // nothing reaches the searches, and the next good result does.
  collector.forget();
  EXPECT_TRUE(peer.sendTo(port, ""));
  EXPECT_TRUE(peer.sendTo(port, "$Hello x|"));
  EXPECT_TRUE(peer.sendTo(port, std::string("$SR \0broken", 11)));
  EXPECT_TRUE(peer.sendTo(port,
                          "$SR al Music\\a.mp3\x05"
                          "4x96 1/4\x05Hub (10.0.0.1:411)"));
  EXPECT_TRUE(peer.sendTo(port,
                          "$SR al Music\\a.mp3\x05"
                          "4096 one\x05Hub (10.0.0.1:411)"));
  EXPECT_TRUE(peer.sendTo(port,
                          "$SR bo Music\\b.mp3\x05"
                          "4096 1/4\x05Hub (10.0.0.1:411)"));
  ASSERT_TRUE(pollUntil(&udp, [&] { return collector.results.size() == 3; }));
  EXPECT_EQ(collector.results[2][0], "bo");
}

// Anyone can send results with any nick: the history of senders stops
// growing at its limit, while the results themselves still get through.
TEST_F(SearchListenerTest, RemembersABoundedNumberOfSenders) {
  vxSearchListener udp;
  ResultCollector collector;
  vxSearchListener* listener = &udp;
  RawUDP peer;
  ASSERT_TRUE(peer.bound());
  const int total = vxSearchListener::kMostRemembered + 10;
  // A file each, and a search that forgets them after each batch, so that
  // every result is kept whatever the caps of a search.
  auto result = [](int i) {
    return "$SR n" + std::to_string(i) + " a" + std::to_string(i) +
           ".mp3\x05"
           "1 1/4\x05Hub (10.0.0.1:411)";
  };
  for (int sent = 0; sent < total;) {
    // In batches that the socket's receive buffer holds.
    for (int i = 0; i < 200 && sent < total; i++, sent++)
      ASSERT_TRUE(peer.sendTo(listener->localPort(), result(sent)));
    size_t expected = static_cast<size_t>(sent);
    ASSERT_TRUE(pollUntil(&udp, [&] { return collector.results.size() == expected; }));
    collector.forget();
  }
  std::string ping;
  ASSERT_TRUE(peer.receive(ping, 2000));
  ASSERT_TRUE(peer.sendTo(listener->localPort(), "$Pong x"));
  ASSERT_TRUE(pollUntil(&udp, [&] { return listener->pingTime("n0") >= 0; }));
  EXPECT_GE(listener->pingTime(("n" + std::to_string(total - 11)).c_str()), 0);
  EXPECT_EQ(listener->pingTime(("n" + std::to_string(total - 10)).c_str()), -1);
}

TEST_F(SearchListenerTest, AnswersEveryPingWithOurNick) {
  vxSearchListener udp;
  vxSearchListener* listener = &udp;
  RawUDP stranger;
  EXPECT_TRUE(stranger.sendTo(listener->localPort(), "$Ping |"));
  std::string datagram;
  for (int i = 0; i < 400 && !stranger.receive(datagram, 5); i++) udp.raiseEvent();
  EXPECT_EQ(datagram, "$Pong me");
  // A pong from an address that was never pinged is ignored.
  EXPECT_TRUE(stranger.sendTo(listener->localPort(), "$Pong me"));
  drainFor(&udp, 200);
  EXPECT_EQ(listener->pingTime("me"), -1);
}

TEST_F(SearchListenerTest, FallsBackToAFreePortAndRebindsOnlyOnChange) {
  RawUDP holder(freePort());
  ASSERT_TRUE(holder.bound());
  vxPrefs->setInt(vxSettings::SearchPort, holder.port());
  testing::internal::CaptureStdout();
  vxSearchListener udp;
  std::string log = testing::internal::GetCapturedStdout();
  vxSearchListener* listener = &udp;
  EXPECT_NE(log.find("binding for searcher failed\n"
                     "did you try to bind to a port < 1024 while not root!\n"
                     "Attempting to bind to port 0 instead\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(searchPortSetting(), 0);
  EXPECT_EQ(listener->getBoundPort(), 0);
  unsigned short chosen = listener->localPort();
  EXPECT_NE(chosen, 0);
  EXPECT_NE(chosen, holder.port());

  udp.applySettings();
  EXPECT_EQ(listener->localPort(), chosen) << "unchanged settings keep the socket";

  unsigned short wanted = freePort();
  vxPrefs->setInt(vxSettings::SearchPort, wanted);
  udp.applySettings();
  EXPECT_EQ(listener->localPort(), wanted);
  EXPECT_EQ(listener->getBoundPort(), wanted);

  vxPrefs->setBool(vxSettings::ActiveMode, false);
  vxPrefs->setInt(vxSettings::SearchPort, freePort());
  udp.applySettings();
  EXPECT_EQ(listener->localPort(), wanted) << "passive mode keeps the port";
}

TEST_F(SearchListenerTest, PassiveModeStartsOnAnyPort) {
  vxPrefs->setBool(vxSettings::ActiveMode, false);
  vxPrefs->setInt(vxSettings::SearchPort, freePort());
  vxSearchListener listener;
  EXPECT_NE(listener.localPort(), 0);
  EXPECT_EQ(listener.getBoundPort(), 0);
}

// The other listener runs in a child process: it sends one result to the
// parent, answers the parent's ping, and stops when the parent closes the
// pipe (or after five seconds).
TEST_F(SearchListenerTest, TwoListenersPingEachOther) {
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  vxSearchListener parent;
  unsigned short parentPort = parent.localPort();
  fflush(stdout);
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(toChild[1]);
    close(fromChild[0]);
    // The parent's listener came along in the copy; this process makes its
    // own in its place.
    theSearchListener = nullptr;
    vxPrefs->setString(vxSettings::vxName, "other");
    vxSearchListener own;
    const char* argv[5] = {"other", "Share\\b.ogg", "512", "2/2", "Hub (127.0.0.1:411)"};
    vxMessage result(vxMessage::SearchResult, 5, argv);
    own.sendResult(kovAddress("127.0.0.1", parentPort), &result);
    char ready = 'r';
    if (write(fromChild[1], &ready, 1) != 1) _exit(2);
    for (int i = 0; i < 1000; i++) {
      own.raiseEvent();
      pollfd done{toChild[0], POLLIN, 0};
      if (poll(&done, 1, 5) == 1) break;
    }
    _exit(0);
  }
  close(toChild[0]);
  close(fromChild[1]);
  char ready = 0;
  ASSERT_EQ(read(fromChild[0], &ready, 1), 1);
  ResultCollector collector;
  bool measured = pollUntil(&parent, [&] { return parent.pingTime("other") >= 0; });
  close(toChild[1]);
  close(fromChild[0]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(measured);
  ASSERT_EQ(collector.results.size(), 1u);
  EXPECT_EQ(collector.results[0][1], "Share\\b.ogg");
}

}  // namespace
