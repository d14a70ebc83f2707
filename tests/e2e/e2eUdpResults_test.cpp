// Search results over UDP between vexlin-cli and other clients: an active
// vexlin-cli gets another's answers over UDP, the datagrams a vexlin-cli
// sends end with "|" as every client expects, and a result datagram is
// taken with or without that final "|".
#include "RawClient.h"
#include "RawUDP.h"
#include "e2eKit.h"

namespace e2e {
namespace {

class UdpResultsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    share = scratch.path() / "Library";
    writeFile(share / "alpha notes.txt", randomBytes(2000, 1));
    ASSERT_TRUE(hub.start());
    ASSERT_TRUE(bob.start("bob"));
    ASSERT_TRUE(bob.command("share " + share.string(), "shared Library"));
    ASSERT_TRUE(bob.connectTo(hub));
    ASSERT_TRUE(alice.start("alice"));
    ASSERT_TRUE(alice.command("set active on", "set active"));
    ASSERT_TRUE(alice.connectTo(hub));
    ASSERT_TRUE(alice.expect("join bob"));
    ASSERT_TRUE(carol.logInToHub(hub.port(), "carol"));
    ASSERT_TRUE(alice.expect("join carol"));
    ASSERT_TRUE(carolUdp.bound());
  }

  // The UDP port of the active searcher, read from its "$Search" as the
  // hub relays it to carol.
  unsigned short searcherPort() {
    std::string command;
    EXPECT_TRUE(carol.waitFor("$Search 127.0.0.1:", command, kWaitMs));
    size_t colon = command.find(':');
    return static_cast<unsigned short>(std::stoi(command.substr(colon + 1)));
  }

  ScratchFolder scratch;
  fs::path share;
  Hub hub;
  Peer bob{scratch.path() / "bob"};
  Peer alice{scratch.path() / "alice"};
  RawClient carol;
  RawUDP carolUdp;
};

TEST_F(UdpResultsTest, AnswersToActiveSearchersEndWithTheBar) {
  ASSERT_TRUE(alice.command("search alpha", "searching "));
  std::string line;
  ASSERT_TRUE(alice.expect("result 1 ", &line));
  EXPECT_EQ(line.rfind("result 1 bob Library\\alpha notes.txt 2000 ", 0), 0u) << line;

  ASSERT_TRUE(
      carol.send("$Search 127.0.0.1:" + std::to_string(carolUdp.port()) + " F?T?0?1?alpha|"));
  std::string datagram;
  ASSERT_TRUE(carolUdp.receive(datagram, kWaitMs));
  const std::string head =
      "$SR bob Library\\alpha notes.txt\x05"
      "2000 ";
  const std::string tail = " (" + hub.address() + ")|";
  EXPECT_EQ(datagram.rfind(head, 0), 0u) << datagram;
  ASSERT_GE(datagram.size(), tail.size());
  EXPECT_EQ(datagram.substr(datagram.size() - tail.size()), tail) << datagram;
  EXPECT_EQ(std::count(datagram.begin(), datagram.end(), '|'), 1) << datagram;
}

TEST_F(UdpResultsTest, ResultDatagramsCountWithAndWithoutTheBar) {
  ASSERT_TRUE(alice.command("search gamma", "searching "));
  unsigned short port = searcherPort();
  ASSERT_TRUE(carolUdp.sendTo(port,
                              "$SR carol Music\\gamma one.mp3\x05"
                              "1234 1/2\x05Loop Hub (127.0.0.1:4111)|"));
  std::string line;
  ASSERT_TRUE(alice.expect("result 1 ", &line));
  EXPECT_EQ(line, "result 1 carol Music\\gamma one.mp3 1234 1/2 Loop Hub (127.0.0.1:4111)");
  ASSERT_TRUE(carolUdp.sendTo(port,
                              "$SR carol Music\\gamma two.mp3\x05"
                              "5678 0/2\x05Loop Hub (127.0.0.1:4111)"));
  ASSERT_TRUE(alice.expect("result 2 ", &line));
  EXPECT_EQ(line, "result 2 carol Music\\gamma two.mp3 5678 0/2 Loop Hub (127.0.0.1:4111)");
}

}  // namespace
}  // namespace e2e
