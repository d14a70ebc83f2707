/*
 * Covers the client's lasting identity and the answer to a hub's password request, both of which
 * use Tiger hashes written as base32. An identity comes from given bytes or from a file that
 * loadOrCreate() reads, makes when absent, or replaces when damaged. The password tests compare an
 * answer with known text and with a hash computed here, and then go through the reasons for
 * refusing a nonce.
 */
#include "vxAdcIdentity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "LogCapture.h"
#include "ScratchFolder.h"
#include "TestFiles.h"
#include "vxAdcPassword.h"

namespace {

// Fills a hash with consecutive values, giving a repeatable private ID: from 0x20 the 24 bytes run
// up to 0x37.
vxTigerTree::Hash countingFrom(uint8_t first) {
  vxTigerTree::Hash bytes;
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

TEST(vxAdcIdentity, ClientIdIsTheTigerHashOfThePrivateId) {
  struct Case {
    uint8_t first;
    const char* pid;
    const char* cid;
  };
  const Case cases[] = {
      {0x00, "AAAQEAYEAUDAOCAJBIFQYDIOB4IBCEQTCQKRMFY", "W6AIUW3CLDF6OGHNVE4JPDDJ2P74IWRCF2O36TA"},
      {0x20, "EAQSEIZEEUTCOKBJFIVSYLJOF4YDCMRTGQ2TMNY", "GLBAVWOKIAG42OLV7ZKADVSHHVRPTBMZMN4TFJI"},
  };
  for (const Case& c : cases) {
    vxAdcIdentity identity(countingFrom(c.first));
    EXPECT_STREQ(identity.getPidText(), c.pid);
    EXPECT_STREQ(identity.getCidText(), c.cid);
    EXPECT_TRUE(vxAdcIdentity::cidMatchesPid(c.cid, c.pid));
  }
  EXPECT_FALSE(vxAdcIdentity::cidMatchesPid(cases[0].cid, cases[1].pid));
  // A private ID that is too short to decode counts as no match.
  EXPECT_FALSE(vxAdcIdentity::cidMatchesPid(cases[0].cid, "AAAQ"));
}

class vxAdcIdentityFile : public LogCaptureTest {
 protected:
  // Must stay declared before path, whose initializer calls folder.at(); members are initialized
  // in the order of declaration.
  ScratchFolder folder{"adcidentity"};
  std::string path = folder.at("data/VXPrivateID.dat");
};

TEST_F(vxAdcIdentityFile, MadeOnceAndKeptPrivately) {
  std::unique_ptr<vxAdcIdentity> first(vxAdcIdentity::loadOrCreate(path.c_str()));
  ASSERT_NE(first, nullptr);
  // The file holds the private ID itself, so its owner alone may read or write it.
  EXPECT_EQ(ScratchFolder::modeOf(path), 0600);
  EXPECT_EQ(readFile(path), std::string(first->getPidText()) + "\n");
  // The second call finds the file and must return the stored identity; a new one would change the
  // client ID.
  std::unique_ptr<vxAdcIdentity> again(vxAdcIdentity::loadOrCreate(path.c_str()));
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->getCidText(), first->getCidText());
  // Another data folder, another identity.
  std::unique_ptr<vxAdcIdentity> other(
      vxAdcIdentity::loadOrCreate(folder.at("other/VXPrivateID.dat").c_str()));
  ASSERT_NE(other, nullptr);
  EXPECT_STRNE(other->getPidText(), first->getPidText());
}

TEST_F(vxAdcIdentityFile, ADamagedFileIsSetAsideNotLost) {
  // In order: an empty file, text that is not base32, an ID one character short, and one of full
  // length with a wrong ending. 39 characters carry 195 bits for 192 bits of hash, so the last
  // three must be zero: Y is 11000, but Z is 11001.
  for (const char* damaged : {"", "not base32 at all\n", "AAAQEAYEAUDAOCAJBIFQYDIOB4IBCEQTCQKRMF\n",
                              "AAAQEAYEAUDAOCAJBIFQYDIOB4IBCEQTCQKRMFZ\n"}) {
    ASSERT_TRUE(writeFile(path, damaged));
    std::unique_ptr<vxAdcIdentity> identity(vxAdcIdentity::loadOrCreate(path.c_str()));
    ASSERT_NE(identity, nullptr);
    // The set-aside copy has the damaged bytes unchanged, and in later rounds it replaces the copy
    // from the round before.
    EXPECT_EQ(readFile(path + ".damaged"), damaged);
    EXPECT_EQ(readFile(path), std::string(identity->getPidText()) + "\n");
    EXPECT_NE(log().find("damaged"), std::string::npos);
  }
}

TEST(vxAdcPassword, AnswersWithTigerOfPasswordAndNonceBytes) {
  char answer[base32HashLength + 1];
  // 24 bytes of 0xA5, the nonce a hub should send.
  ASSERT_TRUE(adcPasswordAnswer("hunter2", "UWD8USTYWYV3HFRJZSJ5TAPALQI0CHMCJFA5BNB",
                                vxNonceRule::anyLength, answer));
  EXPECT_STREQ(answer, "WRW5TNXQQGJADWJGKPSW7FEXDT3FE2UTDR4DAPA");
  // A nonce of exactly 24 bytes meets the strict rule, and the rule has no influence on the answer
  // itself.
  ASSERT_TRUE(adcPasswordAnswer("hunter2", "UWD8USTYWYV3HFRJZSJ5TAPALQI0CHMCJFA5BNB",
                                vxNonceRule::atLeast24Bytes, answer));
  EXPECT_STREQ(answer, "WRW5TNXQQGJADWJGKPSW7FEXDT3FE2UTDR4DAPA");
}

// A 24-character nonce, as in the rules' own example, is 15 bytes: answered
// by default, refused under the strict reading.
TEST(vxAdcPassword, ShortNoncesFollowTheChosenReading) {
  const char shortNonce[] = "UWS2LJNFUWS2LJNFUWS2LJNF";
  char answer[base32HashLength + 1];
  vxPasswordAnswerError error;
  ASSERT_TRUE(adcPasswordAnswer("hunter2", shortNonce, vxNonceRule::anyLength, answer, &error));
  // The hash input is the 7 password bytes followed directly by the 15 decoded nonce bytes, with
  // no separator or terminator between them.
  uint8_t input[7 + 15];
  memcpy(input, "hunter2", 7);
  memset(input + 7, 0xA5, 15);
  char expected[base32HashLength + 1];
  base32FromHash(tigerHash(input, sizeof input), expected);
  EXPECT_STREQ(answer, expected);
  EXPECT_FALSE(
      adcPasswordAnswer("hunter2", shortNonce, vxNonceRule::atLeast24Bytes, answer, &error));
  EXPECT_EQ(error, vxPasswordAnswerError::shortNonce);
  // The buffer still held the answer from the first call; a refusal empties it, so an old answer
  // cannot be sent by mistake.
  EXPECT_STREQ(answer, "");
}

TEST(vxAdcPassword, RefusesNoncesOutOfShape) {
  struct Case {
    std::string nonce;
    vxPasswordAnswerError error;
  };
  // Lower case, the digit 1 and padding with = are not accepted as base32 here. The final J is
  // 01001, which leaves a one among the three spare bits where the valid nonce's I, 01000, leaves
  // zeros.
  const Case cases[] = {
      {"", vxPasswordAnswerError::emptyNonce},
      {"uwo1kuzmskh2ilqrbhv0mexa", vxPasswordAnswerError::badNonce},
      {"UWF4ZQRQ6GC5QVGO", vxPasswordAnswerError::badNonce},
      {"UWS2LJNFUWS2LJNF====", vxPasswordAnswerError::badNonce},
      // Bits past the last byte must be zero; "A" alone carries no byte.
      {"UWM2JDHDDFK4EUODJIE5MTNQIEZ1KOAZPYP2JIK", vxPasswordAnswerError::badNonce},
      {"A", vxPasswordAnswerError::badNonce},
      {std::string(2000, 'A'), vxPasswordAnswerError::longNonce},
  };
  for (const Case& c : cases) {
    char answer[base32HashLength + 1];
    vxPasswordAnswerError error = vxPasswordAnswerError::none;
    EXPECT_FALSE(adcPasswordAnswer("pw", c.nonce.c_str(), vxNonceRule::anyLength, answer, &error))
        << c.nonce;
    EXPECT_EQ(error, c.error) << c.nonce;
  }
}

}  // namespace
