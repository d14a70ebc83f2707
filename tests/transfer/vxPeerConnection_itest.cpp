#include "vxPeerConnection.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <regex>
#include <unistd.h>
#include <string>
#include <vector>

#include "kovFiles.h"
#include "peerTestKit.h"
#include "vxPollRunLoop.h"
#include "vxShareHashes.h"
#include "vxTigerTree.h"

namespace {

using peerkit::patternBytes;
using peerkit::PeerTest;
using peerkit::ScriptedPeer;

class vxPeerConnectionTest : public PeerTest {
 protected:
  // A scripted peer that has connected to the manager and traded locks and
  // keys; the manager's "$Direction" is in direction.
  void handshake(ScriptedPeer& peer, vxPeerManager* manager, std::string* direction) {
    ASSERT_TRUE(peer.connect(manager->listenPort()));
    ASSERT_TRUE(peer.open(poller()));
    ASSERT_TRUE(peer.waitFor("$Direction ", *direction, poller()));
    std::string key;
    ASSERT_TRUE(peer.waitFor("$Key ", key, poller()));
    ASSERT_TRUE(peer.sendKey());
  }

  bool finished(vxPeerManager* manager, const std::string& nick) {
    return connectionCount(manager) == 0 && !manager->getQueue()->hasFiles(nick.c_str()) &&
           inProgressCount(manager) == 0;
  }
};

// Either side may open the connection; the one with queued files downloads.
class BothRoles : public vxPeerConnectionTest, public testing::WithParamInterface<bool> {};

TEST_P(BothRoles, DownloadsAFileIdenticallyWhicheverSideConnects) {
  std::string bytes = patternBytes(300000);
  share("a.bin", bytes);
  listShare();
  makePair();
  queueFromUp("Files\\a.bin", 300000);
  if (GetParam()) {
    connectDownToUp();
  } else {
    uploader->connectTo("127.0.0.1", downloader->listenPort());
  }
  ASSERT_TRUE(pump([&] { return finished(downloader, "up"); }));
  EXPECT_EQ(downloaded("a.bin"), bytes);
  // The uploader keeps its connection until the downloader's close arrives.
  EXPECT_TRUE(pump([&] { return connectionCount(uploader) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(DownloaderConnects, BothRoles, testing::Bool());

// A download is the user's file, a received list the profile's.
TEST_F(vxPeerConnectionTest, DownloadsFollowTheUmaskAndListsStayPrivate) {
  share("Sub/a.bin", patternBytes(2048));
  listShare();
  makePair();
  mode_t before = umask(022);
  downloader->getQueue()->add(
      new vxQueuedFile("up", "Files\\Sub\\a.bin", 2048, 0, (downloads + "new/a.bin").c_str()));
  downloader->getQueue()->add(new vxQueuedFile("up"));
  connectDownToUp();
  bool done = pump([&] { return kovFileLength((downloads + "new/a.bin").c_str()) == 2048; }) &&
              pump([&] { return glue.browsed.size() == 1; });
  umask(before);
  ASSERT_TRUE(done);
  auto modeOf = [](const std::string& path) {
    return static_cast<int>(std::filesystem::status(path).permissions());
  };
  EXPECT_EQ(modeOf(downloads + "new/a.bin"), 0644);
  EXPECT_EQ(modeOf(downloads + "new"), 0755);
  // Two of our clients trade the XML list.
  EXPECT_EQ(modeOf(std::string(listsDir) + "up.xml.bz2"), 0600);
  downloader->fileListClosed("up");
}

TEST_F(vxPeerConnectionTest, ResumesACutDownloadAndFetchesTheOverlapAgain) {
  const size_t size = 1500000;
  std::string bytes = patternBytes(size);
  share("b.bin", bytes);
  listShare();
  makePair();
  vxPrefs->setInt(vxSettings::uploadCap, 300000);
  queueFromUp("Files\\b.bin", size);
  connectDownToUp();
  ASSERT_TRUE(pump([&] {
    vxPeerConnection* c = only(downloader);
    return c != nullptr && c->getPosition() > 400000;
  }));

  // The uploader's user stops the upload halfway.
  kovLinkedList* rows = uploader->transferRows();
  std::string servedPath;
  for (int i = 0; i < rows->length(); ++i) {
    kovDatum* row = static_cast<kovDatum*>(rows->get(i));
    if (rowStatus(row) == kRowStatusUpload) servedPath = rowLocalPath(row);
  }
  messageRowsIn(rows, "");
  ASSERT_FALSE(servedPath.empty());
  uploader->stopUploads("down", servedPath.c_str());
  ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
  EXPECT_TRUE(downloader->getQueue()->hasFiles("up"));  // given back
  EXPECT_EQ(inProgressCount(downloader), 0);

  // Spoil the tail of the partial file: only a refetched overlap repairs it.
  std::string partial = downloaded("b.bin");
  ASSERT_GT(partial.size(), 2u * vxPeerConnection::kResumeOverlap);
  ASSERT_LT(partial.size(), size);
  partial.replace(partial.size() - vxPeerConnection::kResumeOverlap,
                  vxPeerConnection::kResumeOverlap,
                  std::string(vxPeerConnection::kResumeOverlap, 'X'));
  writeFile(downloads + "b.bin", partial);

  vxPrefs->setInt(vxSettings::uploadCap, 0);
  connectDownToUp();
  ASSERT_TRUE(pump([&] { return finished(downloader, "up"); }));
  EXPECT_EQ(downloaded("b.bin"), bytes);
}

// An older local file longer than the remote one keeps no stale tail.
TEST_F(vxPeerConnectionTest, CompletesZeroByteFilesAndCutsStaleLongerOnes) {
  std::string remote = patternBytes(10000);
  share("empty.txt", "");
  share("short.bin", remote);
  listShare();
  makePair();
  writeFile(downloads + "empty.txt", std::string(5000, 'p'));
  writeFile(downloads + "short.bin", std::string(25000, 'p'));
  queueFromUp("Files\\empty.txt", 0);
  queueFromUp("Files\\short.bin", 10000);
  connectDownToUp();
  ASSERT_TRUE(pump([&] { return finished(downloader, "up"); }));
  EXPECT_EQ(downloaded("empty.txt"), "");
  std::string result = downloaded("short.bin");
  const size_t resumed = 25000 - vxPeerConnection::kResumeOverlap;
  ASSERT_EQ(result.size(), remote.size());
  EXPECT_EQ(result.substr(resumed), remote.substr(resumed));
}

// The "$Get" of a download resumes 20480 bytes before the end of a partial
// file, and never before the start.
struct ResumeCase {
  int64_t partial;  // -1: no local file
  const char* expected;
};

class ResumePosition : public vxPeerConnectionTest,
                       public testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumePosition, AsksFromTheResumePoint) {
  downloader = makeManager("down", "downQueue.config");
  if (GetParam().partial >= 0)
    writeFile(downloads + "c.bin", std::string(static_cast<size_t>(GetParam().partial), 'p'));
  queueFromUp("Files\\c.bin", 200000);
  ScriptedPeer peer("up");
  std::string direction;
  handshake(peer, downloader, &direction);
  EXPECT_EQ(direction.rfind("$Direction Download ", 0), 0u) << direction;
  ASSERT_TRUE(peer.client.send("$Direction Upload 1|"));
  std::string get;
  ASSERT_TRUE(peer.waitFor("$Get ", get, poller()));
  EXPECT_EQ(get, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Partials, ResumePosition,
                         testing::Values(ResumeCase{-1, "$Get Files\\c.bin$1|"},
                                         ResumeCase{0, "$Get Files\\c.bin$1|"},
                                         ResumeCase{20480, "$Get Files\\c.bin$1|"},
                                         ResumeCase{100000, "$Get Files\\c.bin$79521|"}));

TEST_F(vxPeerConnectionTest, FetchesTheListOnceThenReusesItWhileTheLengthMatches) {
  share("Live/a.mp3", patternBytes(4096));
  share("b.ogg", patternBytes(512));
  listShare();
  // The plain list's cache: without an XML list to offer, the uploader
  // serves the plain list only.
  if (ownXmlListPath != nullptr) kovFree(ownXmlListPath);
  ownXmlListPath = nullptr;
  makePair();
  downloader->getQueue()->add(new vxQueuedFile("up"));
  connectDownToUp();
  ASSERT_TRUE(pump([&] { return glue.browsed.size() == 1; }));
  EXPECT_EQ(glue.browsed[0], "up");
  EXPECT_EQ(glue.rootChildren[0], 1);  // the share "Files"
  // A browsed list keeps the connection until its window closes.
  pumpRounds(50);
  ASSERT_EQ(connectionCount(downloader), 1);
  downloader->fileListClosed("up");
  ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
  delete uploader;
  uploader = nullptr;

  std::string cached = std::string(listsDir) + "up.vxlst";
  int64_t cachedSize = static_cast<int64_t>(std::filesystem::file_size(cached));

  // The same length again: the cached list is browsed, nothing is fetched.
  downloader->getQueue()->add(new vxQueuedFile("up"));
  {
    ScriptedPeer peer("up");
    std::string direction;
    handshake(peer, downloader, &direction);
    ASSERT_TRUE(peer.client.send("$Direction Upload 1|"));
    std::string command;
    ASSERT_TRUE(peer.waitFor("$GetListLen", command, poller()));
    ASSERT_TRUE(peer.client.send("$ListLen " + std::to_string(cachedSize) + "|"));
    ASSERT_TRUE(pump([&] { return glue.browsed.size() == 2; }, 3000));
    EXPECT_FALSE(peer.waitFor("$Get ", command, poller(), 200));
    downloader->fileListClosed("up");
    ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
  }

  // Another length: the cache is dropped and the list asked for from the
  // start.
  downloader->getQueue()->add(new vxQueuedFile("up"));
  ScriptedPeer peer("up");
  std::string direction;
  handshake(peer, downloader, &direction);
  ASSERT_TRUE(peer.client.send("$Direction Upload 1|"));
  std::string command;
  ASSERT_TRUE(peer.waitFor("$GetListLen", command, poller()));
  ASSERT_TRUE(peer.client.send("$ListLen " + std::to_string(cachedSize + 1) + "|"));
  ASSERT_TRUE(peer.waitFor("$Get ", command, poller()));
  EXPECT_EQ(command, "$Get MyList.VxLst$1|");
  EXPECT_FALSE(std::filesystem::exists(cached));
}

// Counts what the queue reports.
struct CountingListener : vxQueue::EventHandler {
  int added = 0;
  int removed = 0;
  void fileAdded(kovDatum* row) override {
    ++added;
    deleteTransferRow(row);
  }
  void fileRemoved(kovDatum* row) override {
    ++removed;
    deleteTransferRow(row);
  }
  void fileChanged(kovDatum* row) override { deleteTransferRow(row); }
};

// While a peer's list is browsed, another list request for it waits without
// churning the queue, and files queued meanwhile still come over the open
// connection.
TEST_F(vxPeerConnectionTest, AnOpenListKeepsTheConnectionForLaterFiles) {
  std::string bytes = patternBytes(5000);
  share("a.bin", bytes);
  listShare();
  makePair();
  downloader->getQueue()->add(new vxQueuedFile("up"));
  connectDownToUp();
  ASSERT_TRUE(pump([&] { return glue.browsed.size() == 1; }));

  CountingListener listener;
  downloader->getQueue()->setListener(&listener);
  downloader->getQueue()->add(new vxQueuedFile("up"));
  pumpRounds(100);
  EXPECT_LE(listener.removed, 1);
  EXPECT_LE(listener.added, 2);

  queueFromUp("Files\\a.bin", 5000);
  ASSERT_TRUE(pump([&] { return downloaded("a.bin").size() == bytes.size(); }));
  EXPECT_EQ(downloaded("a.bin"), bytes);
  EXPECT_EQ(connectionCount(downloader), 1);
  EXPECT_EQ(glue.browsed.size(), 1u);
  downloader->getQueue()->setListener(nullptr);
  // Once the window closes, the list request that waited is fetched over
  // the same connection.
  downloader->fileListClosed("up");
  ASSERT_TRUE(pump([&] { return glue.browsed.size() == 2; }, 3000));
  EXPECT_EQ(inProgressCount(downloader), 0);
}

// A browser that is closed while it is being opened (the program shows
// the list and drops it at once) leaves no connection held open for it.
class ClosingGlue : public peerkit::RecordingGlue {
 public:
  void openFileBrowser(kovTree* root, const char* nick) override {
    RecordingGlue::openFileBrowser(root, nick);
    manager->fileListClosed(nick);
  }
  vxPeerManager* manager = nullptr;
};

TEST_F(vxPeerConnectionTest, AListClosedAsItOpensEndsTheConnectionAfterTheLastFile) {
  std::string bytes = patternBytes(5000);
  share("a.bin", bytes);
  listShare();
  makePair();
  ClosingGlue closing;
  closing.manager = downloader;
  setGlue(&closing);
  downloader->getQueue()->add(new vxQueuedFile("up"));
  queueFromUp("Files\\a.bin", 5000);
  connectDownToUp();
  EXPECT_TRUE(pump([&] { return finished(downloader, "up"); }, 5000));
  EXPECT_EQ(closing.browsed.size(), 1u);
  EXPECT_EQ(downloaded("a.bin"), bytes);
}

TEST_F(vxPeerConnectionTest, NoFreeSlotGivesTheFileBackWithAMessage) {
  // Past the mini-slot size, so that it needs one of the (no) slots.
  share("a.bin", patternBytes(70000));
  listShare();
  makePair();
  vxPrefs->setInt(vxSettings::vxMaxUploads, 0);
  queueFromUp("Files\\a.bin", 70000);
  connectDownToUp();
  ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
  EXPECT_TRUE(downloader->getQueue()->hasFiles("up"));
  EXPECT_EQ(inProgressCount(downloader), 0);
  EXPECT_EQ(messageRowsIn(downloader->transferRows(), "No Free Slots"), 1);
  EXPECT_EQ(uploader->freeSlots(), 0);
  EXPECT_FALSE(std::filesystem::exists(downloads + "a.bin"));
}

// "$Get" serves exactly the files of the own list, under their listed
// paths, from a position within the file.
struct GetCase {
  const char* request;
  const char* answer;
};

class GetRequest : public vxPeerConnectionTest, public testing::WithParamInterface<GetCase> {};

TEST_P(GetRequest, IsServedOnlyInsideTheListedShare) {
  share("a.txt", "hello");
  share(".hidden", "secret");
  share("sub/b.txt", "b");
  writeFile(scratch + "/share/secret.txt", "outside");
  writeFile(scratch + "/share/Other/a.txt", "other");
  listShare();
  uploader = makeManager("up", "upQueue.config");
  ScriptedPeer peer("down");
  std::string direction;
  handshake(peer, uploader, &direction);
  EXPECT_EQ(direction.rfind("$Direction Upload ", 0), 0u) << direction;
  ASSERT_TRUE(peer.client.send("$Direction Download 1|"));
  ASSERT_TRUE(pump([&] {
    vxPeerConnection* c = only(uploader);
    return c != nullptr && c->getStatus() == 5;
  }));
  ASSERT_TRUE(peer.client.send(std::string("$Get ") + GetParam().request + "|"));
  std::string answer;
  ASSERT_TRUE(peer.waitFor("$", answer, poller()));
  EXPECT_EQ(answer, GetParam().answer);
  if (std::string(GetParam().answer).rfind("$Error", 0) == 0) {
    EXPECT_TRUE(peer.closedWhile(poller()));
  }
}

const char kNoFile[] = "$Error File Doesn't Exist|";

INSTANTIATE_TEST_SUITE_P(
    Paths, GetRequest,
    testing::Values(GetCase{"Files\\a.txt$1", "$FileLength 5|"},
                    GetCase{"Files\\a.txt$6", "$FileLength 5|"},  // nothing left to send
                    GetCase{"Files\\sub\\b.txt$1", "$FileLength 1|"},
                    GetCase{"Files\\a.txt$0", kNoFile}, GetCase{"Files\\a.txt$7", kNoFile},
                    GetCase{"Files\\a.txt$-3", kNoFile}, GetCase{"Files\\a.txt$x", kNoFile},
                    GetCase{"files\\a.txt$1", kNoFile}, GetCase{"Files\\..\\secret.txt$1", kNoFile},
                    GetCase{"..\\secret.txt$1", kNoFile}, GetCase{"\\..\\secret.txt$1", kNoFile},
                    GetCase{"Files/../secret.txt$1", kNoFile}, GetCase{"Files\\.hidden$1", kNoFile},
                    GetCase{"Other\\a.txt$1", kNoFile}, GetCase{"Files\\sub$1", kNoFile},
                    GetCase{"Files$1", kNoFile}));

// Every failure gives the downloader's file back to the waiting queue; the
// ones that would only fail again hold it there, not to be taken again.
struct AbortCase {
  const char* name;
  const char* reply;  // sent after the "$Get"; "" closes, "idle" waits out the idle time
  int64_t partial;
  bool retried;
};

class AbortTable : public vxPeerConnectionTest, public testing::WithParamInterface<AbortCase> {};

TEST_P(AbortTable, GivesTheFileBackOnlyWhereItShould) {
  const AbortCase& c = GetParam();
  bool idle = std::string(c.reply) == "idle";
  if (idle) {
    peerkit::manualNow = 1000;
    setPeerClock(peerkit::manualClock);
  }
  downloader = makeManager("down", "downQueue.config");
  if (c.partial > 0) writeFile(downloads + "f.bin", std::string(c.partial, 'p'));
  queueFromUp("Files\\f.bin", 200000);
  ScriptedPeer peer("up");
  std::string direction;
  handshake(peer, downloader, &direction);
  ASSERT_TRUE(peer.client.send("$Direction Upload 1|"));
  std::string get;
  ASSERT_TRUE(peer.waitFor("$Get ", get, poller()));
  if (idle) {
    // Polls without elapsed time count nothing; elapsed periods nudge the
    // silent uploader with "$Send", then end the connection.
    for (int i = 0; i < 25000; ++i) downloader->raiseEvent();
    ASSERT_EQ(connectionCount(downloader), 1);
    peerkit::manualNow += int64_t{kPeerTickMs} * 2001;
    std::string nudge;
    EXPECT_TRUE(peer.waitFor("$Send", nudge, poller()));
    ASSERT_EQ(connectionCount(downloader), 1);
    peerkit::manualNow += int64_t{kPeerTickMs} * 20000;
    downloader->raiseEvent();
  } else if (c.reply[0] == 0) {
    peer.client.close();
  } else {
    ASSERT_TRUE(peer.client.send(c.reply));
  }
  ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }, 5000));
  EXPECT_EQ(downloader->getQueue()->hasFiles("up"), c.retried);
  EXPECT_EQ(inProgressCount(downloader), 0);
  EXPECT_EQ(downloader->getQueue()->countFiles(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, AbortTable,
    testing::Values(AbortCase{"MaxedOut", "$MaxedOut|", 0, true},
                    AbortCase{"ReportedError", "$Error nope|", 0, false},
                    AbortCase{"BadLength", "$FileLength abc|", 0, true},
                    AbortCase{"OverflowingLength", "$FileLength 18446744073709551617|", 0, true},
                    AbortCase{"RemoteClose", "", 0, true},
                    AbortCase{"ResumeBeyondRemoteSize", "$FileLength 10|", 100000, false},
                    AbortCase{"Idle", "idle", 0, true}),
    [](const testing::TestParamInfo<AbortCase>& info) { return info.param.name; });

TEST_F(vxPeerConnectionTest, TiedDirectionsAreDrawnAgainAndTwoUploadersPartAtOnce) {
  uploader = makeManager("up", "upQueue.config");
  ScriptedPeer peer("other");
  std::string first;
  handshake(peer, uploader, &first);
  ASSERT_EQ(first.rfind("$Direction Upload ", 0), 0u) << first;
  std::string number = first.substr(18, first.size() - 19);
  ASSERT_TRUE(peer.client.send("$Direction Upload " + number + "|"));
  std::string second;
  ASSERT_TRUE(peer.waitFor("$Direction ", second, poller()));
  EXPECT_EQ(second.rfind("$Direction Upload ", 0), 0u) << second;
  EXPECT_NE(only(uploader), nullptr);
  EXPECT_EQ(only(uploader)->getStatus(), 0);  // still negotiating
  // A larger number than any we draw: we give way, find nothing to fetch
  // and leave.
  ASSERT_TRUE(peer.client.send("$Direction Upload 9999|"));
  EXPECT_TRUE(peer.closedWhile(poller()));
}

// Both want to download: the higher number does, and we upload what it
// asks for. Our download is asked for again at once on a new connection,
// a few times in a row at most; an uploader asked for nothing leaves the
// tick at rest and closes after a minute.
TEST_F(vxPeerConnectionTest, ALostDrawAsksAgainAtOnceAndAnIdleUploaderClosesAfterAMinute) {
  peerkit::manualNow = 1000;
  setPeerClock(peerkit::manualClock);
  downloader = makeManager("down", "downQueue.config");
  queueFromUp("Files\\a.bin", 10);
  glue.requests.clear();
  for (int round = 1; round <= vxPeerManager::kQuickRetries + 1; ++round) {
    SCOPED_TRACE(round);
    // The numbers a real peer and we sent: theirs 7144, ours below it. A
    // draw of ours above it is left unanswered, and the peer tries again.
    std::unique_ptr<ScriptedPeer> peer;
    std::string direction;
    for (int attempt = 0; attempt < 30; ++attempt) {
      peer = std::make_unique<ScriptedPeer>("up");
      handshake(*peer, downloader, &direction);
      ASSERT_EQ(direction.rfind("$Direction Download ", 0), 0u) << direction;
      if (std::stoi(direction.substr(20)) < 7144) break;
      peer.reset();
      ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
    }
    ASSERT_LT(std::stoi(direction.substr(20)), 7144);
    ASSERT_TRUE(peer->client.send("$Direction Download 7144|"));
    ASSERT_TRUE(pump([&] {
      vxPeerConnection* c = only(downloader);
      return c != nullptr && c->getStatus() == (kRowStatusUpload | kRowStatusIdle);
    }));
    int asked = round < vxPeerManager::kQuickRetries ? round : vxPeerManager::kQuickRetries;
    EXPECT_EQ(glue.requests, std::vector<std::string>(asked, "up"));
    EXPECT_FALSE(downloader->needsTick());
    // The reconnect round may come first.
    EXPECT_EQ(downloader->msUntilNextDeadline(),
              std::min(vxPeerConnection::kIdleUploaderMs, downloader->msUntilReconnectRound()));
    peerkit::manualNow += vxPeerConnection::kIdleUploaderMs - 1;
    pumpRounds(5);
    ASSERT_EQ(connectionCount(downloader), 1);
    peerkit::manualNow += 1;
    EXPECT_TRUE(peer->closedWhile(poller()));
    ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
  }
  EXPECT_TRUE(downloader->getQueue()->hasFiles("up"));
}

// A peer gets no role before its key answers our lock.
TEST_F(vxPeerConnectionTest, SettlesRolesOnlyAfterAMatchingKey) {
  downloader = makeManager("down", "downQueue.config");
  queueFromUp("Files\\a.bin", 10);
  ScriptedPeer peer("up");
  ASSERT_TRUE(peer.connect(downloader->listenPort()));
  ASSERT_TRUE(peer.open(poller()));
  std::string command;
  ASSERT_TRUE(peer.waitFor("$Direction ", command, poller()));
  ASSERT_TRUE(peer.client.send("$Direction Upload 1|"));
  EXPECT_FALSE(peer.waitFor("$Get ", command, poller(), 300));
  ASSERT_TRUE(peer.sendKey());
  EXPECT_TRUE(peer.waitFor("$Get ", command, poller()));
}

struct RefusalCase {
  const char* name;
  std::string script;  // sent after the manager's opening, instead of a handshake
};

class Refusal : public vxPeerConnectionTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, ClosesTheConnectionAndKeepsTheQueue) {
  downloader = makeManager("down", "downQueue.config");
  queueFromUp("Files\\a.bin", 10);
  RawClient client;
  ASSERT_TRUE(client.connect(downloader->listenPort()));
  std::string command;
  auto poll = poller();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (command.rfind("$Lock ", 0) != 0 && std::chrono::steady_clock::now() < deadline) {
    poll();
    if (client.hasCommandWithin(2)) {
      ASSERT_TRUE(client.readCommand(command, 100));
    }
  }
  ASSERT_TRUE(client.send(GetParam().script));
  ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }, 5000));
  EXPECT_TRUE(downloader->getQueue()->hasFiles("up"));
  EXPECT_EQ(inProgressCount(downloader), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, Refusal,
    testing::Values(RefusalCase{"WrongKey", "$MyNick up|$Key nonsense|"},
                    RefusalCase{"LongKey", "$MyNick up|$Key " + std::string(301, 'k') + "|"},
                    RefusalCase{"DirectionBeforeNick", "$Direction Upload 1|"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(vxPeerConnectionTest, UploadUnderACapStaysNearTheCap) {
  const int cap = 1048576;
  share("big.bin", patternBytes(12 * 1024 * 1024));
  listShare();
  makePair();
  vxPrefs->setInt(vxSettings::uploadCap, cap);
  queueFromUp("Files\\big.bin", 12 * 1024 * 1024);
  connectDownToUp();
  ASSERT_TRUE(pump([&] {
    vxPeerConnection* c = only(downloader);
    return c != nullptr && c->getPosition() > 0;
  }));
  int64_t start = only(downloader)->getPosition();
  auto began = std::chrono::steady_clock::now();
  pumpFor(3000);
  ASSERT_NE(only(downloader), nullptr);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  int64_t moved = only(downloader)->getPosition() - start;
  // The cap itself is a firm bound. A loaded machine polls less often, and
  // each poll makes up for the time since the last, so a third of the cap
  // is a generous floor; an upload held to a tenth of its rate falls short.
  fprintf(stderr, "figure: %.0f bytes/s under a cap of %d\n", moved / seconds, cap);
  EXPECT_LE(moved / seconds, 1.2 * cap);
  EXPECT_GE(moved / seconds, cap / 3.0);
}

// The download cap limits what the downloader reads, whatever the uploader
// sends: the rate stays near the cap, from below and from above.
TEST_F(vxPeerConnectionTest, DownloadUnderACapStaysNearTheCap) {
  const int64_t cap = 1048576;
  share("big.bin", patternBytes(12 * 1024 * 1024));
  listShare();
  makePair();
  vxPrefs->setInt64(vxSettings::downloadCapSetting, cap);
  EXPECT_EQ(downloader->downloadCap(), cap);
  queueFromUp("Files\\big.bin", 12 * 1024 * 1024);
  connectDownToUp();
  ASSERT_TRUE(pump([&] {
    vxPeerConnection* c = only(downloader);
    return c != nullptr && c->getPosition() > 0;
  }));
  int64_t start = only(downloader)->getPosition();
  auto began = std::chrono::steady_clock::now();
  pumpFor(3000);
  ASSERT_NE(only(downloader), nullptr);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  double rate = static_cast<double>(only(downloader)->getPosition() - start) / seconds;
  EXPECT_LE(rate, 1.15 * static_cast<double>(cap));
  EXPECT_GE(rate, 0.75 * static_cast<double>(cap));
}

// The extended protocol: "$Supports", "$ADCGET" and "$ADCSND".

const char kAllFeatures[] = "MiniSlots XmlBZList ADCGet TTHL TTHF";
const char kOurSupports[] = "$Supports MiniSlots XmlBZList ADCGet TTHL TTHF|";
const char kHash[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDE";
const char kNotAvailable[] = "$Error File Not Available|";

class ExtendedPeerTest : public vxPeerConnectionTest {
 protected:
  // The own XML list as the lister leaves it, from a small fixture.
  void installXmlList() {
    xmlList = readFile(std::string(VEXLIN_TEST_ASSETS) + "/smallList.xml.bz2");
    ASSERT_FALSE(xmlList.empty());
    std::string path = std::string(myListsDir) + "files.xml.bz2";
    writeFile(path, xmlList);
    if (ownXmlListPath != nullptr) kovFree(ownXmlListPath);
    ownXmlListPath = copyString(path.c_str());
  }

  // An extended peer with the features trades openings with the manager;
  // the manager's answer to its lock (features, direction, key) lands in
  // answer, one command each. theirsFirst sends the peer's "$Supports",
  // "$Direction" and "$Key" before the manager has answered; otherwise they
  // follow the answer.
  void handshakeExtended(ScriptedPeer& peer, vxPeerManager* manager, const std::string& features,
                         const std::string& direction, bool theirsFirst,
                         std::vector<std::string>* answer) {
    ASSERT_TRUE(peer.connect(manager->listenPort()));
    ASSERT_TRUE(peer.readOpening(poller()));
    std::string rest =
        "$Supports " + features + "|$Direction " + direction + "|" + peer.keyCommand();
    std::string opening = peer.openingWith(ScriptedPeer::kExtendedLock);
    ASSERT_TRUE(peer.client.send(theirsFirst ? opening + rest : opening));
    for (int i = 0; i < 3; ++i) {
      std::string command;
      ASSERT_TRUE(peer.next(command, poller()));
      answer->push_back(command);
    }
    if (!theirsFirst) {
      ASSERT_TRUE(peer.client.send(rest));
    }
  }

  // An extended downloader "down" settled with the manager as its uploader.
  void downloadFrom(ScriptedPeer& peer, const std::string& features = kAllFeatures) {
    std::vector<std::string> answer;
    handshakeExtended(peer, uploader, features, "Download 1", false, &answer);
    ASSERT_TRUE(pump([&] {
      vxPeerConnection* c = only(uploader);
      return c != nullptr && c->getStatus() == 5;
    }));
  }

  // An extended uploader "up" settled with the manager as its downloader;
  // the manager's first request lands in request.
  void uploadTo(ScriptedPeer& peer, const std::string& features, std::string* request) {
    std::vector<std::string> answer;
    handshakeExtended(peer, downloader, features, "Upload 1", false, &answer);
    ASSERT_TRUE(peer.next(*request, poller()));
  }

  // Sends a request and reads the answer, with its bytes when it is an
  // "$ADCSND" (their count is the answer's last field).
  void ask(ScriptedPeer& peer, const std::string& request, std::string* answer,
           std::string* bytes) {
    ASSERT_TRUE(peer.client.send(request));
    ASSERT_TRUE(peer.next(*answer, poller()));
    bytes->clear();
    if (answer->rfind("$ADCSND ", 0) != 0) return;
    size_t count = std::stoull(answer->substr(answer->rfind(' ') + 1));
    ASSERT_TRUE(peer.readBytes(*bytes, count, poller()));
  }

  std::string xmlList;
};

// Our lock is extended; an extended peer hears "$Supports" before
// "$Direction" and "$Key", whichever side speaks first, and its features are
// kept.
class HandshakeOrder : public ExtendedPeerTest, public testing::WithParamInterface<bool> {};

TEST_P(HandshakeOrder, SendsFeaturesDirectionAndKeyInThatOrder) {
  ASSERT_NO_FATAL_FAILURE(installXmlList());
  uploader = makeManager("up", "upQueue.config");
  ScriptedPeer peer("down");
  std::vector<std::string> answer;
  ASSERT_NO_FATAL_FAILURE(
      handshakeExtended(peer, uploader, kAllFeatures, "Download 1", GetParam(), &answer));
  EXPECT_EQ(peer.theirNickCommand, "$MyNick up|");
  EXPECT_TRUE(
      std::regex_match(peer.theirLockCommand,
                       std::regex(R"(\$Lock EXTENDEDPROTOCOL[a-y]{45,144} Pk=Vexlin01[a-y]{7}\|)")))
      << peer.theirLockCommand;
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[0], kOurSupports);
  EXPECT_TRUE(std::regex_match(answer[1], std::regex(R"(\$Direction Upload [1-9]\d{0,3}\|)")))
      << answer[1];
  EXPECT_EQ(answer[2].rfind("$Key ", 0), 0u) << answer[2];
  ASSERT_TRUE(pump([&] {
    vxPeerConnection* c = only(uploader);
    return c != nullptr && c->getStatus() == 5;
  }));
  EXPECT_EQ(only(uploader)->getPeerFeatures(),
            vxPeerConnection::MiniSlots | vxPeerConnection::XmlBZList | vxPeerConnection::ADCGet |
                vxPeerConnection::TTHL | vxPeerConnection::TTHF);
  // The XML list is served whole.
  std::string reply;
  std::string bytes;
  ask(peer, "$ADCGET file files.xml.bz2 0 -1|", &reply, &bytes);
  EXPECT_EQ(reply, "$ADCSND file files.xml.bz2 0 " + std::to_string(xmlList.size()) + "|");
  EXPECT_EQ(bytes, xmlList);
}

INSTANTIATE_TEST_SUITE_P(TheirsFirst, HandshakeOrder, testing::Bool());

// "$ADCGET" is served from the current lists only, within the file; each
// refusal leaves the connection open for the next request.
struct AdcGetCase {
  const char* request;
  const char* answer;
  const char* bytes;
};

class AdcGetRequest : public ExtendedPeerTest, public testing::WithParamInterface<AdcGetCase> {};

TEST_P(AdcGetRequest, IsServedOnlyAsTheListNamesIt) {
  share("a.txt", "hello");
  share("My Music/a b.txt", "ab");
  share("back\\slash.txt", "bs");
  share("caf\xC3\xA9.txt", "cafe");
  share(".hidden", "secret");
  share("sub/b.txt", "b");
  writeFile(scratch + "/share/secret.txt", "outside");
  listShare();
  // Without an XML list to offer, "files.xml.bz2" is not available.
  if (ownXmlListPath != nullptr) kovFree(ownXmlListPath);
  ownXmlListPath = nullptr;
  uploader = makeManager("up", "upQueue.config");
  ScriptedPeer peer("down");
  ASSERT_NO_FATAL_FAILURE(downloadFrom(peer));
  std::string answer;
  std::string bytes;
  ASSERT_NO_FATAL_FAILURE(
      ask(peer, std::string("$ADCGET ") + GetParam().request + "|", &answer, &bytes));
  EXPECT_EQ(answer, GetParam().answer);
  EXPECT_EQ(bytes, GetParam().bytes);
  // The connection serves the next request, and the bytes above were all
  // the answer had.
  ASSERT_NO_FATAL_FAILURE(ask(peer, "$ADCGET file /Files/a.txt 1 3|", &answer, &bytes));
  EXPECT_EQ(answer, "$ADCSND file /Files/a.txt 1 3|");
  EXPECT_EQ(bytes, "ell");
}

const char kSpaced[] = "$ADCSND file /Files/My\\ Music/a\\ b.txt 0 2|";

INSTANTIATE_TEST_SUITE_P(
    Requests, AdcGetRequest,
    testing::Values(
        AdcGetCase{"file /Files/a.txt 0 -1", "$ADCSND file /Files/a.txt 0 5|", "hello"},
        AdcGetCase{"file /Files/a.txt 0 5", "$ADCSND file /Files/a.txt 0 5|", "hello"},
        AdcGetCase{"file /Files/a.txt 4 1", "$ADCSND file /Files/a.txt 4 1|", "o"},
        AdcGetCase{"file /Files/a.txt 5 -1", "$ADCSND file /Files/a.txt 5 0|", ""},
        AdcGetCase{"file /Files/sub/b.txt 0 -1", "$ADCSND file /Files/sub/b.txt 0 1|", "b"},
        // A space in all three forms; the answer uses ours.
        AdcGetCase{"file /Files/My\\ Music/a\\ b.txt 0 -1", kSpaced, "ab"},
        AdcGetCase{"file /Files/My\\sMusic/a\\sb.txt 0 -1", kSpaced, "ab"},
        AdcGetCase{"file /Files/My Music/a b.txt 0 -1", kSpaced, "ab"},
        AdcGetCase{"file /Files/caf\xC3\xA9.txt 0 -1", "$ADCSND file /Files/caf\xC3\xA9.txt 0 4|",
                   "cafe"},
        // Outside the file.
        AdcGetCase{"file /Files/a.txt 6 -1", kNotAvailable, ""},
        AdcGetCase{"file /Files/a.txt 2 4", kNotAvailable, ""},
        AdcGetCase{"file /Files/a.txt 1 9223372036854775807", kNotAvailable, ""},
        AdcGetCase{"file /Files/a.txt 99999999999999999999 1", kNotAvailable, ""},
        AdcGetCase{"file /Files/a.txt -1 -1", kNotAvailable, ""},
        // Compressed data is never stood in for by plain bytes.
        AdcGetCase{"file /Files/a.txt 0 -1 ZL1", "$Error Compressed transfers are not supported|",
                   ""},
        // Not named by the lists.
        AdcGetCase{"file /Files/.hidden 0 -1", kNotAvailable, ""},
        AdcGetCase{"file /Files/../secret.txt 0 -1", kNotAvailable, ""},
        AdcGetCase{"file /files/a.txt 0 -1", kNotAvailable, ""},
        AdcGetCase{"file Files/a.txt 0 -1", kNotAvailable, ""},
        AdcGetCase{"file /Files/back\\\\slash.txt 0 -1", kNotAvailable, ""},
        AdcGetCase{"file /Files/sub 0 -1", kNotAvailable, ""},
        AdcGetCase{"file /Files 0 -1", kNotAvailable, ""},
        AdcGetCase{"file MyList.VxLst 0 -1", kNotAvailable, ""},
        // No XML list yet, no hashes yet, no partial lists.
        AdcGetCase{"file files.xml.bz2 0 -1", kNotAvailable, ""},
        AdcGetCase{"file TTH/ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDE 0 -1", kNotAvailable, ""},
        AdcGetCase{"tthl TTH/ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDE 0 -1", kNotAvailable, ""},
        AdcGetCase{"list /Files/ 0 -1", kNotAvailable, ""},
        AdcGetCase{"file /Files/a.txt", kNotAvailable, ""}));

// With the share hashed, a file is served by its hash as by its path, and
// its leaves go out whole or in part; what no listed file has is refused.
// The leaves of a 2,222,222-byte file are its 34 blocks of 64 KiB: a peer
// refuses a leaf answer of 48 KiB or more.
TEST_F(ExtendedPeerTest, ServesFilesAndLeavesByHash) {
  share("h.txt", "hello");
  share("z.bin", std::string(2222222, 'z'));
  vxPollRunLoop loop;
  std::string store = scratch + "/VXHashes.dat";
  vxShareHashes hashes(&loop, store.c_str(), 2, [&] {
    listShare();
    loop.stop(0);
  });
  vxShareHashes::setCurrent(&hashes);
  listShare();
  vxRunLoop::Id guard = loop.addOneShotTimer(20000, [&] { loop.stop(-1); });
  ASSERT_EQ(loop.run(), 0) << "hashing did not finish";
  loop.cancelTimer(guard);
  uploader = makeManager("up", "upQueue.config");
  ScriptedPeer peer("down");
  ASSERT_NO_FATAL_FAILURE(downloadFrom(peer));

  // As "rhash --tth" gives them.
  const std::string hello = "TTH/HGHPJWCDKPF6B6BRUZCBR4YBFJKBSSKHE4MG53I";
  const std::string zeds = "TTH/SP5BXYJVS3J4PVO2J6VMGXTHFEQDD3GUB7L3QJA";
  struct Case {
    std::string request;
    std::string answer;
    std::string bytes;  // "*" for the 34 leaves of z.bin, "last" for its last
  } cases[] = {
      {"file " + hello + " 0 -1", "$ADCSND file " + hello + " 0 5|", "hello"},
      {"file " + hello + " 1 3", "$ADCSND file " + hello + " 1 3|", "ell"},
      {"file " + hello + " 2 9", kNotAvailable, ""},
      {"tthl " + zeds + " 0 -1", "$ADCSND tthl " + zeds + " 0 816|", "*"},
      {"tthl " + zeds + " 792 -1", "$ADCSND tthl " + zeds + " 792 24|", "last"},
      {"tthl " + zeds + " 0 -1 ZL1", "$Error Compressed transfers are not supported|", ""},
      {"tthl " + zeds + " 817 -1", kNotAvailable, ""},
      {"tthl TTH/ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDE 0 -1", kNotAvailable, ""},
      {"file TTH/ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDE 0 -1", kNotAvailable, ""},
      {"file TTH/" + hello.substr(4, 38) + " 0 -1", kNotAvailable, ""},
      {"tthl /Files/z.bin 0 -1", kNotAvailable, ""},
  };
  vxTigerTree::Hash zedsRoot;
  ASSERT_TRUE(hashFromBase32(zeds.c_str() + 4, &zedsRoot));
  for (const Case& c : cases) {
    std::string answer;
    std::string bytes;
    ASSERT_NO_FATAL_FAILURE(ask(peer, "$ADCGET " + c.request + "|", &answer, &bytes));
    EXPECT_EQ(answer, c.answer) << c.request;
    if (c.bytes == "last") {
      std::string tail(2222222 - 33 * 65536, 'z');
      vxTigerTree::Hash last =
          vxTigerTree::hashOfBlock(reinterpret_cast<const uint8_t*>(tail.data()), tail.size());
      EXPECT_EQ(bytes, std::string(last.begin(), last.end()));
      continue;
    }
    if (c.bytes != "*") {
      EXPECT_EQ(bytes, c.bytes) << c.request;
      continue;
    }
    ASSERT_EQ(bytes.size(), 816u);
    EXPECT_TRUE(vxTigerTree::rootOfLevel(reinterpret_cast<const uint8_t*>(bytes.data()), 34) ==
                zedsRoot);
  }
  // A file changed since it was hashed is no longer found by that hash.
  share("h.txt", "jello");
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
  ASSERT_EQ(utimensat(AT_FDCWD, (shareRoot + "/h.txt").c_str(), times, 0), 0);
  std::string answer;
  std::string bytes;
  ASSERT_NO_FATAL_FAILURE(ask(peer, "$ADCGET file " + hello + " 0 -1|", &answer, &bytes));
  EXPECT_EQ(answer, kNotAvailable);
  vxShareHashes::setCurrent(nullptr);
}

// Without a free slot, lists and files under 64 KiB still go out on a
// mini-slot; a larger file gets "$MaxedOut".
TEST_F(ExtendedPeerTest, MiniSlotsServeListsAndSmallFilesOnly) {
  std::string small = patternBytes(64 * 1024 - 1);
  share("small.bin", small);
  share("large.bin", patternBytes(64 * 1024));
  listShare();
  ASSERT_NO_FATAL_FAILURE(installXmlList());
  uploader = makeManager("up", "upQueue.config");
  vxPrefs->setInt(vxSettings::vxMaxUploads, 0);
  ScriptedPeer peer("down");
  ASSERT_NO_FATAL_FAILURE(downloadFrom(peer));
  std::string answer;
  std::string bytes;
  ASSERT_NO_FATAL_FAILURE(ask(peer, "$ADCGET file files.xml.bz2 0 -1|", &answer, &bytes));
  EXPECT_EQ(bytes, xmlList);
  ASSERT_NO_FATAL_FAILURE(ask(peer, "$ADCGET file /Files/small.bin 0 -1|", &answer, &bytes));
  EXPECT_EQ(answer, "$ADCSND file /Files/small.bin 0 65535|");
  EXPECT_EQ(bytes, small);
  ASSERT_NO_FATAL_FAILURE(ask(peer, "$ADCGET file /Files/large.bin 0 -1|", &answer, &bytes));
  EXPECT_EQ(answer, "$MaxedOut|");
  EXPECT_TRUE(peer.closedWhile(poller()));
}

// A mini-slot upload takes none of the slots; the first large file takes
// one, which the connection keeps.
TEST_F(ExtendedPeerTest, OnlyALargeFileTakesAnUploadSlot) {
  share("small.bin", "tiny");
  std::string large = patternBytes(100000);
  share("large.bin", large);
  listShare();
  uploader = makeManager("up", "upQueue.config");
  vxPrefs->setInt(vxSettings::vxMaxUploads, 1);
  ScriptedPeer peer("down");
  ASSERT_NO_FATAL_FAILURE(downloadFrom(peer));
  std::string answer;
  std::string bytes;
  ASSERT_NO_FATAL_FAILURE(ask(peer, "$ADCGET file /Files/small.bin 0 -1|", &answer, &bytes));
  EXPECT_EQ(bytes, "tiny");
  EXPECT_EQ(uploader->freeSlots(), 1);
  ASSERT_NO_FATAL_FAILURE(ask(peer, "$ADCGET file /Files/large.bin 0 -1|", &answer, &bytes));
  EXPECT_EQ(bytes, large);
  EXPECT_EQ(uploader->freeSlots(), 0);
  ASSERT_NO_FATAL_FAILURE(ask(peer, "$ADCGET file /Files/large.bin 99999 -1|", &answer, &bytes));
  EXPECT_EQ(answer, "$ADCSND file /Files/large.bin 99999 1|");
  EXPECT_EQ(bytes, large.substr(99999));
}

// A request that comes while the socket is still full of the last answer
// replaces it after the bytes already sent: its header waits in the queue,
// and the file that follows goes out only behind it.
TEST_F(ExtendedPeerTest, ANewRequestIsAnsweredBehindTheBytesAlreadySent) {
  std::string big = patternBytes(32 * 1024 * 1024);
  share("big.bin", big);
  listShare();
  uploader = makeManager("up", "upQueue.config");
  ScriptedPeer peer("down");
  ASSERT_NO_FATAL_FAILURE(downloadFrom(peer));
  std::string answer;
  ASSERT_TRUE(peer.client.send("$ADCGET file /Files/big.bin 0 -1|"));
  ASSERT_TRUE(peer.next(answer, poller()));
  EXPECT_EQ(answer, "$ADCSND file /Files/big.bin 0 33554432|");
  // Nothing is read: the upload stops once the socket is full.
  int64_t sent = -1;
  int unchanged = 0;
  ASSERT_TRUE(pump([&] {
    int64_t now = only(uploader)->getPosition();
    unchanged = now == sent ? unchanged + 1 : 0;
    sent = now;
    return unchanged >= 20;
  }));
  ASSERT_LT(sent, static_cast<int64_t>(big.size()));
  ASSERT_TRUE(peer.client.send("$ADCGET file /Files/big.bin 12345 300000|"));
  ASSERT_TRUE(pump([&] { return only(uploader)->getSize() == 12345 + 300000; }));

  const std::string header = "$ADCSND file /Files/big.bin 12345 300000|";
  std::string received;
  size_t at = std::string::npos;
  while (at == std::string::npos && received.size() <= big.size()) {
    std::string chunk;
    ASSERT_TRUE(peer.readBytes(chunk, 4096, poller()));
    received += chunk;
    at = received.find(header);
  }
  ASSERT_NE(at, std::string::npos);
  // Compared without printing megabytes when they differ.
  EXPECT_TRUE(received.compare(0, at, big, 0, at) == 0)
      << "the " << at << " bytes before the second answer are not the file's first";
  std::string rest = received.substr(at + header.size());
  std::string more;
  ASSERT_TRUE(peer.readBytes(more, 300000 - rest.size(), poller()));
  EXPECT_TRUE(rest + more == big.substr(12345, 300000)) << "the second answer's bytes differ";
}

// The answer's identifier may carry its spaces in any of the three forms.
class AdcDownload : public ExtendedPeerTest, public testing::WithParamInterface<const char*> {};

TEST_P(AdcDownload, AsksByTheListPathAndTakesTheBytes) {
  downloader = makeManager("down", "downQueue.config");
  std::string bytes = patternBytes(30000);
  queueFromUp("Files\\My Music\\a b.bin", 30000);
  ScriptedPeer peer("up");
  std::string request;
  ASSERT_NO_FATAL_FAILURE(uploadTo(peer, kAllFeatures, &request));
  EXPECT_EQ(request, "$ADCGET file /Files/My\\ Music/a\\ b.bin 0 -1|");
  ASSERT_TRUE(peer.client.send(std::string("$ADCSND file ") + GetParam() + " 0 30000|" + bytes));
  ASSERT_TRUE(pump([&] { return finished(downloader, "up"); }));
  EXPECT_EQ(downloaded("a b.bin"), bytes);
}

INSTANTIATE_TEST_SUITE_P(Escapes, AdcDownload,
                         testing::Values("/Files/My\\ Music/a\\ b.bin",
                                         "/Files/My\\sMusic/a\\sb.bin", "/Files/My Music/a b.bin"));

// What the download asks for: the XML list's path in UTF-8, a hash when
// the file has one, the resume point 20480 bytes before the partial end.
TEST_F(ExtendedPeerTest, RequestsNameTheFileAsTheXmlListDoes) {
  struct Case {
    const char* remote;
    const char* hash;
    int64_t partial;
    const char* request;
  };
  const Case cases[] = {
      {"Files\\Music\\Live\\a.mp3", nullptr, -1, "$ADCGET file /Files/Music/Live/a.mp3 0 -1|"},
      {"Files\\caf\xE9.txt", nullptr, -1, "$ADCGET file /Files/caf\xC3\xA9.txt 0 -1|"},
      {"Files\\x.bin", kHash, -1, "$ADCGET file TTH/ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDE 0 -1|"},
      {"Files\\c.bin", nullptr, 20480, "$ADCGET file /Files/c.bin 0 -1|"},
      {"Files\\c.bin", nullptr, 100000, "$ADCGET file /Files/c.bin 79520 -1|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    downloader = makeManager("down", "downQueue.config");
    if (c.partial >= 0) writeFile(downloads + "c.bin", std::string(c.partial, 'p'));
    auto* file = new vxQueuedFile("up", c.remote, 200000, 0, nullptr);
    if (c.hash != nullptr) file->setHash(c.hash);
    downloader->getQueue()->add(file);
    ScriptedPeer peer("up");
    std::string request;
    ASSERT_NO_FATAL_FAILURE(uploadTo(peer, kAllFeatures, &request));
    EXPECT_EQ(request, c.request);
    delete downloader;
    downloader = nullptr;
    std::filesystem::remove(scratch + "/downQueue.config");
    std::filesystem::remove(downloads + "c.bin");
  }
}

TEST_F(ExtendedPeerTest, ResumesByAdcGetAndRefetchesTheOverlap) {
  downloader = makeManager("down", "downQueue.config");
  std::string remote = patternBytes(150000);
  std::string partial = remote.substr(0, 100000);
  partial.replace(100000 - 20480, 20480, std::string(20480, 'X'));  // only a refetch repairs it
  writeFile(downloads + "c.bin", partial);
  queueFromUp("Files\\c.bin", 150000);
  ScriptedPeer peer("up");
  std::string request;
  ASSERT_NO_FATAL_FAILURE(uploadTo(peer, kAllFeatures, &request));
  ASSERT_EQ(request, "$ADCGET file /Files/c.bin 79520 -1|");
  ASSERT_TRUE(peer.client.send("$ADCSND file /Files/c.bin 79520 70480|" + remote.substr(79520)));
  ASSERT_TRUE(pump([&] { return finished(downloader, "up"); }));
  EXPECT_EQ(downloaded("c.bin"), remote);
}

// An answer that does not fit the request ends the connection; the file
// goes back to the queue, held there when the peer reported an error.
struct AdcAnswerCase {
  const char* name;
  const char* answer;
  bool returned;
};

class AdcAnswer : public ExtendedPeerTest, public testing::WithParamInterface<AdcAnswerCase> {};

TEST_P(AdcAnswer, ThatDoesNotFitEndsTheConnection) {
  downloader = makeManager("down", "downQueue.config");
  queueFromUp("Files\\f.bin", 1000);
  ScriptedPeer peer("up");
  std::string request;
  ASSERT_NO_FATAL_FAILURE(uploadTo(peer, kAllFeatures, &request));
  ASSERT_EQ(request, "$ADCGET file /Files/f.bin 0 -1|");
  ASSERT_TRUE(peer.client.send(GetParam().answer));
  ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }, 5000));
  EXPECT_EQ(downloader->getQueue()->hasFiles("up"), GetParam().returned);
  EXPECT_EQ(inProgressCount(downloader), 0);
  EXPECT_EQ(downloader->getQueue()->countFiles(), 1);
  EXPECT_FALSE(std::filesystem::exists(downloads + "f.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AdcAnswer,
    testing::Values(AdcAnswerCase{"OtherStart", "$ADCSND file /Files/f.bin 5 10|", true},
                    AdcAnswerCase{"OtherFile", "$ADCSND file /Files/g.bin 0 10|", true},
                    AdcAnswerCase{"NoCount", "$ADCSND file /Files/f.bin 0 -1|", true},
                    AdcAnswerCase{"Compressed", "$ADCSND file /Files/f.bin 0 10 ZL1|", true},
                    AdcAnswerCase{"OtherType", "$ADCSND tthl /Files/f.bin 0 10|", true},
                    AdcAnswerCase{"MaxedOut", "$MaxedOut|", true},
                    AdcAnswerCase{"NotAvailable", "$Error File Not Available|", false}),
    [](const testing::TestParamInfo<AdcAnswerCase>& info) { return info.param.name; });

// A list request goes by "$ADCGET" to a peer with XmlBZList and lands in
// its own cache file; a peer without gets the plain request.
TEST_F(ExtendedPeerTest, FetchesTheXmlListFromAPeerThatHasOne) {
  downloader = makeManager("down", "downQueue.config");
  std::string list = readFile(std::string(VEXLIN_TEST_ASSETS) + "/smallList.xml.bz2");
  downloader->getQueue()->add(new vxQueuedFile("up"));
  ScriptedPeer peer("up");
  std::string request;
  ASSERT_NO_FATAL_FAILURE(uploadTo(peer, kAllFeatures, &request));
  ASSERT_EQ(request, "$ADCGET file files.xml.bz2 0 -1|");
  ASSERT_TRUE(
      peer.client.send("$ADCSND file files.xml.bz2 0 " + std::to_string(list.size()) + "|" + list));
  ASSERT_TRUE(pump([&] { return inProgressCount(downloader) == 0; }));
  EXPECT_EQ(readFile(std::string(listsDir) + "up.xml.bz2"), list);
  EXPECT_FALSE(std::filesystem::exists(std::string(listsDir) + "up.vxlst"));
}

TEST_F(ExtendedPeerTest, AsksAPeerWithoutXmlBZListForThePlainList) {
  downloader = makeManager("down", "downQueue.config");
  downloader->getQueue()->add(new vxQueuedFile("up"));
  ScriptedPeer peer("up");
  std::string request;
  ASSERT_NO_FATAL_FAILURE(uploadTo(peer, "MiniSlots ADCGet", &request));
  EXPECT_EQ(request, "$Get MyList.VxLst$1|");
}

// XmlBZList without ADCGet: the XML list goes by "$Get files.xml.bz2$1",
// "$FileLength" and "$Send", as any file, both ways.
TEST_F(ExtendedPeerTest, TheXmlListGoesByGetToAPeerWithoutADCGet) {
  ASSERT_NO_FATAL_FAILURE(installXmlList());
  uploader = makeManager("up", "upQueue.config");
  {
    ScriptedPeer peer("down");
    ASSERT_NO_FATAL_FAILURE(downloadFrom(peer, "MiniSlots XmlBZList"));
    ASSERT_TRUE(peer.client.send("$Get files.xml.bz2$1|"));
    std::string answer;
    ASSERT_TRUE(peer.next(answer, poller()));
    EXPECT_EQ(answer, "$FileLength " + std::to_string(xmlList.size()) + "|");
    ASSERT_TRUE(peer.client.send("$Send|"));
    std::string bytes;
    ASSERT_TRUE(peer.readBytes(bytes, xmlList.size(), poller()));
    EXPECT_EQ(bytes, xmlList);
  }
  downloader = makeManager("down", "downQueue.config");
  downloader->getQueue()->add(new vxQueuedFile("up"));
  ScriptedPeer peer("up");
  std::string request;
  ASSERT_NO_FATAL_FAILURE(uploadTo(peer, "MiniSlots XmlBZList", &request));
  ASSERT_EQ(request, "$Get files.xml.bz2$1|");
  ASSERT_TRUE(peer.client.send("$FileLength " + std::to_string(xmlList.size()) + "|"));
  ASSERT_TRUE(peer.next(request, poller()));
  EXPECT_EQ(request, "$Send|");
  ASSERT_TRUE(peer.client.send(xmlList));
  ASSERT_TRUE(pump([&] { return glue.browsed.size() == 1; }));
  EXPECT_EQ(readFile(std::string(listsDir) + "up.xml.bz2"), xmlList);
  EXPECT_EQ(inProgressCount(downloader), 0);
}

// Peers without the extended lock or without ADCGet get today's exchange,
// byte for byte.
struct PlainPeerCase {
  const char* name;
  bool extendedLock;
  const char* supports;  // sent after the opening, "" for none
};

class PlainPeer : public ExtendedPeerTest, public testing::WithParamInterface<PlainPeerCase> {};

TEST_P(PlainPeer, GetsGetAndSend) {
  const PlainPeerCase& c = GetParam();
  downloader = makeManager("down", "downQueue.config");
  queueFromUp("Files\\a.bin", 5);
  ScriptedPeer peer("up");
  ASSERT_TRUE(peer.connect(downloader->listenPort()));
  ASSERT_TRUE(peer.readOpening(poller()));
  ASSERT_TRUE(peer.client.send(
      peer.openingWith(c.extendedLock ? ScriptedPeer::kExtendedLock : ScriptedPeer::kPlainLock)));
  std::string command;
  if (c.extendedLock) {
    ASSERT_TRUE(peer.next(command, poller()));
    EXPECT_EQ(command, "$Supports MiniSlots ADCGet TTHL TTHF|");  // no XML list of our own
  }
  ASSERT_TRUE(peer.next(command, poller()));
  EXPECT_TRUE(std::regex_match(command, std::regex(R"(\$Direction Download [1-9]\d{0,3}\|)")))
      << command;
  ASSERT_TRUE(peer.next(command, poller()));
  EXPECT_EQ(command.rfind("$Key ", 0), 0u) << command;
  std::string supports = c.supports[0] != 0 ? std::string("$Supports ") + c.supports + "|" : "";
  ASSERT_TRUE(peer.client.send(supports + "$Direction Upload 1|" + peer.keyCommand()));
  ASSERT_TRUE(peer.next(command, poller()));
  EXPECT_EQ(command, "$Get Files\\a.bin$1|");
  ASSERT_TRUE(peer.client.send("$FileLength 5|"));
  ASSERT_TRUE(peer.next(command, poller()));
  EXPECT_EQ(command, "$Send|");
  ASSERT_TRUE(peer.client.send("hello"));
  ASSERT_TRUE(pump([&] { return finished(downloader, "up"); }));
  EXPECT_EQ(downloaded("a.bin"), "hello");
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PlainPeer,
    testing::Values(PlainPeerCase{"PlainLock", false, ""},
                    PlainPeerCase{"PlainLockWithFeatures", false, "MiniSlots XmlBZList ADCGet"},
                    PlainPeerCase{"ExtendedWithoutADCGet", true, "MiniSlots XmlBZList TTHF"},
                    PlainPeerCase{"ExtendedWithoutSupports", true, ""}),
    [](const testing::TestParamInfo<PlainPeerCase>& info) { return info.param.name; });

// The plain list goes by the name NetListName gives it, both ways.
TEST_F(ExtendedPeerTest, ThePlainListGoesByTheConfiguredName) {
  vxPrefs->setString(vxSettings::NetListName, "Other.Lst");
  share("a.txt", "hello");
  listShare();
  uploader = makeManager("up", "upQueue.config");
  {
    ScriptedPeer peer("down");
    std::string direction;
    handshake(peer, uploader, &direction);
    ASSERT_TRUE(peer.client.send("$Direction Download 1|"));
    ASSERT_TRUE(peer.client.send("$Get Other.Lst$1|"));
    std::string answer;
    ASSERT_TRUE(peer.waitFor("$", answer, poller()));
    EXPECT_EQ(answer,
              "$FileLength " + std::to_string(std::filesystem::file_size(ownListPath)) + "|");
    ASSERT_TRUE(peer.client.send("$Get MyList.VxLst$1|"));
    ASSERT_TRUE(peer.waitFor("$E", answer, poller()));
    EXPECT_EQ(answer, "$Error File Doesn't Exist|");
  }
  downloader = makeManager("down", "downQueue.config");
  downloader->getQueue()->add(new vxQueuedFile("up"));
  ScriptedPeer peer("up");
  std::string direction;
  handshake(peer, downloader, &direction);
  ASSERT_TRUE(peer.client.send("$Direction Upload 1|"));
  std::string request;
  ASSERT_TRUE(peer.waitFor("$Get", request, poller()));
  EXPECT_EQ(request, "$Get Other.Lst$1|");
}

// Downloads by content hash from a peer that serves leaves, and downloads
// that fail: the file always ends up back in the waiting queue with its
// reason, never lost and never counted done.

// Records the queue's rows and the failures it reports.
class QueueRecorder : public vxQueue::EventHandler {
 public:
  void fileAdded(kovDatum* row) override {
    if (rowStatus(row) == kRowStatusCompleted) completed++;
    if (rowStatus(row) == kRowStatusQueued) lastQueuedMessage = rowMessage(row);
    deleteTransferRow(row);
  }
  void fileRemoved(kovDatum* row) override { deleteTransferRow(row); }
  void fileChanged(kovDatum* row) override { deleteTransferRow(row); }
  void downloadFailed(const char* localPath, const char* reason) override {
    failures.push_back(std::string(localPath) + ": " + reason);
  }

  int completed = 0;
  std::string lastQueuedMessage;
  std::vector<std::string> failures;
};

// The file's bytes, its hash and the level the scripted uploader serves.
struct HashedFile {
  HashedFile(size_t size, int64_t blockSize) : bytes(patternBytes(size, 11)) {
    vxTigerTree tree(static_cast<int64_t>(size), blockSize);
    tree.update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    tree.finish();
    char text[base32HashLength + 1];
    base32FromHash(tree.root(), text);
    hash = text;
    leaves.assign(tree.leaves().begin(), tree.leaves().end());
  }
  std::string bytes;
  std::string hash;
  std::string leaves;
};

class HashDownloadTest : public ExtendedPeerTest {
 protected:
  static constexpr int64_t kBlock = 16384;

  void SetUp() override {
    ExtendedPeerTest::SetUp();
    downloader = makeManager("down", "downQueue.config");
    downloader->getQueue()->setListener(&recorder);
  }

  void TearDown() override {
    if (downloader != nullptr) downloader->getQueue()->setListener(nullptr);
    ExtendedPeerTest::TearDown();
  }

  void queueHashed(const HashedFile& file, const char* localPath = nullptr) {
    auto* queued = new vxQueuedFile("up", "Files\\h.bin", static_cast<int64_t>(file.bytes.size()),
                                    0, localPath);
    queued->setHash(file.hash.c_str());
    downloader->getQueue()->add(queued);
  }

  // Answers the leaf request with these leaves; the file request that
  // follows lands in request.
  void serveLeaves(ScriptedPeer& peer, const HashedFile& file, const std::string& leaves,
                   std::string* request) {
    std::string ask;
    ASSERT_NO_FATAL_FAILURE(uploadTo(peer, kAllFeatures, &ask));
    ASSERT_EQ(ask, "$ADCGET tthl TTH/" + file.hash + " 0 -1|");
    ASSERT_TRUE(peer.client.send("$ADCSND tthl TTH/" + file.hash + " 0 " +
                                 std::to_string(leaves.size()) + "|" + leaves));
    ASSERT_TRUE(peer.next(*request, poller()));
  }

  std::string fileRequest(const HashedFile& file, int64_t start) const {
    return "$ADCGET file TTH/" + file.hash + " " + std::to_string(start) + " -1|";
  }

  std::string fileAnswer(const HashedFile& file, int64_t start, const std::string& data) const {
    return "$ADCSND file TTH/" + file.hash + " " + std::to_string(start) + " " +
           std::to_string(data.size()) + "|" + data;
  }

  int messageRows(const char* text) { return messageRowsIn(downloader->transferRows(), text); }

  // The file is back among the waiting files, not in progress.
  void expectWaiting(bool retried) {
    EXPECT_EQ(inProgressCount(downloader), 0);
    EXPECT_EQ(downloader->getQueue()->countFiles(), 1);
    EXPECT_EQ(downloader->getQueue()->hasFiles("up"), retried);
    EXPECT_EQ(recorder.completed, 0);
  }

  QueueRecorder recorder;
};

constexpr char kRefetch[] = "Received data did not match the hash; fetching it again";

TEST_F(HashDownloadTest, FetchesTheLeavesFirstAndChecksEveryBlock) {
  HashedFile file(100000, kBlock);
  queueHashed(file);
  ScriptedPeer peer("up");
  std::string request;
  ASSERT_NO_FATAL_FAILURE(serveLeaves(peer, file, file.leaves, &request));
  EXPECT_EQ(request, fileRequest(file, 0));
  ASSERT_TRUE(peer.client.send(fileAnswer(file, 0, file.bytes)));
  ASSERT_TRUE(pump([&] { return finished(downloader, "up"); }));
  EXPECT_EQ(downloaded("h.bin"), file.bytes);
  EXPECT_EQ(recorder.completed, 1);
  EXPECT_EQ(messageRows(kRefetch), 0);
}

// A bad block is cut off and fetched again from its start, with the rest of
// that answer dropped; the third bad block gives the peer up for the file.
TEST_F(HashDownloadTest, BadBlocksAreFetchedAgainUntilThePeerIsGivenUp) {
  HashedFile file(100000, kBlock);
  queueHashed(file);
  ScriptedPeer peer("up");
  std::string request;
  ASSERT_NO_FATAL_FAILURE(serveLeaves(peer, file, file.leaves, &request));
  ASSERT_EQ(request, fileRequest(file, 0));
  std::string wrong = file.bytes;
  wrong[40000] ^= 0x55;  // in the third block, which starts at 32768
  ASSERT_TRUE(peer.client.send(fileAnswer(file, 0, wrong)));
  ASSERT_TRUE(peer.next(request, poller()));
  EXPECT_EQ(request, fileRequest(file, 2 * kBlock));
  EXPECT_EQ(std::filesystem::file_size(downloads + "h.bin"), 2 * kBlock);
  EXPECT_EQ(messageRows(kRefetch), 1);
  // Two more bad answers for the same block.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(peer.client.send(fileAnswer(file, 2 * kBlock, wrong.substr(2 * kBlock))));
    if (attempt == 0) {
      ASSERT_TRUE(peer.next(request, poller()));
      EXPECT_EQ(request, fileRequest(file, 2 * kBlock));
    }
  }
  ASSERT_TRUE(peer.closedWhile(poller()));
  ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
  expectWaiting(false);
  EXPECT_EQ(recorder.lastQueuedMessage, "The peer sent data that does not match the file's hash");
  EXPECT_EQ(std::filesystem::file_size(downloads + "h.bin"), 2 * kBlock);
}

TEST_F(HashDownloadTest, ARepairedBlockCompletesTheFile) {
  HashedFile file(70000, kBlock);
  queueHashed(file);
  ScriptedPeer peer("up");
  std::string request;
  ASSERT_NO_FATAL_FAILURE(serveLeaves(peer, file, file.leaves, &request));
  std::string wrong = file.bytes;
  wrong[69999] ^= 1;  // the short last block
  ASSERT_TRUE(peer.client.send(fileAnswer(file, 0, wrong)));
  ASSERT_TRUE(peer.next(request, poller()));
  ASSERT_EQ(request, fileRequest(file, 4 * kBlock));
  ASSERT_TRUE(peer.client.send(fileAnswer(file, 4 * kBlock, file.bytes.substr(4 * kBlock))));
  ASSERT_TRUE(pump([&] { return finished(downloader, "up"); }));
  EXPECT_EQ(downloaded("h.bin"), file.bytes);
}

// Leaves that do not lead to the root, or do not fit the file, are no
// measure: nothing is fetched from that peer, and the file waits, held.
TEST_F(HashDownloadTest, LeavesThatDoNotFitTheHashEndTheAttempt) {
  HashedFile file(100000, kBlock);
  HashedFile other(100001, kBlock);
  for (const std::string& leaves : {other.leaves, file.leaves.substr(24)}) {
    SCOPED_TRACE(leaves.size());
    queueHashed(file);
    ScriptedPeer peer("up");
    std::string ask;
    ASSERT_NO_FATAL_FAILURE(uploadTo(peer, kAllFeatures, &ask));
    ASSERT_TRUE(peer.client.send("$ADCSND tthl TTH/" + file.hash + " 0 " +
                                 std::to_string(leaves.size()) + "|" + leaves));
    ASSERT_TRUE(peer.closedWhile(poller()));
    ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
    expectWaiting(false);
    EXPECT_FALSE(std::filesystem::exists(downloads + "h.bin"));
    downloader->getQueue()->removeUser("up");
  }
}

// The answers of a checked download must be what it asked for: the leaves
// whole from the start and within their bound, then data that ends where
// the file does. Anything else ends the connection and gives the file back.
TEST_F(HashDownloadTest, AnswersOutsideTheCheckedRequestEndTheConnection) {
  HashedFile file(100000, kBlock);
  std::string leaves = "$ADCSND tthl TTH/" + file.hash + " ";
  std::string tooMany = std::to_string(vxPeerConnection::kMaxLeafBytes + 1);
  std::string shortData = std::to_string(file.bytes.size() - 1);
  const struct {
    const char* name;
    std::string answer;
    bool afterLeaves;
  } cases[] = {
      {"NoLeaves", leaves + "0 0|", false},
      {"LeavesFromAnOffset", leaves + "24 24|", false},
      {"LeavesPastTheBound", leaves + "0 " + tooMany + "|", false},
      {"DataForLeaves", "$ADCSND file TTH/" + file.hash + " 0 24|", false},
      {"DataShortOfTheEnd", "$ADCSND file TTH/" + file.hash + " 0 " + shortData + "|", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queueHashed(file);
    ScriptedPeer peer("up");
    std::string request;
    if (c.afterLeaves) {
      ASSERT_NO_FATAL_FAILURE(serveLeaves(peer, file, file.leaves, &request));
    } else {
      ASSERT_NO_FATAL_FAILURE(uploadTo(peer, kAllFeatures, &request));
    }
    ASSERT_TRUE(peer.client.send(c.answer));
    ASSERT_TRUE(peer.closedWhile(poller()));
    ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
    expectWaiting(true);
    EXPECT_FALSE(std::filesystem::exists(downloads + "h.bin"));
    downloader->getQueue()->removeUser("up");
  }
}

// A download whose folder disappears writes on into the vanished file; at
// the end the file is not there, so nothing counts as done.
TEST_F(HashDownloadTest, AFolderRemovedMidDownloadKeepsTheFileQueued) {
  HashedFile file(100000, kBlock);
  queueHashed(file);
  ScriptedPeer peer("up");
  std::string request;
  ASSERT_NO_FATAL_FAILURE(serveLeaves(peer, file, file.leaves, &request));
  ASSERT_TRUE(peer.client.send(fileAnswer(file, 0, file.bytes).substr(0, 50000)));
  ASSERT_TRUE(pump([&] { return only(downloader)->getPosition() > 0; }));
  std::filesystem::remove_all(downloads);
  ASSERT_TRUE(peer.client.send(fileAnswer(file, 0, file.bytes).substr(50000)));
  ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
  expectWaiting(true);
  std::string reason = "The downloaded file " + downloads + "h.bin is missing or incomplete";
  EXPECT_EQ(recorder.failures, (std::vector<std::string>{downloads + "h.bin: " + reason}));
  EXPECT_EQ(recorder.lastQueuedMessage, reason);
  EXPECT_EQ(messageRows(reason.c_str()), 1);
}

// Files that cannot be written: a full disk, a folder that is a file, a
// read-only folder (not for root, whom permissions do not stop).
TEST_F(HashDownloadTest, AFileThatCannotBeWrittenStaysQueuedWithTheSystemsReason) {
  struct Case {
    const char* name;
    std::string localPath;
    const char* reason;
  };
  writeFile(scratch + "/plainfile", "x");
  std::filesystem::create_directories(scratch + "/locked");
  std::filesystem::permissions(
      scratch + "/locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  std::vector<Case> cases = {{"DiskFull", "/dev/full", "No space left on device"},
                             {"FolderIsAFile", scratch + "/plainfile/h.bin", "Not a directory"}};
  if (geteuid() != 0) cases.push_back({"ReadOnly", scratch + "/locked/h.bin", "Permission denied"});
  HashedFile file(100000, kBlock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.failures.clear();
    queueHashed(file, c.localPath.c_str());
    ScriptedPeer peer("up");
    std::string request;
    ASSERT_NO_FATAL_FAILURE(serveLeaves(peer, file, file.leaves, &request));
    ASSERT_TRUE(peer.client.send(fileAnswer(file, 0, file.bytes)));
    ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
    expectWaiting(true);
    std::string reason = "Could not write " + c.localPath + ": " + c.reason;
    EXPECT_EQ(recorder.failures, (std::vector<std::string>{c.localPath + ": " + reason}));
    EXPECT_EQ(messageRows(reason.c_str()), 1);
    downloader->getQueue()->removeUser("up");
  }
  std::filesystem::permissions(scratch + "/locked", std::filesystem::perms::owner_all);
  if (geteuid() == 0) GTEST_SKIP() << "ReadOnly not checked: permissions do not stop root";
}

// "$Error" means the peer does not have the file: it waits, held, with the
// reason on its row; the peer is not asked again until it is queued anew.
TEST_F(HashDownloadTest, AFileThePeerDoesNotHaveWaitsUntilQueuedAgain) {
  queueFromUp("Files\\gone.bin", 1000);
  {
    ScriptedPeer peer("up");
    std::string request;
    ASSERT_NO_FATAL_FAILURE(uploadTo(peer, kAllFeatures, &request));
    ASSERT_TRUE(peer.client.send(kNotAvailable));
    ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
  }
  expectWaiting(false);
  EXPECT_EQ(recorder.lastQueuedMessage, "File Not Available");
  EXPECT_EQ(recorder.failures,
            (std::vector<std::string>{downloads + "gone.bin: File Not Available"}));
  // A new connection from the peer finds nothing to fetch.
  {
    ScriptedPeer peer("up");
    ASSERT_TRUE(peer.connect(downloader->listenPort()));
    ASSERT_TRUE(peer.readOpening(poller()));
    ASSERT_TRUE(peer.client.send(peer.openingWith(ScriptedPeer::kExtendedLock)));
    std::string command;
    ASSERT_TRUE(peer.waitFor("$Direction ", command, poller()));
    EXPECT_EQ(command.rfind("$Direction Upload ", 0), 0u) << command;
  }
  queueFromUp("Files\\gone.bin", 1000);
  EXPECT_TRUE(downloader->getQueue()->hasFiles("up"));
  EXPECT_EQ(downloader->getQueue()->countFiles(), 1);
}

// A peer's "$Error" is shown in its own words; nothing more goes over that
// connection, the user's other files are asked for at once on a new one,
// and resuming takes the held file back.
TEST_F(HashDownloadTest, APeersErrorKeepsItsTextAndTheOtherFilesAreAskedForAtOnce) {
  HashedFile file(100000, kBlock);
  queueHashed(file);
  for (const char* name : {"Files\\b.bin", "Files\\c.bin"})
    downloader->getQueue()->add(new vxQueuedFile("up", name, 10, 0, nullptr));
  ScriptedPeer peer("up");
  std::string request;
  ASSERT_NO_FATAL_FAILURE(uploadTo(peer, kAllFeatures, &request));
  ASSERT_EQ(request, "$ADCGET tthl TTH/" + file.hash + " 0 -1|");
  ASSERT_TRUE(glue.requests.empty());
  ASSERT_TRUE(peer.client.send("$Error Secure connection required!|"));
  std::string more;
  EXPECT_FALSE(peer.next(more, poller(), 500)) << more;
  EXPECT_TRUE(peer.closedWhile(poller()));
  EXPECT_EQ(recorder.lastQueuedMessage, "Secure connection required!");
  EXPECT_EQ(recorder.failures,
            (std::vector<std::string>{downloads + "h.bin: Secure connection required!"}));
  EXPECT_EQ(glue.requests, (std::vector<std::string>{"up"}));
  vxQueue* queue = downloader->getQueue();
  EXPECT_EQ(queue->countFiles(), 3);
  EXPECT_EQ(queue->releaseHeld("up"), 1);
  EXPECT_EQ(recorder.lastQueuedMessage, "");
  EXPECT_EQ(queue->releaseHeld("up"), 0);
  // All three may be asked for now.
  std::vector<vxQueuedFile*> taken;
  while (queue->hasFiles("up")) taken.push_back(queue->takeNext("up"));
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_STREQ(taken.back()->getRemotePath(), "Files\\h.bin");
  for (vxQueuedFile* each : taken) queue->requeue(each);
}

// A kept part counts as far as its leading blocks match the leaves, as the
// hasher's workers find them; the download resumes at that block boundary.
TEST_F(HashDownloadTest, ResumeChecksTheKeptPartAgainstTheLeaves) {
  struct Case {
    const char* name;
    size_t kept;
    int64_t wrongAt;  // -1: the kept part is right
    bool hasher;
    int64_t resumeAt;
  };
  const Case cases[] = {
      {"Good", 60000, -1, true, 3 * kBlock},  // the partial fourth block is fetched again
      {"BadSecondBlock", 60000, 20000, true, kBlock},
      {"BadFirstBlock", 60000, 100, true, 0},
      {"Whole", 100000, -1, true, 100000},
      {"NoHasher", 60000, -1, false, 0},
  };
  HashedFile file(100000, kBlock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.hasher) {
      hashLoop = std::make_unique<vxPollRunLoop>();
      downloader->setHashLoop(hashLoop.get());
    }
    std::string kept = file.bytes.substr(0, c.kept);
    if (c.wrongAt >= 0) kept[static_cast<size_t>(c.wrongAt)] ^= 0x20;
    writeFile(downloads + "h.bin", kept);
    queueHashed(file);
    ScriptedPeer peer("up");
    std::string request;
    ASSERT_NO_FATAL_FAILURE(serveLeaves(peer, file, file.leaves, &request));
    EXPECT_EQ(request, fileRequest(file, c.resumeAt));
    ASSERT_TRUE(peer.client.send(fileAnswer(file, c.resumeAt, file.bytes.substr(c.resumeAt))));
    ASSERT_TRUE(pump([&] { return finished(downloader, "up"); }));
    EXPECT_EQ(downloaded("h.bin"), file.bytes);
    downloader->setHashLoop(nullptr);
    hashLoop.reset();
    std::filesystem::remove(downloads + "h.bin");
  }
}

// From a peer without leaves, a hashed file is hashed whole before it
// completes; one that does not match stays queued, held, with the reason.
TEST_F(HashDownloadTest, WithoutLeavesTheWholeFileIsCheckedAgainstTheRoot) {
  hashLoop = std::make_unique<vxPollRunLoop>();
  downloader->setHashLoop(hashLoop.get());
  HashedFile file(100000, kBlock);
  for (bool right : {true, false}) {
    SCOPED_TRACE(right);
    std::string sent = file.bytes;
    if (!right) sent[99999] ^= 1;
    queueHashed(file);
    ScriptedPeer peer("up");
    std::string request;
    ASSERT_NO_FATAL_FAILURE(uploadTo(peer, "MiniSlots ADCGet TTHF", &request));
    ASSERT_EQ(request, fileRequest(file, 0));
    ASSERT_TRUE(peer.client.send(fileAnswer(file, 0, sent)));
    ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
    if (right) {
      EXPECT_EQ(recorder.completed, 1);
      EXPECT_EQ(downloaded("h.bin"), file.bytes);
      recorder.completed = 0;
      std::filesystem::remove(downloads + "h.bin");
      continue;
    }
    expectWaiting(false);
    std::string reason = "The downloaded file " + downloads + "h.bin does not match its hash";
    EXPECT_EQ(recorder.lastQueuedMessage, reason);
    EXPECT_EQ(messageRows(reason.c_str()), 1);
  }
}

}  // namespace

// A list may be at most 256 MiB as it travels; a larger one is refused
// before a byte of it is written, and its request leaves the queue with a
// message for the user, so that it is not fetched again and again.
struct ListBoundCase {
  const char* name;
  bool byAdc;
  int64_t length;
  bool taken;
};

class ListBound : public ExtendedPeerTest, public testing::WithParamInterface<ListBoundCase> {};

TEST_P(ListBound, RefusesAListPastTheBound) {
  const ListBoundCase& param = GetParam();
  downloader = makeManager("down", "downQueue.config");
  downloader->getQueue()->add(new vxQueuedFile("up"));
  int64_t before = nowSeconds();
  ScriptedPeer peer("up");
  std::string request;
  std::string length = std::to_string(param.length);
  if (param.byAdc) {
    ASSERT_NO_FATAL_FAILURE(uploadTo(peer, kAllFeatures, &request));
    ASSERT_EQ(request, "$ADCGET file files.xml.bz2 0 -1|");
    ASSERT_TRUE(peer.client.send("$ADCSND file files.xml.bz2 0 " + length + "|HE3"));
  } else {
    ASSERT_NO_FATAL_FAILURE(uploadTo(peer, "MiniSlots", &request));
    ASSERT_EQ(request, "$Get MyList.VxLst$1|");
    ASSERT_TRUE(peer.client.send("$FileLength " + length + "|"));
  }
  if (param.taken) {
    // Still receiving, the request in progress.
    if (!param.byAdc) {
      EXPECT_TRUE(peer.waitFor("$Send", request, poller()));
    }
    pumpRounds(5);
    EXPECT_EQ(connectionCount(downloader), 1);
    EXPECT_EQ(inProgressCount(downloader), 1);
    return;
  }
  EXPECT_TRUE(peer.closedWhile(poller()));
  ASSERT_TRUE(pump([&] { return connectionCount(downloader) == 0; }));
  EXPECT_EQ(inProgressCount(downloader), 0);
  EXPECT_FALSE(downloader->getQueue()->hasFiles("up"));
  EXPECT_EQ(messageRowsIn(downloader->transferRowsAt(before), "File list too large"), 1);
  std::string cache = std::string(listsDir) + (param.byAdc ? "up.xml.bz2" : "up.vxlst");
  EXPECT_FALSE(std::filesystem::exists(cache) && std::filesystem::file_size(cache) > 0);
}

constexpr int64_t kListBound = vxPeerConnection::kMaxListBytes;

INSTANTIATE_TEST_SUITE_P(
    , ListBound,
    testing::Values(ListBoundCase{"PlainAtTheBound", false, kListBound, true},
                    ListBoundCase{"PlainPastTheBound", false, kListBound + 1, false},
                    ListBoundCase{"PlainHuge", false, INT64_MAX, false},
                    ListBoundCase{"AdcAtTheBound", true, kListBound, true},
                    ListBoundCase{"AdcPastTheBound", true, kListBound + 1, false}),
    [](const testing::TestParamInfo<ListBoundCase>& info) { return info.param.name; });

// A scripted uploader of one hashed file: it answers the leaf request and
// every range request from the file's bytes, and can spoil one byte of its
// first range or send only half of it and hang up.
struct RangeServer {
  explicit RangeServer(const std::string& name) : nick(name), peer(name) {}
  std::string nick;
  ScriptedPeer peer;
  std::vector<std::pair<int64_t, int64_t>> ranges;
  int64_t spoilAt = -1;  // within the first range
  bool cutFirst = false;
  std::string features = kAllFeatures;
  bool closed = false;
  // Answers wait here and go out as the socket takes them, so that the
  // downloader is polled while megabytes move; then the hang-up, if due.
  std::string outbox;
  bool closeWhenSent = false;

  void flush() {
    while (!closed && !outbox.empty()) {
      ssize_t sent =
          ::send(peer.client.fd(), outbox.data(), outbox.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent <= 0) return;
      outbox.erase(0, static_cast<size_t>(sent));
    }
    if (!closed && outbox.empty() && closeWhenSent) {
      peer.client.close();
      closed = true;
    }
  }
};

class MultiSourceTest : public HashDownloadTest {
 protected:
  static constexpr int64_t kSegment = vxSegmentMap::kSegmentBytes;

  // The file from every nick under one local path, as a grouped search
  // result queues it.
  void queueFrom(const HashedFile& file, const std::vector<std::string>& nicks) {
    std::string local = downloads + "h.bin";
    for (const std::string& nick : nicks) {
      auto* queued = new vxQueuedFile(nick.c_str(), "Files\\h.bin",
                                      static_cast<int64_t>(file.bytes.size()), 0, local.c_str());
      queued->setHash(file.hash.c_str());
      downloader->getQueue()->add(queued);
    }
  }

  void connectAll(std::vector<std::unique_ptr<RangeServer>>& servers) {
    for (auto& server : servers) {
      std::vector<std::string> answer;
      ASSERT_NO_FATAL_FAILURE(handshakeExtended(server->peer, downloader, server->features,
                                                "Upload 1", false, &answer));
    }
  }

  void serve(RangeServer& server, const HashedFile& file) {
    server.flush();
    while (!server.closed && !server.closeWhenSent && server.peer.client.hasCommandWithin(0)) {
      std::string command;
      if (!server.peer.client.readCommand(command, 100)) {
        server.closed = true;
        return;
      }
      if (command == "$ADCGET tthl TTH/" + file.hash + " 0 -1|") {
        server.outbox += "$ADCSND tthl TTH/" + file.hash + " 0 " +
                         std::to_string(file.leaves.size()) + "|" + file.leaves;
        continue;
      }
      std::string prefix = "$ADCGET file TTH/" + file.hash + " ";
      ASSERT_EQ(command.rfind(prefix, 0), 0u) << command;
      std::istringstream fields(command.substr(prefix.size()));
      int64_t start = 0;
      int64_t bytes = 0;
      fields >> start >> bytes;
      ASSERT_GT(bytes, 0) << command;
      bool first = server.ranges.empty();
      server.ranges.emplace_back(start, bytes);
      std::string data = file.bytes.substr(static_cast<size_t>(start), static_cast<size_t>(bytes));
      if (first && server.spoilAt >= 0) data[static_cast<size_t>(server.spoilAt)] ^= 0x40;
      std::string answer = fileAnswer(file, start, data);
      if (first && server.cutFirst) {
        answer.resize(answer.size() - data.size() / 2);
        server.closeWhenSent = true;
      }
      server.outbox += answer;
    }
    server.flush();
  }

  bool allDone() {
    return connectionCount(downloader) == 0 && inProgressCount(downloader) == 0 &&
           downloader->getQueue()->countFiles() == 0;
  }

  void run(std::vector<std::unique_ptr<RangeServer>>& servers, const HashedFile& file) {
    std::vector<std::string> nicks;
    for (auto& server : servers) nicks.push_back(server->nick);
    queueFrom(file, nicks);
    ASSERT_NO_FATAL_FAILURE(connectAll(servers));
    ASSERT_TRUE(pump(
        [&] {
          for (auto& server : servers) serve(*server, file);
          return allDone();
        },
        15000));
  }

  // Whether a server other than `except` asked for a range holding offset.
  static bool fetchedElsewhere(const std::vector<std::unique_ptr<RangeServer>>& servers,
                               const RangeServer* except, int64_t offset) {
    for (const auto& server : servers) {
      if (server.get() == except) continue;
      for (auto [start, bytes] : server->ranges)
        if (start <= offset && offset < start + bytes) return true;
    }
    return false;
  }
};

std::vector<std::unique_ptr<RangeServer>> rangeServers(std::initializer_list<const char*> nicks) {
  std::vector<std::unique_ptr<RangeServer>> servers;
  for (const char* nick : nicks) servers.push_back(std::make_unique<RangeServer>(nick));
  return servers;
}

// Four sources, one of which spoils its first range: every block is
// checked, the spoiled one is fetched again from another source, and the
// file is assembled byte for byte.
TEST_F(MultiSourceTest, FourSourcesAssembleTheFileAndABadBlockComesFromAnother) {
  HashedFile file(static_cast<size_t>(3 * kSegment + 5000), kBlock);
  auto servers = rangeServers({"up", "a", "b", "c"});
  servers[2]->spoilAt = 3 * kBlock + 17;
  ASSERT_NO_FATAL_FAILURE(run(servers, file));
  EXPECT_EQ(downloaded("h.bin"), file.bytes);
  EXPECT_EQ(recorder.completed, 1);
  EXPECT_EQ(messageRows(kRefetch), 1);
  ASSERT_FALSE(servers[2]->ranges.empty());
  int64_t spoiled = servers[2]->ranges[0].first + 3 * kBlock;
  EXPECT_TRUE(fetchedElsewhere(servers, servers[2].get(), spoiled));
  int served = 0;
  for (auto& server : servers) served += server->ranges.empty() ? 0 : 1;
  EXPECT_GE(served, 3);
}

// A source that hangs up mid-range gives back what it had not delivered;
// the others fetch it and the file completes.
TEST_F(MultiSourceTest, ASourceThatHangsUpMidRangeIsReplacedByTheOthers) {
  HashedFile file(static_cast<size_t>(2 * kSegment + 3 * kBlock), kBlock);
  auto servers = rangeServers({"up", "a", "b"});
  servers[1]->cutFirst = true;
  ASSERT_NO_FATAL_FAILURE(run(servers, file));
  EXPECT_EQ(downloaded("h.bin"), file.bytes);
  EXPECT_EQ(recorder.completed, 1);
  ASSERT_EQ(servers[1]->ranges.size(), 1u);
  auto [start, bytes] = servers[1]->ranges[0];
  EXPECT_TRUE(fetchedElsewhere(servers, servers[1].get(), start + bytes - 1));
}

// A partial file from before is checked block by block, not only as a
// prefix: every block that matches its leaf is kept, and only the others
// are asked for.
TEST_F(MultiSourceTest, ResumeKeepsEveryMatchingBlockWherever) {
  HashedFile file(static_cast<size_t>(2 * kSegment + 3 * kBlock), kBlock);
  hashLoop = std::make_unique<vxPollRunLoop>();
  downloader->setHashLoop(hashLoop.get());
  std::string kept = file.bytes.substr(0, static_cast<size_t>(2 * kSegment));
  kept[static_cast<size_t>(kSegment + 100)] ^= 0x01;
  writeFile(downloads + "h.bin", kept);
  auto servers = rangeServers({"up", "a"});
  ASSERT_NO_FATAL_FAILURE(run(servers, file));
  EXPECT_EQ(downloaded("h.bin"), file.bytes);
  std::vector<std::pair<int64_t, int64_t>> asked;
  for (auto& server : servers)
    asked.insert(asked.end(), server->ranges.begin(), server->ranges.end());
  std::sort(asked.begin(), asked.end());
  std::vector<std::pair<int64_t, int64_t>> expected = {{kSegment, kBlock},
                                                       {2 * kSegment, 3 * kBlock}};
  EXPECT_EQ(asked, expected);
}

// A peer that cannot serve checked ranges leaves the file to the sources
// that fetch it in ranges, rather than writing the same file beside them.
TEST_F(MultiSourceTest, APeerWithoutLeavesLeavesTheFileToTheOthers) {
  HashedFile file(static_cast<size_t>(kSegment + kBlock), kBlock);
  auto servers = rangeServers({"up", "a"});
  servers[1]->features = "MiniSlots XmlBZList ADCGet";
  ASSERT_NO_FATAL_FAILURE(run(servers, file));
  EXPECT_EQ(downloaded("h.bin"), file.bytes);
  EXPECT_TRUE(servers[1]->ranges.empty());
  EXPECT_EQ(recorder.completed, 1);
}
