#pragma once

#include <string>
#include <vector>

#include "vxHubSession.h"
#include "vxRunLoop.h"

class CliClient;
class vxHubAddress;
class vxHubConnection;
class vxHubSessions;
class vxUser;

// One hub session of the headless client, what a hub tab is to the desktop
// program: it presents a vxHubSession (which owns the hub connection, its
// polls and timers, and every decision about reconnecting) by printing a
// line for each of its events, and keeps what the commands ask about (the
// nicks seen, whether it is logged in or waits for a password).
class CliHubSession final : public vxHubSession::Handler {
 public:
  // Neither is owned. The client hears about searches, results, failed
  // connects and passwords; the session is opened in sessions (the core's)
  // and closed with this printer.
  CliHubSession(CliClient* client, vxHubSessions* sessions);
  ~CliHubSession();
  CliHubSession(const CliHubSession&) = delete;
  CliHubSession& operator=(const CliHubSession&) = delete;

  void connect(const vxHubAddress& address);
  // Disconnects and stops the session's timers; it is then inert.
  void shutDown() { session->shutDown(); }
  // Connects to the session's address again now, whatever the schedule
  // said, with the nick setting of now.
  void reconnect();
  bool waitsToReconnect() const { return session->waitsToReconnect(); }

  // The own user changed: announce it to the hub.
  void myInfoDidChange();

  vxHubConnection* hub() { return session->hub(); }
  // The session's number in the core's list, from 1 in the order opened.
  int number() const;
  // The address asked for (or where a redirect took the session), and the
  // hub's name once it told it.
  const vxHubAddress& address() const { return session->address(); }
  std::string name() const;
  bool isLoggedIn() const { return loggedIn; }
  // The connection to the address the person asked for failed without ever
  // reaching the hub; cleared by the next connect.
  bool failedToConnect() const { return connectFailed; }
  // The session that was the current one when this one was opened (0 for
  // none); it stays current when this one fails to connect.
  int previousCurrent = 0;
  bool waitsForPassword() const { return passwordAsked; }
  // An empty password cancels.
  void enteredPassword(const std::string& password);
  // Sends a private line to nick and logs it.
  void sendPrivateMessage(const std::string& nick, const std::string& text);

  // The session's events.
  void connected() override;
  void disconnected(const vxHubSession::Drop& drop) override;
  void learnedName(const char* hubName) override;
  void nickListUpdate(vxUserTable* users) override;
  void nameUpdate(vxUser* user) override;
  void chatMessage(vxMessage* message) override;
  void privateMessage(vxMessage* message) override;
  void getPass(const char* hubName) override;
  void hubNotice(const char* text) override;
  void gainedOpStatus() override;
  void lostOpStatus() override;
  void connecting() override;
  void polled(int64_t startedMs) override;
  void reconnectScheduled(int seconds) override;
  void reconnecting() override;
  void notReconnecting(vxHubSession::NoRetry why) override;
  void hubKeyprintChanged(const char* remembered, const char* offered) override;

  // The hub showed another certificate than the one remembered; accepting
  // it remembers it and connects again.
  bool hasChangedKeyprint() const { return !session->offeredKeyprint().empty(); }
  void acceptChangedKeyprint();

 private:
  void reportNickChanges();
  // The address as the lines show it.
  std::string shownAddress() const;

  CliClient* client;
  vxHubSessions* sessions;
  vxHubSession* session;
  // Sorted.
  std::vector<std::string> knownNicks;
  bool loggedIn = false;
  bool passwordAsked = false;
  // The users table changed during the current poll.
  bool nicksChanged = false;
  bool connectFailed = false;
};
