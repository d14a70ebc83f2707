// The cached text of a received list is written whole in pieces, through a
// temporary file beside it, or not at all.
#include "vxStreamedReplacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "TestFiles.h"
#include "kovFiles.h"

namespace {

// More than a few of its 1 MiB buffers, in pieces that straddle them.
std::string manyBuffersOfText() {
  std::string text;
  // The size is tested before each line is added, so the text ends on a whole line, at or slightly
  // past 3,145,745 bytes.
  for (int line = 0; text.size() < 3 * 1024 * 1024 + 17; line++)
    text += "\t\tfile " + std::to_string(line) + ".mp3|" + std::to_string(line * 7919) + "|\r\n";
  return text;
}

TEST(vxStreamedReplacementTest, ACommittedTextReplacesTheOldFileWhole) {
  ScratchFolder scratch("streamed");
  std::string path = scratch.at("alice.ucl");
  ASSERT_TRUE(writeFile(path, "the old text\r\n"));
  std::string text = manyBuffersOfText();
  std::vector<std::string> log;
  {
    vxStreamedReplacement replacement(path, &log);
    replacement.appendTabs(37);
    replacement.append("Share\r\n");
    // A piece is one byte more than 64 KiB, so sixteen of them come to 1,048,592 bytes, 16 past 1
    // MiB, and piece ends never settle on buffer ends. The last piece is cut to what remains.
    for (size_t at = 0; at < text.size(); at += 65537)
      replacement.append(text.data() + at,
                         static_cast<int64_t>(std::min<size_t>(65537, text.size() - at)));
    EXPECT_EQ(replacement.length(), static_cast<int64_t>(37 + 7 + text.size()));
    // Nothing shows before the commit.
    EXPECT_EQ(readFile(path), "the old text\r\n");
    EXPECT_TRUE(replacement.commit());
  }
  EXPECT_EQ(readFile(path), std::string(37, '\t') + "Share\r\n" + text);
  EXPECT_FALSE(kovFileExists((path + ".tmp").c_str()));
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty log.
  EXPECT_TRUE(log.empty()) << log.front();
}

TEST(vxStreamedReplacementTest, ATextGivenUpLeavesTheOldFileAndNoTemporary) {
  ScratchFolder scratch("streamed");
  std::string path = scratch.at("alice.ucl");
  ASSERT_TRUE(writeFile(path, "the old text\r\n"));
  std::vector<std::string> log;
  {
    // No commit follows. The inner scope ends the object's life before the checks below, so they
    // see what its destructor leaves behind.
    vxStreamedReplacement replacement(path, &log);
    std::string text = manyBuffersOfText();
    replacement.append(text.data(), static_cast<int64_t>(text.size()));
  }
  EXPECT_EQ(readFile(path), "the old text\r\n");
  EXPECT_FALSE(kovFileExists((path + ".tmp").c_str()));
  EXPECT_TRUE(log.empty()) << log.front();
}

TEST(vxStreamedReplacementTest, AFileThatCannotBeMadeFailsWithOneLineThatSaysWhy) {
  ScratchFolder scratch("streamed");
  // The folder in this path is not created, so the temporary beside the target cannot be opened
  // either.
  std::string path = scratch.at("no such folder/alice.ucl");
  std::vector<std::string> log;
  {
    vxStreamedReplacement replacement(path, &log);
    replacement.append(manyBuffersOfText().c_str());
    EXPECT_FALSE(replacement.commit());
  }
  // An ASSERT, because the next line reads log[0] and must not run on an empty log.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Could not open " + path + ".tmp: No such file or directory");
  EXPECT_FALSE(kovFileExists(path.c_str()));
}

}  // namespace
