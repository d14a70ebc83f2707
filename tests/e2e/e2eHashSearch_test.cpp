// Searching by content hash with vexlin-cli through the test hub, answered
// by two hand-driven clients: the results of one hash become one file with
// several sources, and the download asks its first source for the file by
// hash.
#include "RawClient.h"
#include "e2eKit.h"
#include "kovAlloc.h"
#include "vxLockToKey.h"

namespace e2e {
namespace {

const std::string kHash = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFA";
const std::string kOtherHash = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

class HashSearchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    ASSERT_TRUE(hub.start());
    // Active, so that the download has the source connect to alice.
    ASSERT_TRUE(alice.start("alice"));
    ASSERT_TRUE(alice.command("set active on", "set active"));
    ASSERT_TRUE(alice.connectTo(hub));
    ASSERT_NO_FATAL_FAILURE(logInRaw(carol, "carol"));
    ASSERT_TRUE(alice.expect("join carol"));
    ASSERT_NO_FATAL_FAILURE(logInRaw(dave, "dave"));
    ASSERT_TRUE(alice.expect("join dave"));
  }

  // A hand-driven client logged in as nick.
  void logInRaw(RawClient& raw, const std::string& nick) {
    ASSERT_TRUE(raw.logInToHub(hub.port(), nick));
  }

  std::string hubPart(const std::string& hash) const {
    return "TTH:" + hash + " (" + hub.address() + ")";
  }

  // A "$SR" to alice through the hub; the hub field is a hash part or a
  // hub name and address.
  static bool answer(RawClient& raw, const std::string& nick, const std::string& path,
                     const std::string& slots, const std::string& hubField) {
    return raw.send("$SR " + nick + " " + path + "\x05" + "4000 " + slots + "\x05" + hubField +
                    "\x05" + "alice|");
  }

  ScratchFolder scratch;
  Hub hub;
  Peer alice{scratch.path() / "alice"};
  RawClient carol;
  RawClient dave;
};

TEST_F(HashSearchTest, AHashThatIsNotOneIsRefusedBeforeAnythingIsSent) {
  struct Case {
    std::string command;
    std::string error;
  };
  const Case cases[] = {
      {"search -tth", "error usage: search -tth HASH"},
      {"search -tth " + kHash + " more", "error usage: search -tth HASH"},
      {"search -tth " + kHash.substr(1),
       "error not a content hash (39 base32 letters A-Z 2-7): " + kHash.substr(1)},
      {"search -tth " + kHash.substr(1) + "1",
       "error not a content hash (39 base32 letters A-Z 2-7): " + kHash.substr(1) + "1"},
      {"search -kind audio -tth " + kHash, "error -tth takes a hash alone: search -tth HASH"},
  };
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(alice.command(c.command, "error ", &line)) << c.command;
    EXPECT_EQ(line, c.error) << c.command;
  }
  std::string command;
  EXPECT_FALSE(carol.waitFor("$Search ", command, 500)) << command;
}

// A hash in any letter case searches for the hash; every answer with it is
// one file, its sources listed once each, and "get" asks the first source
// for the file by its hash.
TEST_F(HashSearchTest, ResultsOfOneHashAreOneFileFetchedByHashFromItsFirstSource) {
  std::string line;
  ASSERT_TRUE(alice.command("search -tth " + lowerCase(kHash), "searching ", &line));
  EXPECT_EQ(line, "searching TTH:" + kHash + " on 1 hub");
  std::string command;
  ASSERT_TRUE(carol.waitFor("$Search ", command, kWaitMs));
  EXPECT_NE(command.find(" F?T?0?9?TTH:" + kHash + "|"), std::string::npos) << command;

  ASSERT_TRUE(answer(carol, "carol", "Music\\song.mp3", "2/3", hubPart(kHash)));
  ASSERT_TRUE(alice.expect("result 1 ", &line));
  EXPECT_EQ(line, "result 1 carol Music\\song.mp3 4000 2/3 " + hubPart(kHash));
  ASSERT_TRUE(answer(dave, "dave", "Other\\copy of song.mp3", "1/5", hubPart(kHash)));
  ASSERT_TRUE(alice.expect("source 1 ", &line));
  EXPECT_EQ(line, "source 1 dave 1/5 " + hubPart(kHash));
  // The same user again adds no source; another hash is another search's.
  ASSERT_TRUE(answer(carol, "carol", "Copies\\song.mp3", "2/3", hubPart(kHash)));
  ASSERT_TRUE(answer(carol, "carol", "Music\\other.mp3", "2/3", hubPart(kOtherHash)));
  ASSERT_TRUE(carol.send("<carol> answered|"));
  ASSERT_TRUE(alice.expect("chat carol answered"));
  EXPECT_EQ(alice.listing("results", "results "),
            (std::vector<std::string>{
                "result 1 carol Music\\song.mp3 4000 2/3 " + hubPart(kHash),
                "sources 1 2",
                "source 1 dave 1/5 " + hubPart(kHash),
                "results 1",
            }));

  ASSERT_TRUE(alice.command("get 1", "queued carol Music\\song.mp3"));
  ASSERT_TRUE(carol.waitFor("$ConnectToMe carol ", command, kWaitMs));
  int port = std::stoi(command.substr(command.rfind(':') + 1));
  RawClient upload;
  ASSERT_TRUE(upload.connect(port));
  ASSERT_TRUE(upload.waitFor("$Lock ", command));
  std::string lock = command.substr(6, command.find(" Pk=") - 6);
  ASSERT_TRUE(upload.send("$MyNick carol|$Lock EXTENDEDPROTOCOLabcdefghijklmnopqrstuvwxy Pk=x|"));
  ASSERT_TRUE(upload.waitFor("$Key ", command));
  char* key = lockToKey(lock.c_str(), static_cast<int>(lock.size()), vxHandshakeConstant);
  ASSERT_TRUE(
      upload.send("$Supports ADCGet TTHL TTHF|$Direction Upload 1|$Key " + std::string(key) + "|"));
  kovFree(key);
  // A peer with leaves is asked for them first, by the same hash.
  ASSERT_TRUE(upload.waitFor("$ADCGET ", command, kWaitMs));
  EXPECT_EQ(command, "$ADCGET tthl TTH/" + kHash + " 0 -1|");
}

// Grouping is by hash whatever the search: a word search lists a hashed
// file once with its sources, and results without a hash as they come.
TEST_F(HashSearchTest, AWordSearchGroupsHashedResultsAndListsTheOthersApart) {
  ASSERT_TRUE(alice.command("search song", "searching song on 1 hub"));
  std::string command;
  ASSERT_TRUE(dave.waitFor("$Search ", command, kWaitMs));
  const std::string plainHub = "Loop Hub (" + hub.address() + ")";
  ASSERT_TRUE(answer(carol, "carol", "Music\\song.mp3", "2/3", hubPart(kHash)));
  ASSERT_TRUE(alice.expect("result 1 carol"));
  ASSERT_TRUE(answer(dave, "dave", "Music\\song.mp3", "1/5", plainHub));
  ASSERT_TRUE(alice.expect("result 2 dave"));
  ASSERT_TRUE(answer(dave, "dave", "Other\\song.mp3", "1/5", hubPart(kHash)));
  ASSERT_TRUE(alice.expect("source 1 dave"));
  EXPECT_EQ(alice.listing("results", "results "),
            (std::vector<std::string>{
                "result 1 carol Music\\song.mp3 4000 2/3 " + hubPart(kHash),
                "sources 1 2",
                "source 1 dave 1/5 " + hubPart(kHash),
                "result 2 dave Music\\song.mp3 4000 1/5 " + plainHub,
                "results 2",
            }));
}

}  // namespace
}  // namespace e2e
