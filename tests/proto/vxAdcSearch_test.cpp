/*
 * Reads search and result messages into objects, checks the fields, and writes them back as
 * protocol lines. Searches are also built from nothing for broadcast, feature and direct messages,
 * where the caller completes the header after the terms are in place. The refusal tests fix which
 * faults make a whole message unusable and which terms are merely passed over. Messages come from
 * the shared parsed helper and are turned back into text by lineOf.
 */
#include "vxAdcSearch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AdcTestLines.h"
#include "kovOwned.h"
#include "vxAdcMessage.h"

namespace {

using adcTest::parsed;
using adcTest::lineOf;
using adcTest::kOurCid;

const char kEmptyTth[] = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";
const char kSampleTth[] = "IU75ZWSZTHKNIFWMATM23VTN3YLM5IZPDAFPXNI";

// Reports a bad text with EXPECT because ASSERT cannot be used in a function that returns a value.
// The hash starts zeroed, so the test can go on after a failure.
vxTigerTree::Hash hashOf(const char* text) {
  vxTigerTree::Hash hash{};
  EXPECT_TRUE(hashFromBase32(text, &hash));
  return hash;
}

// The reference's searches, read into terms and written back byte for byte.
TEST(vxAdcSearch, ReadsAndWritesTheReferenceSearches) {
  // The terms stand in the order the writer puts them out: names first, then size limits, token
  // and type. The same terms in another order could be read but would not come back byte for byte.
  const char* const wires[] = {
      "BSCH AAAB ANubuntu ANlinux NOgentoo EXiso EXimg TO4711 TY1",
      "BSCH AAAB TRLWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ TO4712",
      "BSCH AAAB ANa\\sb GE100 LE2000 TO1 TY2",
      "BSCH AAAB EQ1500 TO5",
  };
  for (const char* wire : wires) {
    vxAdcSearch search;
    ASSERT_TRUE(search.read(*parsed(wire))) << wire;
    EXPECT_EQ(lineOf(search.toSearch('B', "AAAB")), std::string(wire) + "\n");
  }
  vxAdcSearch search;
  ASSERT_TRUE(search.read(*parsed(wires[0])));
  EXPECT_EQ(search.termCount(vxAdcSearch::included), 2);
  EXPECT_STREQ(search.getTerm(vxAdcSearch::excluded, 0), "gentoo");
  EXPECT_STREQ(search.getTerm(vxAdcSearch::extensions, 1), "img");
  EXPECT_EQ(search.getType(), vxAdcSearch::EntryType::files);
  EXPECT_STREQ(search.getToken(), "4711");
  // This search had no lower size limit, and -1 says so.
  EXPECT_EQ(search.getAtLeast(), -1);
}

TEST(vxAdcSearch, ComposesForEachRoute) {
  vxAdcSearch search;
  search.add(vxAdcSearch::included, "ubuntu");
  search.setToken("4713");
  std::unique_ptr<vxAdcMessage> toActive(search.toSearch('F', "AAAB"));
  // Added after the terms, yet it is written before them: "+TCP4" belongs to the header and stands
  // between the sender and ANubuntu.
  toActive->addFeatureTerm(true, "TCP4");
  EXPECT_EQ(lineOf(toActive.release()), "FSCH AAAB +TCP4 ANubuntu TO4713\n");
  vxAdcSearch one;
  one.add(vxAdcSearch::included, "readme");
  one.setToken("4714");
  std::unique_ptr<vxAdcMessage> direct(one.toSearch('D', "AAAB"));
  // A direct message needs the receiver after the sender. toSearch takes only the sender, so the
  // target has to be set before the line is written.
  direct->setTarget("BCDE");
  EXPECT_EQ(lineOf(direct.release()), "DSCH AAAB BCDE ANreadme TO4714\n");
  vxAdcSearch byHash;
  byHash.setHash(hashOf(kEmptyTth));
  byHash.setToken("4712");
  EXPECT_EQ(lineOf(byHash.toSearch('B', "AAAB")),
            std::string("BSCH AAAB TR") + kEmptyTth + " TO4712\n");
}

TEST(vxAdcSearch, IgnoresSearchesItCannotUse) {
  const char* const wires[] = {
      // No term we know: ignored whole.
      "BSCH AAAB TO1",
      "BSCH AAAB MT1 PP1 TO1",
      // Terms out of shape.
      "BSCH AAAB ANx GE-1",
      "BSCH AAAB ANx LE99999999999999999999",
      "BSCH AAAB ANx TY3",
      "BSCH AAAB TRLWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLN",
      "BSCH AAAB TRlwpnacqdbzryxw3vhjvcj64qbznghohhhzwclnq",
  };
  for (const char* wire : wires) {
    // A new object for each line, so that no term from an earlier one can make a bad search look
    // usable.
    vxAdcSearch search;
    EXPECT_FALSE(search.read(*parsed(wire))) << wire;
  }
  // Unknown terms beside known ones are passed over.
  vxAdcSearch search;
  EXPECT_TRUE(search.read(*parsed("BSCH AAAB ANx MT2 GR1 RXMP3")));
  EXPECT_EQ(search.termCount(vxAdcSearch::included), 1);
}

TEST(vxAdcResult, ReadsAndWritesResults) {
  // FN, SI, SL, TO, TR is the order in which toResult writes, which the comparison of whole lines
  // below depends on.
  std::string udp = std::string("URES ") + kOurCid +
                    " FN/share/docs/sample.txt SI1500 SL1 TO9001 TR" + kSampleTth;
  vxAdcResult result;
  ASSERT_TRUE(result.read(*parsed(udp)));
  EXPECT_STREQ(result.getPath(), "/share/docs/sample.txt");
  EXPECT_EQ(result.getSize(), 1500);
  EXPECT_EQ(result.getSlots(), 1);
  EXPECT_STREQ(result.getToken(), "9001");
  ASSERT_TRUE(result.hasHash());
  EXPECT_EQ(result.getHash(), hashOf(kSampleTth));
  EXPECT_FALSE(result.isFolder());
  // The sender is a client ID here and there is no target, hence the null. The direct form below
  // names both sides.
  EXPECT_EQ(lineOf(result.toResult('U', kOurCid, nullptr)), udp + "\n");
  EXPECT_EQ(lineOf(result.toResult('D', "AAAB", "BCDE")),
            std::string("DRES AAAB BCDE FN/share/docs/sample.txt SI1500 SL1 TO9001 TR") +
                kSampleTth + "\n");

  vxAdcResult folder;
  // The slash at the end of the path makes this a folder. A folder may come without a size and
  // then reports -1, while a file without SI is refused in the next test.
  ASSERT_TRUE(folder.read(*parsed("DRES BCDE AAAB FN/share/My\\sDocs/ SL2 TO1")));
  EXPECT_TRUE(folder.isFolder());
  EXPECT_STREQ(folder.getPath(), "/share/My Docs/");
  EXPECT_EQ(folder.getSize(), -1);
  EXPECT_FALSE(folder.hasHash());
}

TEST(vxAdcResult, RefusesResultsOutOfShape) {
  // In order: no path, an empty path, a file without a size, a negative size, a slot count too
  // large for its type, and a hash that cannot be read.
  const char* const wires[] = {
      "DRES BCDE AAAB SI10 TO1",
      "DRES BCDE AAAB FN SI10",
      "DRES BCDE AAAB FN/a.txt TO1",
      "DRES BCDE AAAB FN/a.txt SI-1",
      "DRES BCDE AAAB FN/a.txt SI10 SL99999999999999999999",
      "DRES BCDE AAAB FN/a.txt SI10 TRNOTAHASH",
  };
  for (const char* wire : wires) {
    vxAdcResult result;
    EXPECT_FALSE(result.read(*parsed(wire))) << wire;
  }
}

}  // namespace
