/*
 * Checks where the folder table puts its paths, how the log file replaces standard output, and
 * when the cached hub list is deleted. The table is a set of global texts worked out from HOME and
 * XDG_DATA_HOME, so each test sets the environment first and then calls buildFolderTable, or
 * vxStartup, which does the whole launch. Because environment and table belong to the process, the
 * fixture saves, restores and releases them around each test.
 */
#include "vxFolders.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ScratchFolder.h"
#include "TestFiles.h"
#include "kovFiles.h"
#include "kovStrings.h"
#include "vxLog.h"

namespace {

// Keeps HOME and XDG_DATA_HOME as they were before the test, gives the test a
// scratch folder, and releases the folder table afterwards.
class vxFoldersTest : public testing::Test {
 protected:
  void SetUp() override {
    savedHome_ = saved("HOME");
    savedXdg_ = saved("XDG_DATA_HOME");
  }

  void TearDown() override {
    releaseFolderTable();
    restore("HOME", savedHome_);
    restore("XDG_DATA_HOME", savedXdg_);
  }

  // Keeps "not set" apart from "set but empty", because restoring the wrong one could change what
  // later tests see. The value is copied, as getenv's pointer may not survive a later setenv.
  static std::optional<std::string> saved(const char* name) {
    const char* value = getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }

  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }

  // Must stay declared before scratch_, which is bound to its path: members are initialised in
  // declaration order.
  ScratchFolder folder_{"vxFoldersTest"};
  const std::string& scratch_ = folder_.path();
  std::optional<std::string> savedHome_;
  std::optional<std::string> savedXdg_;
};

// Points at the global variable, not at its current text, so the table of entries stays valid when
// the paths are rebuilt or released.
struct Entry {
  const char* const* value;
  const char* suffix;
};

// The table's entries under the data folder, in table order.
const Entry kDataEntries[] = {
    {&listsDir, "vxLists/"},
    {&hubListsDir, "Hub Lists/"},
    {&queueFile, "VXQueue.config"},
    {&sharedFoldersFile, "VXSharedFolders.config"},
    {&settingsFile, "VXSettings.config"},
    {&supportDir, ""},
    {&myListsDir, "MyLists/"},
    {&logFile, "Log.txt"},
};

void expectTable(const std::string& home, const std::string& data) {
  for (const Entry& entry : kDataEntries) EXPECT_EQ(*entry.value, data + entry.suffix);
  EXPECT_EQ(downloadsDir, home + "/Downloads/Vexlin Downloads/");
  // Empty but not null while the table is built; it becomes null only on release.
  EXPECT_STREQ(copyToDir, "");
}

}  // namespace

TEST_F(vxFoldersTest, TableFollowsXdgDataHomeWhenAbsolute) {
  setenv("HOME", "/home/ann", 1);
  setenv("XDG_DATA_HOME", "/data/ann", 1);
  buildFolderTable();
  expectTable("/home/ann", "/data/ann/Vexlin/");
}

TEST_F(vxFoldersTest, TableFallsBackToHomeWithoutUsableXdgDataHome) {
  setenv("HOME", "/home/ann", 1);
  // Unset, empty and relative values all lead to the same fallback. The cast is needed so that the
  // list's elements share one type, which nullptr alone would not have.
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/data"}) {
    if (xdg)
      setenv("XDG_DATA_HOME", xdg, 1);
    else
      unsetenv("XDG_DATA_HOME");
    buildFolderTable();  // a rebuild replaces the previous table
    expectTable("/home/ann", "/home/ann/.local/share/Vexlin/");
  }
}

TEST_F(vxFoldersTest, TableUsesThePasswordDatabaseWithoutHome) {
  struct passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  std::string home = entry->pw_dir;
  unsetenv("XDG_DATA_HOME");
  // An empty HOME is treated like a missing one.
  for (bool emptyHome : {false, true}) {
    if (emptyHome)
      setenv("HOME", "", 1);
    else
      unsetenv("HOME");
    buildFolderTable();
    expectTable(home, home + "/.local/share/Vexlin/");
  }
}

TEST_F(vxFoldersTest, ReleasedTableIsEmpty) {
  buildFolderTable();
  releaseFolderTable();
  EXPECT_EQ(logFile, nullptr);
  EXPECT_EQ(copyToDir, nullptr);
  releaseFolderTable();  // twice is harmless
}

TEST_F(vxFoldersTest, LogHoldsOnlyTheLatestLaunch) {
  setenv("XDG_DATA_HOME", scratch_.c_str(), 1);
  buildFolderTable();
  // The data folder does not exist yet: the first launch creates it.
  for (const char* line : {"first launch", "second launch"}) {
    // The capture is started before the redirection so that ending it puts the real standard
    // output back. Ending it also flushes the printed line, which is why the log is read only
    // afterwards.
    testing::internal::CaptureStdout();
    redirectLogToFile();
    printf("%s\n", line);
    std::string leftOnTerminal = testing::internal::GetCapturedStdout();
    EXPECT_EQ(leftOnTerminal, "");
    // On the second pass the log must hold that line alone, so opening it discards the earlier
    // content.
    EXPECT_EQ(readFile(logFile), std::string(line) + "\n");
  }
}

TEST_F(vxFoldersTest, LogThatCannotBeOpenedLeavesOutputInPlace) {
  // A plain file where the data folder should be makes the log unopenable.
  writeFile(scratch_ + "/blocked", "not a folder");
  setenv("XDG_DATA_HOME", (scratch_ + "/blocked").c_str(), 1);
  buildFolderTable();
  testing::internal::CaptureStdout();
  redirectLogToFile();
  printf("still here\n");
  std::string output = testing::internal::GetCapturedStdout();
  // Searches for the line instead of comparing the whole output, so a message about the failed log
  // would not matter.
  EXPECT_NE(output.find("still here\n"), std::string::npos) << output;
}

TEST_F(vxFoldersTest, PublicHubListIsPurgedOnlyWhenOlderThanThreeHours) {
  setenv("XDG_DATA_HOME", scratch_.c_str(), 1);
  buildFolderTable();
  std::string cached = std::string(hubListsDir) + "kovPublicHubs.config";
  // With no cached file there is nothing to purge, and the answer is false.
  EXPECT_FALSE(purgeStalePublicHubList(nowSeconds()));

  writeFile(cached, "hub list");
  int64_t changed = statusChangeTime(cached.c_str());
  ASSERT_GT(changed, 0);
  // Three hours are 10800 seconds, and exactly that age is still kept; one second more is too old.
  // The current time is an argument, so the test shifts it instead of ageing the file.
  EXPECT_FALSE(purgeStalePublicHubList(changed + 10800));
  EXPECT_TRUE(kovFileExists(cached.c_str()));
  EXPECT_TRUE(purgeStalePublicHubList(changed + 10801));
  EXPECT_FALSE(kovFileExists(cached.c_str()));
}

TEST_F(vxFoldersTest, StartupBuildsTableOpensLogAndKeepsFreshHubList) {
  // The log takes debug lines from the launch on when the settings say so.
  struct Case {
    const char* settings;
    const char* log;
  };
  for (const Case& c : {Case{"", ""}, Case{"DebugLog: False\n", ""},
                        Case{"DebugLog: True\n", "Debug is not defined\n"}}) {
    SCOPED_TRACE(c.settings);
    setenv("XDG_DATA_HOME", scratch_.c_str(), 1);
    std::string data = scratch_ + "/Vexlin/";
    writeFile(data + "Hub Lists/kovPublicHubs.config", "fresh");
    writeFile(data + "Log.txt", "previous run\n");
    writeFile(data + "VXSettings.config", c.settings);
    // vxStartup sends standard output to the log, and ending the capture undoes that for the next
    // case.
    testing::internal::CaptureStdout();
    vxStartup();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(logFile, data + "Log.txt");
    // "previous run" must be gone in each case, and only the "True" setting lets the debug line
    // through.
    EXPECT_EQ(readFile(data + "Log.txt"), c.log);
    EXPECT_EQ(readFile(data + "Hub Lists/kovPublicHubs.config"), "fresh");
    // The debug switch is not part of the folder table, so it is turned off separately to keep the
    // last case from affecting later tests.
    vxSetDebugLog(false);
    releaseFolderTable();
  }
}
