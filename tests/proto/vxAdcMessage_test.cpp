/*
 * Tests the path from raw bytes to a message and back. The line reader cuts a buffer into lines,
 * parse() turns a line into header, positional arguments and named parameters or gives one reason
 * for refusing it, and toLine() writes the message out again with its line feed. The parameterized
 * suites hold the accepted and the refused forms as tables; separate tests cover lookups, routing,
 * integers and the size limit.
 */
#include "vxAdcMessage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kovAlloc.h"
#include "kovBuffer.h"
#include "kovOwned.h"
#include "vxAdcLineReader.h"

namespace {

const char kCid[] = "W6AIUW3CLDF6OGHNVE4JPDDJ2P74IWRCF2O36TA";

// Passing the length explicitly lets a line contain a NUL, which the parser must see in order to
// refuse it. Callers that do not need the reason leave error null.
std::unique_ptr<vxAdcMessage> parsed(const std::string& line,
                                     vxAdcMessage::ParseError* error = nullptr) {
  return std::unique_ptr<vxAdcMessage>(
      vxAdcMessage::parse(line.data(), static_cast<int>(line.size()), error));
}

// toLine() returns a buffer that the caller has to free; kovOwned does that after the text has
// been copied into the result.
std::string lineOf(const vxAdcMessage& message) {
  kovOwned<char> line(message.toLine());
  return line.get();
}

std::vector<std::string> argumentsOf(const vxAdcMessage& message) {
  std::vector<std::string> out;
  for (int i = 0; i < message.argumentCount(); i++) out.push_back(message.getArgument(i));
  return out;
}

std::vector<std::string> namedOf(const vxAdcMessage& message) {
  std::vector<std::string> out;
  // Room for a two-character name and its terminator; getNamedName() writes into it and the text
  // is copied before the next round reuses it.
  char name[3];
  for (int i = 0; i < message.namedCount(); i++)
    out.push_back(std::string(message.getNamedName(i, name)) + "=" + message.getNamedValue(i));
  return out;
}

// One line and what it must read as. Sender and target are empty strings, not null, for headers
// that carry none.
struct WireCase {
  const char* wire;
  const char* sender;
  const char* target;
  std::vector<std::string> arguments;
  std::vector<std::string> named;
};

class WireForms : public testing::TestWithParam<WireCase> {};

// Each line reads into its header, arguments and named parameters, and the
// message read writes the same bytes back.
TEST_P(WireForms, ReadAndWriteTheSameBytes) {
  const WireCase& c = GetParam();
  vxAdcMessage::ParseError error;
  auto message = parsed(c.wire, &error);
  ASSERT_NE(message, nullptr) << c.wire << ": " << vxAdcMessage::describe(error);
  EXPECT_STREQ(message->getSender(), c.sender);
  EXPECT_STREQ(message->getTarget(), c.target);
  EXPECT_EQ(argumentsOf(*message), c.arguments);
  EXPECT_EQ(namedOf(*message), c.named);
  EXPECT_EQ(lineOf(*message), std::string(c.wire) + "\n");
}

// The command fixes how many fields are arguments before the named ones begin. MSG has one, so
// HIthere stays text and is not split into HI=there, while in the next line ME1 comes second and
// becomes ME=1. SUP has none, so its first field is already named. CTM has three and GET four.
INSTANTIATE_TEST_SUITE_P(
    ReferenceExamples, WireForms,
    testing::Values(
        WireCase{"BMSG AAAB a\\sb\\\\c\\nd", "AAAB", "", {"a b\\c\nd"}, {}},
        // Two capitals at the start of a chat line are still the text.
        WireCase{"BMSG AAAB HIthere", "AAAB", "", {"HIthere"}, {}},
        WireCase{"BMSG AAAB /me\\swaves ME1", "AAAB", "", {"/me waves"}, {"ME=1"}},
        WireCase{"EMSG AAAB BCDE hi PMAAAB", "AAAB", "BCDE", {"hi"}, {"PM=AAAB"}},
        WireCase{"IMSG Welcome\\sto\\sthe\\shub", "", "", {"Welcome to the hub"}, {}},
        WireCase{"HSUP ADBASE ADTIGR ADBZIP ADUCM0 ADUCMD",
                 "",
                 "",
                 {},
                 {"AD=BASE", "AD=TIGR", "AD=BZIP", "AD=UCM0", "AD=UCMD"}},
        WireCase{"ISID AAAB", "", "", {"AAAB"}, {}},
        WireCase{"IINF CT32 NIExample\\sHub VEhubsoft\\s1.0 DEA\\shub\\sfor\\stesting",
                 "",
                 "",
                 {},
                 {"CT=32", "NI=Example Hub", "VE=hubsoft 1.0", "DE=A hub for testing"}},
        // An empty value clears the field in an INF.
        WireCase{"BINF BCDE DE SL2", "BCDE", "", {}, {"DE=", "SL=2"}},
        WireCase{"IGPA UWS2LJNFUWS2LJNFUWS2LJNFUWS2LJNFUWS2LJI",
                 "",
                 "",
                 {"UWS2LJNFUWS2LJNFUWS2LJNFUWS2LJNFUWS2LJI"},
                 {}},
        WireCase{"ISTA 222 Nick\\staken", "", "", {"222", "Nick taken"}, {}},
        WireCase{"IQUI BCDE IDCCCC MSreason DI1 TL-1",
                 "",
                 "",
                 {"BCDE"},
                 {"ID=CCCC", "MS=reason", "DI=1", "TL=-1"}},
        WireCase{"DSCH AAAB BCDE ANreadme TO4714", "AAAB", "BCDE", {}, {"AN=readme", "TO=4714"}},
        WireCase{"DCTM AAAB BCDE ADCS/0.10 3000 4711",
                 "AAAB",
                 "BCDE",
                 {"ADCS/0.10", "3000", "4711"},
                 {}},
        WireCase{"DRCM AAAB BCDE ADC/1.0 4711", "AAAB", "BCDE", {"ADC/1.0", "4711"}, {}},
        WireCase{"CGET list /share/ 0 -1 RE1", "", "", {"list", "/share/", "0", "-1"}, {"RE=1"}},
        WireCase{"CSTA 253 Slots\\sfull QP3", "", "", {"253", "Slots full"}, {"QP=3"}},
        // A command we do not know keeps every field as an argument.
        WireCase{"IXYZ NIone two", "", "", {"NIone", "two"}, {}}));

TEST(vxAdcMessage, ReadsTheHeaderOfEachLetter) {
  auto feature = parsed("FSCH AAAB +TCP4-NAT0 ANfoo");
  ASSERT_NE(feature, nullptr);
  // A plus sign marks a feature the receiver must have, a minus sign one it must not have. The two
  // terms have opposite signs, so the flag has to be written by both calls.
  ASSERT_EQ(feature->featureTermCount(), 2);
  bool required = false;
  EXPECT_STREQ(feature->getFeatureTerm(0, &required), "TCP4");
  EXPECT_TRUE(required);
  EXPECT_STREQ(feature->getFeatureTerm(1, &required), "NAT0");
  EXPECT_FALSE(required);
  EXPECT_EQ(lineOf(*feature), "FSCH AAAB +TCP4-NAT0 ANfoo\n");

  // A U message identifies its sender by the full client ID where the B, D, E and F forms have the
  // short SID.
  std::string udp = std::string("URES ") + kCid + " FN/share/docs/sample.txt SI1500";
  auto datagram = parsed(udp);
  ASSERT_NE(datagram, nullptr);
  EXPECT_STREQ(datagram->getCid(), kCid);
  EXPECT_STREQ(datagram->find("FN"), "/share/docs/sample.txt");
  EXPECT_EQ(lineOf(*datagram), udp + "\n");

  auto unknown = parsed("IXYZ NIone two");
  ASSERT_NE(unknown, nullptr);
  // An unknown command is still a valid message; it is up to the caller to ask and ignore it.
  EXPECT_FALSE(unknown->isKnownCommand());
  EXPECT_TRUE(parsed("BINF AAAB")->isKnownCommand());
}

TEST(vxAdcMessage, ComposesWithTheThreeEscapes) {
  // Arguments and values are given as plain text and escaped on writing: a space becomes \s, a
  // backslash is doubled and a line feed becomes \n. Text that was escaped beforehand would be
  // escaped twice.
  vxAdcMessage chat('B', "MSG");
  chat.setSender("AAAB");
  chat.addArgument("a b\\c\nd");
  chat.addNamed("ME", "1");
  EXPECT_EQ(lineOf(chat), "BMSG AAAB a\\sb\\\\c\\nd ME1\n");

  // The hex of the reference's example, line feed included.
  vxAdcMessage hello('B', "MSG");
  hello.setSender("AAAB");
  hello.addArgument("hello world");
  // 0x5c 0x73 is the escaped space, and 0x0a is the line feed that ends the message.
  const unsigned char expected[] = {0x42, 0x4d, 0x53, 0x47, 0x20, 0x41, 0x41, 0x41,
                                    0x42, 0x20, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x5c,
                                    0x73, 0x77, 0x6f, 0x72, 0x6c, 0x64, 0x0a};
  EXPECT_EQ(lineOf(hello), std::string(reinterpret_cast<const char*>(expected), sizeof expected));

  vxAdcMessage pm('E', "MSG");
  pm.setSender("AAAB");
  pm.setTarget("BCDE");
  pm.addArgument("hi");
  pm.addNamed("PM", "AAAB");
  // The integer form writes the number in decimal straight after the name.
  pm.addNamed("TS", int64_t{1700000000});
  EXPECT_EQ(lineOf(pm), "EMSG AAAB BCDE hi PMAAAB TS1700000000\n");
}

TEST(vxAdcMessage, RepeatedParametersAreAllKept) {
  auto search = parsed("BSCH AAAB ANubuntu ANlinux NOgentoo EXiso EXimg TO4711 TY1");
  ASSERT_NE(search, nullptr);
  EXPECT_STREQ(search->find("AN"), "ubuntu");
  // findNth() counts from zero, so 1 is the second AN; find() returns the first. Past the last
  // match both give null.
  EXPECT_STREQ(search->findNth("AN", 1), "linux");
  EXPECT_EQ(search->findNth("AN", 2), nullptr);
  EXPECT_STREQ(search->findNth("EX", 1), "img");
  EXPECT_EQ(search->find("GE"), nullptr);
}

// A field after the arguments whose name is out of shape is passed over;
// the rest of the message stands.
TEST(vxAdcMessage, PassesOverMisshapenNames) {
  // The three bad names are in lower case, begin with a digit, and begin with a space once \s is
  // decoded. That escape is itself valid; a bad one would drop the whole message.
  auto inf = parsed("BINF AAAB NIfoo lower 12 \\sX DEbar");
  ASSERT_NE(inf, nullptr);
  EXPECT_EQ(namedOf(*inf), (std::vector<std::string>{"NI=foo", "DE=bar"}));
}

// The wire text is a std::string because one of the cases contains a NUL, at which a plain C
// string would end.
struct RefusedCase {
  std::string wire;
  vxAdcMessage::ParseError error;
};

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, DropsTheWholeMessage) {
  // Starts as none so that a refusal which gives no reason fails the comparison.
  vxAdcMessage::ParseError error = vxAdcMessage::ParseError::none;
  EXPECT_EQ(parsed(GetParam().wire, &error), nullptr) << GetParam().wire;
  EXPECT_EQ(error, GetParam().error) << GetParam().wire;
}

using E = vxAdcMessage::ParseError;
// A few cases are less plain. The NUL case needs its length of 13 spelled out. In DMSG AAAB hi the
// second SID is missing, so hi is tried as one. AAA1 fails because base32 has no digit 1, and +TCP
// because a feature has four characters. Two spaces in a row make an empty argument, which counts
// as missing. CGET has three of its four arguments.
INSTANTIATE_TEST_SUITE_P(
    Malformed, Refused,
    testing::Values(
        RefusedCase{"", E::empty}, RefusedCase{"BMSG AAAB a\\xb", E::badEscape},
        RefusedCase{"BMSG AAAB a\\tb", E::badEscape},
        RefusedCase{"BMSG AAAB trailing\\", E::badEscape},
        // A bad escape in a named value drops the message too.
        RefusedCase{"BINF AAAB NIok DE\\q", E::badEscape},
        RefusedCase{"BMSG AAAB \xff\xfe", E::badText},
        RefusedCase{std::string("BMSG AAAB a\0b", 13), E::badText},
        RefusedCase{"XMSG AAAB hi", E::badHeader}, RefusedCase{"Bmsg AAAB hi", E::badHeader},
        RefusedCase{"BINFX AAAB", E::badHeader}, RefusedCase{"BMS", E::badHeader},
        RefusedCase{"BMSG AAA hi", E::badHeader}, RefusedCase{"BMSG AAA1 hi", E::badHeader},
        RefusedCase{"BMSG aaab hi", E::badHeader}, RefusedCase{"DMSG AAAB hi", E::badHeader},
        RefusedCase{"FSCH AAAB TCP4 ANfoo", E::badHeader},
        RefusedCase{"FSCH AAAB +TCP ANfoo", E::badHeader},
        RefusedCase{"FSCH AAAB  ANfoo", E::badHeader}, RefusedCase{"URES w6ai FN/a", E::badHeader},
        RefusedCase{"BMSG AAAB", E::missingArgument},
        RefusedCase{"BMSG AAAB  hi", E::missingArgument},
        RefusedCase{"DCTM AAAB BCDE ADC/1.0 3000", E::missingArgument},
        RefusedCase{"CGET file TTH/X 0", E::missingArgument}));

TEST(vxAdcMessage, RefusesALineOverSixtyFourKibibytes) {
  // The header "BMSG AAAB " takes 10 bytes, so the text brings the line to exactly the limit. The
  // line feed is not counted.
  std::string text(vxAdcMessage::kMaxLineBytes - 10, 'x');
  std::string longest = "BMSG AAAB " + text;
  ASSERT_EQ(longest.size(), static_cast<size_t>(vxAdcMessage::kMaxLineBytes));
  EXPECT_NE(parsed(longest), nullptr);
  vxAdcMessage::ParseError error;
  EXPECT_EQ(parsed(longest + "x", &error), nullptr);
  EXPECT_EQ(error, E::tooLong);
}

// What the hub session needs against spoofing: the header SID must be the
// one of the user the connection belongs to, and a direct message must be
// for us.
TEST(vxAdcMessage, TellsWhoSentItAndForWhom) {
  struct Case {
    const char* wire;
    bool sentByAAAB;
    bool forBCDE;
  };
  const Case cases[] = {
      {"BMSG AAAB hi", true, true},       {"BMSG CCCC hi", false, true},
      {"DMSG AAAB BCDE hi", true, true},  {"DMSG AAAB CCCC hi", true, false},
      {"EMSG BCDE CCCC hi", false, true}, {"FSCH AAAB +TCP4 ANx", true, true},
      {"IMSG hi", false, true},           {"CSTA 000 ok", false, true},
  };
  for (const Case& c : cases) {
    auto message = parsed(c.wire);
    ASSERT_NE(message, nullptr) << c.wire;
    EXPECT_EQ(message->isSentBy("AAAB"), c.sentByAAAB) << c.wire;
    EXPECT_EQ(message->isRoutedTo("BCDE"), c.forBCDE) << c.wire;
  }
}

TEST(vxAdcMessage, NumbersAreCheckedForOverflow) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"-1", true, -1},
      {"007", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775807", true, -INT64_MAX},
      {"9223372036854775808", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+1", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
      {"--1", false, 0},
  };
  for (const Case& c : cases) {
    // A failed read must leave the output alone, so the 42 has to survive it. A caller can
    // therefore set a default first.
    int64_t value = 42;
    EXPECT_EQ(readAdcInteger(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 42) << c.text;
  }
  int64_t count = 0;
  // The limit itself is allowed, and a count, unlike a plain integer, may not be negative.
  EXPECT_TRUE(readAdcCount("65535", 65535, &count));
  EXPECT_FALSE(readAdcCount("65536", 65535, &count));
  EXPECT_FALSE(readAdcCount("-1", 65535, &count));
}

// Takes lines until the reader reports something else, and leaves that result in last: either more
// bytes are needed or the line is too long. The reader hands over a new buffer for each line,
// which has to go back through kovFree().
std::vector<std::string> readAll(kovBuffer* buffer, vxAdcLineReader::Result* last) {
  std::vector<std::string> lines;
  char* line = nullptr;
  int length = 0;
  while ((*last = vxAdcLineReader::readLine(buffer, &line, &length)) ==
         vxAdcLineReader::Result::line) {
    // The length is used because a line may contain a NUL, which would cut the text short.
    lines.emplace_back(line, length);
    kovFree(line);
  }
  return lines;
}

TEST(vxAdcLineReader, CutsTheStreamAtLineFeeds) {
  kovBuffer buffer(256);
  vxAdcLineReader::Result last;
  // Pieces in any sizes; bare line feeds are keep-alives; a NUL stays for
  // the parser to refuse.
  buffer.write("ISUP ADBASE AD", 14);
  // Without a line feed nothing is handed out; the 14 bytes stay in the buffer and are joined with
  // the next piece.
  EXPECT_TRUE(readAll(&buffer, &last).empty());
  EXPECT_EQ(last, vxAdcLineReader::Result::incomplete);
  buffer.write("TIGR\n\n\nISID AAAB\nIMSG a\0b\nIINF", 30);
  EXPECT_EQ(readAll(&buffer, &last), (std::vector<std::string>{"ISUP ADBASE ADTIGR", "ISID AAAB",
                                                               std::string("IMSG a\0b", 8)}));
  EXPECT_EQ(last, vxAdcLineReader::Result::incomplete);
  // The unfinished IINF is kept for the next write.
  EXPECT_EQ(buffer.bytesLeft(), 4);
}

TEST(vxAdcLineReader, ReportsALineOverTheLimit) {
  std::string longest(vxAdcMessage::kMaxLineBytes, 'x');
  kovBuffer buffer;
  buffer.write(longest.data(), static_cast<int>(longest.size()));
  vxAdcLineReader::Result last;
  EXPECT_TRUE(readAll(&buffer, &last).empty());
  // A line of exactly the limit is not yet too long, since its line feed may still come; the next
  // write completes it.
  EXPECT_EQ(last, vxAdcLineReader::Result::incomplete);
  buffer.write("\n", 1);
  EXPECT_EQ(readAll(&buffer, &last), std::vector<std::string>{longest});

  // One byte more, with or without its line feed yet.
  buffer.write(longest.data(), static_cast<int>(longest.size()));
  buffer.write("y", 1);
  readAll(&buffer, &last);
  // One byte over the limit is reported at once, without waiting for a line feed, so a sender that
  // never ends its line cannot make the buffer grow without bound.
  EXPECT_EQ(last, vxAdcLineReader::Result::overlong);
  buffer.write("\n", 1);
  readAll(&buffer, &last);
  EXPECT_EQ(last, vxAdcLineReader::Result::overlong);
  // An overlong line is not taken out of the buffer: the limit, the y and the line feed are all
  // still there. Reading again gives the same result, so the caller has to stop and not retry.
  EXPECT_EQ(buffer.bytesLeft(), vxAdcMessage::kMaxLineBytes + 2);
}

}  // namespace
