// Answering searches through the real test hub: a passive searcher gets its
// results relayed by the hub, an active one gets UDP datagrams, our own
// echoed search gets nothing, and twelve matches give exactly five results.
// The sharing client's hub side is spoken by hand, so that only the search
// code is under test.
#include "vxSearchQuery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "RawClient.h"
#include "RawUDP.h"
#include "vxSearchListener.h"
#include "kovAlloc.h"
#include "kovPreferences.h"
#include "vxLockToKey.h"
#include "vxMessage.h"
#include "vxSettingsKeys.h"
#include "vxShareIndex.h"

namespace {

const std::string kHubBinary = std::string(VEXLIN_BINARY_DIR) + "/vexlin-testhub";

class HubSink : public vxSearchQuery::HubReplySink {
 public:
  explicit HubSink(RawClient* client) : client(client) {}
  void sendSearchReply(vxMessage* reply) override { client->send(reply->toString()); }
  RawClient* client;
};

class AnswerSearchTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vxAnswerSearchXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    vxPrefs = new kovPreferences((folder_ + "/VXSettings.config").c_str(), nullptr);
    vxPrefs->setInt(vxSettings::SearchPort, 0);
    listener_ = new vxSearchListener();

    vxShareIndex* index = new vxShareIndex();
    index->addEntry("Music");
    for (int i = 1; i <= 12; i++)
      index->addEntry(
          ("Music\\song " + std::to_string(i) + ".mp3|" + std::to_string(i * 100)).c_str());
    index->addEntry("Music\\other.txt|5");
    index->finish();
    vxSearchQuery::installShareIndex(index);

    ASSERT_TRUE(hub_.start(kHubBinary, {"--port", "0", "--name", "Loop Hub"}));
    std::string line;
    ASSERT_TRUE(hub_.waitForLine("listening on 127.0.0.1:", line, 10000));
    port_ = std::stoi(line.substr(line.rfind(':') + 1));
    ASSERT_NO_FATAL_FAILURE(logIn(sharer_, "sharer"));
    ASSERT_NO_FATAL_FAILURE(logIn(seeker_, "seeker"));
  }
  void TearDown() override {
    hub_.stop();
    delete listener_;
    vxSearchQuery::releaseTables();
    delete vxPrefs;
    vxPrefs = nullptr;
    std::string command = "rm -rf '" + folder_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  void logIn(RawClient& client, const std::string& nick) {
    ASSERT_TRUE(client.connect(port_));
    std::string lock;
    ASSERT_TRUE(client.readCommand(lock));
    ASSERT_EQ(lock.compare(0, 6, "$Lock "), 0) << lock;
    std::string text = lock.substr(6, lock.find(" Pk=") - 6);
    char* key = lockToKey(text.c_str(), static_cast<int>(text.size()), vxHandshakeConstant);
    std::string keyText = key;
    kovFree(key);
    ASSERT_TRUE(client.send("$Key " + keyText + "|$ValidateNick " + nick + "|"));
    std::string command;
    ASSERT_TRUE(client.waitFor("$Hello " + nick + "|", command));
  }

  vxSearchQuery::AnswerContext context() {
    vxSearchQuery::AnswerContext answer{};
    answer.ownSearchAddress = "Hub:sharer";
    answer.passiveMode = false;
    answer.ownNick = "sharer";
    answer.hubName = "Loop Hub";
    answer.hubHost = "127.0.0.1";
    answer.hubPort = port_;
    answer.freeSlots = 4;
    return answer;
  }

  // The sharer reads the next relayed search and answers it.
  int answerNextSearch() {
    std::string command;
    EXPECT_TRUE(sharer_.waitFor("$Search ", command));
    vxMessage search(command.c_str());
    EXPECT_EQ(search.getType(), vxMessage::Search) << command;
    if (search.getType() != vxMessage::Search) return -1;
    HubSink sink(&sharer_);
    return vxSearchQuery::answerSearch(&search, context(), &sink);
  }

  std::string hubPart() { return "Loop Hub (127.0.0.1:" + std::to_string(port_) + ")"; }

  std::string folder_;
  vxSearchListener* listener_ = nullptr;
  ChildProcess hub_;
  int port_ = 0;
  RawClient sharer_;
  RawClient seeker_;
};

TEST_F(AnswerSearchTest, APassiveSearcherGetsFiveResultsThroughTheHub) {
  ASSERT_TRUE(seeker_.send("$Search Hub:seeker F?F?0?2?song|"));
  EXPECT_EQ(answerNextSearch(), 5);
  // Twelve songs match; the five newest are found, the last match first.
  for (int i = 8; i <= 12; i++) {
    std::string command;
    ASSERT_TRUE(seeker_.waitFor("$SR ", command)) << "result for song " << i;
    EXPECT_EQ(command, "$SR sharer Music\\song " + std::to_string(i) + ".mp3\x05" +
                           std::to_string(i * 100) + " 4/4\x05" + hubPart() + "|");
  }
  std::string extra;
  EXPECT_FALSE(seeker_.waitFor("$SR ", extra, 300)) << extra;
}

TEST_F(AnswerSearchTest, AnActiveSearcherGetsDatagrams) {
  RawUDP searcher;
  ASSERT_NE(searcher.port(), 0);
  ASSERT_TRUE(
      seeker_.send("$Search 127.0.0.1:" + std::to_string(searcher.port()) + " T?T?10?4?OTHER|"));
  EXPECT_EQ(answerNextSearch(), 1);
  std::string datagram;
  ASSERT_TRUE(searcher.receive(datagram, 3000));
  // With the final bar: active clients drop a result datagram without it.
  EXPECT_EQ(datagram,
            "$SR sharer Music\\other.txt\x05"
            "5 4/4\x05" +
                hubPart() + "|");
  EXPECT_FALSE(searcher.receive(datagram, 200)) << datagram;
  std::string command;
  EXPECT_FALSE(seeker_.waitFor("$SR ", command, 200)) << command;
}

TEST_F(AnswerSearchTest, AnActiveAddressThatIsNoDottedQuadGetsNothing) {
  // "127.1" reaches the searcher when it is resolved as a name; a host name
  // would stall the program on the lookup, so neither is used.
  RawUDP searcher;
  ASSERT_NE(searcher.port(), 0);
  ASSERT_TRUE(seeker_.send("$Search 127.1:" + std::to_string(searcher.port()) + " F?F?0?1?other|"));
  EXPECT_EQ(answerNextSearch(), 0);
  std::string datagram;
  EXPECT_FALSE(searcher.receive(datagram, 300)) << datagram;
}

TEST_F(AnswerSearchTest, OurOwnEchoedSearchGetsNoAnswer) {
  ASSERT_TRUE(sharer_.send("$Search Hub:sharer F?F?0?1?song|"));
  EXPECT_EQ(answerNextSearch(), 0);
  std::string command;
  ASSERT_TRUE(seeker_.waitFor("$Search ", command));
  EXPECT_FALSE(seeker_.waitFor("$SR ", command, 300)) << command;
}

}  // namespace
