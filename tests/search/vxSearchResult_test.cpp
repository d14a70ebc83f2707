// Reading a received "$SR" into its typed fields, and refusing the ones
// whose fields cannot be used.
#include "vxSearchResult.h"

#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "vxMessage.h"
#include "vxUnusableResultLog.h"

namespace {

// 39 base32 letters carry 195 bits and the hash has 192, so the last three bits have to be zero.
// The final "Q" is 16, binary 10000, and fits; the "R" used further down is 17, binary 10001, and
// does not.
const std::string kHash = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";

// Puts the fields in the order of a "$SR" line, with defaults that parse, so a test names just the
// fields it is about. The caller owns the message.
vxMessage* resultMessage(const std::string& size, const std::string& slots,
                         const std::string& hub = "Loop Hub (127.0.0.1:4111)",
                         const std::string& path = "Share\\Music\\a b.mp3",
                         const std::string& nick = "bob") {
  const char* args[] = {nick.c_str(), path.c_str(), size.c_str(), slots.c_str(), hub.c_str()};
  return new vxMessage(vxMessage::SearchResult, 5, args);
}

TEST(vxSearchResult, ReadsEveryFieldOfAFileAFolderAndAHashResult) {
  std::unique_ptr<vxMessage> file(resultMessage("1572864", "2/3"));
  // One result object takes all three parses, so values from the file must not show through later:
  // its size of 1572864 has to become 0 for the folder.
  vxSearchResult result;
  ASSERT_TRUE(vxSearchResult::parse(file.get(), &result));
  EXPECT_EQ(result.nick(), "bob");
  EXPECT_EQ(result.path(), "Share\\Music\\a b.mp3");
  EXPECT_EQ(result.name(), "a b.mp3");
  EXPECT_EQ(result.folder(), "Share\\Music");
  EXPECT_FALSE(result.isFolder());
  EXPECT_EQ(result.size(), 1572864);
  EXPECT_EQ(result.freeSlots(), 2);
  EXPECT_EQ(result.totalSlots(), 3);
  EXPECT_EQ(result.slotsText(), "2/3");
  EXPECT_EQ(result.hubField(), "Loop Hub (127.0.0.1:4111)");
  EXPECT_EQ(result.hubName(), "Loop Hub");
  EXPECT_EQ(result.hubAddress(), "127.0.0.1:4111");
  EXPECT_FALSE(result.hasHash());
  EXPECT_EQ(result.hashText(), "");

  // The empty size makes this a folder. Its path has no backslash, so the whole path is the name
  // and the parent folder is empty. A hub field without an address in brackets is kept whole as
  // the hub's name. "0/0" slots are accepted.
  std::unique_ptr<vxMessage> folder(resultMessage("", "0/0", "Odd hub part", "Pictures"));
  ASSERT_TRUE(vxSearchResult::parse(folder.get(), &result));
  EXPECT_TRUE(result.isFolder());
  EXPECT_EQ(result.size(), 0);
  EXPECT_EQ(result.name(), "Pictures");
  EXPECT_EQ(result.folder(), "");
  EXPECT_EQ(result.hubName(), "Odd hub part");
  EXPECT_EQ(result.hubAddress(), "");

  std::unique_ptr<vxMessage> hashed(resultMessage("0", "0/1", "TTH:" + kHash + " (10.0.0.1:411)"));
  ASSERT_TRUE(vxSearchResult::parse(hashed.get(), &result));
  EXPECT_TRUE(result.hasHash());
  EXPECT_EQ(result.hashText(), kHash);
  vxTigerTree::Hash expected;
  ASSERT_TRUE(hashFromBase32(kHash.c_str(), &expected));
  EXPECT_EQ(result.hash(), expected);
  // The hash stands where the hub's name would be, so there is no name to report, but the address
  // is still read.
  EXPECT_EQ(result.hubName(), "");
  EXPECT_EQ(result.hubAddress(), "10.0.0.1:411");
}

// Each row spoils one field and leaves the others usable, so a refusal points to that field. Slots
// need two numbers with the free ones not above the total, which rules out "3/2"; the ten-digit
// pair is refused although its numbers are equal, so their size is limited too.
TEST(vxSearchResult, RefusesUnusableFieldsAndKeepsTheResultAsItWas) {
  struct Case {
    std::string size;
    std::string slots;
    std::string hub;
    std::string path;
    std::string nick;
  };
  const std::string hub = "Hub (1.2.3.4:411)";
  const Case cases[] = {
      {"12x", "1/2", hub, "a.mp3", "bob"},
      {"-4", "1/2", hub, "a.mp3", "bob"},
      // Past 64 bits.
      {"18446744073709551616", "1/2", hub, "a.mp3", "bob"},
      {"12", "3", hub, "a.mp3", "bob"},
      {"12", "1/", hub, "a.mp3", "bob"},
      {"12", "/2", hub, "a.mp3", "bob"},
      {"12", "3/2", hub, "a.mp3", "bob"},
      {"12", "1/2/3", hub, "a.mp3", "bob"},
      {"12", "1234567890/1234567890", hub, "a.mp3", "bob"},
      {"12", "1/2", "TTH:" + kHash.substr(1) + " (1.2.3.4:411)", "a.mp3", "bob"},
      // 39 letters whose last carries bits past the hash.
      {"12", "1/2", "TTH:" + kHash.substr(0, 38) + "R (1.2.3.4:411)", "a.mp3", "bob"},
      {"12", "1/2", hub, "", "bob"},
      {"12", "1/2", hub, "a.mp3", ""},
  };
  // Fills the result with size 7, a value no row uses. If a failed parse wrote part of its fields
  // before giving up, the checks in the loop would show it.
  std::unique_ptr<vxMessage> good(resultMessage("7", "1/1"));
  vxSearchResult kept;
  ASSERT_TRUE(vxSearchResult::parse(good.get(), &kept));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size + " " + c.slots + " " + c.hub + " " + c.path + " " + c.nick);
    std::unique_ptr<vxMessage> message(resultMessage(c.size, c.slots, c.hub, c.path, c.nick));
    EXPECT_FALSE(vxSearchResult::parse(message.get(), &kept));
    EXPECT_EQ(kept.size(), 7);
    EXPECT_EQ(kept.nick(), "bob");
  }
  // A message of another type and a null message are answered with false as well.
  vxMessage other("$Hello bob|");
  EXPECT_FALSE(vxSearchResult::parse(&other, &kept));
  EXPECT_FALSE(vxSearchResult::parse(nullptr, &kept));
}

// Moves on by one character after each find, so overlapping places count: "aa" is found twice in
// "aaa".
size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

class vxSearchResultLogTest : public LogCaptureTest {};

// A flood of unusable results (anyone may send them over UDP) writes a
// bounded number of lines, not one each; usable ones pass untouched.
TEST_F(vxSearchResultLogTest, ReadLogsABoundedNumberOfUnusableResults) {
  // Thirty results more than the log takes in a minute, so the limit is reached whatever its value
  // is.
  const int flood = vxUnusableResultLog::kLinesPerMinute + 30;
  for (int i = 0; i < flood; i++) {
    // The running number makes each bad size different, "1x0", "1x1" and so on, so the last check
    // can tell that the first result was logged, with its full text.
    std::unique_ptr<vxMessage> bad(resultMessage("1x" + std::to_string(i), "1/1"));
    vxSearchResult result;
    EXPECT_FALSE(vxSearchResult::read(bad.get(), &result));
  }
  // Read after the flood, when the log's allowance is used up: the limit holds back lines in the
  // log, not the reading of results.
  std::unique_ptr<vxMessage> good(resultMessage("7", "1/1"));
  vxSearchResult result;
  EXPECT_TRUE(vxSearchResult::read(good.get(), &result));
  std::string logged = log();
  EXPECT_EQ(countOf(logged, "Bad search result: "),
            static_cast<size_t>(vxUnusableResultLog::kLinesPerMinute))
      << logged;
  EXPECT_NE(logged.find("Bad search result: $SR bob Share\\Music\\a b.mp3\x05"
                        "1x0 1/1\x05Loop Hub (127.0.0.1:4111)|\n"),
            std::string::npos)
      << logged;
}

}  // namespace
