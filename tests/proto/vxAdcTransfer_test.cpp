/*
 * Checks the step between protocol messages and the request object used for transfers. Valid GET
 * and SND lines are read into a request, compared field by field and written back unchanged.
 * Invalid ones must give no request and the exact error. File information requests, which carry a
 * type and a name but no numbers, are tested at the end.
 */
#include "vxAdcTransfer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AdcTestLines.h"
#include "kovOwned.h"
#include "vxAdcMessage.h"

namespace {

using adcTest::parsed;
using adcTest::lineOf;

// A std::string, so that the rows below can build their lines with plus signs.
const std::string kTth = "TTH/IU75ZWSZTHKNIFWMATM23VTN3YLM5IZPDAFPXNI";

// Holds strings rather than pointers because many lines are joined from temporaries, which are
// gone once the row has been built.
struct RequestCase {
  std::string wire;
  vxAdcRequest::Kind kind;
  std::string identifier;
  int64_t start;
  int64_t bytes;
  std::vector<std::string> flags;
};

class Requests : public testing::TestWithParam<RequestCase> {};

// Each request of the reference reads into the request the transfer layer
// serves, and writes back as the same bytes.
TEST_P(Requests, ReadIntoTheSharedRequestAndBack) {
  const RequestCase& c = GetParam();
  auto message = parsed(c.wire);
  // Left unset because it is read only if the request is null: the text streamed into an ASSERT is
  // evaluated only when it fails.
  vxAdcTransfer::Error error;
  std::unique_ptr<vxAdcRequest> request(vxAdcTransfer::readRequest(*message, &error));
  ASSERT_NE(request, nullptr) << c.wire << ": " << vxAdcTransfer::describe(error);
  EXPECT_EQ(request->getKind(), c.kind);
  EXPECT_EQ(request->getIdentifier(), c.identifier);
  EXPECT_EQ(request->getStart(), c.start);
  EXPECT_EQ(request->getBytes(), c.bytes);
  std::vector<std::string> flags;
  for (int i = 0; i < request->flagCount(); i++) flags.push_back(request->getFlag(i));
  EXPECT_EQ(flags, c.flags);
  // The command is taken from the message read, so a GET is written back as GET and a SND as SND.
  // Spaces leave as "\s" here, while the request's own toString writes backslash-space.
  EXPECT_EQ(lineOf(vxAdcTransfer::toMessage(message->getCommand(), *request)), c.wire + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    ReferenceExamples, Requests,
    testing::Values(
        RequestCase{"CGET file files.xml.bz2 0 -1", vxAdcRequest::File, "files.xml.bz2", 0, -1, {}},
        RequestCase{
            "CSND file files.xml.bz2 0 48213", vxAdcRequest::File, "files.xml.bz2", 0, 48213, {}},
        RequestCase{"CGET file " + kTth + " 0 -1", vxAdcRequest::File, kTth, 0, -1, {}},
        RequestCase{"CGET file " + kTth + " 1024 476", vxAdcRequest::File, kTth, 1024, 476, {}},
        RequestCase{"CGET file " + kTth + " 0 -1 ZL1", vxAdcRequest::File, kTth, 0, -1, {"ZL1"}},
        RequestCase{
            "CSND file " + kTth + " 0 1500 ZL1", vxAdcRequest::File, kTth, 0, 1500, {"ZL1"}},
        RequestCase{"CGET list /share/ 0 -1 RE1", vxAdcRequest::List, "/share/", 0, -1, {"RE1"}},
        RequestCase{"CGET list /My\\sMusic/ 0 -1", vxAdcRequest::List, "/My Music/", 0, -1, {}},
        RequestCase{"CSND list /share/ 0 66", vxAdcRequest::List, "/share/", 0, 66, {}},
        RequestCase{"CGET tthl " + kTth + " 0 -1", vxAdcRequest::Tthl, kTth, 0, -1, {}},
        RequestCase{"CSND tthl " + kTth + " 0 48", vxAdcRequest::Tthl, kTth, 0, 48, {}},
        RequestCase{
            "CGET file " + kTth + " 0 -1 DB4096", vxAdcRequest::File, kTth, 0, -1, {"DB4096"}}));

TEST(vxAdcTransfer, RefusesWhatCannotBeServed) {
  using E = vxAdcTransfer::Error;
  struct Case {
    std::string wire;
    E error;
  };
  // These rules are stricter than those of vxAdcRequest, which accepts any path for a file. A list
  // needs a slash at both ends, so "/share" and "share/" both fail. A count of -1 is allowed in a
  // GET but not in a SND.
  const Case cases[] = {
      {"CGET blob files.xml.bz2 0 -1", E::unknownType},
      {"CGET FILE files.xml.bz2 0 -1", E::unknownType},
      // A file is asked for by hash or as the list, never by its path.
      {"CGET file /share/a.txt 0 -1", E::badIdentifier},
      {"CGET file TTH/SHORT 0 -1", E::badIdentifier},
      {"CGET tthl files.xml.bz2 0 -1", E::badIdentifier},
      {"CGET list /share 0 -1", E::badIdentifier},
      {"CGET list share/ 0 -1", E::badIdentifier},
      {"CGET file " + kTth + " -1 10", E::badNumbers},
      {"CGET file " + kTth + " 0 -2", E::badNumbers},
      {"CGET file " + kTth + " 9223372036854775808 1", E::badNumbers},
      // The sender names the real count.
      {"CSND file " + kTth + " 0 -1", E::badNumbers},
  };
  for (const Case& c : cases) {
    // Starts as none, so a refusal that forgot to set the error would be caught below.
    vxAdcTransfer::Error error = E::none;
    std::unique_ptr<vxAdcRequest> request(vxAdcTransfer::readRequest(*parsed(c.wire), &error));
    EXPECT_EQ(request, nullptr) << c.wire;
    EXPECT_EQ(error, c.error) << c.wire;
  }
}

TEST(vxAdcTransfer, FileInfoRequests) {
  EXPECT_EQ(lineOf(vxAdcTransfer::fileInfoRequest(vxAdcRequest::File, kTth.c_str())),
            "CGFI file " + kTth + "\n");
  vxAdcRequest::Kind kind;
  const char* identifier = nullptr;
  // Kept in a variable so that the message is still alive when the identifier is compared. The
  // refused call below can use a temporary because nothing reads the identifier afterwards.
  auto gfi = parsed("CGFI list /share/My\\sDocs/");
  ASSERT_TRUE(vxAdcTransfer::readFileInfoRequest(*gfi, &kind, &identifier));
  EXPECT_EQ(kind, vxAdcRequest::List);
  EXPECT_STREQ(identifier, "/share/My Docs/");
  EXPECT_FALSE(vxAdcTransfer::readFileInfoRequest(*parsed("CGFI blob /"), &kind, &identifier));
}

}  // namespace
