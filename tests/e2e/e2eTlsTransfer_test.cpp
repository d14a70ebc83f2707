// Encrypted transfers between two vexlin-cli through the test hub, under
// each side's EncryptTransfers ("set encrypt"): TLS when both take it, a
// clear refusal when one must encrypt and the other never does, and plain
// when one of them offers no TLS.
#include "e2eKit.h"

namespace e2e {
namespace {

constexpr size_t kFileSize = 400 * 1000;

class TlsTransferTest : public testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    share = scratch.path() / "Share";
    writeFile(share / "song.ogg", randomBytes(kFileSize, 70));
    ASSERT_TRUE(hub.start());
  }

  // Bob shares the folder, slowed down so that progress lines show; alice
  // logs in after him and sees him.
  void startBoth(const std::string& alicePolicy, const std::string& bobPolicy) {
    ASSERT_TRUE(bob.start("bob"));
    ASSERT_TRUE(bob.command("set encrypt " + bobPolicy, "set encrypt " + bobPolicy));
    ASSERT_TRUE(bob.command("set cap 131072", "set cap"));
    ASSERT_TRUE(bob.command("share " + share.string(), "shared Share"));
    ASSERT_TRUE(bob.connectTo(hub));
    ASSERT_TRUE(alice.start("alice"));
    ASSERT_TRUE(alice.command("set encrypt " + alicePolicy, "set encrypt " + alicePolicy));
    ASSERT_TRUE(alice.connectTo(hub));
    ASSERT_TRUE(alice.expect("join bob"));
  }

  fs::path downloaded() const { return alice.downloads() / "song.ogg"; }

 protected:
  ScratchFolder scratch;
  fs::path share;
  Hub hub;

 public:
  Peer bob{scratch.path() / "bob"};
  Peer alice{scratch.path() / "alice"};
};

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Bob refuses plain requests under "always", so the list arriving at all
// shows it came encrypted; the file's line says so and names bob's keyprint.
TEST_F(TlsTransferTest, BothAlwaysExchangeTheListAndAFileOverTls) {
  ASSERT_NO_FATAL_FAILURE(startBoth("always", "always"));
  std::string keyprint;
  ASSERT_TRUE(bob.command("whoami", "keyprint ", &keyprint));
  keyprint = keyprint.substr(keyprint.find("SHA256/"));

  ASSERT_TRUE(alice.command("browse bob", "list bob ready"));
  ASSERT_TRUE(alice.command("getpath bob Share/song.ogg", "queued bob Share\\song.ogg"));
  std::string progress;
  ASSERT_TRUE(alice.expect("transfer download bob ", &progress));
  EXPECT_TRUE(endsWith(progress, " Share\\song.ogg tls")) << progress;
  std::string verbose;
  ASSERT_TRUE(alice.command("transfers -v", "transfer download bob ", &verbose));
  EXPECT_NE(verbose.find(" tls keyprint " + keyprint), std::string::npos) << verbose;
  ASSERT_TRUE(alice.expect("done " + downloaded().string()));
  EXPECT_EQ(readFile(downloaded()), readFile(share / "song.ogg"));
}

// The one that must encrypt and the one that never does: alice says why,
// and nothing moves; the file stays queued.
void expectRefusal(TlsTransferTest& test, const std::string& says) {
  ASSERT_TRUE(test.alice.command("getpath bob Share/song.ogg", "queued bob Share\\song.ogg"));
  ASSERT_TRUE(test.alice.expect(says));
  EXPECT_EQ(sizeOf(test.downloaded()), 0u);
  std::string line;
  ASSERT_TRUE(test.alice.command("queue", "queue ", &line));
  EXPECT_EQ(line, "queue 1");
}

TEST_F(TlsTransferTest, AlwaysRefusesToAskAPeerThatNeverEncrypts) {
  ASSERT_NO_FATAL_FAILURE(startBoth("always", "never"));
  expectRefusal(*this,
                "transfer message bob Transfers must be encrypted, and the user offers no TLS");
}

TEST_F(TlsTransferTest, NeverIsRefusedAFileByAPeerThatAlwaysEncrypts) {
  ASSERT_NO_FATAL_FAILURE(startBoth("never", "always"));
  expectRefusal(*this, "Secure connection required!");
}

// "possible" asks for TLS only of a peer that offers it.
TEST_F(TlsTransferTest, PossibleFallsBackToPlainWithAPeerThatOffersNoTls) {
  ASSERT_NO_FATAL_FAILURE(startBoth("possible", "never"));
  ASSERT_TRUE(alice.command("getpath bob Share/song.ogg", "queued bob Share\\song.ogg"));
  std::string progress;
  ASSERT_TRUE(alice.expect("transfer download bob ", &progress));
  EXPECT_TRUE(endsWith(progress, " Share\\song.ogg")) << progress;
  ASSERT_TRUE(alice.expect("done " + downloaded().string()));
  EXPECT_EQ(readFile(downloaded()), readFile(share / "song.ogg"));
}

}  // namespace
}  // namespace e2e
