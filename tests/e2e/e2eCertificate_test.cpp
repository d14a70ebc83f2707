// vexlin-cli's own certificate: made at the first start, kept across
// launches, its keyprint logged and shown by "whoami" and "settings".
#include <sys/stat.h>

#include "e2eKit.h"

namespace e2e {
namespace {

// The keyprint that whoami shows, or "" when it shows none.
std::string shownKeyprint(Peer& peer) {
  std::vector<std::string> lines = peer.listing("whoami", "keyprint ");
  if (lines.size() != 2 || lines[0] != "whoami alice") return "";
  return lines[1].substr(strlen("keyprint "));
}

TEST(Certificate, IsMadeAtTheFirstStartAndKept) {
  ScratchFolder scratch;
  Peer alice(scratch.path() / "alice");
  ASSERT_TRUE(alice.start("alice"));
  std::string keyprint = shownKeyprint(alice);
  ASSERT_EQ(keyprint.size(), 7u + 52u);
  EXPECT_EQ(keyprint.rfind("SHA256/", 0), 0u);
  std::vector<std::string> settings = alice.listing("settings", "keyprint ");
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(settings.back(), "keyprint " + keyprint);
  EXPECT_EQ(alice.quit(), 0);
  fs::path data = alice.dataFolder();
  EXPECT_NE(readFile((data / "Log.txt").string()).find("Our certificate's keyprint: " + keyprint),
            std::string::npos);
  struct stat key;
  ASSERT_EQ(stat((data / "VXKey.pem").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);

  ASSERT_TRUE(alice.start(""));
  EXPECT_EQ(shownKeyprint(alice), keyprint);
  EXPECT_EQ(alice.quit(), 0);
}

}  // namespace
}  // namespace e2e
