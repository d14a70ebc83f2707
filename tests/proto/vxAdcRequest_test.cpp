/*
 * Checks the request class in both directions: wire text parsed into fields, and fields written
 * out as wire text. Two parameterised suites feed the parsing constructor, one with lines that
 * must give exact fields and one with lines that must be refused. The tests after them write
 * requests and parse the result again, so a change to the escapes has to be made in reader and
 * writer together. The last two cover the helpers for list paths and for decimal numbers. The
 * tests share no state beyond the constant hash, and each case builds its own request.
 */
#include "vxAdcRequest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kovAlloc.h"
#include "kovStrings.h"

namespace {

// The wire strings below spell this hash out again, so a change here has to be repeated in them.
const char kHash[] = "TTH/ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDE";

// One line that must parse, with the fields expected from it. The wire text is a C++ literal, so
// two backslashes in the source are one on the wire. Flags default to none, which lets most rows
// leave them out.
struct ReadCase {
  const char* wire;
  vxAdcRequest::Kind kind;
  std::string identifier;
  int64_t start;
  int64_t bytes;
  std::vector<std::string> flags = {};
};

class Reading : public testing::TestWithParam<ReadCase> {};

TEST_P(Reading, TakesTheFieldsAndResolvesTheEscapes) {
  const ReadCase& c = GetParam();
  vxAdcRequest request(c.wire);
  // Fatal on purpose: a refused request has an empty identifier and no flags, so the comparisons
  // below would only add noise.
  ASSERT_TRUE(request.isValid()) << c.wire;
  EXPECT_EQ(request.getKind(), c.kind);
  EXPECT_EQ(request.getIdentifier(), c.identifier);
  EXPECT_EQ(request.getStart(), c.start);
  EXPECT_EQ(request.getBytes(), c.bytes);
  // Collected into a vector so that one comparison covers the number of flags, their order and
  // their text.
  std::vector<std::string> flags;
  for (int i = 0; i < request.flagCount(); i++) flags.push_back(request.getFlag(i));
  EXPECT_EQ(flags, c.flags);
}

// Shows how a line is divided when the name holds raw spaces: in "file /a b 0 -1 ZL1 RE1" the
// flags end the line, 0 and -1 before them are start and bytes, and "/a b" is what remains. The
// row with INT64_MAX twice is valid, so a valid request does not promise that start plus bytes
// fits in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    WireForms, Reading,
    testing::Values(
        ReadCase{"file /Music/Live/a.mp3 0 -1", vxAdcRequest::File, "/Music/Live/a.mp3", 0, -1},
        ReadCase{"file files.xml.bz2 0 -1", vxAdcRequest::File, "files.xml.bz2", 0, -1},
        ReadCase{"file TTH/ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDE 20480 1000", vxAdcRequest::File,
                 kHash, 20480, 1000},
        // A space as backslash-space, as "\s" and raw; all three at once.
        ReadCase{"file /My\\ Music/a\\ b.mp3 100 2048", vxAdcRequest::File, "/My Music/a b.mp3",
                 100, 2048},
        ReadCase{"file /My\\sMusic/a\\sb.mp3 0 5", vxAdcRequest::File, "/My Music/a b.mp3", 0, 5},
        ReadCase{"file /My Music/a b.mp3 0 5", vxAdcRequest::File, "/My Music/a b.mp3", 0, 5},
        ReadCase{"file /a\\ b\\sc d 7 8", vxAdcRequest::File, "/a b c d", 7, 8},
        // Numbers inside a name with raw spaces: start and bytes are the
        // last two fields.
        ReadCase{"file /Live 1 2 3 4", vxAdcRequest::File, "/Live 1 2", 3, 4},
        ReadCase{"file /back\\\\slash\\nline 0 1", vxAdcRequest::File, "/back\\slash\nline", 0, 1},
        // An escaped backslash before a separator leaves the separator raw.
        ReadCase{"file /dir\\\\ 0 1", vxAdcRequest::File, "/dir\\", 0, 1},
        // An escape that means nothing keeps its bytes.
        ReadCase{"file /a\\xb 0 1", vxAdcRequest::File, "/a\\xb", 0, 1},
        ReadCase{"file /a 0 -1 ZL1", vxAdcRequest::File, "/a", 0, -1, {"ZL1"}},
        ReadCase{"file /a b 0 -1 ZL1 RE1", vxAdcRequest::File, "/a b", 0, -1, {"ZL1", "RE1"}},
        ReadCase{"tthl TTH/ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDE 0 -1", vxAdcRequest::Tthl, kHash,
                 0, -1},
        ReadCase{"list /Music/ 0 -1 RE1", vxAdcRequest::List, "/Music/", 0, -1, {"RE1"}},
        ReadCase{"file /a 9223372036854775807 9223372036854775807", vxAdcRequest::File, "/a",
                 INT64_MAX, INT64_MAX}));

class Refusing : public testing::TestWithParam<const char*> {};

// A refused request must still be readable: its identifier is an empty string, not null, and it
// has no flags.
TEST_P(Refusing, AnythingElse) {
  vxAdcRequest request(GetParam());
  EXPECT_FALSE(request.isValid()) << GetParam();
  EXPECT_STREQ(request.getIdentifier(), "");
  EXPECT_EQ(request.flagCount(), 0);
}

// Near misses of valid lines. "file 0 -1" has its numbers but no name, and "file  0 1" has an
// empty name between two spaces. A start of 9223372036854775808 is one past INT64_MAX. Two flags
// are accepted above, five are refused here.
INSTANTIATE_TEST_SUITE_P(Malformed, Refusing,
                         testing::Values("", "file", "file /a", "file /a 0", "file 0 -1",
                                         "file  0 1", "blob /a 0 1", "FILE /a 0 1", "file /a -2 5",
                                         "file /a 0 -2", "file /a +1 5", "file /a 0 +5",
                                         "file /a 0 1x", "file /a 0 zl1", "file /a 0x10 1",
                                         "file /a 0 1 ", "file /a 9223372036854775808 1",
                                         "file /a 0 99999999999999999999",
                                         "file /a 0 -1 ZL1 ZL1 ZL1 ZL1 ZL1", "file /a ZL1"));

TEST(vxAdcRequest, WritesEscapedPathsAndPlainHashes) {
  struct Case {
    vxAdcRequest::Kind kind;
    const char* identifier;
    int64_t start;
    int64_t bytes;
    const char* wire;
  };
  const Case cases[] = {
      {vxAdcRequest::File, "/Music/Live/a.mp3", 0, -1, "file /Music/Live/a.mp3 0 -1"},
      {vxAdcRequest::File, "/My Music/a\\b.mp3", 79520, -1, "file /My\\ Music/a\\\\b.mp3 79520 -1"},
      {vxAdcRequest::File, "/two\nlines", 0, 3, "file /two\\nlines 0 3"},
      {vxAdcRequest::File, kHash, 5, 10, "file TTH/ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDE 5 10"},
      {vxAdcRequest::File, "files.xml.bz2", 0, -1, "file files.xml.bz2 0 -1"},
      {vxAdcRequest::Tthl, kHash, 0, -1, "tthl TTH/ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDE 0 -1"},
  };
  for (const Case& c : cases) {
    vxAdcRequest request(c.kind, c.identifier, c.start, c.bytes);
    EXPECT_STREQ(request.toString(), c.wire);
    // What we write reads back as the same request.
    vxAdcRequest back(request.toString());
    ASSERT_TRUE(back.isValid()) << c.wire;
    EXPECT_STREQ(back.getIdentifier(), c.identifier);
    EXPECT_EQ(back.getStart(), c.start);
    EXPECT_EQ(back.getBytes(), c.bytes);
    // The first letter tells hashes from names only within this table: kHash begins with T, the
    // paths with a slash and the list name with f. A new row with a name in T would break the
    // check.
    EXPECT_EQ(back.isHashIdentifier(), c.identifier[0] == 'T');
  }
}

// A parsed request written again keeps its flags and normalises the escapes.
TEST(vxAdcRequest, RewritesAReadRequestInOurEscapes) {
  vxAdcRequest request("file /a\\sb c 0 -1 ZL1");
  // After reading, the identifier is "/a b c" and no longer shows how each space was escaped, so
  // both come out as backslash-space.
  EXPECT_STREQ(request.toString(), "file /a\\ b\\ c 0 -1 ZL1");
}

TEST(vxAdcRequest, ListPathsFromPlainPaths) {
  // The byte E9 in the plain path becomes C3 A9, its UTF-8 form. A hex escape in a literal takes
  // in every hex digit after it, so a letter from a to f straight after one would change the byte.
  const std::pair<const char*, const char*> cases[] = {
      {"Music\\Live\\a.mp3", "/Music/Live/a.mp3"},
      {"Share\\big.bin", "/Share/big.bin"},
      {"Musique \xE9t\xE9\\caf\xE9.txt", "/Musique \xC3\xA9t\xC3\xA9/caf\xC3\xA9.txt"},
      {"one", "/one"},
  };
  for (const auto& [plain, list] : cases) {
    char* path = xmlListPathOf(plain);
    // Not fatal, because an ASSERT would return before kovFree and leak the path.
    EXPECT_STREQ(path, list);
    kovFree(path);
  }
}

TEST(vxAdcRequest, DecimalsDetectOverflow) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // 18446744073709551626 is 2^64 + 10. It would wrap round to a harmless-looking 10, so a check
  // for a negative result alone would miss it.
  const Case cases[] = {{"0", true, 0},
                        {"007", true, 7},
                        {"9223372036854775807", true, INT64_MAX},
                        {"9223372036854775808", false, 0},
                        {"18446744073709551626", false, 0},
                        {"", false, 0},
                        {"-1", false, 0},
                        {" 1", false, 0},
                        {"1a", false, 0}};
  for (const Case& c : cases) {
    // A value no row expects: if it is still there after a refusal, readDecimal left the output
    // untouched.
    int64_t value = -99;
    EXPECT_EQ(readDecimal(c.text, static_cast<int>(strlen(c.text)), &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : -99) << c.text;
  }
}

}  // namespace
