#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kovAlloc.h"

namespace {

bool leaked = false;

// Fails the test that leaves blocks of the checked allocator behind, and
// checks every live block's guards after each test.
class LeakCheck : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { before_ = kovLiveBlockCount(); }

  void OnTestEnd(const testing::TestInfo& info) override {
    verifyHeap();
    long after = kovLiveBlockCount();
    if (after != before_ && !allowed(info)) {
      fprintf(stderr, "[  LEAK    ] %s.%s leaves %ld checked-allocator blocks behind\n",
              info.test_suite_name(), info.name(), after - before_);
      kovReportLeaks();
      leaked = true;
    }
  }

 private:
  // Tests that deliberately keep blocks alive across tests opt out by name.
  static bool allowed(const testing::TestInfo& info) {
    return std::string(info.name()).find("KeepsBlocks") != std::string::npos;
  }

  long before_ = 0;
};

}  // namespace

// The font configuration library that Qt loads keeps a few blocks until the
// process ends; the leak checker is told so, and checks everything else.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new LeakCheck);
  int status = RUN_ALL_TESTS();
  return leaked ? 1 : status;
}
