#include "vxPeerManager.h"

#include "kovAddress.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "vxPeerConnection.h"
#include "vxQueue.h"
#include "vxUser.h"

vxPeerManager* peerManager = nullptr;

vxPeerManager::vxPeerManager(kovHashTable* folders, const char* queueFilePath, const vxUser* own)
    : connections(new kovLinkedList()),
      toRemove(new kovLinkedList()),
      messageRows(new kovLinkedList()),
      peerAddresses(new kovHashTable(64)),
      sharedFolders(folders),
      ownUser(own->clone()),
      queue(new vxQueue(queueFilePath)) {}

vxPeerManager::~vxPeerManager() {
  delete queue;
  delete ownUser;
  delete peerAddresses;
  delete messageRows;
  delete toRemove;
  delete connections;
}

int vxPeerManager::raiseEvent() { return 0; }
void vxPeerManager::dataReceived(kovSocket*, const char*, int) {}
void vxPeerManager::connectionRequest(kovSocket*, int) {}
void vxPeerManager::dataSent(kovSocket*, int, int) {}
void vxPeerManager::connected(kovSocket*) {}
void vxPeerManager::closed(kovSocket*) {}
void vxPeerManager::socketError(kovSocket*, int, const char*) {}
void vxPeerManager::connectTo(const kovAddress&) {}
void vxPeerManager::connectTo(const char*, unsigned short) {}
bool vxPeerManager::isActive() const { return listenAddress != nullptr; }
int vxPeerManager::listenPort() { return 0; }
bool vxPeerManager::hasConnectionTo(const char*) { return false; }
bool vxPeerManager::noFreeSlotFor(vxPeerConnection*) { return false; }
int vxPeerManager::freeSlots() { return 0; }
void vxPeerManager::rememberAddress(const char*, const kovAddress&) {}
void vxPeerManager::queueDownload(const char*, const char*, int64_t, const char*, const char*,
                                  const char*) {}
void vxPeerManager::queueFolder(kovTree*, const char*, const char*) {}
void vxPeerManager::completeDownload(vxQueuedFile*, vxUser*, int, bool) {}
void vxPeerManager::addMessageRow(vxPeerConnection*, const char*) {}
kovLinkedList* vxPeerManager::transferRows() { return new kovLinkedList(); }
void vxPeerManager::stopUploads(const char*, const char*) {}
void vxPeerManager::cancelDownloads(const char*, const char*, bool, bool) {}
void vxPeerManager::fileListClosed(const char*) {}
void vxPeerManager::removeConnection(vxPeerConnection*) {}
void vxPeerManager::setSharedFolders(kovHashTable*) {}
void vxPeerManager::settingsChanged() {}
int vxPeerManager::uploadCap() { return 0; }
int vxPeerManager::watchedDescriptors(WatchedDescriptor*, int) { return 0; }
