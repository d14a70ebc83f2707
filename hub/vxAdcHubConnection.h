#pragma once

#include <map>
#include <memory>
#include <string>

#include "vxAdcInfo.h"
#include "vxHubConnection.h"

class vxAdcIdentity;
class vxAdcMessage;

// The client's side of a hub of the newer protocol (adc://), raising the
// same events as a hub of ours, so that a session, a tab and the CLI drive
// and show either kind alike. The login is "HSUP ADBASE ADTIGR", the hub's
// ISUP and ISID, then our BINF (ID, PD, NI, I4 0.0.0.0 for the hub to fill
// in, U4 when active, share, slots, hubs, version, features, description);
// a password challenge (IGPA) goes to getPass and the answer out as HPAS.
// The users are every BINF up to our own, which ends the login; later INFs
// change them, IQUI removes them. Texts cross as UTF-8 on the wire and
// Windows-1252 in the core, in both directions.
//
// The older protocol's operations that this hub has no command for (kick,
// redirect, searches, connection requests for now) are logged and dropped.
class vxAdcHubConnection : public vxHubConnection {
 public:
  // The login's first line.
  static constexpr char kSupports[] = "HSUP ADBASE ADTIGR\n";

  vxAdcHubConnection(vxHubConnectionEH* handler, const vxUser* ownUser, vxPeerManager* peers);
  ~vxAdcHubConnection() override;

  void connected(kovSocket* socket) override;
  void sendMessage(vxMessage* message) override;
  void sendChat(const char* text) override;
  void sendPrivateMessage(const char* recipient, const char* text) override;
  void enteredPassword(const char* password) override;
  void myInfoDidChange(const vxUser* user) override;


  // The SID the hub gave us on this connection, "" before ISID.
  const char* getSid() const { return ownSid.c_str(); }

 private:
  struct Peer {
    vxAdcInfo info;
    // The nick as the users table has it (Windows-1252), "" before NI.
    std::string nick;
  };

  void dispatchReceived() override;
  const char* keepAliveBytes() const override { return "\n"; }
  void dispatchLine(const vxAdcMessage& message);
  void handleSid(const vxAdcMessage& message);
  void handleInf(const vxAdcMessage& message);
  void handleHubInf(const vxAdcMessage& message);
  void handleStatus(const vxAdcMessage& message);
  void handleQuit(const vxAdcMessage& message);
  void handleMessage(const vxAdcMessage& message);
  // An RD of adc:// or adcs:// goes the way of the older protocol's
  // "$ForceMove" (the setting, the loop check), keeping the protocol and
  // taking TLS from the scheme; another scheme is shown and not followed.
  void followRedirect(std::string where);
  void handlePasswordRequest(const vxAdcMessage& message);
  // Our own BINF came back: we are in.
  void finishLogin();
  // Retries the login with a longer nick after a refusal (222).
  void retryTakenNick();
  void sendLine(const vxAdcMessage& message);
  // Our INF record as the own user and the settings make it now.
  void fillOwnInfo(vxAdcInfo* info);
  void sendLoginInf();
  // The SID of the user with this (Windows-1252) nick, "" when none.
  std::string sidOfNick(const char* nick) const;
  // The core's Windows-1252 form of a UTF-8 wire text.
  static std::string toCore(const char* utf8);
  static std::string toWire(const char* windows1252);
  void resetSession();

  vxAdcIdentity* identity = nullptr;
  std::string ownSid;
  // The hub's nonce from IGPA, waiting for the password.
  std::string nonce;
  std::map<std::string, std::unique_ptr<Peer>> peers;
  // What our last INF told, so that changes go out as the fields that differ.
  vxAdcInfo sentInfo;
  bool loggedIn = false;
};
