#pragma once

#include <cstdint>

// Text and number helpers on NUL-terminated Latin-1 byte strings. Nothing
// here interprets bytes beyond ASCII. A function that returns text returns a
// new kovAlloc block that the caller releases with kovFree; a function that
// returns a position returns a pointer into its argument. Null arguments are
// programming errors and end the process through kovAssert.

// Copying, comparing and joining.
char* copyString(const char* s);
// A new text holding the n bytes at start (which may hold NULs); start may be
// null when n is 0.
char* copyRange(const char* start, int n);
bool streqv(const char* a, const char* b);
// C library semantics: compares at most n bytes and stops at a NUL.
bool streqvN(const char* a, const char* b, int n);
// FNV-1a over every byte: unlike a byte sum, it separates texts that are
// permutations of each other, as a hub's thousands of nicks often are.
uint32_t textHash(const char* s);
char* concat(const char* a, const char* b);
char* concat(const char* a, const char* b, const char* c);
char* concat(const char* a, const char* b, const char* c, const char* d);
char* concat(const char* a, const char* b, const char* c, const char* d, const char* e);
// In place; only "A" to "Z" change.
void toLowerASCII(char* s);
// True for the empty text.
bool isAllDigits(const char* s);
// Tab, line feed, vertical tab, carriage return and space; not form feed.
bool isSpace(char c);
void replaceChar(char* data, int length, char from, char to);

// Searching. A missing match gives null or -1.
const char* findByte(const char* data, char byte, int n);
int indexOfChar(const char* s, char c);
int indexOfString(const char* s, const char* find);
// Occurrences may overlap; find must not be empty.
const char* lastOccurrence(const char* s, const char* find);
const char* findCaseless(const char* s, const char* find);
// Counts overlapping occurrences; an empty find counts 0.
int countOccurrences(const char* s, const char* find);
int charCount(const char* s, char c);

inline char* findByte(char* data, char byte, int n) {
  return const_cast<char*>(findByte(static_cast<const char*>(data), byte, n));
}
inline char* lastOccurrence(char* s, const char* find) {
  return const_cast<char*>(lastOccurrence(static_cast<const char*>(s), find));
}
inline char* findCaseless(char* s, const char* find) {
  return const_cast<char*>(findCaseless(static_cast<const char*>(s), find));
}

// Extracting: each returns a new text, or null when the marker is absent.
char* copyBefore(const char* s, const char* find);
char* copyAfter(const char* s, const char* find);
char* copyBeforeLast(const char* s, const char* find);
char* copyAfterLast(const char* s, const char* find);
char* copyBeforeChar(const char* s, char c);
char* copyAfterChar(const char* s, char c);
// c must occur in s.
char* copyBeforeLastChar(const char* s, char c);
// From the last c (included) to the end; c must occur in s.
char* copyFromLastChar(const char* s, char c);
// The text between the first `after` and the first `before` that follows it.
char* between(const char* s, const char* after, const char* before);
// Between the first `after` and the last `before` after it.
char* betweenFirstLast(const char* s, const char* after, const char* before);
// Between the last `after` and the first `before` after it.
char* betweenLastFirst(const char* s, const char* after, const char* before);
// Between the last `after` that precedes the last `before`, and that `before`.
char* betweenLastLast(const char* s, const char* after, const char* before);

// Splitting.
// Returns 0 when *cursor is empty; otherwise stores in *out a new copy of the
// text up to the next separator (or of the whole rest), moves *cursor past
// that separator (or to the end) and returns 1.
int nextToken(char** out, const char** cursor, const char* separator);
inline int nextToken(char** out, char** cursor, const char* separator) {
  return nextToken(out, const_cast<const char**>(cursor), separator);
}
// A new array of new texts: the pieces between separators, empty ones
// included, always one more than there are separators. *count receives the
// number of pieces. Release with freeStrings.
char** splited(const char* s, const char* separator, int* count);
// Releases every text of an array and the array itself.
void freeStrings(char** strings, int count);

// Numbers.
// Characters of v in the base, one more for a minus sign; 0 has 1.
int digitCount(int64_t v, int base);
// "0" to "9", then "a" to "z" for 10 to 35.
char digitChar(int i);
// 0 to 35 for "0" to "9" and "a" to "z"; -1 for anything else.
int digitValue(char c);
// Lower-case letter digits, minus sign for negatives; base 2 to 35.
char* formatInt64(int64_t v, int base);
// 0 for any character that is not a digit below the base (spaces, "+",
// upper-case letters) and for the empty text; wraps in 64 bits.
int64_t parseInt64(const char* s, int base);
// The strict reader for decimal numbers that come from outside (a hub, a
// peer, a datagram): one or more ASCII digits and nothing else, no sign, no
// spaces, leading zeros allowed. True with the value stored; false, with
// *value untouched, for an empty text, any other byte, or a number above
// INT64_MAX.
bool readDecimal(const char* text, int64_t* value);
// The same over the first `length` bytes of a field inside a longer text.
bool readDecimal(const char* digits, int length, int64_t* value);
char* reverseString(const char* s);
// A value in [min, max) from the process-wide C library generator.
int randomInRange(int min, int max);
// Seeds that generator from the system's entropy, so that what it draws
// (peer locks, direction numbers) differs from run to run.
void seedRandomSource();
inline int clearBits(int a, int b) { return a & ~b; }

// The decimal number at the start of s, after any spaces and one optional
// sign, with a point for decimals whatever the C library's locale; *end
// receives the first byte not read, or s itself when no number starts
// there (the value is then 0). Reads "inf" and "nan" as strtod does; a
// number beyond a double's range reads as 0.
double parseLeadingDouble(const char* s, const char** end);

// RFC 4648 base32, upper case, no padding: the (length * 8 + 4) / 5
// characters of the bytes and a NUL, written into text.
void base32Encode(const unsigned char* bytes, int length, char* text);
inline constexpr int base32Length(int bytes) { return (bytes * 8 + 4) / 5; }

// Human-readable formats. Decimals always have a point, whatever the C
// library's locale.
// "%0.2f %s" with a unit from Bytes to EB: 1536 gives "1.50 KB".
char* formatBytes(int64_t n);
// bps bytes per second: "1024.00 B/sec", "1.00 KB/sec" ... up to TB/sec.
char* formatByteRate(double bps);
// bps bytes per second shown in bits: "1024.00 Bps", "1.56 Kbps" ... Tbps.
char* formatBitRate(double bps);
// "Under a minute", "About a minute", or "h:mm:ss" with hours capped at 999.
char* formatDuration(int64_t seconds);

// Time and byte order.
int64_t nowSeconds();
// Wraps at 32 bits: only subtract readings taken close together.
int64_t nowMilliseconds();
// Milliseconds of a clock that only goes forward (it does not follow changes
// of the time of day) and never wraps: for measuring elapsed time.
int64_t monotonicMilliseconds();
uint32_t littleEndian32(uint32_t x);
uint16_t littleEndian16(uint16_t x);
