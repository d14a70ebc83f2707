#pragma once

#include <vector>
#include <string>

#include "vxHubConnection.h"
#include "vxReconnectSchedule.h"
#include "vxRunLoop.h"

class CliClient;
class vxUser;

// One hub session of the headless client, what a hub tab is to the desktop
// program: it owns the hub connection and a copy of the own user, has the
// connection polled on demand and runs its download check on the program's
// run loop at the hub connection's cadence, and prints every event of the
// connection as a line.
//
// A session that the network or the hub dropped after it had reached the
// hub connects again by itself on the reconnect schedule, while "Reconnect
// automatically" is on; closing it, cancelling a password, a kick, a
// redirect loop or a hub that sent nothing stops that. Such a retry keeps the nick the session logged
// in with; a reconnect the person asks for takes the nick setting.
class CliHubSession final : public vxHubConnection::vxHubConnectionEH {
 public:
  // The client is not owned; it hears about searches and results.
  CliHubSession(CliClient* client, vxRunLoop* loop, int number);
  ~CliHubSession();
  CliHubSession(const CliHubSession&) = delete;
  CliHubSession& operator=(const CliHubSession&) = delete;

  // Connects to "host[:port]" (port 411 when none is given).
  void connect(const std::string& addressText);
  // Disconnects and stops both timers; the session is then inert.
  void shutDown();
  // Connects to the session's address again now, whatever the schedule
  // said, with the nick setting of now.
  void reconnect();
  bool waitsToReconnect() const { return schedule.waiting(); }

  // The own user changed: announce it to the hub.
  void myInfoDidChange();

  vxHubConnection* hub() { return hubConnection; }
  int number() const { return sessionNumber; }
  // The address text as given, and the hub's name once it told it.
  const std::string& address() const { return addressText; }
  std::string name() const;
  bool isLoggedIn() const { return loggedIn; }
  // The connection to the address the person asked for failed without ever
  // reaching the hub; cleared by the next connect.
  bool failedToConnect() const { return connectFailed; }
  // The session that was the current one when this one was opened (0 for
  // none); it stays current when this one fails to connect.
  int previousCurrent = 0;
  bool waitsForPassword() const { return passwordAsked; }
  void enteredPassword(const std::string& password);
  // Sends a private line to nick and logs it.
  void sendPrivateMessage(const std::string& nick, const std::string& text);

  // The events of the hub connection.
  void connected() override;
  void disconnected() override;
  void learnedName(const char* hubName) override;
  void nickListUpdate(vxUserTable* users) override;
  void nameUpdate(vxUser* user) override;
  void chatMessage(vxMessage* message) override;
  void privateMessage(vxMessage* message) override;
  void getPass(const char* hubName) override;
  void hubNotice(const char* text) override;
  void gainedOpStatus() override;
  void lostOpStatus() override;

 private:
  void stopTimers();
  void poll();
  void scheduleReconnect();
  void reconnectTick();
  // Connects again with the nick the session has; reconnect() sets the
  // setting's nick first.
  void connectAgain();
  void reportNickChanges();

  CliClient* client;
  vxRunLoop* loop;
  int sessionNumber;
  vxHubConnection* hubConnection;
  vxRunLoop::TimerHandle downloadTimer;
  // The next poll, right away, while the hub connection has commands left.
  vxRunLoop::TimerHandle repollTimer;
  std::string addressText;
  // Sorted.
  std::vector<std::string> knownNicks;
  bool loggedIn = false;
  bool passwordAsked = false;
  // The users table changed during the current poll.
  bool nicksChanged = false;
  // Whether the TCP connection came up since the last connect.
  bool reachedHub = false;
  // The hub was reached since the person last asked for this address:
  // only such a session reconnects by itself.
  bool everReachedHub = false;
  bool connectFailed = false;
  // The person dropped the connection (a cancelled password).
  bool userDropped = false;
  vxReconnectSchedule schedule;
  vxRunLoop::TimerHandle reconnectTimer;
};
