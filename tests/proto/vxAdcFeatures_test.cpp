/*
 * Builds sets of features from SUP messages and comma-separated lists, judges whether a hub's set
 * will do, and writes sets back as messages or lists. Additions and removals take effect in the
 * order they stand, on top of what the set already holds, and names come out in the order they
 * were first added.
 */
#include "vxAdcFeatures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AdcTestLines.h"
#include "kovOwned.h"
#include "vxAdcMessage.h"

namespace {

using adcTest::lineOf;

// The message that parse() returns belongs to the caller, and the smart pointer frees it even when
// it is a temporary inside an expression.
std::unique_ptr<vxAdcMessage> parsed(const std::string& line) {
  return std::unique_ptr<vxAdcMessage>(
      vxAdcMessage::parse(line.data(), static_cast<int>(line.size())));
}

TEST(vxAdcFeatures, NegotiatesWithAHubsSupport) {
  struct Case {
    const char* sup;
    vxAdcFeatures::HubCheck check;
  };
  const Case cases[] = {
      {"ISUP ADBASE ADTIGR ADUCM0 ADUCMD ADBLOM", vxAdcFeatures::HubCheck::ok},
      // Old hubs name the base protocol BAS0 beside or instead of BASE.
      {"ISUP ADBAS0 ADBASE ADTIGR ADKEYP", vxAdcFeatures::HubCheck::ok},
      {"ISUP ADBAS0 ADTIGR", vxAdcFeatures::HubCheck::ok},
      {"ISUP ADBASE ADUCMD", vxAdcFeatures::HubCheck::noTiger},
      {"ISUP ADTIGR", vxAdcFeatures::HubCheck::noBase},
      // A removal in the same SUP wins over the earlier addition.
      {"ISUP ADBASE ADTIGR RMTIGR", vxAdcFeatures::HubCheck::noTiger},
      // Names that are no features, and other parameters, are passed over.
      {"ISUP ADBASE ADTIGR ADtoolong ADX NIhub", vxAdcFeatures::HubCheck::ok},
  };
  for (const Case& c : cases) {
    auto sup = parsed(c.sup);
    ASSERT_NE(sup, nullptr) << c.sup;
    vxAdcFeatures hub;
    hub.applySupport(*sup);
    EXPECT_EQ(hub.checkHub(), c.check) << c.sup;
  }
}

TEST(vxAdcFeatures, ALaterSupportChangesTheSet) {
  vxAdcFeatures hub;
  hub.applySupport(*parsed("ISUP ADBASE ADTIGR ADBZIP"));
  hub.applySupport(*parsed("ISUP RMBZIP ADZLIG"));
  EXPECT_FALSE(hub.has("BZIP"));
  EXPECT_TRUE(hub.has("ZLIG"));
  // BASE, TIGR and ZLIG: the second SUP took out BZIP and left the rest of the first in place.
  EXPECT_EQ(hub.count(), 3);
  hub.remove("BASE");
  // Removing an entry closes the gap, so TIGR moves from index 1 to index 0.
  EXPECT_STREQ(hub.get(0), "TIGR");
}

TEST(vxAdcFeatures, ComposesSupportAndTheInfoList) {
  vxAdcFeatures ours;
  // The second BASE adds nothing: it appears once in the lines below, at its first position.
  for (const char* name : {"BASE", "TIGR", "BZIP", "UCM0", "UCMD", "BASE"}) ours.add(name);
  // A name has exactly four characters, so this one is refused.
  EXPECT_FALSE(ours.add("TCP"));
  EXPECT_EQ(lineOf(ours.toSupport('H')), "HSUP ADBASE ADTIGR ADBZIP ADUCM0 ADUCMD\n");
  EXPECT_EQ(lineOf(ours.toSupport('C')), "CSUP ADBASE ADTIGR ADBZIP ADUCM0 ADUCMD\n");
  vxAdcFeatures added;
  added.add("ZLIG");
  vxAdcFeatures removed;
  removed.add("BZIP");
  EXPECT_EQ(lineOf(vxAdcFeatures::supportChange('H', added, removed)), "HSUP ADZLIG RMBZIP\n");

  vxAdcFeatures listed;
  // The empty item, the lower-case one and the one of seven letters are skipped without spoiling
  // their neighbours.
  listed.readList("TCP4,UDP4,,ADCS,bad,TOOLONG,NATT");
  kovOwned<char> list(listed.toList());
  EXPECT_STREQ(list, "TCP4,UDP4,ADCS,NATT");
  // Either spelling of TLS transfers and of NAT traversal counts.
  EXPECT_TRUE(listed.hasTls());
  EXPECT_TRUE(listed.hasNat());
  vxAdcFeatures deployed;
  deployed.readList("ADC0,NAT0");
  EXPECT_TRUE(deployed.hasTls());
  EXPECT_TRUE(deployed.hasNat());
  EXPECT_FALSE(vxAdcFeatures().hasTls());
}

TEST(vxAdcFeatures, StaysWithinItsSize) {
  vxAdcFeatures many;
  char name[5] = "F000";
  int added = 0;
  for (int i = 0; i < 100; i++) {
    // Four bytes hold three digits and the terminator, so the F stays in front: 7 gives F007. All
    // 100 names differ, so add() returns false below because the set is full, not because a name
    // repeats.
    snprintf(name + 1, 4, "%03d", i);
    if (many.add(name)) added++;
  }
  EXPECT_EQ(added, vxAdcFeatures::kMostFeatures);
  EXPECT_EQ(many.count(), vxAdcFeatures::kMostFeatures);
}

}  // namespace
