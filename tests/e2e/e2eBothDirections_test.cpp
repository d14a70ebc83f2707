// A user who downloads from us while we download from them: each direction
// has a connection of its own, so a download asks for one at once whatever
// uploads to that user are open. A scripted hub and a scripted peer
// ("bomber") play the other side of vexlin-cli ("victim").

#include <string>

#include <sys/socket.h>

#include "../hostile/hostileKit.h"
#include "LoopbackPort.h"
#include "PeerKey.h"
#include "RawClient.h"
#include "kovAlloc.h"
#include "vxLockToKey.h"

namespace {

namespace fs = std::filesystem;

const char kPlainLock[] = "abcdefghijklmnopqrstuvwxyabcdefghijklmnopq";
// Above every number the client draws (1 to 9999): the peer wins the
// direction it asks for.
const char kWinningNumber[] = "32767";

class BothDirections : public testing::Test {
 protected:
  void SetUp() override {
    // Larger than what the loopback buffers of both ends can take while the
    // downloader reads almost nothing, so that the upload stays under way.
    writeFile(scratch.path() / "Share" / "big.bin", e2e::randomBytes(16 << 20, 7));
    int small = 64 * 1024;
    ASSERT_EQ(setsockopt(listener.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    ASSERT_TRUE(victim.start("victim"));
    ASSERT_TRUE(victim.command("set active on", "set active"));
    ASSERT_TRUE(victim.command("set ip 127.0.0.1", "set ip"));
    ASSERT_TRUE(victim.command("share " + (scratch.path() / "Share").string(), "shared Share"));
    ASSERT_TRUE(victim.send("connect " + hub.address()));
    ASSERT_TRUE(hub.login("victim"));
    ASSERT_TRUE(hub.sendAll("$NickList victim$$bomber$$|"));
    ASSERT_TRUE(victim.expect("join bomber"));
  }

  void TearDown() override { EXPECT_EQ(victim.quit(), 0); }

  // Answers the client's opening on a connection it made to us, asking for
  // the given direction with a number that wins; the client's "$Direction"
  // lands in *direction.
  static bool shakeHands(RawClient& peer, const std::string& wanted, std::string* direction) {
    std::string lock;
    if (!peer.waitFor("$Lock ", lock)) return false;
    return peer.send("$MyNick bomber|$Lock " + std::string(kPlainLock) + " Pk=x|$Direction " +
                     wanted + " " + kWinningNumber + "|" + keyCommandFor(lock)) &&
           peer.waitFor("$Direction ", *direction);
  }

  // The hub orders the client to connect to our listener, where we download
  // a large file from it and read almost none of it.
  void startSlowUpload(RawClient& peer) {
    ASSERT_TRUE(
        hub.sendAll("$ConnectToMe victim 127.0.0.1:" + std::to_string(listener.port()) + "|"));
    ASSERT_TRUE(peer.accept(listener.fd()));
    std::string command;
    ASSERT_TRUE(shakeHands(peer, "Download", &command));
    EXPECT_EQ(command.rfind("$Direction Upload ", 0), 0u) << command;
    ASSERT_TRUE(peer.send("$Get Share\\big.bin$1|"));
    ASSERT_TRUE(peer.waitFor("$FileLength ", command));
    ASSERT_TRUE(peer.send("$Send|"));
    std::string bytes;
    ASSERT_TRUE(peer.readBytes(bytes, 1000));
  }

  // Whether a "$ConnectToMe" for bomber reaches the hub within the time,
  // after what it has received so far.
  bool askedForBomber(int timeoutMs) {
    size_t before = hub.received().size();
    auto start = hostile::Clock::now();
    while (hub.received().find("$ConnectToMe bomber ", before) == std::string::npos) {
      if (hostile::millisecondsSince(start) >= timeoutMs) return false;
      hub.waitFor("|never|", 50);  // reads what comes meanwhile
    }
    return true;
  }

  e2e::ScratchFolder scratch;
  hostile::ScriptedHub hub;
  LoopbackPort listener{4};
  e2e::Peer victim{scratch.path() / "victim"};
};

// While bomber downloads from us, a file queued from bomber asks the hub
// for a connection at once rather than waiting for the upload to end.
TEST_F(BothDirections, ADownloadAsksWhileTheUserDownloadsFromUs) {
  RawClient upload;
  startSlowUpload(upload);
  ASSERT_TRUE(victim.command("transfers", "upload bomber"));
  ASSERT_TRUE(victim.send("getpath bomber Files\\wanted.txt"));
  EXPECT_TRUE(askedForBomber(3000)) << hub.received();
}

// A connection on which bomber wins the direction that we wanted for our
// own download leaves us the uploader: the download asks for a connection
// of its own straight away.
TEST_F(BothDirections, ALostDirectionAsksForAnotherConnection) {
  ASSERT_TRUE(victim.send("getpath bomber Files\\wanted.txt"));
  ASSERT_TRUE(hub.waitFor("$ConnectToMe bomber 127.0.0.1:"));
  std::string received = hub.received();
  size_t at = received.find("$ConnectToMe bomber 127.0.0.1:") + 30;
  int port = std::stoi(received.substr(at, received.find('|', at) - at));
  RawClient peer;
  ASSERT_TRUE(peer.connect(port));
  std::string direction;
  ASSERT_TRUE(shakeHands(peer, "Download", &direction));
  EXPECT_EQ(direction.rfind("$Direction Download ", 0), 0u) << direction;
  EXPECT_TRUE(askedForBomber(3000)) << hub.received();
}

}  // namespace
