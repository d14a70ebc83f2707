#include "vxPeerConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "peerTestKit.h"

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
    if (row->intVal("status") == 4) servedPath = rowLocalPath(row);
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
  makePair();
  downloader->getQueue()->add(new vxQueuedFile("up"));
  connectDownToUp();
  ASSERT_TRUE(pump([&] { return glue.browsed.size() == 1; }));
  EXPECT_EQ(glue.browsed[0], "up");
  EXPECT_EQ(glue.rootChildren[0], 1);  // the share "Files"
  // A browsed list keeps the connection until its window closes.
  pumpFor(100);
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
  pumpFor(200);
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
  share("a.bin", patternBytes(1000));
  listShare();
  makePair();
  vxPrefs->setInt(vxSettings::vxMaxUploads, 0);
  queueFromUp("Files\\a.bin", 1000);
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

// Which failures give the downloader's file back to the queue.
struct AbortCase {
  const char* name;
  const char* reply;  // sent after the "$Get"; "" closes, "idle" waits out the idle time
  int64_t partial;
  bool returned;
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
  EXPECT_EQ(downloader->getQueue()->hasFiles("up"), c.returned);
  EXPECT_EQ(inProgressCount(downloader), c.returned ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, AbortTable,
    testing::Values(AbortCase{"MaxedOut", "$MaxedOut|", 0, true},
                    AbortCase{"ReportedError", "$Error nope|", 0, false},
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
  double rate = (only(downloader)->getPosition() - start) / seconds;
  EXPECT_LE(rate, 1.2 * cap);
  EXPECT_GE(rate, 0.5 * cap);
}

}  // namespace
