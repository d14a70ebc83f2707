#include "vxLockToKey.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>
#include <set>
#include <string>

#include "ScratchFolder.h"
#include "kovAlloc.h"
#include "kovPreferences.h"
#include "vxSettingsKeys.h"

namespace {

std::string keyOf(const std::string& lock, int constant = vxHandshakeConstant) {
  char* key = lockToKey(lock.data(), static_cast<int>(lock.size()), constant);
  std::string result(key);
  kovFree(key);
  return result;
}

// keyToLock's result may hold NUL bytes; the caller says how many it expects.
std::string lockOf(const std::string& key, size_t expectedLength,
                   int constant = vxHandshakeConstant) {
  char* lock = keyToLock(key.c_str(), constant);
  std::string result(lock, expectedLength);
  kovFree(lock);
  return result;
}

std::string randomLetters(std::mt19937& random, int length) {
  std::uniform_int_distribution<int> letter('a', 'y');
  std::string s;
  for (int i = 0; i < length; ++i) s += static_cast<char>(letter(random));
  return s;
}

bool isLockLetter(char c) { return c >= 'a' && c <= 'y'; }

}  // namespace

// Worked out by hand: with c = 5, "a" XOR c is 0x64, whose swap is 0x46.
TEST(vxLockToKey, KnownKeys) {
  struct Case {
    std::string lock;
    int constant;
    std::string key;
  };
  const Case cases[] = {
      {"", 5, ""},
      {"abc", 5, "V0\x10"},
      {"abc", 260, "V0\x10"},  // reduced modulo 255
      {"ab", 5, "v0"},
      {"aa", 5, "F/%VXN000%/"},  // equal neighbours give a zero key byte
      {"ag", 5, "&/%VXN096%/"},  // 0x61 ^ 0x67 = 0x06, swapped 0x60
      {"a", 5, "/%VXN000%/"},    // a one-byte lock always folds to zero
      {"a", 0, "/%VXN000%/"},
      {std::string("\x61\xC2"), 5, "/%VXN124%/:"},  // first byte folds to "|"
      {std::string("\0\0", 2), 5, "P/%VXN000%/"},   // NUL bytes in the lock are read
      {std::string("\x50\x50"), 0, std::string("/%VXN005%/") + "/%VXN000%/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock + " / " + std::to_string(c.constant));
    EXPECT_EQ(keyOf(c.lock, c.constant), c.key);
    if (c.lock.size() >= 2) {
      EXPECT_EQ(lockOf(c.key, c.lock.size(), c.constant), c.lock);
    }
  }
}

TEST(vxLockToKey, EveryReservedByteIsEscapedAndComesBack) {
  // Choose each lock so that its second key byte is the reserved value r:
  // lock[1] = lock[0] ^ swap(r).
  for (int r : {0, 5, 36, 96, 124, 126}) {
    unsigned char swapped = static_cast<unsigned char>(((r << 4) | (r >> 4)) & 0xFF);
    std::string lock = {'k', static_cast<char>('k' ^ swapped), 'k'};
    std::string key = keyOf(lock);
    char escape[11];
    snprintf(escape, sizeof escape, "/%%VXN%03d%%/", r);
    SCOPED_TRACE(escape);
    EXPECT_NE(key.find(escape), std::string::npos);
    const std::string reserved("\0\x05$`|~", 6);
    for (char b : key) EXPECT_EQ(reserved.find(b), std::string::npos);
    EXPECT_EQ(lockOf(key, 3), lock);
  }
}

TEST(vxLockToKey, OnlyTheGivenLengthOfTheLockIsRead) {
  char* key = lockToKey("abcdef", 3, vxHandshakeConstant);
  EXPECT_STREQ(key, "V0\x10");
  kovFree(key);
}

TEST(vxLockToKey, RandomLetterLocksOfEveryLengthComeBack) {
  std::mt19937 random(3217);
  for (int length = 15; length <= 1023; ++length) {
    std::string lock = randomLetters(random, length);
    std::string key = keyOf(lock);
    ASSERT_GE(key.size(), lock.size());
    ASSERT_LE(key.size(), 10 * lock.size());
    ASSERT_EQ(lockOf(key, lock.size() + 1), lock + '\0') << "length " << length;
  }
}

TEST(vxLockToKey, AKeyDecodesOnlyWithItsOwnConstant) {
  std::mt19937 random(77);
  std::string lock = randomLetters(random, 60);
  std::string key = keyOf(lock, 5);
  EXPECT_EQ(lockOf(key, lock.size(), 5), lock);
  EXPECT_NE(lockOf(key, lock.size(), 6), lock);
  EXPECT_NE(lockOf(key, lock.size(), 0), lock);
}

// A text that only looks like an escape is taken character by character, so
// re-keying the decoded lock over the text's full length gives the text back.
TEST(vxLockToKey, EscapeLookalikesDecodeCharacterByCharacter) {
  const char* keys[] = {
      "/%VXN037%/",   // a number that is not reserved
      "/%VXN255%/",   //
      "/%VXN999%/",   // not a byte at all
      "/%VXN36%/xy",  // only two digits
      "/%VXN036%-",   // wrong closing
      "ab/%VXN00",    // cut short at the end of the key
      "ab/%VXN036%",  // one character short
      "/%vxn036%/",   // wrong case
  };
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    int length = static_cast<int>(strlen(key));
    char* lock = keyToLock(key, vxHandshakeConstant);
    char* again = lockToKey(lock, length, vxHandshakeConstant);
    EXPECT_STREQ(again, key);
    kovFree(again);
    kovFree(lock);
  }
}

TEST(vxLockToKey, EmptyKeyGivesEmptyLock) {
  char* lock = keyToLock("", vxHandshakeConstant);
  EXPECT_STREQ(lock, "");
  kovFree(lock);
}

TEST(vxLockToKey, RandomLocksAreLettersAToYOfTheAskedLength) {
  char* fixed = randomLock(15);
  ASSERT_EQ(strlen(fixed), 15u);
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(isLockLetter(fixed[i]));
  kovFree(fixed);

  std::set<size_t> lengths;
  std::set<char> letters;
  for (int draw = 0; draw < 3000; ++draw) {
    char* lock = randomLock(-1);
    size_t length = strlen(lock);
    lengths.insert(length);
    for (size_t i = 0; i < length; ++i) {
      ASSERT_TRUE(isLockLetter(lock[i])) << lock;
      letters.insert(lock[i]);
    }
    kovFree(lock);
  }
  EXPECT_EQ(*lengths.begin(), 45u);
  EXPECT_EQ(*lengths.rbegin(), 144u);
  EXPECT_EQ(lengths.size(), 100u);
  EXPECT_EQ(letters.size(), 25u);
}

TEST(vxLockToKey, ZeroLengthLockIsAProgrammingError) {
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);  // the report goes to standard output
        randomLock(0);
        fflush(stdout);
      },
      "size != 0");
}

TEST(vxLockToKey, EscapeLettersAreExactlyThreeCapitals) {
  struct Case {
    const char* text;
    const char* letters;
  };
  const Case cases[] = {
      {"ABC", "ABC"},
      {"XYZ", "XYZ"},
      {"VXN", "VXN"},
      {"abc", "VXN"},
      {"AB", "VXN"},
      {"ABCD", "VXN"},
      {"A1C", "VXN"},
      {"A C", "VXN"},
      {"", "VXN"},
      {nullptr, "VXN"},
      {"\xC4"
       "BC",
       "VXN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    EXPECT_STREQ(keyEscapeFrom(c.text).letters, c.letters);
  }
}

// "aa" keys to "F" and an escaped zero byte.
TEST(vxLockToKey, OtherEscapeLettersAreWrittenAndOnlyThoseAreRead) {
  vxKeyEscape abc = keyEscapeFrom("ABC");
  char* key = lockToKey("aa", 2, vxHandshakeConstant, abc);
  EXPECT_STREQ(key, "F/%ABC000%/");
  char* lock = keyToLock(key, vxHandshakeConstant, abc);
  EXPECT_STREQ(lock, "aa");
  kovFree(lock);
  // Under our own letters the escape is ten plain characters.
  lock = keyToLock(key, vxHandshakeConstant, defaultKeyEscape());
  EXPECT_STRNE(lock, "aa");
  kovFree(lock);
  kovFree(key);
}

// The two-argument forms follow the settings store at each call, so both
// handshakes pick up a change without being told.
TEST(vxLockToKey, TheConfiguredEscapeComesFromTheSettings) {
  ASSERT_EQ(vxPrefs, nullptr);
  EXPECT_STREQ(configuredKeyEscape().letters, "VXN");
  ScratchFolder folder("vxLockToKey_test");
  vxPrefs = new kovPreferences(folder.at("settings").c_str(), nullptr);
  struct Case {
    const char* setting;
    const char* key;
  };
  const Case cases[] = {{"ABC", "F/%ABC000%/"}, {"abc", "F/%VXN000%/"}, {"QRST", "F/%VXN000%/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    vxPrefs->setString(vxSettings::NetKeyEscape, c.setting);
    EXPECT_EQ(keyOf("aa"), c.key);
    EXPECT_EQ(lockOf(c.key, 2), "aa");
  }
  delete vxPrefs;
  vxPrefs = nullptr;
}
