/*
 * Each callback only adds one to a single counter, so a test can tell that the session reported
 * something and how often, but not what.
 */
#pragma once

#include "vxHubSession.h"

// A hub session's view that shows nothing and counts what it was told.
class QuietSessionView final : public vxHubSession::Handler {
 public:
  void connected() override { events++; }
  void disconnected(const vxHubSession::Drop&) override { events++; }
  void learnedName(const char*) override { events++; }
  void nickListUpdate(vxUserTable*) override { events++; }
  void nameUpdate(vxUser*) override { events++; }
  void chatMessage(vxMessage*) override { events++; }
  void privateMessage(vxMessage*) override { events++; }
  void getPass(const char*) override { events++; }
  void gainedOpStatus() override { events++; }
  void lostOpStatus() override { events++; }
  void hubNotice(const char*) override { events++; }
  void reconnectScheduled(int) override { events++; }
  void reconnecting() override { events++; }

  // Not reset here; to judge one step, compare the value before and after it.
  int events = 0;
};
