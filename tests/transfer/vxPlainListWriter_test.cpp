// The plain list's file: HE3 of the text, the same whether the loop's thread
// or a build's worker writes it.
#include "vxPlainListWriter.h"

#include <gtest/gtest.h>

#include <string>

#include "ScratchFolder.h"
#include "TestFiles.h"
#include "kovAlloc.h"
#include "vxHuffman.h"

namespace {

// Unpacks by explicit lengths, so neither the block nor the text has to end in a null; the text is
// copied out before its buffer is freed.
std::string decoded(const std::string& block) {
  int length = 0;
  char* text = huffmanDecode(block.data(), static_cast<int>(block.size()), &length);
  std::string result(text, static_cast<size_t>(length));
  kovFree(text);
  return result;
}

TEST(vxPlainListWriterTest, BothThreadsWriteTheSameFileOfTheText) {
  ScratchFolder scratch("plainList");
  struct Case {
    const char* what;
    bool withLines;
    const char* text;
  };
  for (const Case& c : {Case{"no share", false, ""},
                        Case{"a share", true, "Share\r\n\tcaf\xE9\r\n\t\tsong.mp3|1048576\r\n"}}) {
    vxPlainListWriter plain;
    if (c.withLines) {
      plain.addShare("Share", 5);
      // Lengths count bytes, so caf\xE9 is 4. The last argument matches the leading tabs expected
      // in the text: 1 for the folder, 2 for the file.
      plain.addFolder("caf\xE9", 4, 1);
      plain.addFile("song.mp3", 8, 1048576, 2);
    }
    std::string onLoop = scratch.at("loop.vxlst");
    std::string onWorker = scratch.at("worker.vxlst");
    ASSERT_TRUE(plain.replaceFile(onLoop.c_str())) << c.what;
    // Success is a null pointer here but true from replaceFile; both calls run on the test's own
    // thread.
    ASSERT_EQ(plain.replaceFileFromWorker(onWorker), nullptr) << c.what;
    EXPECT_EQ(decoded(readFile(onLoop)), c.text) << c.what;
    EXPECT_EQ(readFile(onWorker), readFile(onLoop)) << c.what;
  }
}

}  // namespace
