// The own file list over small trees on disk: the text byte for byte, the
// names it leaves out, the share index it installs, the list files, the
// shared byte count and the "$Get" lookup.
#include "vxFileLister.h"

#include <gtest/gtest.h>

#include <bzlib.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovStrings.h"
#include "vxHuffman.h"
#include "vxPollRunLoop.h"
#include "vxSearchQuery.h"
#include "vxShareHashes.h"
#include "vxShareIndex.h"
#include "vxShareState.h"
#include "vxTigerTree.h"

namespace {

class FileListerTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vxFileListerXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    lists_ = root_ + "/lists/";
    shares_ = new kovHashTable(64);
  }
  void TearDown() override {
    clearShares();
    delete shares_;
    releaseFileLister();
    vxSearchQuery::releaseTables();
    std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  std::string at(const std::string& relative) { return root_ + "/" + relative; }
  void folder(const std::string& relative) { ASSERT_EQ(mkdir(at(relative).c_str(), 0700), 0); }
  void file(const std::string& relative, int size) {
    int fd = open(at(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_NE(fd, -1) << relative;
    std::string bytes(static_cast<size_t>(size), 'x');
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(size));
    close(fd);
  }
  void link(const std::string& target, const std::string& relative) {
    ASSERT_EQ(symlink(target.c_str(), at(relative).c_str()), 0);
  }
  void share(const char* name, const std::string& local) {
    shares_->put(name, copyString(local.c_str()));
  }
  void clearShares() {
    kovHashTable::Enumerator* values = shares_->enumerator();
    while (values->hasNext()) kovFree(values->next());
    delete values;
    delete shares_;
    shares_ = new kovHashTable(64);
  }

  // The decompressed text of the current own list.
  std::string listText() {
    EXPECT_NE(ownListPath, nullptr);
    if (ownListPath == nullptr) return "";
    char* data = nullptr;
    int64_t length = readWholeFile(&data, ownListPath);
    int textLength = 0;
    char* text = huffmanDecode(data, static_cast<int>(length), &textLength);
    std::string result(text, static_cast<size_t>(textLength));
    kovFree(text);
    kovFree(data);
    return result;
  }

  // The decompressed text of the current own XML list.
  std::string xmlText() {
    EXPECT_NE(ownXmlListPath, nullptr);
    if (ownXmlListPath == nullptr) return "";
    char* data = nullptr;
    int64_t length = readWholeFile(&data, ownXmlListPath);
    std::string text(1 << 20, '\0');
    unsigned textLength = static_cast<unsigned>(text.size());
    EXPECT_EQ(BZ2_bzBuffToBuffDecompress(text.data(), &textLength, data,
                                         static_cast<unsigned>(length), 0, 0),
              BZ_OK);
    kovFree(data);
    text.resize(textLength);
    return text;
  }

  // Whether a request by the XML list's path is served, and from where.
  std::string servedForListPath(const char* listPath) {
    char* local = nullptr;
    int64_t size = -1;
    if (!sharedFileForListPath(listPath, &local, &size)) return "";
    std::string served = local;
    kovFree(local);
    return served;
  }

  int64_t build() {
    int64_t total = createFileList(lists_.c_str(), shares_);
    EXPECT_TRUE(waitForXmlList());
    return total;
  }

  // The Music example, plus the cases that the list must leave out.
  void makeFixtureTree() {
    folder("Music");
    folder("Music/Live");
    file("Music/Live/a.mp3", 4096);
    file("Music/b.ogg", 512);

    folder("Share");
    folder("Share/E");
    file("Share/f", 0);
    file("Share/.hidden", 3);
    folder("Share/.dotdir");
    file("Share/.dotdir/inner.txt", 5);
    file("Share/caf\xC3\xA9.txt", 2);      // UTF-8 for a Latin-1 name
    file("Share/\xE2\x82\xAC.txt", 1000);  // the euro sign has no Latin-1 byte
    file("Share/bad\xFF.txt", 1000);       // not UTF-8
    file("Share/pipe|name.txt", 100);
    file("Share/dollar$.txt", 100);
    file("Share/back\\slash.txt", 100);
    folder("Share/tab\tfolder");
    file("Share/tab\tfolder/inside.txt", 100);
    link(at("nowhere"), "Share/dangling");
    link(at("Share"), "Share/loop");
    folder("Elsewhere");
    file("Elsewhere/z.txt", 1);
    link(at("Elsewhere"), "Share/linked");
  }

  std::string root_;
  std::string lists_;
  kovHashTable* shares_ = nullptr;
};

TEST_F(FileListerTest, WritesTheListTextByteForByte) {
  makeFixtureTree();
  share("Music", at("Music/"));
  share("Share", at("Share"));
  EXPECT_EQ(build(), 4096 + 512 + 5 + 2 + 0 + 1);
  // Folders first, then files, each group in byte order of the names; dot
  // folders walked, dot files and uncarriable names left out.
  EXPECT_EQ(listText(),
            "Music\r\n"
            "\tLive\r\n"
            "\t\ta.mp3|4096\r\n"
            "\tb.ogg|512\r\n"
            "Share\r\n"
            "\t.dotdir\r\n"
            "\t\tinner.txt|5\r\n"
            "\tE\r\n"
            "\tlinked\r\n"
            "\t\tz.txt|1\r\n"
            "\tcaf\xE9.txt|2\r\n"
            "\tf|0\r\n");
  // The same entries in the XML list, and the euro file that only it can
  // name.
  EXPECT_EQ(xmlText(),
            "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
            "<FileListing Version=\"1\" Base=\"/\" Generator=\"Vexlin 0.1\">\n"
            "<Directory Name=\"Music\"><Directory Name=\"Live\"><File Name=\"a.mp3\" "
            "Size=\"4096\"/></Directory><File Name=\"b.ogg\" Size=\"512\"/></Directory>\n"
            "<Directory Name=\"Share\"><Directory Name=\".dotdir\"><File Name=\"inner.txt\" "
            "Size=\"5\"/></Directory><Directory Name=\"E\"></Directory><Directory "
            "Name=\"linked\"><File Name=\"z.txt\" Size=\"1\"/></Directory><File "
            "Name=\"caf\xC3\xA9.txt\" Size=\"2\"/><File Name=\"f\" Size=\"0\"/><File "
            "Name=\"\xE2\x82\xAC.txt\" Size=\"1000\"/></Directory>\n"
            "</FileListing>\n");
}

TEST_F(FileListerTest, NamesBeyondLatin1GoIntoTheXmlListOnlyAndAreServedFromThere) {
  folder("S");
  folder("S/\xE6\x97\xA5\xE6\x9C\xAC");  // two characters beyond Latin-1
  file("S/\xE6\x97\xA5\xE6\x9C\xAC/a & b.txt", 3);
  folder("S/\xE6\x97\xA5\xE6\x9C\xAC/Caf\xC3\xA9");
  file("S/\xE6\x97\xA5\xE6\x9C\xAC/Caf\xC3\xA9/deep.txt", 4);
  file("S/\xE6\x97\xA5\xE6\x9C\xAC/.hidden", 5);
  file("S/\xE6\x97\xA5\xE6\x9C\xAC/pipe|name", 6);
  file("S/ctl\x01.txt", 7);  // the plain list carries it, XML cannot
  folder(
      "S/ctl\x02"
      "dir");
  file(
      "S/ctl\x02"
      "dir/inside.txt",
      9);
  file("S/plain.txt", 8);
  share("S", at("S"));
  EXPECT_EQ(build(), 7 + 8 + 9);
  EXPECT_EQ(listText(),
            "S\r\n\tctl\x02"
            "dir\r\n\t\tinside.txt|9\r\n\tctl\x01.txt|7\r\n\tplain.txt|8\r\n");
  EXPECT_EQ(xmlText(),
            "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
            "<FileListing Version=\"1\" Base=\"/\" Generator=\"Vexlin 0.1\">\n"
            "<Directory Name=\"S\"><Directory Name=\"\xE6\x97\xA5\xE6\x9C\xAC\"><Directory "
            "Name=\"Caf\xC3\xA9\"><File Name=\"deep.txt\" Size=\"4\"/></Directory><File "
            "Name=\"a &amp; b.txt\" Size=\"3\"/></Directory><File Name=\"plain.txt\" "
            "Size=\"8\"/></Directory>\n"
            "</FileListing>\n");
  // Nothing the plain list leaves out reaches the share index.
  vxSearchQuery query("deep");
  kovLinkedList* found = vxSearchQuery::searchShare(&query);
  EXPECT_EQ(found->length(), 0);
  while (found->length() > 0) kovFree(found->removeAt(0));
  delete found;

  const std::string japanese = "/S/\xE6\x97\xA5\xE6\x9C\xAC";
  const struct {
    std::string listPath;
    std::string local;
  } cases[] = {
      {japanese + "/a & b.txt", at("S/\xE6\x97\xA5\xE6\x9C\xAC/a & b.txt")},
      {japanese + "/Caf\xC3\xA9/deep.txt", at("S/\xE6\x97\xA5\xE6\x9C\xAC/Caf\xC3\xA9/deep.txt")},
      {"/S/plain.txt", at("S/plain.txt")},
      {japanese + "/.hidden", ""},
      {japanese + "/pipe|name", ""},
      {japanese, ""},
      {japanese + "/", ""},
      {japanese + "//a & b.txt", ""},
      {japanese + "/../plain.txt", ""},
      {japanese + "/Caf\xE9/deep.txt", ""},
      {"/s" + japanese.substr(2) + "/a & b.txt", ""},
      {"S/\xE6\x97\xA5\xE6\x9C\xAC/a & b.txt", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(servedForListPath(c.listPath.c_str()), c.local) << c.listPath;

  // The next build forgets what the last one listed.
  ASSERT_EQ(rename(at("S/\xE6\x97\xA5\xE6\x9C\xAC").c_str(), at("S/other").c_str()), 0);
  ASSERT_EQ(mkdir(at("S/\xE6\x97\xA5\xE6\x9C\xAC").c_str(), 0700), 0);
  file("S/\xE6\x97\xA5\xE6\x9C\xAC/b.txt", 1);
  build();
  EXPECT_EQ(servedForListPath((japanese + "/a & b.txt").c_str()), "");
  EXPECT_EQ(servedForListPath((japanese + "/b.txt").c_str()),
            at("S/\xE6\x97\xA5\xE6\x9C\xAC/b.txt"));
  releaseFileLister();
  EXPECT_EQ(servedForListPath((japanese + "/b.txt").c_str()), "");
  EXPECT_EQ(ownXmlListPath, nullptr);
}

TEST_F(FileListerTest, IndexesWhatItLists) {
  makeFixtureTree();
  share("Share", at("Share"));
  build();
  struct Case {
    const char* text;
    int type;
    std::vector<std::string> entries;
  } cases[] = {
      {"inner", 1, {"Share\\.dotdir\\inner.txt|5"}},
      {"share", 8, {"Share", "Share\\.dotdir", "Share\\E", "Share\\linked"}},
      {"CAF\xE9", 4, {"Share\\caf\xE9.txt|2"}},
      {"hidden", 1, {}},
      {"pipe", 1, {}},
      {"z.txt", 1, {"Share\\linked\\z.txt|1"}},
  };
  for (const Case& c : cases) {
    vxSearchQuery query(c.text);
    query.setType(c.type);
    kovLinkedList* found = vxSearchQuery::searchShare(&query);
    std::vector<std::string> texts;
    while (found->length() > 0) {
      char* text = static_cast<char*>(found->removeAt(0));
      texts.push_back(text);
      kovFree(text);
    }
    delete found;
    EXPECT_EQ(texts, c.entries) << c.text;
  }
}

// One report as each folder is entered, with the files listed before it,
// and one with the total at the end; the count starts again with each build, and an empty callback
// ends them.
TEST_F(FileListerTest, ReportsProgressAsItEntersEachFolder) {
  folder("Share");
  folder("Share/a");
  folder("Share/a/b");
  folder("Share/c");
  file("Share/a/b/1", 1);
  file("Share/a/b/2", 1);
  for (const char* name : {"Share/a/3", "Share/a/4", "Share/a/5", "Share/c/6", "Share/.dot"})
    file(name, 1);
  share("Share", at("Share") + "/");
  std::vector<std::pair<int64_t, std::string>> reports;
  setFileListProgress([&](int64_t files, const char* folder) {
    reports.emplace_back(files, folder ? folder : "end");
  });
  const std::vector<std::pair<int64_t, std::string>> expected = {
      {0, at("Share")}, {0, at("Share/a")}, {0, at("Share/a/b")}, {5, at("Share/c")}, {6, "end"}};
  build();
  EXPECT_EQ(reports, expected);
  reports.clear();
  build();
  EXPECT_EQ(reports, expected);

  setFileListProgress(nullptr);
  reports.clear();
  build();
  EXPECT_TRUE(reports.empty());
}

TEST_F(FileListerTest, AnEmptyTableGivesAnEmptyList) {
  EXPECT_EQ(build(), 0);
  char* data = nullptr;
  EXPECT_EQ(readWholeFile(&data, ownListPath), 11);
  kovFree(data);
  EXPECT_EQ(listText(), "");
  EXPECT_EQ(vxSearchQuery::currentShareIndex()->entryCount(), 0);
  EXPECT_EQ(xmlText(),
            "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
            "<FileListing Version=\"1\" Base=\"/\" Generator=\"Vexlin 0.1\">\n"
            "</FileListing>\n");
}

TEST_F(FileListerTest, EachBuildWritesTheNextListFile) {
  folder("Music");
  file("Music/b.ogg", 512);
  share("Music", at("Music"));
  build();
  EXPECT_STREQ(ownListPath, (lists_ + "MyList(1).vxlst").c_str());
  EXPECT_STREQ(ownXmlListPath, (lists_ + "files(1).xml.bz2").c_str());
  std::string withoutSlash = listText();
  clearShares();
  share("Music", at("Music/"));
  build();
  EXPECT_STREQ(ownListPath, (lists_ + "MyList(2).vxlst").c_str());
  EXPECT_STREQ(ownXmlListPath, (lists_ + "files(2).xml.bz2").c_str());
  EXPECT_TRUE(kovFileExists((lists_ + "MyList(1).vxlst").c_str()));
  EXPECT_FALSE(kovFileExists((lists_ + "files(2).xml.bz2.tmp").c_str()));
  EXPECT_EQ(listText(), withoutSlash);
  EXPECT_EQ(withoutSlash, "Music\r\n\tb.ogg|512\r\n");
}

TEST_F(FileListerTest, AMissingSharedFolderGivesOnlyItsLine) {
  share("Gone", at("gone"));
  share("Bad|Name", at("gone"));
  EXPECT_EQ(build(), 0);
  EXPECT_EQ(listText(), "Gone\r\n");
}

TEST_F(FileListerTest, CountsSharedBytesWithDotFilesAndFlagsUnlistableNames) {
  makeFixtureTree();
  bool allReadable = true;
  EXPECT_EQ(sharedBytesIn(at("Music").c_str(), &allReadable), 4096 + 512);
  EXPECT_TRUE(allReadable);
  // The dot file counts here though the list leaves it out; the names that
  // cannot be listed do not count and clear the flag.
  EXPECT_EQ(sharedBytesIn(at("Share").c_str(), &allReadable), 3 + 5 + 2 + 0 + 1);
  EXPECT_FALSE(allReadable);
}

TEST_F(FileListerTest, ServesOnlyFilesTheCurrentListNames) {
  makeFixtureTree();
  share("Music", at("Music/"));
  share("Share", at("Share"));
  build();
  struct Case {
    const char* virtualPath;
    std::string local;
    int64_t size;
  } cases[] = {
      {"Music\\Live\\a.mp3", at("Music/Live/a.mp3"), 4096},
      {"Share\\caf\xE9.txt", at("Share/caf\xC3\xA9.txt"), 2},
      {"Share\\.dotdir\\inner.txt", at("Share/.dotdir/inner.txt"), 5},
      {"Share\\linked\\z.txt", at("Share/linked/z.txt"), 1},
      {"Share\\.hidden", "", -1},
      {"Share\\E", "", -1},
      {"Music", "", -1},
      {"music\\b.ogg", "", -1},
      {"Share\\..\\Music\\b.ogg", "", -1},
      {"Share\\pipe|name.txt", "", -1},
      {"Share/f", "", -1},
      {"", "", -1},
  };
  for (const Case& c : cases) {
    char* local = nullptr;
    int64_t size = -1;
    bool served = sharedFileForPath(c.virtualPath, &local, &size);
    EXPECT_EQ(served, c.size >= 0) << c.virtualPath;
    if (served) {
      EXPECT_EQ(std::string(local), c.local);
      EXPECT_EQ(size, c.size);
      kovFree(local);
    }
  }
  // The XML list's form of the same paths: UTF-8 names, "/" separators.
  const struct {
    const char* listPath;
    std::string local;
  } listCases[] = {
      {"/Music/Live/a.mp3", at("Music/Live/a.mp3")},
      {"/Share/caf\xC3\xA9.txt", at("Share/caf\xC3\xA9.txt")},
      {"Music/Live/a.mp3", ""},
      {"/Music\\Live/a.mp3", ""},
      {"/Share/caf\xE9.txt", ""},
      {"/Share/../Music/b.ogg", ""},
  };
  for (const auto& c : listCases) {
    char* local = nullptr;
    int64_t size = -1;
    bool served = sharedFileForListPath(c.listPath, &local, &size);
    EXPECT_EQ(served, !c.local.empty()) << c.listPath;
    if (served) {
      EXPECT_EQ(std::string(local), c.local);
      kovFree(local);
    }
  }
  // A listed file that is gone is not served; one that grew is served at
  // its size on disk.
  ASSERT_EQ(unlink(at("Music/Live/a.mp3").c_str()), 0);
  file("Share/f", 9);
  char* local = nullptr;
  int64_t size = -1;
  EXPECT_FALSE(sharedFileForPath("Music\\Live\\a.mp3", &local, &size));
  ASSERT_TRUE(sharedFileForPath("Share\\f", &local, &size));
  EXPECT_EQ(size, 9);
  kovFree(local);
}

TEST_F(FileListerTest, ServesNothingBeforeTheFirstBuild) {
  char* local = nullptr;
  int64_t size = -1;
  EXPECT_FALSE(sharedFileForPath("Music\\b.ogg", &local, &size));
  EXPECT_FALSE(sharedFileForListPath("/Music/b.ogg", &local, &size));
  EXPECT_EQ(ownListPath, nullptr);
  EXPECT_EQ(ownXmlListPath, nullptr);
}

// With a run loop, the XML list is written off the loop's thread and
// becomes current on it once in place; until then the previous one is.
TEST_F(FileListerTest, TheXmlListBecomesCurrentOnTheLoopOnceWritten) {
  folder("Music");
  file("Music/b.ogg", 512);
  share("Music", at("Music"));
  vxPollRunLoop loop;
  setFileListerRunLoop(&loop);
  auto runUntilCurrent = [&](const std::string& path) {
    vxRunLoop::Id check = loop.addRepeatingTimer(5, [&] {
      if (ownXmlListPath != nullptr && path == ownXmlListPath) loop.stop(0);
    });
    vxRunLoop::Id guard = loop.addOneShotTimer(20000, [&] { loop.stop(-1); });
    EXPECT_EQ(loop.run(), 0) << path << " did not become current";
    loop.cancelTimer(check);
    loop.cancelTimer(guard);
  };
  createFileList(lists_.c_str(), shares_);
  EXPECT_EQ(ownXmlListPath, nullptr);
  runUntilCurrent(lists_ + "files(1).xml.bz2");
  createFileList(lists_.c_str(), shares_);
  EXPECT_STREQ(ownXmlListPath, (lists_ + "files(1).xml.bz2").c_str());
  runUntilCurrent(lists_ + "files(2).xml.bz2");
  EXPECT_NE(xmlText().find("<File Name=\"b.ogg\" Size=\"512\"/>"), std::string::npos);
  // Builds in a row end with the last one current.
  createFileList(lists_.c_str(), shares_);
  createFileList(lists_.c_str(), shares_);
  runUntilCurrent(lists_ + "files(4).xml.bz2");
  setFileListerRunLoop(nullptr);
}

// The share's hashes through the lister: a file is listed without TTH until
// its hash is ready, then with it in the XML list and the share index, and
// served by it while the file on disk still has it.
class HashedListTest : public FileListerTest {
 protected:
  void SetUp() override {
    FileListerTest::SetUp();
    store = at("VXHashes.dat");
    folder("S");
    writeBytes("S/z1025", std::string(1025, 'z'));
    writeBytes("S/\xE2\x82\xAC.txt", "euro");  // in the XML list only
    share("S", at("S"));
  }
  void TearDown() override {
    hashes.reset();
    FileListerTest::TearDown();
  }

  void writeBytes(const std::string& relative, const std::string& bytes) {
    int fd = open(at(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_NE(fd, -1);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  // The share's hashes over the store; each rebuild builds the lists.
  void startHashes() {
    hashes.reset();
    hashes = std::make_unique<vxShareHashes>(&loop, store.c_str(), 2, [this] {
      rebuilds++;
      build();
      loop.stop(0);
    });
    vxShareHashes::setCurrent(hashes.get());
  }
  void runUntilRebuilt() {
    vxRunLoop::Id guard = loop.addOneShotTimer(20000, [&] { loop.stop(-1); });
    EXPECT_EQ(loop.run(), 0) << "no rebuild came";
    loop.cancelTimer(guard);
  }

  // Starts a build on a worker thread (the lister's run loop set); the loop
  // stops once it is installed (runUntilInstalled), with its total in *total.
  void startOnWorker(int64_t* total) {
    startFileListBuild(lists_.c_str(), shares_, [this, total](int64_t built) {
      *total = built;
      loop.stop(0);
    });
  }
  void runUntilInstalled() {
    vxRunLoop::Id guard = loop.addOneShotTimer(20000, [&] { loop.stop(-1); });
    EXPECT_EQ(loop.run(), 0) << "the build was not installed";
    loop.cancelTimer(guard);
    waitForXmlList();
  }
  int64_t buildOnWorker() {
    int64_t total = -1;
    setFileListerRunLoop(&loop);
    startOnWorker(&total);
    runUntilInstalled();
    setFileListerRunLoop(nullptr);
    return total;
  }

  std::string servedForHash(const char* base32) {
    char* local = nullptr;
    int64_t size = -1;
    if (!sharedFileForHash(base32, &local, &size)) return "";
    std::string served = local;
    kovFree(local);
    return served;
  }

  std::string xmlWith(const char* zHash, const char* euroHash) {
    auto tth = [](const char* hash) {
      return hash ? std::string(" TTH=\"") + hash + "\"" : std::string();
    };
    return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
           "<FileListing Version=\"1\" Base=\"/\" Generator=\"Vexlin 0.1\">\n"
           "<Directory Name=\"S\"><File Name=\"z1025\" Size=\"1025\"" +
           tth(zHash) + "/><File Name=\"\xE2\x82\xAC.txt\" Size=\"4\"" + tth(euroHash) +
           "/></Directory>\n</FileListing>\n";
  }

  // As "rhash --tth" gives them.
  static constexpr char kZHash[] = "OAMGHCGH27MMALHSXQLXKBBFETH7DDNLTYZTI6Q";
  static constexpr char kEuroHash[] = "RG36AC43J2QFBSJSVH7LJEVPK4NSECE7UJA3SDI";

  vxPollRunLoop loop;
  std::string store;
  std::unique_ptr<vxShareHashes> hashes;
  int rebuilds = 0;
};

TEST_F(HashedListTest, ListsHashedFilesWithTheirHashAfterTheHashingRebuild) {
  startHashes();
  build();
  EXPECT_EQ(xmlText(), xmlWith(nullptr, nullptr));
  EXPECT_EQ(servedForHash(kZHash), "");
  runUntilRebuilt();
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(xmlText(), xmlWith(kZHash, kEuroHash));
  vxTigerTree::Hash zHash;
  ASSERT_TRUE(hashFromBase32(kZHash, &zHash));
  const vxTigerTree::Hash* indexed = vxSearchQuery::currentShareIndex()->hashOfFile("S\\z1025");
  ASSERT_NE(indexed, nullptr);
  EXPECT_TRUE(*indexed == zHash);
  EXPECT_EQ(servedForHash(kZHash), at("S/z1025"));
  EXPECT_EQ(servedForHash(kEuroHash), at("S/\xE2\x82\xAC.txt"));
  EXPECT_EQ(servedForHash("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDE"), "");
  EXPECT_EQ(servedForHash("../etc"), "");
  std::vector<uint8_t> nodes;
  ASSERT_TRUE(sharedLeavesForHash(kZHash, &nodes));
  ASSERT_EQ(nodes.size() % vxTigerTree::hashBytes, 0u);
  EXPECT_TRUE(vxTigerTree::rootOfLevel(nodes.data(), nodes.size() / vxTigerTree::hashBytes) ==
              zHash);

  // Changed on disk, same size: the hash no longer names it.
  writeBytes("S/z1025", std::string(1025, 'y'));
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
  ASSERT_EQ(utimensat(AT_FDCWD, at("S/z1025").c_str(), times, 0), 0);
  EXPECT_EQ(servedForHash(kZHash), "");
  EXPECT_FALSE(sharedLeavesForHash(kZHash, &nodes));
}

TEST_F(HashedListTest, ARestartHashesOnlyWhatChanged) {
  startHashes();
  build();
  runUntilRebuilt();
  hashes.reset();  // saves the store
  writeBytes("S/z1025", std::string(1025, 'y'));
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
  ASSERT_EQ(utimensat(AT_FDCWD, at("S/z1025").c_str(), times, 0), 0);

  startHashes();
  build();
  EXPECT_EQ(xmlText(), xmlWith(nullptr, kEuroHash));
  EXPECT_EQ(hashes->progress().filesLeft, 1);
  runUntilRebuilt();
  EXPECT_NE(xmlText().find("TTH=\""), std::string::npos);
  EXPECT_EQ(xmlText().find(kZHash), std::string::npos);
}

// What one build gives: the lists, its log lines, the total and the index's
// answers.
struct BuildResult {
  std::string text;
  std::string xml;
  std::string log;
  int64_t total = 0;
  int entries = 0;
  std::vector<std::string> found;

  bool operator==(const BuildResult&) const = default;
};

// Deep, wide, looping, unreadable, hidden, left-out and beyond-Latin-1
// folders and files, most of them hashed: however many threads read the
// folders, the build is the same as the one that reads them all itself.
TEST_F(HashedListTest, ReaderThreadsChangeNothingInTheBuild) {
  std::string deep = "S/deep";
  folder(deep);
  for (int level = 0; level < 40; level++) {
    deep += "/d" + std::to_string(level);
    folder(deep);
  }
  writeBytes(deep + "/bottom.txt", "bottom");
  folder("S/wide");
  for (int i = 0; i < 300; i++) {
    std::string name = "S/wide/w" + std::to_string(1000 + i);
    folder(name);
    writeBytes(name + "/f" + std::to_string(i % 7), std::string(static_cast<size_t>(i), 'w'));
  }
  folder("S/locked");
  writeBytes("S/locked/inside", "x");
  ASSERT_EQ(chmod(at("S/locked").c_str(), 0), 0);
  link(".", "S/linkUp");
  link("wide/w1001", "S/linkDown");
  link("z1025", "S/linkFile");
  link("nowhere", "S/dangling");
  writeBytes("S/pipe|name.txt", "p");
  writeBytes("S/.hidden", "h");
  folder("S/\xE2\x82\xAC folder");
  folder("S/\xE2\x82\xAC folder/caf\xC3\xA9");
  writeBytes("S/\xE2\x82\xAC folder/caf\xC3\xA9/inner.txt", "inner");
  folder("S/ctl\x01dir");
  writeBytes("S/ctl\x01dir/plainOnly.txt", "c");
  folder("T");
  writeBytes("T/t.txt", "t");
  share("T", at("T"));
  share("Gone", at("missing"));

  startHashes();
  build();
  runUntilRebuilt();
  auto buildWith = [this](int threads, bool onWorker = false) {
    setFileListReaderThreads(threads);
    BuildResult result;
    testing::internal::CaptureStdout();
    result.total = onWorker ? buildOnWorker() : build();
    result.log = testing::internal::GetCapturedStdout();
    result.text = listText();
    result.xml = xmlText();
    vxShareIndex* index = vxSearchQuery::currentShareIndex();
    result.entries = index->entryCount();
    for (const char* words : {"w", "txt", "d3", "caf", "f6"}) {
      vxSearchQuery query(words);
      kovLinkedList found;
      index->search(&query, 10000, &found);
      while (found.length() > 0) {
        char* entry = static_cast<char*>(found.removeAt(0));
        result.found.push_back(entry);
        kovFree(entry);
      }
    }
    return result;
  };
  BuildResult alone = buildWith(0);
  EXPECT_NE(alone.xml.find("TTH=\""), std::string::npos);
  EXPECT_NE(alone.text.find("bottom.txt|6"), std::string::npos);
  EXPECT_NE(alone.log.find("a folder that contains itself"), std::string::npos);
  EXPECT_GT(alone.found.size(), 300u);
  for (int threads : {1, 4, 4, 8}) EXPECT_TRUE(buildWith(threads) == alone) << threads;
  // Off the loop's thread too, log lines included.
  for (int threads : {0, 4}) EXPECT_TRUE(buildWith(threads, true) == alone) << threads;
  setFileListReaderThreads(-1);
  ASSERT_EQ(chmod(at("S/locked").c_str(), 0700), 0);
}

// A start after a build with a saved share state: the saved lists, and an
// index, served shares and total rebuilt from the state alone.
class SavedListsTest : public HashedListTest {
 protected:
  void SetUp() override {
    HashedListTest::SetUp();
    statePath = at("VXShareState.dat");
    folder("S/sub");
    writeBytes("S/sub/inner.txt", "inner");
    folder("S/\xE2\x82\xAC dir");
    writeBytes("S/\xE2\x82\xAC dir/x.txt", "x");
    writeBytes("S/pipe|name.txt", "p");
    link(".", "S/loop");
    share("Gone", at("missing"));
    startHashes();
    setShareStatePath(statePath.c_str());
  }

  // What a search, the served paths and the index say of the share.
  std::string answers() {
    std::string said;
    vxShareIndex* index = vxSearchQuery::currentShareIndex();
    if (index == nullptr) return "no index";
    for (const char* words : {"txt", "sub", "z1025"}) {
      vxSearchQuery query(words);
      kovLinkedList found;
      index->search(&query, 100, &found);
      while (found.length() > 0) {
        char* entry = static_cast<char*>(found.removeAt(0));
        said += std::string(entry) + "\n";
        kovFree(entry);
      }
    }
    const vxTigerTree::Hash* hash = index->hashOfFile("S\\z1025");
    if (hash != nullptr) said += "hashed\n";
    for (const char* listPath : {"/S/sub/inner.txt", "/S/\xE2\x82\xAC dir/x.txt", "/S/loop/z1025"})
      said += servedForListPath(listPath) + "\n";
    return said;
  }

  // As a new run of the program finds it.
  void restart() {
    releaseFileLister();
    vxSearchQuery::installShareIndex(nullptr);
    setShareStatePath(statePath.c_str());
  }

  vxSavedLists takeUp(int64_t* total, std::string* log) {
    testing::internal::CaptureStdout();
    vxSavedLists saved = takeUpSavedLists(lists_.c_str(), shares_, total);
    *log = testing::internal::GetCapturedStdout();
    return saved;
  }

  std::string statePath;
};

TEST_F(SavedListsTest, AnUnchangedShareIsTakenUpAsTheLastBuildLeftIt) {
  build();
  runUntilRebuilt();  // the second build lists the hashes
  int64_t built = build();
  std::string text = listText();
  std::string xml = xmlText();
  std::string said = answers();
  ASSERT_NE(said.find("hashed"), std::string::npos);
  restart();

  int64_t total = 0;
  std::string log;
  EXPECT_EQ(takeUp(&total, &log), vxSavedLists::unchanged);
  EXPECT_EQ(log, "Took up the saved file lists\n");
  EXPECT_EQ(total, built);
  EXPECT_STREQ(ownListPath, (lists_ + "MyList(3).vxlst").c_str());
  EXPECT_STREQ(ownXmlListPath, (lists_ + "files(3).xml.bz2").c_str());
  EXPECT_EQ(listText(), text);
  EXPECT_EQ(xmlText(), xml);
  // The index follows from a thread of its own; until then nothing is served.
  EXPECT_EQ(servedForListPath("/S/sub/inner.txt"), "");
  ASSERT_TRUE(waitForSavedIndex());
  EXPECT_EQ(answers(), said);
  EXPECT_FALSE(hashes->hashing());

  // The next build follows the saved ones.
  build();
  EXPECT_STREQ(ownListPath, (lists_ + "MyList(4).vxlst").c_str());
  EXPECT_EQ(listText(), text);
}

// The share state of a build on a worker thread serves the next start as
// that of a build on the loop's thread does.
TEST_F(SavedListsTest, AWorkerBuildIsTakenUpLikeAnyOther) {
  build();
  runUntilRebuilt();
  build();
  std::string text = listText();
  std::string xml = xmlText();
  std::string said = answers();
  int64_t built = buildOnWorker();
  EXPECT_EQ(listText(), text);
  EXPECT_EQ(xmlText(), xml);
  EXPECT_EQ(answers(), said);
  restart();

  int64_t total = 0;
  std::string log;
  EXPECT_EQ(takeUp(&total, &log), vxSavedLists::unchanged);
  EXPECT_EQ(total, built);
  EXPECT_STREQ(ownListPath, (lists_ + "MyList(4).vxlst").c_str());
  EXPECT_EQ(listText(), text);
  ASSERT_TRUE(waitForSavedIndex());
  EXPECT_EQ(answers(), said);
}

TEST_F(SavedListsTest, AChangedFolderIsToldAndTheSavedListsServeMeanwhile) {
  int64_t built = build();
  std::string text = listText();
  restart();
  writeBytes("S/sub/new.txt", "new");

  int64_t total = 0;
  std::string log;
  EXPECT_EQ(takeUp(&total, &log), vxSavedLists::changed);
  EXPECT_NE(log.find("changed since (" + at("S/sub") + ")"), std::string::npos) << log;
  EXPECT_EQ(total, built);
  EXPECT_EQ(listText(), text);
  // A build drops the saved index still on its way.
  EXPECT_EQ(build(), built + 3);
  EXPECT_FALSE(waitForSavedIndex());
  int64_t size = 0;
  EXPECT_TRUE(vxSearchQuery::currentShareIndex()->findFile("S\\sub\\new.txt", &size));
}

// Unhashed files of the saved state are hashed after the take-up, and a
// record that does not read back whole installs no index and says so.
TEST_F(SavedListsTest, UnhashedFilesAreHashedAndADamagedRecordIsReported) {
  build();
  restart();
  int64_t total = 0;
  std::string log;
  ASSERT_EQ(takeUp(&total, &log), vxSavedLists::unchanged);
  ASSERT_TRUE(waitForSavedIndex());
  EXPECT_TRUE(hashes->hashing());
  runUntilRebuilt();
  EXPECT_NE(answers().find("hashed"), std::string::npos);

  restart();
  vxShareState state;
  ASSERT_EQ(state.load(statePath), nullptr);
  state.walk.resize(state.walk.size() - 1);
  ASSERT_EQ(state.save(statePath), nullptr);
  int told = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(takeUpSavedLists(lists_.c_str(), shares_, &total, [&] { told++; }),
            vxSavedLists::unchanged);
  EXPECT_FALSE(waitForSavedIndex());
  log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(told, 1);
  EXPECT_NE(log.find("Not using the saved share state (damaged)"), std::string::npos) << log;
  EXPECT_EQ(vxSearchQuery::currentShareIndex(), nullptr);
}

TEST_F(SavedListsTest, AStateThatDoesNotFitIsNotUsed) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* why;  // in the log line
  };
  const Case cases[] = {
      {"damaged", [this] { truncate(statePath.c_str(), 100); }, "(damaged)"},
      {"lists gone", [this] { unlink((lists_ + "files(1).xml.bz2").c_str()); },
       "(its lists are gone)"},
      {"other shares", [this] { share("More", at("S/sub")); }, "(the shared folders are others)"},
  };
  for (const Case& c : cases) {
    clearShares();
    share("S", at("S"));
    share("Gone", at("missing"));
    build();
    restart();
    c.spoil();
    int64_t total = -1;
    std::string log;
    EXPECT_EQ(takeUp(&total, &log), vxSavedLists::none) << c.what;
    EXPECT_NE(log.find(std::string("Not using the saved share state ") + c.why), std::string::npos)
        << c.what << ": " << log;
    EXPECT_EQ(total, -1) << c.what;
    EXPECT_EQ(ownListPath, nullptr) << c.what;
    EXPECT_EQ(vxSearchQuery::currentShareIndex(), nullptr) << c.what;
  }
  // No state at all is the first run: nothing to say.
  restart();
  unlink(statePath.c_str());
  int64_t total = -1;
  std::string log;
  EXPECT_EQ(takeUp(&total, &log), vxSavedLists::none);
  EXPECT_EQ(log, "");
}

TEST(ShareHashesProgressLine, SaysFilesMegabytesAndTimeLeft) {
  struct Case {
    vxShareHashes::Progress progress;
    const char* line;
  } cases[] = {
      {{3, 5 << 20, (40 << 20) + 5, 30}, "hashing 3 files, 5 of 40 MB, ETA Under a minute"},
      {{1, 0, 1 << 20, -1}, "hashing 1 file, 0 of 1 MB, ETA unknown"},
      {{2, 1 << 20, 1 << 30, 3725}, "hashing 2 files, 1 of 1024 MB, ETA 1:02:05"},
  };
  for (const Case& c : cases) EXPECT_EQ(vxShareHashes::progressLine(c.progress), c.line);
}

// Builds on a worker thread while the loop goes on.
class WorkerBuildTest : public HashedListTest {
 protected:
  void SetUp() override {
    HashedListTest::SetUp();
    // Enough folders and files that the walk outlasts a turn of the loop.
    for (int f = 0; f < 50; f++) {
      std::string name = "S/f" + std::to_string(f);
      folder(name);
      for (int i = 0; i < 100; i++) writeBytes(name + "/n" + std::to_string(i) + ".txt", "n");
    }
    setFileListerRunLoop(&loop);
  }
  void TearDown() override {
    setFileListerRunLoop(nullptr);
    HashedListTest::TearDown();
  }

  bool indexFinds(const char* words) {
    vxShareIndex* index = vxSearchQuery::currentShareIndex();
    if (index == nullptr) return false;
    vxSearchQuery query(words);
    kovLinkedList found;
    int n = index->search(&query, 5, &found);
    while (found.length() > 0) kovFree(found.removeAt(0));
    return n > 0;
  }
};

// Timers fire while the build runs, and meanwhile the last lists and index
// serve: searches find the old share, not the new file. The progress is told
// on the loop's thread, the end last.
TEST_F(WorkerBuildTest, TheLoopGoesOnAndTheOldListsServeUntilInstalled) {
  int64_t before = build();
  std::thread::id loopThread = std::this_thread::get_id();
  int reports = 0;
  int elsewhere = 0;
  int64_t endedWith = -1;
  setFileListProgress([&](int64_t files, const char* folder) {
    reports++;
    if (std::this_thread::get_id() != loopThread) elsewhere++;
    if (folder == nullptr) endedWith = files;
  });
  std::string oldList = ownListPath;
  writeBytes("S/added.txt", "added!");
  int ticks = 0;
  int servedOld = 0;
  int64_t total = -1;
  vxRunLoop::Id ticker = loop.addRepeatingTimer(1, [&] {
    if (total != -1) return;
    ticks++;
    if (oldList == ownListPath && indexFinds("z1025") && !indexFinds("added")) servedOld++;
  });
  startOnWorker(&total);
  EXPECT_EQ(ownListPath, oldList);
  runUntilInstalled();
  loop.cancelTimer(ticker);
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(servedOld, ticks);
  EXPECT_EQ(total, before + 6);
  EXPECT_STREQ(ownListPath, (lists_ + "MyList(2).vxlst").c_str());
  EXPECT_NE(listText().find("added.txt|6"), std::string::npos);
  EXPECT_TRUE(indexFinds("added"));
  EXPECT_GT(reports, 1);
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(endedWith, 5002);
}

// A newer build supersedes one still under way, whether it runs on a worker
// thread or on the loop's: the older one is never installed.
TEST_F(WorkerBuildTest, ANewerBuildSupersedesOneUnderWay) {
  int installs = 0;
  int64_t first = -1;
  startFileListBuild(lists_.c_str(), shares_, [&](int64_t built) {
    installs++;
    first = built;
  });
  writeBytes("S/second.txt", "22");
  int64_t second = -1;
  startOnWorker(&second);
  runUntilInstalled();
  EXPECT_EQ(installs, 0);
  EXPECT_EQ(first, -1);
  EXPECT_STREQ(ownListPath, (lists_ + "MyList(2).vxlst").c_str());
  EXPECT_NE(listText().find("second.txt|2"), std::string::npos);

  writeBytes("S/third.txt", "333");
  int64_t third = -1;
  startOnWorker(&third);
  int64_t onLoop = build();
  EXPECT_EQ(onLoop, second + 3);
  EXPECT_FALSE(waitForFileList());
  EXPECT_EQ(third, -1);
  EXPECT_STREQ(ownListPath, (lists_ + "MyList(4).vxlst").c_str());
}

// Files without a known hash are queued once the build is installed, and
// the rebuild that follows lists them with their hashes.
TEST_F(WorkerBuildTest, UnhashedFilesAreQueuedAtTheInstall) {
  startHashes();
  int64_t total = -1;
  startOnWorker(&total);
  EXPECT_FALSE(hashes->hashing());
  ASSERT_TRUE(waitForFileList());
  EXPECT_TRUE(hashes->hashing());
  EXPECT_GT(total, 0);
  waitForXmlList();
  EXPECT_EQ(xmlText().find("TTH=\""), std::string::npos);
  runUntilRebuilt();
  EXPECT_NE(xmlText().find(kZHash), std::string::npos);
}

// A build that begins removes the saved share state, and the XML list of the
// build before it, still being written, saves none afterwards: a start would
// take up those older lists, without what the new build found (the hashes
// that arrived meanwhile, say).
TEST_F(WorkerBuildTest, AnEarlierBuildSavesNoStateOnceTheNextHasBegun) {
  std::string statePath = at("VXShareState.dat");
  setShareStatePath(statePath.c_str());
  createFileList(lists_.c_str(), shares_);  // its XML list is still being written
  int64_t total = -1;
  startOnWorker(&total);
  ASSERT_TRUE(waitForXmlList());
  EXPECT_NE(access(statePath.c_str(), F_OK), 0) << "the first build's state was saved";
  runUntilInstalled();
  vxShareState saved;
  ASSERT_EQ(saved.load(statePath), nullptr);
  EXPECT_EQ(saved.listNumber, 2);
  EXPECT_EQ(saved.totalBytes, total);
}

}  // namespace
