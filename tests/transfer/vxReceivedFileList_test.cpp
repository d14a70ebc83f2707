/*
 * Follows a received file list from its bytes on disk to the folder tree a browser window gets.
 * openReceivedList turns a Huffman-coded plain list or a bzip2 XML list into a cached ".ucl" text
 * named after the nick and hands the shell a tree of folders; loadFolderFiles and loadAllFiles
 * later read the files out of that text. parseFileList covers the step from text to tree by
 * itself. Without a run loop all this happens inside the call; with one set, a worker reads and
 * the result arrives while the loop runs. BrowserGlue plays the shell and owns the tree.
 */
#include "vxReceivedFileList.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ScratchHome.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovFiles.h"
#include "kovHashTable.h"
#include "kovStrings.h"
#include "kovTree.h"
#include "TestFiles.h"
#include "vxFolders.h"
#include "vxGlue.h"
#include "vxHuffman.h"
#include "vxFileLister.h"
#include "vxQueuedFile.h"
#include "vxSearchQuery.h"
#include "vxPollRunLoop.h"
#include "vxXmlList.h"

namespace {

// Keeps the last tree the shell was handed.
class BrowserGlue : public vxGlue {
 public:
  ~BrowserGlue() override { release(); }
  // Opening a list must not lead to a connection, so a call here fails the test.
  void requestConnectionTo(const char*, const char*, const char*) override { ADD_FAILURE(); }
  // Takes over the tree. The one before it is freed first, so node pointers from an earlier list
  // are invalid once the next list opens.
  void openFileBrowser(kovTree* root, const char* nick) override {
    release();
    tree = root;
    shownNick = nick;
    opened++;
  }
  void release() {
    if (tree == nullptr) return;
    // The row data is deleted through the nodes, so it has to go before the tree.
    tree->deleteAllData();
    delete tree;
    tree = nullptr;
  }

  void fileListProgress(const char* nick, int64_t entries) override {
    // Since a held tree counts as a failure here, a glue can watch the progress of one list; a
    // second large list needs a fresh glue.
    EXPECT_EQ(tree, nullptr) << "progress after the tree";
    progress.push_back(entries);
  }
  // Messages are joined without a separator, so an empty string means the user was told nothing.
  void fileListProblem(const char*, const char* problem) override { problems += problem; }

  kovTree* tree = nullptr;
  std::string shownNick;
  int opened = 0;
  std::vector<int64_t> progress;
  std::string problems;
};

class vxReceivedFileListTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.enter("vxReceivedFileListTest"));
    scratch_ = home_.path();
    uclPath_ = scratch_ + "/list.ucl";
  }

  void TearDown() override {
    // root_ holds what parse returned last, which is null after a refused text.
    if (root_ != nullptr) release(root_);
    // A test's BrowserGlue is a local that is already gone by now; clearing the pointer keeps
    // later code from calling it.
    setGlue(nullptr);
    home_.leave();
  }

  static void release(kovTree* root) {
    root->deleteAllData();
    delete root;
  }

  // Parses the text as the ".ucl" file; the tree is released after the test.
  kovTree* parse(const std::string& text) {
    // EXPECT and not ASSERT, because ASSERT returns from the function and needs a void one.
    EXPECT_TRUE(
        replaceFileAtomically(uclPath_.c_str(), text.data(), static_cast<int64_t>(text.size())));
    // The parser reports on stdout; the captured text is kept in log_ for the tests that check it.
    testing::internal::CaptureStdout();
    // Overwrites root_ without freeing what it held, so a test keeps to one parsed tree.
    root_ = parseFileList(uclPath_.c_str());
    log_ = testing::internal::GetCapturedStdout();
    return root_;
  }

  // Unchecked cast: the nodes of these trees, the root included, carry a kovDatum as their data.
  static kovDatum* row(kovTree* node) { return static_cast<kovDatum*>(node->getData()); }

  // In child order, so that comparisons also pin down that folders stand before files.
  static std::vector<std::string> childNames(kovTree* node) {
    std::vector<std::string> names;
    for (int i = 0; i < node->numChildren(); i++) names.push_back(node->getChild(i)->getName());
    return names;
  }

  // The whole tree, one line per node: indentation, name, and "/" for a
  // folder or the size for a file.
  static std::string outline(kovTree* node, int level = 0) {
    // The root itself is not written. kExample with its files loaded gives "Music/", " Live/", "
    // a.mp3 4096" and " b.ogg 512", one per line.
    std::string text;
    for (int i = 0; i < node->numChildren(); i++) {
      kovTree* child = node->getChild(i);
      text += std::string(static_cast<size_t>(level), ' ') + child->getName();
      if (isFolderNode(child)) {
        text += "/\n" + outline(child, level + 1);
      } else {
        text += " " + std::to_string(row(child)->int64Val("size")) + "\n";
      }
    }
    return text;
  }

  std::string scratch_;
  std::string uclPath_;
  std::string log_;
  kovTree* root_ = nullptr;
  ScratchHome home_;
};

// The plain form: one entry per line, ended by CR LF, one tab per level, and "name|size" for a
// file. A line without a bar is a folder.
const char kExample[] = "Music\r\n\tLive\r\n\t\ta.mp3|4096\r\n\tb.ogg|512\r\n";

TEST_F(vxReceivedFileListTest, FoldersComeFirstAndFilesWhenAFolderOpens) {
  kovTree* root = parse(kExample);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->getName(), "root");
  // The root remembers the cache file, since the files are read from it when a folder is opened.
  EXPECT_EQ(std::string(row(root)->column(0)), uclPath_);
  EXPECT_STREQ(row(root)->column(1), "");
  ASSERT_EQ(childNames(root), (std::vector<std::string>{"Music"}));
  kovTree* music = root->getChild(0);
  EXPECT_STREQ(row(music)->column(1), "--");
  EXPECT_EQ(row(music)->intVal("depth"), 1);
  // The offset is where the folder's content starts: "Music\r\n" takes 5 + 2 = 7 bytes.
  EXPECT_EQ(row(music)->intVal("offset"), 7);
  EXPECT_EQ(row(music)->intVal("Expandable"), 1);
  // b.ogg is in the text but not yet in the tree; parsing leaves out the files inside folders.
  ASSERT_EQ(childNames(music), (std::vector<std::string>{"Live"}));
  kovTree* live = music->getChild(0);
  EXPECT_EQ(row(live)->intVal("depth"), 2);
  EXPECT_EQ(live->numChildren(), 0);

  loadFolderFiles(music);
  // Just the folder's own files arrive, behind its subfolders; a.mp3 stays out until Live itself
  // is loaded.
  EXPECT_EQ(childNames(music), (std::vector<std::string>{"Live", "b.ogg"}));
  EXPECT_EQ(live->numChildren(), 0);
  // Set by the load; the second call below must not add b.ogg again.
  EXPECT_EQ(row(music)->intVal("addedChildren"), 1);
  loadFolderFiles(music);
  EXPECT_EQ(music->numChildren(), 2);
  loadFolderFiles(live);
  kovTree* song = live->findChild("a.mp3");
  ASSERT_NE(song, nullptr);
  EXPECT_FALSE(isFolderNode(song));
  // The column shows 4096 / 1024 with two decimals, while "size" keeps the exact byte count.
  EXPECT_STREQ(row(song)->column(1), "4.00 KB");
  EXPECT_EQ(row(song)->int64Val("size"), 4096);
}

TEST_F(vxReceivedFileListTest, LoadAllFilesFillsEverySubfolder) {
  kovTree* root = parse(
      "A\r\n\tB\r\n\t\tC\r\n\t\t\tc.txt|3\r\n\t\tb.txt|2\r\n\ta.txt|1\r\n"
      "Z\r\n\tz.txt|26\r\n");
  ASSERT_NE(root, nullptr);
  // One call on the root replaces a loadFolderFiles for each folder, down to c.txt in the third
  // level.
  loadAllFiles(root);
  EXPECT_EQ(outline(root),
            "A/\n B/\n  C/\n   c.txt 3\n  b.txt 2\n a.txt 1\n"
            "Z/\n z.txt 26\n");
}

// The name ends at the first bar and the size starts after the last, so "weird|name|77" becomes
// weird with 77. A size that is negative, missing, not a number or above 9223372036854775807 reads
// as 0, and the entry stays. An entry with an empty name, like "|5", is dropped.
TEST_F(vxReceivedFileListTest, FileEntriesSplitAtFirstAndLastBar) {
  kovTree* root = parse(
      "S\r\n"
      "\tbig.iso|3000000000\r\n"
      "\tweird|name|77\r\n"
      "\thuge|99999999999999999999\r\n"
      "\tmax|9223372036854775807\r\n"
      "\tnegative|-5\r\n"
      "\tmissing|\r\n"
      "\tjunk|12a\r\n"
      "\t|5\r\n");
  ASSERT_NE(root, nullptr);
  loadAllFiles(root);
  EXPECT_EQ(outline(root),
            "S/\n big.iso 3000000000\n weird 77\n huge 0\n max 9223372036854775807\n"
            " negative 0\n missing 0\n junk 0\n");
}

TEST_F(vxReceivedFileListTest, DuplicateNamesKeepTheFirstEntry) {
  kovTree* root = parse(
      "S\r\n"
      "\tD\r\n\t\tfirst.txt|1\r\n"
      "\tD\r\n\t\tE\r\n\t\tsecond.txt|2\r\n"
      "\tf.txt|10\r\n\tf.txt|20\r\n"
      "\tD|30\r\n"
      "S\r\n\tother.txt|4\r\n");
  ASSERT_NE(root, nullptr);
  loadAllFiles(root);
  EXPECT_EQ(outline(root), "S/\n D/\n  first.txt 1\n f.txt 10\n");
}

TEST_F(vxReceivedFileListTest, IrregularIndentationStaysInsideTheTree) {
  // Jumps of several tabs, a return past the top level and tab-only lines.
  kovTree* root = parse(
      "A\r\n\t\t\tdeep\r\n\t\t\t\td.txt|4\r\n\tB\r\n\t\tb.txt|2\r\n"
      "\t\t\r\n"
      "\t\t\t\t\t\tC\r\n"
      "\r\n"
      "D\r\n");
  ASSERT_NE(root, nullptr);
  loadAllFiles(root);
  // Extra tabs count as one level below the last open folder: deep goes under A, and C, at six
  // tabs, under B. C stands before b.txt because folders are built first. Lines without a name add
  // nothing.
  EXPECT_EQ(outline(root), "A/\n deep/\n  d.txt 4\n B/\n  C/\n  b.txt 2\nD/\n");
}

TEST_F(vxReceivedFileListTest, DeepNestingIsCutOffWithoutExhaustingTheStack) {
  std::string text;
  // Each line has one tab more than the line before, so each folder lies inside the previous one,
  // 600 levels in all.
  for (int depth = 0; depth < 600; depth++) {
    text += std::string(static_cast<size_t>(depth), '\t') + "d\r\n";
  }
  text += "after\r\n";
  kovTree* root = parse(text);
  ASSERT_NE(root, nullptr);
  int levels = 0;
  for (kovTree* node = root; node->numChildren() > 0; node = node->getChild(0)) levels++;
  EXPECT_EQ(levels, 512);
  // Reading goes on after the cut: "after" is back at the top level and is still found.
  EXPECT_EQ(childNames(root), (std::vector<std::string>{"d", "after"}));
  // Loading walks down the 512 levels once more and has to return as well.
  loadAllFiles(root);
}

TEST_F(vxReceivedFileListTest, TextsThatAreNotWholeLinesAreRejected) {
  // In turn: the last line is not ended, LF stands without CR, CR stands without LF, and there is
  // no line end at all.
  const char* rejected[] = {"Music\r\n\tLive", "Music\n\tLive\n", "Music\r", "x|1"};
  for (const char* text : rejected) {
    EXPECT_EQ(parse(text), nullptr) << text;
    EXPECT_NE(log_.find("failed to parse: "), std::string::npos);
  }
  // An empty text holds no broken line, so it gives a root without children rather than null.
  kovTree* empty = parse("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->numChildren(), 0);
  EXPECT_NE(log_.find("Parsing: " + uclPath_), std::string::npos);
}

TEST_F(vxReceivedFileListTest, ACacheFileThatChangedUnderTheTreeGivesWhatItHolds) {
  kovTree* root = parse(kExample);
  ASSERT_NE(root, nullptr);
  // The offsets in the tree now point past the end of a one-byte file; loading has to leave the
  // folders without files.
  ASSERT_TRUE(replaceFileAtomically(uclPath_.c_str(), "x", 1));
  loadAllFiles(root);
  EXPECT_EQ(outline(root), "Music/\n Live/\n");
  deleteFile(uclPath_.c_str());
  // A missing file gives an empty tree, whereas a malformed one gives null. This tree does not
  // pass through the fixture's parse, so the test frees it.
  kovTree* fresh = parseFileList("/nonexistent/list.ucl");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->numChildren(), 0);
  release(fresh);
}

TEST_F(vxReceivedFileListTest, OpenReceivedListCachesTheTextAndOpensABrowser) {
  BrowserGlue glue;
  setGlue(&glue);
  int blockLength = 0;
  // The block is binary, so its length comes back separately; the buffer is ours to free.
  char* block = huffmanEncode(kExample, static_cast<int>(strlen(kExample)), &blockLength);
  std::string received = scratch_ + "/received.vxlst";
  ASSERT_TRUE(replaceFileAtomically(received.c_str(), block, blockLength));
  kovFree(block);

  // No run loop is set, so the browser has been opened by the time the call returns.
  openReceivedList(received.c_str(), "../bob");
  ASSERT_EQ(glue.opened, 1);
  EXPECT_EQ(glue.shownNick, "../bob");
  // The cache name uses the cleaned nick, "../bob" turned into ".._bob", while the shell is shown
  // the nick as it is.
  std::string cache = std::string(listsDir) + ".._bob.ucl";
  EXPECT_EQ(std::string(row(glue.tree)->column(0)), cache);
  char* text = nullptr;
  readWholeFile(&text, cache.c_str());
  EXPECT_STREQ(text, kExample);
  kovFree(text);
  EXPECT_EQ(childNames(glue.tree), (std::vector<std::string>{"Music"}));

  // A block that does not decompress opens an empty browser.
  ASSERT_TRUE(replaceFileAtomically(received.c_str(), "HE3\rjunk", 8));
  openReceivedList(received.c_str(), "../bob");
  ASSERT_EQ(glue.opened, 2);
  EXPECT_EQ(glue.tree->numChildren(), 0);

  // Without a shell the tree is released.
  setGlue(nullptr);
  // Nothing is checked after this call: it has to return, and a tree left behind would show up
  // under a leak checker.
  openReceivedList(received.c_str(), "carol");
}

// The received list of an XML list's bytes, written where a download puts it.
std::string writeXmlList(const std::string& path, vxXmlListWriter& writer) {
  int64_t length = 0;
  // The finished list is binary and comes with its length; the buffer is freed once it is on disk.
  char* data = writer.finish(&length);
  EXPECT_TRUE(replaceFileAtomically(path.c_str(), data, length));
  kovFree(data);
  return path;
}

// kExample as an XML list, with what only XML can say around it.
void writeExampleAsXml(vxXmlListWriter& writer) {
  writer.openDirectory("Music");
  writer.openDirectory("Live");
  writer.addFile("a.mp3", 4096, "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
  writer.closeDirectory();
  // A file without a hash, to show the empty field and the empty column it leads to.
  writer.addFile("b.ogg", 512, nullptr);
  writer.closeDirectory();
}

TEST_F(vxReceivedFileListTest, AnXmlListOpensAsTheTreeOfTheSamePlainList) {
  kovTree* plain = parse(kExample);
  ASSERT_NE(plain, nullptr);
  loadAllFiles(plain);
  std::string plainOutline = outline(plain);

  BrowserGlue glue;
  setGlue(&glue);
  vxXmlListWriter writer;
  writeExampleAsXml(writer);
  openReceivedList(writeXmlList(scratch_ + "/alice.xml.bz2", writer).c_str(), "alice");
  ASSERT_EQ(glue.opened, 1);
  kovTree* root = glue.tree;
  EXPECT_EQ(std::string(row(root)->column(0)), std::string(listsDir) + "alice.ucl");
  EXPECT_EQ(row(root)->intVal("utf8Names"), 1);
  char* cached = nullptr;
  readWholeFile(&cached, row(root)->column(0));
  // Each file line has a third field for the hash. Without a hash the bar before it remains, as in
  // "b.ogg|512|".
  EXPECT_STREQ(cached,
               "Music\r\n\tLive\r\n\t\ta.mp3|4096|LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\r\n"
               "\tb.ogg|512|\r\n");
  kovFree(cached);
  // No temporary file may stay behind next to the cache.
  EXPECT_FALSE(kovFileExists((std::string(listsDir) + "alice.ucl.tmp").c_str()));
  // Folders at once, files when a folder is opened, as with a plain list.
  kovTree* music = root->findChild("Music");
  ASSERT_NE(music, nullptr);
  EXPECT_TRUE(isFolderNode(music));
  EXPECT_STREQ(row(music)->column(1), "--");
  EXPECT_EQ(childNames(music), (std::vector<std::string>{"Live"}));
  loadFolderFiles(music);
  EXPECT_EQ(childNames(music), (std::vector<std::string>{"Live", "b.ogg"}));
  loadAllFiles(root);
  EXPECT_EQ(outline(root), plainOutline);

  kovTree* song = music->findChild("Live")->findChild("a.mp3");
  ASSERT_NE(song, nullptr);
  EXPECT_STREQ(row(song)->column(1), "4.00 KB");
  // Column 2 is the name in the list's own UTF-8 and column 3 the hash. Column 0, the name shown,
  // differs from column 2 when Latin-1 cannot hold the name.
  EXPECT_STREQ(row(song)->column(2), "a.mp3");
  EXPECT_STREQ(row(song)->column(3), "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
  EXPECT_STREQ(row(music->findChild("b.ogg"))->column(3), "");
  EXPECT_STREQ(song->getPath('\\'), "\\root\\Music\\Live\\a.mp3");
  // getPath starts with the root's name; the list path leaves it out and separates with "/".
  char* listPath = xmlListPath(song);
  EXPECT_STREQ(listPath, "/Music/Live/a.mp3");
  kovFree(listPath);
}

// Files directly under the listing, before and after its folders, sit
// under the root, a duplicate and a name that clashes with a folder left
// out; the cached text holds them at no tab, so that the tree read from it
// again has them too.
TEST_F(vxReceivedFileListTest, FilesOutsideEveryFolderSitUnderTheRoot) {
  BrowserGlue glue;
  setGlue(&glue);
  vxXmlListWriter writer;
  writer.addFile("top.txt", 10, "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
  writeExampleAsXml(writer);
  writer.addFile("last.bin", 20, nullptr);
  writer.addFile("top.txt", 30, nullptr);
  writer.addFile("Music", 40, nullptr);
  openReceivedList(writeXmlList(scratch_ + "/carol.xml.bz2", writer).c_str(), "carol");
  ASSERT_EQ(glue.opened, 1);
  kovTree* root = glue.tree;
  // Checked before loadAllFiles: files at the top have no folder to be opened, so they are there
  // from the start.
  EXPECT_FALSE(isFolderNode(root->findChild("top.txt")));
  // 10 and not 30: the later top.txt is the duplicate.
  EXPECT_EQ(row(root->findChild("top.txt"))->int64Val("size"), 10);
  EXPECT_STREQ(row(root->findChild("top.txt"))->column(3),
               "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
  EXPECT_STREQ(root->findChild("last.bin")->getPath('\\'), "\\root\\last.bin");
  loadAllFiles(root);
  EXPECT_EQ(outline(root), "Music/\n Live/\n  a.mp3 4096\n b.ogg 512\ntop.txt 10\nlast.bin 20\n");

  // Sends the cache through the plain parser again, where a file line without a tab has to land
  // under the root.
  kovTree* again = parse(readFile(row(root)->column(0)));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(childNames(again), (std::vector<std::string>{"Music", "top.txt", "last.bin"}));
}

TEST_F(vxReceivedFileListTest, XmlNamesMeetTheCoreInLatin1AndKeepTheirListForm) {
  BrowserGlue glue;
  setGlue(&glue);
  vxXmlListWriter writer;
  writer.addFile("outside every folder", 1, nullptr);
  // The bar separates fields in the cached text, so this name cannot be held; it is the first of
  // the three the log counts.
  writer.addFile("outside|too", 1, nullptr);
  writer.openDirectory("Caf\xC3\xA9");
  writer.openDirectory("\xE6\x97\xA5\xE6\x9C\xAC");  // two characters beyond Latin-1
  writer.addFile("\xE6\xAD\x8C.mp3", 3, nullptr);
  writer.closeDirectory();
  writer.openDirectory("\xE4\xB8\xAD\xE5\x9B\xBD");  // converts alike, another name
  writer.addFile("other.mp3", 4, nullptr);
  writer.closeDirectory();
  writer.openDirectory("\xE6\x97\xA5\xE6\x9C\xAC");  // the same name again: a duplicate
  writer.addFile("lost.mp3", 4, nullptr);
  writer.closeDirectory();
  writer.addFile("\xE6\x97\xA5.txt", 1, nullptr);
  writer.addFile("\xE6\x9C\x88.txt", 2, nullptr);
  writer.addFile("\xE6\x9C\x88.txt", 3, nullptr);
  writer.addFile("pipe|name", 5, nullptr);
  // The folder counts as one name left out, and below.txt goes with it without being counted. With
  // the two names holding a bar that makes 3.
  writer.openDirectory("back\\slash");
  writer.addFile("below.txt", 6, nullptr);
  writer.closeDirectory();
  writer.addFile("kept & fine", 7, nullptr);
  writer.closeDirectory();
  testing::internal::CaptureStdout();
  openReceivedList(writeXmlList(scratch_ + "/bob.xml.bz2", writer).c_str(), "bob");
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(glue.opened, 1);
  loadAllFiles(glue.tree);
  EXPECT_EQ(outline(glue.tree),
            "Caf\xE9/\n ?"
            "?/\n  ?.mp3 3\n ?? (2)/\n  other.mp3 4\n ?.txt 1\n ? (2).txt 2\n"
            " kept & fine 7\noutside every folder 1\n");
  EXPECT_NE(log.find("Left out of the file list of bob: 3 names it cannot hold, the first "
                     "\"outside|too\""),
            std::string::npos)
      << log;

  kovTree* cafe = glue.tree->findChild("Caf\xE9");
  kovTree* song = cafe->findChild("??")->findChild("?.mp3");
  ASSERT_NE(song, nullptr);
  EXPECT_STREQ(row(song)->column(0), "?.mp3");
  EXPECT_STREQ(row(song)->column(2), "\xE6\xAD\x8C.mp3");
  // The path is built from the list names of the node and its folders, not from the names shown,
  // so no "?" or " (2)" gets into it.
  char* listPath = xmlListPath(song);
  EXPECT_STREQ(listPath, "/Caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC/\xE6\xAD\x8C.mp3");
  kovFree(listPath);
  listPath = xmlListPath(cafe->findChild("? (2).txt"));
  EXPECT_STREQ(listPath, "/Caf\xC3\xA9/\xE6\x9C\x88.txt");
  kovFree(listPath);
  listPath = xmlListPath(cafe->findChild("?? (2)")->findChild("other.mp3"));
  EXPECT_STREQ(listPath, "/Caf\xC3\xA9/\xE4\xB8\xAD\xE5\x9B\xBD/other.mp3");
  kovFree(listPath);
  char* rootPath = xmlListPath(glue.tree);
  EXPECT_STREQ(rootPath, "/");
  kovFree(rootPath);
}

// Our own XML list, received: every file in the tree is served by its
// xmlListPath, from the file it names.
TEST_F(vxReceivedFileListTest, EveryFileOfOurOwnXmlListIsServedByItsListPath) {
  const std::string share = scratch_ + "/share";
  // Each file has its own size, so a path that led to the wrong file would show in the size check
  // too.
  const std::vector<std::pair<std::string, int>> files = {
      {"a & b.txt", 1},
      {"Caf\xC3\xA9/x.txt", 2},
      {"\xE6\x97\xA5\xE6\x9C\xAC/\xE6\xAD\x8C.mp3", 3},
      {"\xE6\x97\xA5\xE6\x9C\xAC/\xE6\x9C\x88.mp3", 4},
      {"\xE6\x97\xA5\xE6\x9C\xAC/deep/it's \"quoted\".txt", 5},
  };
  for (const auto& [relative, size] : files) {
    std::string path = share + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string bytes(static_cast<size_t>(size), 'x');
    ASSERT_TRUE(replaceFileAtomically(path.c_str(), bytes.data(), size));
  }
  kovHashTable shares(8);
  shares.put("S", copyString(share.c_str()));
  testing::internal::CaptureStdout();
  createFileList((scratch_ + "/mine/").c_str(), &shares);
  // The wait comes before the share's path is freed and before ownXmlListPath is read.
  waitForXmlList();
  kovFree(shares.get("S"));
  BrowserGlue glue;
  setGlue(&glue);
  ASSERT_NE(ownXmlListPath, nullptr);
  openReceivedList(ownXmlListPath, "me");
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(glue.opened, 1);
  loadAllFiles(glue.tree);

  std::vector<std::string> served;
  kovTree::NodeEnumerator* nodes = glue.tree->nodeEnumerator();
  while (nodes->hasNext()) {
    auto* node = static_cast<kovTree*>(nodes->next());
    if (node == glue.tree || isFolderNode(node)) continue;
    char* listPath = xmlListPath(node);
    char* local = nullptr;
    // Preset, so that a path that is not served leaves null and -1 instead of values from the last
    // round; null also skips the comparison.
    int64_t size = -1;
    EXPECT_TRUE(sharedFileForListPath(listPath, &local, &size)) << listPath;
    if (local != nullptr) {
      EXPECT_EQ(size, row(node)->int64Val("size")) << listPath;
      // Cuts off the share folder and its slash, which leaves the relative name as written in
      // files.
      served.push_back(std::string(local).substr(share.size() + 1));
      kovFree(local);
    }
    kovFree(listPath);
  }
  delete nodes;
  // The tree need not follow the order of files, so both sides are sorted. Comparing whole vectors
  // also catches a file that is missing or served twice.
  std::sort(served.begin(), served.end());
  std::vector<std::string> expected;
  for (const auto& entry : files) expected.push_back(entry.first);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(served, expected);
  // Building the list filled tables that outlive this test; they are released so that the next one
  // starts without them.
  releaseFileLister();
  vxSearchQuery::releaseTables();
}

TEST_F(vxReceivedFileListTest, APlainTreeGivesItsListPathInUtf8) {
  kovTree* root = parse("Caf\xE9\r\n\tLive\r\n\t\ta b.mp3|1\r\n");
  ASSERT_NE(root, nullptr);
  loadAllFiles(root);
  // Names in the plain list are Latin-1: the path turns E9 into the UTF-8 pair C3 A9 and leaves
  // the space as it is.
  char* listPath = xmlListPath(root->getChild(0)->getChild(0)->getChild(0));
  EXPECT_STREQ(listPath, "/Caf\xC3\xA9/Live/a b.mp3");
  kovFree(listPath);
}

// Every folder's files as forEachFileOf gives them, one line per folder.
std::string filesByFolder(const std::vector<kovTree*>& folders) {
  std::string text;
  for (kovTree* folder : folders) {
    text += std::string(folder->getName()) + ":";
    forEachFileOf(folder, [&text](const char* name, int64_t size) {
      text += " " + std::string(name) + "=" + std::to_string(size);
    });
    text += "\n";
  }
  return text;
}

// Writes the same text as the overload above, but by index into the copy and without touching a
// tree node, so both can be held against one expected string.
std::string filesByFolder(const vxListFolders& copy) {
  std::string text;
  for (size_t i = 0; i < copy.folders.size(); i++) {
    text += copy.folders[i].name + ":";
    forEachFileOf(copy, i, [&text](const char* name, int64_t size) {
      text += " " + std::string(name) + "=" + std::to_string(size);
    });
    text += "\n";
  }
  return text;
}

// A copy of the folders, read on any thread, gives every folder's files
// under the names the tree gives them, before and after the folders are
// loaded: duplicates, a file named like a folder, and names beyond Latin-1
// that convert alike.
TEST_F(vxReceivedFileListTest, ACopyOfTheFoldersGivesTheFilesTheTreeGives) {
  BrowserGlue glue;
  setGlue(&glue);
  vxXmlListWriter writer;
  writer.openDirectory("Caf\xC3\xA9");
  writer.openDirectory("\xE6\x97\xA5\xE6\x9C\xAC");
  writer.addFile("\xE6\xAD\x8C.mp3", 3, nullptr);
  writer.closeDirectory();
  writer.openDirectory("\xE4\xB8\xAD\xE5\x9B\xBD");
  writer.closeDirectory();
  // Named like both folders, each under another list name.
  writer.addFile("\xE6\x97\xA5\xE6\x9C\xAC", 1, nullptr);
  writer.addFile("\xE9\x9F\xB3\xE6\xA5\xBD", 2, nullptr);
  writer.addFile("\xE6\x9C\x88.txt", 4, nullptr);
  writer.addFile("\xE6\x9C\x88.txt", 5, nullptr);
  writer.closeDirectory();
  testing::internal::CaptureStdout();
  openReceivedList(writeXmlList(scratch_ + "/bob.xml.bz2", writer).c_str(), "bob");
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(glue.opened, 1);
  kovTree* plain = parse("Music\r\n\tLive\r\n\t\ta.mp3|1\r\n\tLive|2\r\n\tb|3\r\n\tb|4\r\n");
  ASSERT_NE(plain, nullptr);
  struct Case {
    kovTree* root;
    const char* files;
  } cases[] = {
      // The file named like the first folder is that folder's duplicate.
      {glue.tree, "Caf\xE9: ?? (3)=2 ?.txt=4\n?? (2):\n??: ?.mp3=3\n"},
      {plain, "Music: b=3\nLive: a.mp3=1\n"},
  };
  for (const Case& c : cases) {
    vxListFolders copy = copyListFolders(c.root);
    std::vector<kovTree*> folders;
    for (size_t i = 0; i < copy.folders.size(); i++) {
      const vxListFolders::Folder& folder = copy.folders[i];
      folders.push_back(folder.node);
      EXPECT_EQ(folder.name, folder.node->getName());
      // parent is an index into the same vector; a negative one means the folder lies directly
      // under the root.
      kovTree* parent =
          folder.parent < 0 ? c.root : copy.folders[static_cast<size_t>(folder.parent)].node;
      EXPECT_EQ(folder.node->getParent(), parent) << folder.name;
    }
    EXPECT_EQ(filesByFolder(folders), c.files);
    EXPECT_EQ(filesByFolder(copy), c.files);
    // Loading puts the files into the tree as well; from here on each file must still be given
    // just once.
    loadAllFiles(c.root);
    EXPECT_EQ(filesByFolder(folders), c.files);
    EXPECT_EQ(filesByFolder(copyListFolders(c.root)), c.files);
  }
}

TEST_F(vxReceivedFileListTest, ADamagedXmlListOpensWhatCouldBeReadAndSaysWhy) {
  BrowserGlue glue;
  setGlue(&glue);
  const struct {
    const char* asset;
    const char* logged;
    // The depth of folders that could still be read: 0 is a root without children, and 512 is
    // where the nesting limit cuts off.
    int levels;
  } cases[] = {
      {"truncated.xml.bz2", "whole file list of mallory: the compressed stream ends early", 0},
      {"billion_laughs.xml.bz2",
       "whole file list of mallory: it declares entities, which are refused", 0},
      {"external_entity.xml.bz2",
       "whole file list of mallory: it declares entities, which are refused", 0},
      {"deep_nesting.xml.bz2",
       "whole file list of mallory: folders are nested deeper than 512 levels", 512},
      {"overlong_name.xml.bz2", "2 names longer than 4096 bytes", 1},
      {"not_xml.bz2", "whole file list of mallory: syntax error", 0},
  };
  for (const auto& c : cases) {
    std::string path = std::string(VEXLIN_TEST_ASSETS) + "/xmlList/" + c.asset;
    testing::internal::CaptureStdout();
    // The glue is shared by all rows, so the count is compared with the one from before the call.
    int before = glue.opened;
    openReceivedList(path.c_str(), "mallory");
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(glue.opened, before + 1) << c.asset;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.asset << ": " << log;
    int levels = 0;
    for (kovTree* node = glue.tree; node->numChildren() > 0; node = node->getChild(0)) levels++;
    EXPECT_EQ(levels, c.levels) << c.asset;
    // Has no expectation of its own: loading the files of a partly read tree has to return without
    // harm.
    loadAllFiles(glue.tree);
  }

  // Neither form: no browser opens.
  std::string junk = scratch_ + "/junk.bin";
  // XML that is not compressed is refused too, since the received bytes have to be in the HE3 or
  // the bzip2 form.
  ASSERT_TRUE(replaceFileAtomically(junk.c_str(), "<FileListing/>", 14));
  testing::internal::CaptureStdout();
  int before = glue.opened;
  openReceivedList(junk.c_str(), "mallory");
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(glue.opened, before);
  EXPECT_NE(log.find("Not a file list (neither HE3 nor bzip2)"), std::string::npos) << log;
}

// Every node with every column and value a window or a download reads.
std::string everything(kovTree* node) {
  // The root's own row, which names the cache file, is not part of the text; each child is
  // followed by what lies below it.
  std::string text;
  for (int i = 0; i < node->numChildren(); i++) {
    kovTree* child = node->getChild(i);
    auto* row = static_cast<kovDatum*>(child->getData());
    text += child->getPath('\\');
    for (int c = 0; c < row->argc(); c++) text += std::string("|") + row->column(c);
    if (row->hasInt64Val("size")) text += " size=" + std::to_string(row->int64Val("size"));
    if (isFolderNode(child))
      text += " depth=" + std::to_string(row->intVal("depth")) +
              " offset=" + std::to_string(row->intVal("offset"));
    text += "\n" + everything(child);
  }
  return text;
}

// Adds the run loop to the fixture: while one is set, openReceivedList reads on a worker; with
// null it reads inside the call.
class ListOnAWorkerTest : public vxReceivedFileListTest {
 protected:
  void TearDown() override {
    // The loop goes first, which drops lists still being read before the base class takes away the
    // glue and the scratch folder.
    setReceivedListRunLoop(nullptr);
    vxReceivedFileListTest::TearDown();
  }

  // What opening the file gives: the whole tree, files loaded, and what the
  // user was told; read at once, or on a worker while the loop runs.
  std::string opened(const std::string& path, bool onWorker, BrowserGlue* glue) {
    setGlue(glue);
    vxPollRunLoop loop;
    if (onWorker) setReceivedListRunLoop(&loop);
    testing::internal::CaptureStdout();
    openReceivedList(path.c_str(), "bob");
    if (onWorker) {
      // A worker's result is delivered through the loop, so nothing can have opened before the
      // loop runs.
      EXPECT_EQ(glue->opened, 0) << "opened before the loop ran";
      int ticks = 0;
      auto watchdog = loop.repeatingTimer(5, [&] {
        // Stops when no list is pending, or after 4000 ticks, so that a worker that hangs ends in
        // the failure below and not in a test that never returns.
        if (receivedListsOpening() == 0 || ++ticks > 4000) loop.stop();
      });
      loop.run();
      EXPECT_EQ(receivedListsOpening(), 0);
      setReceivedListRunLoop(nullptr);
    }
    testing::internal::GetCapturedStdout();
    setGlue(nullptr);
    // What the user was told is part of the result, with or without a tree, so two openings
    // compare equal only if the messages match as well.
    if (glue->tree == nullptr) return "no tree; " + glue->problems;
    // With the files loaded, the text also depends on the cache file and the folder offsets, not
    // just on the folders' names.
    loadAllFiles(glue->tree);
    return everything(glue->tree) + glue->problems;
  }

  std::string plainList(const std::string& text) {
    int length = 0;
    char* block = huffmanEncode(text.data(), static_cast<int>(text.size()), &length);
    std::string path = scratch_ + "/received.vxlst";
    EXPECT_TRUE(replaceFileAtomically(path.c_str(), block, length));
    kovFree(block);
    return path;
  }
};

TEST_F(ListOnAWorkerTest, AListReadOnAWorkerEqualsTheOneReadAtOnce) {
  auto xml = [this](void (*write)(vxXmlListWriter&)) {
    vxXmlListWriter writer;
    write(writer);
    return writeXmlList(scratch_ + "/bob.xml.bz2", writer);
  };
  std::string deep;
  for (int level = 0; level < 520; level++) deep += std::string(level, '\t') + "d\r\n";
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"plain", plainList(kExample)},
      {"plain empty", plainList("")},
      {"plain duplicates", plainList("A\r\n\tx|1\r\n\tx|2\r\nA\r\n\ty|3\r\nB\r\n\t\t\tC\r\n")},
      {"plain deep", plainList(deep)},
      {"plain cut short", plainList("A\r\n\tx|1")},
      {"plain damaged block",
       [this] {
         std::string path = scratch_ + "/damaged.vxlst";
         EXPECT_TRUE(replaceFileAtomically(path.c_str(), "HE3\rjunk", 8));
         return path;
       }()},
      {"xml", xml(writeExampleAsXml)},
      {"xml empty", xml([](vxXmlListWriter&) {})},
      {"xml beyond Latin-1", xml([](vxXmlListWriter& writer) {
         writer.openDirectory("\xE6\x97\xA5\xE6\x9C\xAC");
         writer.addFile("\xE6\xAD\x8C.mp3", 3, nullptr);
         writer.closeDirectory();
         writer.openDirectory("\xE4\xB8\xAD\xE5\x9B\xBD");  // converts alike
         writer.addFile("\xE6\x9C\x88.txt", 2, nullptr);
         writer.addFile("\xE6\x97\xA5.txt", 2, nullptr);
         writer.closeDirectory();
         writer.openDirectory("Caf\xC3\xA9");
         writer.closeDirectory();
       })},
      {"xml truncated", std::string(VEXLIN_TEST_ASSETS) + "/xmlList/truncated.xml.bz2"},
      {"xml too deep", std::string(VEXLIN_TEST_ASSETS) + "/xmlList/deep_nesting.xml.bz2"},
      {"xml not xml", std::string(VEXLIN_TEST_ASSETS) + "/xmlList/not_xml.bz2"},
      {"not a list",
       [this] {
         std::string path = scratch_ + "/junk.bin";
         EXPECT_TRUE(replaceFileAtomically(path.c_str(), "<FileListing/>", 14));
         return path;
       }()},
  };
  for (const auto& c : cases) {
    // A fresh glue for each way of reading: the progress check fails while a glue still holds a
    // tree, and opened has to start at 0.
    BrowserGlue atOnce;
    BrowserGlue onWorker;
    // The immediate read supplies the expected text, and the worker has to match it.
    std::string expected = opened(c.path, false, &atOnce);
    EXPECT_EQ(opened(c.path, true, &onWorker), expected) << c.name;
    EXPECT_TRUE(onWorker.progress.empty()) << c.name << ": a small list reports no progress";
  }
}

TEST_F(ListOnAWorkerTest, ADamagedListTellsTheUserWhy) {
  const struct {
    const char* name;
    std::string path;
    const char* told;
  } cases[] = {
      {"truncated", std::string(VEXLIN_TEST_ASSETS) + "/xmlList/truncated.xml.bz2",
       "The file list is damaged (the compressed stream ends early); what could be read is shown"},
      {"not xml", std::string(VEXLIN_TEST_ASSETS) + "/xmlList/not_xml.bz2",
       "The file list is damaged (syntax error); what could be read is shown"},
      {"plain checksum",
       [this] {
         std::string path = plainList(kExample);
         char* block = nullptr;
         int64_t length = readWholeFile(&block, path.c_str());
         // Byte 4 comes right after the mark "HE3\r" and is the checksum. One flipped bit makes it
         // disagree while the rest of the block stays intact.
         block[4] ^= 1;
         EXPECT_TRUE(replaceFileAtomically(path.c_str(), block, length));
         kovFree(block);
         return path;
       }(),
       "The file list is damaged (Checksum Doesn't Match); what could be read is shown"},
      {"not bzip2", std::string(VEXLIN_TEST_ASSETS) + "/xmlList/not_bzip2.xml.bz2",
       "The file list is damaged (it is not a valid bzip2 stream); what could be read is shown"},
      {"neither form",
       [this] {
         std::string path = scratch_ + "/junk.bin";
         EXPECT_TRUE(replaceFileAtomically(path.c_str(), "<FileListing/>", 14));
         return path;
       }(),
       "no tree; The received file is not a file list"},
  };
  for (const auto& c : cases) {
    BrowserGlue glue;
    std::string result = opened(c.path, true, &glue);
    // The message stands behind the written-out tree in the result, hence a search and not a
    // comparison of the whole.
    EXPECT_NE(result.find(c.told), std::string::npos) << c.name << ": " << result;
  }
  // A whole list says nothing.
  BrowserGlue glue;
  opened(plainList(kExample), true, &glue);
  EXPECT_EQ(glue.problems, "");
}

// A list of more than a few ten thousand entries: 150 folders of 400 files.
std::string writeLargeXmlList(const std::string& path, int64_t* entries) {
  vxXmlListWriter writer;
  *entries = 0;
  // Folders count as entries too, which makes 150 + 150 * 400 = 60150.
  for (int folder = 0; folder < 150; folder++, ++*entries) {
    writer.openDirectory(("folder " + std::to_string(folder)).c_str());
    for (int file = 0; file < 400; file++, ++*entries)
      writer.addFile(("file " + std::to_string(file)).c_str(), file, nullptr);
    writer.closeDirectory();
  }
  return writeXmlList(path, writer);
}

TEST_F(ListOnAWorkerTest, ALargeListReportsItsProgressBeforeItsTree) {
  int64_t entries = 0;
  std::string path = writeLargeXmlList(scratch_ + "/large.xml.bz2", &entries);
  BrowserGlue glue;
  opened(path, true, &glue);
  ASSERT_EQ(glue.opened, 1);
  EXPECT_EQ(glue.tree->numChildren(), 150);
  ASSERT_FALSE(glue.progress.empty());
  EXPECT_TRUE(std::is_sorted(glue.progress.begin(), glue.progress.end()));
  // The last report has to give the final total, 60150, so reading may not end between two reports
  // without a closing one.
  EXPECT_EQ(glue.progress.back(), entries);
  // Read at once, nothing reports.
  BrowserGlue atOnce;
  opened(path, false, &atOnce);
  EXPECT_TRUE(atOnce.progress.empty());
}

TEST_F(ListOnAWorkerTest, ListsStillBeingReadAreDroppedWhenTheLoopGoes) {
  int64_t entries = 0;
  std::string path = writeLargeXmlList(scratch_ + "/large.xml.bz2", &entries);
  BrowserGlue glue;
  setGlue(&glue);
  vxPollRunLoop loop;
  setReceivedListRunLoop(&loop);
  testing::internal::CaptureStdout();
  openReceivedList(path.c_str(), "bob");
  openReceivedList(path.c_str(), "carol");
  // Lists of different users are read side by side, and each counts until its result is delivered
  // or dropped.
  EXPECT_EQ(receivedListsOpening(), 2);
  EXPECT_TRUE(isOpeningListOf("bob"));
  EXPECT_FALSE(isOpeningListOf("dave"));
  // Taking the loop away drops both readings on the spot, though the loop never ran. The glue is
  // still set, so a late delivery would show in glue.opened.
  setReceivedListRunLoop(nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(receivedListsOpening(), 0);
  EXPECT_FALSE(isOpeningListOf("bob"));
  EXPECT_EQ(glue.opened, 0);
}

TEST_F(ListOnAWorkerTest, ANewListOfTheSameUserReplacesOneStillBeingRead) {
  int64_t entries = 0;
  std::string large = writeLargeXmlList(scratch_ + "/large.xml.bz2", &entries);
  std::string small = plainList(kExample);
  BrowserGlue glue;
  setGlue(&glue);
  vxPollRunLoop loop;
  setReceivedListRunLoop(&loop);
  testing::internal::CaptureStdout();
  openReceivedList(large.c_str(), "bob");
  // Both lists belong to bob and would share one cache file, so the newer takes the place of the
  // first instead of running beside it.
  openReceivedList(small.c_str(), "bob");
  EXPECT_EQ(receivedListsOpening(), 1);
  int ticks = 0;
  auto watchdog = loop.repeatingTimer(5, [&] {
    if (receivedListsOpening() == 0 || ++ticks > 4000) loop.stop();
  });
  loop.run();
  setReceivedListRunLoop(nullptr);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(glue.opened, 1);
  // Music comes from the small list; the large one would show 150 folders.
  EXPECT_EQ(childNames(glue.tree), (std::vector<std::string>{"Music"}));
  char* text = nullptr;
  readWholeFile(&text, row(glue.tree)->column(0));
  // The cache has to hold the small list too: the replaced reading must not write over it.
  EXPECT_STREQ(text, kExample);
  kovFree(text);
}

}  // namespace
