#pragma once

#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <signal.h>

#include "AdcHub.h"
#include "HubClient.h"
#include "HubOptions.h"

// A small single-threaded hub on 127.0.0.1 for the tests and the local
// demo: it logs clients in (lock and key, nick, password), keeps the user
// list and relays chat, private messages, searches, results and connection
// requests between them. With the newer protocol, AdcHub does the talking
// over the same connections.
class TestHub {
 public:
  explicit TestHub(HubOptions options);
  ~TestHub();
  TestHub(const TestHub&) = delete;
  TestHub& operator=(const TestHub&) = delete;

  // Binds the listener and prints "listening on 127.0.0.1:PORT".
  bool start();
  // Serves until `stop` is set; `waitMask` is the signal mask to wait under,
  // so that a stop signal can only arrive while the hub is waiting.
  int run(volatile sig_atomic_t& stop, const sigset_t& waitMask);

 private:
  void acceptAll();
  void serve(HubClient& client);
  void flushAll();
  void linger(HubClient& client, bool readable);
  void removeDead();

  void handle(HubClient& client, const std::string& command);
  void handleSupports(HubClient& client, const std::string& command);
  void handleKey(HubClient& client, const std::string& command);
  void handleValidateNick(HubClient& client, const std::string& nick);
  void handlePassword(HubClient& client, const std::string& password);
  void handleLoggedIn(HubClient& client, const std::string& command);
  void logIn(HubClient& client);

  void sendNickList(HubClient& client);
  void sendInfo(HubClient& client, const std::string& command);
  void relayMyInfo(HubClient& client, const std::string& command);
  void relayChat(HubClient& client, const std::string& command);
  void relayPrivate(HubClient& client, const std::string& command);
  void relaySearch(HubClient& client, const std::string& command);
  void relayResult(HubClient& client, const std::string& command);
  void relayConnectToMe(HubClient& client, const std::string& command);
  void relayRevConnectToMe(HubClient& client, const std::string& command);
  void kick(HubClient& client, const std::string& command);
  // Tells everyone that the victim was kicked, sends it the optional
  // "$ForceMove" and closes it once that has gone out.
  void kickOut(HubClient& victim, const std::string& by, const std::string& moveTo);
  void forceMove(HubClient& client, const std::string& command);

  bool nickInUse(const std::string& nick) const;
  HubClient* loggedIn(const std::string& nick) const;
  void broadcast(std::string_view text);
  void deliver(HubClient& from, const std::string& to, const std::string& text, const char* what);
  // Takes the client's nick off the hub and tells the others it left.
  void leave(HubClient& client);
  void drop(HubClient& client, const char* reason);
  void reject(HubClient& client, const char* what);
  void note(const std::string& line) const;

  HubOptions options_;
  int listener_ = -1;
  SSL_CTX* tls_ = nullptr;  // with --tls
  std::vector<std::unique_ptr<HubClient>> clients_;
  std::unordered_map<std::string, HubClient*> nicks_;  // every nick held by a connection
  std::vector<std::string> fakeNicks_;
  std::unordered_map<std::string, std::string> fakeInfo_;
  std::unique_ptr<AdcHub> adc_;  // with --protocol newer
};
