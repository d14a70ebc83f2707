/*
 * Pins the behaviour of the string, number and clock helpers, mostly through tables of inputs and
 * expected texts run by a single loop. Helpers that build a text hand it to the caller, so their
 * results pass through take(), which copies and frees them. It also turns null into "<null>",
 * which keeps "marker missing" apart from "empty piece". Two tests capture standard output to hold
 * or check a warning, and the last one runs misuse in child processes and matches the condition
 * named in the report.
 */
#include "kovStrings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "DecimalCommaLocale.h"
#include "kovAlloc.h"

namespace {

// Takes ownership of a returned text and gives it back as a std::string, or
// "<null>" for a null result.
std::string take(char* text) {
  // Building a std::string from null is undefined, so null is mapped first. An expected "<null>"
  // in the tables below therefore means a null result, not that text.
  if (text == nullptr) return "<null>";
  // The copy has to be made before the free, because the bytes are gone afterwards.
  std::string copy(text);
  kovFree(text);
  return copy;
}

// Runs in the death-test child: the assertion report goes to standard output,
// which the matcher cannot see, so it is sent to standard error first.
void reportOnStderr() { dup2(2, 1); }

}  // namespace

TEST(kovStrings, CopyCompareAndJoin) {
  EXPECT_EQ(take(copyString("")), "");
  // A byte above 0x7f is negative where char is signed, and it must still come through unchanged.
  EXPECT_EQ(take(copyString("abc\xe9")), "abc\xe9");
  EXPECT_TRUE(streqv("abc", "abc"));
  EXPECT_FALSE(streqv("abc", "abd"));
  EXPECT_FALSE(streqv("abc", "ab"));
  // The limit counts bytes: with 3 the differing X and Y at index 3 are not reached, with 4 they
  // are.
  EXPECT_TRUE(streqvN("abcX", "abcY", 3));
  EXPECT_FALSE(streqvN("abcX", "abcY", 4));
  EXPECT_TRUE(streqvN("ab", "ab", 10));  // stops at the NUL
  // The shorter text's NUL is compared with 'c' at index 2, so a prefix is not equal even though
  // the limit of 10 lies past both ends.
  EXPECT_FALSE(streqvN("ab", "abc", 10));
  EXPECT_EQ(take(concat("a", "")), "a");
  EXPECT_EQ(take(concat("a", "b", "c")), "abc");
  EXPECT_EQ(take(concat("a", "b", "c", "d")), "abcd");
  EXPECT_EQ(take(concat("$Key ", "x", "|", "", "y")), "$Key x|y");
}

TEST(kovStrings, ByteClassesAndInPlaceEdits) {
  // '@' (0x40) and '[' (0x5b) sit just outside 'A'..'Z', so a range wrong by one at either end
  // would change them to '`' or '{'.
  char text[] = "AbZ[@\xc9z9";
  toLowerASCII(text);
  EXPECT_STREQ(text, "abz[@\xc9z9");  // Latin-1 letters and neighbours of A-Z untouched

  // Empty text counts as all digits, so a caller that needs a number has to check for emptiness
  // itself.
  EXPECT_TRUE(isAllDigits(""));
  EXPECT_TRUE(isAllDigits("0123456789"));
  EXPECT_FALSE(isAllDigits("12 "));
  EXPECT_FALSE(isAllDigits("-1"));

  for (int c : {9, 10, 11, 13, 32}) EXPECT_TRUE(isSpace(static_cast<char>(c))) << c;
  // Form feed (12) is not a space here, although the C library's isspace accepts it. Neither is
  // the Latin-1 no-break space 0xa0.
  for (int c : {0, 8, 12, 14, 31, 33, 0xa0}) EXPECT_FALSE(isSpace(static_cast<char>(c))) << c;

  char data[] = "a|b|c|d";
  replaceChar(data, 4, '|', '$');  // only the first four bytes
  EXPECT_STREQ(data, "a$b$c|d");
}

TEST(kovStrings, Searching) {
  // The array holds a, b, NUL, c, d, so the length has to be passed in; strlen would stop at 2.
  const char* data = "ab\0cd";
  EXPECT_EQ(findByte(data, 'c', 5), data + 3);  // looks past a NUL
  // A length of 3 covers indexes 0 to 2, and 'c' is at index 3.
  EXPECT_EQ(findByte(data, 'c', 3), nullptr);
  EXPECT_EQ(findByte(data, 'a', 0), nullptr);

  EXPECT_EQ(indexOfChar("hello", 'l'), 2);
  EXPECT_EQ(indexOfChar("hello", 'z'), -1);
  // "$MyNick" fills indexes 0 to 6 and the space is 7, so the match starts at 8.
  EXPECT_EQ(indexOfString("$MyNick x|", "x|"), 8);
  EXPECT_EQ(indexOfString("abc", "abcd"), -1);

  const char* aaa = "aaa";
  // "aa" matches at 0 and at 1. The later one counts although it overlaps the first.
  EXPECT_EQ(lastOccurrence(aaa, "aa"), aaa + 1);
  EXPECT_EQ(lastOccurrence(aaa, "b"), nullptr);
  const char* path = "a\\b\\c";
  EXPECT_EQ(lastOccurrence(path, "\\"), path + 3);

  const char* text = "The Hub IS here";
  EXPECT_EQ(findCaseless(text, "is"), text + 8);
  EXPECT_EQ(findCaseless(text, "HUB"), text + 4);
  // "Hub" is followed by a space, so the fourth letter fails and a partial match is not reported.
  EXPECT_EQ(findCaseless(text, "hubs"), nullptr);

  // Overlapping matches count: "aa" starts at 0, 1 and 2. The search moves on by one byte after a
  // hit, not by the length of the searched text.
  EXPECT_EQ(countOccurrences("aaaa", "aa"), 3);
  EXPECT_EQ(countOccurrences("a|b|c", "|"), 2);
  EXPECT_EQ(countOccurrences("abc", "x"), 0);
  // An empty search text gives 0 instead of matching at each position.
  EXPECT_EQ(countOccurrences("abc", ""), 0);
  EXPECT_EQ(charCount("a|b||", '|'), 3);
  EXPECT_EQ(charCount("", '|'), 0);
}

TEST(kovStrings, ExtractingAroundMarkers) {
  struct Case {
    const char* name;
    // One signature shared by the four functions lets a single table drive them. Each returned
    // text belongs to the caller.
    char* (*extract)(const char*, const char*);
    const char* s;
    const char* find;
    const char* expected;
  };
  // A marker at the edge gives an empty text, a missing marker gives null. The plain forms cut at
  // the first marker and the "Last" forms at the last one, overlaps included: in "xaaa" the last
  // "aa" starts at index 2, leaving "xa".
  const Case cases[] = {
      {"copyBefore", copyBefore, "key=value=x", "=", "key"},
      {"copyBefore at start", copyBefore, "=x", "=", ""},
      {"copyBefore missing", copyBefore, "key", "=", "<null>"},
      {"copyAfter", copyAfter, "key=value=x", "=", "value=x"},
      {"copyAfter at end", copyAfter, "key=", "=", ""},
      {"copyAfter missing", copyAfter, "key", "=", "<null>"},
      {"copyBeforeLast", copyBeforeLast, "a\\b\\c", "\\", "a\\b"},
      {"copyBeforeLast overlapping", copyBeforeLast, "xaaa", "aa", "xa"},
      {"copyBeforeLast missing", copyBeforeLast, "abc", "\\", "<null>"},
      {"copyAfterLast", copyAfterLast, "a\\b\\c", "\\", "c"},
      {"copyAfterLast missing", copyAfterLast, "abc", "\\", "<null>"},
  };
  for (const Case& c : cases) EXPECT_EQ(take(c.extract(c.s, c.find)), c.expected) << c.name;

  EXPECT_EQ(take(copyBeforeChar("nick$rest", '$')), "nick");
  EXPECT_EQ(take(copyBeforeChar("nick", '$')), "<null>");
  // Only the first '$' splits the text; the second one stays in the result.
  EXPECT_EQ(take(copyAfterChar("nick$rest$x", '$')), "rest$x");
  EXPECT_EQ(take(copyAfterChar("nick", '$')), "<null>");
  EXPECT_EQ(take(copyBeforeLastChar("/a/b/c.txt", '/')), "/a/b");
  // Unlike the other helpers here, this one keeps the character it cuts at.
  EXPECT_EQ(take(copyFromLastChar("song.mp3.part", '.')), ".part");
}

TEST(kovStrings, BetweenMarkers) {
  struct Case {
    const char* name;
    // In the case names, "after" is the marker the piece follows, here "<", and "before" is the
    // marker it precedes, here ">". They are passed in that order.
    char* (*extract)(const char*, const char*, const char*);
    const char* s;
    const char* expected;
  };
  // Markers "<" and ">" throughout.
  const Case cases[] = {
      {"between", between, "x<a>b<c>y", "a"},
      {"between empty", between, "<>", ""},
      {"between before only ahead of after", between, ">x<y", "<null>"},
      {"between no after", between, "a>b", "<null>"},
      {"betweenFirstLast", betweenFirstLast, "x<a>b<c>y", "a>b<c"},
      {"betweenFirstLast no before after it", betweenFirstLast, ">x<y", "<null>"},
      {"betweenLastFirst", betweenLastFirst, "x<a>b<c>y>", "c"},
      {"betweenLastFirst no before after it", betweenLastFirst, "<a><b", "<null>"},
      {"betweenLastLast", betweenLastLast, "x<a>b<c>y", "c"},
      {"betweenLastLast skips an after past the last before", betweenLastLast, "<a><b>c<", "b"},
      {"betweenLastLast after only past before", betweenLastLast, "a>b<c", "<null>"},
      {"betweenLastLast no before", betweenLastLast, "<a", "<null>"},
  };
  // In "x<a>b<c>y" the markers "<" are at 1 and 5 and ">" at 3 and 7. Taking first "<" and the
  // next ">" gives "a", first "<" and last ">" gives "a>b<c", last "<" and the next ">" gives "c".
  // betweenLastLast fixes the last ">" first and then looks back: in "<a><b>c<" that is index 5,
  // so the "<" at 7 is passed over for the one at 3, giving "b".
  for (const Case& c : cases) EXPECT_EQ(take(c.extract(c.s, "<", ">")), c.expected) << c.name;

  // Markers may be longer than one byte; the piece starts after the whole opening marker.
  EXPECT_EQ(take(between("$Lock abc Pk=x|", "$Lock ", " Pk=")), "abc");
}

TEST(kovStrings, NextTokenWalksTheText) {
  const char* cursor = "a  b$$c";
  char* token = nullptr;
  std::vector<std::string> tokens;
  // Each successful call stores a new text in token and moves cursor past the separator. The loop
  // has to free the token before the next call overwrites the only pointer to it.
  while (nextToken(&token, &cursor, " ")) {
    tokens.push_back(token);
    kovFree(token);
  }
  // Two spaces in a row enclose an empty token, so runs of separators are not merged.
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "", "b$$c"}));
  EXPECT_EQ(*cursor, '\0');

  const char* empty = "";
  token = nullptr;
  // At the end of the text the call returns 0 and leaves token as it was, so token is meaningful
  // only after a nonzero return.
  EXPECT_EQ(nextToken(&token, &empty, "|"), 0);
  EXPECT_EQ(token, nullptr);

  const char* pair = "one\r\ntwo";
  // The separator is matched as a whole, and the cursor skips both of its bytes. The check is
  // fatal because token would be null below if the call had failed.
  ASSERT_EQ(nextToken(&token, &pair, "\r\n"), 1);
  EXPECT_EQ(take(token), "one");
  EXPECT_STREQ(pair, "two");
}

TEST(kovStrings, SplitedKeepsEmptyPieces) {
  struct Case {
    const char* s;
    const char* separator;
    std::vector<std::string> pieces;
  };
  // A text with n separators gives n + 1 pieces: "||" gives three empty ones, and "" gives one,
  // where nextToken reports no token at all. In "a\r\r\nb" the first "\r" stays in its piece
  // because only the full "\r\n" separates.
  const Case cases[] = {
      {"a|b|", "|", {"a", "b", ""}},
      {"|a|b", "|", {"", "a", "b"}},
      {"||", "|", {"", "", ""}},
      {"", "|", {""}},
      {"abc", "|", {"abc"}},
      {"$Hello x|$Quit y|", "|", {"$Hello x", "$Quit y", ""}},
      {"a\r\nb\r\n\r\n", "\r\n", {"a", "b", "", ""}},
      {"a\r\r\nb", "\r\n", {"a\r", "b"}},
      {"dir/sub/file", "/", {"dir", "sub", "file"}},
  };
  for (const Case& c : cases) {
    int count = -1;
    char** pieces = splited(c.s, c.separator, &count);
    // The pieces are copied first, since freeStrings releases the array together with its texts
    // and needs the same count.
    std::vector<std::string> got(pieces, pieces + count);
    EXPECT_EQ(got, c.pieces) << '"' << c.s << '"';
    freeStrings(pieces, count);
  }
}

TEST(kovStrings, DigitsAndBases) {
  EXPECT_EQ(digitCount(0, 10), 1);
  EXPECT_EQ(digitCount(9, 10), 1);
  EXPECT_EQ(digitCount(10, 10), 2);
  // The minus sign is counted as well: two digits and a sign make 3.
  EXPECT_EQ(digitCount(-10, 10), 3);
  EXPECT_EQ(digitCount(255, 16), 2);
  EXPECT_EQ(digitCount(256, 16), 3);
  // The magnitude is 2^63, a one followed by 63 zeros in base 2: 64 digits plus the sign. It does
  // not fit int64_t, so plain negation could not produce it.
  EXPECT_EQ(digitCount(INT64_MIN, 2), 65);
  EXPECT_EQ(digitChar(0), '0');
  EXPECT_EQ(digitChar(9), '9');
  EXPECT_EQ(digitChar(10), 'a');
  EXPECT_EQ(digitChar(35), 'z');
  EXPECT_EQ(digitValue('7'), 7);
  EXPECT_EQ(digitValue('z'), 35);
  // '/' and ':' flank the digits, '`' and '{' flank the lower-case letters. Capitals are no digits
  // either, which matches parseInt64 giving 0 for "FF" in base 16.
  for (char c : {'A', 'Z', ' ', '-', '+', '/', ':', '`', '{'}) EXPECT_EQ(digitValue(c), -1) << c;
}

TEST(kovStrings, FormatInt64) {
  struct Case {
    int64_t v;
    int base;
    const char* text;
  };
  // Digits past 9 start at 'a', so 34 is 'a' + 24, "y", the highest digit base 35 can need. A
  // negative value is written as a sign and its magnitude in any base, not as two's complement.
  const Case cases[] = {
      {0, 10, "0"},
      {0, 2, "0"},
      {255, 16, "ff"},
      {255, 2, "11111111"},
      {-255, 16, "-ff"},
      {34, 35, "y"},
      {1234567890123LL, 10, "1234567890123"},
      {INT64_MAX, 10, "9223372036854775807"},
      {INT64_MIN, 10, "-9223372036854775808"},
      {INT64_MIN, 16, "-8000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(take(formatInt64(c.v, c.base)), c.text) << c.v;
  for (int base = 2; base <= 35; ++base) EXPECT_EQ(take(formatInt64(-1, base)), "-1") << base;
}

TEST(kovStrings, ParseInt64) {
  struct Case {
    const char* s;
    int base;
    int64_t value;
  };
  // One unusable character makes the whole result 0, so a caller cannot tell a bad text from "0".
  // Too large a value wraps modulo 2^64: 18446744073709551617 is 2^64 + 1 and reads as 1.
  // readDecimal is the one that reports both.
  const Case cases[] = {
      {"", 10, 0},
      {"-", 10, 0},
      {"0", 10, 0},
      {"42", 10, 42},
      {"-42", 10, -42},
      {"12 ", 10, 0},
      {" 12", 10, 0},
      {"+12", 10, 0},
      {"--1", 10, 0},
      {"ff", 16, 255},
      {"FF", 16, 0},
      {"19", 8, 0},
      {"101", 2, 5},
      {"9223372036854775807", 10, INT64_MAX},
      {"-9223372036854775808", 10, INT64_MIN},
      {"18446744073709551617", 10, 1},  // wraps
  };
  for (const Case& c : cases) EXPECT_EQ(parseInt64(c.s, c.base), c.value) << '"' << c.s << '"';

  // Whatever formatInt64 writes must read back as the same value, including INT64_MIN, whose base
  // 2 text is 65 characters long.
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{123456789}, INT64_MIN, INT64_MAX})
    for (int base : {2, 10, 16, 35}) {
      char* text = formatInt64(v, base);
      EXPECT_EQ(parseInt64(text, base), v) << text;
      kovFree(text);
    }
}

// The reader of numbers from outside: digits only, and a value past 64 bits
// is refused, never wrapped.
TEST(kovStrings, ReadDecimalIsStrict) {
  struct Case {
    const char* text;
    bool accepted;
    int64_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"007", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"18446744073709551617", false, 0},
      {"12345678901234567890123456", false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"12k", false, 0},
      {"1.5", false, 0},
      {"abc", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects -42, so finding it afterwards shows that a refused text leaves the output
    // variable untouched.
    int64_t value = -42;
    EXPECT_EQ(readDecimal(c.text, &value), c.accepted);
    EXPECT_EQ(value, c.accepted ? c.value : -42);
  }
}

TEST(kovStrings, SmallNumberHelpers) {
  EXPECT_EQ(take(reverseString("")), "");
  // The expected text is split in two because a hex escape takes as many hex digits as follow, and
  // c, b and a are all hex digits.
  EXPECT_EQ(take(reverseString("abc\xff")),
            "\xff"
            "cba");
  // 11111 without the bits of 00101 is 11010, which is 0x1a.
  EXPECT_EQ(clearBits(0x1f, 0x05), 0x1a);
  EXPECT_EQ(clearBits(0x10, 0x01), 0x10);

  bool seen[3] = {false, false, false};
  for (int i = 0; i < 1000; ++i) {
    int r = randomInRange(-1, 2);
    // The lower bound is included and the upper one is not. These checks are fatal because r + 1
    // is used as an index into three elements just below.
    ASSERT_GE(r, -1);
    ASSERT_LT(r, 2);
    seen[r + 1] = true;
  }
  // With an even draw, the chance that 1000 tries miss one of three values is negligible.
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
  EXPECT_EQ(randomInRange(7, 8), 7);

  EXPECT_EQ(littleEndian32(0x04030201u) & 0xff, 0x01u);  // this host is little-endian
  EXPECT_EQ(littleEndian16(0x0201u), 0x0201u);
}

TEST(kovStrings, FormatBytes) {
  struct Case {
    int64_t n;
    const char* text;
  };
  // The unit is picked from the unrounded size, stepping up at exactly 1024. So 1048575 is still
  // KB, and 1023.999 then prints as 1024.00.
  const Case cases[] = {
      {0, "0.00 Bytes"},        {1023, "1023.00 Bytes"},         {1024, "1.00 KB"},
      {1536, "1.50 KB"},        {1024 * 1024 - 1, "1024.00 KB"},  // rounds up, stays in KB
      {1024 * 1024, "1.00 MB"}, {5LL << 30, "5.00 GB"},          {3LL << 40, "3.00 TB"},
      {1LL << 50, "1.00 PB"},   {INT64_MAX, "8.00 EB"},
  };
  for (const Case& c : cases) {
    std::string text = take(formatBytes(c.n));
    EXPECT_EQ(text, c.text) << c.n;
    EXPECT_LE(text.size(), 14u);
  }
}

TEST(kovStrings, FormatBytesWarnsAboutNegativeSizes) {
  // The warning is printed to standard output, so it is captured around the call. The unit follows
  // the magnitude: -2048 becomes -2.00 KB.
  testing::internal::CaptureStdout();
  std::string text = take(formatBytes(-2048));
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(text, "-2.00 KB");
  EXPECT_EQ(log, "Negative byte size encoutered.\n");

  testing::internal::CaptureStdout();
  EXPECT_EQ(take(formatBytes(-1023)), "-1023.00 Bytes");  // the longest text, 14 bytes
  // This call warns too. Reading the capture discards that text and ends it, as googletest allows
  // one capture of standard output at a time.
  testing::internal::GetCapturedStdout();
}

TEST(kovStrings, FormatRates) {
  struct Case {
    double bps;
    const char* bytes;
    const char* bits;
  };
  // Rates step up only above 1024, unlike formatBytes: 1024 stays "1024.00 B/sec" while 1025 is
  // 1.00 KB/sec. Bits are eight times the bytes before the unit is chosen, so 200 becomes 1600 /
  // 1024 = 1.56 Kbps. Tera is the last unit, and larger rates just grow more digits.
  const Case cases[] = {
      {0, "0.00 B/sec", "0.00 Bps"},
      {128, "128.00 B/sec", "1024.00 Bps"},
      {200, "200.00 B/sec", "1.56 Kbps"},
      {1024, "1024.00 B/sec", "8.00 Kbps"},
      {1025, "1.00 KB/sec", "8.01 Kbps"},
      {1.5 * 1024 * 1024, "1.50 MB/sec", "12.00 Mbps"},
      // Beyond 128 MiB/s, where the rate used to end the process.
      {128.0 * 1024 * 1024, "128.00 MB/sec", "1024.00 Mbps"},
      {10.0 * 1024 * 1024 * 1024, "10.00 GB/sec", "80.00 Gbps"},
      {3.0 * 1024 * 1024 * 1024 * 1024, "3.00 TB/sec", "24.00 Tbps"},
      {5000.0 * 1024 * 1024 * 1024 * 1024, "5000.00 TB/sec", "40000.00 Tbps"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(take(formatByteRate(c.bps)), c.bytes) << c.bps;
    EXPECT_EQ(take(formatBitRate(c.bps)), c.bits) << c.bps;
  }
  // About 288 digits precede the point here, so the result cannot be assumed short. Only the
  // seven-character unit is compared.
  std::string huge = take(formatByteRate(1e300));
  EXPECT_EQ(huge.substr(huge.size() - 7), " TB/sec");
}

TEST(kovStrings, FormatsKeepTheirDecimalPointUnderADecimalCommaLocale) {
  DecimalCommaLocale german;
  // The locale may not be available on the host, in which case there is nothing to check.
  if (!german.active()) GTEST_SKIP() << german.whyNot();
  EXPECT_EQ(take(formatBytes(1536)), "1.50 KB");
  EXPECT_EQ(take(formatBytes(10485760)), "10.00 MB");
  EXPECT_EQ(take(formatByteRate(1.5 * 1024 * 1024)), "1.50 MB/sec");
  EXPECT_EQ(take(formatBitRate(200)), "1.56 Kbps");
  const char* end = nullptr;
  // strtod under such a locale would stop at the point, giving 1 and leaving ".5 mb".
  EXPECT_EQ(parseLeadingDouble("1.5 mb", &end), 1.5);
  EXPECT_STREQ(end, " mb");
}

TEST(kovStrings, ParseLeadingDouble) {
  struct Case {
    const char* text;
    double value;
    int used;  // bytes read, 0 when no number starts the text
  };
  // The bytes used include leading spaces and the sign, so "  +2" uses 4. "1e999" overflows to 0
  // yet uses all 5 bytes: the end pointer, not the value, tells whether a number was there.
  const Case cases[] = {
      {"1.5 mb", 1.5, 3}, {"  +2", 2, 4},  {"-0.25x", -0.25, 5}, {".5", 0.5, 2},
      {"1,5", 1, 1},      {"7e2", 700, 3}, {"abc", 0, 0},        {"", 0, 0},
      {"- 1", 0, 0},      {"+-1", 0, 0},   {"1e999", 0, 5},
  };
  for (const Case& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(parseLeadingDouble(c.text, &end), c.value) << c.text;
    EXPECT_EQ(end - c.text, c.used) << c.text;
  }
  const char* end = nullptr;
  // Infinity and NaN are accepted, so a caller that needs a finite value has to test for it. NaN
  // is unequal to itself, hence isnan in place of a comparison.
  EXPECT_TRUE(std::isinf(parseLeadingDouble("inf", &end)));
  EXPECT_TRUE(std::isnan(parseLeadingDouble("nan", &end)));
}

TEST(kovStrings, FormatDuration) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  // Words are used below 100 seconds, with the change at 50. Hours stop at 999 while minutes and
  // seconds carry on: 3600061 is 1000 hours, 1 minute and 1 second and prints as 999:01:01.
  const Case cases[] = {
      {0, "Under a minute"},
      {49, "Under a minute"},
      {50, "About a minute"},
      {99, "About a minute"},
      {100, "0:01:40"},
      {3599, "0:59:59"},
      {3600, "1:00:00"},
      {3661, "1:01:01"},
      {999 * 3600 + 59 * 60 + 59, "999:59:59"},
      {3600000, "999:00:00"},
      {3600000 + 61, "999:01:01"},
      {INT64_MAX, "999:30:07"},
  };
  for (const Case& c : cases) EXPECT_EQ(take(formatDuration(c.seconds)), c.text) << c.seconds;
}

TEST(kovStrings, ClockReadings) {
  int64_t before = nowSeconds();
  EXPECT_GT(before, 1600000000);  // after 2020
  int64_t a = nowMilliseconds();
  usleep(20000);
  int64_t b = nowMilliseconds();
  // The lower bound leaves slack below the 20 ms sleep, and the upper one allows for a busy
  // machine.
  EXPECT_GE(b - a, 15);
  EXPECT_LT(b - a, 5000);
  // A reading has to fit 32 bits, so it cannot be the plain count of milliseconds since 1970,
  // which is far beyond that.
  EXPECT_GE(a, INT32_MIN);
  EXPECT_LE(a, INT32_MAX);
}

// googletest runs suites whose name ends in DeathTest before the others.
TEST(kovStringsDeathTest, ProgrammingErrorsNameTheirCondition) {
  // The comma operator redirects output first and then makes the failing call, both in the child.
  // The outer parentheses keep the macro from splitting the statement at its commas.
  EXPECT_DEATH((reportOnStderr(), copyString(nullptr)), "s != NULL");
  EXPECT_DEATH((reportOnStderr(), findByte("abc", 'a', -1)), "n >= 0");
  EXPECT_DEATH((reportOnStderr(), indexOfString("abc", nullptr)), "s != NULL && c != NULL");
  // An empty search text is a programming error here, while countOccurrences answers it with 0.
  // The expected text is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH((reportOnStderr(), lastOccurrence("abc", "")),
               "in != NULL && find != NULL && strlen\\(find\\)");
  // The character must be present for this helper, whereas copyBeforeChar returns null when it is
  // missing.
  EXPECT_DEATH((reportOnStderr(), copyBeforeLastChar("abc", '/')), "t != NULL");
  EXPECT_DEATH((reportOnStderr(), between("abc", nullptr, ">")),
               "\\(s != NULL\\) && \\(after != NULL\\) && \\(before != NULL\\)");
  EXPECT_DEATH((reportOnStderr(), betweenLastLast(nullptr, "<", ">")),
               "s != NULL && after != NULL && before != NULL");
  EXPECT_DEATH((reportOnStderr(), digitCount(5, 1)), "base > 1");
  EXPECT_DEATH((reportOnStderr(), digitChar(36)), "i <= 35");
  // digitChar goes up to 35, but bases stop at 35, whose highest digit is 34.
  EXPECT_DEATH((reportOnStderr(), formatInt64(1, 36)), "base <= 35 && base > 1");
  EXPECT_DEATH((reportOnStderr(), randomInRange(3, 3)), "min < max");
  EXPECT_DEATH((reportOnStderr(), formatDuration(-1)), "seconds >= 0");
  EXPECT_DEATH((reportOnStderr(), formatByteRate(-1)), "bps >= 0");
}
