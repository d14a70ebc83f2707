// Searching another vexlin-cli's share through the test hub, with the
// searcher in active mode (results over UDP) and in passive mode (results
// through the hub), then downloading a result and comparing the bytes.
#include "e2eKit.h"

namespace e2e {
namespace {

class SearchTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    share = scratch.path() / "Library";
    writeFile(share / "Music" / "alpha song.mp3", randomBytes(150000, 1));
    writeFile(share / "Texts" / "alpha notes.txt", randomBytes(2000, 2));
    writeFile(share / "beta.bin", randomBytes(5000, 3));
    ASSERT_TRUE(hub.start());
    ASSERT_TRUE(bob.start("bob"));
    ASSERT_TRUE(bob.command("share " + share.string(), "shared Library"));
    ASSERT_TRUE(bob.connectTo(hub));
    ASSERT_TRUE(alice.start("alice"));
    ASSERT_TRUE(
        alice.command(std::string("set active ") + (GetParam() ? "on" : "off"), "set active"));
    ASSERT_TRUE(alice.connectTo(hub));
    ASSERT_TRUE(alice.expect("join bob"));
  }

  ScratchFolder scratch;
  fs::path share;
  Hub hub;
  Peer bob{scratch.path() / "bob"};
  Peer alice{scratch.path() / "alice"};
};

TEST_P(SearchTest, FindsByWordKindAndSizeAndDownloadsTheResult) {
  struct Case {
    std::string search;
    std::string result;
  };
  const Case cases[] = {
      {"search alpha song", "bob Library\\Music\\alpha song.mp3 150000 "},
      {"search -kind document alpha", "bob Library\\Texts\\alpha notes.txt 2000 "},
      {"search -min 100k alpha", "bob Library\\Music\\alpha song.mp3 150000 "},
      {"search -max 3000 alpha", "bob Library\\Texts\\alpha notes.txt 2000 "},
      {"search -kind folder music", "bob Library\\Music -- "},
  };
  // A client answers five searches per searcher in any seven seconds,
  // counted from when it answered: after the first result has come back.
  std::chrono::steady_clock::time_point firstAnswered;
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(alice.command(c.search, "searching "));
    ASSERT_TRUE(alice.expect("result 1 ", &line)) << c.search;
    if (&c == &cases[0]) firstAnswered = std::chrono::steady_clock::now();
    EXPECT_EQ(line.find("result 1 " + c.result), 0u) << line;
    ASSERT_TRUE(alice.command("results", "results ", &line));
    EXPECT_EQ(line, "results 1") << c.search;
  }

  std::this_thread::sleep_until(firstAnswered + std::chrono::milliseconds(7050));
  ASSERT_TRUE(alice.command("search beta", "result 1 bob Library\\beta.bin 5000"));
  ASSERT_TRUE(alice.send("get 1"));
  std::string done;
  ASSERT_TRUE(alice.expect("done ", &done));
  EXPECT_EQ(done, "done " + (alice.downloads() / "beta.bin").string());
  EXPECT_EQ(readFile(alice.downloads() / "beta.bin"), readFile(share / "beta.bin"));
}

INSTANTIATE_TEST_SUITE_P(Modes, SearchTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Active" : "Passive";
                         });

}  // namespace
}  // namespace e2e
