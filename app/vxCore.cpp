/*
 * Builds and takes down the long-lived objects of a run, one step each. A make step asserts what
 * it depends on, keeps the object in the core and, for most, publishes it under a process-wide
 * name; the matching release step destroys it and clears that name. Settings come first, then the
 * own user, then the peer manager and the sessions that are handed both.
 */
#include "vxCore.h"

#include "kovAlloc.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxFileLister.h"
#include "vxFolders.h"
#include "vxHubListSource.h"
#include "vxHubSessions.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxSearchListener.h"
#include "vxSearchQuery.h"
#include "vxSettingsKeys.h"
#include "vxShareHashes.h"
#include "vxUser.h"

vxCore::vxCore(vxRunLoop* runLoop) : loop(runLoop) { kovAssert(runLoop != nullptr); }

vxCore::~vxCore() {
  releaseShareHashes();
  // The sessions were handed bare pointers to the own user and the peer manager, so they go before
  // either.
  releaseHubSessions();
  releaseShareIndex();
  releaseSelf();
  releasePeerManager();
  releaseSearchListener();
  releaseListTables();
  releaseSettings();
}

void vxCore::makeSettings() {
  // A second core would take over the first one's names.
  kovAssert(vxPrefs == nullptr && settings_ == nullptr);
  settings_ = std::make_unique<kovPreferences>(settingsFile, nullptr);
  vxPrefs = settings_.get();
  // Marks this core as the one answerable for the process-wide list and search tables, which have
  // no object here to test for.
  listTablesMade = true;
}

void vxCore::makeHubListSources() {
  createHubListSources();
  hubLists = hubListSources;
}

void vxCore::makeSelf() {
  kovAssert(mySelf == nullptr && settings_ != nullptr);
  self_ = std::make_unique<vxUser>(settings_->getString(vxSettings::nameSetting));
  mySelf = self_.get();
}

void vxCore::makeShareHashes(int threads, std::function<void()> hashed) {
  kovOwned<char> storePath(concat(supportDir, kHashStoreName));
  hashes = std::make_unique<vxShareHashes>(loop, storePath.get(), threads, std::move(hashed));
  vxShareHashes::setCurrent(hashes.get());
}

void vxCore::makePeerManager(kovHashTable* sharedFolders) {
  kovAssert(peerManager == nullptr && self_ != nullptr);
  peers_ = std::make_unique<vxPeerManager>(sharedFolders, queueFile, self_.get());
  peers_->setHashLoop(loop);
  peerManager = peers_.get();
}

void vxCore::makeSearchListener() {
  // It registers itself as theSearchListener, and leaves that name with
  // its destruction.
  kovAssert(theSearchListener == nullptr);
  searchListener_ = std::make_unique<vxSearchListener>();
}

void vxCore::makeHubSessions() {
  kovAssert(self_ != nullptr);
  hubSessions_ = std::make_unique<vxHubSessions>(self_.get(), peers_.get(), loop);
}

void vxCore::releaseShareHashes() {
  if (hashes == nullptr) return;
  abandonFileListBuilds();
  // The current pointer is cleared before the store is destroyed, so that no lookup can reach a
  // dead object through it.
  vxShareHashes::setCurrent(nullptr);
  hashes.reset();
}

void vxCore::releaseHubSessions() { hubSessions_.reset(); }

void vxCore::releaseShareIndex() {
  // The index is process-wide: a core that never made its settings must not clear another's. This
  // step has to precede releaseListTables, which resets the flag.
  if (listTablesMade) vxSearchQuery::installShareIndex(nullptr);
}

void vxCore::releaseSelf() {
  if (self_ == nullptr) return;
  self_.reset();
  mySelf = nullptr;
}

void vxCore::releasePeerManager() {
  if (peers_ == nullptr) return;
  peers_.reset();
  peerManager = nullptr;
}

void vxCore::releaseSearchListener() {
  searchListener_.reset();
}

void vxCore::releaseListTables() {
  if (!listTablesMade) return;
  // Cleared so that the destructor, coming after an explicit shutdown, does not release the tables
  // again.
  listTablesMade = false;
  vxQueue::forgetConnectionAttempts();
  releaseFileLister();
  setFileListerRunLoop(nullptr);
  vxSearchQuery::releaseTables();
}

void vxCore::releaseSettings() {
  if (hubLists != nullptr) {
    releaseHubListSources();
    hubLists = nullptr;
  }
  if (settings_ == nullptr) return;
  // reset() empties settings_ before it runs the destructor, so during that time vxPrefs alone
  // still names the object; it is nulled afterwards.
  settings_.reset();
  vxPrefs = nullptr;
}
