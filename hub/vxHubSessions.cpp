/*
 * Keeps hub sessions in a vector of number and pointer pairs, which open() appends to and close()
 * erases from. Lookups scan that vector from the front. The destructor ends sessions through
 * close() as well, so both paths shut a session down before deleting it.
 */
#include "vxHubSessions.h"

#include "kovAlloc.h"

vxHubSessions::vxHubSessions(const vxUser* user, vxPeerManager* peerManager, vxRunLoop* runLoop)
    : ownUser(user), peers(peerManager), loop(runLoop) {
  kovAssert(user != nullptr && runLoop != nullptr);
}

vxHubSessions::~vxHubSessions() {
  // The newest first, as the windows close their tabs.
  while (!open_.empty()) close(open_.back().session);
}

vxHubSession* vxHubSessions::open(vxHubSession::Handler* view) {
  kovAssert(view != nullptr);
  vxHubSession* session = new vxHubSession(view, ownUser, peers, loop);
  open_.push_back(Entry{nextNumber++, session});
  return session;
}

void vxHubSessions::close(vxHubSession* session) {
  for (auto entry = open_.begin(); entry != open_.end(); ++entry) {
    if (entry->session != session) continue;
    // Erased first, so a lookup made while shutDown() runs no longer finds this session. The erase
    // invalidates entry, so the loop must not go on.
    open_.erase(entry);
    // Its last events still find the view whole.
    session->shutDown();
    delete session;
    return;
  }
  kovAssertionFailed("the session is in this list", __FILE__, __LINE__, __func__);
}

vxHubSession* vxHubSessions::numbered(int number) const {
  for (const Entry& entry : open_) {
    if (entry.number == number) return entry.session;
  }
  return nullptr;
}

int vxHubSessions::numberOf(const vxHubSession* session) const {
  for (const Entry& entry : open_) {
    if (entry.session == session) return entry.number;
  }
  return 0;
}
