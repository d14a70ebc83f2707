/*
 * Turns a line into a message and a message back into a line. Parsing checks the line as a whole,
 * then reads the header, then splits and unescapes the fields; a failure at any step discards the
 * message. Composing starts at the public constructor, takes header values, arguments and then
 * named parameters, and ends in toLine, which escapes them. Both ways fill one array of owned
 * texts, arguments first, and the positional count marks where the named parameters begin, which
 * every accessor relies on.
 */
#include "vxAdcMessage.h"

#include <cstring>

#include "kovAlloc.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "vxLatin1.h"

namespace {

struct Arity {
  const char* command;
  int arguments;
};

// The positional arguments of each command of the base protocol and the
// extensions we know; everything after them is named.
const Arity catalogue[] = {
    {"STA", 2}, {"SUP", 0}, {"SID", 1}, {"INF", 0}, {"MSG", 1}, {"SCH", 0}, {"RES", 0},
    {"CTM", 3}, {"RCM", 2}, {"GPA", 1}, {"PAS", 1}, {"QUI", 1}, {"GET", 4}, {"GFI", 2},
    {"SND", 4}, {"CMD", 1}, {"NAT", 3}, {"RNT", 3}, {"TPN", 1}, {"OID", 1}, {"OIR", 1},
    {"RSS", 1}, {"GFA", 0}, {"RFA", 0}, {"ZON", 0}, {"ZOF", 0}, {"PSR", 0},
};

// Compares exactly three bytes. Null means an unknown command, which differs from a known one that
// takes 0 arguments.
const int* arityOf(const char* command) {
  for (const Arity& each : catalogue)
    if (memcmp(each.command, command, 3) == 0) return &each.arguments;
  return nullptr;
}

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBase32(char c) { return isUpper(c) || (c >= '2' && c <= '7'); }

// Resolves the escapes of one field; false for an escape that is not one of
// the three (the whole message is then refused).
bool unescapeInto(const char* from, int length, char* out) {
  // An escape shrinks from two bytes to one, so the output never outgrows the input; out needs
  // length + 1 bytes.
  int written = 0;
  for (int i = 0; i < length; i++) {
    if (from[i] != '\\') {
      out[written++] = from[i];
      continue;
    }
    // A backslash as the last byte of the field has nothing to escape.
    if (++i == length) return false;
    char next = from[i];
    if (next == 's')
      out[written++] = ' ';
    else if (next == 'n')
      out[written++] = '\n';
    else if (next == '\\')
      out[written++] = '\\';
    else
      return false;
  }
  out[written] = '\0';
  return true;
}

// Must count exactly what appendEscaped writes, because toLine sizes its allocation by it: "a b"
// counts 4, for a, \s and b.
int escapedLength(const char* value) {
  int length = 0;
  for (const char* c = value; *c; c++) length += (*c == ' ' || *c == '\n' || *c == '\\') ? 2 : 1;
  return length;
}

// Returns the position after the last byte written and adds no NUL, so calls can be chained.
char* appendEscaped(char* at, const char* value) {
  for (const char* c = value; *c; c++) {
    if (*c == ' ') {
      *at++ = '\\';
      *at++ = 's';
    } else if (*c == '\n') {
      *at++ = '\\';
      *at++ = 'n';
    } else if (*c == '\\') {
      *at++ = '\\';
      *at++ = '\\';
    } else {
      *at++ = *c;
    }
  }
  return at;
}

// Parsing and composing both ask these two helpers, which keeps the header read and the header
// written in step.
bool hasHeaderSid(char letter) {
  return letter == 'B' || letter == 'D' || letter == 'E' || letter == 'F';
}
bool hasHeaderTarget(char letter) { return letter == 'D' || letter == 'E'; }

}  // namespace

bool readAdcInteger(const char* text, int64_t* value) {
  kovAssert(text != nullptr && value != nullptr);
  bool negative = text[0] == '-';
  int64_t magnitude = 0;
  if (!readDecimal(text + (negative ? 1 : 0), &magnitude)) return false;
  *value = negative ? -magnitude : magnitude;
  return true;
}

// *value is written only on success, so a caller's default survives a refused text.
bool readAdcCount(const char* text, int64_t max, int64_t* value) {
  kovAssert(text != nullptr && value != nullptr);
  int64_t read = 0;
  if (!readDecimal(text, &read) || read > max) return false;
  *value = read;
  return true;
}

bool vxAdcMessage::isSid(const char* text) {
  if (text == nullptr) return false;
  // A shorter text stops the loop at its NUL, which is not base32, so nothing past its end is
  // read.
  for (int i = 0; i < kSidLength; i++)
    if (!isBase32(text[i])) return false;
  return text[kSidLength] == '\0';
}

// The length is tested first, so the characters of a shorter text are not looked at.
bool vxAdcMessage::isParameterName(const char* text, int length) {
  return length == 2 && isUpper(text[0]) && (isUpper(text[1]) || isDigit(text[1]));
}

bool vxAdcMessage::isFeatureName(const char* text, int length) {
  if (length != 4 || !isUpper(text[0])) return false;
  for (int i = 1; i < 4; i++)
    if (!isUpper(text[i]) && !isDigit(text[i])) return false;
  return true;
}

const char* vxAdcMessage::describe(ParseError error) {
  switch (error) {
    case ParseError::none:
      return "no error";
    case ParseError::empty:
      return "an empty line";
    case ParseError::tooLong:
      return "a line over 64 KiB";
    case ParseError::badText:
      return "text that is not UTF-8, or a NUL byte";
    case ParseError::badEscape:
      return "an escape other than \\s, \\n and \\\\";
    case ParseError::badHeader:
      return "a malformed header";
    case ParseError::missingArgument:
      return "too few arguments for the command";
  }
  return "an unknown error";
}

vxAdcMessage::vxAdcMessage(char letter, const char* command) : letter(letter) {
  // strchr also finds the terminating NUL of its list, hence the separate test for a zero letter.
  kovAssert(command != nullptr && strchr("BCDEFHIU", letter) != nullptr && letter != '\0');
  kovAssert(strlen(command) == 3 && isUpper(command[0]));
  memcpy(this->command, command, 3);
  known = arityOf(command) != nullptr;
}

vxAdcMessage::~vxAdcMessage() {
  for (int i = 0; i < count; i++) kovFree(fields[i]);
  if (fields != nullptr) kovFree(fields);
  if (cid != nullptr) kovFree(cid);
}

void vxAdcMessage::setSender(const char* sid) {
  kovAssert(isSid(sid));
  memcpy(sender, sid, kSidLength + 1);
}

void vxAdcMessage::setTarget(const char* sid) {
  kovAssert(isSid(sid));
  memcpy(target, sid, kSidLength + 1);
}

void vxAdcMessage::setCid(const char* text) {
  kovAssert(text != nullptr && text[0] != '\0');
  if (cid != nullptr) kovFree(cid);
  cid = copyString(text);
}

// The five bytes copied include the NUL. At most kMostFeatureTerms terms fit, and parseHeader
// keeps to the same limit.
void vxAdcMessage::addFeatureTerm(bool required, const char* feature) {
  kovAssert(feature != nullptr && isFeatureName(feature, static_cast<int>(strlen(feature))));
  kovAssert(termCount < kMostFeatureTerms);
  memcpy(terms[termCount], feature, 5);
  termRequired[termCount++] = required;
}

// Takes ownership of text, which the destructor frees. The capacity goes 8, 16, 32 and so on.
void vxAdcMessage::addField(char* text) {
  if (count == capacity) {
    int grown = capacity == 0 ? 8 : capacity * 2;
    int bytes = grown * static_cast<int>(sizeof(char*));
    fields = static_cast<char**>(
        fields == nullptr ? kovAlloc(bytes)
                          : kovRealloc(fields, capacity * static_cast<int>(sizeof(char*)), bytes));
    capacity = grown;
  }
  fields[count++] = text;
}

void vxAdcMessage::addArgument(const char* value) {
  // An empty argument would put two spaces in a row on the line, which parseFields refuses as a
  // missing argument.
  kovAssert(value != nullptr && value[0] != '\0');
  // An argument added after a named parameter would shift the boundary at positional, and the
  // accessors would take one for the other.
  kovAssert(count == positional && "arguments go before the named parameters");
  addField(copyString(value));
  positional++;
}

void vxAdcMessage::addNamed(const char* name, const char* value) {
  kovAssert(name != nullptr && value != nullptr &&
            isParameterName(name, static_cast<int>(strlen(name))));
  // Name and value are stored as one text, "NI" and "bob" as "NIbob"; readers split it again after
  // two bytes.
  addField(concat(name, value));
}

void vxAdcMessage::addNamed(const char* name, int64_t value) {
  kovOwned<char> digits(formatInt64(value, 10));
  addNamed(name, digits);
}

bool vxAdcMessage::is(const char* threeLetters) const {
  kovAssert(threeLetters != nullptr && strlen(threeLetters) == 3);
  return memcmp(command, threeLetters, 3) == 0;
}

bool vxAdcMessage::carriesSender() const { return hasHeaderSid(letter); }

bool vxAdcMessage::isSentBy(const char* sid) const {
  kovAssert(sid != nullptr);
  // Letters without a sender in the header give false for every SID.
  return carriesSender() && strcmp(sender, sid) == 0;
}

bool vxAdcMessage::isRoutedTo(const char* sid) const {
  kovAssert(sid != nullptr);
  if (letter == 'D') return strcmp(target, sid) == 0;
  if (letter == 'E') return strcmp(target, sid) == 0 || strcmp(sender, sid) == 0;
  return true;
}

const char* vxAdcMessage::getFeatureTerm(int i, bool* required) const {
  kovAssert(i >= 0 && i < termCount);
  if (required != nullptr) *required = termRequired[i];
  return terms[i];
}

const char* vxAdcMessage::getArgument(int i) const {
  kovAssert(i >= 0 && i < positional);
  return fields[i];
}

const char* vxAdcMessage::getNamedName(int i, char name[3]) const {
  kovAssert(i >= 0 && i < count - positional);
  // The stored field runs straight on into the value, so the name is copied to the caller's three
  // bytes to get its own NUL.
  memcpy(name, fields[positional + i], 2);
  name[2] = '\0';
  return name;
}

const char* vxAdcMessage::getNamedValue(int i) const {
  kovAssert(i >= 0 && i < count - positional);
  return fields[positional + i] + 2;
}

const char* vxAdcMessage::find(const char* name) const { return findNth(name, 0); }

// index drops only on a match. With ANa, EXb, ANc and index 1, the first AN lowers it to 0, EX is
// skipped, and "c" is returned.
const char* vxAdcMessage::findNth(const char* name, int index) const {
  kovAssert(name != nullptr && strlen(name) == 2);
  for (int i = positional; i < count; i++) {
    if (memcmp(fields[i], name, 2) != 0) continue;
    if (index-- == 0) return fields[i] + 2;
  }
  return nullptr;
}

// Measures first, then writes into one allocation. 'B', INF, sender AAAB and the field "NIa b"
// give 4 + 5 + 1 + 6 = 16 bytes, and 18 are allocated for the line feed and NUL as well.
char* vxAdcMessage::toLine() const {
  int length = 4;
  if (carriesSender()) length += 1 + kSidLength;
  if (hasHeaderTarget(letter)) length += 1 + kSidLength;
  // One space for the selector, then a sign and four characters for each term, with nothing
  // between terms.
  if (letter == 'F') length += 1 + termCount * 5;
  if (letter == 'U') length += 1 + static_cast<int>(strlen(getCid()));
  for (int i = 0; i < count; i++) length += 1 + escapedLength(fields[i]);
  char* line = static_cast<char*>(kovAlloc(length + 2));
  char* at = line;
  *at++ = letter;
  memcpy(at, command, 3);
  at += 3;
  if (carriesSender()) {
    // The header values are not checked until here, so they may be set in any order after
    // construction, but must be set before this call.
    kovAssert(sender[0] != '\0');
    *at++ = ' ';
    at = appendEscaped(at, sender);
  }
  if (hasHeaderTarget(letter)) {
    kovAssert(target[0] != '\0');
    *at++ = ' ';
    at = appendEscaped(at, target);
  }
  if (letter == 'F') {
    kovAssert(termCount > 0);
    *at++ = ' ';
    for (int i = 0; i < termCount; i++) {
      *at++ = termRequired[i] ? '+' : '-';
      memcpy(at, terms[i], 4);
      at += 4;
    }
  }
  if (letter == 'U') {
    kovAssert(cid != nullptr);
    *at++ = ' ';
    at = appendEscaped(at, cid);
  }
  for (int i = 0; i < count; i++) {
    *at++ = ' ';
    at = appendEscaped(at, fields[i]);
  }
  *at++ = '\n';
  *at = '\0';
  return line;
}

// The header ends at the first space after the last header field, or at
// the end of the line; *at receives where the fields begin.
bool vxAdcMessage::parseHeader(const char* line, int length, int* at) {
  if (length < 4 || strchr("BCDEFHIU", line[0]) == nullptr) return false;
  letter = line[0];
  if (!isUpper(line[1]) || !(isUpper(line[2]) || isDigit(line[2])) ||
      !(isUpper(line[3]) || isDigit(line[3])))
    return false;
  memcpy(command, line + 1, 3);
  int position = 4;
  // The next header field: a space, then bytes up to the next space.
  auto nextField = [&](int* start, int* end) {
    if (position >= length || line[position] != ' ') return false;
    *start = position + 1;
    int stop = *start;
    while (stop < length && line[stop] != ' ') stop++;
    *end = stop;
    position = stop;
    return stop > *start;
  };
  int start = 0;
  int end = 0;
  if (hasHeaderSid(letter)) {
    if (!nextField(&start, &end) || end - start != kSidLength) return false;
    // Only four bytes are copied; the fifth is still zero from the member's initialiser, which
    // gives isSid its terminator.
    memcpy(sender, line + start, kSidLength);
    if (!isSid(sender)) return false;
  }
  if (hasHeaderTarget(letter)) {
    if (!nextField(&start, &end) || end - start != kSidLength) return false;
    memcpy(target, line + start, kSidLength);
    if (!isSid(target)) return false;
  }
  if (letter == 'F') {
    if (!nextField(&start, &end)) return false;
    // Steps by whole terms: "+TCP4-NAT0" is read at offsets 0 and 5. A remainder shorter than five
    // bytes refuses the header.
    for (int i = start; i < end; i += 5) {
      if (end - i < 5 || (line[i] != '+' && line[i] != '-') || !isFeatureName(line + i + 1, 4))
        return false;
      // A selector longer than anyone writes is not one.
      if (termCount == kMostFeatureTerms) return false;
      memcpy(terms[termCount], line + i + 1, 4);
      terms[termCount][4] = '\0';
      termRequired[termCount++] = line[i] == '+';
    }
  }
  if (letter == 'U') {
    if (!nextField(&start, &end)) return false;
    // Only the alphabet is checked, not the length; nextField has already refused an empty CID.
    for (int i = start; i < end; i++)
      if (!isBase32(line[i])) return false;
    cid = copyRange(line + start, end - start);
  }
  // The command, or the last header field, ends at a space.
  if (position < length && line[position] != ' ') return false;
  *at = position;
  return true;
}

bool vxAdcMessage::parseFields(const char* line, int length, int at, ParseError* error) {
  const int* arity = arityOf(command);
  known = arity != nullptr;
  // -1 makes every field of an unknown command an argument, while 0 makes every field a named
  // parameter.
  int wanted = known ? *arity : -1;
  // Reused for each field; the length of the whole line is enough for any one of them.
  kovOwned<char> scratch(static_cast<char*>(kovAlloc(length + 1)));
  char* value = const_cast<char*>(scratch.get());
  while (at < length) {
    // Exactly one space before each field.
    int start = at + 1;
    int end = start;
    while (end < length && line[end] != ' ') end++;
    // Rests on the next space or the end of the line, so the next round starts one byte further.
    at = end;
    // Unescaping comes after the split, so a space written as \s stays inside its field. In "BMSG
    // AAAB hi\sall" the single argument is "hi all".
    if (!unescapeInto(line + start, end - start, value)) {
      *error = ParseError::badEscape;
      return false;
    }
    bool isArgument = wanted < 0 || positional < wanted;
    if (isArgument) {
      // Comes from two spaces in a row or a trailing space. Where named parameters are due, the
      // same empty field is merely passed over.
      if (value[0] == '\0') {
        *error = ParseError::missingArgument;
        return false;
      }
      addField(copyString(value));
      positional++;
    } else if (isParameterName(value, static_cast<int>(strnlen(value, 2)))) {
      addField(copyString(value));
    }
  }
  // The test for above 0 leaves out unknown commands, which have no count to meet.
  if (wanted > 0 && positional < wanted) {
    *error = ParseError::missingArgument;
    return false;
  }
  return true;
}

vxAdcMessage* vxAdcMessage::parse(const char* line, int length, ParseError* error) {
  kovAssert(line != nullptr && length >= 0);
  // Gives the code below a place to write the reason even when the caller wants none.
  ParseError ignored;
  if (error == nullptr) error = &ignored;
  *error = ParseError::none;
  if (length == 0) {
    *error = ParseError::empty;
    return nullptr;
  }
  if (length > kMaxLineBytes) {
    *error = ParseError::tooLong;
    return nullptr;
  }
  // Has to come before the UTF-8 check, which gets the text without its length and could not tell
  // an inner NUL from the end.
  if (memchr(line, '\0', length) != nullptr) {
    *error = ParseError::badText;
    return nullptr;
  }
  kovOwned<char> text(copyRange(line, length));
  if (!isValidUtf8(text)) {
    *error = ParseError::badText;
    return nullptr;
  }
  vxAdcMessage* message = new vxAdcMessage();
  int at = 0;
  if (!message->parseHeader(line, length, &at)) {
    *error = ParseError::badHeader;
  } else if (message->parseFields(line, length, at, error)) {
    // Ownership passes to the caller. parseFields sets *error itself, while parseHeader only
    // reports failure and is given its reason above.
    return message;
  }
  // Reached with a partly filled message; the destructor frees the CID and whatever fields were
  // already added.
  delete message;
  return nullptr;
}
