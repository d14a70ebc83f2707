#include "vxPeerManager.h"

#include <cstdio>
#include <cstring>

#include "kovAddress.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovFiles.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "kovTree.h"
#include "vxFolders.h"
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

// A folder setting, "" when neither the setting nor its default is known.
const char* folderSetting(const char* key, const char* fallback) {
  const char* value = vxPrefs->getString(key, fallback != nullptr ? fallback : "");
  return value != nullptr ? value : "";
}

vxPeerConnection* connectionAt(void* value) { return static_cast<vxPeerConnection*>(value); }

bool isPeer(vxPeerConnection* connection, const char* nick) {
  return connection->getUser() != nullptr && streqv(connection->getUser()->getNick(), nick);
}

void freeTextTable(kovHashTable* table) {
  if (table == nullptr) return;
  kovHashTable::Enumerator* values = table->enumerator();
  while (values->hasNext()) kovFree(values->next());
  delete values;
  delete table;
}

void deleteRows(kovLinkedList* rows) {
  kovLinkedList::Enumerator* each = rows->enumerator();
  while (each->hasNext()) deleteTransferRow(static_cast<kovDatum*>(each->next()));
  delete each;
  delete rows;
}

}  // namespace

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

vxPeerManager::~vxPeerManager() {
  shuttingDown = true;
  releaseListener();
  kovLinkedList::Enumerator* each = connections->enumerator();
  while (each->hasNext()) {
    vxPeerConnection* connection = connectionAt(each->next());
    if (!connection->isDead()) connection->shutDown();
  }
  delete each;
  raiseEvent();
  kovAssert(connections->length() == 0);
  delete connections;
  kovHashTable::Enumerator* addresses = peerAddresses->enumerator();
  while (addresses->hasNext()) delete static_cast<kovAddress*>(addresses->next());
  delete addresses;
  delete peerAddresses;
  delete ownUser;
  delete queue;
  kovAssert(toRemove->length() == 0);
  delete toRemove;
  freeTextTable(sharedFolders);
  deleteRows(messageRows);
}

// The listener.

void vxPeerManager::releaseListener() {
  delete peerListener;
  peerListener = nullptr;
  delete listenAddress;
  listenAddress = nullptr;
}

void vxPeerManager::setUpListener() {
  downloadPort = vxPrefs->getInt(vxSettings::downloadPortSetting);
  releaseListener();
  if (!vxPrefs->getBool(vxSettings::activeModeSetting)) return;
  listenAddress = new kovAddress("0.0.0.0", static_cast<unsigned short>(downloadPort));
  peerListener = new kovSocket(this, -1);
  if (peerListener->bind(static_cast<unsigned short>(downloadPort)) != 0) {
    puts("Warning, bind failed. Did you try to bind to a port < 1024 while not being root?");
    puts("Binding to port 0 instead");
    vxPrefs->setInt(vxSettings::downloadPortSetting, 0);
    downloadPort = 0;
    delete listenAddress;
    listenAddress = new kovAddress("0.0.0.0", 0);
    if (peerListener->bind(0) != 0) {
      puts("Failed to bind to port 0 also, you're hosed.");
      puts(
          "Not a big deal, cause if you can't bind, this app is worthless anyway, try passive "
          "mode");
    }
  }
  peerListener->listen();
  printf("Active Mode on port:%i\n", listenPort());
}

bool vxPeerManager::isActive() const { return listenAddress != nullptr; }

int vxPeerManager::listenPort() {
  kovAssert(peerListener);
  int state = peerListener->getState();
  if (state != kovSocket::BOUND && state != kovSocket::LISTENING) return 0;
  return peerListener->localPort();
}

void vxPeerManager::settingsChanged() {
  bool active = vxPrefs->getBool(vxSettings::activeModeSetting);
  if (active != isActive() ||
      (active && vxPrefs->getInt(vxSettings::downloadPortSetting) != downloadPort))
    setUpListener();
  char* nick = copyString(vxPrefs->getString(vxSettings::vxName, ownUser->getNick()));
  ownUser->setNick(nick);
  kovFree(nick);
}

// Socket events of the listener.

void vxPeerManager::connectionRequest(kovSocket*, int descriptor) {
  puts("connection request");
  connections->append(new vxPeerConnection(this, descriptor, ownUser));
}

void vxPeerManager::dataReceived(kovSocket*, const char*, int) {}
void vxPeerManager::dataSent(kovSocket*, int, int) {}
void vxPeerManager::connected(kovSocket*) {}
void vxPeerManager::closed(kovSocket*) {}
void vxPeerManager::socketError(kovSocket*, int, const char*) {}

void vxPeerManager::connectTo(const kovAddress& address) {
  puts("making outbound peer connection");
  connections->append(new vxPeerConnection(this, address, ownUser));
}

void vxPeerManager::connectTo(const char* host, unsigned short port) {
  kovAddress address(host, port);
  connectTo(address);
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
  return 0;
}

// Dead connections go whether they handed themselves in or not (one that
// the cap left unpolled cannot).
void vxPeerManager::dropDeadConnections() {
  kovLinkedList::Enumerator* each = connections->enumerator();
  while (each->hasNext()) {
    vxPeerConnection* connection = connectionAt(each->next());
    if (connection->isDead()) {
      each->remove();
      delete connection;
    }
  }
  delete each;
  toRemove->clear();
}

void vxPeerManager::removeConnection(vxPeerConnection* connection) {
  // A connection hands itself in once; the list only records that it did.
  toRemove->append(connection);
}

void vxPeerManager::pollConnections() {
  int cap = uploadCap();
  if (cap > 0) {
    pollUnderCap(cap);
    return;
  }
  // A snapshot, so that a connection made during the poll waits a tick.
  if (connections->length() == 0) return;
  int count = 0;
  void** all = connections->toArray(&count);
  for (int i = 0; i < count; ++i) connectionAt(all[i])->raiseEvent();
  kovFree(all);
}

int vxPeerManager::uploadCap() {
  if (shuttingDown) return 0;
  int cap = vxPrefs->getInt(vxSettings::uploadCapSetting);
  if (cap <= 0) return 0;
  return cap < kMinimumCap ? kMinimumCap : cap;
}

namespace {

// Moves members of a group into the poll group at random while their rates
// fit the budget; the others skip this tick.
void admitWithin(kovLinkedList* group, int64_t total, int64_t cap, kovLinkedList* poll) {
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

void vxPeerManager::pollUnderCap(int cap) {
  int64_t upCap = cap;
  int64_t downCap = 8 * upCap;
  kovAssert(upCap && downCap);
  kovLinkedList poll;
  kovLinkedList uploads;
  kovLinkedList downloads;
  int64_t upTotal = 0;
  int64_t downTotal = 0;
  kovLinkedList::Enumerator* each = connections->enumerator();
  while (each->hasNext()) {
    vxPeerConnection* connection = connectionAt(each->next());
    int status = connection->getStatus();
    if (status == 0 || (status & kRowStatusIdle) != 0) {
      poll.append(connection);
    } else if (status == kRowStatusUpload) {
      uploads.append(connection);
      upTotal += connection->getBps();
    } else {
      downloads.append(connection);
      downTotal += connection->getBps();
    }
  }
  delete each;
  admitWithin(&uploads, upTotal, upCap, &poll);
  admitWithin(&downloads, downTotal, downCap, &poll);
  kovLinkedList::Enumerator* polled = poll.enumerator();
  while (polled->hasNext()) connectionAt(polled->next())->raiseEvent();
  delete polled;
}

// Reconnects to peers we reached before that have queued files for us and
// no connection; nothing goes through a hub for these.
void vxPeerManager::reconnectRound(int limit) {
  kovLinkedList candidates;
  kovHashTable::Enumerator* each = peerAddresses->enumerator();
  while (each->hasNext()) {
    kovAddress* address = static_cast<kovAddress*>(each->next());
    const char* nick = each->currentKey();
    if (queue->hasFiles(nick) && !hasConnectionTo(nick) && !queue->isPaused(nick))
      candidates.append(address);
  }
  delete each;
  for (int made = 0; made < limit && candidates.length() > 0; ++made) {
    int count = candidates.length();
    int index = count == 1 ? 0 : randomInRange(0, count);
    kovAddress* address = static_cast<kovAddress*>(candidates.removeAt(index));
    connectTo(*address);
  }
}

// Connections and slots.

bool vxPeerManager::hasConnectionTo(const char* nick) {
  kovLinkedList::Enumerator* each = connections->enumerator();
  bool found = false;
  while (!found && each->hasNext()) found = isPeer(connectionAt(each->next()), nick);
  delete each;
  return found;
}

// Connections that still negotiate or upload hold a slot; dead ones no
// longer do.
int vxPeerManager::countSlotUsers(vxPeerConnection* except) {
  int users = 0;
  kovLinkedList::Enumerator* each = connections->enumerator();
  while (each->hasNext()) {
    vxPeerConnection* connection = connectionAt(each->next());
    if (connection == except || connection->isDead()) continue;
    if (connection->usesUploadSlot()) ++users;
  }
  delete each;
  return users;
}

bool vxPeerManager::noFreeSlotFor(vxPeerConnection* connection) {
  return countSlotUsers(connection) >= vxPrefs->getInt(vxSettings::maxUploads);
}

int vxPeerManager::freeSlots() {
  int free = vxPrefs->getInt(vxSettings::maxUploads) - countSlotUsers(nullptr);
  return free < 0 ? 0 : free;
}

void vxPeerManager::rememberAddress(const char* nick, const kovAddress& address) {
  if (peerAddresses->contains(nick)) delete static_cast<kovAddress*>(peerAddresses->remove(nick));
  peerAddresses->put(nick, new kovAddress(address));
}

// Queueing.

void vxPeerManager::queueDownload(const char* remotePath, const char* nick, int64_t size,
                                  const char* localPath, const char* hubName,
                                  const char* hubAddress, const char* hash) {
  kovAssert(remotePath != nullptr && nick != nullptr);
  printf("Queuing %s to %s\n", remotePath, localPath != nullptr ? localPath : "(default)");
  vxQueuedFile* file = new vxQueuedFile(nick, remotePath, size, 0, localPath);
  if (hash != nullptr && hash[0] != '\0') file->setHash(hash);
  queue->add(file);
  if (!hasConnectionTo(nick)) vxQueue::askForConnection(nick, hubName, hubAddress);
}

void vxPeerManager::queueFolder(kovTree* node, const char* nick, const char* localFolder) {
  kovAssert(node != nullptr && nick != nullptr);
  if (localFolder != nullptr) {
    queueFolderInto(node, nick, localFolder);
    return;
  }
  char* name = localNameOf(node);
  char* downloads = downloadFolderPath();
  char* folder = concat(downloads, name, "/");
  queueFolderInto(node, nick, folder);
  kovFree(folder);
  kovFree(downloads);
  kovFree(name);
}

// Folder and file names come from the other user's list: each is used as one
// local name component only.
void vxPeerManager::queueFolderInto(kovTree* node, const char* nick, const char* localFolder) {
  kovHashTable::Enumerator* children = node->childEnumerator();
  while (children->hasNext()) {
    kovTree* child = static_cast<kovTree*>(children->next());
    kovDatum* row = static_cast<kovDatum*>(child->getData());
    if (row->hasIntVal("Expandable")) {
      char* name = localNameOf(child);
      char* folder = concat(localFolder, name, "/");
      queueFolderInto(child, nick, folder);
      kovFree(folder);
      kovFree(name);
    } else {
      char* remote = nullptr;
      char* name = nullptr;
      queueNamesOf(child, &remote, &name);
      char* local = concat(localFolder, name);
      int64_t size = row->hasInt64Val("size") ? row->int64Val("size") : 0;
      queueDownload(remote, nick, size, local, nullptr, nullptr);
      kovFree(local);
      kovFree(name);
      kovFree(remote);
    }
  }
  delete children;
}

void vxPeerManager::completeDownload(vxQueuedFile* file, vxUser*, int rate, bool move) {
  const char* completedSetting = folderSetting(vxSettings::vxCompletedTransfersDir, copyToDir);
  const char* local = file->getLocalPath();
  // Both folders end in "/" here, so that a sibling folder whose name merely
  // begins like the download folder is not taken for it, and a completed
  // folder saved without the slash still receives the file inside it.
  char* downloadDir = downloadFolderPath();
  size_t prefix = strlen(downloadDir);
  if (move && completedSetting[0] != 0 && strncmp(local, downloadDir, prefix) == 0 &&
      strlen(local) > prefix) {
    char* completedDir = folderWithSlash(completedSetting);
    char* target = concat(completedDir, local + prefix);
    // A file of a queued folder keeps its folders below the completed one.
    char* parent = copyBeforeLastChar(target, '/');
    if (parent[0] != 0) makeDirs(parent);
    kovFree(parent);
    if (moveFile(target, local))
      file->setLocalPath(target);
    else
      printf("Could not move %s to %s\n", local, target);
    kovFree(target);
    kovFree(completedDir);
  }
  kovFree(downloadDir);
  queue->completed(file, rate);
}

// Rows for the transfers window.

void vxPeerManager::addMessageRow(vxPeerConnection* connection, const char* text) {
  if (connection->getUser() == nullptr) return;
  kovDatum* row =
      makeTransferRow(kRowStatusMessage, 0, 0, 0, "", "", connection->getUser()->getNick(), text);
  row->setInt64Val("DeathDate", nowSeconds() + kMessageRowLife);
  messageRows->addFirst(row);
}

kovLinkedList* vxPeerManager::transferRows() { return transferRowsAt(nowSeconds()); }

kovLinkedList* vxPeerManager::transferRowsAt(int64_t now) {
  kovLinkedList* rows = new kovLinkedList();
  kovLinkedList::Enumerator* each = connections->enumerator();
  while (each->hasNext()) {
    vxPeerConnection* connection = connectionAt(each->next());
    if (connection->getUser() == nullptr) continue;
    vxQueuedFile* file = connection->getCurrentFile();
    rows->addFirst(makeTransferRow(
        connection->getStatus(), connection->getBps(), connection->getSize(),
        connection->getPosition(), file != nullptr ? file->getLocalPath() : "",
        file != nullptr ? file->getRemotePath() : "", connection->getUser()->getNick(), ""));
  }
  delete each;
  // An expired row is shown one last time, then dropped.
  kovLinkedList::Enumerator* messages = messageRows->enumerator();
  while (messages->hasNext()) {
    kovDatum* row = static_cast<kovDatum*>(messages->next());
    rows->addFirst(copyTransferRow(row));
    if (row->int64Val("DeathDate") < now) {
      messages->remove();
      deleteTransferRow(row);
    }
  }
  delete messages;
  return rows;
}

// Controls.

void vxPeerManager::stopUploads(const char* nick, const char* localPath) {
  kovLinkedList::Enumerator* each = connections->enumerator();
  while (each->hasNext()) {
    vxPeerConnection* connection = connectionAt(each->next());
    if (!isPeer(connection, nick) || (connection->getStatus() & kRowStatusUpload) == 0) continue;
    vxQueuedFile* file = connection->getCurrentFile();
    if (localPath != nullptr) {
      if (file != nullptr && streqv(file->getLocalPath(), localPath)) connection->shutDown();
    } else if (file == nullptr) {
      connection->shutDown();
      break;
    }
  }
  delete each;
}

void vxPeerManager::cancelDownloads(const char* nick, const char* remotePath, bool requeue,
                                    bool kill) {
  kovLinkedList::Enumerator* each = connections->enumerator();
  while (each->hasNext()) {
    vxPeerConnection* connection = connectionAt(each->next());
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
  delete each;
}

void vxPeerManager::fileListClosed(const char* nick) {
  kovLinkedList::Enumerator* each = connections->enumerator();
  while (each->hasNext()) {
    vxPeerConnection* connection = connectionAt(each->next());
    if (isPeer(connection, nick) && !connection->isDead() &&
        (connection->getStatus() & kRowStatusDownload) != 0) {
      connection->fileListClosed();
      break;
    }
  }
  delete each;
}

void vxPeerManager::setSharedFolders(kovHashTable* table) {
  if (table == sharedFolders) return;
  freeTextTable(sharedFolders);
  sharedFolders = table != nullptr ? table : new kovHashTable(64);
}

int vxPeerManager::watchedDescriptors(WatchedDescriptor* out, int most) {
  int count = 0;
  auto add = [&](int descriptor, bool wantWrite) {
    if (descriptor < 0) return;
    if (count < most) out[count] = {descriptor, wantWrite};
    ++count;
  };
  if (peerListener != nullptr) add(peerListener->descriptor(), false);
  kovLinkedList::Enumerator* each = connections->enumerator();
  while (each->hasNext()) {
    vxPeerConnection* connection = connectionAt(each->next());
    if (!connection->isDead()) add(connection->descriptor(), connection->wantsWrite());
  }
  delete each;
  return count;
}
