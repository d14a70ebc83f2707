#pragma once

#include "vxHubSession.h"

class HubTab;

// Hands every event of a hub session (its hub connection's and its own),
// unchanged and in the same order, to the hub tab that presents it.
class brdgHubConnection : public vxHubSession::Handler {
 public:
  explicit brdgHubConnection(HubTab* target) : target_(target) {}
  virtual ~brdgHubConnection() = default;

  void connected() override;
  void disconnected(const vxHubSession::Drop& drop) override;
  void learnedName(const char* hubName) override;
  void nickListUpdate(vxUserTable* users) override;
  void nameUpdate(vxUser* user) override;
  void chatMessage(vxMessage* message) override;
  void privateMessage(vxMessage* message) override;
  void getPass(const char* hubName) override;
  void gainedOpStatus() override;
  void lostOpStatus() override;
  void hubNotice(const char* text) override;

  void connecting() override;
  void polled(int64_t startedMs) override;
  void redirected() override;
  void reconnectScheduled(int seconds) override;
  void reconnectCountdown(int secondsLeft) override;
  void reconnecting() override;
  void notReconnecting(vxHubSession::NoRetry why) override;
  void hubKeyprintChanged(const char* remembered, const char* offered) override;

 private:
  HubTab* target_;
};
