/*
 * Copies, searches, splits and converts C strings, and formats sizes, rates, durations and clock
 * readings. A char* result is a new kovAlloc block that the caller frees, while a const char*
 * result points into the caller's own text. The cutting functions locate their ends with strstr,
 * strchr or lastMatch and pass the span to copyRange, where the copying is done. Lengths are held
 * as int, and the text functions work on bytes, not characters. Broken preconditions end in
 * kovAssert; a search that finds nothing mostly reports null or -1.
 */
#include "kovStrings.h"

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>
#include <cstdint>
#include <ctime>

#include "kovAlloc.h"
#include "kovOwned.h"
#include "vxLog.h"

namespace {

// An int64_t gets no further than index 6: 2^63 bytes are 8 EB.
const char* const kSizeUnits[8] = {"Bytes", "KB", "MB", "GB", "TB", "PB", "EB", ""};
const char* const kByteRateUnits[] = {"B/sec", "KB/sec", "MB/sec", "GB/sec", "TB/sec"};
const char* const kBitRateUnits[] = {"Bps", "Kbps", "Mbps", "Gbps", "Tbps"};
// Must equal the length of both rate tables, since formatRate uses it as the bound for either.
constexpr int kRateUnitCount = 5;

int textLength(const char* s) { return static_cast<int>(strlen(s)); }

char* copySpan(const char* start, const char* end) {
  return copyRange(start, static_cast<int>(end - start));
}

// The last occurrence of find in s, overlapping ones included; an empty find
// matches at the end.
const char* lastMatch(const char* s, const char* find) {
  // Handled apart because the loop below would step past the closing NUL for an empty find.
  if (*find == '\0') return s + strlen(s);
  const char* last = nullptr;
  // Moving on by one byte, not by the length of find, is what lets overlaps count: "aa" in "aaa"
  // is found at offset 1.
  for (const char* p = strstr(s, find); p != nullptr; p = strstr(p + 1, find)) last = p;
  return last;
}

// The last occurrence of find that ends at or before limit.
const char* lastMatchEndingBefore(const char* s, const char* find, const char* limit) {
  // Matches come in rising order, so the first one that passes limit ends the search. An empty
  // find gives the start of s, unlike in lastMatch, which gives the end.
  size_t findLength = strlen(find);
  const char* last = nullptr;
  for (const char* p = strstr(s, find); p != nullptr && p + findLength <= limit;
       p = *find ? strstr(p + 1, find) : nullptr)
    last = p;
  return last;
}

// The first loop checks and measures, the second copies into a single block. The same text may be
// passed more than once, since the output never overlaps a part.
char* joinTexts(const char* const* parts, int count) {
  int total = 0;
  for (int i = 0; i < count; ++i) {
    kovAssert(parts[i] != NULL);
    total += textLength(parts[i]);
  }
  char* joined = static_cast<char*>(kovAlloc(total + 1));
  char* out = joined;
  for (int i = 0; i < count; ++i) {
    size_t n = strlen(parts[i]);
    memcpy(out, parts[i], n);
    out += n;
  }
  *out = '\0';
  return joined;
}

// "1.50 KB": two decimals after a point and the unit. printf would follow
// LC_NUMERIC, which a desktop program takes from the user's environment
// ("1,50" under a decimal-comma locale); these texts are the system's own
// and read the same everywhere.
char* formatWithUnit(double value, const char* unit) {
  // Even the largest double fits: 309 digits, the decimals and the unit.
  char text[400];
  // to_chars writes no NUL, so the last byte is kept out of its range.
  char* last = text + sizeof text - 1;
  std::to_chars_result written = std::to_chars(text, last, value, std::chars_format::fixed, 2);
  kovAssert(written.ec == std::errc());
  char* out = written.ptr;
  size_t unitLength = strlen(unit);
  // Strictly greater: the space takes one byte besides the unit, and the NUL may then fall on the
  // byte kept back.
  kovAssert(static_cast<size_t>(last - out) > unitLength);
  *out++ = ' ';
  memcpy(out, unit, unitLength);
  out[unitLength] = '\0';
  return copyString(text);
}

char* formatRate(double value, const char* const* units) {
  int unit = 0;
  // Exactly 1024 stays in the smaller unit ("1024.00 B/sec"), whereas formatBytes moves on to
  // "1.00 KB". Values beyond the last unit stay in it, however large.
  while (value > 1024 && unit < kRateUnitCount - 1) {
    value /= 1024;
    ++unit;
  }
  return formatWithUnit(value, units[unit]);
}

}  // namespace

// Copies n bytes without stopping at a NUL among them. A null start is accepted with n of 0 and
// gives an empty text.
char* copyRange(const char* start, int n) {
  kovAssert(n >= 0 && (start != nullptr || n == 0));
  char* copy = static_cast<char*>(kovAlloc(n + 1));
  // memcpy must not be given a null pointer even for zero bytes.
  if (n > 0) memcpy(copy, start, static_cast<size_t>(n));
  copy[n] = '\0';
  return copy;
}

char* copyString(const char* s) {
  kovAssert(s != NULL);
  return copyRange(s, textLength(s));
}

bool streqv(const char* a, const char* b) {
  kovAssert(a != NULL && b != NULL);
  return strcmp(a, b) == 0;
}

bool streqvN(const char* a, const char* b, int n) {
  kovAssert(a != NULL && b != NULL && n >= 0);
  // Stops at a NUL in both texts, so either may be shorter than n; with n of 0 the answer is true.
  return strncmp(a, b, static_cast<size_t>(n)) == 0;
}

// FNV-1a in 32 bits: each byte is XORed in before the multiplication, which wraps by design. Bytes
// are read as unsigned so that the result does not depend on whether char is signed.
uint32_t textHash(const char* s) {
  kovAssert(s != NULL);
  uint32_t h = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
    h ^= *p;
    h *= 16777619u;
  }
  return h;
}

char* concat(const char* a, const char* b) {
  const char* parts[] = {a, b};
  return joinTexts(parts, 2);
}

char* concat(const char* a, const char* b, const char* c) {
  const char* parts[] = {a, b, c};
  return joinTexts(parts, 3);
}

char* concat(const char* a, const char* b, const char* c, const char* d) {
  const char* parts[] = {a, b, c, d};
  return joinTexts(parts, 4);
}

char* concat(const char* a, const char* b, const char* c, const char* d, const char* e) {
  const char* parts[] = {a, b, c, d, e};
  return joinTexts(parts, 5);
}

// Changes the text in place, so s must be writable. Other bytes, such as those of UTF-8 sequences,
// stay as they are, and the length never changes, which findCaseless relies on.
void toLowerASCII(char* s) {
  kovAssert(s != NULL);
  for (; *s; ++s)
    if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s - 'A' + 'a');
}

// An empty text counts as all digits; a sign does not.
bool isAllDigits(const char* s) {
  kovAssert(s != NULL);
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Form feed is not included, unlike in the C library's isspace. The settings parser uses this set
// to recognise continuation lines, so changing it changes how files are read.
bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\r' || c == ' '; }

void replaceChar(char* data, int length, char from, char to) {
  kovAssert(data != NULL && length >= 0);
  for (int i = 0; i < length; ++i)
    if (data[i] == from) data[i] = to;
}

const char* findByte(const char* data, char byte, int n) {
  kovAssert(n >= 0);
  return static_cast<const char*>(memchr(data, byte, static_cast<size_t>(n)));
}

int indexOfChar(const char* s, char c) {
  kovAssert(s != NULL);
  // strchr also finds the closing NUL, so searching for '\0' gives the length.
  const char* p = strchr(s, c);
  return p ? static_cast<int>(p - s) : -1;
}

int indexOfString(const char* s, const char* c) {
  kovAssert(s != NULL && c != NULL);
  const char* p = strstr(s, c);
  return p ? static_cast<int>(p - s) : -1;
}

const char* lastOccurrence(const char* in, const char* find) {
  kovAssert(in != NULL && find != NULL && strlen(find));
  return lastMatch(in, find);
}

const char* findCaseless(const char* s, const char* find) {
  kovAssert(s != NULL && find != NULL);
  kovOwned<char> lowerText(copyString(s));
  kovOwned<char> lowerFind(copyString(find));
  toLowerASCII(lowerText.get());
  toLowerASCII(lowerFind.get());
  const char* match = strstr(lowerText, lowerFind);
  // Lowering keeps every byte at its offset, so the offset in the copy holds in s. The result
  // points into s and stays valid after both copies are freed.
  return match ? s + (match - lowerText.get()) : nullptr;
}

int countOccurrences(const char* s, const char* find) {
  kovAssert(s != NULL && find != NULL);
  // An empty find would match at every position, past the end included.
  if (*find == '\0') return 0;
  int count = 0;
  // Overlapping matches count: "aa" occurs twice in "aaa". splited steps over whole separators and
  // would find only one there.
  for (const char* p = strstr(s, find); p != nullptr; p = strstr(p + 1, find)) ++count;
  return count;
}

int charCount(const char* s, char c) {
  kovAssert(s != NULL);
  int count = 0;
  for (; *s; ++s)
    if (*s == c) ++count;
  return count;
}

// Null means that find does not occur; an empty text means that s begins with it. The other
// cutting functions that return null keep the same distinction.
char* copyBefore(const char* s, const char* find) {
  kovAssert(s != NULL && find != NULL);
  const char* p = strstr(s, find);
  return p ? copySpan(s, p) : nullptr;
}

char* copyAfter(const char* s, const char* find) {
  kovAssert(s != NULL && find != NULL);
  const char* p = strstr(s, find);
  return p ? copyString(p + strlen(find)) : nullptr;
}

char* copyBeforeLast(const char* s, const char* find) {
  kovAssert(s != NULL && find != NULL);
  // An empty find matches at the end, so the whole text is copied.
  const char* p = lastMatch(s, find);
  return p ? copySpan(s, p) : nullptr;
}

char* copyAfterLast(const char* s, const char* find) {
  kovAssert(s != NULL && find != NULL);
  const char* p = lastMatch(s, find);
  return p ? copyString(p + strlen(find)) : nullptr;
}

char* copyBeforeChar(const char* s, char c) {
  kovAssert(s != NULL);
  const char* p = strchr(s, c);
  return p ? copySpan(s, p) : nullptr;
}

char* copyAfterChar(const char* s, char c) {
  kovAssert(s != NULL);
  const char* p = strchr(s, c);
  return p ? copyString(p + 1) : nullptr;
}

// The character must occur: its absence is an assertion failure here, not a null result as in
// copyBeforeChar.
char* copyBeforeLastChar(const char* s, char c) {
  kovAssert(s != NULL);
  const char* t = strrchr(s, c);
  kovAssert(t != NULL);
  return copySpan(s, t);
}

char* copyFromLastChar(const char* s, char c) {
  kovAssert(s != NULL);
  const char* t = strrchr(s, c);
  kovAssert(t != NULL);
  // The character itself is kept: "a.b.c" with '.' gives ".c".
  return copyString(t);
}

// First opening, then the first closing after it: "[a][b]" with "[" and "]" gives "a".
char* between(const char* s, const char* after, const char* before) {
  kovAssert((s != NULL) && (after != NULL) && (before != NULL));
  const char* open = strstr(s, after);
  if (open == nullptr) return nullptr;
  const char* start = open + strlen(after);
  const char* close = strstr(start, before);
  return close ? copySpan(start, close) : nullptr;
}

// First opening, last closing: "[a][b]" gives "a][b".
char* betweenFirstLast(const char* s, const char* after, const char* before) {
  kovAssert(s != NULL && after != NULL && before != NULL);
  const char* open = strstr(s, after);
  if (open == nullptr) return nullptr;
  const char* start = open + strlen(after);
  const char* close = lastMatch(start, before);
  return close ? copySpan(start, close) : nullptr;
}

// Last opening, then the first closing after it: "[a][b]" gives "b", but "[a]b[c" gives null
// because nothing closes the last bracket.
char* betweenLastFirst(const char* s, const char* after, const char* before) {
  kovAssert(s != NULL && after != NULL && before != NULL);
  const char* open = lastMatch(s, after);
  if (open == nullptr) return nullptr;
  const char* start = open + strlen(after);
  const char* close = strstr(start, before);
  return close ? copySpan(start, close) : nullptr;
}

// Starts from the last closing and looks back for the nearest opening that ends before it, so
// "[a]b[c" gives "a" where betweenLastFirst finds nothing.
char* betweenLastLast(const char* s, const char* after, const char* before) {
  kovAssert(s != NULL && after != NULL && before != NULL);
  const char* close = lastMatch(s, before);
  if (close == nullptr) return nullptr;
  const char* open = lastMatchEndingBefore(s, after, close);
  return open ? copySpan(open + strlen(after), close) : nullptr;
}

int nextToken(char** out, const char** cursor, const char* separator) {
  kovAssert(out != NULL && cursor != NULL && *cursor != NULL && separator != NULL &&
            strlen(separator));
  const char* start = *cursor;
  // *out is not touched here. A separator at the very end gives no empty token: "a," yields only
  // "a", while splited returns "a" and "".
  if (*start == '\0') return 0;
  const char* p = strstr(start, separator);
  if (p == nullptr) {
    *out = copyString(start);
    *cursor = start + strlen(start);
  } else {
    *out = copySpan(start, p);
    *cursor = p + strlen(separator);
  }
  return 1;
}

char** splited(const char* s, const char* separator, int* count) {
  kovAssert(s != NULL && separator != NULL && strlen(separator) && count != NULL);
  size_t separatorLength = strlen(separator);
  // There is one piece more than there are separators, so even an empty text gives one empty
  // piece.
  int pieces = 1;
  for (const char* p = strstr(s, separator); p != nullptr;
       p = strstr(p + separatorLength, separator))
    ++pieces;
  char** result = static_cast<char**>(kovAlloc(pieces * static_cast<int>(sizeof(char*))));
  const char* start = s;
  for (int i = 0; i < pieces - 1; ++i) {
    // Cannot be null: this loop steps through the text exactly as the counting loop did. Change
    // both together.
    const char* p = strstr(start, separator);
    result[i] = copySpan(start, p);
    start = p + separatorLength;
  }
  result[pieces - 1] = copyString(start);
  *count = pieces;
  return result;
}

void freeStrings(char** strings, int count) {
  if (strings == nullptr) return;
  // The texts go before the array that holds their addresses.
  for (int i = 0; i < count; ++i) kovFree(strings[i]);
  kovFree(strings);
}

int digitCount(int64_t v, int base) {
  kovAssert(base > 1);
  // A negative number starts at 2 to count its sign: -255 in base 16 gives 3, for "-ff".
  int digits = v < 0 ? 2 : 1;
  // Work on the magnitude as unsigned so that the most negative value is safe.
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  while (magnitude >= static_cast<uint64_t>(base)) {
    magnitude /= static_cast<uint64_t>(base);
    ++digits;
  }
  return digits;
}

char digitChar(int i) {
  kovAssert(i <= 35);
  kovAssert(i >= 0);
  return static_cast<char>(i < 10 ? '0' + i : 'a' + (i - 10));
}

// Capital letters are not digits here, so parseInt64 reads "FF" in base 16 as 0.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

// Fills the block from its end, which works only because digitCount gives the exact length. For
// -42 that is 3: '2' goes to index 2, '4' to index 1, and index 0 is left for the sign.
char* formatInt64(int64_t v, int base) {
  kovAssert(base <= 35 && base > 1);
  int length = digitCount(v, base);
  char* text = static_cast<char*>(kovAlloc(length + 1));
  text[length] = '\0';
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  int i = length - 1;
  // The test comes last so that 0 still writes one digit.
  do {
    text[i--] = digitChar(static_cast<int>(magnitude % static_cast<uint64_t>(base)));
    magnitude /= static_cast<uint64_t>(base);
  } while (magnitude != 0);
  if (v < 0) text[0] = '-';
  return text;
}

bool readDecimal(const char* text, int64_t* value) {
  kovAssert(text != nullptr && value != nullptr);
  return readDecimal(text, textLength(text), value);
}

// Takes digits only, no sign or blanks, and leaves *value alone when it returns false.
bool readDecimal(const char* digits, int length, int64_t* value) {
  kovAssert(digits != nullptr && value != nullptr);
  if (length <= 0) return false;
  int64_t total = 0;
  for (int i = 0; i < length; i++) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    int digit = digits[i] - '0';
    // Tests before multiplying, so total never overflows. With total at 922337203685477580, a
    // digit of 7 gives INT64_MAX and passes, while 8 lowers the bound to 922337203685477579 and is
    // refused.
    if (total > (INT64_MAX - digit) / 10) return false;
    total = total * 10 + digit;
  }
  *value = total;
  return true;
}

// A stray byte, a leading '+' included, makes the whole result 0, which the caller cannot tell
// from a stored "0". Numbers too large wrap instead of failing; readDecimal is the one that
// reports both cases.
int64_t parseInt64(const char* s, int base) {
  kovAssert(s != NULL);
  kovAssert(base > 1);
  bool negative = *s == '-';
  if (negative) ++s;
  // Unsigned arithmetic wraps in 64 bits without undefined behaviour.
  uint64_t value = 0;
  for (; *s; ++s) {
    int digit = digitValue(*s);
    if (digit < 0 || digit >= base) return 0;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  if (negative) value = 0 - value;
  return static_cast<int64_t>(value);
}

// " -2.5kg" gives -2.5 with *end at "kg"; *end equal to s means that no number was read.
// from_chars ignores the locale, so the decimal sign is a point everywhere, but it skips no blanks
// and takes no plus sign, hence the steps before it.
double parseLeadingDouble(const char* s, const char** end) {
  kovAssert(s != NULL && end != NULL);
  const char* at = s;
  while (isSpace(*at)) ++at;
  bool negative = *at == '-';
  if (*at == '-' || *at == '+') ++at;
  // from_chars leaves this untouched when the number is out of range, so the starting 0 becomes
  // the result.
  double value = 0;
  // from_chars takes a minus sign of its own; one sign is all there may be.
  if (*at == '-' || *at == '+') {
    *end = s;
    return 0;
  }
  std::from_chars_result read = std::from_chars(at, at + strlen(at), value);
  // A value out of a double's range is read over, as 0.
  if (read.ec != std::errc() && read.ec != std::errc::result_out_of_range) {
    *end = s;
    return 0;
  }
  *end = read.ptr;
  return negative ? -value : value;
}

char* reverseString(const char* s) {
  kovAssert(s != NULL);
  int length = textLength(s);
  char* reversed = static_cast<char*>(kovAlloc(length + 1));
  for (int i = 0; i < length; ++i) reversed[i] = s[length - 1 - i];
  reversed[length] = '\0';
  return reversed;
}

// max itself is never returned: (0, 6) gives 0 to 5. The sequence is the same in every run unless
// seedRandomSource has been called.
int randomInRange(int min, int max) {
  kovAssert(min < max);
  // Widened first, because the distance between two ints may not fit an int.
  int64_t span = static_cast<int64_t>(max) - min;
  return static_cast<int>(min + random() % span);
}

void seedRandomSource() {
  unsigned seed = 0;
  // GRND_NONBLOCK makes the call fail rather than wait while the system has not gathered enough
  // entropy.
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
    // Without entropy yet, the time and the process still tell runs apart.
    perror("getrandom");
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) perror("clock_gettime");
    seed = static_cast<unsigned>(now.tv_nsec) ^ static_cast<unsigned>(now.tv_sec) ^
           (static_cast<unsigned>(getpid()) << 16);
  }
  srandom(seed);
}

char* formatBytes(int64_t n) {
  if (n < 0) vxLog(vxLogLevel::warning, "Negative byte size encoutered.");
  // Converted before the sign is changed, since the most negative int64_t has no positive
  // counterpart.
  double value = n < 0 ? -static_cast<double>(n) : static_cast<double>(n);
  int i = 0;
  // 1536 becomes "1.50 KB" and 500 stays "500.00 Bytes". Rounding follows the choice of unit, so
  // 1048575 reads "1024.00 KB".
  while (value >= 1024) {
    value /= 1024;
    ++i;
    kovAssert(i < 8 && i >= 0);
  }
  return formatWithUnit(n < 0 ? -value : value, kSizeUnits[i]);
}

char* formatByteRate(double bps) {
  kovAssert(bps >= 0);
  return formatRate(bps, kByteRateUnits);
}

char* formatBitRate(double bps) {
  kovAssert(bps >= 0);
  // bps counts bytes; the factor turns them into bits before the unit is chosen, so 1000 gives
  // "7.81 Kbps".
  return formatRate(bps * 8, kBitRateUnits);
}

// 3725 gives "1:02:05", and 100, the first value shown in figures, gives "0:01:40".
char* formatDuration(int64_t seconds) {
  kovAssert(seconds >= 0);
  if (seconds < 50) return copyString("Under a minute");
  if (seconds < 100) return copyString("About a minute");
  int64_t hours = seconds / 3600;
  // Only the hours are capped; minutes and seconds run on. The cap keeps the cast to int in range
  // and the text within its 16 bytes.
  if (hours >= 1000) hours = 999;
  int minutes = static_cast<int>((seconds / 60) % 60);
  int secs = static_cast<int>(seconds % 60);
  char text[16];
  snprintf(text, sizeof text, "%i:%02i:%02i", static_cast<int>(hours), minutes, secs);
  return copyString(text);
}

int64_t nowSeconds() {
  struct timeval now;
  if (gettimeofday(&now, nullptr) != 0) {
    vxLog(vxLogLevel::error, "Could not read the time of day");
    return 0;
  }
  return static_cast<int64_t>(now.tv_sec);
}

// Unaffected by changes to the system time, so it suits measuring intervals; its starting point is
// arbitrary and says nothing about the date.
int64_t monotonicMilliseconds() {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    vxLog(vxLogLevel::error, "Could not read the monotonic clock");
    return 0;
  }
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t nowMilliseconds() {
  struct timeval now;
  if (gettimeofday(&now, nullptr) != 0) {
    vxLog(vxLogLevel::error, "Could not read the time of day");
    return 0;
  }
  int64_t millis = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
  // Keeps the low 32 bits as a signed number, so the result can be negative and repeats every 2^32
  // milliseconds, about 49.7 days.
  return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(millis)));
}

// Swapping is its own inverse, so the same call converts to little-endian order and back.
uint32_t littleEndian32(uint32_t x) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap32(x);
#else
  return x;
#endif
}

uint16_t littleEndian16(uint16_t x) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap16(x);
#else
  return x;
#endif
}

// text needs room for length * 8 / 5 characters, rounded up, plus the NUL: 20 bytes take 33. No
// '=' padding is written.
void base32Encode(const unsigned char* bytes, int length, char* text) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  int out = 0;
  uint32_t buffer = 0;
  int bits = 0;
  for (int i = 0; i < length; i++) {
    // Bits already written drift out at the top. At most 4 are still pending here, so 12 are in
    // use at once, and the mask below hides the rest.
    buffer = (buffer << 8) | bytes[i];
    bits += 8;
    while (bits >= 5) {
      text[out++] = alphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  // Left-over bits are filled with zeros on the right: the single byte 0xFF gives 31 and then 28,
  // so "74".
  if (bits > 0) text[out++] = alphabet[(buffer << (5 - bits)) & 31];
  text[out] = '\0';
}
