/*
 * Pins down two parts of the peer handshake as plain function calls, with no sockets or manager
 * involved. A table of cases runs the direction draw from one side's point of view, and a single
 * test checks how feature lists are turned into bits and how our own list is put together. The
 * cases share no state, so they can run in any order.
 */
#include "vxPeerHandshake.h"

#include <gtest/gtest.h>

#include <string>

#include "vxPeerConnection.h"

namespace {

using Draw = vxPeerHandshake::Draw;

// The result is what the "mine" side must do: with Download 5 against Download 9000 it gives way,
// while the mirrored row keeps.
struct DrawCase {
  const char* name;
  const char* mine;
  int64_t myNumber;
  const char* theirs;
  int64_t theirNumber;
  Draw draw;
};

class DirectionDraw : public testing::TestWithParam<DrawCase> {};

// Only two sides that want the same direction draw: the higher number gets
// it, the lower gives way, a tie draws again.
TEST_P(DirectionDraw, GivesTheWishToTheHigherNumber) {
  const DrawCase& c = GetParam();
  EXPECT_EQ(vxPeerHandshake::drawDirection(c.mine, c.myNumber, c.theirs, c.theirNumber), c.draw);
}

// The last argument names each case after its name field, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DirectionDraw,
    testing::Values(
        DrawCase{"DownloadMeetsUpload", "Download", 5, "Upload", 9000, Draw::keep},
        DrawCase{"UploadMeetsDownload", "Upload", 9000, "Download", 5, Draw::keep},
        DrawCase{"BothDownloadHigherDownloads", "Download", 9000, "Download", 5, Draw::keep},
        DrawCase{"BothDownloadLowerGivesWay", "Download", 5, "Download", 9000, Draw::giveWay},
        DrawCase{"BothUploadLowerGivesWay", "Upload", 1, "Upload", 2, Draw::giveWay},
        DrawCase{"BothUploadHigherKeeps", "Upload", 2, "Upload", 1, Draw::keep},
        DrawCase{"EqualDownloadsDrawAgain", "Download", 7144, "Download", 7144, Draw::drawAgain},
        DrawCase{"EqualUploadsDrawAgain", "Upload", 1, "Upload", 1, Draw::drawAgain}),
    [](const testing::TestParamInfo<DrawCase>& info) { return info.param.name; });

// Names count exactly as written; our own list follows the XML list and
// the ADCGet setting.
TEST(vxPeerHandshakeTest, ReadsAndWritesTheFeatureList) {
  EXPECT_EQ(vxPeerHandshake::featureBitsOf("MiniSlots XmlBZList ADCGet TTHL TTHF"),
            vxPeerConnection::MiniSlots | vxPeerConnection::XmlBZList | vxPeerConnection::ADCGet |
                vxPeerConnection::TTHL | vxPeerConnection::TTHF);
  // A part of a known name, another letter case and an unlisted name each add no bit and do not
  // stop the parsing.
  EXPECT_EQ(vxPeerHandshake::featureBitsOf("BZList ADCGet tthl ZLIG"), vxPeerConnection::ADCGet);
  EXPECT_EQ(vxPeerHandshake::featureBitsOf(""), 0);
  EXPECT_EQ(vxPeerHandshake::ownFeatures(true, false), "MiniSlots XmlBZList ADCGet TTHL TTHF");
  EXPECT_EQ(vxPeerHandshake::ownFeatures(false, false), "MiniSlots ADCGet TTHL TTHF");
  // The second flag drops TTHL and TTHF along with ADCGet.
  EXPECT_EQ(vxPeerHandshake::ownFeatures(true, true), "MiniSlots XmlBZList");
  EXPECT_EQ(vxPeerHandshake::featureBitsOf(vxPeerHandshake::ownFeatures(false, false).c_str()),
            vxPeerConnection::MiniSlots | vxPeerConnection::ADCGet | vxPeerConnection::TTHL |
                vxPeerConnection::TTHF);
}

}  // namespace
