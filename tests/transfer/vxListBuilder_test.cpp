// The walk in list order over folders held in memory: the plain list's lines,
// the index, the files only the XML list names, and the log lines for
// folders that could not be opened or read (which a test running as root
// cannot make on disk).
#include "vxListBuilder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vxFolderSource.h"
#include "vxIndexFeed.h"
#include "vxPlainListWriter.h"
#include "vxShareIndex.h"

namespace {

using Opened = vxWalkedFolder::Opened;

// An entry of an in-memory folder: a file with its size, or a folder with
// how it opened and what it holds.
struct Entry {
  std::string name;   // as on disk (UTF-8)
  int64_t size = -1;  // -1: a folder
  Opened opened = Opened::read;
  int error = 0;
  std::vector<Entry> below;
};

Entry file(std::string name, int64_t size) { return {std::move(name), size, Opened::read, 0, {}}; }
Entry folder(std::string name, std::vector<Entry> below, Opened opened = Opened::read,
             int error = 0) {
  return {std::move(name), -1, opened, error, std::move(below)};
}

// One share held in memory, every folder handed over as already read.
class MemoryFolders : public vxFolderSource {
 public:
  explicit MemoryFolders(std::vector<Entry> top) { fill(root_.get(), folder("", std::move(top))); }
  std::shared_ptr<vxWalkedFolder> root(const char*) override { return root_; }
  void obtain(const std::shared_ptr<vxWalkedFolder>& walked) override {
    walked->state.store(vxWalkedFolder::done);
  }

 private:
  // Lays the entries out as a folder's read does.
  static void add(vxFolderListing* entries, const Entry& entry) {
    vxFolderListing::Item item{};
    int64_t length = static_cast<int64_t>(entry.name.size());
    ASSERT_TRUE(entries->names.reserve(2 * length + 2));
    item.disk = static_cast<uint32_t>(entries->names.used);
    entries->names.append(entry.name.c_str(), length + 1);
    item.latin = static_cast<uint32_t>(entries->names.used);
    char* latin = entries->names.data + item.latin;
    int latinLength = 0;
    item.plain = vxFolderListing::latin1Name(entry.name.c_str(), latin, &latinLength) &&
                 vxFolderListing::isCarriable(latin);
    item.latinLength = item.plain ? latinLength : 0;
    entries->names.used += item.latinLength + 1;
    item.xml = true;
    item.type =
        entry.size < 0 ? vxFolderListing::ItemType::folder : vxFolderListing::ItemType::file;
    item.size = entry.size < 0 ? 0 : entry.size;
    *entries->add() = item;
  }
  static void fill(vxWalkedFolder* walked, const Entry& entry) {
    walked->opened = entry.opened;
    walked->error = entry.error;
    for (const Entry& below : entry.below) add(&walked->entries, below);
    walked->entries.sortByName();
    walked->makeChildren();
    for (const std::shared_ptr<vxWalkedFolder>& child : walked->children) {
      const char* name = walked->entries.diskName(walked->entries.items[child->item]);
      for (const Entry& below : entry.below)
        if (below.name == name) fill(child.get(), below);
    }
  }

  std::shared_ptr<vxWalkedFolder> root_ = std::make_shared<vxWalkedFolder>();
};

class RecordingFeed : public vxIndexFeed {
 public:
  explicit RecordingFeed(vxShareIndex* index) : vxIndexFeed(index) {}
  void addXmlOnlyFile(const char* listPath, const char* hashText) override {
    EXPECT_EQ(hashText, nullptr);
    xmlOnly.push_back(listPath);
  }
  std::vector<std::string> xmlOnly;
};

struct Walked {
  std::string text;
  std::string log;
  int64_t total = 0;
  int64_t files = 0;
  std::vector<std::string> xmlOnly;
};

Walked walk(std::vector<Entry> top, vxShareIndex* index) {
  MemoryFolders folders(std::move(top));
  RecordingFeed feed(index);
  vxPlainListWriter plain;
  vxListBuilder builder(&folders, &plain, &feed, nullptr, nullptr);
  Walked walked;
  testing::internal::CaptureStdout();
  walked.total = builder.listShares({{"Share", "/nowhere/Share", "/Share"}});
  walked.log = testing::internal::GetCapturedStdout();
  walked.text.assign(plain.data(), static_cast<size_t>(plain.length()));
  walked.files = builder.listedFiles();
  walked.xmlOnly = feed.xmlOnly;
  return walked;
}

TEST(vxListBuilderTest, ListsFoldersBeforeFilesInByteOrderOneTabPerLevel) {
  vxShareIndex index;
  Walked walked =
      walk({file("b.txt", 3), file("caf\xC3\xA9", 7), file("\xE2\x82\xAC.txt", 2),
            folder("A", {file("x.bin", 10), file(".hidden", 1), folder("Sub", {file("deep", 5)})})},
           &index);
  EXPECT_EQ(walked.text,
            "Share\r\n\tA\r\n\t\tSub\r\n\t\t\tdeep|5\r\n\t\tx.bin|10\r\n\tb.txt|3\r\n"
            "\tcaf\xE9|7\r\n");
  // The euro sign is not Latin-1: only the XML list names that file, and
  // neither the total nor the index counts it.
  EXPECT_EQ(walked.total, 25);
  EXPECT_EQ(walked.files, 4);
  EXPECT_EQ(walked.xmlOnly, std::vector<std::string>{"/Share/\xE2\x82\xAC.txt"});
  EXPECT_EQ(walked.log, "");
  index.finish();
  int64_t size = 0;
  EXPECT_TRUE(index.findFile("Share\\A\\Sub\\deep", &size));
  EXPECT_EQ(size, 5);
  EXPECT_TRUE(index.findFile("Share\\caf\xE9", &size));
  EXPECT_FALSE(index.findFile("Share\\A\\.hidden", &size));
}

TEST(vxListBuilderTest, FoldersThatCouldNotBeOpenedOrReadAreLoggedInWalkOrder) {
  vxShareIndex index;
  Walked walked = walk({file("f", 1), folder("Denied", {}, Opened::failed, EACCES),
                        folder("Gone", {}, Opened::vanished), folder("Loop", {}, Opened::loop),
                        folder("Unreadable", {}, Opened::unreadable, EIO)},
                       &index);
  // What could not be opened or read keeps its line with nothing below it;
  // a folder that vanished or contains itself has none.
  EXPECT_EQ(walked.text, "Share\r\n\tDenied\r\n\tUnreadable\r\n\tf|1\r\n");
  EXPECT_EQ(walked.total, 1);
  EXPECT_EQ(walked.log, std::string("Could not open a shared folder: ") + strerror(EACCES) +
                            "\nLeft out of the file list (a folder that contains itself): "
                            "Share\\Loop\nCould not read a shared folder: " +
                            strerror(EIO) + "\n");
}

}  // namespace
