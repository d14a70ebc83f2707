#pragma once

// Shared scaffolding of the peer connection and peer manager tests: a
// scratch data folder with its own settings, a shared folder that the file
// lister has listed, two peer managers in one process that talk over
// loopback, a scripted peer (RawClient) and a bounded pump that polls
// everything until a condition holds.

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "RawClient.h"
#include "ScratchHome.h"
#include "TestFiles.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "kovTree.h"
#include "vxFileLister.h"
#include "vxFolders.h"
#include "vxGlue.h"
#include "vxLockToKey.h"
#include "vxPeerConnection.h"
#include "vxPeerManager.h"
#include "vxPollRunLoop.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxSearchQuery.h"
#include "vxSettingsKeys.h"
#include "vxTransferRow.h"
#include "vxUser.h"

namespace peerkit {

// Records what the core asks of the program; received lists are released.
class RecordingGlue : public vxGlue {
 public:
  void requestConnectionTo(const char* nick, const char*, const char*) override {
    requests.push_back(nick);
  }
  void openFileBrowser(kovTree* root, const char* nick) override {
    browsed.push_back(nick);
    rootChildren.push_back(root->numChildren());
    root->deleteAllData();
    delete root;
  }

  std::vector<std::string> requests;
  std::vector<std::string> browsed;
  std::vector<int> rootChildren;
};

// A clock the tests move by hand, for the counts kept in 15 ms periods.
inline int64_t manualNow = 0;
inline int64_t manualClock() { return manualNow; }

// Bytes that differ from position to position, so that a shifted or
// repeated block shows.
inline std::string patternBytes(size_t length, unsigned seed = 7) {
  std::string bytes(length, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}

class PeerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.enter("vxPeerTest"));
    scratch = home_.path();
    vxPrefs = new kovPreferences(settingsFile, nullptr);
    vxPrefs->setInt(vxSettings::DownloadPort, 0);
    vxPrefs->setBool(vxSettings::ActiveMode, true);
    vxPrefs->setInt(vxSettings::uploadCap, 0);
    vxPrefs->setInt(vxSettings::vxMaxUploads, 4);
    downloads = scratch + "/down/";
    vxPrefs->setString(vxSettings::vxDownloadDirectory, downloads.c_str());
    vxPrefs->setString(vxSettings::vxCompletedTransfersDir, "");
    shareRoot = scratch + "/share/Files";
    std::filesystem::create_directories(shareRoot);
    setGlue(&glue);
  }

  void TearDown() override {
    delete downloader;
    delete uploader;
    downloader = nullptr;
    uploader = nullptr;
    hashLoop.reset();
    setPeerClock(nullptr);
    setGlue(nullptr);
    vxQueue::forgetConnectionAttempts();
    releaseFileLister();
    vxSearchQuery::releaseTables();
    delete vxPrefs;
    vxPrefs = nullptr;
    home_.leave();
  }

  // A file below the shared folder "Files" (relative path with "/").
  std::string share(const std::string& relative, const std::string& bytes) {
    std::string path = shareRoot + "/" + relative;
    writeFile(path, bytes);
    return path;
  }

  static kovHashTable* sharedTable(const std::string& root) {
    kovHashTable* table = new kovHashTable(64);
    table->put("Files", copyString((root + "/").c_str()));
    return table;
  }

  // Lists the shared folder (own list and share index).
  void listShare() {
    kovHashTable* table = sharedTable(shareRoot);
    createFileList(myListsDir, table);
    waitForXmlList();
    kovHashTable::Enumerator* values = table->enumerator();
    while (values->hasNext()) kovFree(values->next());
    delete values;
    delete table;
  }

  vxPeerManager* makeManager(const char* nick, const std::string& queueName) {
    vxUser own(nick);
    std::string queuePath = scratch + "/" + queueName;
    return new vxPeerManager(sharedTable(shareRoot), queuePath.c_str(), &own);
  }

  // The uploader ("up") and the downloader ("down"), both listening.
  void makePair() {
    uploader = makeManager("up", "upQueue.config");
    downloader = makeManager("down", "downQueue.config");
  }

  // Polls the managers and waits on their descriptors until the condition
  // holds or the time is up.
  bool pump(const std::function<bool()>& done, int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      pollOnce();
      if (done()) return true;
      waitForDescriptors(2);
    }
    return done();
  }

  void waitForDescriptors(int timeoutMs) {
    std::vector<pollfd> fds;
    for (vxPeerManager* manager : {uploader, downloader}) {
      if (manager == nullptr) continue;
      vxPeerManager::WatchedDescriptor watched[64];
      int count = manager->watchedDescriptors(watched, 64);
      for (int i = 0; i < count && i < 64; ++i) {
        short events = POLLIN | (watched[i].wantWrite ? POLLOUT : 0);
        fds.push_back({watched[i].descriptor, events, 0});
      }
    }
    poll(fds.data(), fds.size(), timeoutMs);
  }

  // One poll of whichever managers exist, and of the hash loop when a test
  // gave the managers one.
  void pollOnce() {
    if (uploader) uploader->raiseEvent();
    if (downloader) downloader->raiseEvent();
    if (hashLoop) hashLoop->processEvents(0);
  }

  // The same, for waits that need polling.
  std::function<void()> poller() {
    return [this] { pollOnce(); };
  }

  // Polls only for a while, for measuring over time.
  void pumpFor(int ms) {
    pump([] { return false; }, ms);
  }

  // Polls both managers this many rounds, for things that must not happen:
  // what the managers do follows from their polls, whose count a slow
  // machine cannot outrun as it can a fixed time.
  void pumpRounds(int rounds) {
    for (int round = 0; round < rounds; round++) {
      pollOnce();
      waitForDescriptors(1);
    }
  }

  static vxPeerConnection* only(vxPeerManager* manager) {
    kovLinkedList* connections = manager->getConnections();
    return connections->length() == 1 ? static_cast<vxPeerConnection*>(connections->get(0))
                                      : nullptr;
  }

  static int connectionCount(vxPeerManager* manager) { return manager->getConnections()->length(); }

  // Queues a file of the uploader's share for the downloader.
  void queueFromUp(const std::string& remote, int64_t size) {
    downloader->queueDownload(remote.c_str(), "up", size, nullptr, nullptr, nullptr);
  }

  // The downloader connects to the uploader's listener.
  void connectDownToUp() { downloader->connectTo("127.0.0.1", uploader->listenPort()); }

  std::string downloaded(const std::string& name) const { return readFile(downloads + name); }

  static int inProgressCount(vxPeerManager* manager) {
    return manager->getQueue()->inProgressFiles()->length();
  }

  // Frees every row of a snapshot and reports how many message rows with
  // this text it held.
  static int messageRowsIn(kovLinkedList* rows, const char* text) {
    int found = 0;
    while (rows->length() > 0) {
      kovDatum* row = static_cast<kovDatum*>(rows->removeAt(0));
      if (rowStatus(row) == kRowStatusMessage && streqv(rowMessage(row), text)) ++found;
      deleteTransferRow(row);
    }
    delete rows;
    return found;
  }

  std::string scratch;
  std::string downloads;
  std::string shareRoot;
  RecordingGlue glue;
  vxPeerManager* uploader = nullptr;
  vxPeerManager* downloader = nullptr;
  // The loop of the managers' hashers (setHashLoop), when a test sets one.
  std::unique_ptr<vxPollRunLoop> hashLoop;

 private:
  ScratchHome home_;
};

// A peer driven by hand over a RawClient: it speaks just enough of the
// handshake to take either role and lets the test send the rest.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(const std::string& nick) : nick_(nick) {}

  // Connects to a manager's listener; the manager's opening comes first.
  // The pump keeps the manager polling while we wait.
  bool connect(int port) { return client.connect(port); }

  RawClient client;

  // Sends our opening; reads the manager's "$MyNick" and "$Lock".
  bool open(const std::function<void()>& poll) {
    return readOpening(poll) && client.send(openingWith(kPlainLock));
  }

  // Reads the manager's "$MyNick" and "$Lock"; the lock command lands in
  // theirLockCommand and its lock in theirLock.
  bool readOpening(const std::function<void()>& poll) {
    if (!waitFor("$MyNick ", theirNickCommand, poll)) return false;
    if (!waitFor("$Lock ", theirLockCommand, poll)) return false;
    size_t start = 6;
    size_t end = theirLockCommand.find(" Pk=");
    theirLock = theirLockCommand.substr(start, end - start);
    return true;
  }

  // Our "$MyNick" and a "$Lock" with the lock.
  std::string openingWith(const std::string& lock) const {
    return "$MyNick " + nick_ + "|$Lock " + lock + " Pk=x|";
  }

  // The "$Key" that answers the manager's lock.
  std::string keyCommand() const {
    char* key =
        lockToKey(theirLock.data(), static_cast<int>(theirLock.size()), vxHandshakeConstant);
    std::string command = std::string("$Key ") + key + "|";
    kovFree(key);
    return command;
  }

  bool sendKey() { return client.send(keyCommand()); }

  // The next command, whatever it is.
  bool next(std::string& command, const std::function<void()>& poll, int timeoutMs = 5000) {
    return waitFor("", command, poll, timeoutMs);
  }

  // Exactly `count` raw bytes (file data) while the manager is polled.
  bool readBytes(std::string& bytes, size_t count, const std::function<void()>& poll,
                 int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      poll();
      if (client.readBytes(bytes, count, 2)) return true;
    }
    return false;
  }

  // Waits for a command with the prefix while the manager is polled.
  bool waitFor(const std::string& prefix, std::string& command, const std::function<void()>& poll,
               int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      poll();
      if (client.hasCommandWithin(2)) {
        if (!client.readCommand(command, 100)) return false;
        if (command.rfind(prefix, 0) == 0) return true;
      }
    }
    return false;
  }

  // Whether the manager closes the connection while polled.
  bool closedWhile(const std::function<void()>& poll, int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      poll();
      if (client.waitClosed(2)) return true;
    }
    return false;
  }

  static constexpr char kPlainLock[] = "abcdefghijklmnopqrstuvwxyabcdefghijklmnopq";
  static constexpr char kExtendedLock[] =
      "EXTENDEDPROTOCOLabcdefghijklmnopqrstuvwxyabcdefghijklmnopq";

  std::string theirNickCommand;
  std::string theirLockCommand;
  std::string theirLock;

 private:
  std::string nick_;
};

}  // namespace peerkit
