// The saved share state's file: what a save gives back on load, and the
// files a start must not trust.
#include "vxShareState.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "ScratchFolder.h"
#include "TestFiles.h"

namespace {

// Values that a careless file format would lose: a total beyond 32 bits, a share name that is not
// valid UTF-8, a negative time and a zero byte inside walk.
vxShareState sampleState() {
  vxShareState state;
  state.listNumber = 7;
  state.totalBytes = 1234567890123;
  state.shares = {{"Music", "/home/a/Music/"}, {"caf\xE9", "/home/a/Caf\xC3\xA9"}};
  state.folders = {{"/home/a/Music", 1700000000123456789}, {"/home/a/Caf\xC3\xA9", -1}};
  // The length is given because a plain C string would end at the zero, after one byte; the eight
  // are 01, 00, 05, the four letters and FF.
  state.walk = std::string("\x01\x00\x05walk\xFF", 8);
  state.hashes = std::string(25, '\x01');
  return state;
}

TEST(ShareState, LoadsWhatWasSavedFromAPrivateFile) {
  ScratchFolder scratch("shareState");
  std::string path = scratch.at("VXShareState.dat");
  vxShareState saved = sampleState();
  // save and load return null on success and otherwise a text with the reason.
  ASSERT_EQ(saved.save(path), nullptr);
  EXPECT_EQ(ScratchFolder::modeOf(path), 0600);
  vxShareState loaded;
  ASSERT_EQ(loaded.load(path), nullptr);
  EXPECT_EQ(loaded.listNumber, saved.listNumber);
  EXPECT_EQ(loaded.totalBytes, saved.totalBytes);
  EXPECT_EQ(loaded.shares, saved.shares);
  // Asserted, since the lines below index both entries.
  ASSERT_EQ(loaded.folders.size(), 2u);
  EXPECT_EQ(loaded.folders[0].path, saved.folders[0].path);
  EXPECT_EQ(loaded.folders[0].modified, saved.folders[0].modified);
  EXPECT_EQ(loaded.folders[1].modified, -1);
  EXPECT_EQ(loaded.walk, saved.walk);
  EXPECT_EQ(loaded.hashes, saved.hashes);
}

TEST(ShareState, RefusesMissingDamagedAndOtherVersionFiles) {
  ScratchFolder scratch("shareState");
  std::string path = scratch.at("VXShareState.dat");
  vxShareState state;
  // Has to come before the save below, while the path does not exist yet.
  EXPECT_STREQ(state.load(path), vxShareState::kMissing);
  ASSERT_EQ(sampleState().save(path), nullptr);
  // Each case spoils its own copy of these bytes, so damage does not add up from one case to the
  // next.
  const std::string good = readFile(path);
  struct Case {
    const char* what;
    std::function<std::string(std::string)> spoil;
    const char* why;
  };
  const Case cases[] = {
      {"empty", [](std::string) { return std::string(); }, "not a share state"},
      {"another file", [](std::string) { return std::string("hello: world\n"); },
       "not a share state"},
      {"next version",
       [](std::string f) {
         // Byte 4 takes part in the version check; the change must be reported as another version,
         // not as damage.
         f[4] = 2;
         return f;
       },
       "another version"},
      {"cut short",
       [](std::string f) {
         f.resize(f.size() - 3);
         return f;
       },
       "damaged"},
      {"longer", [](std::string f) { return f + "x"; }, "damaged"},
      {"a byte changed",
       [](std::string f) {
         // Flips one bit and keeps the length, so a check of the size alone would miss it.
         f[f.size() - 2] ^= 0x20;
         return f;
       },
       "damaged"},
      {"header only",
       [](std::string f) {
         // The start of the file is intact here, so the answer is damage and not a foreign file.
         f.resize(24);
         return f;
       },
       "damaged"},
  };
  for (const Case& c : cases) {
    // Asserted because after a failed write load would read the previous case's file.
    ASSERT_TRUE(writeFile(path, c.spoil(good)));
    EXPECT_STREQ(state.load(path), c.why) << c.what;
  }
}

TEST(ShareState, FindsTheFirstFolderWhoseTimeChanged) {
  ScratchFolder scratch("shareState");
  std::string a = scratch.at("a");
  std::string b = scratch.at("b");
  ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(b.c_str(), 0700), 0);
  vxShareState state;
  // The folder that was never made is recorded as -1 and must count as unchanged while it stays
  // absent.
  state.folders = {{a, vxShareState::modifiedOf(a.c_str())},
                   {b, vxShareState::modifiedOf(b.c_str())},
                   {scratch.at("gone"), -1}};
  std::string changed;
  EXPECT_TRUE(state.foldersUnchanged(&changed));
  // UTIME_OMIT leaves the access time alone; the modification time becomes 12345 s and 678 ns.
  // Setting it outright makes the change certain, however little time has passed since mkdir.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
  ASSERT_EQ(utimensat(AT_FDCWD, b.c_str(), times, 0), 0);
  EXPECT_FALSE(state.foldersUnchanged(&changed));
  // a comes first but still matches, so the search has to go past it and name b.
  EXPECT_EQ(changed, b);
  // A folder that could not be opened then and can now is a change too.
  state.folders = {{a, vxShareState::modifiedOf(a.c_str())}, {b, -1}};
  EXPECT_FALSE(state.foldersUnchanged(&changed));
  EXPECT_EQ(changed, b);
}

}  // namespace
