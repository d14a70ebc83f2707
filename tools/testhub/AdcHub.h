#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "HubClient.h"
#include "HubOptions.h"

// The test hub's newer protocol: the login (SUP, SID, INF, the password
// step), the user list, and the routing of B, D, E and F messages by their
// type letter. It works on the connections of the TestHub that owns it.
class AdcHub {
 public:
  AdcHub(const HubOptions& options, std::vector<std::unique_ptr<HubClient>>& clients);

  // A line as received, without its line feed.
  void handle(HubClient& client, const std::string& line);
  // Takes the client off the hub and tells the others it left.
  void leave(HubClient& client);

 private:
  struct FakeUser {
    std::string sid;
    std::string inf;  // the whole BINF with its line feed
  };

  void handleSupports(HubClient& client, const std::vector<std::string>& words);
  void handleInfo(HubClient& client, const std::vector<std::string>& words);
  void handlePassword(HubClient& client, const std::vector<std::string>& words);
  void logIn(HubClient& client);
  void route(HubClient& client, const std::string& line, const std::vector<std::string>& words);
  void updateInfo(HubClient& client, const std::vector<std::string>& words);
  void routeByFeatures(const std::string& line, const std::string& selector);
  void kickOut(HubClient& victim);

  // Checks and completes the fields of a login INF; false once the STA
  // that refuses it is sent.
  bool acceptLoginFields(HubClient& client,
                         std::vector<std::pair<std::string, std::string>>& fields);
  std::string infLine(const HubClient& client) const;
  std::string nextSid();
  HubClient* bySid(const std::string& sid) const;
  bool nickTaken(const std::string& nick, const HubClient* except) const;
  void broadcast(const std::string& line);
  // Sends a fatal status line and closes once it has gone out.
  void fail(HubClient& client, const std::string& status);
  void note(const std::string& line) const;

  const HubOptions& options_;
  std::vector<std::unique_ptr<HubClient>>& clients_;
  std::vector<FakeUser> fakes_;
  std::unordered_map<std::string, std::string> fakeNicks_;  // nick -> sid
  unsigned nextSid_ = 1;
};
