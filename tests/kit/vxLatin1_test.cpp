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

}  // namespace
