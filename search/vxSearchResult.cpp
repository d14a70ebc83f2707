/*
 * Turns a received "$SR" message into typed fields and refuses one with an unusable field. read
 * wraps parse and passes refusals to one log object shared by all callers, while parse alone
 * leaves no trace in it. The text accessors at the end derive their strings from the stored path
 * and slot counts on each call.
 */
#include "vxSearchResult.h"

#include <climits>
#include <cstring>

#include "kovStrings.h"
#include "vxMessage.h"
#include "vxResultHub.h"
#include "vxUnusableResultLog.h"

namespace {

// A decimal count of slots: digits only, at most nine of them.
bool readSlotCount(const char* digits, int length, int* count) {
  // Nine digits give at most 999999999, which fits an int, so the cast below cannot overflow.
  if (length < 1 || length > 9) return false;
  int64_t value = 0;
  if (!readDecimal(digits, length, &value)) return false;
  *count = static_cast<int>(value);
  return true;
}

bool readSlots(const char* text, int* freeSlots, int* totalSlots) {
  // Splits at the first slash: "3/5" gives 3 free of 5, while "/5" fails on its empty first part
  // and "6/5" because free exceeds total.
  const char* slash = strchr(text, '/');
  if (slash == nullptr) return false;
  int freeLength = static_cast<int>(slash - text);
  return readSlotCount(text, freeLength, freeSlots) &&
         readSlotCount(slash + 1, static_cast<int>(strlen(slash + 1)), totalSlots) &&
         *freeSlots <= *totalSlots;
}

bool startsWithHashPrefix(const char* field) {
  return strncmp(field, vxResultHub::hashPrefix, strlen(vxResultHub::hashPrefix)) == 0;
}

// Results arrive on the main thread only, from every hub and the listener.
vxUnusableResultLog& unusableLog() {
  static vxUnusableResultLog log;
  return log;
}

}  // namespace

bool vxSearchResult::parse(const vxMessage* message, vxSearchResult* result) {
  if (message == nullptr || message->getType() != vxMessage::SearchResult ||
      message->getArgc() != 5)
    return false;
  const char* nick = message->getArg(0);
  const char* path = message->getArg(1);
  const char* sizeText = message->getArg(2);
  const char* field = message->getArg(4);
  if (nick[0] == '\0' || path[0] == '\0') return false;
  // An empty size marks a folder, whereas "0" is a file of no bytes.
  bool folder = sizeText[0] == '\0';
  int64_t size = 0;
  if (!folder && !readDecimal(sizeText, &size)) return false;
  int freeSlots = 0;
  int totalSlots = 0;
  if (!readSlots(message->getArg(3), &freeSlots, &totalSlots)) return false;
  vxResultHub hub(field);
  vxTigerTree::Hash hash{};
  bool hashed = hub.hash()[0] != '\0';
  if (hashed && !hashFromBase32(hub.hash(), &hash)) return false;
  // Without this test, a field that starts with the hash prefix but yields no hash would be
  // accepted as a result without one.
  if (!hashed && startsWithHashPrefix(field)) return false;

  // Writing starts only after the last check, so a refused message leaves the caller's result
  // untouched.
  result->nick_ = nick;
  result->path_ = path;
  result->hubField_ = field;
  result->hubName_ = hub.name();
  result->hubAddress_ = hub.address();
  result->hashText_ = hub.hash();
  result->hash_ = hash;
  result->size_ = size;
  result->freeSlots_ = freeSlots;
  result->totalSlots_ = totalSlots;
  result->folder_ = folder;
  return true;
}

bool vxSearchResult::read(const vxMessage* message, vxSearchResult* result) {
  int64_t now = monotonicMilliseconds();
  if (parse(message, result)) {
    // An accepted result also gives the log a chance to report its count of dropped messages.
    unusableLog().reportDropped(now);
    return true;
  }
  unusableLog().note(message != nullptr ? message->toString() : "(none)", now);
  return false;
}

void vxSearchResult::reportDropped() { unusableLog().reportDropped(monotonicMilliseconds()); }

std::string vxSearchResult::name() const {
  // "Share\Music\a.mp3" has the name "a.mp3" and the folder "Share\Music"; a path without a
  // separator is all name.
  size_t separator = path_.rfind('\\');
  return separator == std::string::npos ? path_ : path_.substr(separator + 1);
}

std::string vxSearchResult::folder() const {
  size_t separator = path_.rfind('\\');
  return separator == std::string::npos ? std::string() : path_.substr(0, separator);
}

std::string vxSearchResult::slotsText() const {
  return std::to_string(freeSlots_) + "/" + std::to_string(totalSlots_);
}
