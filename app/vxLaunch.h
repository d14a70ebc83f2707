#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "vxCore.h"
#include "vxRunLoop.h"

class kovHashTable;

// What the launch and shutdown sequence leaves to the program around the
// core: the desktop program builds and closes its windows here, the headless
// client opens and closes its hub sessions. Every step does nothing by
// default.
class vxLaunchHooks {
 public:
  virtual ~vxLaunchHooks();
  // Launch, after the settings exist: the toolbar button sets and tables.
  virtual void buildToolbars() {}
  // The identity in mySelf changed (syncMyNickWithPrefs, a new share size):
  // every hub window or session announces it.
  virtual void myInfoDidChange() {}
  // Shutdown, once the timers are stopped: close the connect, hub,
  // private-message and transfers windows, in this order.
  virtual void closeWindows() {}
  // Teardown, in this order among the core's own steps.
  virtual void releaseToolbarGlobals() {}
  virtual void releaseControllers() {}
  virtual void releaseToolbarTables() {}
};

// The launch and shutdown sequence that both programs run: it makes the
// core's objects in order (vxPrefs, hubListSources, mySelf, the own file
// list, peerManager, the search listener, the hub sessions), drives them
// from timers on
// the given run loop, passes settings changes on to them and tears them down
// in order, saving the settings, the shared folders table and the queue.
// The own file list is that of the last run when the share state saved then
// still fits (takeUpSavedLists); a share changed since is listed anew
// kSavedListsRefreshMs after the launch. Without saved lists the first list
// is built before the hub sessions start, so that the hubs are told the
// share's real size; every later build runs off the loop's thread
// (startFileListBuild) and the size follows once it is installed.
//
// The folder table must be built first (vxStartup). There is at most one.
class vxLaunch {
 public:
  // Neither is owned; hooks may be null.
  vxLaunch(vxRunLoop* loop, vxLaunchHooks* hooks);
  // Shuts down first when that has not happened yet.
  ~vxLaunch();
  vxLaunch(const vxLaunch&) = delete;
  vxLaunch& operator=(const vxLaunch&) = delete;

  // Every step of the launch; the timers run from here on.
  void launch();
  // The settings changed: with sharedFoldersChanged the own list is rebuilt
  // and the shared folders table written; then the identity, the peer
  // manager and the search listener take the new settings, and the settings
  // file is written. whenListed, if any, is called once the rebuilt list is
  // installed and mySelf has its new share size (never after shutdown).
  void settingsDidUpdate(bool sharedFoldersChanged, std::function<void()> whenListed = nullptr);
  // Stops the timers, lets the program close its windows, tears everything
  // down in order and frees the folder table. Runs once.
  void shutDown();

  bool isLaunched() const { return launched; }

  // A hub takes no empty nick: a profile without one is given a random
  // "userNNNN" as its setting, which the user may change. Answers whether it
  // gave one.
  bool ensureNick();

  // The 15 ms tick: the peers, and then whether the tick goes on. It runs
  // only while the peer manager has connections (vxPeerManager::needsTick);
  // the search listener is served by the watch of its socket.
  void raiseEvents();
  // Whether the 15 ms tick runs now (for tests).
  bool isTicking() const { return static_cast<bool>(tickTimer); }
  // The 120 s timer: the queue to queueFile.
  void saveQueue();

  // How many peer descriptors are watched on the run loop now (for tests).
  int watchedPeerDescriptors() const { return static_cast<int>(peerWatches.size()); }

  // What the launch made, from launch to shutdown.
  vxCore& core() { return core_; }
  // The own share's content hashes, from launch to shutdown; null outside.
  vxShareHashes* shareHashes() { return core_.shareHashes(); }

  static constexpr int kHashThreads = 4;
  // After a start that took up the lists of a share changed since, they
  // are built anew this much later.
  static constexpr int kSavedListsRefreshMs = 2000;

 private:
  struct PeerWatch {
    int events;
    // The sync round that last found the descriptor among the peer
    // manager's; a watch left behind by a round is dropped.
    unsigned round;
    vxRunLoop::WatchHandle watch;
  };

  void purgeReceivedLists();
  void createSettings();
  void loadCertificate();
  void takeUpOwnList(kovHashTable* sharedFolders);
  void buildOwnList(std::function<void()> whenListed = nullptr);
  void ownListInstalled(int64_t total);
  void startHashing();
  void stopHashing();
  void startTimers();
  void stopTimers();
  void scheduleTick();
  void connectionMade();
  void watchSearchListener();
  void syncPeerWatches();
  void removePeerWatches();
  void tearDown();
  static void identityChanged(void* context);

  vxRunLoop* loop;
  vxLaunchHooks* hooks;
  // Made by the launch, released by the shutdown; the timers and watches
  // below drive its objects, so they are declared after it and go first.
  vxCore core_;
  vxRunLoop::TimerHandle tickTimer;
  // The next reconnect round or connection deadline while the tick rests,
  // and when it is due (peerClockMs).
  vxRunLoop::TimerHandle roundTimer;
  int64_t roundTimerDueAt = 0;
  vxRunLoop::TimerHandle queueTimer;
  vxRunLoop::TimerHandle reportTimer;
  vxRunLoop::WatchHandle searchWatch;
  vxRunLoop::TimerHandle savedListsRefresh;
  // Told when the build under way is installed.
  std::vector<std::function<void()>> whenListed_;
  // Keyed by descriptor.
  std::unordered_map<int, PeerWatch> peerWatches;
  unsigned syncRound = 0;
  bool launched = false;
  bool finished = false;
};
