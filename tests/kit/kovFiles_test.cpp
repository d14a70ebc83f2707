/*
 * Exercises the file layer against real files in a scratch folder: opening with flags, reading
 * lines and whole files, moving, and replacing a file's content. Handles come from openFile even
 * when the open fails, and closeFile is due in either case. Text handed out by readLine and
 * readWholeFile belongs to the caller, who releases it with kovFree. Much of the checking concerns
 * what is left behind: file and folder modes, a kept source or old content after a failure, and no
 * stray temporary file. Tests that change the umask, a signal handler or a resource limit put them
 * back, since these belong to the whole process.
 */
#include "kovFiles.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ScratchFolder.h"
#include "TestFiles.h"
#include "kovAlloc.h"

namespace {

// The test framework builds a new fixture for each test, so file names such as "f" can be reused
// between tests without meeting old content.
class FilesTest : public testing::Test {
 protected:
  std::string at(const std::string& name) const { return scratch.at(name); }

  static int modeOf(const std::string& path) { return ScratchFolder::modeOf(path); }
  // Opens, writes and closes in one go, so that the content and mode can be checked afterwards
  // with no handle open. The text is measured with strlen and so cannot contain a NUL.
  static void writeWith(const std::string& path, int flags, const char* text) {
    kovFile* file = openFile(path.c_str(), flags);
    EXPECT_GE(file->fd, 0);
    EXPECT_EQ(writeText(file, text), static_cast<int>(strlen(text)));
    closeFile(file);
  }

  ScratchFolder scratch{"kovFiles"};
  // Refers into scratch, so it has to be declared after it: members are initialised in declaration
  // order.
  const std::string& root = scratch.path();
};

TEST_F(FilesTest, TruncatingWriteThenReadAtAnOffset) {
  std::string path = at("letters");
  writeWith(path, 0x72, "ABCDEFGHIJKLMNOP");
  writeWith(path, 0x72, "abcdefghijk");
  // The second text is shorter than the first. A length of 11 rather than 16 shows that the old
  // tail is gone.
  EXPECT_EQ(kovFileLength(path.c_str()), 11);

  kovFile* file = openFile(path.c_str(), 0x51);
  EXPECT_EQ(fileLength(file), 11);
  // Offsets count from 0, so offset 3 holds 'd', and reading it moves the position to 4.
  EXPECT_EQ(seek(file, 3), 3);
  char byte = 0;
  EXPECT_EQ(readBytes(&byte, 1, file), 1);
  EXPECT_EQ(byte, 'd');
  EXPECT_EQ(tell(file), 4);
  EXPECT_FALSE(kovEOF(file));
  seek(file, 11);
  EXPECT_TRUE(kovEOF(file));
  closeFile(file);
}

TEST_F(FilesTest, WriteWithoutTruncationOverwritesInPlaceAndAppendAdds) {
  std::string path = at("f");
  writeWith(path, 0x72, "0123456789");
  // Opened without truncation, the two bytes replace "01" at the start and the other eight stay.
  writeWith(path, kovWrite | kovCreate, "ab");
  EXPECT_EQ(readFile(path), "ab23456789");
  writeWith(path, 0x5a, "XY");
  EXPECT_EQ(readFile(path), "ab23456789XY");

  kovFile* file = openFile(path.c_str(), 0x5a);
  // The returned count includes the line feed that writeLine adds.
  EXPECT_EQ(writeLine(file, "end"), 4);
  closeFile(file);
  EXPECT_EQ(readFile(path), "ab23456789XYend\n");
}

TEST_F(FilesTest, CreatingMakesMissingFoldersPrivateAndTheFile0600) {
  std::string path = at("one/two/file.config");
  writeWith(path, 0x52, "x");
  EXPECT_EQ(modeOf(at("one")), 0700);
  EXPECT_EQ(modeOf(at("one/two")), 0700);
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_TRUE(dirExists(at("one/two").c_str()));
  EXPECT_FALSE(dirExists(path.c_str()));

  // An existing file opened with creation is narrowed to 0600 as well.
  std::string shared = at("shared");
  writeFile(shared, "y");
  ASSERT_EQ(chmod(shared.c_str(), 0644), 0);
  closeFile(openFile(shared.c_str(), 0x51));
  EXPECT_EQ(modeOf(shared), 0600);
  EXPECT_EQ(readFile(shared), "y");
}

TEST_F(FilesTest, UserFilesAreCreatedUnderTheUmask) {
  struct Case {
    mode_t umask;
    int file;
    int folder;
  };
  // New files get 0666 and new folders 0777 minus the umask bits: 022 gives 0644 and 0755.
  const Case cases[] = {{022, 0644, 0755}, {077, 0600, 0700}, {002, 0664, 0775}};
  for (const Case& c : cases) {
    // The umask applies to the whole process, so it is restored right after the write.
    mode_t before = umask(c.umask);
    // Gives each case a folder of its own, named after the umask in decimal (022 becomes "u18"),
    // so that folders made under one umask are not met again under another.
    std::string folder = at("u" + std::to_string(c.umask));
    std::string path = folder + "/sub/song.ogg";
    writeWith(path, kovWrite | kovCreate | kovUmaskMode, "x");
    umask(before);
    EXPECT_EQ(modeOf(path), c.file) << c.umask;
    EXPECT_EQ(modeOf(folder + "/sub"), c.folder) << c.umask;
  }
  // An existing file keeps the mode it has.
  std::string existing = at("existing");
  writeFile(existing, "y");
  ASSERT_EQ(chmod(existing.c_str(), 0640), 0);
  // With kovUmaskMode the mode of an existing file is left alone, unlike the narrowing to 0600
  // that happens without it.
  closeFile(openFile(existing.c_str(), kovWrite | kovCreate | kovUmaskMode));
  EXPECT_EQ(modeOf(existing), 0640);
}

TEST_F(FilesTest, ReadOnlyOpenCreatesNothing) {
  std::string path = at("missing/file");
  // Missing parent folders are made for opens that create, not for a plain read, which must leave
  // the disk unchanged.
  kovFile* file = openFile(path.c_str(), kovRead);
  EXPECT_EQ(file->fd, -1);
  EXPECT_FALSE(dirExists(at("missing").c_str()));
  closeFile(file);
}

TEST_F(FilesTest, FailedOpenGivesAHandleWhoseOperationsFailQuietly) {
  std::string path = at("absent");
  kovFile* file = openFile(path.c_str(), kovRead);
  // A failed open is recognised by fd being -1, not by a null handle.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->fd, -1);
  EXPECT_EQ(std::string(file->note), "We have a file descriptor hanging around for " + path);
  char buffer[8];
  char* line = nullptr;
  EXPECT_EQ(readBytes(buffer, sizeof buffer, file), -1);
  EXPECT_EQ(writeBytes(file, "x", 1), -1);
  EXPECT_EQ(readLine(&line, file), -1);
  // On failure the line pointer stays null, so there is nothing to free.
  EXPECT_EQ(line, nullptr);
  EXPECT_EQ(fileLength(file), 0);
  closeFile(file);
}

TEST_F(FilesTest, HandleNoteIsACheckedBlockUntilClosed) {
  long before = kovLiveBlockCount();
  kovFile* file = openFile(at("f").c_str(), 0x72);
  // The count must rise while the handle is open and return to its start on close; a handle left
  // open would show up as a leaked block.
  EXPECT_GT(kovLiveBlockCount(), before);
  closeFile(file);
  EXPECT_EQ(kovLiveBlockCount(), before);
}

struct LineCase {
  const char* name;
  std::string content;
  std::vector<std::string> lines;  // every line readLine returns, then -1
};

// A line ends at a line feed; text after the last one is not returned. The text handed out stops
// at the first carriage return, while the result counts the bytes up to the line feed: "one\r\n"
// gives "one" and 4, and "ab\rcd\rx\n" gives "ab" and 7.
TEST_F(FilesTest, ReadLineCases) {
  std::string longLine(300, 'q');
  const LineCase cases[] = {
      {"plain", "one\ntwo\n", {"one", "two"}},
      {"crlf", "one\r\ntwo\r\n", {"one", "two"}},
      {"no final line feed", "one\ntwo", {"one"}},
      {"empty lines", "\n\nx\n", {"", "", "x"}},
      {"cut at first carriage return", "ab\rcd\rx\n", {"ab"}},
      {"longer than a block", longLine + "\nafter\n", {longLine, "after"}},
      {"empty file", "", {}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = at("lines");
    writeFile(path, c.content);
    kovFile* file = openFile(path.c_str(), kovRead);
    size_t offset = 0;
    for (const std::string& expected : c.lines) {
      char* line = nullptr;
      size_t lineFeed = c.content.find('\n', offset);
      ASSERT_EQ(readLine(&line, file), static_cast<int>(lineFeed - offset));
      EXPECT_EQ(std::string(line), expected);
      kovFree(line);
      offset = lineFeed + 1;
      // The position reported is just past the line feed, even if the reader fetched a larger
      // block to find it.
      EXPECT_EQ(tell(file), static_cast<int64_t>(offset));
    }
    char* line = nullptr;
    EXPECT_EQ(readLine(&line, file), -1);
    EXPECT_EQ(line, nullptr);
    closeFile(file);
  }
}

TEST_F(FilesTest, ReadWholeFile) {
  char* text = nullptr;
  // A missing file reads like an empty one: length 0 and an empty string, which still has to be
  // freed.
  EXPECT_EQ(readWholeFile(&text, at("missing").c_str()), 0);
  EXPECT_STREQ(text, "");
  kovFree(text);

  writeFile(at("empty"), "");
  EXPECT_EQ(readWholeFile(&text, at("empty").c_str()), 0);
  EXPECT_STREQ(text, "");
  kovFree(text);

  // The explicit length keeps the bytes after the NUL, which a plain literal would lose.
  std::string binary("a\0b\nc", 5);
  binary += std::string(100000, 'z');
  writeFile(at("binary"), binary);
  EXPECT_EQ(readWholeFile(&text, at("binary").c_str()), static_cast<int64_t>(binary.size()));
  EXPECT_EQ(std::string(text, binary.size()), binary);
  // A terminator follows the content and is not part of the returned length.
  EXPECT_EQ(text[binary.size()], 0);
  kovFree(text);

  // Too large for one allocator block: refused rather than wrapped (sparse,
  // so the test writes nothing to disk).
  std::filesystem::resize_file(at("binary"), int64_t{1} << 30);
  EXPECT_EQ(readWholeFile(&text, at("binary").c_str()), 0);
  EXPECT_STREQ(text, "");
  kovFree(text);
}

TEST_F(FilesTest, MoveFileLinksIntoNewFoldersAndRemovesTheSource) {
  std::string from = at("from");
  std::string to = at("a/b/to");
  writeFile(from, "payload");
  // The destination comes first, the source second. Missing folders on the way to the destination
  // are created.
  EXPECT_TRUE(moveFile(to.c_str(), from.c_str()));
  EXPECT_FALSE(kovFileExists(from.c_str()));
  EXPECT_EQ(readFile(to), "payload");
}

TEST_F(FilesTest, MoveFileRefusesAnExistingTargetAndKeepsBoth) {
  std::string from = at("from");
  std::string to = at("to");
  writeFile(from, "new");
  writeFile(to, "old");
  EXPECT_FALSE(moveFile(to.c_str(), from.c_str()));
  EXPECT_EQ(readFile(from), "new");
  EXPECT_EQ(readFile(to), "old");

  // A source that does not exist also makes the move fail.
  EXPECT_FALSE(moveFile(at("other").c_str(), at("nothing").c_str()));
}

// A completed folder on another volume: the hard link fails, so the file is
// copied, and an existing target is still refused.
TEST_F(FilesTest, MoveFileCopiesAcrossFileSystems) {
  struct stat scratchInfo;
  struct stat shmInfo;
  ASSERT_EQ(stat(root.c_str(), &scratchInfo), 0);
  // Hard links cannot cross file systems, so a different device number is what forces the copy. If
  // /dev/shm is absent or is the same device, the test is skipped.
  if (stat("/dev/shm", &shmInfo) != 0 || shmInfo.st_dev == scratchInfo.st_dev)
    GTEST_SKIP() << "no second file system to move to";
  char otherPath[] = "/dev/shm/kovFilesOther.XXXXXX";
  ASSERT_NE(mkdtemp(otherPath), nullptr);
  std::string from = at("big");
  std::string payload(700 * 1024 + 3, 'x');
  // Stamps the start of each 4096-byte block with its number. The 716803 bytes give the numbers 0
  // to 175, all different, so a lost or swapped block changes the content.
  for (size_t i = 0; i < payload.size(); i += 4096) payload[i] = static_cast<char>(i / 4096);
  writeFile(from, payload);
  ASSERT_EQ(chmod(from.c_str(), 0644), 0);
  std::string to = std::string(otherPath) + "/sub/big";
  EXPECT_TRUE(moveFile(to.c_str(), from.c_str()));
  EXPECT_FALSE(kovFileExists(from.c_str()));
  EXPECT_EQ(readFile(to), payload);
  EXPECT_EQ(modeOf(to), 0644);  // as readable as before the move

  writeFile(from, "new");
  // The target now exists, so the copying route must refuse as the linking route does, and keep
  // the source.
  EXPECT_FALSE(moveFile(to.c_str(), from.c_str()));
  EXPECT_EQ(readFile(from), "new");
  EXPECT_EQ(readFile(to), payload);
  std::filesystem::remove_all(otherPath);
}

TEST_F(FilesTest, ExistenceLengthAndDeletion) {
  std::string path = at("f");
  EXPECT_FALSE(kovFileExists(path.c_str()));
  // Length and change time are 0 for a missing file, so a length of 0 alone does not tell it from
  // an empty one.
  EXPECT_EQ(kovFileLength(path.c_str()), 0);
  EXPECT_EQ(statusChangeTime(path.c_str()), 0);
  EXPECT_FALSE(deleteFile(path.c_str()));
  writeFile(path, "12345");
  EXPECT_TRUE(kovFileExists(path.c_str()));
  // A folder counts as existing too; dirExists is the call that tells folders from files.
  EXPECT_TRUE(kovFileExists(root.c_str()));
  EXPECT_EQ(kovFileLength(path.c_str()), 5);
  EXPECT_GT(statusChangeTime(path.c_str()), 0);
  EXPECT_TRUE(deleteFile(path.c_str()));
  EXPECT_FALSE(kovFileExists(path.c_str()));
}

TEST_F(FilesTest, MakeDirsAndPermissions) {
  std::string deep = at("x/y/z");
  EXPECT_EQ(makeDirs(deep.c_str()), 0);
  // Folders that are already there count as success, so callers need not check first.
  EXPECT_EQ(makeDirs(deep.c_str()), 0);
  EXPECT_EQ(modeOf(deep), 0700);
  EXPECT_TRUE(setPermissions(deep.c_str(), 0750));
  EXPECT_EQ(modeOf(deep), 0750);
  EXPECT_FALSE(setPermissions(at("none").c_str(), 0600));
  // A file in the way of a folder.
  writeFile(at("blocker"), "");
  EXPECT_NE(makeDirs(at("blocker/sub").c_str()), 0);
}

TEST_F(FilesTest, ReplaceFileWritesPrivatelyAndLeavesNoTemporary) {
  std::string path = at("new/dir/VXSettings.config");
  EXPECT_TRUE(replaceFileAtomically(path.c_str(), "first\n", 6));
  EXPECT_EQ(readFile(path), "first\n");
  EXPECT_EQ(modeOf(path), 0600);

  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  // The replacement does not inherit the mode of the file it replaces: 0644 goes back to 0600.
  EXPECT_TRUE(writeWholeFile(path.c_str(), "second", 6));
  EXPECT_EQ(readFile(path), "second");
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_TRUE(writeWholeFile(path.c_str(), "", 0));
  EXPECT_EQ(readFile(path), "");

  char* temporary = replacementPathFor(path.c_str());
  // The temporary file sits beside its target under a predictable name, which the failure tests
  // below use.
  EXPECT_EQ(std::string(temporary), path + ".tmp");
  EXPECT_FALSE(kovFileExists(temporary));
  kovFree(temporary);
}

TEST_F(FilesTest, ReplaceThatCannotOpenItsTemporaryKeepsTheOldFile) {
  std::string path = at("queue.config");
  // The length covers the 23 characters spelled out, with the NUL in the middle, and the
  // terminator of the literal.
  std::string old("old content\0with a NUL\n", 24);
  writeFile(path, old);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  // Root ignores read-only folders, but nobody can open a directory for
  // writing: block the temporary file's name with one.
  ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);

  EXPECT_FALSE(writeWholeFile(path.c_str(), "replacement", 11));
  EXPECT_EQ(readFile(path), old);
  EXPECT_EQ(modeOf(path), 0600);
}

TEST_F(FilesTest, ReplaceWhoseWriteFailsMidwayKeepsTheOldFile) {
  std::string path = at("list.config");
  std::string old = "line one\nline two\n";
  writeFile(path, old);
  std::string large(1 << 20, 'n');

  // A file-size limit makes the write itself fail part of the way through,
  // whoever runs the test.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Lowers just the soft limit, which the process may raise again afterwards. The 1 MiB write then
  // cannot get past 4096 bytes.
  small.rlim_cur = 4096;
  // Exceeding the limit raises SIGXFSZ, which would end the process by default; ignored, it lets
  // the write return an error instead.
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool replaced = replaceFileAtomically(path.c_str(), large.data(), large.size());
  // Restored before the checks, so that files written later are not cut short, and before the
  // signal handler comes back.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, previous);

  EXPECT_FALSE(replaced);
  EXPECT_EQ(readFile(path), old);
  // The partly written temporary file must be removed as well.
  EXPECT_FALSE(kovFileExists((path + ".tmp").c_str()));
}

// Lines longer than the bound are passed over with a log line that names
// the file and the line; the lines around them come through unharmed.
class LongLineTest : public LogCaptureTest {
 protected:
  ScratchFolder scratch{"kovFilesLong"};
};

TEST_F(LongLineTest, ReadLinePassesOverOverlongLines) {
  // The bound is inclusive: a line of exactly kMostLineBytes (65536) is returned, one byte more is
  // skipped.
  std::string longest(kMostLineBytes, 'a');
  std::string tooLong(kMostLineBytes + 1, 'b');
  // At 3 MiB this is many times the bound. It is used twice, once ended by a line feed and once as
  // the unfinished last line.
  std::string huge(3 << 20, 'c');
  std::string path = scratch.at("lines");
  writeFile(path, "one\n" + longest + "\n" + tooLong + "\r\ntwo\n" + huge + "\nthree\n" + huge);
  kovFile* file = openFile(path.c_str(), kovRead);
  std::vector<std::string> lines;
  char* line = nullptr;
  // Skipping happens inside readLine, which goes on to the next acceptable line, so the loop sees
  // four lines and then -1.
  while (readLine(&line, file) >= 0) {
    lines.emplace_back(line);
    kovFree(line);
  }
  closeFile(file);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", longest, "two", "three"}));
  std::string logged = log();
  EXPECT_NE(logged.find("Skipped line 3 of " + path + ": it is longer than 65536 bytes"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("Skipped line 5 of " + path), std::string::npos) << logged;
  EXPECT_EQ(logged.find("line 7"), std::string::npos) << "a last line without a line feed";
}

}  // namespace
