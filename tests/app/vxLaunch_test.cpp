// The launch and shutdown sequence in one process, on a scratch profile:
// what it makes, what it cleans up, what it saves and when it tells the
// program around it.
#include "vxLaunch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RawClient.h"
#include "RawUDP.h"
#include "ScratchFolder.h"
#include "ScratchHome.h"
#include "TestFiles.h"
#include "ResultCollector.h"
#include "kovAlloc.h"
#include "vxSearchListener.h"
#include "kovHashTable.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxFileLister.h"
#include "vxFolders.h"
#include "vxMessage.h"
#include "vxHubListSource.h"
#include "vxLockToKey.h"
#include "vxPeerManager.h"
#include "vxPollRunLoop.h"
#include "vxSearchQuery.h"
#include "vxShareHashes.h"
#include "vxShareIndex.h"
#include "vxShareState.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"

namespace {

namespace fs = std::filesystem;

// Records which hooks ran, and what existed when they did.
class RecordingHooks : public vxLaunchHooks {
 public:
  void buildToolbars() override {
    steps.push_back(std::string("buildToolbars") + (vxPrefs != nullptr ? " prefs" : "") +
                    (mySelf != nullptr ? " self" : ""));
  }
  void myInfoDidChange() override { steps.push_back("myInfoDidChange"); }
  void closeWindows() override {
    steps.push_back(std::string("closeWindows") + (peerManager != nullptr ? " peers" : ""));
  }
  void releaseToolbarGlobals() override { steps.push_back("releaseToolbarGlobals"); }
  void releaseControllers() override {
    steps.push_back(std::string("releaseControllers") + (mySelf != nullptr ? " self" : ""));
  }
  void releaseToolbarTables() override {
    steps.push_back(std::string("releaseToolbarTables") + (vxPrefs == nullptr ? " no prefs" : ""));
  }

  std::vector<std::string> steps;
};

class vxLaunchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.enter("vxLaunchTest"));
    scratch = home.path();
    data = scratch / "data" / "Vexlin";
  }

  ScratchHome home;
  fs::path scratch;
  fs::path data;
  vxPollRunLoop loop;
  RecordingHooks hooks;
};

TEST_F(vxLaunchTest, LaunchMakesTheGlobalsAndShutdownReleasesThem) {
  writeFile(data / "VXSettings.config", "vxName: carol\nActiveMode: False\n");
  {
    vxLaunch launch(&loop, &hooks);
    launch.launch();
    ASSERT_NE(vxPrefs, nullptr);
    ASSERT_NE(hubListSources, nullptr);
    EXPECT_EQ(hubListSources->numItems(), 3);
    ASSERT_NE(mySelf, nullptr);
    EXPECT_STREQ(mySelf->getNick(), "carol");
    ASSERT_NE(peerManager, nullptr);
    EXPECT_FALSE(peerManager->isActive());
    ASSERT_NE(theSearchListener, nullptr);
    EXPECT_NE(ownListPath, nullptr);
    // The queue save, the dropped-requests report and the next reconnect
    // round; without peers the tick rests.
    EXPECT_EQ(loop.timerCount(), 3);
    EXPECT_FALSE(launch.isTicking());
    launch.shutDown();
    EXPECT_EQ(vxPrefs, nullptr);
    EXPECT_EQ(mySelf, nullptr);
    EXPECT_EQ(peerManager, nullptr);
    EXPECT_EQ(theSearchListener, nullptr);
    EXPECT_EQ(hubListSources, nullptr);
    EXPECT_EQ(listsDir, nullptr);
    EXPECT_TRUE(shutingDown);
    EXPECT_EQ(loop.timerCount(), 0);
  }
  const std::vector<std::string> expected = {
      "buildToolbars prefs",   "myInfoDidChange",         "closeWindows peers",
      "releaseToolbarGlobals", "releaseControllers self", "releaseToolbarTables no prefs"};
  EXPECT_EQ(hooks.steps, expected);
}

TEST_F(vxLaunchTest, LaunchDeletesPlainFilesOfOldListsOnly) {
  writeFile(data / "vxLists" / "bob.vxlst", "old");
  writeFile(data / "vxLists" / "caf\xE9.ucl", "old, a Latin-1 name");
  writeFile(data / "vxLists" / "keep" / "inner.txt", "in a sub-folder");
  writeFile(data / "vxLists" / "\xE2\x82\xAC.ucl", "a name beyond Latin-1");
  vxLaunch launch(&loop, nullptr);
  launch.launch();
  EXPECT_FALSE(fs::exists(data / "vxLists" / "bob.vxlst"));
  EXPECT_FALSE(fs::exists(data / "vxLists" / "caf\xE9.ucl"));
  EXPECT_TRUE(fs::exists(data / "vxLists" / "keep" / "inner.txt"));
  EXPECT_TRUE(fs::exists(data / "vxLists" / "\xE2\x82\xAC.ucl"));
  launch.shutDown();
}

TEST_F(vxLaunchTest, QuitWritesSettingsSharesAndQueueEvenWhenNothingChanged) {
  vxLaunch launch(&loop, nullptr);
  launch.launch();
  EXPECT_FALSE(fs::exists(data / "VXSettings.config"));
  EXPECT_FALSE(fs::exists(data / "VXSharedFolders.config"));
  peerManager->getQueue()->add(new vxQueuedFile("dave", "Share\\a.bin", 10, 0, nullptr));
  launch.shutDown();
  EXPECT_TRUE(fs::exists(data / "VXSettings.config"));
  EXPECT_TRUE(fs::exists(data / "VXSharedFolders.config"));
  EXPECT_NE(readFile(data / "VXQueue.config").find("Share\\a.bin"), std::string::npos);
}

// Only a change of the shared folders rebuilds the own list; every change
// reaches the identity, the hub windows and the settings file.
TEST_F(vxLaunchTest, SettingsChangesRebuildTheListOnlyWhenSharesChanged) {
  writeFile(scratch / "Shared" / "a.bin", std::string(700, 'a'));
  vxLaunch launch(&loop, &hooks);
  launch.launch();
  std::string firstList = ownListPath;
  hooks.steps.clear();

  vxPrefs->setString(vxSettings::vxFileDescription, "changed");
  launch.settingsDidUpdate(false);
  EXPECT_EQ(std::string(ownListPath), firstList);
  EXPECT_STREQ(mySelf->getDescription(), "changed");
  EXPECT_NE(readFile(data / "VXSettings.config").find("vxFileDescription: changed"),
            std::string::npos);
  EXPECT_EQ(hooks.steps, std::vector<std::string>{"myInfoDidChange"});

  peerManager->getSharedFolders()->put("Shared", copyString((scratch / "Shared/").c_str()));
  launch.settingsDidUpdate(true);
  // Built off the loop's thread: the first list serves until it is installed.
  EXPECT_EQ(std::string(ownListPath), firstList);
  ASSERT_TRUE(waitForFileList());
  EXPECT_NE(std::string(ownListPath), firstList);
  EXPECT_EQ(mySelf->getSharedBytes(), 700);
  EXPECT_NE(readFile(data / "VXSharedFolders.config").find("Shared: "), std::string::npos);
  launch.shutDown();
}

// The launch hashes the share, lists each file with its hash once it is
// ready, keeps the hashes in the data folder at shutdown, and the next
// launch needs to hash nothing.
TEST_F(vxLaunchTest, TheShareIsHashedOnceAndItsHashesOutliveTheRun) {
  writeFile(scratch / "Shared" / "a.bin", std::string(70000, 'a'));
  {
    vxLaunch launch(&loop, nullptr);
    launch.launch();
    ASSERT_NE(launch.shareHashes(), nullptr);
    EXPECT_EQ(vxShareHashes::current(), launch.shareHashes());
    peerManager->getSharedFolders()->put("Shared", copyString((scratch / "Shared/").c_str()));
    launch.settingsDidUpdate(true);
    ASSERT_TRUE(waitForFileList());
    EXPECT_TRUE(launch.shareHashes()->hashing());
    for (int i = 0;
         i < 2000 && vxSearchQuery::currentShareIndex()->hashOfFile("Shared\\a.bin") == nullptr;
         i++)
      loop.processEvents(10);
    EXPECT_NE(vxSearchQuery::currentShareIndex()->hashOfFile("Shared\\a.bin"), nullptr);
    // The share state that lists the hash is saved once that build's XML
    // list is in place; a quit before then leaves the last state.
    waitForXmlList();
    launch.shutDown();
    EXPECT_EQ(vxShareHashes::current(), nullptr);
    EXPECT_EQ(launch.shareHashes(), nullptr);
  }
  EXPECT_GT(fs::file_size(data / "VXHashes.dat"), 0u);

  buildFolderTable();  // the shutdown released it
  vxLaunch again(&loop, nullptr);
  again.launch();
  // The taken-up lists' index follows from a thread of its own.
  for (int i = 0; i < 1000 && vxSearchQuery::currentShareIndex() == nullptr; i++)
    loop.processEvents(10);
  ASSERT_NE(vxSearchQuery::currentShareIndex(), nullptr);
  EXPECT_FALSE(again.shareHashes()->hashing());
  EXPECT_EQ(again.shareHashes()->filesDone(), 0);
  EXPECT_NE(vxSearchQuery::currentShareIndex()->hashOfFile("Shared\\a.bin"), nullptr);
  again.shutDown();
}

// A launch takes up the lists that the last run saved of the same share;
// when a folder changed since, it serves them until it has listed the share
// anew, a little after the launch.
TEST_F(vxLaunchTest, ALaunchTakesUpTheLastRunsListsAndRelistsAChangedShare) {
  writeFile(scratch / "Shared" / "a.bin", std::string(700, 'a'));
  std::string firstList;
  {
    vxLaunch launch(&loop, nullptr);
    launch.launch();
    peerManager->getSharedFolders()->put("Shared", copyString((scratch / "Shared/").c_str()));
    launch.settingsDidUpdate(true);
    for (int i = 0;
         i < 2000 && vxSearchQuery::currentShareIndex()->hashOfFile("Shared\\a.bin") == nullptr;
         i++)
      loop.processEvents(10);
    ASSERT_TRUE(waitForXmlList());
    firstList = ownListPath;
    launch.shutDown();
  }
  EXPECT_EQ(ScratchFolder::modeOf((data / "VXShareState.dat").string()), 0600);

  buildFolderTable();
  {
    vxLaunch launch(&loop, nullptr);
    launch.launch();
    EXPECT_EQ(std::string(ownListPath), firstList);
    EXPECT_EQ(mySelf->getSharedBytes(), 700);
    // The index follows from a thread of its own.
    for (int i = 0; i < 1000 && vxSearchQuery::currentShareIndex() == nullptr; i++)
      loop.processEvents(10);
    ASSERT_NE(vxSearchQuery::currentShareIndex(), nullptr);
    int64_t size = 0;
    EXPECT_TRUE(vxSearchQuery::currentShareIndex()->findFile("Shared\\a.bin", &size));
    EXPECT_NE(vxSearchQuery::currentShareIndex()->hashOfFile("Shared\\a.bin"), nullptr);
    EXPECT_FALSE(launch.shareHashes()->hashing());
    // The queue save, the dropped-requests report and the reconnect round:
    // nothing changed, so no relisting is due.
    EXPECT_EQ(loop.timerCount(), 3);
    launch.shutDown();
  }

  writeFile(scratch / "Shared" / "b.bin", std::string(300, 'b'));
  buildFolderTable();
  vxLaunch launch(&loop, nullptr);
  launch.launch();
  EXPECT_EQ(std::string(ownListPath), firstList);
  EXPECT_EQ(mySelf->getSharedBytes(), 700);
  for (int i = 0; i < 1000 && mySelf->getSharedBytes() == 700; i++) loop.processEvents(10);
  EXPECT_EQ(mySelf->getSharedBytes(), 1000);
  EXPECT_NE(std::string(ownListPath), firstList);
  launch.shutDown();
}

// A saved record that turns out not to read back whole is listed anew.
TEST_F(vxLaunchTest, ASavedRecordThatDoesNotReadBackIsListedAnew) {
  writeFile(scratch / "Shared" / "a.bin", std::string(700, 'a'));
  std::string firstList;
  {
    vxLaunch launch(&loop, nullptr);
    launch.launch();
    peerManager->getSharedFolders()->put("Shared", copyString((scratch / "Shared/").c_str()));
    launch.settingsDidUpdate(true);
    ASSERT_TRUE(waitForFileList());
    ASSERT_TRUE(waitForXmlList());
    firstList = ownListPath;
    launch.shutDown();
  }
  std::string statePath = (data / "VXShareState.dat").string();
  vxShareState state;
  ASSERT_EQ(state.load(statePath), nullptr);
  state.walk.resize(state.walk.size() - 1);
  ASSERT_EQ(state.save(statePath), nullptr);

  buildFolderTable();
  vxLaunch launch(&loop, nullptr);
  launch.launch();
  EXPECT_EQ(std::string(ownListPath), firstList);
  for (int i = 0; i < 1000 && vxSearchQuery::currentShareIndex() == nullptr; i++)
    loop.processEvents(10);
  ASSERT_NE(vxSearchQuery::currentShareIndex(), nullptr);
  EXPECT_NE(std::string(ownListPath), firstList);
  int64_t size = 0;
  EXPECT_TRUE(vxSearchQuery::currentShareIndex()->findFile("Shared\\a.bin", &size));
  launch.shutDown();
}

// A fresh profile has no nick, which no hub takes; the first connection gives
// it one that is saved, and a chosen nick is never replaced.
TEST_F(vxLaunchTest, AnEmptyNickIsReplacedOnceByARandomOne) {
  vxLaunch launch(&loop, nullptr);
  launch.launch();
  ASSERT_STREQ(mySelf->getNick(), "");
  EXPECT_TRUE(launch.ensureNick());
  std::string given = mySelf->getNick();
  EXPECT_EQ(given.rfind("user", 0), 0u);
  EXPECT_EQ(given.size(), 8u);
  EXPECT_NE(readFile(data / "VXSettings.config").find("vxName: " + given), std::string::npos);
  EXPECT_FALSE(launch.ensureNick());
  EXPECT_EQ(mySelf->getNick(), given);
  launch.shutDown();
}

// The tick runs only while there are peer connections, and the listener's
// watch starts it. A ready peer socket is served between ticks, except under
// an upload cap, where the manager leaves sockets unread on purpose and the
// tick alone drives them; the listener is then watched only while the tick
// rests, since nothing can be polled out of turn.
TEST_F(vxLaunchTest, TheTickRunsOnlyWhilePeersNeedItAndCapsLeaveThemToIt) {
  vxLaunch launch(&loop, nullptr);
  launch.launch();
  ASSERT_TRUE(peerManager->isActive());
  EXPECT_FALSE(launch.isTicking());
  EXPECT_EQ(launch.watchedPeerDescriptors(), 1);
  vxPrefs->setInt(vxSettings::uploadCap, 65536);
  launch.settingsDidUpdate(false);
  EXPECT_EQ(launch.watchedPeerDescriptors(), 1);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(peerManager->listenPort()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int peer = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << strerror(errno);
  auto runUntil = [&](auto done) {
    for (int round = 0; round < 400 && !done(); ++round) loop.processEvents(50);
    return done();
  };
  ASSERT_TRUE(runUntil([&] { return launch.isTicking(); }));
  EXPECT_EQ(peerManager->getConnections()->length(), 1);
  EXPECT_EQ(launch.watchedPeerDescriptors(), 0);

  vxPrefs->setInt(vxSettings::uploadCap, 0);
  launch.settingsDidUpdate(false);
  EXPECT_EQ(launch.watchedPeerDescriptors(), 2);

  // The connection dies with its peer, and the tick rests again.
  close(peer);
  ASSERT_TRUE(runUntil([&] { return !launch.isTicking(); }));
  EXPECT_EQ(peerManager->getConnections()->length(), 0);
  EXPECT_EQ(launch.watchedPeerDescriptors(), 1);

  // A connection made outside the tick (a hub's "$ConnectToMe") starts it,
  // and its connect is watched at once rather than left to the first tick.
  ASSERT_TRUE(
      peerManager->connectTo("127.0.0.1", static_cast<unsigned short>(peerManager->listenPort())));
  EXPECT_TRUE(launch.isTicking());
  EXPECT_EQ(launch.watchedPeerDescriptors(), 2);
  launch.shutDown();
  EXPECT_EQ(loop.watchCount(), 0);
  EXPECT_EQ(loop.timerCount(), 0);
}

// A settled connection with nothing asked of it needs no tick: it rests on
// its socket's watch, which wakes it for the peer's next request.
TEST_F(vxLaunchTest, AnIdleSettledConnectionRestsOnItsSocket) {
  vxLaunch launch(&loop, nullptr);
  launch.launch();
  RawClient peer;
  ASSERT_TRUE(peer.connect(peerManager->listenPort()));
  auto next = [&](const std::string& prefix, std::string* command) {
    for (int round = 0; round < 400; ++round) {
      loop.processEvents(10);
      while (peer.hasCommandWithin(1)) {
        if (!peer.readCommand(*command, 100)) return false;
        if (command->rfind(prefix, 0) == 0) return true;
      }
    }
    return false;
  };
  std::string lock;
  ASSERT_TRUE(next("$Lock ", &lock));
  lock = lock.substr(6, lock.find(" Pk=") - 6);
  char* key = lockToKey(lock.data(), static_cast<int>(lock.size()), vxHandshakeConstant);
  const char kLock[] = "abcdefghijklmnopqrstuvwxyabcdefghijklmnopq";
  ASSERT_TRUE(peer.send(std::string("$MyNick peer|$Lock ") + kLock +
                        " Pk=x|$Direction Download 1|" + "$Key " + key + "|"));
  kovFree(key);
  std::string command;
  ASSERT_TRUE(next("$Key ", &command));
  auto runUntil = [&](auto done) {
    for (int round = 0; round < 400 && !done(); ++round) loop.processEvents(10);
    return done();
  };
  ASSERT_TRUE(runUntil([&] { return !launch.isTicking(); }));
  ASSERT_EQ(peerManager->getConnections()->length(), 1);
  EXPECT_EQ(launch.watchedPeerDescriptors(), 2);
  ASSERT_TRUE(peer.send("$Get nothing\\here.txt$1|"));
  ASSERT_TRUE(next("$Error ", &command));
  EXPECT_EQ(command, "$Error File Doesn't Exist|");
  launch.shutDown();
}

// Search results arrive by datagram while the tick rests: the search socket
// has a watch of its own, which follows a rebind to another port.
TEST_F(vxLaunchTest, DatagramsArriveWhileTheTickRestsAndAfterARebind) {
  vxLaunch launch(&loop, nullptr);
  launch.launch();
  ResultCollector collector;
  RawUDP sender;
  ASSERT_TRUE(sender.bound());
  for (const char* nick : {"before", "after"}) {
    SCOPED_TRACE(nick);
    if (std::string(nick) == "after") {
      unsigned short freePort = RawUDP().port();
      ASSERT_NE(freePort, 0);
      vxPrefs->setInt(vxSettings::searchPortSetting, freePort);
      launch.settingsDidUpdate(false);
      ASSERT_EQ(theSearchListener->localPort(), freePort);
    }
    EXPECT_FALSE(launch.isTicking());
    ASSERT_TRUE(sender.sendTo(
        theSearchListener->localPort(),
        std::string("$SR ") + nick + " Music\\a.mp3\x05" + "4096 1/4\x05Hub (10.0.0.1:411)"));
    auto arrived = [&] {
      return !collector.results.empty() && collector.results.back()[0] == nick;
    };
    for (int round = 0; round < 100 && !arrived(); ++round) loop.processEvents(50);
    EXPECT_TRUE(arrived());
  }
  launch.shutDown();
}

// Many peers come and go: every live descriptor has exactly one watch, and a
// closed one loses its watch at the next sync.
TEST_F(vxLaunchTest, PeerWatchesFollowManyDescriptors) {
  // As many as the peer manager takes.
  const int kPeers = vxPeerManager::kMaxConnections;
  vxLaunch launch(&loop, nullptr);
  launch.launch();
  ASSERT_TRUE(peerManager->isActive());
  launch.raiseEvents();
  int before = loop.watchCount();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(peerManager->listenPort()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto syncUntil = [&](int watched) {
    for (int round = 0; round < 2000 && launch.watchedPeerDescriptors() != watched; ++round)
      loop.processEvents(5);
    return launch.watchedPeerDescriptors();
  };
  // One at a time, so that the listener's short backlog never fills.
  std::vector<int> peers;
  for (int i = 0; i < kPeers; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    peers.push_back(fd);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << strerror(errno);
    ASSERT_EQ(syncUntil(i + 2), i + 2);
  }
  EXPECT_EQ(loop.watchCount(), before + kPeers);

  for (int i = 0; i < kPeers; i += 2) close(peers[i]);
  EXPECT_EQ(syncUntil(kPeers / 2 + 1), kPeers / 2 + 1);
  EXPECT_EQ(loop.watchCount(), before + kPeers / 2);

  launch.shutDown();
  EXPECT_EQ(loop.watchCount(), 0);
  for (int i = 1; i < kPeers; i += 2) close(peers[i]);
}

// The report ("theController == nil") goes to standard output, the log.
TEST_F(vxLaunchTest, ASecondLaunchIsAnAssertion) {
  vxLaunch first(&loop, nullptr);
  first.launch();
  EXPECT_DEATH(
      {
        vxLaunch second(&loop, nullptr);
        second.launch();
      },
      "");
  first.shutDown();
}

}  // namespace
