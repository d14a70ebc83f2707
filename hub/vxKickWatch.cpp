/*
 * Reads chat and private lines for a kick announcement and keeps the time of the latest one. Both
 * kinds of line end in lineArrived(), which stores the time only if the sender speaks for the hub
 * and the text says our nick was kicked. The hub name and operators must be set after reset(),
 * which clears them, and before the lines they are to vouch for.
 */
#include "vxKickWatch.h"

#include <cctype>
#include <cstring>
#include <string>

#include <strings.h>

namespace {

bool isWordByte(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Every place where needle occurs in haystack ignoring case, until the test
// holds for one.
template <typename Test>
bool anyMatch(const char* haystack, const char* needle, Test test) {
  size_t length = strlen(needle);
  // An empty needle would match at every position, so an empty nick would count as named in any
  // line.
  if (length == 0) return false;
  for (const char* at = haystack; *at != '\0'; at++) {
    if (strncasecmp(at, needle, length) == 0 && test(at, length)) return true;
  }
  return false;
}

bool holdsWord(const char* text, const char* word) {
  return anyMatch(text, word, [text](const char* at, size_t length) {
    // A failed test moves on to the next match. For "al" in "alice was kicked by al", the first
    // match is followed by "i" and fails; the last is followed by the NUL, which is no word byte,
    // and passes.
    bool startsWord = at == text || !isWordByte(at[-1]);
    return startsWord && !isWordByte(at[length]);
  });
}

bool holdsText(const char* text, const char* part) {
  return anyMatch(text, part, [](const char*, size_t) { return true; });
}

// The text after a chat line's "<sender> ", or the whole line.
const char* withoutSender(const char* line) {
  if (line[0] != '<') return line;
  const char* close = strstr(line, "> ");
  return close != nullptr ? close + 2 : line;
}

bool sentBy(const char* line, const char* nick) {
  size_t length = strlen(nick);
  return line[0] == '<' && strncmp(line + 1, nick, length) == 0 && line[length + 1] == '>';
}

// Whether the chat line names a sender, "<nick>" in front, and which.
bool readSender(const char* line, std::string* sender) {
  if (line[0] != '<') return false;
  const char* close = strchr(line, '>');
  if (close == nullptr) return false;
  sender->assign(line + 1, close);
  return true;
}

}  // namespace

bool vxKickWatch::saysKicked(const char* line, const char* nick) {
  if (line == nullptr || nick == nullptr || sentBy(line, nick)) return false;
  const char* text = withoutSender(line);
  return (holdsText(text, "kicked") || holdsText(text, "kicking")) && holdsWord(text, nick);
}

void vxKickWatch::setHubName(const char* hubName) { hubName_ = hubName != nullptr ? hubName : ""; }

void vxKickWatch::addOperator(const char* nick) {
  if (nick != nullptr && nick[0] != '\0') operators_.insert(nick);
}

// Hubs that name themselves "Name - topic" speak as "<Name>".
bool vxKickWatch::speaksForHub(const char* sender) const {
  if (sender == nullptr) return true;
  if (sender[0] == '\0') return false;
  if (operators_.count(sender) != 0) return true;
  size_t length = strlen(sender);
  // The sender must be the whole name or the part before " - ". For the hub "Den - chess", "Den"
  // passes, while "De" matches as a prefix but is followed by "n -" and fails.
  if (hubName_.compare(0, length, sender) != 0) return false;
  return hubName_.size() == length || hubName_.compare(length, 3, " - ") == 0;
}

void vxKickWatch::chatLineArrived(const char* line, const char* nick, int64_t nowMs) {
  if (line == nullptr) return;
  std::string sender;
  lineArrived(readSender(line, &sender) ? sender.c_str() : nullptr, line, nick, nowMs);
}

void vxKickWatch::privateLineArrived(const char* sender, const char* line, const char* nick,
                                     int64_t nowMs) {
  // A null sender means hub status text to speaksForHub(), so a private line without a sender must
  // not get that far.
  if (sender == nullptr || sender[0] == '\0') return;
  lineArrived(sender, line, nick, nowMs);
}

void vxKickWatch::lineArrived(const char* sender, const char* line, const char* nick,
                              int64_t nowMs) {
  if (speaksForHub(sender) && saysKicked(line, nick)) kickLineAtMs_ = nowMs;
}

void vxKickWatch::reset() {
  kickLineAtMs_ = -1;
  hubName_.clear();
  operators_.clear();
}

bool vxKickWatch::kickedRecently(int64_t nowMs) const {
  // The -1 of "no kick line yet" is tested apart, as a small nowMs would otherwise fall within the
  // window of it.
  return kickLineAtMs_ >= 0 && nowMs - kickLineAtMs_ <= kWindowMs;
}
