#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kovSocket.h"
#include "vxHasher.h"
#include "vxPeerConnection.h"
#include "vxSegmentMap.h"
#include "vxSettingsKeys.h"

class kovAddress;
class kovDatum;
class kovHashTable;
class kovLinkedList;
class kovTree;
class vxQueue;
class vxQueuedFile;
class vxUser;

// Everything between this client and other clients: the listener for
// incoming peer connections (active mode), every peer connection, the
// download queue, the shared folders table, the upload slots and the upload
// cap. There is one for the whole run, polled every 15 ms tick while it has
// connections (needsTick), and also as soon as one of its descriptors is
// ready (watchedDescriptors).
//
// Settings read: "DownloadPort", "ActiveMode", "uploadCap", "downloadCap",
// vxMaxUploads, vxDownloadDirectory, vxCompletedTransfersDir, vxName (from vxPrefs).
class vxPeerManager : public kovEventRaiser, public kovSocket::kovSocketEH {
 public:
  // One descriptor the run loop should watch: readable always, writable
  // when wantWrite (bytes wait to be sent, or a connect is pending).
  struct WatchedDescriptor {
    int descriptor;
    bool wantWrite;
  };

  // Takes ownership of the shared folders table (name -> local folder path
  // ending in "/", values kovAlloc texts). Sets up the listener, copies the
  // own user and loads the queue from queueFilePath.
  vxPeerManager(kovHashTable* sharedFolders, const char* queueFilePath, const vxUser* ownUser);
  // Shuts every connection down, saves the queue and frees everything.
  ~vxPeerManager() override;
  vxPeerManager(const vxPeerManager&) = delete;
  vxPeerManager& operator=(const vxPeerManager&) = delete;

  // One tick: drop dead connections, poll the connections (under the cap
  // when one is set), the reconnect round, one accept. Extra polls between
  // ticks are harmless: time-based counts follow elapsed 15 ms periods.
  int raiseEvent() override;

  // Socket events of the listener; only connectionRequest does anything.
  void dataReceived(kovSocket* socket, const char* data, int length) override;
  void connectionRequest(kovSocket* listener, int descriptor) override;
  void dataSent(kovSocket* socket, int sent, int stillQueued) override;
  void connected(kovSocket* socket) override;
  void closed(kovSocket* socket) override;
  void socketError(kovSocket* socket, int code, const char* message) override;

  // Bounds on the connections: connects under way, live connections we
  // opened to one host (any port), and connections in all, incoming ones
  // included. An address ("host:port") whose connect failed or timed out is
  // not tried again for kNoAnswerQuietMs.
  static constexpr int kMaxConnecting = 64;
  static constexpr int kMaxPerHost = 4;
  static constexpr int kMaxConnections = 256;
  static constexpr int64_t kNoAnswerQuietMs = 5 * 60 * 1000;

  // Opens a connection to a peer (on its "$ConnectToMe", or the reconnect
  // round). The address comes from the network: only a dotted quad is
  // taken, so that nothing here waits for a name lookup, and a request over
  // one of the bounds is dropped with a log line. Answers whether a
  // connection was opened.
  // With tls the connection starts TLS as client at once (a "$ConnectToMe"
  // whose port ends in "S"); refused while we never encrypt, or have no
  // certificate.
  bool connectTo(const kovAddress& address, bool tls = false);
  bool connectTo(const char* host, unsigned short port);
  // A connect to the address failed or timed out: it is left alone for
  // kNoAnswerQuietMs.
  void noAnswerFrom(const kovAddress& address);

  // Whether a listener is set up (active mode).
  bool isActive() const;
  // The listener's local port; only in active mode.
  int listenPort();
  // Whether some connection's peer has this nick.
  bool hasConnectionTo(const char* nick);
  // Whether a live connection to the nick can serve our downloads: one
  // that downloads, or one whose roles are not settled yet. A connection on
  // which the peer downloads from us does not: a download asks for a
  // connection of its own.
  bool hasDownloadConnectionTo(const char* nick);

  // Upload slots. A connection counts against them while it uploads on a
  // slot; one that still shakes hands does not.
  bool noFreeSlotFor(vxPeerConnection* connection);
  int freeSlots();

  // A download from the nick cannot go on over the connection that had it
  // (the peer won the direction draw, or refused a file with "$Error"): a
  // new connection is asked for at once, past the queue's throttle, while
  // the nick has files to ask for and no other connection downloads from
  // it. After kQuickRetries in a row without a download settled, the hubs'
  // download check takes over.
  static constexpr int kQuickRetries = 3;
  void askAgainFor(const char* nick);
  // A connection settled as our download from the nick.
  void downloadSettled(const char* nick);

  // Stores a copy of the peer's address under its nick (address book).
  void rememberAddress(const char* nick, const kovAddress& address);

  // Queues a file (a null localPath is derived from the remote path) and
  // asks a hub for a connection to the nick when there is none (hub name and
  // address may be null). A file whose content hash is known (39 base32
  // characters, from a search result or a received list) is requested and
  // checked by it.
  void queueDownload(const char* remotePath, const char* nick, int64_t size, const char* localPath,
                     const char* hubName, const char* hubAddress, const char* hash = nullptr);
  // Queues every file below a folder node of a received file list,
  // recreating its folders under localFolder (null: the download folder plus
  // the folder's name), each with the hash the list gives it. Load the files
  // of the subtree first (loadAllFiles).
  void queueFolder(kovTree* node, const char* nick, const char* localFolder);

  // A download finished: moves the file to the completed folder when one is
  // set and the file lies in the download folder (with move), then reports
  // it to the queue's listener at the rate. False when the move failed: the
  // file is then not reported, and the reason (with the system's) lands in
  // *problem when it is given.
  bool completeDownload(vxQueuedFile* file, vxUser* peer, int rate, bool move,
                        std::string* problem = nullptr);

  // Downloaded files are hashed on a hasher's workers of this loop (a kept
  // part against a peer's leaves, a whole file against its root). Without
  // a loop, hashed files are checked by leaves only, where a peer has them.
  void setHashLoop(vxRunLoop* loop);
  // Hashes the local file as it is now, keeping the nodes of blockSize (0:
  // the root is what matters); the result reaches the connection's
  // hashReady on the loop's thread, unless the connection ends first. False
  // when there is no hash loop or the file cannot be examined.
  bool hashForConnection(vxPeerConnection* connection, const char* localPath, int64_t blockSize);

  // The shared plan of a hashed file fetched from several peers at once, by
  // its local path: made on first use, gone when no connection holds it.
  std::shared_ptr<vxSegmentMap> segmentMapFor(const char* localPath, int64_t size);

  // A message row for the connection's peer, shown for 20 seconds.
  void addMessageRow(vxPeerConnection* connection, const char* text);
  // A message about the user with no connection (yet), such as a refusal to ask for one.
  void addMessageRow(const char* nick, const char* text);

  // A new list of new transfer rows (vxTransferRow.h) for the transfers
  // window: live connections, then message rows, each put at the front. The
  // caller releases the rows with deleteTransferRow and deletes the list.
  kovLinkedList* transferRows();
  // The same at a given time (seconds since 1970), for tests.
  kovLinkedList* transferRowsAt(int64_t now);

  // The transfers window's and the file browser's controls.
  void stopUploads(const char* nick, const char* localPath);
  void cancelDownloads(const char* nick, const char* remotePath, bool requeue, bool kill);
  void fileListClosed(const char* nick);

  // Called by a dead connection; it is deleted at the next tick.
  void removeConnection(vxPeerConnection* connection);

  vxQueue* getQueue() { return queue; }
  kovHashTable* getSharedFolders() { return sharedFolders; }
  // Takes ownership; the old table and its texts are freed.
  void setSharedFolders(kovHashTable* table);
  // Applies changed "ActiveMode", "DownloadPort" and vxName.
  void settingsChanged();

  // The caps in bytes per second (0: none), raised to 1 KiB/s when set
  // lower; 0 while shutting down. The upload cap paces each upload and the
  // uploads in total; the download cap limits the reading of the download
  // sockets in total.
  int64_t uploadCap();
  int64_t downloadCap();
  // Whether either is set: the tick alone then drives the peer sockets.
  bool hasCap();

  // The descriptors of the listener and of every connection, for a run loop
  // that polls the manager as soon as one is ready. Fills at most `most`
  // entries and returns the number of descriptors there are (call again with
  // a larger array when it exceeds most).
  int watchedDescriptors(WatchedDescriptor* out, int most);

  // Whether the tick has work here: connections count their idle periods,
  // meet their deadlines and move data under the cap. Without any, nothing
  // needs the tick but the reconnect round, which is due in
  // msUntilReconnectRound (0: at the next tick).
  // A connection that rests (vxPeerConnection::isResting) needs no tick: its
  // socket's watch and its next deadline wake the manager.
  bool needsTick() const;
  int64_t msUntilReconnectRound() const;
  // While the tick rests: the milliseconds until the manager must be polled
  // again, for the reconnect round or a resting connection's deadline.
  int64_t msUntilNextDeadline() const;
  // Called whenever a connection is made, from a tick or not (a hub's
  // "$ConnectToMe"), so that a program whose tick rests starts it again.
  void setConnectionMadeHook(std::function<void()> hook) { connectionMade = std::move(hook); }

  // The context of encrypted connections, in either role, with our
  // certificate; null without one. Made at the first use.
  kovTlsContext* tlsContext();
  // The listener of the second, TLS-only port (the setting TLSPort), or 0.
  int tlsListenPort() const;

  // The live connections, in order of creation (for tests and the shell).
  kovLinkedList* getConnections() { return connections; }

 private:
  void setUpListener();
  void releaseListener();
  void setUpTlsListener();
  void dropDeadConnections();
  void pollConnections();
  void pollUnderCap(int64_t upCap, int64_t downCap);
  void pollDownloadsWithin(kovLinkedList* downloads, int64_t cap);
  int64_t effectiveCap(const vxSettings::Int64Setting& setting);
  void reconnectRound(int limit);
  int countSlotUsers(vxPeerConnection* except);
  int countLiveConnections();
  const char* refusalOf(const kovAddress& address);
  bool isQuiet(const char* addressText, int64_t now);
  void queueFolderInto(kovTree* node, const char* nick, const char* localFolder);
  void hashed(vxHasher::Result& result);

  kovSocket* peerListener = nullptr;
  kovSocket* tlsListener = nullptr;
  int32_t tlsPort = 0;
  kovTlsContext* peerTlsContext = nullptr;
  kovAddress* listenAddress = nullptr;
  kovLinkedList* connections;
  kovLinkedList* toRemove;
  kovLinkedList* messageRows;
  kovHashTable* peerAddresses;
  kovHashTable* sharedFolders;
  int32_t ticks = 0;
  // The download cap's budget in thousandths of a byte, and the clock
  // reading it was last topped up at.
  int64_t downloadBudget = 0;
  int64_t downloadBudgetMs = 0;
  bool shuttingDown = false;
  int32_t downloadPort = 0;
  vxUser* ownUser;
  vxQueue* queue;
  // The reconnect round follows elapsed 15 ms periods, not the number of
  // polls.
  vxTickCounter tickCounter;
  // "host:port" -> the clock reading until which it is not tried again.
  std::unordered_map<std::string, int64_t> quietUntil;
  // The hasher of downloaded files and the connections that wait for it,
  // by local path.
  std::unique_ptr<vxHasher> hasher;
  std::vector<std::pair<std::string, vxPeerConnection*>> hashWaiters;
  std::unordered_map<std::string, std::weak_ptr<vxSegmentMap>> segmentMaps;
  std::function<void()> connectionMade;
  // Quick requests for a connection made since a download last settled.
  std::unordered_map<std::string, int> quickRetries;
};

// The program's peer manager, made by the launch sequence.
extern vxPeerManager* peerManager;
