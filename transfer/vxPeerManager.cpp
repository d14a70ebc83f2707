/*
 * Owns the peer connections of the program, the listening sockets that accept new ones and the
 * download queue they draw from. An accepted descriptor or an outgoing connect becomes a
 * vxPeerConnection in one shared list, and raiseEvent drives that list tick by tick: drop the
 * dead, poll the rest, drop again, then perhaps reconnect, then look at the listeners. The
 * bandwidth caps decide which connections a tick polls and how much a download may read. Slot
 * counts, per-host limits and the transfer rows are worked out by walking the same list when
 * asked, so no separate counters have to be kept in step.
 */
#include "vxPeerManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "kovAddress.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovFiles.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "kovTlsContext.h"
#include "kovTree.h"
#include "kovValues.h"
#include "vxCertificate.h"
#include "vxEncryptionPolicy.h"
#include "vxFolders.h"
#include "vxGlue.h"
#include "vxLog.h"
#include "vxPeerConnection.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxReceivedFileList.h"
#include "vxSettingsKeys.h"
#include "vxTransferRow.h"
#include "vxUser.h"

vxPeerManager* peerManager = nullptr;

namespace {

// Ticks between two reconnect rounds, and the most connections one opens.
const int kReconnectTicks = 10001;
const int kReconnectLimit = 10;
const int64_t kMessageRowLife = 20;
const int kMinimumCap = 1024;
// How far ahead the download cap's budget may grow, in milliseconds.
const int64_t kDownloadBurstMs = 100;

// A folder setting, "" when neither the setting nor its default is known.
const char* folderSetting(const char* key, const char* fallback) {
  const char* value = vxPrefs->getString(key, fallback != nullptr ? fallback : "");
  return value != nullptr ? value : "";
}

// The project's lists hold untyped pointers, so connections taken from them pass through this
// cast. It checks nothing: the list must hold connections only.
vxPeerConnection* connectionAt(void* value) { return static_cast<vxPeerConnection*>(value); }

// A connection has no user until the peer is known, so one without a user matches no nick. Callers
// can therefore walk the whole list without testing for null first.
bool isPeer(vxPeerConnection* connection, const char* nick) {
  return connection->getUser() != nullptr && streqv(connection->getUser()->getNick(), nick);
}

// The table does not free its values, so the texts go first and the table after them. The texts
// must come from the kovAlloc allocator, because kovFree releases them.
void freeTextTable(kovHashTable* table) {
  if (table == nullptr) return;
  for (void* text : kovValues(table)) kovFree(text);
  delete table;
}

void deleteRows(kovLinkedList* rows) {
  for (void* row : kovValues(rows)) deleteTransferRow(static_cast<kovDatum*>(row));
  delete rows;
}

// Four dotted decimal numbers and nothing else: the only host form taken
// from a peer connection request, since anything else would mean a name
// lookup that stops the whole program until it answers.
bool isDottedQuad(const char* host) {
  in_addr parsed;
  return host != nullptr && inet_pton(AF_INET, host, &parsed) == 1;
}

}  // namespace

// The manager takes over the folders table and frees it at the end, while the own user is cloned
// and stays the caller's. A null table becomes an empty one, so sharedFolders is never null
// afterwards.
vxPeerManager::vxPeerManager(kovHashTable* folders, const char* queueFilePath, const vxUser* own)
    : connections(new kovLinkedList()),
      toRemove(new kovLinkedList()),
      messageRows(new kovLinkedList()),
      peerAddresses(new kovHashTable(64)),
      sharedFolders(folders),
      ownUser(nullptr),
      queue(nullptr) {
  kovAssert(queueFilePath != nullptr && own != nullptr);
  if (sharedFolders == nullptr) sharedFolders = new kovHashTable(64);
  setUpListener();
  ownUser = own->clone();
  queue = new vxQueue(queueFilePath);
}

// The order matters. The hasher goes first, so that no result reaches a connection that is being
// torn down. With shuttingDown set the caps read as zero, so the last raiseEvent polls each
// remaining connection instead of holding some back, and no reconnect round starts. The queue is
// deleted only after the connections are gone.
vxPeerManager::~vxPeerManager() {
  shuttingDown = true;
  hasher.reset();
  releaseListener();
  for (void* value : kovValues(connections)) {
    vxPeerConnection* connection = connectionAt(value);
    if (!connection->isDead()) connection->shutDown();
  }
  raiseEvent();
  kovAssert(connections->length() == 0);
  delete connections;
  for (void* address : kovValues(peerAddresses)) delete static_cast<kovAddress*>(address);
  delete peerAddresses;
  delete ownUser;
  delete queue;
  delete peerTlsContext;
  kovAssert(toRemove->length() == 0);
  delete toRemove;
  freeTextTable(sharedFolders);
  deleteRows(messageRows);
}

// The listener.

void vxPeerManager::releaseListener() {
  // Pointers are set to null after the delete because null is what the other methods read as "not
  // listening"; isActive looks at listenAddress alone. Calling this with nothing open does no
  // harm, and setUpListener relies on that the first time.
  delete peerListener;
  peerListener = nullptr;
  delete tlsListener;
  tlsListener = nullptr;
  delete listenAddress;
  listenAddress = nullptr;
}

// Old listeners are released before the new bind, since the port may be the same one and would
// still be taken. In passive mode it stops there, leaving the listeners and listenAddress null.
// The wanted port is stored even then.
void vxPeerManager::setUpListener() {
  downloadPort = vxPrefs->getInt(vxSettings::downloadPortSetting);
  releaseListener();
  if (!vxPrefs->getBool(vxSettings::activeModeSetting)) return;
  listenAddress = new kovAddress("0.0.0.0", static_cast<unsigned short>(downloadPort));
  peerListener = new kovSocket(this, -1);
  if (peerListener->bind(static_cast<unsigned short>(downloadPort)) != 0) {
    vxLog(vxLogLevel::warning,
          "Warning, bind failed. Did you try to bind to a port < 1024 while not being root?");
    vxLog(vxLogLevel::warning, "Binding to port 0 instead");
    // The fallback is written to the setting as well as to downloadPort, so that settingsChanged
    // finds the two equal and does not rebuild the listener each time. Port 0 lets the system pick
    // a free port; listenPort reports which one it was.
    vxPrefs->setInt(vxSettings::downloadPortSetting, 0);
    downloadPort = 0;
    delete listenAddress;
    listenAddress = new kovAddress("0.0.0.0", 0);
    if (peerListener->bind(0) != 0) {
      vxLog(vxLogLevel::error, "Failed to bind to port 0 also, you're hosed.");
      vxLog(vxLogLevel::warning,
            "Not a big deal, cause if you can't bind, this app is worthless anyway, try passive "
            "mode");
    }
  }
  peerListener->listen();
  vxLog(vxLogLevel::info, "Active Mode on port:%i", listenPort());
  setUpTlsListener();
}

// The port is stored before the checks, so settingsChanged compares against the last value tried
// even when no TLS listener came of it. Failure here is not fatal: tlsListener goes back to null
// and the transfer port works on without it.
void vxPeerManager::setUpTlsListener() {
  tlsPort = vxPrefs->getInt(vxSettings::tlsPortSetting);
  if (tlsPort == 0 || tlsContext() == nullptr || encryptionPolicy() == vxEncryptionPolicy::never)
    return;
  tlsListener = new kovSocket(this, -1);
  if (tlsListener->bind(static_cast<unsigned short>(tlsPort)) != 0 || tlsListener->listen() != 0) {
    vxLog(vxLogLevel::warning, "Could not listen on the TLS port %d: %s", tlsPort, strerror(errno));
    delete tlsListener;
    tlsListener = nullptr;
    return;
  }
  vxLog(vxLogLevel::info, "TLS transfers also on port:%d", tlsListenPort());
}

// Gives the port really bound, or 0 while nothing listens there. watchedDescriptors uses the 0 as
// its test too, so a non-zero result has to imply that tlsListener is not null.
int vxPeerManager::tlsListenPort() const {
  if (tlsListener == nullptr || tlsListener->getState() != kovSocket::LISTENING) return 0;
  return tlsListener->localPort();
}

// The context is built on first use and kept for later connections. Until our certificate exists
// each call returns null and a later call tries again. A context that turned out invalid is kept
// but also answered with null, so callers need only the null test.
kovTlsContext* vxPeerManager::tlsContext() {
  if (peerTlsContext == nullptr && ourCertificate != nullptr)
    peerTlsContext = new kovTlsContext(ourCertificate->certificatePem(), ourCertificate->keyPem());
  return peerTlsContext != nullptr && peerTlsContext->isValid() ? peerTlsContext : nullptr;
}

bool vxPeerManager::isActive() const { return listenAddress != nullptr; }

int vxPeerManager::listenPort() {
  kovAssert(peerListener);
  int state = peerListener->getState();
  if (state != kovSocket::BOUND && state != kovSocket::LISTENING) return 0;
  return peerListener->localPort();
}

// Listeners are rebuilt only when the mode or a port differs, so saving unrelated settings leaves
// the open port alone. A change of the TLS port replaces just the TLS listener. Connections
// already open are not touched in either case.
void vxPeerManager::settingsChanged() {
  bool active = vxPrefs->getBool(vxSettings::activeModeSetting);
  if (active != isActive() ||
      (active && vxPrefs->getInt(vxSettings::downloadPortSetting) != downloadPort))
    setUpListener();
  else if (active && vxPrefs->getInt(vxSettings::tlsPortSetting) != tlsPort) {
    delete tlsListener;
    tlsListener = nullptr;
    setUpTlsListener();
  }
  // The text may be ownUser's own nick, returned as the fallback, so a copy is made before setNick
  // replaces it.
  kovOwned<char> nick(copyString(vxPrefs->getString(vxSettings::vxName, ownUser->getNick())));
  ownUser->setNick(nick);
}

// Socket events of the listener.

void vxPeerManager::connectionRequest(kovSocket* listener, int descriptor) {
  // Only live connections count against the limit; dead ones waiting to be dropped do not. On
  // refusal no connection object takes over the descriptor, so it has to be closed here or it
  // would leak.
  if (countLiveConnections() >= kMaxConnections) {
    vxLog(vxLogLevel::warning,
          "Dropping an incoming peer connection: %d connections are open already", kMaxConnections);
    if (::close(descriptor) == -1) vxLog(vxLogLevel::warning, "close: %s", strerror(errno));
    return;
  }
  vxLog(vxLogLevel::debug, "connection request");
  // The transfer port takes TLS and plain peers alike, told apart by their
  // first bytes; the TLS port takes TLS only.
  bool tlsOnly = listener != nullptr && listener == tlsListener;
  // A null context makes a plain connection. With encryption set to never, a peer on the transfer
  // port gets null, but one that came through the TLS listener still gets the context, because
  // that port has no plain form to fall back on.
  kovTlsContext* tls =
      encryptionPolicy() != vxEncryptionPolicy::never || tlsOnly ? tlsContext() : nullptr;
  connections->append(new vxPeerConnection(this, descriptor, ownUser, tls, tlsOnly));
  if (connectionMade) connectionMade();
}

// The sockets created with this object as their handler only listen, so connectionRequest is the
// one event with work to do. The others are here to complete the handler interface.
void vxPeerManager::dataReceived(kovSocket*, const char*, int) {}
void vxPeerManager::dataSent(kovSocket*, int, int) {}
void vxPeerManager::connected(kovSocket*) {}
void vxPeerManager::closed(kovSocket*) {}
void vxPeerManager::socketError(kovSocket*, int, const char*) {}

// Returns false when the connection was refused before any socket was made, and logs why. True
// means only that the attempt has begun; whether the peer answers shows later. The address checks
// run first, so a TLS reason is given only for an address that would otherwise be accepted.
bool vxPeerManager::connectTo(const kovAddress& address, bool tls) {
  const char* refusal = refusalOf(address);
  if (refusal == nullptr && tls && encryptionPolicy() == vxEncryptionPolicy::never)
    refusal = "they ask for TLS, and transfers are never encrypted here";
  else if (refusal == nullptr && tls && tlsContext() == nullptr)
    refusal = "they ask for TLS, and we have no certificate";
  if (refusal != nullptr) {
    vxLog(vxLogLevel::warning, "Not connecting to the peer at %s: %s", address.toString(), refusal);
    return false;
  }
  vxLog(vxLogLevel::debug, "making outbound peer connection");
  connections->append(new vxPeerConnection(this, address, ownUser, tls ? tlsContext() : nullptr));
  if (connectionMade) connectionMade();
  return true;
}

bool vxPeerManager::connectTo(const char* host, unsigned short port) {
  kovAddress address(host, port);
  return connectTo(address);
}

// Why a connection to the address is not opened now, or null. The counts
// walk the connections, which the bounds keep short.
const char* vxPeerManager::refusalOf(const kovAddress& address) {
  // The cheap checks on the address come before the walk over the connections. The host text is
  // compared literally when counting connections per host, and incoming connections without a
  // target do not add to that count.
  if (!isDottedQuad(address.host())) return "the host is not a dotted quad";
  if (address.port() == 0) return "no port";
  if (isQuiet(address.toString(), peerClockMs())) return "it did not answer a while ago";
  int live = 0;
  int connecting = 0;
  int toHost = 0;
  for (void* value : kovValues(connections)) {
    vxPeerConnection* connection = connectionAt(value);
    if (connection->isDead()) continue;
    ++live;
    if (connection->isConnecting()) ++connecting;
    const kovAddress* target = connection->getTarget();
    if (target != nullptr && streqv(target->host(), address.host())) ++toHost;
  }
  if (live >= kMaxConnections) return "too many peer connections";
  if (connecting >= kMaxConnecting) return "too many connects under way";
  if (toHost >= kMaxPerHost) return "too many connections to that host";
  return nullptr;
}

// The entry is removed on the first question after it ran out. An address is quiet while the
// stored time lies ahead: with an entry of 5000 it is still quiet at 4999 and free again at 5000.
bool vxPeerManager::isQuiet(const char* addressText, int64_t now) {
  auto found = quietUntil.find(addressText);
  if (found == quietUntil.end()) return false;
  if (found->second > now) return true;
  quietUntil.erase(found);
  return false;
}

void vxPeerManager::noAnswerFrom(const kovAddress& address) {
  int64_t now = peerClockMs();
  // Expired entries go when the table grows, so that it stays as small as
  // the addresses of the last few minutes.
  if (quietUntil.size() >= 1024)
    std::erase_if(quietUntil, [now](const auto& entry) { return entry.second <= now; });
  quietUntil[address.toString()] = now + kNoAnswerQuietMs;
}

int vxPeerManager::countLiveConnections() {
  int live = 0;
  for (void* value : kovValues(connections))
    if (!connectionAt(value)->isDead()) ++live;
  return live;
}

// One tick.

int vxPeerManager::raiseEvent() {
  dropDeadConnections();
  pollConnections();
  dropDeadConnections();
  ticks += tickCounter.elapsedTicks();
  if (ticks >= kReconnectTicks) {
    if (!shuttingDown) reconnectRound(kReconnectLimit);
    ticks = 0;
  }
  if (peerListener != nullptr) peerListener->raiseEvent();
  if (tlsListener != nullptr) tlsListener->raiseEvent();
  return 0;
}

// One connection that is not resting is enough to keep the tick running. With none, the caller can
// sleep for msUntilNextDeadline, which still covers the next reconnect round.
bool vxPeerManager::needsTick() const {
  for (void* value : kovValues(connections))
    if (!connectionAt(value)->isResting()) return true;
  return false;
}

int64_t vxPeerManager::msUntilNextDeadline() const {
  int64_t soonest = msUntilReconnectRound();
  for (void* value : kovValues(connections)) {
    int64_t due = connectionAt(value)->msUntilDeadline();
    if (due < soonest) soonest = due;
  }
  return soonest;
}

// With 10001 ticks as the period and 10000 counted, one tick's worth of time is left; at 10001 or
// more the answer is 0, never a negative wait.
int64_t vxPeerManager::msUntilReconnectRound() const {
  int left = kReconnectTicks - ticks;
  return left > 0 ? static_cast<int64_t>(left) * kPeerTickMs : 0;
}

// Dead connections go whether they handed themselves in or not (one that
// the cap left unpolled cannot).
void vxPeerManager::dropDeadConnections() {
  // Connections are deleted here and nowhere else in the manager, so pointers copied out of the
  // list stay valid for the length of a poll. The entry is removed before the delete, and toRemove
  // is cleared last because its pointers may now refer to deleted objects.
  kovLinkedList::Enumerator each(connections);
  while (each.hasNext()) {
    vxPeerConnection* connection = connectionAt(each.next());
    if (connection->isDead()) {
      each.remove();
      delete connection;
    }
  }
  toRemove->clear();
}

// Besides recording the hand-in, this withdraws the connection's hash requests. The hasher may
// finish the file later, and hashed would otherwise call hashReady on a deleted connection.
void vxPeerManager::removeConnection(vxPeerConnection* connection) {
  // A connection hands itself in once; the list only records that it did.
  toRemove->append(connection);
  std::erase_if(hashWaiters, [connection](auto& waiter) { return waiter.second == connection; });
}

// Hashing downloaded files.

void vxPeerManager::setHashLoop(vxRunLoop* loop) {
  hashWaiters.clear();
  hasher.reset();
  if (loop != nullptr)
    hasher =
        std::make_unique<vxHasher>(loop, 2, [this](vxHasher::Result& result) { hashed(result); });
}

// False means that nothing was started and no hashReady will follow: there is no hasher, or the
// file cannot be examined. The modification time is passed in nanoseconds, so 5 seconds and 7
// nanoseconds become 5000000007.
bool vxPeerManager::hashForConnection(vxPeerConnection* connection, const char* localPath,
                                      int64_t blockSize) {
  struct stat status;
  if (hasher == nullptr || stat(localPath, &status) != 0) return false;
  int64_t modified =
      static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  hashWaiters.emplace_back(localPath, connection);
  hasher->add(localPath, status.st_size, modified, blockSize);
  return true;
}

// Downloads of the same local file share one map as long as one of them holds it; the table keeps
// only weak references, and expired ones are swept on each call. A different size means the old
// map does not describe this file, so a new one takes its place while earlier holders keep theirs.
std::shared_ptr<vxSegmentMap> vxPeerManager::segmentMapFor(const char* localPath, int64_t size) {
  std::erase_if(segmentMaps, [](auto& entry) { return entry.second.expired(); });
  std::shared_ptr<vxSegmentMap> map = segmentMaps[localPath].lock();
  if (map == nullptr || map->fileSize() != size) {
    map = std::make_shared<vxSegmentMap>(size);
    segmentMaps[localPath] = map;
  }
  return map;
}

void vxPeerManager::hashed(vxHasher::Result& result) {
  for (auto waiter = hashWaiters.begin(); waiter != hashWaiters.end(); ++waiter) {
    if (waiter->first != result.localPath) continue;
    vxPeerConnection* connection = waiter->second;
    // The waiter is erased before the call, because hashReady may ask for another hash or remove
    // the connection, and both change this list. One result serves one waiter, the oldest with
    // that path, so two requests for the same file need two results.
    hashWaiters.erase(waiter);
    connection->hashReady(result);
    return;
  }
}

void vxPeerManager::pollConnections() {
  int64_t upCap = uploadCap();
  int64_t downCap = downloadCap();
  if (upCap > 0 || downCap > 0) {
    pollUnderCap(upCap, downCap);
    return;
  }
  // A snapshot, so that a connection made during the poll waits a tick.
  if (connections->length() == 0) return;
  int count = 0;
  kovOwned<void*> all(connections->toArray(&count));
  for (int i = 0; i < count; ++i) connectionAt(all.get()[i])->raiseEvent();
}

int64_t vxPeerManager::uploadCap() { return effectiveCap(vxSettings::uploadCapSetting); }

int64_t vxPeerManager::downloadCap() { return effectiveCap(vxSettings::downloadCapSetting); }

bool vxPeerManager::hasCap() { return uploadCap() > 0 || downloadCap() > 0; }

// Zero means no cap, which is also the answer during shutdown so that closing connections are not
// held back. A setting of 500 is raised to 1024, while 0 or a negative one stays uncapped.
int64_t vxPeerManager::effectiveCap(const vxSettings::Int64Setting& setting) {
  if (shuttingDown) return 0;
  int64_t cap = vxPrefs->getInt64(setting);
  if (cap <= 0) return 0;
  return cap < kMinimumCap ? kMinimumCap : cap;
}

namespace {

// Moves members of a group into the poll group at random while their rates
// fit the budget; the others skip this tick.
void admitWithin(kovLinkedList* group, int64_t total, int64_t cap, kovLinkedList* poll) {
  // A group already at its cap sits out the whole tick. With a cap of 10000, rates of 4000, 3000
  // and 2500 total 9500 and may go on, leaving a budget of 500; a total of exactly 10000 makes
  // them all skip.
  if (total >= cap) {
    while (group->length() > 0) connectionAt(group->removeAt(0))->skipPoll();
    return;
  }
  int64_t budget = cap;
  while (group->length() > 0) {
    int count = group->length();
    int index = count == 1 ? 0 : randomInRange(0, count);
    vxPeerConnection* connection = connectionAt(group->removeAt(index));
    int64_t rate = connection->getBps();
    if (rate < budget) {
      poll->append(connection);
      budget -= rate;
    } else {
      connection->skipPoll();
    }
  }
}

}  // namespace

// Sorts the connections into three groups and polls those outside a cap in any case. The download
// test is on a status bit and comes first, while an upload must have exactly the upload status;
// other states, such as a handshake, are never held back. The local lists only borrow the
// connections.
void vxPeerManager::pollUnderCap(int64_t upCap, int64_t downCap) {
  kovLinkedList poll;
  kovLinkedList uploads;
  kovLinkedList downloads;
  int64_t upTotal = 0;
  for (void* value : kovValues(connections)) {
    vxPeerConnection* connection = connectionAt(value);
    int status = connection->getStatus();
    // Under a download cap every downloading socket reads within it, even
    // one that has just asked for its next file.
    if (downCap > 0 && (status & kRowStatusDownload) != 0) {
      downloads.append(connection);
    } else if (upCap > 0 && status == kRowStatusUpload) {
      uploads.append(connection);
      upTotal += connection->getBps();
    } else {
      poll.append(connection);
    }
  }
  if (upCap > 0) admitWithin(&uploads, upTotal, upCap, &poll);
  for (void* value : kovValues(&poll)) connectionAt(value)->raiseEvent();
  if (downCap > 0) pollDownloadsWithin(&downloads, downCap);
}

// The download cap is a budget that grows with the clock, at most a tenth
// of a second's worth ahead, and shrinks by what the sockets read: each
// polled download reads at most its share of it. Kept in thousandths of a
// byte, so that no fraction of a tick's worth is lost.
void vxPeerManager::pollDownloadsWithin(kovLinkedList* downloads, int64_t cap) {
  int64_t now = peerClockMs();
  // With a cap of 50000 bytes a second and 10 ms gone by, the budget grows by 500000 thousandths,
  // which is 500 bytes, and it never exceeds 5000 bytes. While downloadBudgetMs is still zero
  // there is no earlier time to measure from, so nothing is added.
  if (downloadBudgetMs != 0 && now > downloadBudgetMs)
    downloadBudget += cap * (now - downloadBudgetMs);
  downloadBudgetMs = now;
  int64_t most = cap * kDownloadBurstMs;
  if (downloadBudget > most) downloadBudget = most;
  int count = downloads->length();
  for (int i = 0; i < count; ++i) {
    vxPeerConnection* connection = connectionAt(downloads->removeAt(0));
    // The share is worked out anew for each download, so what one leaves unread passes to the
    // next. With 500 bytes and two downloads the first may read 250; if it reads 100, the second
    // may read 400. A budget that is used up or below zero gives no share, and the connection
    // skips the tick.
    int64_t share = downloadBudget / 1000 / (count - i);
    if (share <= 0) {
      connection->skipPoll();
      continue;
    }
    connection->limitReceiving(share < INT32_MAX ? static_cast<int>(share) : INT32_MAX);
    int64_t before = connection->bytesReceived();
    connection->raiseEvent();
    downloadBudget -= (connection->bytesReceived() - before) * 1000;
    // The limit holds for this one poll only. Putting the usual budget back keeps a small share
    // from slowing the connection once the cap is lifted or it is polled outside this method.
    connection->limitReceiving(kovSocket::receiveBudget);
  }
}

// Reconnects to peers we reached before that have queued files for us and
// no connection; nothing goes through a hub for these.
void vxPeerManager::reconnectRound(int limit) {
  kovLinkedList candidates;
  kovHashTable::Enumerator each(peerAddresses);
  while (each.hasNext()) {
    kovAddress* address = static_cast<kovAddress*>(each.next());
    const char* nick = each.currentKey();
    if (queue->hasFiles(nick) && !hasDownloadConnectionTo(nick) && !queue->isPaused(nick))
      candidates.append(address);
  }
  for (int made = 0; made < limit && candidates.length() > 0; ++made) {
    int count = candidates.length();
    int index = count == 1 ? 0 : randomInRange(0, count);
    kovAddress* address = static_cast<kovAddress*>(candidates.removeAt(index));
    connectTo(*address);
  }
}

// Connections and slots.

bool vxPeerManager::hasConnectionTo(const char* nick) {
  for (void* value : kovValues(connections))
    if (isPeer(connectionAt(value), nick)) return true;
  return false;
}

bool vxPeerManager::hasDownloadConnectionTo(const char* nick) {
  for (void* value : kovValues(connections)) {
    vxPeerConnection* connection = connectionAt(value);
    // A connection counts unless its status shows an upload, so one still shaking hands or resting
    // is included. That keeps queueDownload and the reconnect round from opening a second
    // connection beside one that may yet take the files.
    if (isPeer(connection, nick) && !connection->isDead() &&
        (connection->getStatus() & kRowStatusUpload) == 0)
      return true;
  }
  return false;
}

// Connections that upload on a slot hold it; dead ones and those still
// shaking hands do not.
int vxPeerManager::countSlotUsers(vxPeerConnection* except) {
  int users = 0;
  for (void* value : kovValues(connections)) {
    vxPeerConnection* connection = connectionAt(value);
    if (connection == except || connection->isDead()) continue;
    if (connection->usesUploadSlot()) ++users;
  }
  return users;
}

// The asking connection is left out so that it does not compete with itself. With three slots and
// three users, one of them the asker, two others are counted and it may go on.
bool vxPeerManager::noFreeSlotFor(vxPeerConnection* connection) {
  return countSlotUsers(connection) >= vxPrefs->getInt(vxSettings::maxUploads);
}

int vxPeerManager::freeSlots() {
  int free = vxPrefs->getInt(vxSettings::maxUploads) - countSlotUsers(nullptr);
  // Lowering the setting does not end running uploads, so there can be more users than slots: 2
  // slots and 3 users give 0, not -1.
  return free < 0 ? 0 : free;
}

void vxPeerManager::askAgainFor(const char* nick) {
  if (shuttingDown || queue->isPaused(nick) || !queue->hasFiles(nick)) return;
  // A download from the nick that goes on elsewhere takes the files in turn.
  for (void* value : kovValues(connections)) {
    vxPeerConnection* connection = connectionAt(value);
    if (isPeer(connection, nick) && !connection->isDead() &&
        (connection->getState() & vxPeerConnection::RECIEVER))
      return;
  }
  // Looking up the nick creates its counter at zero. The counter goes up only when a request is
  // really made, and downloadSettled erases it, so a nick gets kQuickRetries requests between two
  // settled downloads.
  int& tries = quickRetries[nick];
  if (tries >= kQuickRetries) return;
  ++tries;
  vxLog(vxLogLevel::info, "Asking again for a connection to %s", nick);
  glueRequestConnectionTo(nick, nullptr, nullptr);
}

void vxPeerManager::downloadSettled(const char* nick) { quickRetries.erase(nick); }

// The table does not delete its values, so the former address is taken out and deleted before the
// new copy goes in. The caller's address is copied and need not outlive the call.
void vxPeerManager::rememberAddress(const char* nick, const kovAddress& address) {
  if (peerAddresses->contains(nick)) delete static_cast<kovAddress*>(peerAddresses->remove(nick));
  peerAddresses->put(nick, new kovAddress(address));
}

// Queueing.

void vxPeerManager::queueDownload(const char* remotePath, const char* nick, int64_t size,
                                  const char* localPath, const char* hubName,
                                  const char* hubAddress, const char* hash) {
  kovAssert(remotePath != nullptr && nick != nullptr);
  vxLog(vxLogLevel::info, "Queuing %s to %s", remotePath,
        localPath != nullptr ? localPath : "(default)");
  // The new entry is handed to the queue and not freed here. It is added before a connection is
  // asked for, so the file is already waiting when the peer arrives.
  vxQueuedFile* file = new vxQueuedFile(nick, remotePath, size, 0, localPath);
  if (hash != nullptr && hash[0] != '\0') file->setHash(hash);
  queue->add(file);
  if (!hasDownloadConnectionTo(nick)) vxQueue::askForConnection(nick, hubName, hubAddress);
  // An open connection to the nick that rests (beside a browsed list) takes
  // the file at the next poll; a resting tick starts again for it.
  if (connectionMade) connectionMade();
}

// With a given local folder the node's contents go straight into it. Without one, a folder named
// after the node is used below the download folder. A given folder must end in a slash, since
// names are simply appended to it.
void vxPeerManager::queueFolder(kovTree* node, const char* nick, const char* localFolder) {
  kovAssert(node != nullptr && nick != nullptr);
  if (localFolder != nullptr) {
    queueFolderInto(node, nick, localFolder);
    return;
  }
  kovOwned<char> name(localNameOf(node));
  kovOwned<char> downloads(downloadFolderPath());
  kovOwned<char> folder(concat(downloads, name, "/"));
  queueFolderInto(node, nick, folder);
}

// Folder and file names come from the other user's list: each is used as one
// local name component only.
void vxPeerManager::queueFolderInto(kovTree* node, const char* nick, const char* localFolder) {
  kovHashTable::Enumerator* children = node->childEnumerator();
  while (children->hasNext()) {
    kovTree* child = static_cast<kovTree*>(children->next());
    kovDatum* row = static_cast<kovDatum*>(child->getData());
    // A row that has "Expandable" at all is a folder, whatever the value, and is entered
    // recursively. Below "/dl/", a folder "Music" holding "a.mp3" gives "/dl/Music/" and then
    // "/dl/Music/a.mp3". An empty folder queues nothing.
    if (row->hasIntVal("Expandable")) {
      kovOwned<char> name(localNameOf(child));
      kovOwned<char> folder(concat(localFolder, name, "/"));
      queueFolderInto(child, nick, folder);
    } else {
      char* remoteText = nullptr;
      char* nameText = nullptr;
      queueNamesOf(child, &remoteText, &nameText);
      kovOwned<char> remote(remoteText);
      kovOwned<char> name(nameText);
      kovOwned<char> local(concat(localFolder, name));
      int64_t size = row->hasInt64Val("size") ? row->int64Val("size") : 0;
      queueDownload(remote, nick, size, local, nullptr, nullptr, listedHashOf(child));
    }
  }
  delete children;
}

// Returns false only when the move failed; the queue is then not told of a completion and the file
// keeps its local path. A file saved outside the download folder is left where it is and still
// reported as completed.
bool vxPeerManager::completeDownload(vxQueuedFile* file, vxUser*, int rate, bool move,
                                     std::string* problem) {
  const char* completedSetting = folderSetting(vxSettings::vxCompletedTransfersDir, copyToDir);
  const char* local = file->getLocalPath();
  // Both folders end in "/" here, so that a sibling folder whose name merely
  // begins like the download folder is not taken for it, and a completed
  // folder saved without the slash still receives the file inside it.
  kovOwned<char> downloadDir(downloadFolderPath());
  size_t prefix = strlen(downloadDir);
  if (move && completedSetting[0] != 0 && strncmp(local, downloadDir, prefix) == 0 &&
      strlen(local) > prefix) {
    kovOwned<char> completedDir(folderWithSlash(completedSetting));
    // The part below the download folder is kept: with "/dl/" and "/done/", the file
    // "/dl/Music/a.mp3" goes to "/done/Music/a.mp3", and "/done/Music" is made first because the
    // move needs it.
    kovOwned<char> target(concat(completedDir, local + prefix));
    // A file of a queued folder keeps its folders below the completed one.
    kovOwned<char> parent(copyBeforeLastChar(target, '/'));
    if (parent.get()[0] != 0) makeDirs(parent);
    if (!moveFile(target, local)) {
      std::string reason =
          std::string("Could not move to ") + target.get() + ": " + strerror(errno);
      vxLog(vxLogLevel::error, "%s", reason.c_str());
      if (problem != nullptr) *problem = reason;
      return false;
    }
    // The path is updated before the queue hears of the completion, so that what it records names
    // the place where the file now is.
    file->setLocalPath(target);
  }
  queue->completed(file, rate);
  return true;
}

// Rows for the transfers window.

void vxPeerManager::addMessageRow(vxPeerConnection* connection, const char* text) {
  if (connection->getUser() == nullptr) return;
  addMessageRow(connection->getUser()->getNick(), text);
}

void vxPeerManager::addMessageRow(const char* nick, const char* text) {
  kovDatum* row = makeTransferRow(kRowStatusMessage, 0, 0, 0, "", "", nick, text);
  row->setInt64Val("DeathDate", nowSeconds() + kMessageRowLife);
  messageRows->addFirst(row);
}

kovLinkedList* vxPeerManager::transferRows() { return transferRowsAt(nowSeconds()); }

// The caller owns the returned list and its rows, which is why message rows are copied while the
// originals stay here. A message added at second 100 has the death date 120: a call at 120 shows
// and keeps it, a call at 121 shows it and drops it.
kovLinkedList* vxPeerManager::transferRowsAt(int64_t now) {
  kovLinkedList* rows = new kovLinkedList();
  for (void* value : kovValues(connections)) {
    vxPeerConnection* connection = connectionAt(value);
    if (connection->getUser() == nullptr) continue;
    vxQueuedFile* file = connection->getCurrentFile();
    kovDatum* row = makeTransferRow(
        connection->getStatus(), connection->getBps(), connection->getSize(),
        connection->getPosition(), file != nullptr ? file->getLocalPath() : "",
        file != nullptr ? file->getRemotePath() : "", connection->getUser()->getNick(), "");
    if (connection->isEncrypted()) setRowKeyprint(row, connection->peerKeyprint());
    rows->addFirst(row);
  }
  // An expired row is shown one last time, then dropped.
  kovLinkedList::Enumerator messages(messageRows);
  while (messages.hasNext()) {
    kovDatum* row = static_cast<kovDatum*>(messages.next());
    rows->addFirst(copyTransferRow(row));
    if (row->int64Val("DeathDate") < now) {
      messages.remove();
      deleteTransferRow(row);
    }
  }
  return rows;
}

// Controls.

void vxPeerManager::stopUploads(const char* nick, const char* localPath) {
  for (void* value : kovValues(connections)) {
    vxPeerConnection* connection = connectionAt(value);
    if (!isPeer(connection, nick) || (connection->getStatus() & kRowStatusUpload) == 0) continue;
    vxQueuedFile* file = connection->getCurrentFile();
    if (localPath != nullptr) {
      if (file != nullptr && streqv(file->getLocalPath(), localPath)) connection->shutDown();
    } else if (file == nullptr) {
      connection->shutDown();
      break;
    }
  }
}

// The remote path chooses the download here, and cancel gets the caller's wishes about requeueing.
// A null path means a download connection without a current file; there is nothing to requeue
// then, so the first one found is simply shut down.
void vxPeerManager::cancelDownloads(const char* nick, const char* remotePath, bool requeue,
                                    bool kill) {
  for (void* value : kovValues(connections)) {
    vxPeerConnection* connection = connectionAt(value);
    if (!isPeer(connection, nick) || (connection->getStatus() & kRowStatusDownload) == 0) continue;
    vxQueuedFile* file = connection->getCurrentFile();
    if (remotePath != nullptr) {
      if (file != nullptr && streqv(file->getRemotePath(), remotePath))
        connection->cancel(requeue, kill);
    } else if (file == nullptr) {
      connection->shutDown();
      break;
    }
  }
}

void vxPeerManager::fileListClosed(const char* nick) {
  for (void* value : kovValues(connections)) {
    vxPeerConnection* connection = connectionAt(value);
    if (isPeer(connection, nick) && !connection->isDead() &&
        (connection->getStatus() & kRowStatusDownload) != 0) {
      connection->fileListClosed();
      break;
    }
  }
}

// Takes over the table and frees the former one. Being handed the table already in use must change
// nothing, since freeing it would leave sharedFolders pointing at released memory. Null becomes an
// empty table, as in the constructor.
void vxPeerManager::setSharedFolders(kovHashTable* table) {
  if (table == sharedFolders) return;
  freeTextTable(sharedFolders);
  sharedFolders = table != nullptr ? table : new kovHashTable(64);
}

// Returns how many descriptors there are, even if more than fit: with room for 4 and 6 to watch, 4
// are written and 6 returned, so the caller can tell that its array was too small. Negative
// descriptors are left out of both.
int vxPeerManager::watchedDescriptors(WatchedDescriptor* out, int most) {
  int count = 0;
  auto add = [&](int descriptor, bool wantWrite) {
    if (descriptor < 0) return;
    if (count < most) out[count] = {descriptor, wantWrite};
    ++count;
  };
  // A listener that could not listen would report a hang-up without end.
  if (peerListener != nullptr && peerListener->getState() == kovSocket::LISTENING)
    add(peerListener->descriptor(), false);
  if (tlsListenPort() != 0) add(tlsListener->descriptor(), false);
  for (void* value : kovValues(connections)) {
    vxPeerConnection* connection = connectionAt(value);
    if (!connection->isDead()) add(connection->descriptor(), connection->wantsWrite());
  }
  return count;
}
