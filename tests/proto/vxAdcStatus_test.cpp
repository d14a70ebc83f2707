/*
 * Checks how status messages are taken apart and put together. A three-digit field gives severity
 * and code, the text follows, and named flags come last. Reading takes two steps, since a line
 * must first parse as a message before the status can accept or refuse it, and the tests keep
 * these failures apart. Further tests cover the time left on a ban, the wording for a code, and
 * composing a status.
 */
#include "vxAdcStatus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kovOwned.h"
#include "vxAdcMessage.h"

namespace {

// The caller owns the message. A line that does not parse gives null, so tests check for that
// before using it.
std::unique_ptr<vxAdcMessage> parsed(const std::string& line) {
  return std::unique_ptr<vxAdcMessage>(
      vxAdcMessage::parse(line.data(), static_cast<int>(line.size())));
}

TEST(vxAdcStatus, ReadsSeverityCodeTextAndFlags) {
  struct Case {
    const char* wire;
    vxAdcStatus::Severity severity;
    int code;
    const char* description;
    const char* flag;
    // Null means that the flag must be missing from the line.
    const char* flagValue;
  };
  // The first digit is the severity and the other two are the code: 247 is fatal with code 47, 121
  // is recoverable with code 21. In the DSTA row the number comes after two session IDs, so its
  // position depends on the message type.
  const Case cases[] = {
      // Nick taken is 22 with the fatal severity, not "220".
      {"ISTA 222 Nick\\staken", vxAdcStatus::fatal, vxAdcStatus::nickTaken, "Nick taken", "FC",
       nullptr},
      {"ISTA 000 Welcome", vxAdcStatus::success, 0, "Welcome", "FC", nullptr},
      {"ISTA 121 Nick\\sinvalid", vxAdcStatus::recoverable, 21, "Nick invalid", "FC", nullptr},
      {"ISTA 247 No\\shash", vxAdcStatus::fatal, vxAdcStatus::noHashOverlap, "No hash", "FC",
       nullptr},
      {"ISTA 243 Missing FMPD", vxAdcStatus::fatal, 43, "Missing", "FM", "PD"},
      {"ISTA 246 Wrong\\saddress I4203.0.113.7", vxAdcStatus::fatal, 46, "Wrong address", "I4",
       "203.0.113.7"},
      {"DSTA BCDE AAAB 141 Transfer\\sprotocol\\sunsupported TO4711 PRADCS/0.10",
       vxAdcStatus::recoverable, 41, "Transfer protocol unsupported", "PR", "ADCS/0.10"},
      {"CSTA 253 Slots\\sfull QP3", vxAdcStatus::fatal, 53, "Slots full", "QP", "3"},
      // A severity past fatal reads as an error that keeps the link.
      {"ISTA 951 What", vxAdcStatus::recoverable, 51, "What", "QP", nullptr},
  };
  for (const Case& c : cases) {
    auto message = parsed(c.wire);
    ASSERT_NE(message, nullptr) << c.wire;
    vxAdcStatus status;
    ASSERT_TRUE(status.read(*message)) << c.wire;
    EXPECT_EQ(status.getSeverity(), c.severity) << c.wire;
    // Must agree with the severity after it has been adjusted: 951 reads as recoverable, so it is
    // not fatal.
    EXPECT_EQ(status.isFatal(), c.severity == vxAdcStatus::fatal) << c.wire;
    EXPECT_EQ(status.getCode(), c.code) << c.wire;
    EXPECT_STREQ(status.getDescription(), c.description);
    if (c.flagValue == nullptr) {
      // Compared with null itself, since a flag that is present but empty would be a different
      // answer.
      EXPECT_EQ(status.getFlag(c.flag), nullptr) << c.wire;
    } else {
      EXPECT_STREQ(status.getFlag(c.flag), c.flagValue) << c.wire;
    }
  }
}

TEST(vxAdcStatus, RefusesCodesThatAreNotThreeDigits) {
  // "-22" has three characters but only two digits, so checking the length is not enough. Each
  // line is a well-formed message, and only the status refuses it.
  for (const char* wire : {"ISTA 22 Short", "ISTA 2222 Long", "ISTA 2x2 Letter", "ISTA -22 Sign"}) {
    auto message = parsed(wire);
    ASSERT_NE(message, nullptr) << wire;
    vxAdcStatus status;
    EXPECT_FALSE(status.read(*message)) << wire;
  }
}

TEST(vxAdcStatus, BanTimes) {
  struct Case {
    const char* wire;
    bool known;
    int64_t seconds;
  };
  // TL-1 is the one negative time accepted, and it is handed on as -1, so callers must test for it
  // before counting down.
  const Case cases[] = {
      {"ISTA 232 Banned TL600", true, 600},
      {"ISTA 231 Banned TL-1", true, -1},
      {"ISTA 232 Banned", false, 0},
      {"ISTA 232 Banned TL-5", false, 0},
      {"ISTA 232 Banned TL99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    vxAdcStatus status;
    auto message = parsed(c.wire);
    // A missing or unusable TL does not spoil the status: read still succeeds and only timeLeft
    // returns false.
    ASSERT_TRUE(status.read(*message));
    int64_t seconds = 0;
    EXPECT_EQ(status.timeLeft(&seconds), c.known) << c.wire;
    if (c.known) {
      EXPECT_EQ(seconds, c.seconds) << c.wire;
    }
  }
}

TEST(vxAdcStatus, SaysWhatACodeMeans) {
  EXPECT_STREQ(vxAdcStatus::meaningOf(vxAdcStatus::nickTaken), "The nick is taken by someone else");
  EXPECT_STREQ(vxAdcStatus::meaningOf(vxAdcStatus::badPassword), "The password is wrong");
  EXPECT_STREQ(vxAdcStatus::meaningOf(vxAdcStatus::tlsRequired),
               "The peer requires encrypted transfers");
  // A code we do not know takes its group's meaning; no group, no meaning.
  EXPECT_STREQ(vxAdcStatus::meaningOf(29), vxAdcStatus::meaningOf(vxAdcStatus::loginGeneric));
  // Code 0 comes with success, as in "ISTA 000 Welcome", so callers have to expect null for
  // ordinary messages too.
  EXPECT_EQ(vxAdcStatus::meaningOf(0), nullptr);
  EXPECT_EQ(vxAdcStatus::meaningOf(99), nullptr);
}

TEST(vxAdcStatus, Composes) {
  // Severity 1 and code 51 are joined into 151; the fatal example below turns 2 and 53 into 253.
  std::unique_ptr<vxAdcMessage> sta(vxAdcStatus::compose(
      'C', vxAdcStatus::recoverable, vxAdcStatus::fileUnavailable, "File not available"));
  kovOwned<char> line(sta->toLine());
  EXPECT_STREQ(line, "CSTA 151 File\\snot\\savailable\n");
  std::unique_ptr<vxAdcMessage> slots(
      vxAdcStatus::compose('C', vxAdcStatus::fatal, vxAdcStatus::slotsFull, "Slots full"));
  slots->addNamed("QP", int64_t{3});
  // The owner frees the first line here and takes over the second.
  line.reset(slots->toLine());
  EXPECT_STREQ(line, "CSTA 253 Slots\\sfull QP3\n");
}

}  // namespace
