#include "vxLatin1.h"

#include <gtest/gtest.h>

#include <string>

#include "kovAlloc.h"

namespace {

std::string toLatin1(const char* utf8, bool* exact) {
  char* text = latin1FromUtf8(utf8, exact);
  std::string result = text;
  kovFree(text);
  return result;
}

TEST(vxLatin1Test, Utf8BecomesLatin1WithSubstitutesAndPassThrough) {
  struct Case {
    const char* utf8;
    const char* latin1;
    bool exact;
  };
  const Case cases[] = {
      {"plain", "plain", true},
      {"caf\xC3\xA9 \xC3\xBF", "caf\xE9 \xFF", true},
      {"\xE2\x82\xAC 5", "? 5", false},    // beyond Latin-1
      {"\xF0\x9F\x98\x80!", "?!", false},  // four bytes, one substitute
      {"caf\xE9", "caf\xE9", false},       // already Latin-1: kept
      {"\xC0\xA9", "\xC0\xA9", false},     // overlong: not UTF-8
      {"\xC3", "\xC3", false},             // cut short
      {"", "", true},
  };
  for (const Case& c : cases) {
    bool exact = !c.exact;
    EXPECT_EQ(toLatin1(c.utf8, &exact), c.latin1) << c.utf8;
    EXPECT_EQ(exact, c.exact) << c.utf8;
  }
}

TEST(vxLatin1Test, Latin1RoundTripsThroughUtf8) {
  std::string all;
  for (int c = 1; c < 256; c++) all += static_cast<char>(c);
  char* utf8 = utf8FromLatin1(all.c_str());
  bool exact = false;
  EXPECT_EQ(toLatin1(utf8, &exact), all);
  EXPECT_TRUE(exact);
  kovFree(utf8);
}

TEST(vxLatin1Test, OnlyNamesWithCharactersBeyondLatin1AreUnrepresentable) {
  EXPECT_TRUE(isLatin1Representable("bob.vxlst"));
  EXPECT_TRUE(isLatin1Representable("caf\xC3\xA9.ucl"));
  EXPECT_TRUE(isLatin1Representable("caf\xE9.ucl"));
  EXPECT_FALSE(isLatin1Representable("\xE2\x82\xAC.ucl"));
}

std::string owned(char* text) {
  std::string result = text;
  kovFree(text);
  return result;
}

TEST(vxLatin1Test, Windows1252BytesBecomeTheirUtf8Characters) {
  struct Case {
    const char* bytes;
    const char* utf8;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"Gr\xFC\xDF"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},                                                                 // Latin-1 as before
      {"\x80", "\xE2\x82\xAC"},                                              // the euro sign
      {"\x9F\x8A", "\xC5\xB8\xC5\xA0"},                                      // Y diaeresis, S caron
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // undefined
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(owned(utf8FromWindows1252(c.bytes)), c.utf8) << c.bytes;
}

TEST(vxLatin1Test, Utf8BecomesWindows1252WithOneSubstitutePerLoss) {
  struct Case {
    const char* utf8;
    const char* bytes;
  };
  const Case cases[] = {
      {"<bob> Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC|",
       "<bob> Gr\xFC\xDF"
       "e \x80|"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "??"},  // CJK: one "?" per character
      {"\xF0\x9F\x98\x80!", "?!"},         // beyond the basic plane
      {"caf\xE9 ok", "caf? ok"},           // a stray Latin-1 byte
      {"\xC0\xA9", "??"},                  // overlong
      {"\xE2\x82", "??"},                  // cut short at the end
      {"\xE2\x82x", "??x"},                // cut short before ASCII
      {"\xFF\xFE", "??"},                  // never valid
      {"\xC2\x81", "\x81"},                // an undefined byte's own code point
  };
  for (const Case& c : cases) EXPECT_EQ(owned(windows1252FromUtf8(c.utf8)), c.bytes) << c.utf8;
}

TEST(vxLatin1Test, EveryWindows1252ByteRoundTripsThroughUtf8) {
  std::string all;
  for (int c = 1; c < 256; c++) all += static_cast<char>(c);
  char* utf8 = utf8FromWindows1252(all.c_str());
  EXPECT_EQ(owned(windows1252FromUtf8(utf8)), all);
  kovFree(utf8);
  for (int c = 0; c < 256; c++) {
    EXPECT_EQ(windows1252Byte(windows1252CodePoint(static_cast<unsigned char>(c))), c) << c;
  }
  EXPECT_EQ(windows1252Byte(0x4E2D), -1);
  EXPECT_EQ(windows1252Byte(0x0100), -1);
  EXPECT_TRUE(isAscii("$Hello bob|"));
  EXPECT_FALSE(isAscii("caf\xE9"));
  EXPECT_FALSE(isAscii("\x80"));
}

TEST(vxLatin1Test, EncodingNamesAreReadInAnyCase) {
  struct Case {
    const char* name;
    bool known;
    vxTextEncoding encoding;
  };
  const Case cases[] = {
      {"utf-8", true, vxTextEncoding::utf8},
      {"UTF-8", true, vxTextEncoding::utf8},
      {"Windows-1252", true, vxTextEncoding::windows1252},
      {"CP1252", true, vxTextEncoding::windows1252},
      {"Auto", true, vxTextEncoding::automatic},
      {"utf8", false, vxTextEncoding::windows1252},
      {"latin-1", false, vxTextEncoding::windows1252},
      {"", false, vxTextEncoding::windows1252},
  };
  for (const Case& c : cases) {
    vxTextEncoding read = vxTextEncoding::windows1252;
    EXPECT_EQ(readTextEncoding(c.name, &read), c.known) << c.name;
    EXPECT_EQ(read, c.encoding) << c.name;
  }
  vxTextEncoding back = vxTextEncoding::windows1252;
  EXPECT_TRUE(readTextEncoding(textEncodingName(vxTextEncoding::utf8), &back));
  EXPECT_EQ(back, vxTextEncoding::utf8);
}

TEST(vxLatin1Test, ValidUtf8IsToldFromOtherBytes) {
  EXPECT_TRUE(isValidUtf8("plain"));
  EXPECT_TRUE(isValidUtf8("\xC3\xA4\xC3\xB6 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_FALSE(isValidUtf8("\xE4\xF6"));          // Windows-1252 letters
  EXPECT_FALSE(isValidUtf8("\xC3"));              // cut short
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(isValidUtf8("ok \xC3\xA4 \x80"));  // a stray continuation byte
}

}  // namespace
