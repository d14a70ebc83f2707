#include "vxMessage.h"

#include <cstring>

#include "kovAlloc.h"
#include "kovStrings.h"
#include "kovBuffer.h"

namespace {

// Each part is at most 18 characters; the first empty part ends its row.
const char templateTable[vxMessage::templateCount][vxMessage::colCount][19] = {
    {"$GetINFO ", " "},
    {"$GetNickList"},
    {"$GetPass"},
    {"$MyPass "},
    {"$ValidateDenide "},
    {"$Version "},
    {"$Quit "},
    {"$Kick "},
    {"$Lock ", " Pk="},
    {"$Key "},
    {"$HubName "},
    {"$Hello "},
    {"$ValidateNick "},
    {"$RevConnectToMe ", " "},
    {"$ConnectToMe ", " "},
    {"$To: ", " From: ", " $"},
    {"$MultiConnectToMe ", " ", " "},
    {"$MyINFO ", " ", " ", "$ $", "$", "$", "$"},
    {"$MyNick "},
    {"$Direction ", " "},
    {"$GetListLen"},
    {"$Send"},
    {"$ListLen "},
    {"$FileLength "},
    {"$MaxedOut"},
    {"$Error "},
    {"$Get ", "$"},
    {"$Search ", " ", "?", "?", "?", "?"},
    {"$MultiSearch ", " ", "?", "?", "?", "?"},
    {"$Cancel"},
    {"$Ping "},
    {"$Pong "},
    {"$LogedIn "},
    {"$OpForceMove $Who:", "$Where:", "$Msg:"},
    {"$Supports "},
    {"$UserIP "},
    {"$ADCGET "},
    {"$ADCSND "},
    {"$ForceMove "},
    {"$HubIsFull"},
    {"$BadPass"},
};

const char nickListPrefix[] = "$NickList ";
const char opListPrefix[] = "$OpList ";
const char searchResultPrefix[] = "$SR ";
const char malformedText[] = "Error!";
const char listSeparator[] = "$$";
const char fieldSeparator = '\x05';

// Hubs put a mode letter between the two "$" that follow the description of
// a relayed $MyINFO ("$A$", "$P$"), so that byte of the separator matches
// anything when parsing. Composing still writes "$ $".
bool isWildcard(int row, int part, int index) {
  return row == vxMessage::MyINFO && part == 3 && index == 1;
}

bool startsWith(const char* data, int length, const char* prefix, int prefixLength) {
  return length >= prefixLength && memcmp(data, prefix, prefixLength) == 0;
}

// Position of the first occurrence of a template part at or after start, or -1.
int findPart(const char* data, int length, int start, int row, int part) {
  const char* pattern = templateTable[row - 1][part];
  int patternLength = static_cast<int>(strlen(pattern));
  for (int at = start; at + patternLength <= length; at++) {
    int i = 0;
    while (i < patternLength && (data[at + i] == pattern[i] || isWildcard(row, part, i))) i++;
    if (i == patternLength) return at;
  }
  return -1;
}

// Position of the first occurrence of a byte in data[start, end), or -1.
int findByteIn(const char* data, int start, int end, char byte) {
  const void* hit = memchr(data + start, byte, end - start);
  return hit ? static_cast<int>(static_cast<const char*>(hit) - data) : -1;
}

int findLastByteIn(const char* data, int start, int end, char byte) {
  for (int at = end - 1; at >= start; at--)
    if (data[at] == byte) return at;
  return -1;
}

int findPair(const char* data, int start, int end, const char* pair) {
  for (int at = start; at + 1 < end; at++)
    if (data[at] == pair[0] && data[at + 1] == pair[1]) return at;
  return -1;
}

int textLength(const char* s) { return static_cast<int>(strlen(s)); }

// Copies a text without its NUL to out and advances out past it; composing
// sizes the block first, so there is always room.
void put(char*& out, const char* s) {
  int n = textLength(s);
  memcpy(out, s, n);
  out += n;
}

}  // namespace

vxMessage::vxMessage(const char* from) {
  kovAssert(from != NULL);
  int length = textLength(from);
  text = copyRange(from, length);
  parse(text, length);
}

vxMessage::vxMessage(int32_t type, int32_t argc, const char* const* argv) : type(type) {
  kovAssert(argc >= 0);
  kovAssert(argc == 0 || argv != NULL);
  for (int i = 0; i < argc; i++) {
    kovAssert(argv[i] != NULL);
    addArg(argv[i], textLength(argv[i]));
  }
  if ((type & 0xFF000000) == 0) {
    composeTemplate(type & 0xFF);
  } else if (type == ChatLine) {
    composeChatLine();
  } else if (type == NickList) {
    composeList(nickListPrefix);
  } else if (type == OpList) {
    composeList(opListPrefix);
  } else if (type == SearchResult) {
    composeSearchResult();
  } else {
    text = copyRange("", 0);
  }
}

vxMessage::~vxMessage() {
  clearArgs();
  kovFree(text);
}

const char* vxMessage::getArg(int i) const {
  kovAssert((i >= 0) && (i < argc));
  return argv[i];
}

const char* vxMessage::toString() const { return text; }

const char* vxMessage::templatePart(int row, int part) {
  kovAssert(row >= 1 && row <= templateCount);
  kovAssert(part >= 0 && part < colCount);
  return templateTable[row - 1][part];
}

vxMessage* vxMessage::readMessage(kovBuffer* buffer) { return readMessage(buffer, nullptr); }

vxMessage* vxMessage::readMessage(kovBuffer* buffer, ReadResult* result) {
  kovAssert(buffer != NULL);
  ReadResult ignored;
  if (!result) result = &ignored;
  int bar = buffer->indexOf('|');
  int unframed = bar < 0 ? buffer->bytesLeft() : bar;
  if (unframed > maxUnframedBytes) {
    *result = ReadResult::overflow;
    return nullptr;
  }
  if (bar < 0) {
    *result = ReadResult::incomplete;
    return nullptr;
  }
  int length = bar + 1;
  char* bytes = static_cast<char*>(kovAlloc(length + 1));
  for (int taken = 0; taken < length;) {
    int run = buffer->maxRead();
    if (run > length - taken) run = length - taken;
    memcpy(bytes + taken, buffer->readPointer(), run);
    buffer->consume(run);
    taken += run;
  }
  for (int i = 0; i < length; i++)
    if (bytes[i] == '\0') bytes[i] = ' ';
  bytes[length] = '\0';
  vxMessage* message = new vxMessage(bytes);
  kovFree(bytes);
  *result = ReadResult::message;
  return message;
}

void vxMessage::parse(const char* from, int length) {
  type = Malformed;
  bool parsed = false;
  if (length > 0 && from[0] == '$') {
    for (int row = 1; row <= templateCount && !parsed; row++) {
      const char* word = templateTable[row - 1][0];
      if (startsWith(from, length, word, textLength(word))) {
        type = row;
        parsed = parseTemplate(row, from, length);
        break;
      }
    }
    if (type == Malformed) {
      if (startsWith(from, length, nickListPrefix, textLength(nickListPrefix))) {
        type = NickList;
        parsed = parseList(from, length, textLength(nickListPrefix));
      } else if (startsWith(from, length, opListPrefix, textLength(opListPrefix))) {
        type = OpList;
        parsed = parseList(from, length, textLength(opListPrefix));
      } else if (startsWith(from, length, searchResultPrefix, textLength(searchResultPrefix))) {
        type = SearchResult;
        parsed = parseSearchResult(from, length);
      }
    }
  } else if (length > 0 && from[0] == '<') {
    type = ChatLine;
    addArg(from, length);
    parsed = true;
  }
  if (!parsed) {
    becomeMalformed();
    return;
  }
  stripFinalBar();
}

// Splits with a cursor: each argument runs from the end of its leading part
// to the first occurrence of the next part after it; the last argument is
// the whole rest, separators included.
bool vxMessage::parseTemplate(int row, const char* from, int length) {
  int cursor = 0;
  for (int part = 0;; part++) {
    int lead = findPart(from, length, cursor, row, part);
    if (lead < 0) return false;
    int start = lead + textLength(templateTable[row - 1][part]);
    if (part == colCount - 1 || templateTable[row - 1][part + 1][0] == '\0') {
      addArg(from + start, length - start);
      return true;
    }
    int end = findPart(from, length, start, row, part + 1);
    if (end < 0) return false;
    addArg(from + start, end - start);
    cursor += (end - start) + textLength(templateTable[row - 1][part]);
  }
}

// Every piece followed by "$$" is an argument; what follows the last "$$"
// (normally the bar) is dropped.
bool vxMessage::parseList(const char* from, int length, int prefixLength) {
  int start = prefixLength;
  for (;;) {
    int end = findPair(from, start, length, listSeparator);
    if (end < 0) return true;
    addArg(from + start, end - start);
    start = end + 2;
  }
}

// nick, path, size, slots, hub part: the slots follow the last space before
// the last 0x05, so a path may contain spaces.
bool vxMessage::parseSearchResult(const char* from, int length) {
  if (length < 6) return false;
  int s = textLength(searchResultPrefix);
  int nickEnd = findByteIn(from, s, length, ' ');
  if (nickEnd < 0) return false;
  int restStart = nickEnd + 1;
  int restEnd = findLastByteIn(from, restStart, length, fieldSeparator);
  if (restEnd < 0) return false;
  int slotsSpace = findLastByteIn(from, restStart, restEnd, ' ');
  if (slotsSpace < 0) return false;
  int sizeMark = findByteIn(from, restStart, slotsSpace, fieldSeparator);
  int pathEnd = sizeMark < 0 ? slotsSpace : sizeMark;
  int sizeStart = sizeMark < 0 ? slotsSpace : sizeMark + 1;
  addArg(from + s, nickEnd - s);
  addArg(from + restStart, pathEnd - restStart);
  addArg(from + sizeStart, slotsSpace - sizeStart);
  addArg(from + slotsSpace + 1, restEnd - slotsSpace - 1);
  addArg(from + restEnd + 1, length - restEnd - 1);
  return true;
}

void vxMessage::composeTemplate(int row) {
  kovAssert(row >= 1 && row <= templateCount);
  kovAssert(argc < colCount);
  const char(*parts)[19] = templateTable[row - 1];
  int size = 2;
  for (int part = 0; part < colCount; part++) size += textLength(parts[part]);
  for (int i = 0; i < argc; i++) size += textLength(argv[i]);
  text = static_cast<char*>(kovAlloc(size));
  char* out = text;
  for (int i = 0; i < argc; i++) {
    put(out, parts[i]);
    put(out, argv[i]);
  }
  put(out, parts[argc]);
  put(out, "|");
  *out = '\0';
}

void vxMessage::composeChatLine() {
  kovAssert(argc == 2);
  int size = 5 + textLength(argv[0]) + textLength(argv[1]);
  text = static_cast<char*>(kovAlloc(size));
  char* out = text;
  put(out, "<");
  put(out, argv[0]);
  put(out, "> ");
  put(out, argv[1]);
  put(out, "|");
  *out = '\0';
}

void vxMessage::composeList(const char* prefix) {
  int size = textLength(prefix) + 2;
  for (int i = 0; i < argc; i++) size += textLength(argv[i]) + 2;
  text = static_cast<char*>(kovAlloc(size));
  char* out = text;
  put(out, prefix);
  for (int i = 0; i < argc; i++) {
    put(out, argv[i]);
    put(out, listSeparator);
  }
  put(out, "|");
  *out = '\0';
}

void vxMessage::composeSearchResult() {
  kovAssert(argc == 5);
  // "$SR ", two spaces, two 0x05 bytes, the bar and the NUL.
  int size = 10;
  for (int i = 0; i < argc; i++) size += textLength(argv[i]);
  text = static_cast<char*>(kovAlloc(size));
  char* out = text;
  const char separator[] = {fieldSeparator, '\0'};
  put(out, searchResultPrefix);
  put(out, argv[0]);
  put(out, " ");
  put(out, argv[1]);
  if (argv[2][0] != '\0') {
    put(out, separator);
    put(out, argv[2]);
  }
  put(out, " ");
  put(out, argv[3]);
  put(out, separator);
  put(out, argv[4]);
  put(out, "|");
  *out = '\0';
}

void vxMessage::addArg(const char* bytes, int length) {
  if (argc == argCapacity) {
    int capacity = argCapacity == 0 ? colCount : argCapacity * 2;
    int bytes = capacity * static_cast<int>(sizeof(char*));
    argv = static_cast<char**>(
        argv ? kovRealloc(argv, argCapacity * static_cast<int>(sizeof(char*)), bytes)
             : kovAlloc(bytes));
    argCapacity = capacity;
  }
  argv[argc++] = copyRange(bytes, length);
}

void vxMessage::clearArgs() {
  for (int i = 0; i < argc; i++) kovFree(argv[i]);
  if (argv) kovFree(argv);
  argv = nullptr;
  argc = 0;
  argCapacity = 0;
}

void vxMessage::becomeMalformed() {
  clearArgs();
  type = Malformed;
  addArg(malformedText, textLength(malformedText));
  kovFree(text);
  text = copyRange(malformedText, textLength(malformedText));
}

// The bar that ends a command never stands in an argument.
void vxMessage::stripFinalBar() {
  if (argc == 0) return;
  char* last = argv[argc - 1];
  int n = textLength(last);
  if (n > 0 && last[n - 1] == '|') last[n - 1] = '\0';
}
