// Attacks that a hostile hub (or anyone who can send us a datagram) mounts
// against vexlin-cli, each ending with the same checks: the client still
// answers (within kAnswerMs), its memory stays bounded, and it wrote nothing
// outside its data and download folders. Each test prints the figure of
// its attack ("figure: ...") for comparison between builds.
#include "hostileKit.h"

#include <atomic>
#include <thread>

#include "RawUDP.h"
#include "vxSearchQuery.h"

namespace hostile {
namespace {

// Under the sanitizers the client starts near 100 MB; an attack may add
// this much, not the hundreds of megabytes an unbounded queue grows to.
constexpr long kGrowthBoundKb = 64 * 1024;

class HubAttack : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(target.start()); }

  void TearDown() override {
    EXPECT_TRUE(target.answersWithin()) << "the client stopped answering";
    long growth = target.residentKilobytes() - baselineKb;
    fprintf(stderr, "figure: resident memory grew by %ld kB\n", growth);
    EXPECT_LT(growth, kGrowthBoundKb);
    EXPECT_TRUE(target.strayFiles().empty()) << *target.strayFiles().begin();
    EXPECT_EQ(target.peer.quit(), 0);
    if (HasFailure()) {
      std::string log = target.log();
      fprintf(stderr, "The end of the client's log:\n%s\n",
              log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
    }
  }

  // Connects the client to the scripted hub and lets it in.
  void logIn() {
    ASSERT_TRUE(target.peer.send("connect " + hub.address()));
    ASSERT_TRUE(hub.login("victim"));
    ASSERT_TRUE(target.peer.expect("loggedin "));
    baselineKb = target.residentKilobytes();
  }

  Target target;
  ScriptedHub hub;
  long baselineKb = 0;
};

// A host name would go to the resolver, which blocks the run loop for as
// long as the name server takes; the client must refuse it unasked.
TEST_F(HubAttack, ConnectToMeWithAHostNameDoesNotFreezeTheClient) {
  logIn();
  std::string burst;
  for (int i = 0; i < 20; i++)
    burst += "$ConnectToMe victim freeze" + std::to_string(i) + ".example.com:412|";
  ASSERT_TRUE(hub.sendAll(burst));
  auto start = Clock::now();
  EXPECT_TRUE(target.answersWithin());
  fprintf(stderr, "figure: answered %lld ms after 20 named $ConnectToMe\n",
          static_cast<long long>(millisecondsSince(start)));
}

// Passive searches are answered through the hub; a hub that floods them
// and never reads would make the answers pile up in the client.
TEST_F(HubAttack, HubThatFloodsSearchesAndNeverReadsIsDropped) {
  hub.shrinkReceiveBuffer();
  logIn();
  auto start = Clock::now();
  std::string pending;
  int searches = 0;
  bool dropped = false;
  while (!dropped && searches < 100000 && millisecondsSince(start) < 20000) {
    if (pending.empty()) {
      for (int i = 0; i < 200; i++, searches++)
        pending += "$Search Hub:s" + std::to_string(searches) + " F?T?0?1?loot|";
    }
    size_t sent = 0;
    dropped = !hub.sendSome(pending, &sent) || hub.closedByClient(sent == 0 ? 20 : 0);
    pending.erase(0, sent);
  }
  dropped = dropped || hub.closedByClient(20000);
  fprintf(stderr, "figure: %d searches, %s after %lld ms, growth %ld kB\n", searches,
          dropped ? "dropped" : "still connected", static_cast<long long>(millisecondsSince(start)),
          target.residentKilobytes() - baselineKb);
  EXPECT_TRUE(dropped) << "the client kept the hub that does not read";
  EXPECT_TRUE(target.peer.expect("does not read what we send"));
  EXPECT_TRUE(target.peer.expect("disconnected "));
}

// Every search names an address for the answers; someone who names a third
// party's must not get us to flood it.
TEST_F(HubAttack, SearchesNamingAThirdPartyAreNotReflected) {
  RawUDP thirdParty;
  ASSERT_TRUE(thirdParty.bound());
  logIn();
  const int kSearches = 30000;
  std::string search = "$Search 127.0.0.1:" + std::to_string(thirdParty.port()) + " F?T?0?1?loot|";
  std::string batch;
  for (int i = 0; i < 500; i++) batch += search;
  auto start = Clock::now();
  for (int sent = 0; sent < kSearches; sent += 500) ASSERT_TRUE(hub.sendAll(batch));
  int datagrams = 0;
  std::string datagram;
  while (thirdParty.receive(datagram, 1000)) datagrams++;
  int64_t elapsed = millisecondsSince(start);
  fprintf(stderr, "figure: %d searches naming a third party gave it %d datagrams in %lld ms\n",
          kSearches, datagrams, static_cast<long long>(elapsed));
  // Five searches per seven seconds, each answered with at most five files.
  EXPECT_GT(datagrams, 0) << "the searcher's first searches deserve an answer";
  EXPECT_LE(datagrams, 5 * 5 * (1 + elapsed / 7000));
}

TEST_F(HubAttack, PingFloodGetsOnePongASecond) {
  unsigned short searchPort = 0;
  {
    RawUDP probe;
    searchPort = probe.port();
  }
  ASSERT_TRUE(
      target.peer.command("set searchport " + std::to_string(searchPort), "set searchport"));
  logIn();
  RawUDP flooder;
  auto start = Clock::now();
  for (int i = 0; i < 3000; i++) {
    flooder.sendTo(searchPort, "$Ping ");
    if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int pongs = 0;
  std::string datagram;
  while (flooder.receive(datagram, 1000))
    if (datagram.rfind("$Pong", 0) == 0) pongs++;
  int64_t elapsed = millisecondsSince(start);
  fprintf(stderr, "figure: 3000 pings gave %d pongs in %lld ms\n", pongs,
          static_cast<long long>(elapsed));
  EXPECT_GE(pongs, 1);
  EXPECT_LE(pongs, 1 + elapsed / 1000);
}

TEST_F(HubAttack, HugeShareSizeIsRefusedNotWrapped) {
  logIn();
  ASSERT_TRUE(
      hub.sendAll("$MyINFO $ALL evil d$ $DSL\x01$e$12345678901234567890123456$|"
                  "$MyINFO $ALL good d$ $DSL\x01$e$42$|"));
  ASSERT_TRUE(target.peer.expect("join good"));
  std::vector<std::string> lines = target.peer.listing("users", "users ");
  bool sawGood = false;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(" -"), std::string::npos) << line;
    if (line.rfind("user good 42", 0) == 0) sawGood = true;
  }
  EXPECT_TRUE(sawGood);
}

// A hub that keeps the login going without ever letting us in holds the
// session, not the client.
TEST_F(HubAttack, LoginThatNeverReachesHelloLeavesTheClientResponsive) {
  ASSERT_TRUE(target.peer.send("connect " + hub.address()));
  ASSERT_TRUE(hub.greet());
  baselineKb = target.residentKilobytes();
  auto start = Clock::now();
  for (int i = 0; millisecondsSince(start) < 2000; i++) {
    ASSERT_TRUE(hub.sendAll("$HubName Still logging you in " + std::to_string(i) + "|"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (i == 50) {
      EXPECT_TRUE(target.answersWithin());
    }
  }
}

// Anyone may answer a search, as often as they like: the client keeps the
// first 10,000 results of a search and drops the rest.
TEST_F(HubAttack, FloodOfResultsIsCappedPerSearch) {
  logIn();
  ASSERT_TRUE(target.peer.command("search loot", "searching "));
  ASSERT_TRUE(hub.waitFor("$Search "));
  std::string results;
  for (int i = 0; i < 12000; i++)
    results += "$SR evil Share\\loot" + std::to_string(i) +
               ".txt\x05"
               "100 1/1\x05Hostile (127.0.0.1:411)|";
  ASSERT_TRUE(hub.sendAll(results, 20000));
  ASSERT_TRUE(target.peer.expect("result 10000 "));
  // The probe's answer comes after every result line the client printed.
  ASSERT_TRUE(target.peer.send("set description probe"));
  std::string line;
  while (target.peer.expect("", &line) && line.find("probe") == std::string::npos)
    EXPECT_NE(line.rfind("result ", 0), 0u) << line;
  std::vector<std::string> listed = target.peer.listing("results", "results ");
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.back(), "results 10000");
}

// A result whose fields cannot be used is dropped and logged, with nothing
// else lost; the rest are merged as the desktop merges them: without a
// hash, one name and size in any folder is one file with its sources.
TEST_F(HubAttack, ResultsWithUnusableFieldsAreDroppedAndTheRestMerged) {
  logIn();
  ASSERT_TRUE(target.peer.command("search loot", "searching "));
  ASSERT_TRUE(hub.waitFor("$Search "));
  ASSERT_TRUE(
      hub.sendAll("$SR evil Share\\loot.txt\x05"
                  "1x0 1/1\x05Hostile (127.0.0.1:411)|"
                  "$SR evil Share\\loot.txt\x05"
                  "100 9/1\x05Hostile (127.0.0.1:411)|"
                  "$SR evil Share\\loot.txt\x05"
                  "99999999999999999999 1/1\x05Hostile (127.0.0.1:411)|"
                  "$SR evil Share\\loot.txt\x05"
                  "100 1/1\x05TTH:NOTAHASH (127.0.0.1:411)|"
                  "$SR amy Share\\loot.txt\x05"
                  "100 1/2\x05Hostile (127.0.0.1:411)|"
                  "$SR ben Other\\loot.txt\x05"
                  "100 0/2\x05Hostile (127.0.0.1:411)|"
                  "$SR cal Share\\loot.txt\x05"
                  "101 2/2\x05Hostile (127.0.0.1:411)|"));
  ASSERT_TRUE(target.peer.expect("result 2 "));
  EXPECT_EQ(target.peer.listing("results", "results "),
            (std::vector<std::string>{
                "result 1 amy Share\\loot.txt 100 1/2 Hostile (127.0.0.1:411)",
                "sources 1 2",
                "source 1 ben 0/2 Hostile (127.0.0.1:411)",
                "result 2 cal Share\\loot.txt 101 2/2 Hostile (127.0.0.1:411)",
                "results 2",
            }));
  std::string log = target.log();
  size_t bad = 0;
  for (size_t at = log.find("Bad search result: "); at != std::string::npos;
       at = log.find("Bad search result: ", at + 1))
    bad++;
  EXPECT_EQ(bad, 4u) << log;
}

// Anyone may answer over UDP under a new nick each time: a flood of one
// hash keeps a bounded number of its sources, and the client goes on
// reading its hub and answering commands while the datagrams pour in.
TEST_F(HubAttack, ResultFloodNamingOneHashIsCappedAndLeavesTheClientAnswering) {
  const std::string hash = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFA";
  logIn();
  ASSERT_TRUE(target.peer.command("search -tth " + hash, "searching "));
  ASSERT_TRUE(hub.waitFor("$Search 127.0.0.1:"));
  const std::string& search = hub.received();
  unsigned short port =
      static_cast<unsigned short>(std::stoi(search.substr(search.find("$Search 127.0.0.1:") + 18)));

  // About 20,000 a second for five seconds.
  const int kFlood = 100000;
  std::atomic<bool> flooding{true};
  std::atomic<int> sent{0};
  std::thread flooder([&] {
    RawUDP udp;
    auto start = Clock::now();
    for (int i = 0; i < kFlood && millisecondsSince(start) < 20000; i++) {
      udp.sendTo(port, "$SR evil" + std::to_string(i) +
                           " Share\\loot.bin\x05"
                           "1000 1/1\x05TTH:" +
                           hash + " (127.0.0.1:411)|");
      sent = i + 1;
      if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    flooding = false;
  });
  int probes = 0;
  int slow = 0;
  int64_t longestMs = 0;
  bool hubRead = false;
  while (flooding && probes < 1000) {
    auto asked = Clock::now();
    if (!target.answersWithin()) slow++;
    longestMs = std::max(longestMs, millisecondsSince(asked));
    // A passive search through the hub during the flood is answered too:
    // the hub socket is still read.
    if (probes++ == 2) {
      hubRead = hub.sendAll("$Search Hub:seeker F?T?0?1?loot|") && hub.waitFor("$SR victim ", 2000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  flooder.join();
  fprintf(stderr, "figure: %d datagrams, %d probes, %d over a second, longest %lld ms\n",
          sent.load(), probes, slow, static_cast<long long>(longestMs));
  EXPECT_EQ(slow, 0) << "commands waited more than a second during the flood";
  EXPECT_GT(probes, 2) << "the flood ended before the client was probed";
  EXPECT_TRUE(hubRead) << "the hub's search went unanswered during the flood";
  EXPECT_TRUE(target.answersWithin());
  std::vector<std::string> listed = target.peer.listing("results", "results ");
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.back(), "results 1");
  // Source lines of the flood may still come before the listing.
  auto count = std::find_if(listed.begin(), listed.end(), [](const std::string& line) {
    return line.rfind("sources 1 ", 0) == 0;
  });
  ASSERT_NE(count, listed.end());
  EXPECT_EQ(*count, "sources 1 " + std::to_string(vxSearchQuery::maxSourcesPerResult));
}

// A hub address from a link or a list may name a host that no name server
// knows: the look-up must not stop the client, and the failure is told.
TEST_F(HubAttack, HubNameThatCannotBeFoundIsAnError) {
  baselineKb = target.residentKilobytes();
  ASSERT_TRUE(target.peer.send("connect no-such-hub.invalid:411"));
  EXPECT_TRUE(target.answersWithin());
  std::string line;
  ASSERT_TRUE(target.peer.expect("error ", &line));
  EXPECT_NE(line.find("Could not resolve host name no-such-hub.invalid"), std::string::npos)
      << line;
}

// Anyone in the chat can write that we were kicked; only the hub's word
// may stop the reconnects after the next drop.
TEST_F(HubAttack, AChatLineClaimingAKickDoesNotStopTheReconnects) {
  logIn();
  ASSERT_TRUE(hub.sendAll("<mallory> lol victim was kicked by nobody|"));
  ASSERT_TRUE(target.peer.expect("chat mallory lol victim was kicked by nobody"));
  hub.closeClient();
  std::string line;
  ASSERT_TRUE(target.peer.expect("reconnecting ", &line));
  EXPECT_EQ(line, "reconnecting " + hub.address() + " in 10 s");
}

// A hub of the newer protocol on a plain address hears our connect and
// waits for us to speak first. After ten seconds of silence the client
// says what that may mean, and does not try again.
TEST_F(HubAttack, HubThatSendsNothingIsToldAndNotRetried) {
  baselineKb = target.residentKilobytes();
  ASSERT_TRUE(target.peer.send("connect " + hub.address()));
  ASSERT_TRUE(hub.accept());
  auto start = Clock::now();
  std::string line;
  ASSERT_TRUE(target.peer.expect("error ", &line));
  EXPECT_EQ(line, "error " + hub.address() +
                      ": The hub sent nothing; is this a hub of the newer protocol?");
  fprintf(stderr, "figure: dropped the silent hub after %lld ms\n",
          static_cast<long long>(millisecondsSince(start)));
  ASSERT_TRUE(target.peer.expect("disconnected ", &line));
  EXPECT_EQ(line, "disconnected " + hub.address());
  std::vector<std::string> lines = target.peer.listing("hubs", "hubs ");
  for (const std::string& each : lines) EXPECT_EQ(each.find("reconnecting"), std::string::npos);
}

}  // namespace
}  // namespace hostile
