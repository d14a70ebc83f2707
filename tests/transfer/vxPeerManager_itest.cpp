#include "vxPeerManager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackPort.h"
#include "kovAddress.h"
#include "peerTestKit.h"

namespace {

using peerkit::patternBytes;
using peerkit::PeerTest;
using peerkit::ScriptedPeer;

class vxPeerManagerTest : public PeerTest {
 protected:
  // A scripted downloader that has become the manager's uploading peer (or
  // been refused); returns the first command after the handshake.
  std::string askAsDownloader(ScriptedPeer& peer, vxPeerManager* manager) {
    std::string command;
    EXPECT_TRUE(peer.connect(manager->listenPort()));
    EXPECT_TRUE(peer.open(poller()));
    EXPECT_TRUE(peer.waitFor("$Key ", command, poller()));
    EXPECT_TRUE(peer.sendKey());
    EXPECT_TRUE(peer.client.send("$Direction Download 1|"));
    peer.waitFor("$", command, poller(), 2000);
    return command;
  }
};

// A port that a listening socket of ours holds, below the highest port the
// setting allows.
class BusyPort {
 public:
  BusyPort() {
    for (int port = 20000; port < 20200 && fd < 0; ++port) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_ANY);
      if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          listen(s, 1) == 0) {
        fd = s;
        number = port;
      } else {
        close(s);
      }
    }
  }
  ~BusyPort() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  int number = 0;
};

// A port above the number, free when this returns (0 when none is found).
int freeListenPortAbove(int number) {
  for (int port = number + 1000; port < number + 1200; ++port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bool free = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    if (free) return port;
  }
  return 0;
}

TEST_F(vxPeerManagerTest, FallsBackToPortZeroWhenTheListenPortIsTaken) {
  BusyPort busy;
  ASSERT_GE(busy.fd, 0);
  vxPrefs->setInt(vxSettings::DownloadPort, busy.number);
  uploader = makeManager("up", "upQueue.config");
  EXPECT_TRUE(uploader->isActive());
  EXPECT_NE(uploader->listenPort(), busy.number);
  EXPECT_GT(uploader->listenPort(), 0);
  EXPECT_EQ(vxPrefs->getInt(vxSettings::DownloadPort, 0, 32000, -1), 0);
  // The listener it fell back to takes connections.
  RawClient client;
  ASSERT_TRUE(client.connect(uploader->listenPort()));
  EXPECT_TRUE(pump([&] { return connectionCount(uploader) == 1; }));
}

TEST_F(vxPeerManagerTest, FollowsActiveModeAndPortChanges) {
  vxPrefs->setBool(vxSettings::ActiveMode, false);
  uploader = makeManager("up", "upQueue.config");
  EXPECT_FALSE(uploader->isActive());
  vxPeerManager::WatchedDescriptor watched[4];
  EXPECT_EQ(uploader->watchedDescriptors(watched, 4), 0);

  vxPrefs->setBool(vxSettings::ActiveMode, true);
  uploader->settingsChanged();
  ASSERT_TRUE(uploader->isActive());
  int first = uploader->listenPort();
  EXPECT_GT(first, 0);
  ASSERT_EQ(uploader->watchedDescriptors(watched, 4), 1);
  EXPECT_FALSE(watched[0].wantWrite);

  // An unchanged setting keeps the listener; a new port moves it.
  uploader->settingsChanged();
  EXPECT_EQ(uploader->listenPort(), first);
  BusyPort probe;  // a port known to be free once released
  ASSERT_GE(probe.fd, 0);
  int wanted = probe.number;
  close(probe.fd);
  probe.fd = -1;
  vxPrefs->setInt(vxSettings::DownloadPort, wanted);
  uploader->settingsChanged();
  EXPECT_EQ(uploader->listenPort(), wanted);

  // Any port a person can enter is listened on, not one clamped lower.
  int high = freeListenPortAbove(32000);
  ASSERT_GT(high, 32000);
  vxPrefs->setInt(vxSettings::DownloadPort, high);
  uploader->settingsChanged();
  EXPECT_EQ(uploader->listenPort(), high);
}

TEST_F(vxPeerManagerTest, RaisesASmallCapToTheMinimum) {
  uploader = makeManager("up", "upQueue.config");
  EXPECT_EQ(uploader->uploadCap(), 0);
  vxPrefs->setInt(vxSettings::uploadCap, 100);
  EXPECT_EQ(uploader->uploadCap(), 1024);
  vxPrefs->setInt(vxSettings::uploadCap, 500000);
  EXPECT_EQ(uploader->uploadCap(), 500000);
}

// Connections that never finish the handshake hold no upload slot, and go
// after 30 s on the clock.
TEST_F(vxPeerManagerTest, SilentConnectionsHoldNoSlotAndGoAfterThirtySeconds) {
  peerkit::manualNow = 1000000;
  setPeerClock(peerkit::manualClock);
  vxPrefs->setInt(vxSettings::vxMaxUploads, 2);
  uploader = makeManager("up", "upQueue.config");
  RawClient silent[4];
  for (RawClient& client : silent) ASSERT_TRUE(client.connect(uploader->listenPort()));
  ASSERT_TRUE(pump([&] { return connectionCount(uploader) == 4; }));
  EXPECT_EQ(uploader->freeSlots(), 2);

  ScriptedPeer real("down");
  EXPECT_NE(askAsDownloader(real, uploader), "$MaxedOut|");
  EXPECT_EQ(uploader->freeSlots(), 1);

  peerkit::manualNow += vxPeerConnection::kHandshakeTimeoutMs - 1;
  pumpRounds(3);
  EXPECT_EQ(connectionCount(uploader), 5);
  peerkit::manualNow += 1;
  ASSERT_TRUE(pump([&] { return connectionCount(uploader) == 1; }));
  for (RawClient& client : silent) EXPECT_TRUE(client.waitClosed(1000));
  EXPECT_TRUE(only(uploader)->finishedHandshake());
}

// A listening socket that never accepts and whose queue is full: connects to
// it stay under way (the system drops their SYNs), on any loopback address.
class Blackhole {
 public:
  Blackhole() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 0) != 0)
      return;
    socklen_t length = sizeof address;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    port_ = ntohs(address.sin_port);
    // Connections that complete fill the queue; one that does not shows it
    // is full.
    for (int i = 0; i < 8 && !full_; ++i) {
      fillers_.emplace_back();
      full_ = !fillers_.back().connect(port_, 200);
    }
  }
  ~Blackhole() {
    if (fd_ >= 0) close(fd_);
  }
  bool ready() const { return full_; }
  unsigned short port() const { return static_cast<unsigned short>(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool full_ = false;
  std::list<RawClient> fillers_;
};

// What the code under test prints while it lives (one at a time).
class StdoutLog {
 public:
  StdoutLog() { testing::internal::CaptureStdout(); }
  ~StdoutLog() { testing::internal::GetCapturedStdout(); }
  // Everything printed so far.
  const std::string& text() {
    fflush(stdout);
    seen_ += testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return seen_;
  }

 private:
  std::string seen_;
};

std::string loopbackHost(int n) {
  return "127.0." + std::to_string(n / 250 + 1) + "." + std::to_string(n % 250 + 1);
}

// Addresses from the network are used only as dotted quads: anything else
// would be a name lookup that stops the program.
TEST_F(vxPeerManagerTest, RefusesPeerAddressesThatAreNotDottedQuads) {
  uploader = makeManager("up", "upQueue.config");
  unsigned short port = static_cast<unsigned short>(uploader->listenPort());
  StdoutLog log;
  for (const char* host : {"localhost", "peer.example", "1.2.3", "127.0.0.1.5", "300.0.0.1",
                           "127.0.0.1 ", "", "0x7f.0.0.1"}) {
    EXPECT_FALSE(uploader->connectTo(host, port)) << host;
  }
  EXPECT_FALSE(uploader->connectTo("127.0.0.1", 0));
  EXPECT_EQ(connectionCount(uploader), 0);
  EXPECT_NE(log.text().find("not a dotted quad"), std::string::npos);
  EXPECT_TRUE(uploader->connectTo("127.0.0.1", port));
  EXPECT_EQ(connectionCount(uploader), 1);
}

// At most 64 connects under way and 4 connections per host; a connect that
// has not completed in 15 s is abandoned, and its address is left alone for
// 5 minutes.
TEST_F(vxPeerManagerTest, BoundsConnectsAndAbandonsThoseThatNeverComplete) {
  Blackhole hole;
  ASSERT_TRUE(hole.ready());
  peerkit::manualNow = 1000000;
  setPeerClock(peerkit::manualClock);
  downloader = makeManager("down", "downQueue.config");
  StdoutLog log;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(downloader->connectTo("127.0.0.1", hole.port()));
  EXPECT_FALSE(downloader->connectTo("127.0.0.1", hole.port()));
  EXPECT_NE(log.text().find("too many connections to that host"), std::string::npos);
  int opened = 4;
  for (int i = 0; i < 100; ++i)
    if (downloader->connectTo(loopbackHost(i + 1).c_str(), hole.port())) ++opened;
  EXPECT_EQ(opened, 64);
  EXPECT_NE(log.text().find("too many connects under way"), std::string::npos);
  pumpRounds(5);
  EXPECT_EQ(connectionCount(downloader), 64);

  peerkit::manualNow += 15 * 1000;
  ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
  EXPECT_NE(log.text().find("did not complete in 15 s"), std::string::npos);

  // Quiet for five minutes, then tried again.
  EXPECT_FALSE(downloader->connectTo("127.0.0.1", hole.port()));
  EXPECT_NE(log.text().find("did not answer"), std::string::npos);
  peerkit::manualNow += 5 * 60 * 1000 - 15 * 1000;
  EXPECT_FALSE(downloader->connectTo("127.0.0.1", hole.port()));
  peerkit::manualNow += 15 * 1000;
  EXPECT_TRUE(downloader->connectTo("127.0.0.1", hole.port()));
}

// A peer that accepts but never speaks has 30 s from the completed connect
// to finish the handshake; it did answer, so it may be tried again.
TEST_F(vxPeerManagerTest, DropsAnOutgoingConnectionThatNeverShakesHands) {
  BusyPort mute;  // the system completes connects to it; nobody speaks
  ASSERT_GE(mute.fd, 0);
  peerkit::manualNow = 1000000;
  setPeerClock(peerkit::manualClock);
  downloader = makeManager("down", "downQueue.config");
  unsigned short port = static_cast<unsigned short>(mute.number);
  ASSERT_TRUE(downloader->connectTo("127.0.0.1", port));
  ASSERT_TRUE(pump([&] { return !only(downloader)->isConnecting(); }));
  peerkit::manualNow += vxPeerConnection::kConnectTimeoutMs;
  pumpRounds(3);
  ASSERT_EQ(connectionCount(downloader), 1);
  peerkit::manualNow += vxPeerConnection::kHandshakeTimeoutMs - vxPeerConnection::kConnectTimeoutMs;
  ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
  EXPECT_TRUE(downloader->connectTo("127.0.0.1", port));
}

// A refused connect never answered either.
TEST_F(vxPeerManagerTest, LeavesARefusingAddressAlone) {
  LoopbackPort refusing;
  ASSERT_GE(refusing.fd(), 0);
  int closedPort = refusing.port();
  downloader = makeManager("down", "downQueue.config");
  ASSERT_TRUE(downloader->connectTo("127.0.0.1", static_cast<unsigned short>(closedPort)));
  ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
  EXPECT_FALSE(downloader->connectTo("127.0.0.1", static_cast<unsigned short>(closedPort)));
}

// At most 256 peer connections in all: the listener closes the rest at
// once, and no connect is started past it.
TEST_F(vxPeerManagerTest, TakesAtMostTheConnectionBound) {
  uploader = makeManager("up", "upQueue.config");
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < vxPeerManager::kMaxConnections; ++i) {
    // One at a time: the listener's queue is short, and it accepts one per
    // poll.
    clients.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(clients.back()->connect(uploader->listenPort()));
    ASSERT_TRUE(pump([&] { return connectionCount(uploader) == i + 1; }));
  }
  StdoutLog log;
  RawClient extra;
  ASSERT_TRUE(extra.connect(uploader->listenPort()));
  EXPECT_TRUE(extra.waitClosed(100) || pump([&] { return extra.waitClosed(1); }, 5000));
  EXPECT_EQ(connectionCount(uploader), 256);
  EXPECT_FALSE(
      uploader->connectTo("127.0.0.1", static_cast<unsigned short>(uploader->listenPort())));
  EXPECT_NE(log.text().find("too many peer connections"), std::string::npos);
}

TEST_F(vxPeerManagerTest, MessageRowsLastTwentySecondsAndShowOnceMore) {
  // Past the mini-slot size, so that it needs one of the (no) slots.
  share("a.bin", patternBytes(70000));
  listShare();
  makePair();
  vxPrefs->setInt(vxSettings::vxMaxUploads, 0);
  int64_t before = nowSeconds();
  queueFromUp("Files\\a.bin", 70000);
  connectDownToUp();
  ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
  int64_t after = nowSeconds();
  EXPECT_EQ(messageRowsIn(downloader->transferRowsAt(before), "No Free Slots"), 1);
  EXPECT_EQ(messageRowsIn(downloader->transferRowsAt(before + 20), "No Free Slots"), 1);
  // Past its death date: listed one last time, then gone.
  EXPECT_EQ(messageRowsIn(downloader->transferRowsAt(after + 21), "No Free Slots"), 1);
  EXPECT_EQ(messageRowsIn(downloader->transferRowsAt(after + 21), "No Free Slots"), 0);
}

TEST_F(vxPeerManagerTest, TransferRowsDescribeLiveConnections) {
  share("big.bin", patternBytes(3000000));
  listShare();
  makePair();
  vxPrefs->setInt(vxSettings::uploadCap, 100000);
  queueFromUp("Files\\big.bin", 3000000);
  connectDownToUp();
  ASSERT_TRUE(pump([&] {
    vxPeerConnection* c = only(downloader);
    return c != nullptr && c->getPosition() > 0;
  }));
  EXPECT_TRUE(downloader->hasConnectionTo("up"));
  EXPECT_FALSE(downloader->hasConnectionTo("UP"));
  kovLinkedList* rows = downloader->transferRows();
  ASSERT_EQ(rows->length(), 1);
  kovDatum* row = static_cast<kovDatum*>(rows->get(0));
  EXPECT_EQ(rowStatus(row), kRowStatusDownload);
  EXPECT_EQ(rowSize(row), 3000000);
  EXPECT_GT(rowPosition(row), 0);
  EXPECT_STREQ(rowRemotePath(row), "Files\\big.bin");
  EXPECT_EQ(std::string(rowLocalPath(row)), downloads + "big.bin");
  EXPECT_STREQ(rowUser(row), "up");
  messageRowsIn(rows, "");

  rows = uploader->transferRows();
  ASSERT_EQ(rows->length(), 1);
  row = static_cast<kovDatum*>(rows->get(0));
  EXPECT_EQ(rowStatus(row), kRowStatusUpload);
  EXPECT_STREQ(rowUser(row), "down");
  EXPECT_STREQ(rowRemotePath(row), "");
  messageRowsIn(rows, "");
}

// Cancelling a download either puts the file back or drops it for good.
class Cancel : public vxPeerManagerTest, public testing::WithParamInterface<bool> {};

TEST_P(Cancel, RequeuesOnlyWhenAsked) {
  bool requeue = GetParam();
  share("big.bin", patternBytes(2000000));
  listShare();
  makePair();
  vxPrefs->setInt(vxSettings::uploadCap, 100000);
  queueFromUp("Files\\big.bin", 2000000);
  connectDownToUp();
  ASSERT_TRUE(pump([&] {
    vxPeerConnection* c = only(downloader);
    return c != nullptr && c->getStatus() == 2;
  }));
  downloader->cancelDownloads("up", "Files\\other.bin", requeue, true);  // no match
  EXPECT_EQ(connectionCount(downloader), 1);
  downloader->cancelDownloads("up", "Files\\big.bin", requeue, true);
  ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
  EXPECT_EQ(downloader->getQueue()->hasFiles("up"), requeue);
  EXPECT_EQ(inProgressCount(downloader), 0);
  EXPECT_TRUE(pump([&] { return connectionCount(uploader) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Requeue, Cancel, testing::Bool());

TEST_F(vxPeerManagerTest, StopsAnIdleUploadWithoutAPath) {
  share("a.bin", patternBytes(10));
  listShare();
  uploader = makeManager("up", "upQueue.config");
  ScriptedPeer peer("down");
  askAsDownloader(peer, uploader);
  ASSERT_TRUE(pump([&] {
    vxPeerConnection* c = only(uploader);
    return c != nullptr && c->getStatus() == 5;
  }));
  uploader->stopUploads("someone", nullptr);
  EXPECT_FALSE(only(uploader)->isDead());
  uploader->stopUploads("down", nullptr);
  EXPECT_TRUE(peer.closedWhile(poller()));
  EXPECT_EQ(connectionCount(uploader), 0);
}

// The reconnect round counts 15 ms periods, not polls, and reaches the
// peers of the address book that still have files for us.
TEST_F(vxPeerManagerTest, ReconnectsToKnownPeersWithQueuedFiles) {
  peerkit::manualNow = 1000;
  setPeerClock(peerkit::manualClock);
  share("a.bin", patternBytes(1000));
  share("b.bin", patternBytes(2000, 3));
  listShare();
  makePair();
  queueFromUp("Files\\a.bin", 1000);
  connectDownToUp();  // "up" enters the address book
  ASSERT_TRUE(
      pump([&] { return connectionCount(downloader) == 0 && inProgressCount(downloader) == 0; }));

  downloader->queueDownload("Files\\b.bin", "up", 2000, nullptr, nullptr, nullptr);
  downloader->getQueue()->pause("up");
  peerkit::manualNow += int64_t{kPeerTickMs} * 10001;
  downloader->raiseEvent();
  EXPECT_EQ(connectionCount(downloader), 0);  // paused users are left alone

  downloader->getQueue()->resume("up");
  for (int i = 0; i < 200; ++i) downloader->raiseEvent();  // many polls, no time
  EXPECT_EQ(connectionCount(downloader), 0);
  EXPECT_EQ(downloader->msUntilReconnectRound(), int64_t{kPeerTickMs} * 10001);
  // A program whose tick rests polls once, when the round is due.
  peerkit::manualNow += int64_t{kPeerTickMs} * 4000;
  downloader->raiseEvent();
  EXPECT_EQ(downloader->msUntilReconnectRound(), int64_t{kPeerTickMs} * 6001);
  peerkit::manualNow += downloader->msUntilReconnectRound();
  downloader->raiseEvent();
  EXPECT_EQ(connectionCount(downloader), 1);
  ASSERT_TRUE(pump(
      [&] { return connectionCount(downloader) == 0 && !downloader->getQueue()->hasFiles("up"); }));
  EXPECT_EQ(downloaded("b.bin"), patternBytes(2000, 3));
}

TEST_F(vxPeerManagerTest, QueueFolderRecreatesFoldersWithSafeNames) {
  downloader = makeManager("down", "downQueue.config");
  kovTree root("root", new kovDatum("/x.ucl", ""));
  auto folder = [](kovTree* parent, const char* name) {
    kovDatum* row = new kovDatum(name, "--");
    row->setIntVal("Expandable", 1);
    return parent->addChild(name, row);
  };
  auto file = [](kovTree* parent, const char* name, int64_t size) {
    kovDatum* row = new kovDatum(name, "1 B");
    row->setInt64Val("size", size);
    parent->addChild(name, row);
  };
  kovTree* a = folder(&root, "a");
  kovTree* b = folder(a, "b");
  file(b, "c.txt", 5);
  kovTree* dots = folder(b, "..");
  file(dots, "x/y", 6);
  file(b, "d.txt", 7);
  downloader->queueFolder(b, "up", nullptr);

  std::vector<std::string> remote;
  std::vector<std::string> local;
  std::vector<int64_t> sizes;
  vxQueue* queue = downloader->getQueue();
  while (queue->hasFiles("up")) {
    vxQueuedFile* next = queue->takeNext("up");
    remote.push_back(next->getRemotePath());
    local.push_back(next->getLocalPath());
    sizes.push_back(next->getSize());
    queue->finish(next);
  }
  root.deleteAllData();
  ASSERT_EQ(remote.size(), 3u);
  EXPECT_EQ(remote[0], "a\\b\\c.txt");
  EXPECT_EQ(local[0], downloads + "b/c.txt");
  EXPECT_EQ(remote[1], "a\\b\\..\\x/y");
  EXPECT_EQ(local[1], downloads + "b/_/x_y");
  EXPECT_EQ(remote[2], "a\\b\\d.txt");
  EXPECT_EQ(sizes, (std::vector<int64_t>{5, 6, 7}));
  // Only one connection request for the burst.
  EXPECT_EQ(glue.requests, std::vector<std::string>{"up"});
}

struct MoveCase {
  const char* name;
  const char* completedDir;           // relative to the scratch folder; "" for none
  const char* local;                  // relative to the scratch folder
  const char* expected;               // where the file ends up
  const char* downloadDir = "down/";  // the download folder setting
};

class CompleteDownload : public vxPeerManagerTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(CompleteDownload, MovesOnlyFilesOfTheDownloadFolder) {
  const MoveCase& c = GetParam();
  downloader = makeManager("down", "downQueue.config");
  std::string completed = c.completedDir[0] ? scratch + "/" + c.completedDir : "";
  vxPrefs->setString(vxSettings::vxCompletedTransfersDir, completed.c_str());
  vxPrefs->setString(vxSettings::vxDownloadDirectory, (scratch + "/" + c.downloadDir).c_str());
  std::string local = scratch + "/" + c.local;
  writeFile(local, "data");
  vxQueuedFile file("up", "Files\\x", 4, 0, local.c_str());
  vxUser peer("up");
  downloader->completeDownload(&file, &peer, 10, true);
  std::string expected = scratch + "/" + c.expected;
  EXPECT_EQ(file.getLocalPath(), expected);
  EXPECT_EQ(readFile(expected), "data");
}

INSTANTIATE_TEST_SUITE_P(
    Places, CompleteDownload,
    testing::Values(
        MoveCase{"Inside", "done/", "down/a.txt", "done/a.txt"},
        MoveCase{"KeepsFolders", "done/", "down/b/c/a.txt", "done/b/c/a.txt"},
        MoveCase{"Outside", "done/", "elsewhere/a.txt", "elsewhere/a.txt"},
        MoveCase{"NoCompletedFolder", "", "down/a.txt", "down/a.txt"},
        // Folders saved without their slash are still folders.
        MoveCase{"CompletedFolderWithoutSlash", "done", "down/a.txt", "done/a.txt"},
        MoveCase{"DownloadFolderWithoutSlash", "done/", "down/a.txt", "done/a.txt", "down"},
        MoveCase{"SiblingOfTheDownloadFolder", "done/", "down2/a.txt", "down2/a.txt", "down"}),
    [](const testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

TEST_F(vxPeerManagerTest, QueueFolderStaysInsideADownloadFolderSavedWithoutItsSlash) {
  downloader = makeManager("down", "downQueue.config");
  vxPrefs->setString(vxSettings::vxDownloadDirectory, (scratch + "/down").c_str());
  kovTree root("root", new kovDatum("/x.ucl", ""));
  kovDatum* folderRow = new kovDatum("b", "--");
  folderRow->setIntVal("Expandable", 1);
  kovTree* b = root.addChild("b", folderRow);
  kovDatum* fileRow = new kovDatum("c.txt", "1 B");
  fileRow->setInt64Val("size", 5);
  b->addChild("c.txt", fileRow);
  downloader->queueFolder(b, "up", nullptr);
  vxQueuedFile* next = downloader->getQueue()->takeNext("up");
  EXPECT_EQ(std::string(next->getLocalPath()), scratch + "/down/b/c.txt");
  downloader->getQueue()->finish(next);
  root.deleteAllData();
}

TEST_F(vxPeerManagerTest, NewConnectionsAnnounceTheChangedNick) {
  uploader = makeManager("up", "upQueue.config");
  vxPrefs->setString(vxSettings::vxName, "renamed");
  uploader->settingsChanged();
  RawClient client;
  ASSERT_TRUE(client.connect(uploader->listenPort()));
  std::string command;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (command.rfind("$MyNick", 0) != 0 && std::chrono::steady_clock::now() < deadline) {
    uploader->raiseEvent();
    if (client.hasCommandWithin(2)) {
      ASSERT_TRUE(client.readCommand(command, 100));
    }
  }
  EXPECT_EQ(command, "$MyNick renamed|");
}

// Destruction in the middle of a download keeps the file first in the saved
// queue, so that it resumes after the next start.
TEST_F(vxPeerManagerTest, DestructionSavesTheRunningDownloadFirst) {
  share("big.bin", patternBytes(2000000));
  listShare();
  makePair();
  vxPrefs->setInt(vxSettings::uploadCap, 100000);
  downloader->queueDownload("Files\\later.bin", "other", 5, nullptr, nullptr, nullptr);
  queueFromUp("Files\\big.bin", 2000000);
  connectDownToUp();
  ASSERT_TRUE(pump([&] {
    vxPeerConnection* c = only(downloader);
    return c != nullptr && c->getStatus() == 2;
  }));
  vxPeerManager::WatchedDescriptor watched[4];
  EXPECT_EQ(downloader->watchedDescriptors(watched, 4), 2);  // listener and connection
  EXPECT_EQ(downloader->watchedDescriptors(watched, 1), 2);  // counts beyond the room
  delete downloader;
  downloader = nullptr;
  std::string saved = readFile(scratch + "/downQueue.config");
  EXPECT_EQ(saved.rfind("up\n\t", 0), 0u) << saved;
  EXPECT_NE(saved.find("Files\\big.bin"), std::string::npos);
  EXPECT_NE(saved.find("other\n\t"), std::string::npos);
  EXPECT_TRUE(pump([&] { return connectionCount(uploader) == 0; }));
}

}  // namespace
