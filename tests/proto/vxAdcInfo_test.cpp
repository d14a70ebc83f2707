/*
 * Exercises the record of a user's or hub's INF fields. Records are filled from received messages
 * by apply(), which reports changed and refused fields as bit masks, or from the own user by
 * setOwn(). They leave again as a full line through toInf(), as a difference through
 * changesSince(), or as an older-style user through copyToUser(). A record keeps its state between
 * calls, so a later INF or setOwn() works on top of the earlier one, and several tests depend on
 * that order.
 */
#include "vxAdcInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AdcTestLines.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "vxAdcMessage.h"
#include "vxUser.h"

namespace {

using adcTest::parsed;
using adcTest::lineOf;
using adcTest::kOurCid;

const char kTheirCid[] = "GLBAVWOKIAG42OLV7ZKADVSHHVRPTBMZMN4TFJI";
const char kOurPid[] = "AAAQEAYEAUDAOCAJBIFQYDIOB4IBCEQTCQKRMFY";
const char kKeyprint[] = "SHA256/JOYIV3RG4QPRTBUFJYN2GNP47VFEBFNHTNO5UVPAHXZ7RKHU3X7A";

// Lines from lineOf() end in a line feed, while the lines handed to parsed() have none. The line
// must not be empty, since pop_back() needs a character to remove.
std::string withoutFeed(std::string line) {
  line.pop_back();
  return line;
}

// Field number n is bit n, the layout of the changed and refused masks in vxAdcInfo::Update, so
// field numbers have to stay below 32.
uint32_t bits(std::initializer_list<vxAdcInfo::Field> fields) {
  uint32_t mask = 0;
  for (vxAdcInfo::Field field : fields) mask |= 1u << field;
  return mask;
}

// A user as the hub lists it at login (the reference's example).
const std::string kSomeone = std::string("BINF BCDE ID") + kTheirCid +
                             " NIsomeone I4203.0.113.7 U46000 SUTCP4,UDP4,ADC0 SS1234567 SF42 SL2"
                             " APOther VE2.1 HN3 HR1 HO0 DEmusic\\sand\\sbooks";

TEST(vxAdcInfo, ReadsTheFieldsOfAUser) {
  vxAdcInfo info;
  vxAdcInfo::Update update = info.apply(*parsed(kSomeone));
  EXPECT_EQ(update.refused, 0u);
  EXPECT_STREQ(info.getText(vxAdcInfo::id), kTheirCid);
  EXPECT_STREQ(info.getText(vxAdcInfo::nick), "someone");
  EXPECT_STREQ(info.getText(vxAdcInfo::description), "music and books");
  // The first octet is the highest byte: 203 is 0xCB, 0 is 0x00, 113 is 0x71 and 7 is 0x07.
  EXPECT_EQ(info.getNumber(vxAdcInfo::ipv4), 0xCB007107);
  EXPECT_EQ(kovOwned<char>(info.valueText(vxAdcInfo::ipv4)).get(), std::string("203.0.113.7"));
  // Names are two characters long, so U46000 is the field U4 with the value 6000, not a number
  // beginning with 4.
  EXPECT_EQ(info.getNumber(vxAdcInfo::udp4), 6000);
  EXPECT_EQ(info.getNumber(vxAdcInfo::shareSize), 1234567);
  EXPECT_EQ(info.getNumber(vxAdcInfo::sharedFiles), 42);
  EXPECT_EQ(info.getNumber(vxAdcInfo::slots), 2);
  EXPECT_EQ(info.getNumber(vxAdcInfo::hubsNormal), 3);
  // HO0 counts as present although its value is zero; has() tells a field that was sent from one
  // that was not.
  EXPECT_TRUE(info.has(vxAdcInfo::hubsOperator));
  EXPECT_FALSE(info.has(vxAdcInfo::email));
  EXPECT_TRUE(info.hasFeature("ADC0"));
  EXPECT_TRUE(info.isActive());
  EXPECT_FALSE(info.hasFeature("TCP6"));

  // A hub's name, unlike a nick, may have spaces.
  vxAdcInfo hub;
  hub.apply(*parsed("IINF CT32 NIExample\\sHub VEhubsoft\\s1.0 DEA\\shub\\sfor\\stesting"));
  EXPECT_EQ(hub.getNumber(vxAdcInfo::clientType), 32);
  EXPECT_STREQ(hub.getText(vxAdcInfo::nick), "Example Hub");
  EXPECT_STREQ(hub.getText(vxAdcInfo::version), "hubsoft 1.0");
}

TEST(vxAdcInfo, ALaterInfoChangesOnlyWhatItNames) {
  vxAdcInfo info;
  info.apply(*parsed(kSomeone));
  // An empty value clears; PD, TO and unknown fields are passed over.
  vxAdcInfo::Update update =
      info.apply(*parsed("BINF BCDE SS2000 DE SL I6 AW1 XXwhatever PDAAAA I62001:db8::1"));
  // Clearing DE and SL counts as a change, just as setting a value does. The fields passed over
  // leave no bit.
  EXPECT_EQ(update.changed, bits({vxAdcInfo::shareSize, vxAdcInfo::description, vxAdcInfo::slots,
                                  vxAdcInfo::ipv6, vxAdcInfo::away}));
  EXPECT_EQ(info.getNumber(vxAdcInfo::shareSize), 2000);
  EXPECT_FALSE(info.has(vxAdcInfo::description));
  EXPECT_STREQ(info.getText(vxAdcInfo::description), "");
  EXPECT_FALSE(info.has(vxAdcInfo::slots));
  // A cleared number reads as 0 and a cleared text as an empty string, so has() must be asked
  // where a real zero matters.
  EXPECT_EQ(info.getNumber(vxAdcInfo::slots), 0);
  // The address is held in network order: 2001 begins with the byte 0x20.
  EXPECT_EQ(info.getIpv6()[0], 0x20);
  EXPECT_EQ(kovOwned<char>(info.valueText(vxAdcInfo::ipv6)).get(), std::string("2001:db8::1"));
  EXPECT_STREQ(info.getText(vxAdcInfo::nick), "someone");
  EXPECT_STREQ(info.getText(vxAdcInfo::version), "2.1");
  EXPECT_EQ(info.getNumber(vxAdcInfo::sharedFiles), 42);
  EXPECT_EQ(info.getNumber(vxAdcInfo::away), 1);
}

// A value out of shape or range is refused alone: the field keeps what it
// had and the rest of the INF applies.
TEST(vxAdcInfo, RefusesFieldsOutOfShape) {
  struct Case {
    const char* field;
    vxAdcInfo::Field which;
  };
  // The numbers are mostly one past their limit: 9223372036854775808 is one more than a signed
  // 64-bit integer holds, 4294967296 one more than an unsigned 32-bit one, and 65536 and 256 one
  // more than 16 and 8 bits hold.
  const Case cases[] = {
      {"NIsome\\sone", vxAdcInfo::nick},
      {"NIbell\x07", vxAdcInfo::nick},
      {"DEtwo\\nlines", vxAdcInfo::description},
      {"IDw6aiuw3c", vxAdcInfo::id},
      {"SS9223372036854775808", vxAdcInfo::shareSize},
      {"SS-5", vxAdcInfo::shareSize},
      {"SL65536", vxAdcInfo::slots},
      {"SF4294967296", vxAdcInfo::sharedFiles},
      {"CT256", vxAdcInfo::clientType},
      {"U465536", vxAdcInfo::udp4},
      {"I4203.0.113", vxAdcInfo::ipv4},
      {"I4999.0.113.7", vxAdcInfo::ipv4},
      {"I6zz::1", vxAdcInfo::ipv6},
      {"HN1.5", vxAdcInfo::hubsNormal},
  };
  for (const Case& c : cases) {
    vxAdcInfo info;
    // The user has no IPv6 address of its own; adding one gives the bad I6 value something it
    // could wrongly overwrite.
    info.apply(*parsed(kSomeone + " I6::1"));
    kovOwned<char> before(info.valueText(c.which));
    // AW2 comes after the bad field, so finding it applied shows that reading went on past the
    // refusal.
    vxAdcInfo::Update update = info.apply(*parsed(std::string("BINF BCDE ") + c.field + " AW2"));
    EXPECT_EQ(update.refused, bits({c.which})) << c.field;
    EXPECT_EQ(kovOwned<char>(info.valueText(c.which)).get(), std::string(before.get())) << c.field;
    EXPECT_EQ(info.getNumber(vxAdcInfo::away), 2) << c.field;
  }
}

// An active user with TLS, which the tests copy and adjust. Fields left out here go on the wire as
// zero, as SF0, HR0 and HO0 show below.
vxAdcInfo::OwnDetails ownDetails() {
  vxAdcInfo::OwnDetails details;
  details.cid = kOurCid;
  details.slots = 3;
  details.freeSlots = 3;
  details.hubsNormal = 1;
  details.version = "0.1";
  details.active = true;
  details.udpPort = 5000;
  details.tls = true;
  details.keyprint = kKeyprint;
  return details;
}

TEST(vxAdcInfo, ComposesOurLoginInfo) {
  vxUser self("vexlin_user");
  self.setDescription("");
  self.setEmail("");
  self.setSharedBytes(int64_t{0});
  vxAdcInfo own;
  // The private ID is not part of the record: toInf() takes it as an argument, and null leaves PD
  // out, as the second line below shows. The empty description and e-mail produce no DE or EM
  // field.
  own.setOwn(self, ownDetails());
  EXPECT_EQ(lineOf(own.toInf('B', "AAAB", kOurPid)),
            std::string("BINF AAAB ID") + kOurCid + " PD" + kOurPid +
                " NIvexlin_user SL3 FS3 SS0 SF0 HN1 HR0 HO0 VE0.1 APVexlin SUTCP4,UDP4,ADC0"
                " I40.0.0.0 U45000 KP" +
                kKeyprint + "\n");

  // Passive and without TLS: no TCP4, UDP4, ADC0 or U4; the nick and the
  // description are Windows-1252 in the own user and UTF-8 on the wire.
  vxUser accented("Ren\xE9 x");
  // 0x80 is the euro sign in Windows-1252 and becomes the three bytes E2 82 AC. The space here is
  // escaped as \s, while the one in the nick goes out as an underscore.
  accented.setDescription("caf\xE9 \x80");
  accented.setEmail("");
  accented.setSharedBytes(int64_t{1536});
  vxAdcInfo::OwnDetails passive = ownDetails();
  passive.active = false;
  passive.tls = false;
  passive.keyprint = nullptr;
  passive.sharedFiles = 2;
  // The record is used again on purpose: setOwn() must also drop SU, U4 and KP, which the active
  // login put there.
  own.setOwn(accented, passive);
  EXPECT_EQ(lineOf(own.toInf('B', "AAAB", nullptr)),
            std::string("BINF AAAB ID") + kOurCid +
                " NIRen\xC3\xA9_x DEcaf\xC3\xA9\\s\xE2\x82\xAC SL3 FS3 SS1536 SF2 HN1 HR0 HO0"
                " VE0.1 APVexlin I40.0.0.0\n");
}

TEST(vxAdcInfo, UpdatesSendOnlyWhatChanged) {
  vxUser self("vexlin_user");
  self.setDescription("first");
  vxAdcInfo sent;
  sent.setOwn(self, ownDetails());
  vxAdcInfo now;
  now.copyFrom(sent);
  // No difference gives a null pointer, not an INF without fields, so a caller has to check before
  // sending.
  EXPECT_EQ(now.changesSince(sent, 'B', "AAAB"), nullptr);
  self.setDescription("");
  self.setSharedBytes(int64_t{4096});
  vxAdcInfo::OwnDetails details = ownDetails();
  details.freeSlots = 2;
  details.sharedFiles = 1;
  now.setOwn(self, details);
  // The emptied description is sent as a bare DE, which makes the receiver clear it; leaving it
  // out would keep the old text there.
  EXPECT_EQ(lineOf(now.changesSince(sent, 'B', "AAAB")), "BINF AAAB DE FS2 SS4096 SF1\n");

  // What the update says, applied to the others' copy, gives our record.
  vxAdcInfo theirCopy;
  // The order matters: the full INF builds the copy and the update then alters it. The update
  // alone lacks the nick, the slots and whatever else stayed the same.
  theirCopy.apply(*parsed(withoutFeed(lineOf(sent.toInf('B', "AAAB", nullptr)))));
  theirCopy.apply(*parsed(withoutFeed(lineOf(now.changesSince(sent, 'B', "AAAB")))));
  EXPECT_EQ(lineOf(theirCopy.toInf('B', "AAAB", nullptr)), lineOf(now.toInf('B', "AAAB", nullptr)));
}

// The rest of the program shows a user of either protocol through vxUser:
// the tag that the older protocol puts in the description is made from
// the INF's fields.
TEST(vxAdcInfo, ShowsAsAUserOfTheOlderProtocol) {
  vxAdcInfo info;
  // NI now appears twice in the line, and the later value wins.
  info.apply(*parsed(kSomeone + " EMme@example.org US1250000 NIJos\xC3\xA9"));
  vxUser user("placeholder");
  info.copyToUser(&user);
  EXPECT_STREQ(user.getNick(), "Jos\xE9");
  // The tag is put together from AP, VE, the active state, the three hub counts and SL, and
  // follows the description directly.
  EXPECT_STREQ(user.getDescription(), "music and books<Other V:2.1,M:A,H:3/1/0,S:2>");
  EXPECT_STREQ(user.getEmail(), "me@example.org");
  EXPECT_STREQ(user.getConnectionType(), kovOwned<char>(formatBitRate(1250000.0)).get());
  EXPECT_EQ(user.getSharedBytes(), 1234567);

  // A passive user that names no application, slots or speed.
  vxAdcInfo bare;
  bare.apply(*parsed("BINF CCCC NIbare VEclient\\s9"));
  vxUser other("bare");
  bare.copyToUser(&other);
  // Without AP the tag starts at V:, and missing counts are written as zero. With no SU field the
  // user counts as passive, hence M:P.
  EXPECT_STREQ(other.getDescription(), "<V:client 9,M:P,H:0/0/0,S:0>");
  EXPECT_STREQ(other.getConnectionType(), "");
  EXPECT_EQ(other.getSharedBytes(), 0);
}

}  // namespace
