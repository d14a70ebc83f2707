/*
 * Writes chat lines through the logging functions into a scratch home and reads the resulting
 * files back byte for byte. The fixture pins the time zone to UTC and builds a core over the
 * scratch folder, so stamps and month names can be compared as fixed text. Tests find a log
 * through the same path function for a hub name and a time, then check its content, its place
 * under the Logs folder, or that the call reported failure. The descriptor check relies on procfs
 * and so needs Linux.
 */
#include "vxChatLog.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "ScratchHome.h"
#include "TestCore.h"
#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "vxFolders.h"
#include "vxPollRunLoop.h"
#include "vxSettingsKeys.h"

namespace {

// 2026-12-18 20:05:09 and 2027-01-01 03:04:05 UTC.
constexpr int64_t kDecember = 1797624309;
constexpr int64_t kJanuary = 1798772645;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether any descriptor of this process is open on path.
bool descriptorOpenOn(const std::string& path) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(fds)) {
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink writes no terminating zero, so the string below is built from the returned length.
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    if (std::string(target, static_cast<size_t>(length)) == path) found = true;
  }
  closedir(fds);
  return found;
}

// Setup order matters: the scratch home is entered before the core is built on it, and the core is
// destroyed before the home is left.
class ChatLogTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.enter("ChatLogTest"));
    // Makes the C library take up the TZ value that utc_ set when the fixture was constructed;
    // local times then equal UTC.
    tzset();
    core_.emplace(&loop_, home_.path());
    ASSERT_EQ(makeDirs(supportDir), 0);
    char real[PATH_MAX];
    // realpath needs an existing folder, hence makeDirs first. The trailing slash in logs_ keeps a
    // sibling such as "Logs2" from passing as a prefix match.
    ASSERT_NE(realpath(supportDir, real), nullptr);
    logs_ = std::string(real) + "/Logs/";
  }
  void TearDown() override {
    core_.reset();
    home_.leave();
    tzset();
  }

  std::string pathOf(const char* hub, int64_t when) {
    kovOwned<char> path(chatLogPath(hub, when));
    return path.get() != nullptr ? path.get() : "";
  }

  ScopedEnv utc_{"TZ", "UTC"};
  ScratchHome home_;
  vxPollRunLoop loop_;
  // Optional so that construction can wait for SetUp; it holds a pointer to loop_, which is
  // declared earlier and therefore outlives it.
  std::optional<TestCore> core_;
  std::string logs_;
};

TEST_F(ChatLogTest, LinesAreAppendedStampedAndInUtf8WithNoDescriptorLeftOpen) {
  const std::string path = pathOf("Caf\xE9 Hub", kDecember);
  EXPECT_EQ(path, std::string(supportDir) + "Logs/Caf\xC3\xA9 Hub/2026-12.log");

  ASSERT_TRUE(logChatLine("Caf\xE9 Hub", "<bob> caf\xE9", kDecember));
  EXPECT_FALSE(descriptorOpenOn(path));
  ASSERT_TRUE(logPrivateLine("Caf\xE9 Hub", "alice", "<me> hi", kDecember + 1));
  EXPECT_FALSE(descriptorOpenOn(path));

  EXPECT_EQ(readFile(path),
            "[2026-12-18 20:05:09] <bob> caf\xC3\xA9\n"
            "[2026-12-18 20:05:10] [PM alice] <me> hi\n");
}

TEST_F(ChatLogTest, EachMonthHasItsOwnFile) {
  ASSERT_TRUE(logChatLine("hub", "<a> one", kDecember));
  ASSERT_TRUE(logChatLine("hub", "<a> two", kJanuary));
  EXPECT_EQ(readFile(pathOf("hub", kDecember)), "[2026-12-18 20:05:09] <a> one\n");
  EXPECT_EQ(readFile(pathOf("hub", kJanuary)), "[2027-01-01 03:04:05] <a> two\n");
}

// Whatever the hub calls itself, its log is one folder directly inside Logs.
TEST_F(ChatLogTest, HostileHubNamesStayInsideTheLogsFolder) {
  const char* names[] = {"..", ".", "/", "../../escaped", "a/../../b", "/etc/passwd", ""};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(logChatLine(name, "<x> y", kDecember));
    char real[PATH_MAX];
    ASSERT_NE(realpath(pathOf(name, kDecember).c_str(), real), nullptr);
    const std::string resolved(real);
    ASSERT_EQ(resolved.compare(0, logs_.size(), logs_), 0) << resolved;
    // The first slash after the prefix must also be the last one, leaving exactly folder/file. A
    // log lying directly in Logs fails too: find gives npos, while rfind gives the prefix's own
    // slash.
    EXPECT_EQ(resolved.find('/', logs_.size()), resolved.rfind('/')) << resolved;
  }
}

TEST_F(ChatLogTest, SettingOffWritesNothing) {
  (*core_)->settings()->setBool(vxSettings::logChatSetting, false);
  EXPECT_FALSE(logChatLine("hub", "<a> b", kDecember));
  EXPECT_FALSE(logPrivateLine("hub", "peer", "<a> b", kDecember));
  // Not even the folder may appear, so the setting has to be checked before any directory is made.
  EXPECT_FALSE(dirExists((std::string(supportDir) + "Logs").c_str()));
}

TEST_F(ChatLogTest, FailsWhenTheLogCannotBeWritten) {
  // A file where the hub's folder should be.
  ASSERT_EQ(makeDirs((std::string(supportDir) + "Logs").c_str()), 0);
  // The temporary stream closes at the end of the statement, leaving a regular file named "hub";
  // no directory of that name can then be made, nor a log opened beneath it.
  std::ofstream((std::string(supportDir) + "Logs/hub").c_str()) << "x";
  EXPECT_FALSE(logChatLine("hub", "<a> b", kDecember));
}

}  // namespace
