#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include "DesktopServices.h"
#include "QtTestSupport.h"
#include "TestFiles.h"

TEST(MoveFiles, AFileMovesIntoTheFolderUnderItsName) {
  QTemporaryDir from, to;
  writeFile(from.filePath("song.mp3").toStdString(), "music");
  EXPECT_TRUE(moveFileToFolder(from.path(), "song.mp3", to.path()));
  EXPECT_FALSE(QFile::exists(from.filePath("song.mp3")));
  EXPECT_EQ(readFile(to.filePath("song.mp3").toStdString()), "music");
}

TEST(MoveFiles, AnExistingTargetIsNeverReplaced) {
  QTemporaryDir from, to;
  writeFile(from.filePath("a.txt").toStdString(), "new");
  writeFile(to.filePath("a.txt").toStdString(), "old");
  EXPECT_FALSE(moveFileToFolder(from.path(), "a.txt", to.path()));
  EXPECT_EQ(readFile(from.filePath("a.txt").toStdString()), "new");
  EXPECT_EQ(readFile(to.filePath("a.txt").toStdString()), "old");
  EXPECT_FALSE(moveFileToFolder(from.path(), "missing.txt", to.path()));
}

TEST(MoveFiles, AcrossFileSystemsTheFileIsCopiedThenRemoved) {
  if (!QDir("/dev/shm").exists()) GTEST_SKIP() << "no second file system at /dev/shm";
  QTemporaryDir from;
  QTemporaryDir to("/dev/shm/vexlin-move-XXXXXX");
  if (!to.isValid()) GTEST_SKIP() << "cannot write /dev/shm";
  std::string big(300000, 'x');
  big[123456] = 'y';
  writeFile(from.filePath("big.bin").toStdString(), big);
  EXPECT_TRUE(moveFileToFolder(from.path(), "big.bin", to.path()));
  EXPECT_FALSE(QFile::exists(from.filePath("big.bin")));
  EXPECT_EQ(readFile(to.filePath("big.bin").toStdString()), big);
}

TEST(Timers, OneShotFiresOnceAndInvalidatedRepeatingStops) {
  QObject owner;
  int once = 0;
  int repeats = 0;
  scheduleTimer(&owner, 1, false, [&] { once++; });
  QTimer* tick = scheduleTimer(
      &owner, 1, true, [&] { repeats++; }, true);
  ASSERT_TRUE(pumpUntil([&] { return once == 1 && repeats >= 3; }, 2000));
  invalidateTimer(tick);
  EXPECT_EQ(tick, nullptr);
  int stoppedAt = repeats;
  // A later timer ten times as long firing shows time enough has passed
  // for a still-running 1 ms timer to have fired again.
  bool later = false;
  scheduleTimer(
      &owner, 10, false, [&] { later = true; }, true);
  ASSERT_TRUE(pumpUntil([&] { return later; }, 2000));
  EXPECT_EQ(once, 1);
  EXPECT_EQ(repeats, stoppedAt);
}

TEST(Keys, ReturnAndDeleteHaveTheirUsualAlternatives) {
  struct Case {
    int key;
    bool isReturn;
    bool isDelete;
  } cases[] = {{Qt::Key_Return, true, false},
               {Qt::Key_Enter, true, false},
               {Qt::Key_Delete, false, true},
               {Qt::Key_Backspace, false, true},
               {Qt::Key_Space, false, false}};
  for (const Case& c : cases) {
    QKeyEvent event(QEvent::KeyRelease, c.key, Qt::NoModifier);
    EXPECT_EQ(isReturnKey(&event), c.isReturn) << c.key;
    EXPECT_EQ(isDeleteKey(&event), c.isDelete) << c.key;
  }
}

TEST(WritableFolders, AFolderIsJudgedByItselfOrTheParentThatWouldHoldIt) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  QString root = scratch.path();
  writeFile((root + "/plain").toStdString(), "x");
  ASSERT_TRUE(QDir().mkpath(root + "/locked"));
  QFile::setPermissions(root + "/locked", QFile::ReadOwner | QFile::ExeOwner);
  bool privileged = access(QFile::encodeName(root + "/locked").constData(), W_OK) == 0;
  struct Case {
    QString folder;
    QString reason;  // empty: writable
  };
  const Case cases[] = {
      {root, ""},
      {root + "/not/yet/made", ""},
      {root + "/plain", "\"" + root + "/plain\" is not a folder."},
      {root + "/plain/below", "\"" + root + "/plain\" is not a folder."},
      {root + "/locked/below", privileged ? "" : "Permission denied."},
      {"", "No folder was given."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(unwritableReason(c.folder), c.reason) << c.folder.toStdString();
  QFile::setPermissions(root + "/locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  if (privileged)
    GTEST_SKIP() << "Permission denied not checked: permissions do not stop this user";
}
