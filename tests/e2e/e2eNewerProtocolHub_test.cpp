// vexlin-cli given the plain address of a hub of the newer protocol:
// Debian's uhub, a hub written apart from this project, which waits for the
// client to speak first. The client says what the silence may mean and does
// not try again. Given the hub's adc:// address, two clients log in, chat and
// send private messages through it. Skipped where uhub is not installed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "HttpResponder.h"
#include "e2eKit.h"

namespace e2e {
namespace {

const char kUhub[] = "/usr/bin/uhub";
// A schedule second of 20 ms: a retry would come 200 ms after a drop.
const std::vector<std::string> kShortSchedule = {"VEXLIN_RECONNECT_SECOND_MS=20"};

bool acceptsConnections(int port) {
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool up = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return up;
}

// Starts uhub on a free loopback port with these further settings, and
// waits until it takes connections.
::testing::AssertionResult startUhub(ChildProcess& uhub, const ScratchFolder& scratch,
                                     const std::string& settings, int* port) {
  *port = HttpResponder::unusedPort();
  const fs::path config = scratch.path() / "uhub.conf";
  if (!writeFile(config.string(), "server_port=" + std::to_string(*port) +
                                      "\nserver_bind_addr=127.0.0.1\n" + settings))
    return ::testing::AssertionFailure() << "could not write " << config;
  if (!uhub.start(kUhub, {"-c", config.string(), "-l", (scratch.path() / "log").string()}))
    return ::testing::AssertionFailure() << "uhub did not start";
  int listening = *port;
  if (!eventually([&] { return acceptsConnections(listening); }))
    return ::testing::AssertionFailure() << "uhub took no connection";
  return ::testing::AssertionSuccess();
}

TEST(NewerProtocolHub, APlainConnectIsToldWhatTheSilenceMeansAndNotRetried) {
  if (access(kUhub, X_OK) != 0) GTEST_SKIP() << "uhub is not installed";
  ScratchFolder scratch;
  int port = 0;
  ChildProcess uhub;
  ASSERT_TRUE(startUhub(uhub, scratch, "hub_name=\"Newer Hub\"\n", &port));

  Peer alice{scratch.path() / "alice"};
  ASSERT_TRUE(alice.start("alice", {}, kShortSchedule));
  const std::string address = "127.0.0.1:" + std::to_string(port);
  std::string line;
  ASSERT_TRUE(alice.command("connect " + address, "error ", &line));
  EXPECT_EQ(line,
            "error " + address + ": The hub sent nothing; is this a hub of the newer protocol?");
  ASSERT_TRUE(alice.expect("disconnected ", &line));
  EXPECT_EQ(line, "disconnected " + address);
  for (const std::string& each : alice.listing("hubs", "hubs "))
    EXPECT_EQ(each.find("reconnecting"), std::string::npos);
  EXPECT_EQ(alice.quit(), 0);
  uhub.stop();
}

TEST(NewerProtocolHub, TwoClientsLogInChatAndSendPrivateMessages) {
  if (access(kUhub, X_OK) != 0) GTEST_SKIP() << "uhub is not installed (scripts/bootstrap)";
  ScratchFolder scratch;
  int port = 0;
  ChildProcess uhub;
  ASSERT_TRUE(startUhub(uhub, scratch, "hub_name=\"Newer Hub\"\n", &port));

  const std::string address = "adc://127.0.0.1:" + std::to_string(port);
  Peer alice{scratch.path() / "alice"};
  Peer bob{scratch.path() / "bob"};
  ASSERT_TRUE(alice.start("alice"));
  ASSERT_TRUE(alice.command("connect " + address, "loggedin "));
  ASSERT_TRUE(bob.start("bob"));
  ASSERT_TRUE(bob.command("connect " + address, "loggedin "));
  ASSERT_TRUE(alice.expect("join bob"));

  std::string line;
  ASSERT_TRUE(bob.send("say caf\xC3\xA9 for all"));
  ASSERT_TRUE(alice.expect("chat bob ", &line));
  EXPECT_EQ(line, "chat bob caf\xC3\xA9 for all");
  ASSERT_TRUE(alice.command("pm bob just for you", "pm to bob"));
  ASSERT_TRUE(bob.expect("pm from ", &line));
  EXPECT_EQ(line, "pm from alice just for you");
  ASSERT_TRUE(bob.command("pm alice and back", "pm to alice"));
  ASSERT_TRUE(alice.expect("pm from ", &line));
  EXPECT_EQ(line, "pm from bob and back");

  EXPECT_EQ(bob.quit(), 0);
  ASSERT_TRUE(alice.expect("part ", &line));
  EXPECT_EQ(line, "part bob");
  EXPECT_EQ(alice.quit(), 0);
  uhub.stop();
}

// adcs://: the same hub requiring TLS from the first byte, with a
// certificate made for the test.
TEST(NewerProtocolHub, AnAdcsHubIsReachedThroughTls) {
  if (access(kUhub, X_OK) != 0) GTEST_SKIP() << "uhub is not installed (scripts/bootstrap)";
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed";
  ScratchFolder scratch;
  const std::string key = (scratch.path() / "key.pem").string();
  const std::string certificate = (scratch.path() / "cert.pem").string();
  ChildProcess openssl;
  ASSERT_TRUE(openssl.start(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", key, "-out", certificate, "-days", "2", "-subj", "/CN=127.0.0.1"}));
  ASSERT_EQ(openssl.waitExit(30000), 0);
  int port = 0;
  ChildProcess uhub;
  ASSERT_TRUE(startUhub(uhub, scratch,
                        "hub_name=\"Secret Hub\"\ntls_enable=yes\n"
                        "tls_require=yes\ntls_certificate=" +
                            certificate + "\ntls_private_key=" + key + "\n",
                        &port));

  const std::string address = "adcs://127.0.0.1:" + std::to_string(port);
  Peer alice{scratch.path() / "alice"};
  Peer bob{scratch.path() / "bob"};
  ASSERT_TRUE(alice.start("alice"));
  ASSERT_TRUE(alice.command("connect " + address, "loggedin "));
  ASSERT_TRUE(bob.start("bob"));
  ASSERT_TRUE(bob.command("connect " + address, "loggedin "));
  std::string line;
  ASSERT_TRUE(bob.send("say through the tunnel"));
  ASSERT_TRUE(alice.expect("chat bob ", &line));
  EXPECT_EQ(line, "chat bob through the tunnel");
  EXPECT_EQ(bob.quit(), 0);
  EXPECT_EQ(alice.quit(), 0);
  uhub.stop();
}

}  // namespace
}  // namespace e2e
