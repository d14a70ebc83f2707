#pragma once

#include <vector>

#include "vxHubSession.h"

class vxPeerManager;
class vxRunLoop;
class vxUser;

// The hub sessions of one run, owned here and numbered from 1 in the order
// they were opened (a number is never given twice). A program's view of a
// hub (the desktop's tab, the CLI's printer) opens its session here, is the
// session's handler, and closes it when it goes; the list only keeps them.
class vxHubSessions {
 public:
  // None is owned; each must outlive the list. The peer manager may be null.
  vxHubSessions(const vxUser* ownUser, vxPeerManager* peers, vxRunLoop* loop);
  // Closes every session still open.
  ~vxHubSessions();
  vxHubSessions(const vxHubSessions&) = delete;
  vxHubSessions& operator=(const vxHubSessions&) = delete;

  // A new session that tells view of its events; view must outlive it.
  vxHubSession* open(vxHubSession::Handler* view);
  // Shuts the session down and deletes it; a session not in the list is
  // an assertion.
  void close(vxHubSession* session);

  // Null when no open session has the number.
  vxHubSession* numbered(int number) const;
  // 0 for a session not in the list.
  int numberOf(const vxHubSession* session) const;
  int count() const { return static_cast<int>(open_.size()); }

 private:
  struct Entry {
    int number;
    vxHubSession* session;
  };

  const vxUser* ownUser;
  vxPeerManager* peers;
  vxRunLoop* loop;
  // In the order opened.
  std::vector<Entry> open_;
  int nextNumber = 1;
};
