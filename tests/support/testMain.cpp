#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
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

// A folder for the whole run that every temporary folder goes into (through
// TMPDIR, which Qt's and our scratch folders follow). A death test's child
// process inherits it and dies without its destructors, so whatever the child
// made is removed here with the rest when the run ends.
class RunFolder {
 public:
  RunFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != 0 ? base : "/tmp") + "/vexlin-test-run-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      perror("mkdtemp");
      return;
    }
    path_ = pattern;
    if (setenv("TMPDIR", path_.c_str(), 1) != 0) perror("setenv");
  }
  ~RunFolder() {
    if (path_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error) fprintf(stderr, "cannot remove %s: %s\n", path_.c_str(), error.message().c_str());
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

 private:
  std::string path_;
};

}  // namespace

// The font configuration library that Qt loads keeps a few blocks until the
// process ends; the leak checker is told so, and checks everything else.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // A death test's child uses the folder of the run that started it.
  std::optional<RunFolder> runFolder;
  if (GTEST_FLAG_GET(internal_run_death_test).empty()) runFolder.emplace();
  testing::UnitTest::GetInstance()->listeners().Append(new LeakCheck);
  int status = RUN_ALL_TESTS();
  return leaked ? 1 : status;
}
