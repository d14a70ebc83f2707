#pragma once

#include <cstdint>

// Tells a kick from any other close of a hub connection. Hubs announce a
// kick with a chat or private line before they close: "*** alice was kicked
// by op", "op is kicking alice because: flooding". A close within kWindowMs
// of such a line naming our nick is a kick, and a tab that was kicked must
// not log in again by itself. Clock-free: the caller passes the time in
// milliseconds from any steady clock.
class vxKickWatch {
 public:
  static constexpr int64_t kWindowMs = 10 * 1000;

  // Whether the line says that nick was kicked: it holds "kicked" or
  // "kicking" and the nick as a word of its own, both ignoring case. The
  // "<sender> " in front of a chat line does not count, and our own lines
  // are never kicks.
  static bool saysKicked(const char* line, const char* nick);

  // A chat or private line arrived at nowMs.
  void lineArrived(const char* line, const char* nick, int64_t nowMs);
  // Whether a kick line arrived within the window before nowMs.
  bool kickedRecently(int64_t nowMs) const;
  // A new connection starts with nothing seen.
  void reset() { kickLineAtMs_ = -1; }

 private:
  int64_t kickLineAtMs_ = -1;
};
