/*
 * Checks the conversions between Qt strings and the program's single-byte strings, byte by byte: a
 * Latin-1 pair with a strict and a lossy form, and a Windows-1252 pair for hub text. Results come
 * back in a WinLatinBytes holder that compares like a C string and frees its block on destruction,
 * so ownership of that block is tested too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QtTestSupport.h"
#include "WinLatinStrings.h"
#include "kovAlloc.h"

TEST(WinLatinStrings, CoreBytesShowAsTheCharactersOfTheSameCode) {
  const char fromHub[] = {'C', 'a', 'f', static_cast<char>(0xE9), ' ', static_cast<char>(0xFF), 0};
  QString shown = stringWithWinLatinString(fromHub);
  EXPECT_EQ(shown, QString::fromUtf8("Café ÿ"));
  EXPECT_EQ(shown.at(3).unicode(), 0xE9);
}

TEST(WinLatinStrings, LatinTextRoundTripsThroughBothConversions) {
  QString typed = QString::fromUtf8("Zoë Ærø 100°");
  ASSERT_TRUE(canBeConvertedToWinLatinString(typed));
  WinLatinBytes strict = winLatinString(typed);
  WinLatinBytes lossy = lossyWinLatinString(typed);
  EXPECT_STREQ(strict, lossy);
  // Byte 2 is the third letter, ë; without the cast a signed char would give a negative number
  // instead of 0xEB.
  EXPECT_EQ(static_cast<unsigned char>(strict.get()[2]), 0xEB);
  EXPECT_EQ(stringWithWinLatinString(strict), typed);
}

TEST(WinLatinStrings, TypedCharactersOutsideLatin1BecomeOneSubstituteEach) {
  // A \x escape takes in every hex digit that follows it, so the literal with the letter b after
  // an escape has to be split there.
  struct Case {
    const char* utf8;
    const char* bytes;
  } cases[] = {
      {"na\xC3\xAF"
       "ve \xE2\x82\xAC",
       "na\xEFve ?"},                      // the euro sign is not Latin-1
      {"\xE6\x97\xA5\xE6\x9C\xAC", "??"},  // two CJK characters
      {"a\xF0\x9F\x98\x80"
       "b",
       "a?b"},  // one character, two UTF-16 units
      {"", ""},
  };
  for (const Case& c : cases) {
    QString typed = QString::fromUtf8(c.utf8);
    WinLatinBytes bytes = lossyWinLatinString(typed);
    EXPECT_STREQ(bytes, c.bytes) << c.utf8;
  }
  EXPECT_FALSE(canBeConvertedToWinLatinString(QString::fromUtf8("\xE2\x82\xAC")));
}

TEST(WinLatinStrings, AnEmbeddedNulCannotCutTheTextShort) {
  // QChar(0) counts as a character here but would end a C string, so it becomes a question mark:
  // five characters in, five bytes out.
  QString typed = QString("ab") + QChar(0) + QString("cd");
  WinLatinBytes bytes = lossyWinLatinString(typed);
  EXPECT_STREQ(bytes, "ab?cd");
}

TEST(WinLatinStrings, TheHolderReleasesItsBlockUnlessTakenOver) {
  long before = kovLiveBlockCount();
  {
    WinLatinBytes kept = lossyWinLatinString("temporary");
    EXPECT_EQ(kovLiveBlockCount(), before + 1);
    // Moving hands the block over and leaves null behind, so it is freed once.
    WinLatinBytes moved = std::move(kept);
    EXPECT_EQ(kept.get(), nullptr);
    EXPECT_STREQ(moved, "temporary");
  }
  EXPECT_EQ(kovLiveBlockCount(), before);
  char* taken = lossyWinLatinString("mine").release();
  EXPECT_STREQ(taken, "mine");
  // release() gave up ownership, so the block is freed by hand.
  kovFree(taken);
}

TEST(WinLatinStringsDeathTest, StrictConversionAndNullBytesAreInternalErrors) {
  EXPECT_ASSERTION(winLatinString(QString::fromUtf8("\xE2\x82\xAC")),
                   "\\[self canBeConvertedToWinLatinString\\] \\|\\| lose");
  EXPECT_ASSERTION(stringWithWinLatinString(nullptr), "str != NULL");
}

// Hub text is Windows-1252: 0x80..0x9F show as their printable characters
// and are typed back to the same bytes; the five undefined bytes keep their
// own code points, so every byte round-trips; Latin-1 is unchanged.
TEST(WinLatinStrings, HubTextShowsAndTypesAsWindows1252) {
  struct Case {
    const char* bytes;
    const char* shown;
  } cases[] = {
      {"\x80 5", "\xE2\x82\xAC 5"},
      {"\x93quoted\x94 \x85", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\xA6"},
      {"caf\xE9 \xFF", "caf\xC3\xA9 \xC3\xBF"},
      {"\x81\x9D", "\xC2\x81\xC2\x9D"},
  };
  for (const Case& c : cases) {
    QString shown = stringWithWindows1252(c.bytes);
    EXPECT_EQ(shown, QString::fromUtf8(c.shown)) << c.bytes;
    EXPECT_STREQ(lossyWindows1252(shown), c.bytes) << c.bytes;
  }
  std::string all;
  // Byte 0 is left out because it would end the C string.
  for (int c = 1; c < 256; c++) all += static_cast<char>(c);
  EXPECT_EQ(std::string(lossyWindows1252(stringWithWindows1252(all.c_str())).get()), all);
  // The CJK character, the two-unit character and the final NUL become one question mark each.
  QString typed = QString::fromUtf8("\xE6\x97\xA5 a\xF0\x9F\x98\x80") + QChar(0);
  EXPECT_STREQ(lossyWindows1252(typed), "? a??");
}
