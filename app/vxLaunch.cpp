#include "vxLaunch.h"

#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kovAlloc.h"
#include "vxSearchListener.h"
#include "kovHashTable.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxCertificate.h"
#include "vxFileLister.h"
#include "vxFolders.h"
#include "vxHubListSource.h"
#include "vxLatin1.h"
#include "vxLog.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxReceivedFileList.h"
#include "vxSearchQuery.h"
#include "vxSettingsKeys.h"
#include "vxShareHashes.h"
#include "vxShareState.h"
#include "vxUser.h"

namespace {

vxLaunch* theController = nullptr;

const int kTickMs = kPeerTickMs;
const int kQueueSaveMs = 120 * 1000;
// How often the search limits' report of dropped requests is looked at; it
// is due once a minute when there is something to report.
const int kDroppedReportCheckMs = 5 * 1000;

}  // namespace

vxLaunchHooks::~vxLaunchHooks() = default;

vxLaunch::vxLaunch(vxRunLoop* runLoop, vxLaunchHooks* launchHooks)
    : loop(runLoop), hooks(launchHooks), core_(runLoop) {
  kovAssert(runLoop != nullptr);
}

vxLaunch::~vxLaunch() {
  if (launched && !finished) shutDown();
}

void vxLaunch::launch() {
  if (theController != nullptr)
    kovAssertionFailed("theController == nil", __FILE__, __LINE__, __func__);
  kovAssert(listsDir != nullptr);
  purgeReceivedLists();
  // Locks and direction numbers must differ from launch to launch.
  seedRandomSource();
  shutingDown = false;
  createSettings();
  loadCertificate();
  theController = this;
  launched = true;
  if (hooks != nullptr) hooks->buildToolbars();
  kovHashTable* sharedFolders = readMimeData(sharedFoldersFile);
  setMyInfoDidChangeHook(&vxLaunch::identityChanged, this);
  core_.makeSelf();
  syncMyNickWithPrefs();
  startHashing();
  setFileListerRunLoop(loop);
  setReceivedListRunLoop(loop);
  takeUpOwnList(sharedFolders);
  core_.makePeerManager(sharedFolders);
  core_.makeSearchListener();
  core_.makeHubSessions();
  startTimers();
  vxLog(vxLogLevel::info, "%s", vxPrefs->getString(vxSettings::vxCompletedTransfersDir, copyToDir));
}

// Received lists of the last run are stale; sub-folders are not ours to
// touch, and names beyond Latin-1 were never written by us.
void vxLaunch::purgeReceivedLists() {
  DIR* dir = opendir(listsDir);
  if (dir == nullptr) return;
  int dirFd = dirfd(dir);
  while (struct dirent* entry = readdir(dir)) {
    struct stat info;
    if (fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || !isLatin1Representable(entry->d_name)) continue;
    if (unlinkat(dirFd, entry->d_name, 0) != 0)
      vxLog(vxLogLevel::error, "Could not delete the old list %s%s", listsDir, entry->d_name);
  }
  closedir(dir);
}

void vxLaunch::createSettings() {
  core_.makeSettings();
  vxLog(vxLogLevel::info, "vxPrefs[\"vxDownloadDirectory\"] = %s",
        vxPrefs->getString(vxSettings::vxDownloadDirectory, downloadsDir));
  core_.makeHubListSources();
}

// Made at the first start and kept: peers know us by its keyprint.
void vxLaunch::loadCertificate() {
  ourCertificate = vxCertificate::loadOrCreate(supportDir);
  if (ourCertificate != nullptr)
    vxLog(vxLogLevel::info, "Our certificate's keyprint: %s", ourCertificate->keyprint());
}

// The lists of the last run serve at once when they were saved from this
// share; a share that changed since is listed anew a little later, once the
// hub sessions are under way.
void vxLaunch::takeUpOwnList(kovHashTable* sharedFolders) {
  kovOwned<char> statePath(concat(supportDir, vxShareState::kFileName));
  setShareStatePath(statePath);
  auto rebuild = [this] {
    if (!finished && !shutingDown && peerManager != nullptr) buildOwnList();
  };
  int64_t shared = 0;
  // A saved record that does not read back whole is listed anew at once.
  vxSavedLists saved = takeUpSavedLists(myListsDir, sharedFolders, &shared, rebuild);
  if (saved == vxSavedLists::none) shared = createFileList(myListsDir, sharedFolders);
  mySelf->setSharedBytes(shared);
  if (saved == vxSavedLists::changed)
    savedListsRefresh = loop->oneShotTimer(kSavedListsRefreshMs, rebuild);
}

// Off the loop's thread: chat and transfers go on, and the last lists serve
// until the new ones are installed.
void vxLaunch::buildOwnList(std::function<void()> whenListed) {
  if (whenListed) whenListed_.push_back(std::move(whenListed));
  startFileListBuild(myListsDir, peerManager->getSharedFolders(),
                     [this](int64_t total) { ownListInstalled(total); });
}

// A superseded build is never installed, so whoever waited for it hears of
// the one that superseded it.
void vxLaunch::ownListInstalled(int64_t total) {
  if (finished || shutingDown || mySelf == nullptr) return;
  bool resized = mySelf->getSharedBytes() != total;
  mySelf->setSharedBytes(total);
  // The hubs are told the new size.
  if (resized) identityChanged(this);
  std::vector<std::function<void()>> waiting = std::move(whenListed_);
  whenListed_.clear();
  for (const std::function<void()>& told : waiting) told();
}

// The lists are rebuilt as hashes arrive, so that each hashed file is
// listed with its hash.
void vxLaunch::startHashing() {
  core_.makeShareHashes(kHashThreads, [this] {
    if (!finished && !shutingDown && peerManager != nullptr) buildOwnList();
  });
}

// The hasher's threads stop and the store is saved.
void vxLaunch::stopHashing() { core_.releaseShareHashes(); }

bool vxLaunch::ensureNick() {
  if (mySelf == nullptr || mySelf->getNick()[0] != '\0') return false;
  char nick[16];
  snprintf(nick, sizeof nick, "user%d", randomInRange(1000, 10000));
  vxPrefs->setString(vxSettings::nameSetting, nick);
  settingsDidUpdate(false);
  return true;
}

void vxLaunch::settingsDidUpdate(bool sharedFoldersChanged, std::function<void()> whenListed) {
  kovAssert(launched && !finished);
  if (sharedFoldersChanged) {
    buildOwnList(std::move(whenListed));
    writeMimeData(peerManager->getSharedFolders(), sharedFoldersFile);
  }
  syncMyNickWithPrefs();
  peerManager->settingsChanged();
  // A rebind closes the search socket: its watch goes first.
  searchWatch.remove();
  theSearchListener->applySettings();
  watchSearchListener();
  vxPrefs->save(nullptr);
  // A new cap decides whether peers may be polled between ticks; a
  // new listener needs its watch.
  syncPeerWatches();
}

void vxLaunch::identityChanged(void* context) {
  vxLaunch* self = static_cast<vxLaunch*>(context);
  if (self->hooks != nullptr) self->hooks->myInfoDidChange();
}

// Timers and descriptor watches.

void vxLaunch::startTimers() {
  queueTimer = loop->repeatingTimer(kQueueSaveMs, [this] { saveQueue(); });
  reportTimer =
      loop->repeatingTimer(kDroppedReportCheckMs, [] { theSearchListener->reportDropped(); });
  peerManager->setConnectionMadeHook([this] { connectionMade(); });
  watchSearchListener();
  scheduleTick();
  syncPeerWatches();
}

void vxLaunch::stopTimers() {
  peerManager->setConnectionMadeHook(nullptr);
  tickTimer.cancel();
  roundTimer.cancel();
  queueTimer.cancel();
  reportTimer.cancel();
  searchWatch.remove();
  removePeerWatches();
}

void vxLaunch::raiseEvents() {
  peerManager->raiseEvent();
  scheduleTick();
  syncPeerWatches();
}

// A connection made outside the tick (a hub's "$ConnectToMe", an accept)
// is watched at once, so that its connect and each handshake step are
// served as their bytes arrive rather than at the next tick.
void vxLaunch::connectionMade() {
  scheduleTick();
  syncPeerWatches();
}

void vxLaunch::saveQueue() { peerManager->getQueue()->save(queueFile); }

// The tick runs only while the peer manager has work for it. Resting, it
// leaves the first connection to the listener's watch or to the hook of a
// connection made elsewhere, a resting connection to its socket's watch, and
// the reconnect round and the resting connections' deadlines to a timer of
// its own; the counts stated in ticks follow elapsed time, so the pause
// shortens or stretches none of them.
void vxLaunch::scheduleTick() {
  if (finished || shutingDown) return;
  if (peerManager->needsTick()) {
    roundTimer.cancel();
    if (!tickTimer) tickTimer = loop->repeatingTimer(kTickMs, [this] { raiseEvents(); });
    return;
  }
  tickTimer.cancel();
  // Each poll may bring a deadline nearer (a connection that came to rest).
  int64_t due = peerManager->msUntilNextDeadline();
  int64_t dueAt = peerClockMs() + due;
  if (roundTimer && dueAt == roundTimerDueAt) return;
  roundTimer.cancel();
  roundTimerDueAt = dueAt;
  roundTimer = loop->oneShotTimer(static_cast<int>(due), [this] {
    roundTimer.release();
    raiseEvents();
  });
}

// Datagrams are delivered as soon as they arrive; nothing probes the socket
// in between.
void vxLaunch::watchSearchListener() {
  int descriptor = theSearchListener->descriptor();
  if (descriptor < 0) {
    searchWatch.remove();
    return;
  }
  searchWatch =
      loop->watch(descriptor, vxRunLoop::kReadable, [](int) { theSearchListener->raiseEvent(); });
}

// Makes the run loop's watches match the peer manager's descriptors, so
// that a ready peer socket is served at once rather than at the next tick.
// Under a cap the manager leaves sockets unpolled on purpose, and a
// watch would then fire without end: the tick alone drives them, and the
// listener is watched only while the tick rests (there is no connection
// then to poll out of turn).
void vxLaunch::syncPeerWatches() {
  if (finished || shutingDown) return;
  int wanted = 0;
  kovOwned<vxPeerManager::WatchedDescriptor> ready;
  if (!peerManager->hasCap() || !tickTimer) {
    wanted = peerManager->watchedDescriptors(nullptr, 0);
    if (wanted > 0) {
      ready.reset(static_cast<vxPeerManager::WatchedDescriptor*>(
          kovAlloc(static_cast<int>(sizeof(vxPeerManager::WatchedDescriptor)) * wanted)));
      wanted = peerManager->watchedDescriptors(ready.get(), wanted);
    }
  }
  ++syncRound;
  for (int j = 0; j < wanted; j++) {
    const vxPeerManager::WatchedDescriptor& peer = ready.get()[j];
    int events = vxRunLoop::kReadable | (peer.wantWrite ? vxRunLoop::kWritable : 0);
    auto found = peerWatches.find(peer.descriptor);
    if (found == peerWatches.end()) {
      peerWatches.emplace(peer.descriptor, PeerWatch{events, syncRound,
                                                     loop->watch(peer.descriptor, events,
                                                                 [this](int) { raiseEvents(); })});
      continue;
    }
    // A descriptor listed twice keeps the events of its first entry.
    if (found->second.round == syncRound) continue;
    found->second.round = syncRound;
    if (events != found->second.events) found->second.watch.setEvents(events);
    found->second.events = events;
  }
  // The descriptors that are gone; their handles remove the watches.
  std::erase_if(peerWatches, [this](const auto& entry) { return entry.second.round != syncRound; });
}

void vxLaunch::removePeerWatches() { peerWatches.clear(); }

// Shutdown.

void vxLaunch::shutDown() {
  kovAssert(launched);
  if (finished) return;
  shutingDown = true;
  savedListsRefresh.cancel();
  stopTimers();
  stopHashing();
  setReceivedListRunLoop(nullptr);
  if (hooks != nullptr) hooks->closeWindows();
  tearDown();
  finished = true;
  theController = nullptr;
}

void vxLaunch::tearDown() {
  vxLog(vxLogLevel::debug, "dealloc - window controller");
  if (hooks != nullptr) hooks->releaseToolbarGlobals();
  if (hooks != nullptr) hooks->releaseControllers();
  // The views closed their sessions with the windows.
  core_.releaseHubSessions();
  core_.releaseShareIndex();
  setMyInfoDidChangeHook(nullptr, nullptr);
  core_.releaseSelf();
  writeMimeData(peerManager->getSharedFolders(), sharedFoldersFile);
  core_.releasePeerManager();
  core_.releaseSearchListener();
  core_.releaseListTables();
  delete ourCertificate;
  ourCertificate = nullptr;
  core_.releaseSettings();
  if (hooks != nullptr) hooks->releaseToolbarTables();
  releaseFolderTable();
}
