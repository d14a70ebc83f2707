#pragma once

#include <functional>
#include <memory>

class vxSearchListener;
class kovHashTable;
class kovPreferences;
class vxHubSessions;
class vxPeerManager;
class vxRunLoop;
class vxShareHashes;
class vxUser;

// What one run of either program is made of, owned here from the launch to
// the shutdown: the settings, the hub list sources, the own user, the share's
// hashes, the peer manager, the search listener and the hub
// sessions. vxLaunch makes them with the make steps in its launch order and
// releases them with the release steps in its shutdown order; a new piece of
// code is handed what it needs (the sessions list, the peer manager, the own
// user) through its constructor rather than reaching for a global.
//
// The process-wide names (vxPrefs, hubListSources, mySelf, peerManager,
// theSearchListener) point into the core while it
// holds the object and are null before and after. The own lists and the
// share index stay in the file lister and the search query, which the core
// releases at its step. There is at most one core holding them at a time.
class vxCore {
 public:
  // The loop is not owned and must outlive the core.
  // The hash store's file in the data folder.
  static constexpr char kHashStoreName[] = "VXHashes.dat";

  explicit vxCore(vxRunLoop* loop);
  // Releases whatever is still made, in the shutdown's order: a core that
  // was never launched, or one a test leaves half made.
  ~vxCore();
  vxCore(const vxCore&) = delete;
  vxCore& operator=(const vxCore&) = delete;

  vxRunLoop* runLoop() const { return loop; }
  kovPreferences* settings() const { return settings_.get(); }
  kovHashTable* hubListTable() const { return hubLists; }
  vxUser* self() const { return self_.get(); }
  // From launch to shutdown; null outside.
  vxShareHashes* shareHashes() const { return hashes.get(); }
  vxPeerManager* peers() const { return peers_.get(); }
  vxSearchListener* searchListener() const { return searchListener_.get(); }
  vxHubSessions* hubSessions() const { return hubSessions_.get(); }

  // The launch's steps, in the order vxLaunch takes them; the folder table
  // must be built.
  // vxPrefs from settingsFile.
  void makeSettings();
  // hubListSources, whose public address is a setting.
  void makeHubListSources();
  // mySelf with the nick setting.
  void makeSelf();
  // The hash store in the data folder and its hashing threads; hashed is
  // called on the loop as hashes arrive.
  void makeShareHashes(int threads, std::function<void()> hashed);
  // peerManager over the shared folders table (taken over), queueFile and
  // mySelf; it loads the queue and listens.
  void makePeerManager(kovHashTable* sharedFolders);
  // theSearchListener, bound from the settings.
  void makeSearchListener();
  // The list of hub sessions, over mySelf and the peer manager.
  void makeHubSessions();

  // The shutdown's steps, in the order vxLaunch takes them; each does
  // nothing when its object is not made.
  // The hashing threads stop (a list build under way is abandoned first,
  // for it looks up the hashes) and the store is saved.
  void releaseShareHashes();
  // Every session still open; the programs' views have closed theirs.
  void releaseHubSessions();
  void releaseShareIndex();
  void releaseSelf();
  void releasePeerManager();
  void releaseSearchListener();
  // The connection attempts, the own lists, the file lister's loop and the
  // search tables.
  void releaseListTables();
  // The hub list sources, then vxPrefs, which writes settingsFile.
  void releaseSettings();

 private:
  vxRunLoop* loop;
  // Read by everything below.
  std::unique_ptr<kovPreferences> settings_;
  // The public list's address is a setting.
  kovHashTable* hubLists = nullptr;
  // Its nick and identity come from the settings.
  std::unique_ptr<vxUser> self_;
  // The own lists are rebuilt as its hashes arrive; the peer manager serves
  // them.
  std::unique_ptr<vxShareHashes> hashes;
  // Announces self, serves the own lists, reads the settings.
  std::unique_ptr<vxPeerManager> peers_;
  // Binds from the settings.
  std::unique_ptr<vxSearchListener> searchListener_;
  // Each session copies self and hands connection requests to peers_.
  std::unique_ptr<vxHubSessions> hubSessions_;
  bool listTablesMade = false;
};

