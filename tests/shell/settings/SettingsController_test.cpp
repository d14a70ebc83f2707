// The settings window over a real settings store and peer manager: filling
// the controls, applying them when the window closes, the upload-slot and
// port corrections, the combo histories on disk, the shared folders table
// (adding, removing, renaming, duplicate names, names outside Latin-1), the
// folder choosers and the panes. The last test drives the window inside the
// whole program and watches the new identity reach another client through a
// vexlin-testhub.
#include "SettingsController.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "ChildProcess.h"
#include "FolderPathField.h"
#include "LinkedListTableSource.h"
#include "QtTestSupport.h"
#include "ShellGlobals.h"
#include "TestFiles.h"
#include "Toolbar.h"
#include "ToolbarDataSource.h"
#include "WindowController.h"
#include "kovAlloc.h"
#include "kovHashTable.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxCertificate.h"
#include "vxFileLister.h"
#include "vxFolders.h"
#include "kovOwned.h"
#include "vxLog.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"

namespace {

// The condition runs on each pass and once more after the loop, so it must be cheap and
// repeatable. That last call counts a condition that came true during the final wait, after the
// clock had run out. A timeout gives false and fails nothing by itself, so callers wrap the call
// in ASSERT_TRUE.
template <typename Condition>
bool spinUntil(Condition condition, int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  // The condition is asked before the clock, so one that already holds returns without an event
  // being handled.
  while (!condition() && clock.elapsed() < timeoutMs) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    // The pause leaves the processor to other threads, such as the walk that adds up folder sizes,
    // instead of spinning flat out between events.
    QTest::qWait(5);
  }
  return condition();
}

// Waits for a line of the child's output while the program's own event
// loop keeps running (its hub connection is polled from there).
bool waitForLineSpinning(ChildProcess& child, const std::string& text, std::string& line,
                         int timeoutMs = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    // A line without the text is read and dropped, so waits must follow the order in which the
    // child prints: a line skipped by one wait cannot be found by the next.
    if (child.readLine(line, 10) && line.find(text) != std::string::npos) return true;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return false;
}

// Replaces what a field shows by typing, as a user does.
void typeInto(QWidget* field, const QString& text) {
  // A spin box is not a QLineEdit, so both casts are tried and at most one matches. Selecting
  // first makes the first key replace the old text; otherwise the digits would mix with those
  // already there. For an editable combo box, pass its lineEdit().
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) spin->selectAll();
  if (auto* line = qobject_cast<QLineEdit*>(field)) line->selectAll();
  QTest::keyClicks(field, text);
}

// A settings window on a store and a peer manager of its own; applying
// records the flag the main controller would get.
class SettingsWindowTest : public ShellPrefsTest {
 protected:
  // The base class goes first because it provides the preferences store that is written to here. A
  // fresh peer manager per test means that no shares or queued files leak from one test to the
  // next.
  void SetUp() override {
    ShellPrefsTest::SetUp();
    ASSERT_TRUE(shares_.isValid());
    // Passive mode is stored outright, so tests that expect rdPassive checked or "False" in the
    // store do not hang on the default.
    vxPrefs->setBool(vxSettings::ActiveMode, false);
    self_ = new vxUser("me");
    peers_ = new vxPeerManager(new kovHashTable(8), queueFile, self_);
  }
  // The order matters: the controller was given peers_, and peers_ was given self_, so each goes
  // before what it was built on. The base class, which set up the surroundings, is torn down last.
  void TearDown() override {
    window_.reset();
    // Widgets that were scheduled with deleteLater() are destroyed now, while the peer manager
    // still exists, and not in the middle of the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete peers_;
    delete self_;
    releaseFileLister();
    ShellPrefsTest::TearDown();
  }

  // Builds the controller without showing its window. The new controller is constructed before the
  // assignment destroys an older one, so a test that needs the old one gone first calls
  // window_.reset() itself. The callback appends to updates_, which makes its size the number of
  // applies so far.
  SettingsController* openWindow() {
    window_ = std::make_unique<SettingsController>(
        [this](bool changed) { updates_.push_back(changed); }, peers_, [] { return false; });
    return window_.get();
  }

  // A folder under the scratch folder with files of these sizes.
  QString makeFolder(const QString& name, const std::vector<std::pair<std::string, int>>& files) {
    QString folder = shares_.path() + "/" + name;
    QDir().mkpath(folder);
    // The file name is appended as raw bytes, so a name given as UTF-8 bytes reaches the disk
    // exactly as written. A size of 0 would give an empty file, and an empty list an empty folder.
    for (const auto& [file, size] : files)
      writeFile(QFile::encodeName(folder).toStdString() + "/" + file, std::string(size, 'x'));
    // The path comes back without a final "/", while the window stores folders with one; tests add
    // it to what they expect.
    return folder;
  }

  // The peer manager's table as "name=path" in its order.
  std::vector<std::string> sharedTable() {
    std::vector<std::string> entries;
    // The enumerator belongs to the caller and is deleted below, after the loop.
    kovHashTable::Enumerator* each = peers_->getSharedFolders()->enumerator();
    while (each->hasNext()) {
      const char* path = static_cast<const char*>(each->next());
      // currentKey() is read after next(), so it names the entry whose path was just returned.
      entries.push_back(std::string(each->currentKey()) + "=" + path);
    }
    delete each;
    return entries;
  }

  // Each path is copied, since the strings in the argument end with the call while the table lives
  // on in the peer manager. Tests call this before openWindow(), so that the controller finds the
  // entries when it is built.
  void setSharedTable(const std::vector<std::pair<std::string, std::string>>& entries) {
    kovHashTable* table = new kovHashTable(64);
    for (const auto& [name, path] : entries) table->put(name.c_str(), copyString(path.c_str()));
    peers_->setSharedFolders(table);
  }

  // A control of the window by its object name.
  template <typename T>
  T* control(const char* objectName) {
    // Needs an open window, and the pointer dies with window_. It stays good over hiding and
    // showing, which reuse the same widgets.
    return child<T>(window_->getWindow(), objectName);
  }

  // The whole path a folder field stands for; its text and tooltip must
  // agree with it.
  QString folderShown(const char* objectName) {
    // The cast is unchecked, so the name must be that of a folder field; a plain line edit would
    // be misread.
    auto* field = static_cast<FolderPathField*>(control<QLineEdit>(objectName));
    EXPECT_EQ(field->toolTip(), field->path());
    // The text may differ from the path in one way, by being shortened, and then it must carry the
    // ellipsis character U+2026.
    if (field->text() != field->path()) {
      EXPECT_TRUE(field->text().contains(QChar(0x2026))) << field->text().toStdString();
    }
    return field->path();
  }

  // The failed expectation does not stop the test, and null is returned. The cast also requires
  // the table view to use the source directly, with no proxy model in between.
  LinkedListTableSource* sharedRows() {
    auto* rows =
        qobject_cast<LinkedListTableSource*>(control<QTableView>("tbvSharedFolders")->model());
    EXPECT_NE(rows, nullptr);
    return rows;
  }

  // The rows as shown, "name|path" from the top.
  std::vector<std::string> shownRows() {
    // The cells are compared as stored bytes and not as displayed strings, so a test can tell a
    // Latin-1 name from a UTF-8 path.
    std::vector<std::string> rows;
    LinkedListTableSource* source = sharedRows();
    for (int row = 0; row < source->rowCount(); row++)
      rows.push_back(std::string(source->getCellForRow(row, 0)) + "|" +
                     source->getCellForRow(row, 1));
    return rows;
  }

  // Adds to the selection without clearing it, so two calls select two rows. The Rows flag widens
  // the single index to the whole row.
  void selectRow(int row) {
    control<QTableView>("tbvSharedFolders")
        ->selectionModel()
        ->select(sharedRows()->index(row, 0),
                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  // Until the shared folders' sizes are shown, a walk started meanwhile
  // included.
  void waitForSizes() {
    // A fatal failure here leaves this helper but not the test, which runs on and fails at its
    // next check of the sizes.
    ASSERT_TRUE(spinUntil([this] { return !window_->isWalkingSharedFolders(); }));
  }

  // OK, as clicked; true when the window closed.
  bool clickOK() {
    // The click is delivered directly, so the handler has finished when mouseClick returns. A
    // window that was never shown also counts as closed, which is why the result is worth checking
    // only after show().
    QTest::mouseClick(control<QPushButton>("cmdOK"), Qt::LeftButton);
    return !window_->getWindow()->isVisible();
  }

  // The name is appended with nothing in between, so supportDir has to end in "/".
  std::string history(const char* file) { return readFile(std::string(supportDir) + file); }
  // The fallback tells a missing key from a stored empty string. Settings of other types are
  // compared in their stored text form, such as "False" or "4096".
  std::string setting(const char* key) { return vxPrefs->getString(key, "(unset)"); }

  // Removed from the disk when the fixture is destroyed, which comes after TearDown() has closed
  // the window and ended the peer manager.
  QTemporaryDir shares_;
  vxUser* self_ = nullptr;
  vxPeerManager* peers_ = nullptr;
  std::unique_ptr<SettingsController> window_;
  // One flag per apply, in order. It is true when the shared folders changed since the last apply
  // and false when other settings alone were applied.
  std::vector<bool> updates_;
};

}  // namespace

// Runs in two rounds on one window. The first reads the controls straight after construction, from
// a store that holds little more than passive mode. The second changes the store behind the
// window's back and requires show() to load it again.
TEST_F(SettingsWindowTest, ControlsShowTheSettingsAndTheirDefaults) {
  SettingsController* w = openWindow();
  EXPECT_EQ(control<QLineEdit>("txtName")->text(), "");
  EXPECT_EQ(control<QComboBox>("cmbConnection")->currentText(), "Cable");
  EXPECT_EQ(control<QSpinBox>("txtMaxUploads")->value(), 4);
  EXPECT_FALSE(control<QCheckBox>("chkUseBandwidthCap")->isChecked());
  EXPECT_FALSE(control<QCheckBox>("chkUseDownloadCap")->isChecked());
  EXPECT_FALSE(control<QWidget>("fldUploadCap")->isEnabled());
  EXPECT_FALSE(control<QWidget>("fldDownloadCap")->isEnabled());
  EXPECT_EQ(folderShown("txtDownloadDirectory"), QFile::decodeName(downloadsDir));
  EXPECT_EQ(folderShown("txtCopyFilesTo"), "");
  EXPECT_TRUE(control<QRadioButton>("rdPassive")->isChecked());
  EXPECT_FALSE(control<QPushButton>("cmdAdvanced")->isEnabled());
  EXPECT_EQ(control<QComboBox>("cmbForcedIP")->currentText(), "Default");
  EXPECT_EQ(control<QComboBox>("cmbDownloadPort")->currentText(), "Default");

  // The store holds Latin-1, so the last letter is the single byte E9; the field must show it as
  // one character.
  vxPrefs->setString(vxSettings::vxName, "Ren\xe9");
  vxPrefs->setString(vxSettings::vxConnectionType, "LAN(T3)");
  vxPrefs->setString(vxSettings::vxDownloadDirectory, "/Users/u/Downloads/");
  vxPrefs->setString(vxSettings::vxCompletedTransfersDir, "/srv/done/");
  // Zero lies below the lowest slot count the field allows, and the window must show 1 for it.
  vxPrefs->setInt(vxSettings::vxMaxUploads, 0);
  // 4096 / 1024 = 4.0, so the rate appears as 4.0 KiB/s. A cap above zero also enables its rate
  // field, while the download cap, left unset, keeps its field disabled.
  vxPrefs->setInt(vxSettings::uploadCap, 4096);
  vxPrefs->setBool(vxSettings::ActiveMode, true);
  vxPrefs->setString(vxSettings::DownloadIP, "10.0.0.7");
  vxPrefs->setInt(vxSettings::DownloadPort, 4000);
  w->show();
  EXPECT_EQ(control<QLineEdit>("txtName")->text(), QString::fromUtf8("René"));
  // A type that is not offered is kept, not replaced by the first item.
  EXPECT_EQ(control<QComboBox>("cmbConnection")->currentText(), "LAN(T3)");
  EXPECT_EQ(control<QSpinBox>("txtMaxUploads")->value(), 1);
  EXPECT_TRUE(control<QWidget>("fldUploadCap")->isEnabled());
  EXPECT_EQ(control<QDoubleSpinBox>("upCapRate")->text(), "4.0");
  EXPECT_EQ(control<QComboBox>("upCapUnit")->currentText(), "KiB/s");
  EXPECT_FALSE(control<QWidget>("fldDownloadCap")->isEnabled());
  EXPECT_EQ(folderShown("txtDownloadDirectory"), "/Users/u/Downloads/");
  EXPECT_EQ(folderShown("txtCopyFilesTo"), "/srv/done/");
  EXPECT_TRUE(control<QRadioButton>("rdActive")->isChecked());
  EXPECT_TRUE(control<QPushButton>("cmdAdvanced")->isEnabled());
  EXPECT_EQ(control<QComboBox>("cmbForcedIP")->currentText(), "10.0.0.7");
  EXPECT_EQ(control<QComboBox>("cmbDownloadPort")->currentText(), "4000");
  // The search port was not set in either round, so it stays at "Default" beside a download port
  // that shows its number.
  EXPECT_EQ(control<QComboBox>("cmbSearchPort")->currentText(), "Default");
}

// A chosen folder shows its whole path, elided in the middle where the
// field is narrow; one that cannot be written is refused with a reason.
TEST_F(SettingsWindowTest, FoldersShowTheirWholePathAndMustBeWritable) {
  SettingsController* w = openWindow();
  w->show();
  QString deep = shares_.path() + "/a rather long folder name/and another level/Incoming";
  // The folder is made beforehand, so this part is about how the path is shown and not about
  // whether it can be created.
  ASSERT_TRUE(QDir().mkpath(deep));
  w->downloadFolderChosen(deep);
  auto* field = static_cast<FolderPathField*>(control<QLineEdit>("txtDownloadDirectory"));
  // The chosen path had no final "/"; the field adds it.
  EXPECT_EQ(field->path(), deep + "/");
  // The eliding itself, on a field of its own: the window's field may sit on
  // a pane that is not shown, and a hidden widget gets no resize.
  FolderPathField narrow;
  // The path is set before the width, so the field has to shorten its text again when it is
  // resized, not just when a path is set.
  narrow.setPath(deep + "/");
  narrow.resize(160, narrow.sizeHint().height());
  narrow.show();
  EXPECT_TRUE(pumpUntil([&] { return narrow.text().contains(QChar(0x2026)); }))
      << narrow.text().toStdString();
  // Both ends must survive: the leading "/" and the last folder. Shortening at either end would
  // lose one of them.
  EXPECT_TRUE(narrow.text().startsWith("/")) << narrow.text().toStdString();
  EXPECT_TRUE(narrow.text().endsWith("Incoming/")) << narrow.text().toStdString();
  EXPECT_EQ(folderShown("txtDownloadDirectory"), deep + "/");

  // An ordinary file stands where a folder would be needed, so "plain/below" cannot exist for any
  // user. Taking away write permission would not stop a test that runs as root.
  writeFile((shares_.path() + "/plain").toStdString(), "x");
  // Both choosers get the same bad path through a pointer to member, so the download folder and
  // the copy-to folder are held to one rule.
  for (auto choose :
       {&SettingsController::downloadFolderChosen, &SettingsController::copyToFolderChosen}) {
    (w->*choose)(shares_.path() + "/plain/below");
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      for (QMessageBox* each : w->getWindow()->findChildren<QMessageBox*>())
        if (each->isVisible()) alert = each;
      return alert != nullptr;
    }));
    EXPECT_TRUE(alert->text().contains("is not a folder")) << alert->text().toStdString();
    alert->accept();
    // An alert that was scheduled for deletion goes now, so the second round cannot find it again.
    // The isVisible() check above covers one that is merely hidden.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The refused path left no trace: one field keeps the earlier good choice and the other is still
  // empty.
  EXPECT_EQ(folderShown("txtDownloadDirectory"), deep + "/");
  EXPECT_EQ(folderShown("txtCopyFilesTo"), "");
}

// A file queued for the old download folder that never started goes to the
// new one when the window applies; one with a folder of its own stays. The
// queue file has the new target at once.
TEST_F(SettingsWindowTest, ANewDownloadFolderTakesAlongQueuedFilesNotStarted) {
  vxQueue* queue = peers_->getQueue();
  // Read before the window changes the setting, so bob's file is aimed at the folder that is about
  // to be replaced.
  kovOwned<char> oldFolder(downloadFolderPath());
  // The temporary that owns the path lives until the end of the whole statement, so the pointer
  // passed to the constructor stays valid while it runs.
  queue->add(new vxQueuedFile("bob", "S\\song.ogg", 10, 0,
                              kovOwned<char>(localPathIn(oldFolder, "S\\song.ogg")).get()));
  // This target lies outside the old download folder, so applying must leave it alone although its
  // file has not started either.
  std::string own = QFile::encodeName(shares_.path()).toStdString() + "/own/tune.ogg";
  queue->add(new vxQueuedFile("carol", "S\\tune.ogg", 10, 0, own.c_str()));
  SettingsController* w = openWindow();
  w->show();
  QString moved = shares_.path() + "/moved";
  w->downloadFolderChosen(moved);
  ASSERT_TRUE(clickOK());
  std::string expected = QFile::encodeName(moved).toStdString() + "/song.ogg";
  // The file on disk is read before takeNext() and finish() below touch the queue, so the match
  // can come from the apply alone.
  EXPECT_NE(readFile(queueFile).find(expected), std::string::npos) << readFile(queueFile);
  struct Case {
    const char* nick;
    std::string localPath;
  };
  // bob's target becomes moved/song.ogg and carol's stays own/tune.ogg. The queue in memory is
  // checked here, to match the file checked above.
  for (const Case& c : {Case{"bob", expected}, Case{"carol", own}}) {
    ASSERT_TRUE(queue->hasFiles(c.nick));
    vxQueuedFile* file = queue->takeNext(c.nick);
    EXPECT_EQ(file->getLocalPath(), c.localPath);
    queue->finish(file);
  }
}

TEST_F(SettingsWindowTest, OKAppliesEveryControlAndTellsTheMainController) {
  SettingsController* w = openWindow();
  w->show();
  // Key clicks carry ASCII only.
  control<QLineEdit>("txtName")->setText(QString::fromUtf8("Zoë\u4e2d"));
  typeInto(control<QLineEdit>("txtEmail"), "z@example.org");
  typeInto(control<QLineEdit>("txtFileDescription"), "music");
  control<QComboBox>("cmbConnection")->setCurrentText("DSL");
  // The test has not created either folder. Both choices must still be accepted, and both are
  // stored with a final "/".
  w->downloadFolderChosen(shares_.path() + "/in");
  w->copyToFolderChosen(shares_.path() + "/done");
  w->showPane("network");
  control<QRadioButton>("rdActive")->click();
  EXPECT_TRUE(control<QPushButton>("cmdAdvanced")->isEnabled());
  // The rate is set while its check box is off. It must not reach the store, where a cap of 0 is
  // expected.
  control<QDoubleSpinBox>("upCapRate")->setValue(100);
  // The text is set without pressing Return, so applying has to read the edit field itself and not
  // just entries already confirmed.
  control<QComboBox>("cmbForcedIP")->setEditText("192.168.1.9");
  control<QComboBox>("cmbSearchPort")->setEditText("9000");

  ASSERT_TRUE(clickOK());
  EXPECT_FALSE(w->getWindow()->isVisible());
  // One apply, and the flag is false because no shared folder was touched.
  ASSERT_EQ(updates_, std::vector<bool>{false});
  // Characters outside Latin-1 become the substitute.
  EXPECT_EQ(setting(vxSettings::vxName), "Zo\xeb?");
  EXPECT_EQ(setting(vxSettings::vxEmail), "z@example.org");
  EXPECT_EQ(setting(vxSettings::vxFileDescription), "music");
  EXPECT_EQ(setting(vxSettings::vxConnectionType), "DSL");
  std::string base = QFile::encodeName(shares_.path()).toStdString();
  EXPECT_EQ(setting(vxSettings::vxDownloadDirectory), base + "/in/");
  EXPECT_EQ(setting(vxSettings::vxCompletedTransfersDir), base + "/done/");
  EXPECT_EQ(setting(vxSettings::ActiveMode), "True");
  // With the check box off the cap is 0.
  EXPECT_EQ(setting(vxSettings::uploadCap), "0");
  EXPECT_EQ(setting(vxSettings::DownloadIP), "192.168.1.9");
  // The port left at "Default" is stored as the number 0.
  EXPECT_EQ(setting(vxSettings::DownloadPort), "0");
  EXPECT_EQ(setting(vxSettings::SearchPort), "9000");

  w->show();
  control<QCheckBox>("chkUseBandwidthCap")->setChecked(true);
  EXPECT_TRUE(control<QWidget>("fldUploadCap")->isEnabled());
  control<QDoubleSpinBox>("upCapRate")->setValue(100);
  // An emptied address is stored as the word "Default", not as an empty string.
  control<QComboBox>("cmbForcedIP")->setEditText("");
  // This must take the search port back from the 9000 applied above to 0.
  w->setAdvancedDefaults();
  ASSERT_TRUE(clickOK());
  // The test never picks a unit, and the expected 100 * 1024 * 1024 = 104857600 means that the
  // field stood at MiB/s when no cap was stored.
  EXPECT_EQ(setting(vxSettings::uploadCap), std::to_string(100 * 1024 * 1024));
  EXPECT_EQ(setting(vxSettings::DownloadIP), "Default");
  EXPECT_EQ(setting(vxSettings::SearchPort), "0");
  EXPECT_EQ(updates_.size(), 2u);
}

TEST_F(SettingsWindowTest, ApplyKeepsTheWindowAndCancelOrTheCloseBoxDiscardEdits) {
  QString music = makeFolder("Music", {{"a.mp3", 1000}});
  std::string musicPath = QFile::encodeName(music).toStdString() + "/";
  // Stored before the window exists, so there is a known share list to fall back to after the
  // edits are dropped.
  setSharedTable({{"Music", musicPath}});
  SettingsController* w = openWindow();
  w->show();
  QLineEdit* name = control<QLineEdit>("txtName");
  typeInto(name, "applied");
  QTest::mouseClick(control<QPushButton>("cmdApply"), Qt::LeftButton);
  EXPECT_TRUE(w->getWindow()->isVisible());
  EXPECT_EQ(setting(vxSettings::vxName), "applied");
  // This count is the baseline: later rounds expect it still to be 1, which proves that no further
  // apply took place.
  EXPECT_EQ(updates_.size(), 1u);

  // The way of closing is kept as a std::function because the lambdas capture the fixture or the
  // window, which a plain function pointer cannot do.
  struct Case {
    const char* how;
    std::function<void()> close;
  };
  const Case cases[] = {
      {"Cancel", [&] { QTest::mouseClick(control<QPushButton>("cmdCancel"), Qt::LeftButton); }},
      {"close box", [&] { EXPECT_TRUE(w->getWindow()->close()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    typeInto(name, "dropped");
    // The second round makes the same folder again, which does no harm: it exists already and its
    // file is written anew.
    w->addSharedFolders({makeFolder("Films", {{"c.avi", 2048}})});
    control<QRadioButton>("rdActive")->click();
    c.close();
    EXPECT_FALSE(w->getWindow()->isVisible());
    EXPECT_EQ(setting(vxSettings::vxName), "applied");
    EXPECT_EQ(setting(vxSettings::ActiveMode), "False");
    // The peer manager's own table is read here, so a folder that was shared at once on adding
    // would show even though the window dropped its row.
    EXPECT_EQ(sharedTable(), std::vector<std::string>{"Music=" + musicPath});
    EXPECT_EQ(updates_.size(), 1u) << "nothing was applied";
    // Opening again shows what is stored.
    w->show();
    EXPECT_EQ(name->text(), "applied");
    EXPECT_EQ(shownRows(), std::vector<std::string>{"Music|" + musicPath});
    EXPECT_TRUE(control<QRadioButton>("rdPassive")->isChecked());
  }

  // Quitting with the window open keeps what was applied, and only that.
  typeInto(name, "unapplied");
  // Destroys the controller while its window is open with an edit pending; the destructor must not
  // apply it.
  window_.reset();
  EXPECT_EQ(setting(vxSettings::vxName), "applied");
}

TEST_F(SettingsWindowTest, TypedUploadSlotsAreClampedInTheField) {
  SettingsController* w = openWindow();
  w->show();
  struct Case {
    const char* typed;
    int shown;
  };
  // The correction has to work key by key. A plain QSpinBox with a top of 100 would refuse the
  // last digit of "101" and keep 10, and would leave a typed "0" standing until the edit ended.
  // Here 101 and 250 become 100, and 0 becomes 1.
  for (const Case& c : {Case{"0", 1}, Case{"40", 40}, Case{"7", 7}, Case{"100", 100},
                        Case{"101", 100}, Case{"250", 100}}) {
    typeInto(control<QSpinBox>("txtMaxUploads"), c.typed);
    // Text and value are checked apart, because a spin box can hold a valid value while its field
    // still shows something else.
    EXPECT_EQ(control<QSpinBox>("txtMaxUploads")->text(), QString::number(c.shown)) << c.typed;
    EXPECT_EQ(control<QSpinBox>("txtMaxUploads")->value(), c.shown) << c.typed;
  }
  typeInto(control<QSpinBox>("txtMaxUploads"), "50");
  clickOK();
  EXPECT_EQ(setting(vxSettings::vxMaxUploads), "50");
}

// The window is never shown and OK is never clicked: pressing Return is enough to correct an
// entry, list it and write the history file.
TEST_F(SettingsWindowTest, EnteredPortsAreClampedAndKeptMostRecentFirst) {
  openWindow();
  QComboBox* ports = control<QComboBox>("cmbDownloadPort");
  struct Case {
    const char* typed;
    const char* kept;
  };
  // Below "Default" the list grows as 1025, then 65535 1025, then 4444 65535 1025. The last case
  // enters a port that is already there, which moves to the top instead of appearing twice: 1025
  // 4444 65535.
  for (const Case& c :
       {Case{"80", "1025"}, Case{"70000", "65535"}, Case{"4444", "4444"}, Case{"1025", "1025"}}) {
    typeInto(ports->lineEdit(), c.typed);
    QTest::keyClick(ports->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(ports->currentText(), c.kept) << c.typed;
    EXPECT_EQ(ports->itemText(1), c.kept) << c.typed;
  }
  // Three distinct ports and "Default" make four; a fifth item would mean that the repeated 1025
  // was added again.
  ASSERT_EQ(ports->count(), 4);
  EXPECT_EQ(ports->itemText(0), "Default");
  EXPECT_EQ(ports->itemText(2), "4444");
  EXPECT_EQ(ports->itemText(3), "65535");
  // "Default" is never stored; the file holds the items in reverse.
  EXPECT_EQ(history("advDownloadPorts.config"), "65535\n4444\n1025\n");

  typeInto(control<QComboBox>("cmbForcedIP")->lineEdit(), "10.1.1.1");
  QTest::keyClick(control<QComboBox>("cmbForcedIP")->lineEdit(), Qt::Key_Return);
  typeInto(control<QComboBox>("cmbForcedIP")->lineEdit(), "Default");
  QTest::keyClick(control<QComboBox>("cmbForcedIP")->lineEdit(), Qt::Key_Return);
  // Choosing "Default" by hand adds no line either, so the address entered before it stands alone.
  EXPECT_EQ(history("advIPAddresses.config"), "10.1.1.1\n");
  EXPECT_EQ(access((std::string(supportDir) + "advSearchPorts.config").c_str(), F_OK), -1)
      << "an untouched history is not written";

  // A new window lists the same items in the same order.
  window_.reset();
  // The old controller is gone before this one reads the files. Putting each line on top as it is
  // read turns 65535, 4444, 1025 back into 1025, 4444, 65535, which is why the file is kept in
  // reverse.
  openWindow();
  QStringList items;
  for (int i = 0; i < control<QComboBox>("cmbDownloadPort")->count(); i++)
    items << control<QComboBox>("cmbDownloadPort")->itemText(i);
  EXPECT_EQ(items, QStringList({"Default", "1025", "4444", "65535"}));
  EXPECT_EQ(control<QComboBox>("cmbForcedIP")->itemText(1), "10.1.1.1");
  EXPECT_EQ(control<QComboBox>("cmbSearchPort")->count(), 1);
}

TEST_F(SettingsWindowTest, SharedFoldersAreListedAddedAndRemoved) {
  QString music = makeFolder("Music", {{"a.mp3", 1000}, {"b.mp3", 536}});
  QString films = makeFolder("Films", {{"c.avi", 2048}});
  std::string musicPath = QFile::encodeName(music).toStdString() + "/";
  std::string filmsPath = QFile::encodeName(films).toStdString() + "/";
  setSharedTable({{"Music", musicPath}, {"Films", filmsPath}});
  SettingsController* w = openWindow();
  // Each entry went to the top in turn.
  EXPECT_EQ(shownRows(), (std::vector<std::string>{"Films|" + filmsPath, "Music|" + musicPath}));
  // The sizes are added up off the window's thread and shown when done.
  EXPECT_TRUE(w->isWalkingSharedFolders());
  // The event loop has not run since the window was made, so no result can have been shown yet and
  // the label must still be empty.
  EXPECT_EQ(control<QLabel>("txtBytesShared")->text(), "");
  waitForSizes();
  // 1000 + 536 + 2048 = 3584 bytes, and 3584 / 1024 = 3.50.
  EXPECT_EQ(control<QLabel>("txtBytesShared")->text(), "Shared Folders: 3.50 KB");
  EXPECT_FALSE(control<QPushButton>("cmdRemove")->isEnabled());

  // Already shared, with or without the final "/": nothing changes.
  w->addSharedFolders({music, music + "/"});
  EXPECT_EQ(shownRows().size(), 2u);
  // Applying reports false, so folders that were offered again and skipped do not count as a
  // change.
  w->syncPrefsWithGUI();
  EXPECT_EQ(updates_, std::vector<bool>{false});

  QString books = makeFolder("Books", {{"d.txt", 512}});
  w->addSharedFolders({books});
  std::string booksPath = QFile::encodeName(books).toStdString() + "/";
  EXPECT_EQ(shownRows().front(), "Books|" + booksPath);
  // Adding a folder starts a new walk, and until it ends the old total stays in place instead of
  // going blank.
  EXPECT_EQ(control<QLabel>("txtBytesShared")->text(), "Shared Folders: 3.50 KB");
  waitForSizes();
  // 3584 + 512 = 4096 bytes, which is 4.00 KB.
  EXPECT_EQ(control<QLabel>("txtBytesShared")->text(), "Shared Folders: 4.00 KB");

  // The Delete key removes the selection.
  selectRow(1);
  // Row 1 is Films, because Books was put on top of it. The button follows the selection and goes
  // off again once the row is removed.
  EXPECT_TRUE(control<QPushButton>("cmdRemove")->isEnabled());
  QTest::keyClick(control<QTableView>("tbvSharedFolders"), Qt::Key_Delete);
  EXPECT_EQ(shownRows(), (std::vector<std::string>{"Books|" + booksPath, "Music|" + musicPath}));
  EXPECT_FALSE(control<QPushButton>("cmdRemove")->isEnabled());
  waitForSizes();
  // 4096 - 2048 = 2048 bytes remain once Films is gone.
  EXPECT_EQ(control<QLabel>("txtBytesShared")->text(), "Shared Folders: 2.00 KB");

  clickOK();
  // The adding and the removing are reported together by a single true at the next apply.
  EXPECT_EQ(updates_, (std::vector<bool>{false, true}));
  EXPECT_EQ(sharedTable(), (std::vector<std::string>{"Books=" + booksPath, "Music=" + musicPath}));
  // A change is reported once.
  w->syncPrefsWithGUI();
  EXPECT_EQ(updates_, (std::vector<bool>{false, true, false}));
}

TEST_F(SettingsWindowTest, OnlyTheFirstOfTwoRowsWithOneShareNameIsStored) {
  QString one = makeFolder("one", {});
  QString two = makeFolder("two", {});
  SettingsController* w = openWindow();
  // Each folder goes to the top, so "two" ends up in row 0 and "one" in row 1.
  w->addSharedFolders({one, two});
  LinkedListTableSource* rows = sharedRows();
  // isHidden() asks about the label itself. The window is never shown here, so isVisible() would
  // be false in either case.
  EXPECT_TRUE(control<QLabel>("txtShareNameWarning")->isHidden());
  // The first rename clashes with nothing; the second creates the duplicate, and the warning must
  // appear at once, before anything is applied.
  ASSERT_TRUE(rows->setData(rows->index(1, 0), "Same"));
  ASSERT_TRUE(rows->setData(rows->index(0, 0), "Same"));
  EXPECT_FALSE(control<QLabel>("txtShareNameWarning")->isHidden());
  EXPECT_EQ(rows->flags(rows->index(0, 1)) & Qt::ItemIsEditable, 0) << "paths are not edited";

  // The message is returned to the caller, yet the rest is still applied: one "Same" entry is
  // stored and the lower row is left out of the table.
  EXPECT_EQ(w->syncPrefsWithGUI(), "All Share Names Must Be Unique");
  // "two" is at the top of the display.
  EXPECT_EQ(sharedTable(),
            std::vector<std::string>{"Same=" + QFile::encodeName(two).toStdString() + "/"});
}

TEST_F(SettingsWindowTest, FolderNamesKeepTheirFileSystemBytes) {
  QString folder = makeFolder(QString::fromUtf8("Müsik \u65e5\u672c"), {{"x", 10}});
  SettingsController* w = openWindow();
  w->addSharedFolders({folder});
  // In the name, the umlaut fits into the Latin-1 byte FC while the two characters outside Latin-1
  // become "?" each. The path keeps its bytes, since the altered name would not open the folder.
  std::string path = QFile::encodeName(folder).toStdString() + "/";
  // The share name is Latin-1 as others see it; the path stays UTF-8.
  EXPECT_EQ(shownRows(), std::vector<std::string>{"M\xfcsik ??|" + path});
  LinkedListTableSource* rows = sharedRows();
  // The two columns are decoded differently for display, the path as file system bytes and the
  // name as Latin-1. Using one decoding for both would garble one of them.
  EXPECT_EQ(rows->data(rows->index(0, 1)).toString(), folder + "/");
  EXPECT_EQ(rows->data(rows->index(0, 0)).toString(), QString::fromUtf8("Müsik ??"));

  w->show();
  w->downloadFolderChosen(folder);
  EXPECT_EQ(folderShown("txtDownloadDirectory"), folder + "/");
  // Such a folder holds only names that can be listed, so nothing warns.
  waitForSizes();
  EXPECT_TRUE(clickOK());
  EXPECT_EQ(setting(vxSettings::vxDownloadDirectory), path);
}

TEST_F(SettingsWindowTest, UnlistableNamesWarnOnTheFirstOKOnly) {
  // The three bytes are UTF-8 for one character outside Latin-1, so this file cannot be listed,
  // while plain.txt beside it can.
  QString folder = makeFolder("Mixed", {{"plain.txt", 10}, {"\xe6\x97\xa5.txt", 10}});
  SettingsController* w = openWindow();
  w->show();
  w->addSharedFolders({folder});
  // The walk is over before OK is clicked, so the outcome does not depend on how fast the folder
  // was read.
  waitForSizes();

  // The first OK applies nothing at all: the window stays and the callback has not run.
  EXPECT_FALSE(clickOK());
  EXPECT_TRUE(w->getWindow()->isVisible());
  EXPECT_TRUE(updates_.empty());
  QMessageBox* sheet = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    sheet = w->getWindow()->findChild<QMessageBox*>();
    return sheet != nullptr && sheet->isVisible();
  }));
  EXPECT_EQ(sheet->text(),
            "Folders with unicode characters in their paths, cannot be shared. Please make sure "
            "none of your shared folders exist in paths who's names contain unicode characters.");
  sheet->accept();

  // The same OK now goes through without asking again, and the flag is true because the folder was
  // added.
  EXPECT_TRUE(clickOK());
  EXPECT_EQ(updates_, std::vector<bool>{true});
}

TEST_F(SettingsWindowTest, ChooserSheetsAddFoldersAndCancellingChangesNothing) {
  QString folder = makeFolder("Chosen", {{"f", 5}});
  SettingsController* w = openWindow();
  w->show();
  w->showPane("files");
  QTest::mouseClick(w->getWindow()->findChild<QPushButton*>("cmdAdd"), Qt::LeftButton);
  QFileDialog* chooser = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    chooser = w->getWindow()->findChild<QFileDialog*>("sharedFolderChooser");
    return chooser != nullptr && chooser->isVisible();
  }));
  // With no shared folder yet, the chooser opens in the home folder.
  EXPECT_EQ(chooser->directory().absolutePath(), QDir::homePath());
  chooser->setDirectory(shares_.path());
  chooser->selectFile(folder);
  // QFileDialog makes accept() protected, but it is a public virtual in QDialog, so the call goes
  // through the base class and still reaches the override.
  static_cast<QDialog*>(chooser)->accept();
  ASSERT_EQ(shownRows().size(), 1u);
  EXPECT_EQ(shownRows().front(), "Chosen|" + QFile::encodeName(folder).toStdString() + "/");

  QString before = control<QLineEdit>("txtDownloadDirectory")->text();
  w->chooseDownloadFolder();
  QFileDialog* downloads = nullptr;
  // The first chooser may still exist as a child of the window, so it is ruled out by name and by
  // being hidden.
  ASSERT_TRUE(spinUntil([&] {
    for (QFileDialog* each : w->getWindow()->findChildren<QFileDialog*>())
      if (each->isVisible() && each->objectName() != "sharedFolderChooser") downloads = each;
    return downloads != nullptr;
  }));
  downloads->reject();
  EXPECT_EQ(control<QLineEdit>("txtDownloadDirectory")->text(), before);
  clickOK();
  // Cancelling left the setting at the folder the test environment provided, even after OK applied
  // the window.
  EXPECT_EQ(setting(vxSettings::vxDownloadDirectory), downloadsDir);
}

TEST_F(SettingsWindowTest, ToolbarButtonsSwitchPanesAndTheWindowKeepsItsTop) {
  SettingsController* w = openWindow();
  w->show();
  Toolbar* toolbar = control<Toolbar>("vxSettingsToolBar");
  EXPECT_EQ(toolbar->identifier(), "vxSettingsToolBar");
  EXPECT_EQ(toolbar->itemIdentifiers(), QStringList({"identity", "files", "network", "advanced"}));
  const std::pair<const char*, const char*> panes[] = {{"files", "vFiles"},
                                                       {"network", "vConnection"},
                                                       {"advanced", "vAdvanced"},
                                                       {"identity", "vProfile"}};
  // The window opens on the identity pane. The list above therefore ends with that pane, so that
  // each step is a real switch.
  EXPECT_EQ(w->getWindow()->centralWidget(), control<QWidget>("vProfile"));
  // Panes differ in height. The window may grow or shrink at the bottom, but its top edge must not
  // move on the screen.
  int top = w->getWindow()->geometry().top();
  for (const auto& [id, paneName] : panes) {
    ToolbarItem* item = nullptr;
    // A toolbar may hold other actions than its own items, so the cast picks out the ones that
    // carry an identifier.
    for (QAction* action : toolbar->actions())
      if (auto* each = qobject_cast<ToolbarItem*>(action); each && each->itemIdentifier() == id)
        item = each;
    ASSERT_NE(item, nullptr) << id;
    item->trigger();
    EXPECT_EQ(w->getWindow()->centralWidget(), control<QWidget>(paneName)) << id;
    EXPECT_TRUE(item->isChecked()) << id;
    EXPECT_EQ(w->getWindow()->geometry().top(), top) << id;
  }
}

// The caps take rates up to 10 GiB/s in KiB/s or MiB/s, into the settings
// in bytes per second; a rate left alone is kept exactly, though shown
// rounded, so that an old cap of the slider's days survives the window.
TEST_F(SettingsWindowTest, CapsTakeRatesInTheirUnitsUpTo10GiBPerSecond) {
  // 1152 / 1024 = 1.125, which is shown as 1.1. Storing the shown figure would give about 1126, so
  // the check for 1152 after OK catches a cap rewritten from its rounded text.
  vxPrefs->setInt(vxSettings::uploadCap, 1152);
  // 3145728 bytes per second is exactly 3 MiB/s, so this cap is shown in the larger unit, while
  // the one above stays in KiB/s.
  vxPrefs->setInt64(vxSettings::downloadCapSetting, int64_t{3} << 20);
  SettingsController* w = openWindow();
  w->show();
  EXPECT_TRUE(control<QCheckBox>("chkUseBandwidthCap")->isChecked());
  EXPECT_EQ(control<QDoubleSpinBox>("upCapRate")->text(), "1.1");
  EXPECT_TRUE(control<QCheckBox>("chkUseDownloadCap")->isChecked());
  EXPECT_EQ(control<QDoubleSpinBox>("downCapRate")->text(), "3.0");
  EXPECT_EQ(control<QComboBox>("downCapUnit")->currentText(), "MiB/s");
  ASSERT_TRUE(clickOK());
  EXPECT_EQ(setting(vxSettings::uploadCap), "1152");
  EXPECT_EQ(setting(vxSettings::downloadCap), std::to_string(3 << 20));

  struct Case {
    double typed;
    const char* unit;
    std::string stored;
  };
  // 2.5 MiB is 5 << 19 = 2621440 bytes. The top is 10240 MiB or 10485760 KiB, both 10 << 30 =
  // 10737418240, which does not fit into 32 bits and so needs int64_t here and in the store. 99999
  // MiB/s is cut to that same top.
  const Case cases[] = {
      {512, "KiB/s", std::to_string(512 * 1024)},
      {2.5, "MiB/s", std::to_string(5 << 19)},
      {10240, "MiB/s", std::to_string(int64_t{10} << 30)},
      {99999, "MiB/s", std::to_string(int64_t{10} << 30)},  // held at the top
      {10485760, "KiB/s", std::to_string(int64_t{10} << 30)},
  };
  for (const Case& c : cases) {
    w->show();
    // The unit goes first, so that the number set next is read and limited in that unit: 10485760
    // is the top in KiB/s but far beyond the 10240 allowed in MiB/s.
    control<QComboBox>("downCapUnit")->setCurrentText(c.unit);
    control<QDoubleSpinBox>("downCapRate")->setValue(c.typed);
    ASSERT_TRUE(clickOK());
    EXPECT_EQ(setting(vxSettings::downloadCap), c.stored) << c.typed << " " << c.unit;
  }
  w->show();
  // Turning the check box off stores 0, whatever rate the field still holds.
  control<QCheckBox>("chkUseDownloadCap")->setChecked(false);
  ASSERT_TRUE(clickOK());
  EXPECT_EQ(setting(vxSettings::downloadCap), "0");
}

TEST_F(SettingsWindowTest, AdvancedPaneShowsOurKeyprintToCopyButNotToEdit) {
  // The global is set before the window is built, so that there is a keyprint to show.
  ourCertificate = vxCertificate::loadOrCreate(supportDir);
  ASSERT_NE(ourCertificate, nullptr);
  SettingsController* w = openWindow();
  w->show();
  QLineEdit* field = control<QLineEdit>("txtKeyprint");
  EXPECT_EQ(field->text(), ourCertificate->keyprint());
  EXPECT_TRUE(field->isReadOnly());
  // Emptied first, so that a match afterwards can come from the button alone and not from an
  // earlier copy.
  QGuiApplication::clipboard()->clear();
  control<QPushButton>("cmdCopyKeyprint")->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), ourCertificate->keyprint());
  // The test made the certificate and so deletes it. The global is then cleared, so that a later
  // test does not follow a dangling pointer.
  delete ourCertificate;
  ourCertificate = nullptr;
}

TEST_F(SettingsWindowTest, AdvancedPaneShowsAndStoresTheNetworkProfile) {
  SettingsController* w = openWindow();
  w->show();
  // None of these keys is stored yet, so the fields show the defaults: two with text, two empty
  // and the tag off.
  EXPECT_EQ(control<QLineEdit>("txtNetKeyEscape")->text(), "VXN");
  EXPECT_EQ(control<QLineEdit>("txtNetListName")->text(), "MyList.VxLst");
  EXPECT_EQ(control<QLineEdit>("txtNetLinkSchemes")->text(), "");
  EXPECT_EQ(control<QLineEdit>("txtNetTlsLinkSchemes")->text(), "");
  EXPECT_FALSE(control<QCheckBox>("chkNetClientTag")->isChecked());

  vxPrefs->setString(vxSettings::NetKeyEscape, "ABC");
  vxPrefs->setString(vxSettings::NetListName, "files.VxLst");
  vxPrefs->setString(vxSettings::NetLinkSchemes, "abchub");
  vxPrefs->setString(vxSettings::NetTlsLinkSchemes, "abchubs");
  vxPrefs->setBool(vxSettings::NetClientTag, true);
  // Showing the window again must replace the defaults with the values just stored.
  w->show();
  EXPECT_EQ(control<QLineEdit>("txtNetKeyEscape")->text(), "ABC");
  EXPECT_EQ(control<QLineEdit>("txtNetListName")->text(), "files.VxLst");
  EXPECT_EQ(control<QLineEdit>("txtNetLinkSchemes")->text(), "abchub");
  EXPECT_EQ(control<QLineEdit>("txtNetTlsLinkSchemes")->text(), "abchubs");
  EXPECT_TRUE(control<QCheckBox>("chkNetClientTag")->isChecked());

  w->showPane("advanced");
  // Typed letters become capitals; anything but letters does not get in.
  typeInto(control<QLineEdit>("txtNetKeyEscape"), "d1e-f");
  // Of the five keys typed, 1 and - are refused, and the letters d, e and f arrive as capitals.
  EXPECT_EQ(control<QLineEdit>("txtNetKeyEscape")->text(), "DEF");
  typeInto(control<QLineEdit>("txtNetListName"), "Liste.bz2");
  typeInto(control<QLineEdit>("txtNetLinkSchemes"), " abchub,xyzhub ");
  typeInto(control<QLineEdit>("txtNetTlsLinkSchemes"), " xyzhubs ");
  // The box was loaded as checked from the store, so one click turns it off and "False" is
  // expected.
  control<QCheckBox>("chkNetClientTag")->click();
  ASSERT_TRUE(clickOK());
  EXPECT_EQ(setting(vxSettings::NetKeyEscape), "DEF");
  EXPECT_EQ(setting(vxSettings::NetListName), "Liste.bz2");
  // The blanks around the typed list are trimmed; the comma inside it stays.
  EXPECT_EQ(setting(vxSettings::NetLinkSchemes), "abchub,xyzhub");
  EXPECT_EQ(setting(vxSettings::NetTlsLinkSchemes), "xyzhubs");
  EXPECT_EQ(setting(vxSettings::NetClientTag), "False");

  // An emptied list name is the default again.
  w->show();
  // Only this field is changed in the round, so the default that follows comes from the empty
  // text.
  control<QLineEdit>("txtNetListName")->clear();
  ASSERT_TRUE(clickOK());
  EXPECT_EQ(setting(vxSettings::NetListName), "MyList.VxLst");
}

TEST_F(SettingsWindowTest, NetworkPaneShowsAndStoresThePublicHubListAddresses) {
  SettingsController* w = openWindow();
  w->show();
  auto* field = control<QPlainTextEdit>("txtPublicHubLists");
  EXPECT_EQ(field->toPlainText(), "");
  vxPrefs->setString(vxSettings::NetPublicHubLists, "http://a.example/x.xml,http://b.example");
  w->show();
  // Stored with a comma, shown with one address to a line.
  EXPECT_EQ(field->toPlainText(), "http://a.example/x.xml\nhttp://b.example");

  w->showPane("network");
  // Mixes the separators on purpose: leading blanks, an empty line, a comma followed by a blank
  // and a final line break. Three addresses must remain, stored with single blanks between them
  // and no empty entries.
  field->setPlainText("  http://c.example/hubs.xml.bz2\n\nhttp://d.example:8080, e.example\n");
  ASSERT_TRUE(clickOK());
  EXPECT_EQ(setting(vxSettings::NetPublicHubLists),
            "http://c.example/hubs.xml.bz2 http://d.example:8080 e.example");

  w->show();
  field->clear();
  ASSERT_TRUE(clickOK());
  // Unlike an emptied list name, an emptied address list is stored as empty and is not replaced by
  // a default.
  EXPECT_EQ(setting(vxSettings::NetPublicHubLists), "");
}

// Pairs a check box with the setting it should control. The setting carries its own default in
// fallback, so the test does not repeat the defaults.
struct DesktopCheck {
  const char* objectName;
  vxSettings::BoolSetting setting;
};

// Each desktop check box shows its own setting, with its default, and
// closing the window stores it.
TEST_F(SettingsWindowTest, DesktopChecksShowAndStoreTheirOwnSettings) {
  const DesktopCheck checks[] = {
      {"chkKeepRunningInTray", vxSettings::keepRunningInTraySetting},
      {"chkChatTimestamps", vxSettings::chatTimestampsSetting},
      {"chkNotifyPrivateMessage", vxSettings::notifyPrivateMessageSetting},
      {"chkNotifyDownloadFinished", vxSettings::notifyDownloadFinishedSetting},
      {"chkNotifyMention", vxSettings::notifyMentionSetting},
      {"chkDebugLog", vxSettings::debugLogSetting},
  };
  SettingsController* w = openWindow();
  w->show();
  for (const DesktopCheck& c : checks) {
    QCheckBox* box = control<QCheckBox>(c.objectName);
    ASSERT_NE(box, nullptr) << c.objectName;
    EXPECT_EQ(box->isChecked(), c.setting.fallback) << c.objectName;
  }
  // The loop above compares with whatever the default is; this line fixes one default by value, so
  // that changing it fails here.
  EXPECT_FALSE(control<QCheckBox>("chkKeepRunningInTray")->isChecked());
  // One at a time, so that a box wired to another's setting shows.
  for (const DesktopCheck& c : checks) {
    w->show();
    control<QCheckBox>(c.objectName)->click();
    ASSERT_TRUE(clickOK());
    // The whole list is checked after each click. Comparing addresses works because both loops
    // refer to elements of the same array: the clicked setting must be the opposite of its default
    // and the others must be at theirs.
    for (const DesktopCheck& other : checks)
      EXPECT_EQ(vxPrefs->getBool(other.setting),
                &other == &c ? !other.setting.fallback : other.setting.fallback)
          << c.objectName << " changed " << other.objectName;
    // Put back before the next round, where show() loads it again, so that each round starts from
    // the defaults with one box to change.
    vxPrefs->setBool(c.setting, c.setting.fallback);
  }
}

// The log takes debug lines as soon as the window stores the setting.
TEST_F(SettingsWindowTest, DebugLogCheckAppliesToTheRunningLog) {
  SettingsController* w = openWindow();
  // On comes first and off last, so the running log, which outlives the window, does not go on
  // taking debug lines in later tests.
  for (bool on : {true, false}) {
    w->show();
    QCheckBox* box = control<QCheckBox>("chkDebugLog");
    // Clicking flips the box, so it is done just when the state differs from the one wanted.
    if (box->isChecked() != on) box->click();
    ASSERT_TRUE(clickOK());
    EXPECT_EQ(vxLogShows(vxLogLevel::debug), on);
  }
}

TEST_F(SettingsWindowTest, AKeyEscapeThatIsNotThreeLettersIsPutBackAndNotStored) {
  // The stored escape differs from the default "VXN", so putting back the stored one can be told
  // from falling back to the default.
  vxPrefs->setString(vxSettings::NetKeyEscape, "ABC");
  SettingsController* w = openWindow();
  w->show();
  QLineEdit* escape = control<QLineEdit>("txtNetKeyEscape");
  QLabel* warning = control<QLabel>("txtNetKeyEscapeWarning");
  EXPECT_TRUE(warning->isHidden());
  typeInto(escape, "XY");
  EXPECT_EQ(escape->text(), "XY") << "fewer letters stay possible while typing";

  // The first OK stays open on the Advanced pane with the stored escape
  // back and the warning shown; the second OK keeps that escape.
  EXPECT_FALSE(clickOK());
  EXPECT_TRUE(w->getWindow()->isVisible());
  // OK brings the Advanced pane forward from whichever pane was shown, since the warning would
  // otherwise sit out of sight.
  EXPECT_EQ(w->getWindow()->centralWidget(), control<QWidget>("vAdvanced"));
  EXPECT_EQ(escape->text(), "ABC");
  EXPECT_FALSE(warning->isHidden());
  EXPECT_TRUE(updates_.empty());
  EXPECT_TRUE(clickOK());
  EXPECT_EQ(setting(vxSettings::NetKeyEscape), "ABC");
  // The refused OK did not call back, so the count is 1 after two clicks.
  EXPECT_EQ(updates_.size(), 1u);

  // Applying without the window (as at shutdown) never stores such a text
  // either, whatever got into the field.
  for (const char* text : {"", "AB", "A B", "AB1", "\xc4\xd6\xdc"}) {
    // setText() is not held back by a validator, so texts that cannot be typed get in. The last
    // one has three letters, but they are not among A to Z and so are refused like the short ones.
    escape->setText(QString::fromLatin1(text));
    w->syncPrefsWithGUI();
    EXPECT_EQ(setting(vxSettings::NetKeyEscape), "ABC") << text;
    EXPECT_EQ(escape->text(), "ABC") << text;
    EXPECT_FALSE(warning->isHidden()) << text;
  }
  // A stored text that is no escape shows as the default.
  vxPrefs->setString(vxSettings::NetKeyEscape, "vx9");
  // "vx9" has the right length but contains a digit. Loading shows "VXN" for it and hides the
  // warning left over from the loop.
  w->show();
  EXPECT_EQ(escape->text(), "VXN");
  EXPECT_TRUE(warning->isHidden());
}

// A toolbar saved before the Advanced pane existed still gets its button.
TEST_F(SettingsWindowTest, ASavedToolbarWithoutAPaneButtonGetsItBack) {
  // The layout is saved before the window is built, as the toolbar takes it up then. The missing
  // button must come back at the end, with the saved order kept.
  vxPrefs->setString("vxSettingsToolBar", "item: identity\nitem: files\nitem: network\n");
  SettingsController* w = openWindow();
  EXPECT_EQ(control<Toolbar>("vxSettingsToolBar")->itemIdentifiers(),
            QStringList({"identity", "files", "network", "advanced"}));
  w->getWindow()->close();
}

// The whole program: the settings window's changes reach the core, which
// cleans the identity, rebuilds the own list and announces both to a hub,
// where another client sees them; the window then shows the cleaned text.
// The program builds the images and toolbar items itself at launch, so the
// test environment's copies are put away meanwhile, and back afterwards
// whatever happened.
class SettingsWindowInTheProgram : public testing::Test {
 protected:
  // Toolbar items are released before the images, the reverse of the order in which TearDown()
  // loads them again.
  void SetUp() override {
    ToolbarDataSource::cleanupGlobals();
    releaseGlobalImages();
  }
  // This runs even when an ASSERT ends the test early, so the tests that follow find their images
  // and toolbar items in place.
  void TearDown() override {
    releaseFolderTable();
    loadGlobalImages();
    ToolbarDataSource::setGlobalToolbarItems(makeGlobalToolbarItems());
  }
};

TEST_F(SettingsWindowInTheProgram, AppliedIdentityAndSharesReachOtherClients) {
  std::string hubProgram = std::string(VEXLIN_BINARY_DIR) + "/vexlin-testhub";
  std::string cliProgram = std::string(VEXLIN_BINARY_DIR) + "/vexlin-cli";
  // The build makes both programs before this test; one missing is a broken build.
  ASSERT_EQ(access(hubProgram.c_str(), X_OK), 0) << hubProgram;
  ASSERT_EQ(access(cliProgram.c_str(), X_OK), 0) << cliProgram;
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  std::string base = root.path().toStdString();
  // The program and the command-line client get separate home and data folders, so neither reads
  // the other's settings or shares.
  for (const char* dir : {"/home", "/data/Vexlin", "/cli/home", "/cli/data", "/share"})
    QDir().mkpath(QString::fromStdString(base + dir));
  // The size matters: these 3000 bytes are the share size the watcher must see announced below.
  writeFile(base + "/share/song.mp3", std::string(3000, 's'));
  // The settings exist before the program starts, so it joins under the name "tester" without
  // anyone filling in the window first.
  writeFile(base + "/data/Vexlin/VXSettings.config", "vxName: tester\nActiveMode: False\n");

  ChildProcess hub;
  // Port 0 lets the system pick a free port, so parallel runs do not collide; the real address is
  // read from the hub's output.
  ASSERT_TRUE(hub.start(hubProgram, {"--port", "0"}));
  std::string line;
  ASSERT_TRUE(hub.waitForLine("listening on ", line, 10000));
  // "listening on " has 13 characters, so what follows it is the address.
  std::string address = line.substr(line.find("listening on ") + 13);
  ChildProcess cli;
  ASSERT_TRUE(cli.start(
      cliProgram, {}, {"HOME=" + base + "/cli/home", "XDG_DATA_HOME=" + base + "/cli/data"}, true));
  ASSERT_TRUE(cli.waitForLine("ready", line, 20000));
  // The watcher logs in before the program connects, so it is there to see "tester" join.
  cli.writeStdin("set nick watcher\nconnect " + address + "\n");
  ASSERT_TRUE(cli.waitForLine("loggedin ", line, 20000));

  setenv("HOME", (base + "/home").c_str(), 1);
  setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
  setenv("VEXLIN_PUBLIC_HUB_LIST_URL", "", 1);
  setenv("VEXLIN_AD_URL", "", 1);
  // The folders are worked out after the environment has been changed, so that they lie under the
  // scratch folder and not in the user's own home.
  buildFolderTable();
  {
    // The controller has a scope of its own, so it is gone before the client and the hub are
    // stopped and before TearDown() releases the folder table.
    WindowController controller;
    ASSERT_TRUE(controller.handleStringURL(QString::fromStdString("vxhub://" + address)));
    // A plain wait would block this thread, and the program under test, whose hub connection is
    // driven from the same event loop, could never finish joining.
    ASSERT_TRUE(waitForLineSpinning(cli, "join tester", line));

    controller.showSettings();
    QMainWindow* window = nullptr;
    // The window is looked up by name among the controller's windows, since the test holds no
    // settings controller here.
    for (QWidget* each : controller.controllerWindows())
      if (each->objectName() == "winSettings") window = qobject_cast<QMainWindow*>(each);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(spinUntil([window] { return window->isVisible(); }));
    QLineEdit* description = window->findChild<QLineEdit*>("txtFileDescription");
    ASSERT_NE(description, nullptr);
    // Both "|" and "$" separate fields in the hub protocol, so they must not travel inside a
    // description; each is expected to become "_".
    typeInto(description, "songs|and$more");
    Toolbar* toolbar = window->findChild<Toolbar*>();
    ASSERT_NE(toolbar, nullptr);
    // The button for adding folders sits on the files pane, which is brought forward before the
    // click.
    for (QAction* action : toolbar->actions())
      if (auto* item = qobject_cast<ToolbarItem*>(action);
          item && item->itemIdentifier() == "files")
        item->trigger();
    QPushButton* add = window->findChild<QPushButton*>("cmdAdd");
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(spinUntil([&] {
      chooser = window->findChild<QFileDialog*>("sharedFolderChooser");
      return chooser != nullptr && chooser->isVisible();
    }));
    chooser->setDirectory(QString::fromStdString(base));
    chooser->selectFile(QString::fromStdString(base + "/share"));
    static_cast<QDialog*>(chooser)->accept();
    QPushButton* ok = window->findChild<QPushButton*>("cmdOK");
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());

    // One line must carry both results: the rebuilt list's 3000 bytes and the cleaned description.
    // Announcements that came before either was ready are skipped.
    ASSERT_TRUE(waitForLineSpinning(cli, "info tester 3000 songs_and_more", line)) << line;
    // The core's cleaned text has come back into the field, although the window is already closed.
    EXPECT_EQ(description->text(), "songs_and_more");
    EXPECT_NE(
        readFile(base + "/data/Vexlin/VXSharedFolders.config").find("share: " + base + "/share/"),
        std::string::npos);
    // Shuts the program down in its regular way before the controller is destroyed at the end of
    // the scope.
    controller.applicationWillTerminate();
  }
  // The client is asked to quit and loses its input, then gets up to ten seconds to exit. The hub
  // stops last, so the client can leave while its connection still stands.
  cli.writeStdin("quit\n");
  cli.closeStdin();
  cli.waitExit(10000);
  hub.stop();
}
