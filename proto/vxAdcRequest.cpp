#include "vxAdcRequest.h"

#include <cstring>

#include "kovAlloc.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "vxLatin1.h"
#include "vxXmlList.h"

namespace {

struct KindName {
  vxAdcRequest::Kind kind;
  const char* name;
};

const KindName kindNames[] = {
    {vxAdcRequest::File, "file"},
    {vxAdcRequest::Tthl, "tthl"},
    {vxAdcRequest::List, "list"},
};

const char kHashPrefix[] = "TTH/";

const char* nameOfKind(vxAdcRequest::Kind kind) {
  for (const KindName& each : kindNames)
    if (each.kind == kind) return each.name;
  kovAssert(false && "unknown kind");
  return "";
}

bool kindNamed(const char* text, int length, vxAdcRequest::Kind* kind) {
  for (const KindName& each : kindNames) {
    if (static_cast<int>(strlen(each.name)) == length && memcmp(each.name, text, length) == 0) {
      *kind = each.kind;
      return true;
    }
  }
  return false;
}

// Two capital letters and then anything: "ZL1", "RE1".
bool looksLikeFlag(const char* text, int length) {
  return length >= 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
}

// The identifier between from and to with its escapes resolved. An escape
// that means nothing to us keeps both of its bytes.
char* unescaped(const char* from, int length) {
  char* out = static_cast<char*>(kovAlloc(length + 1));
  int written = 0;
  for (int i = 0; i < length; i++) {
    char c = from[i];
    if (c == '\\' && i + 1 < length) {
      char next = from[i + 1];
      char meaning = next == ' ' || next == 's' ? ' '
                     : next == 'n'              ? '\n'
                     : next == '\\'             ? '\\'
                                                : 0;
      if (meaning != 0) {
        out[written++] = meaning;
        i++;
        continue;
      }
    }
    out[written++] = c;
  }
  out[written] = '\0';
  return out;
}

char* escaped(const char* identifier) {
  int length = 0;
  for (const char* c = identifier; *c; c++)
    length += (*c == ' ' || *c == '\\' || *c == '\n') ? 2 : 1;
  char* out = static_cast<char*>(kovAlloc(length + 1));
  char* at = out;
  for (const char* c = identifier; *c; c++) {
    if (*c == ' ' || *c == '\\' || *c == '\n') {
      *at++ = '\\';
      *at++ = *c == '\n' ? 'n' : *c;
    } else {
      *at++ = *c;
    }
  }
  *at = '\0';
  return out;
}

}  // namespace

vxAdcRequest::vxAdcRequest(const char* arguments) {
  kovAssert(arguments != nullptr);
  valid = parse(arguments, static_cast<int>(strlen(arguments)));
  if (!valid) {
    for (int i = 0; i < flags; i++) kovFree(flagTexts[i]);
    flags = 0;
    if (identifier != nullptr) kovFree(identifier);
    identifier = copyString("");
    start = 0;
    bytes = 0;
  }
}

vxAdcRequest::vxAdcRequest(Kind kind, const char* identifier, int64_t start, int64_t bytes)
    : valid(true), kind(kind), start(start), bytes(bytes) {
  kovAssert(identifier != nullptr && identifier[0] != '\0');
  kovAssert(start >= 0 && bytes >= -1);
  nameOfKind(kind);
  this->identifier = copyString(identifier);
}

vxAdcRequest::~vxAdcRequest() {
  kovFree(identifier);
  for (int i = 0; i < flags; i++) kovFree(flagTexts[i]);
  if (text != nullptr) kovFree(text);
}

bool vxAdcRequest::addFlag(const char* flag) {
  kovAssert(flag != nullptr && valid);
  int length = static_cast<int>(strlen(flag));
  if (flags == kMaxFlags || !looksLikeFlag(flag, length) || strchr(flag, ' ') != nullptr)
    return false;
  flagTexts[flags++] = copyString(flag);
  return true;
}

const char* vxAdcRequest::kindName(Kind kind) { return nameOfKind(kind); }

bool vxAdcRequest::kindFromName(const char* name, Kind* kind) {
  kovAssert(name != nullptr && kind != nullptr);
  return kindNamed(name, static_cast<int>(strlen(name)), kind);
}

const char* vxAdcRequest::getFlag(int i) const {
  kovAssert(i >= 0 && i < flags);
  return flagTexts[i];
}

bool vxAdcRequest::isHashIdentifier() const {
  return strncmp(identifier, kHashPrefix, sizeof kHashPrefix - 1) == 0;
}

// Splits at the spaces that no backslash escapes, then reads the fields:
// the type from the front, flags, bytes and start from the back, and the
// identifier as everything between.
bool vxAdcRequest::parse(const char* from, int length) {
  // One separator for the type, start and bytes each, one per flag.
  constexpr int kMostSeparators = 3 + kMaxFlags;
  int first = -1;
  int tail[kMostSeparators + 1];
  int tailCount = 0;
  for (int i = 0; i < length; i++) {
    if (from[i] == '\\') {
      i++;
      continue;
    }
    if (from[i] != ' ') continue;
    if (first < 0) {
      first = i;
      continue;
    }
    // Keep the last few separators after the first one.
    if (tailCount == kMostSeparators + 1) {
      memmove(tail, tail + 1, kMostSeparators * sizeof(int));
      tailCount--;
    }
    tail[tailCount++] = i;
  }
  if (first < 0 || !kindNamed(from, first, &kind)) return false;
  // Separators of flags come off the back while the last field is a flag.
  int end = length;
  int flagEnds[kMaxFlags + 1];
  int flagStarts[kMaxFlags + 1];
  int found = 0;
  while (tailCount > 0 &&
         looksLikeFlag(from + tail[tailCount - 1] + 1, end - tail[tailCount - 1] - 1)) {
    if (found == kMaxFlags) return false;
    flagStarts[found] = tail[tailCount - 1] + 1;
    flagEnds[found] = end;
    found++;
    end = tail[--tailCount];
  }
  // Start and bytes, and a non-empty identifier before them.
  if (tailCount < 2) return false;
  int bytesSpace = tail[tailCount - 1];
  int startSpace = tail[tailCount - 2];
  if (startSpace <= first + 1) return false;
  int64_t startValue = 0;
  if (!readDecimal(from + startSpace + 1, bytesSpace - startSpace - 1, &startValue)) return false;
  int64_t bytesValue = 0;
  const char* bytesText = from + bytesSpace + 1;
  int bytesLength = end - bytesSpace - 1;
  if (bytesLength == 2 && memcmp(bytesText, "-1", 2) == 0) {
    bytesValue = -1;
  } else if (!readDecimal(bytesText, bytesLength, &bytesValue)) {
    return false;
  }
  start = startValue;
  bytes = bytesValue;
  identifier = unescaped(from + first + 1, startSpace - first - 1);
  // Flags were found from the back; keep them in the order received.
  for (int i = found - 1; i >= 0; i--)
    flagTexts[flags++] = copyRange(from + flagStarts[i], flagEnds[i] - flagStarts[i]);
  return true;
}

const char* vxAdcRequest::toString() {
  kovOwned<char> id(escaped(identifier));
  kovOwned<char> startText(formatInt64(start, 10));
  kovOwned<char> bytesText(formatInt64(bytes, 10));
  kovOwned<char> head(concat(nameOfKind(kind), " ", id, " ", startText));
  kovOwned<char> whole(concat(head, " ", bytesText));
  for (int i = 0; i < flags; i++) whole.reset(concat(whole, " ", flagTexts[i]));
  if (text != nullptr) kovFree(text);
  text = whole.release();
  return text;
}

char* xmlListPathOf(const char* remotePath) {
  kovAssert(remotePath != nullptr);
  // Already a list path in UTF-8, as queued from an XML list.
  if (remotePath[0] == '/' && isListableName(remotePath)) return copyString(remotePath);
  kovOwned<char> utf8(utf8FromLatin1(remotePath));
  for (char* c = utf8.get(); *c; c++)
    if (*c == '\\') *c = '/';
  return utf8[0] == '/' ? copyString(utf8) : concat("/", utf8);
}
