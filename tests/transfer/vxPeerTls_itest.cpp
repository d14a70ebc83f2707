// Encrypted transfers between peer managers: TLS on request, one port for
// TLS and plain peers, and the policy that refuses plain ones.

#include <gtest/gtest.h>

#include <string>

#include "kovAddress.h"
#include "kovValues.h"
#include "peerTestKit.h"
#include "vxCertificate.h"
#include "vxEncryptionPolicy.h"

namespace {

using peerkit::patternBytes;
using peerkit::PeerTest;
using peerkit::ScriptedPeer;

class vxPeerTlsTest : public PeerTest {
 protected:
  void SetUp() override {
    PeerTest::SetUp();
    ourCertificate = vxCertificate::loadOrCreate((scratch + "/").c_str());
    ASSERT_NE(ourCertificate, nullptr);
  }

  void TearDown() override {
    PeerTest::TearDown();
    delete ourCertificate;
    ourCertificate = nullptr;
  }

  // Whether one of the manager's connections runs over TLS with our own
  // certificate's keyprint on the other end (both sides share it here).
  static bool hasEncryptedConnection(vxPeerManager* manager) {
    for (void* value : kovValues(manager->getConnections())) {
      auto* connection = static_cast<vxPeerConnection*>(value);
      if (connection->isEncrypted() &&
          streqv(connection->peerKeyprint(), ourCertificate->keyprint()))
        return true;
    }
    return false;
  }
};

TEST_F(vxPeerTlsTest, ADownloadAskedWithTlsMovesEncryptedAndIdentical) {
  std::string bytes = patternBytes(300000);
  share("a.bin", bytes);
  listShare();
  makePair();
  queueFromUp("Files\\a.bin", 300000);
  kovAddress address("127.0.0.1", static_cast<unsigned short>(uploader->listenPort()));
  ASSERT_TRUE(downloader->connectTo(address, true));
  bool sawTlsDown = false;
  bool sawTlsUp = false;
  ASSERT_TRUE(pump([&] {
    sawTlsDown = sawTlsDown || hasEncryptedConnection(downloader);
    sawTlsUp = sawTlsUp || hasEncryptedConnection(uploader);
    return connectionCount(downloader) == 0 && !downloader->getQueue()->hasFiles("up") &&
           inProgressCount(downloader) == 0;
  }));
  EXPECT_TRUE(sawTlsDown);
  EXPECT_TRUE(sawTlsUp);
  EXPECT_EQ(downloaded("a.bin"), bytes);
}

// The port that takes TLS clients still serves a plain peer, byte for byte
// as before, whether it speaks first or waits for us.
TEST_F(vxPeerTlsTest, ThePortThatTakesTlsServesPlainPeersAsBefore) {
  uploader = makeManager("up", "upQueue.config");
  for (bool speaksFirst : {true, false}) {
    SCOPED_TRACE(speaksFirst ? "speaks first" : "waits");
    ScriptedPeer peer("down");
    ASSERT_TRUE(peer.connect(uploader->listenPort()));
    if (speaksFirst) {
      ASSERT_TRUE(peer.client.send(peer.openingWith(ScriptedPeer::kPlainLock)));
      ASSERT_TRUE(peer.readOpening(poller()));
    } else {
      ASSERT_TRUE(peer.open(poller()));
    }
    EXPECT_EQ(peer.theirNickCommand, "$MyNick up|");
    std::string key;
    ASSERT_TRUE(peer.waitFor("$Key ", key, poller()));
  }
}

TEST_F(vxPeerTlsTest, AlwaysRefusesAPlainPeerThatAsksForAFile) {
  vxPrefs->setString(vxSettings::EncryptTransfers, "always");
  share("a.bin", patternBytes(1000));
  listShare();
  uploader = makeManager("up", "upQueue.config");
  ScriptedPeer peer("down");
  ASSERT_TRUE(peer.connect(uploader->listenPort()));
  ASSERT_TRUE(peer.client.send(peer.openingWith(ScriptedPeer::kPlainLock)));
  ASSERT_TRUE(peer.readOpening(poller()));
  ASSERT_TRUE(peer.client.send("$Direction Download 1|" + peer.keyCommand()));
  std::string command;
  ASSERT_TRUE(peer.waitFor("$Key ", command, poller()));
  ASSERT_TRUE(peer.client.send("$Get Files\\a.bin$1|"));
  ASSERT_TRUE(peer.waitFor("$Error", command, poller()));
  EXPECT_EQ(command, "$Error Secure connection required!|");
  EXPECT_TRUE(peer.closedWhile(poller()));
}

// A TLS record that is cut short or is no ClientHello ends the connection
// within the handshake's time; nothing plain goes out first.
TEST_F(vxPeerTlsTest, ABrokenClientHelloIsDropped) {
  uploader = makeManager("up", "upQueue.config");
  const std::string cases[] = {std::string("\x16\x03\x01\x00\x05garbage\x00\x00", 14),
                               std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)};
  for (const std::string& hello : cases) {
    ScriptedPeer peer("down");
    ASSERT_TRUE(peer.connect(uploader->listenPort()));
    ASSERT_TRUE(peer.client.send(hello));
    std::string command;
    EXPECT_FALSE(peer.next(command, poller(), 300));
    EXPECT_TRUE(peer.closedWhile(poller(), 20000));
  }
}

TEST_F(vxPeerTlsTest, ThePlainPeerOnTheTlsOnlyPortIsDropped) {
  vxPrefs->setInt(vxSettings::TLSPort, 0);
  uploader = makeManager("up", "upQueue.config");
  // The second port: any free one, chosen through a bind of our own.
  int port = 0;
  {
    kovSocket finder(nullptr, -1);
    ASSERT_EQ(finder.bind(0), 0);
    port = finder.localPort();
  }
  vxPrefs->setInt(vxSettings::TLSPort, port);
  uploader->settingsChanged();
  ASSERT_EQ(uploader->tlsListenPort(), port);
  ScriptedPeer peer("down");
  ASSERT_TRUE(peer.connect(port));
  ASSERT_TRUE(peer.client.send(peer.openingWith(ScriptedPeer::kPlainLock)));
  std::string command;
  EXPECT_FALSE(peer.next(command, poller(), 300));
  EXPECT_TRUE(peer.closedWhile(poller()));
}

}  // namespace
