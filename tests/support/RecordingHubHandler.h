#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vxHubConnection.h"

// A hub connection's handler that records every event as one line, in
// order ("connected", "users 2", "chat <alice> hi", "private bob alice
// <alice> psst", "pass Hub Name", ...), and answers a password request as
// the test set it up.
class RecordingHubHandler : public vxHubConnection::vxHubConnectionEH {
 public:
  void connected() override;
  void disconnected() override;
  void learnedName(const char* name) override;
  void nickListUpdate(vxUserTable* users) override;
  void nameUpdate(vxUser* user) override;
  void chatMessage(vxMessage* message) override;
  void privateMessage(vxMessage* message) override;
  void getPass(const char* name) override;
  void gainedOpStatus() override;
  void lostOpStatus() override;
  void hubNotice(const char* text) override;

  // Whether the event was recorded at any point.
  bool saw(const std::string& event) const;

  std::vector<std::string> events;
  // The connection answered from the handler; set it before connecting.
  vxHubConnection* connection = nullptr;
  // A password request is cancelled (disconnect), answered with this
  // password, or left unanswered when neither is set.
  bool cancelPassword = false;
  std::optional<std::string> password;
  // Disconnects on the first users update, as a window closing then would.
  bool disconnectOnUsers = false;
  // The redirect target of every disconnect that left for one.
  std::vector<std::string> redirectTargets;
};
