/*
 * Drives the checked allocator through ordinary use and then through deliberate misuse. The live
 * block count and the leak report cover the whole process, so the counting test compares with a
 * count it took first, and the leak test relies on earlier tests in the same process having freed
 * their blocks. Misuse ends the process, so those cases run as death tests in a child, whose
 * printed report is matched against a pattern.
 */
#include "kovAlloc.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <vector>

TEST(kovAlloc, FreshPayloadReadsAsFillPattern) {
  unsigned char* p = static_cast<unsigned char*>(kovAlloc(37));
  for (int i = 0; i < 37; ++i) EXPECT_EQ(p[i], 0x55) << i;
  kovFree(p);
}

TEST(kovAlloc, CountsLiveBlocksThroughManyAllocations) {
  long before = kovLiveBlockCount();
  std::vector<void*> blocks;
  // Sizes cycle through 1 to 64 (i = 63 gives 64, i = 64 gives 1) and never reach 0, which
  // kovAlloc refuses with an assertion.
  for (int i = 1; i <= 50000; ++i) blocks.push_back(kovAlloc(i % 64 + 1));
  EXPECT_EQ(kovLiveBlockCount(), before + 50000);
  EXPECT_TRUE(verifyHeap());
  // Release in an interleaved order so that the set's deletions shift runs.
  for (size_t i = 0; i < blocks.size(); i += 2) kovFree(blocks[i]);
  for (size_t i = 1; i < blocks.size(); i += 2) kovFree(blocks[i]);
  EXPECT_EQ(kovLiveBlockCount(), before);
}

TEST(kovAlloc, ReallocKeepsPrefix) {
  char* p = static_cast<char*>(kovAlloc(6));
  memcpy(p, "hello", 6);
  char* q = static_cast<char*>(kovRealloc(p, 6, 12));
  EXPECT_STREQ(q, "hello");
  char* r = static_cast<char*>(kovRealloc(q, 12, 3));
  // Three bytes no longer hold the terminator, so the prefix is compared by length.
  EXPECT_EQ(memcmp(r, "hel", 3), 0);
  kovFree(r);
}

TEST(kovAlloc, NoLeaksAfterEverythingIsReleased) {
  void* a = kovAlloc(10);
  void* b = kovAlloc(20);
  kovFree(a);
  kovFree(b);
  EXPECT_TRUE(noLeakedBlocks());
  testing::internal::CaptureStdout();
  kovReportLeaks();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

using kovAllocDeathTest = testing::Test;

TEST(kovAllocDeathTest, MisuseIsReportedAndEndsTheProcess) {
  struct Case {
    const char* name;
    void (*misuse)();
    const char* expected;
  };
  const Case cases[] = {
      {"double free",
       [] {
         void* p = kovAlloc(8);
         kovFree(p);
         kovFree(p);
       },
       "This looks like a double free.*Might be wrong.*Assertion failed: 0 && \"Error in free"},
      {"garbage pointer",
       [] {
         static char fake[64];
         memset(fake, 1, sizeof fake);
         kovFree(fake + 16);
       },
       "This a garbage pointer.*Might be wrong"},
      {"over run",
       [] {
         char* p = static_cast<char*>(kovAlloc(8));
         // p[7] is the last byte asked for. The byte written must differ from the 0x55 expected
         // behind the block, or the damage would not show.
         p[8] = 0;
         kovFree(p);
       },
       "Over Run!In block of 8 bytes.*They Should Be 0x55 repleating.*\"Bad Block\" && 0"},
      {"under run",
       [] {
         char* p = static_cast<char*>(kovAlloc(8));
         p[-1] = 0;
         kovFree(p);
       },
       "Under Run!.*\"Bad Block\" && 0"},
      {"zero size", [] { kovAlloc(0); }, "Assertion failed: size > 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The damage stays in the child, so one case cannot spoil the heap for the next.
    EXPECT_DEATH(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);  // the reports go to standard output
          c.misuse();
          fflush(stdout);
        },
        c.expected);
  }
}
