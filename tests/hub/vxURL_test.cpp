/*
 * Checks how link text is split into hub address, user and file, which texts are refused, and what
 * a parsed link adds to the download queue. The parsing cases run through tables of expected
 * fields. The queue cases pass the parsed link on to a peer manager, and a recording glue shows
 * which nicks a connection was requested for. Further schemes are read through the global vxPrefs,
 * so a test that needs settings creates that object and clears it again.
 */
#include "vxURL.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ScratchHome.h"
#include "kovAlloc.h"
#include "kovLinkedList.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxFolders.h"
#include "vxGlue.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"

namespace {

// nullptr in an expected field means the field must be null; a null address
// means the text must not parse at all.
struct LinkCase {
  const char* text;
  const char* address;
  const char* user;
  const char* file;
};

// ASSERT_NE leaves only this helper, so after a missing field expectLink still compares the others
// and deletes the link.
void expectField(const char* actual, const char* expected, const char* text, const char* name) {
  if (expected == nullptr) {
    EXPECT_EQ(actual, nullptr) << text << ": " << name;
  } else {
    ASSERT_NE(actual, nullptr) << text << ": " << name;
    EXPECT_STREQ(actual, expected) << text << ": " << name;
  }
}

void expectLink(const LinkCase& c) {
  vxURL* link = parseLink(c.text);
  if (c.address == nullptr) {
    EXPECT_EQ(link, nullptr) << c.text;
    // Null when the refusal worked, and then delete does nothing; a link parsed by mistake is
    // freed here.
    delete link;
    return;
  }
  ASSERT_NE(link, nullptr) << c.text;
  expectField(link->address, c.address, c.text, "address");
  expectField(link->user, c.user, c.text, "user");
  expectField(link->file, c.file, c.text, "file");
  delete link;
}

std::string pieces(int count) {
  std::string text = "vxhub://hub";
  for (int i = 1; i < count; ++i) text += "/p" + std::to_string(i);
  return text;
}

TEST(ParseLink, ReadsAddressUserAndFile) {
  // Runs of slashes count as one separator, so "//alice///x" gives the user alice and the file
  // "/x". The file keeps its leading slash, and its spaces, backslashes and bytes above 0x7f stay
  // as they are.
  const LinkCase cases[] = {
      {"vxhub://hub.example.net", "hub.example.net", nullptr, nullptr},
      {"//hub.example.net", "hub.example.net", nullptr, nullptr},
      {"VXHUB://hub.example.net:4111/", "hub.example.net:4111", nullptr, nullptr},
      {"VxHuB://hub.example.net", "hub.example.net", nullptr, nullptr},
      {"vxhub://hub.example.net/alice/", "hub.example.net", "alice", nullptr},
      {"vxhub://hub.example.net/alice/Music/Live/track.mp3", "hub.example.net", "alice",
       "/Music/Live/track.mp3"},
      {"vxhub://hub.example.net//alice///x", "hub.example.net", "alice", "/x"},
      {"vxhub://hub/bob/My Music/a b.mp3", "hub", "bob", "/My Music/a b.mp3"},
      {"vxhub://hub/b\xe9la/\xe9t\xe9.ogg", "hub", "b\xe9la", "/\xe9t\xe9.ogg"},
      {"vxhub://hub:1/u", "hub:1", "u", nullptr},
      {"vxhub://hub:65535", "hub:65535", nullptr, nullptr},
      {"vxhub://10.0.0.1:411/u/a\\b", "10.0.0.1:411", "u", "/a\\b"},
  };
  for (const LinkCase& c : cases) expectLink(c);
}

TEST(ParseLink, RefusesWhatIsNoHubLink) {
  // A host is required, and so are both slashes before it; the scheme itself may be left out, as
  // "//hub.example.net" above shows, but a bare host name is no link.
  const LinkCase cases[] = {
      {"", nullptr, nullptr, nullptr},
      {"//", nullptr, nullptr, nullptr},
      {"vxhub:", nullptr, nullptr, nullptr},
      {"vxhub", nullptr, nullptr, nullptr},
      {"vxhub:hub.example.net", nullptr, nullptr, nullptr},
      {"vxhub:/hub.example.net", nullptr, nullptr, nullptr},
      {"http://hub.example.net", nullptr, nullptr, nullptr},
      {"vxhub:///", nullptr, nullptr, nullptr},
      {"vxhub://////", nullptr, nullptr, nullptr},
      {"hub.example.net", nullptr, nullptr, nullptr},
  };
  for (const LinkCase& c : cases) expectLink(c);
}

// Other networks' schemes come from the settings and read exactly like ours.
TEST(ParseLink, FurtherSchemesFromTheSettingsAreHubLinksToo) {
  ScratchHome home;
  ASSERT_TRUE(home.enter("vxURL_schemes"));
  // The pointer is overwritten next, so an object still held there would be lost.
  ASSERT_EQ(vxPrefs, nullptr);
  vxPrefs = new kovPreferences((home.path() + "/settings").c_str(), nullptr);
  // Refusing abchub before the setting is written proves that its later success comes from the
  // setting.
  const LinkCase unset[] = {
      {"abchub://hub/alice", nullptr, nullptr, nullptr},
      {"vxhub://hub/alice", "hub", "alice", nullptr},
  };
  for (const LinkCase& c : unset) expectLink(c);
  // Spaces around a name are trimmed, case is ignored and the empty entries match nothing. A
  // scheme must match as a whole: abchubx, abchu and abc are all refused below.
  vxPrefs->setString(vxSettings::NetLinkSchemes, " abchub , XyzHub,,");
  const LinkCase cases[] = {
      {"abchub://hub/alice/Music/a b.mp3", "hub", "alice", "/Music/a b.mp3"},
      {"ABCHUB://hub.example.net:4111", "hub.example.net:4111", nullptr, nullptr},
      {"xyzhub://hub/bob", "hub", "bob", nullptr},
      {"vxhub://hub/alice", "hub", "alice", nullptr},
      {"abchub:hub", nullptr, nullptr, nullptr},
      {"abchub://hub/alice|$Kick bob", nullptr, nullptr, nullptr},
      {"abchubx://hub", nullptr, nullptr, nullptr},
      {"abchu://hub", nullptr, nullptr, nullptr},
      {"abc://hub", nullptr, nullptr, nullptr},
      {"otherhub://hub", nullptr, nullptr, nullptr},
      {",://hub", nullptr, nullptr, nullptr},
  };
  for (const LinkCase& c : cases) expectLink(c);
  // The length includes the colon but not the slashes, so xyzhub gives 6 + 1 = 7. 0 means that the
  // text starts with no known scheme.
  EXPECT_EQ(linkSchemeLength("XYZHUB://h"), 7);
  EXPECT_EQ(linkSchemeLength("vxhub://h"), 6);
  EXPECT_EQ(linkSchemeLength("hub:411"), 0);
  delete vxPrefs;
  // Parsing consults this global, so it must not keep pointing at the deleted object.
  vxPrefs = nullptr;
  home.leave();
}

TEST(ParseLink, CountsPiecesUpToThirtyOne) {
  std::string most = pieces(kLinkMostPieces);
  vxURL* link = parseLink(most.c_str());
  ASSERT_NE(link, nullptr);
  // The hub and p1, the user, are pieces too, and the file is everything from "/p2" on. With 31
  // pieces it runs to "/p30", which is 8 * 3 + 21 * 4 = 108 characters, and none may be cut off at
  // the limit.
  EXPECT_EQ(std::string(link->file).size(), most.size() - strlen("vxhub://hub/p1"));
  delete link;
  std::string tooMany = pieces(kLinkMostPieces + 1);
  EXPECT_EQ(parseLink(tooMany.c_str()), nullptr);
  std::string far = pieces(5000);
  EXPECT_EQ(parseLink(far.c_str()), nullptr);
}

// A link is outside input: its nick and path end up inside protocol
// commands and the queue file, and its port picks the host we connect to.
TEST(ParseLink, RefusesHostileParts) {
  // In the hub protocol "$" begins a command and "|" ends it, so neither may come through in a
  // nick or path. A port is plain digits from 1 to 65535, without sign, space or a long run of
  // leading zeros. 18446744073709551617 is 2^64 + 1, which would pass as port 1 if a 64-bit number
  // wrapped around.
  const char* hostile[] = {
      "vxhub://hub/alice|$Kick bob",
      "vxhub://hub/alice/x$y",
      "vxhub://hub|$Quit/alice",
      "vxhub://hub/ali\rce",
      "vxhub://hub/alice/a\nb",
      "vxhub://hub/alice/a\tb",
      "vxhub://hub/alice/a\x05.mp3",
      "vxhub://hub/alice/a\x7f",
      "vxhub://hub:99999",
      "vxhub://hub:70000/u",
      "vxhub://hub:0",
      "vxhub://hub:",
      "vxhub://hub:-1",
      "vxhub://hub:+411",
      "vxhub://hub:41 1",
      "vxhub://hub:0000411",
      "vxhub://hub:18446744073709551617",
      "vxhub://:411/alice",
  };
  for (const char* text : hostile) EXPECT_EQ(parseLink(text), nullptr) << text;
}

TEST(RemotePathOfLinkFile, TurnsSlashesIntoBackslashes) {
  const struct {
    const char* file;
    const char* remote;
  } cases[] = {
      {"/Music/Live/track.mp3", "Music\\Live\\track.mp3"},
      {"/x", "x"},
      {"/a b/c d", "a b\\c d"},
      {"no/leading", "no\\leading"},
  };
  for (const auto& c : cases) {
    char* remote = remotePathOfLinkFile(c.file);
    EXPECT_STREQ(remote, c.remote) << c.file;
    // The returned string belongs to the caller and is released with kovFree, not delete.
    kovFree(remote);
  }
}

// Records the connection requests that the queue's throttle passes on.
class RecordingGlue : public vxGlue {
 public:
  void requestConnectionTo(const char* nick, const char*, const char*) override {
    nicks.push_back(nick);
  }
  void openFileBrowser(kovTree*, const char*) override {}
  // Kept in order and with repeats, so comparing the whole vector also catches a request made
  // twice.
  std::vector<std::string> nicks;
};

// A real peer manager in passive mode over a scratch data folder.
class LinkRequestsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.enter("vxURL_test"));
    dir_ = home_.path();
    vxPrefs = new kovPreferences((dir_ + "/settings").c_str(), nullptr);
    // Written before the peer manager is built, so that it starts out under this mode.
    vxPrefs->setBool(vxSettings::ActiveMode, false);
    vxUser own("me");
    peers_ = new vxPeerManager(nullptr, (dir_ + "/queue").c_str(), &own);
    setGlue(&glue_);
  }

  void TearDown() override {
    // The glue is a member of the fixture and dies with it, so the global hook is taken off first.
    setGlue(nullptr);
    // The record of attempts is static and outlives the manager; left in place, it could make the
    // throttle hold back a request for alice that the next test expects.
    vxQueue::forgetConnectionAttempts();
    delete peers_;
    delete vxPrefs;
    vxPrefs = nullptr;
    home_.leave();
  }

  // Parses and queues as one step. queueLinkRequests does not take the link over, so it is deleted
  // here. A failed ASSERT_NE returns from this method only, and the test goes on with nothing
  // queued.
  void handle(const char* text) {
    vxURL* link = parseLink(text);
    ASSERT_NE(link, nullptr) << text;
    queueLinkRequests(link, peers_);
    delete link;
  }

  vxQueue* queue() { return peers_->getQueue(); }

  std::string dir_;
  ScratchHome home_;
  vxPeerManager* peers_ = nullptr;
  RecordingGlue glue_;
};

TEST_F(LinkRequestsTest, QueuesTheFileUnderItsProtocolPath) {
  handle("vxhub://hub.example.net/alice/Music/Live/track.mp3");
  // Ends the test if nothing was queued, because the result of takeNext is dereferenced right
  // away.
  ASSERT_TRUE(queue()->hasFiles("alice"));
  vxQueuedFile* file = queue()->takeNext("alice");
  EXPECT_STREQ(file->getRemotePath(), "Music\\Live\\track.mp3");
  // A link carries no file size, so the entry starts with 0.
  EXPECT_EQ(file->getSize(), 0);
  EXPECT_FALSE(file->isFileList());
  std::string local = file->getLocalPath();
  EXPECT_EQ(local.substr(local.rfind('/') + 1), "track.mp3");
  // rfind from position 0 can match only at the start, so this checks that the local path begins
  // with the downloads folder.
  EXPECT_EQ(local.rfind(downloadsDir, 0), 0u) << local;
  EXPECT_EQ(glue_.nicks, std::vector<std::string>{"alice"});
}

TEST_F(LinkRequestsTest, QueuesTheFileListOfAUserAndResumesHim) {
  // Paused beforehand, so that the link itself has to lift the pause.
  queue()->pause("alice");
  handle("vxhub://hub.example.net/alice/");
  EXPECT_FALSE(queue()->isPaused("alice"));
  ASSERT_TRUE(queue()->hasFiles("alice"));
  // With a user but no file in the link, the entry is that user's file list.
  EXPECT_TRUE(queue()->takeNext("alice")->isFileList());
  EXPECT_TRUE(glue_.nicks.empty()) << "the hub's download check asks later";
}

TEST_F(LinkRequestsTest, AnAddressAloneQueuesNothing) {
  handle("vxhub://hub.example.net:4111");
  // Without a user there is nobody to request anything from, so neither the queue nor the glue
  // sees an entry.
  EXPECT_EQ(queue()->countFiles(), 0);
  EXPECT_TRUE(glue_.nicks.empty());
}

}  // namespace
