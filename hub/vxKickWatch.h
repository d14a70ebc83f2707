#pragma once

#include <cstdint>
#include <set>
#include <string>

// Tells a kick from any other close of a hub connection. Hubs announce a
// kick with a chat or private line before they close: "*** alice was kicked
// by op", "op is kicking alice because: flooding". A close within kWindowMs
// of such a line naming our nick is a kick, and a tab that was kicked must
// not log in again by itself. Clock-free: the caller passes the time in
// milliseconds from any steady clock.
//
// Only the hub may say so: its status text (a chat line without a
// "<sender> "), a line sent under its own name ("$HubName") or by one of
// its operators ("$OpList"). Anyone else's line about our kick is chat, or
// a trick to stop our reconnects.
class vxKickWatch {
 public:
  static constexpr int64_t kWindowMs = 10 * 1000;

  // Whether the line says that nick was kicked: it holds "kicked" or
  // "kicking" and the nick as a word of its own, both ignoring case. The
  // "<sender> " in front of a chat line does not count, and our own lines
  // are never kicks.
  static bool saysKicked(const char* line, const char* nick);

  // Who speaks for the hub on this connection.
  void setHubName(const char* hubName);
  void addOperator(const char* nick);
  // Whether a line from this sender (null for the hub's status text) may
  // announce a kick.
  bool speaksForHub(const char* sender) const;

  // A public chat line arrived at nowMs; its sender is the "<nick>" in
  // front, and a line without one is the hub's status text.
  void chatLineArrived(const char* line, const char* nick, int64_t nowMs);
  // A private line from the sender arrived at nowMs.
  void privateLineArrived(const char* sender, const char* line, const char* nick, int64_t nowMs);
  // Whether a kick line arrived within the window before nowMs.
  bool kickedRecently(int64_t nowMs) const;
  // A new connection starts with nothing seen and nobody known.
  void reset();

 private:
  void lineArrived(const char* sender, const char* line, const char* nick, int64_t nowMs);

  int64_t kickLineAtMs_ = -1;
  std::string hubName_;
  std::set<std::string> operators_;
};
