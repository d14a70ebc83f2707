#pragma once

#include "vxHubConnection.h"

class macHubConnection;

// Hands every event of a hub connection, unchanged and in the same order,
// to the hub tab that owns the connection.
class brdgHubConnection : public vxHubConnection::vxHubConnectionEH {
 public:
  explicit brdgHubConnection(macHubConnection* target) : target_(target) {}
  virtual ~brdgHubConnection() = default;

  void connected() override;
  void disconnected() override;
  void learnedName(const char* hubName) override;
  void nickListUpdate(vxUserTable* users) override;
  void nameUpdate(vxUser* user) override;
  void chatMessage(vxMessage* message) override;
  void privateMessage(vxMessage* message) override;
  void getPass(const char* hubName) override;
  void gainedOpStatus() override;
  void lostOpStatus() override;
  void hubNotice(const char* text) override;

 private:
  macHubConnection* target_;
};
