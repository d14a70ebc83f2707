// What the XML list reader reports reaches the list text's sink on another
// thread exactly as it was said, however many batches it takes.
#include "vxHandedOnSink.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Writes each event as a line, and notes whether they all came on one
// thread.
class RecordingSink : public vxXmlListSink {
 public:
  void enterDirectory(const char* name) override { note("d ", name, ""); }
  void leaveDirectory() override { note("l", "", ""); }
  void file(const char* name, int64_t size, const char* tth) override {
    note("f " + std::to_string(size) + " ", name, tth != nullptr ? std::string(" #") + tth : "");
  }

  std::string lines;
  std::thread::id thread;
  bool oneThread = true;

 private:
  void note(const std::string& head, const char* name, const std::string& tail) {
    if (lines.empty()) thread = std::this_thread::get_id();
    oneThread = oneThread && thread == std::this_thread::get_id();
    lines += head + name + tail + "\n";
  }
};

// Folders with files with and without a hash, sizes from 0 to past 32 bits
// and empty texts, enough of them to fill many batches ahead of the target.
void tellEverything(vxXmlListSink* sink) {
  const std::string hash(39, 'A');
  for (int folder = 0; folder < 3000; folder++) {
    sink->enterDirectory(("folder " + std::to_string(folder)).c_str());
    for (int file = 0; file < 20; file++) {
      std::string name =
          "file " + std::to_string(file) + std::string(static_cast<size_t>(file), 'x');
      int64_t size = file == 0 ? 0 : (int64_t{1} << (file + 20)) + folder;
      sink->file(name.c_str(), size, file % 3 == 0 ? nullptr : file % 3 == 1 ? hash.c_str() : "");
    }
    if (folder % 2 == 0) sink->enterDirectory("");
    if (folder % 2 == 0) sink->leaveDirectory();
    sink->leaveDirectory();
  }
}

TEST(vxHandedOnSinkTest, TheTargetHearsEveryEventInOrderOnAThreadOfItsOwn) {
  RecordingSink direct;
  tellEverything(&direct);

  RecordingSink target;
  {
    vxHandedOnSink handedOn(&target);
    tellEverything(&handedOn);
    handedOn.finish();
    EXPECT_EQ(target.lines, direct.lines);
    // A second finish, and the one the destructor makes, add nothing.
    handedOn.finish();
  }
  EXPECT_EQ(target.lines, direct.lines);
  EXPECT_TRUE(target.oneThread);
  EXPECT_NE(target.thread, std::this_thread::get_id());
}

TEST(vxHandedOnSinkTest, NothingToldNothingHeard) {
  RecordingSink target;
  { vxHandedOnSink handedOn(&target); }
  EXPECT_EQ(target.lines, "");
}

}  // namespace
