/*
 * Drives the file browser's windows through toolbar, menus, mouse and filter field, and checks
 * what they show and queue for download. In FileBrowserTest, open() parses text lines into a tree
 * and hands it to the browser; what the window then queues lands in the peer manager's queue,
 * which takeQueued() reads back and empties. FileBrowserOverTheNetwork starts a hub and a sharing
 * client as child processes and runs the program's controller in this one, so that a list and a
 * file really travel. Both fixtures delete the windows before the managers and processes these
 * depend on.
 */
#include "FileBrowser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QColumnView>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTableView>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>

#include "ChildProcess.h"
#include "FileBrowserWindow.h"
#include "HubController.h"
#include "HubTab.h"
#include "NodeWrapper.h"
#include "QtTestSupport.h"
#include "TestFiles.h"
#include "Toolbar.h"
#include "ToolbarDataSource.h"
#include "TreeDataSource.h"
#include "WindowController.h"
#include "fileListTestKit.h"
#include "kovPreferences.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"
#include "vxFolders.h"

namespace {

using Queued = std::tuple<std::string, std::string, int64_t>;  // remote, local, size

// A file browser over a peer manager of its own (passive, no hub), so that
// what the window queues can be read back from the download queue.
class FileBrowserTest : public ShellPrefsTest {
 protected:
  void SetUp() override {
    ShellPrefsTest::SetUp();
    // Stored before the peer manager is built, so that it starts out passive.
    vxPrefs->setBool(vxSettings::ActiveMode, false);
    // The slash at the end matters: the tests append file names to this text directly.
    downloads = std::string(supportDir) + "downloads/";
    vxPrefs->setString(vxSettings::vxDownloadDirectory, downloads.c_str());
    // Counted before the browser exists, so that TearDown can tell whether each wrapper made for a
    // tree node is gone again.
    wrappersBefore = NodeWrapper::livingCount();
    std::string queue = std::string(supportDir) + "queue";
    peers = new vxPeerManager(nullptr, queue.c_str(), &own);
    browser = new FileBrowser(nullptr, peers);
  }
  void TearDown() override {
    // The browser goes first because its windows use the peer manager. The wrappers can be counted
    // once both are gone.
    delete browser;
    delete peers;
    // This is a static call: what it clears does not belong to the deleted peer manager and would
    // carry over into the next test.
    vxQueue::forgetConnectionAttempts();
    EXPECT_EQ(NodeWrapper::livingCount(), wrappersBefore);
    ShellPrefsTest::TearDown();
  }

  // Parses the lines as the nick's list and opens a window on it, or returns nullptr if they give
  // no tree. The tree is handed to the browser and not freed here. The new window is the last in
  // browsers(), and it is waited for because clicks need it on screen.
  FileBrowserWindow* open(const char* nick, const std::vector<std::string>& lines = kMusicList) {
    kovTree* root = parsedList(nick, lines);
    if (root == nullptr) return nullptr;
    browser->openFileBrowser(root, nick);
    FileBrowserWindow* window = browser->browsers().last();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window->getWindow()));
    return window;
  }

  // Every file queued for the nick, in queue order; the queue is emptied.
  std::vector<Queued> takeQueued(const char* nick) {
    std::vector<Queued> files;
    vxQueue* queue = peers->getQueue();
    // The limit of 100 ends the loop even if the queue kept reporting files; a test then fails on
    // the comparison instead of hanging.
    for (int i = 0; i < 100 && queue->hasFiles(nick); i++) {
      vxQueuedFile* file = queue->takeNext(nick);
      // The texts are copied into the tuple before finish(), after which the file is not used
      // again.
      files.emplace_back(file->getRemotePath(), file->getLocalPath(), file->getSize());
      queue->finish(file);
    }
    return files;
  }

  // Looks through the direct children of parent by the text of their first column. A name that is
  // not there gives an invalid index, which doubleClick() turns into a test failure.
  QModelIndex rowNamed(QAbstractItemView* view, const QModelIndex& parent, const QString& name) {
    QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(parent); row++) {
      QModelIndex index = model->index(row, 0, parent);
      if (index.data().toString() == name) return index;
    }
    return QModelIndex();
  }

  void doubleClick(QAbstractItemView* view, const QModelIndex& index) {
    ASSERT_TRUE(index.isValid());
    // The view lays itself out once shown.
    QCoreApplication::processEvents();
    // Scrolling comes before visualRect(), because it moves the row and the rectangle has to be
    // the one after the move. A point outside the viewport would miss the row, hence the check
    // below.
    view->scrollTo(index);
    QPoint at = view->visualRect(index).center();
    ASSERT_TRUE(view->viewport()->rect().contains(at));
    // A press, then the double click as the window system reports the
    // second press.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QPointF global = view->viewport()->mapToGlobal(QPointF(at));
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(at), global, Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    // sendEvent() delivers before it returns and leaves the event to the caller, so it may live on
    // the stack; postEvent() would need one from the heap.
    QCoreApplication::sendEvent(view->viewport(), &second);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  }

  // Lists the names below the table's root index, that is the folder the table is in at the moment
  // and not the whole tree.
  std::vector<std::string> tableRows(FileBrowserWindow* window) {
    std::vector<std::string> names;
    QTableView* table = window->tableView();
    for (int row = 0; row < table->model()->rowCount(table->rootIndex()); row++)
      names.push_back(
          table->model()->index(row, 0, table->rootIndex()).data().toString().toStdString());
    return names;
  }

  // Hands the toolbar's button to the window's own handler, so no position on the toolbar has to
  // be worked out.
  void click(FileBrowserWindow* window, const char* identifier) {
    window->itemClicked(window->toolbarSource()->getButton(identifier));
  }

  // The peer manager keeps a pointer to this user. A member outlives TearDown, where the manager
  // is deleted.
  vxUser own{"me"};
  std::string downloads;
  vxPeerManager* peers = nullptr;
  FileBrowser* browser = nullptr;
  int wrappersBefore = 0;
};

TEST_F(FileBrowserTest, OpensTitledWithTheToolbarAndTheOutlineByDefault) {
  // The literal is split because "\xe9a" would be read as one hex escape: the a is a hex digit
  // too. The nick holds é as the single byte E9, and the window title has to show it as that
  // letter.
  FileBrowserWindow* window = open(
      "b\xe9"
      "a");
  ASSERT_NE(window, nullptr);
  QMainWindow* win = window->getWindow();
  EXPECT_EQ(win->windowTitle(), QString::fromUtf8("béa's Files"));
  EXPECT_EQ(window->toolbar()->itemIdentifiers(), (QStringList{"back", "viewSwitch", "download"}));
  EXPECT_EQ(window->toolbarSource()->getButton("download")->toolTip(), "Download selected files");
  EXPECT_EQ(window->toolbarSource()->getButton("back")->label(), "Back");
  EXPECT_EQ(window->dataSource()->getView(), window->outlineView());
  EXPECT_TRUE(window->outlineView()->isVisible());
  EXPECT_FALSE(window->tableView()->isVisible());
  // Segment 1 is the outline and 2 the column view, the same numbers that the favFileView setting
  // stores.
  EXPECT_EQ(window->viewButton()->downButton(), 1);
  EXPECT_EQ(browser->getWindows(), QList<QWidget*>{win});
  // The test folder's removal cannot name a file that is not UTF-8.
  std::string list = std::string(listsDir) +
                     "b\xe9"
                     "a.ucl";
  EXPECT_EQ(unlink(list.c_str()), 0);
}

TEST_F(FileBrowserTest, TheTableEntersAFolderOnDoubleClickAndQueuesAFile) {
  FileBrowserWindow* window = open("bob", kMusicList);
  window->viewAsTable();
  QTableView* table = window->tableView();
  ASSERT_TRUE(table->isVisible());
  EXPECT_EQ(tableRows(window), (std::vector<std::string>{"Empty", "Music"}));

  doubleClick(table, rowNamed(table, table->rootIndex(), "Music"));
  EXPECT_EQ(tableRows(window),
            (std::vector<std::string>{"Live", "Rock", "Alpha.ogg", "beta.MP3", "zeta.txt"}));
  doubleClick(table, rowNamed(table, table->rootIndex(), "Alpha.ogg"));
  // The remote path is the full one from the top of the list, with backslashes. A file picked by
  // itself goes straight into the download folder, without Music.
  EXPECT_EQ(takeQueued("bob"),
            (std::vector<Queued>{{"Music\\Alpha.ogg", downloads + "Alpha.ogg", 2000}}));

  click(window, "back");
  EXPECT_EQ(tableRows(window), (std::vector<std::string>{"Empty", "Music"}));
  // The table is at the root already, so a second step back leaves it there.
  click(window, "back");
  EXPECT_EQ(tableRows(window), (std::vector<std::string>{"Empty", "Music"}));
}

// Files outside every folder show beside the top folders and queue by
// their own names.
TEST_F(FileBrowserTest, FilesOutsideEveryFolderShowAtTheTop) {
  // A line with a bar is a file and its size, one without is a folder, and a leading tab puts a
  // line into the folder above it. So in.mp3 is inside Music, while last.bin, without a tab, is
  // outside again.
  FileBrowserWindow* window = open("bob", {"top.txt|12", "Music", "\tin.mp3|3", "last.bin|4"});
  window->viewAsTable();
  QTableView* table = window->tableView();
  ASSERT_TRUE(table->isVisible());
  EXPECT_EQ(tableRows(window), (std::vector<std::string>{"Music", "last.bin", "top.txt"}));
  doubleClick(table, rowNamed(table, table->rootIndex(), "top.txt"));
  EXPECT_EQ(takeQueued("bob"), (std::vector<Queued>{{"top.txt", downloads + "top.txt", 12}}));
}

TEST_F(FileBrowserTest, HeaderClicksSortByThatColumnAndAgainInReverse) {
  FileBrowserWindow* window = open("bob", kMusicList);
  window->viewAsTable();
  window->dataSource()->setNode(nodeAtPath(window->dataSource()->getTree(), {"Music"}));
  QHeaderView* header = window->tableView()->horizontalHeader();
  // Section 1 is the size column; 10 pixels in from its left edge the point is inside the heading.
  QPoint sizeColumn(header->sectionViewportPosition(1) + 10, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, sizeColumn);
  EXPECT_EQ(tableRows(window),
            (std::vector<std::string>{"Live", "Rock", "beta.MP3", "zeta.txt", "Alpha.ogg"}));
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, sizeColumn);
  std::vector<std::string> rows = tableRows(window);
  // Reversed, the files come first, largest on top, and the two folders follow. Neither folder has
  // a size to order it by, so the comparison stops after the three files.
  rows.resize(3);
  EXPECT_EQ(rows, (std::vector<std::string>{"Alpha.ogg", "zeta.txt", "beta.MP3"}));
  EXPECT_EQ(header->sortIndicatorSection(), 1);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(FileBrowserTest, DownloadQueuesSelectedFilesAndWholeFolders) {
  FileBrowserWindow* window = open("bob", kMusicList);
  TreeDataSource* source = window->dataSource();
  QTreeView* outline = window->outlineView();
  QModelIndex music = source->indexFor(nodeAtPath(source->getTree(), {"Music"}));
  outline->expand(music);
  QItemSelectionModel* selection = outline->selectionModel();
  // Adds the named row of Music to the selection. The name is looked up below music, which has to
  // be expanded for the rows to be on screen.
  auto pick = [&](const QString& name) {
    selection->select(rowNamed(outline, music, name),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };
  pick("Live");
  pick("zeta.txt");
  click(window, "download");
  std::vector<Queued> queued = takeQueued("bob");
  // A picked folder is made again under the download folder with all that is below it, so
  // encore.mp3 goes to Live/Old. Its parent Music is left out, and zeta.txt, picked alone, gets no
  // folder.
  std::vector<Queued> expected = {
      {"Music\\Live\\Old\\encore.mp3", downloads + "Live/Old/encore.mp3", 7},
      {"Music\\Live\\A track.mp3", downloads + "Live/A track.mp3", 100},
      {"Music\\Live\\b side.mp3", downloads + "Live/b side.mp3", 300},
      {"Music\\zeta.txt", downloads + "zeta.txt", 50},
  };
  // Both lists are sorted because the test is about which files are queued, not about their order
  // in the queue.
  std::sort(queued.begin(), queued.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(queued, expected);
  // Folders first, then their files, also below what was on screen.
  kovTree* old = nodeAtPath(source->getTree(), {"Music", "Live", "Old"});
  QModelIndex oldIndex = source->indexFor(old);
  outline->expand(oldIndex);
  EXPECT_EQ(source->index(0, 0, oldIndex).data().toString(), "encore.mp3");
}

// A list that gives hashes (an XML list's text) queues each file with its
// hash, a file picked alone or one inside a picked folder, so that it is
// fetched by it and checked; a file the list gives no hash goes without.
TEST_F(FileBrowserTest, DownloadQueuesTheFilesWithTheHashesTheListGives) {
  const std::string aHash = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";
  const std::string bHash = "SP5BXYJVS3J4PVO2J6VMGXTHFEQDD3GUB7L3QJA";
  // The third field is the hash. For plain.mp3 it is empty after the last bar, and the queued file
  // then has no hash at all rather than an empty one.
  kovTree* root = parsedList("bob", {"Music", "\tLive", "\t\ta.mp3|100|" + aHash,
                                     "\t\tplain.mp3|7|", "\tb.ogg|300|" + bHash});
  ASSERT_NE(root, nullptr);
  // The root has to carry this mark before the browser gets the tree, and open() leaves no room
  // for it between parsing and opening. That is why its steps are written out here.
  static_cast<kovDatum*>(root->getData())->setIntVal("utf8Names", 1);
  browser->openFileBrowser(root, "bob");
  FileBrowserWindow* window = browser->browsers().last();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window->getWindow()));
  TreeDataSource* source = window->dataSource();
  QTreeView* outline = window->outlineView();
  QModelIndex music = source->indexFor(nodeAtPath(source->getTree(), {"Music"}));
  outline->expand(music);
  for (const char* name : {"Live", "b.ogg"})
    outline->selectionModel()->select(rowNamed(outline, music, name),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  click(window, "download");
  std::vector<std::pair<std::string, std::string>> queued;  // remote path, hash
  vxQueue* queue = peers->getQueue();
  for (int i = 0; i < 10 && queue->hasFiles("bob"); i++) {
    vxQueuedFile* file = queue->takeNext("bob");
    // getHash() may be null and a std::string cannot be built from that, so "(none)" stands in for
    // it in the comparison.
    queued.emplace_back(file->getRemotePath(), file->getHash() ? file->getHash() : "(none)");
    queue->finish(file);
  }
  std::sort(queued.begin(), queued.end());
  EXPECT_EQ(queued, (std::vector<std::pair<std::string, std::string>>{
                        {"Music\\Live\\a.mp3", aHash},
                        {"Music\\Live\\plain.mp3", "(none)"},
                        {"Music\\b.ogg", bHash},
                    }));
}

// Download To puts the selection into a chosen folder; a folder that
// cannot be written is refused with an alert and queues nothing.
TEST_F(FileBrowserTest, DownloadToQueuesIntoTheChosenWritableFolder) {
  FileBrowserWindow* window = open("bob", kMusicList);
  TreeDataSource* source = window->dataSource();
  QTreeView* outline = window->outlineView();
  QModelIndex music = source->indexFor(nodeAtPath(source->getTree(), {"Music"}));
  outline->expand(music);
  // The menu belongs to the caller. Its items are enabled or disabled when it is built, so this
  // one, made before anything is selected, has Download To disabled, and a second menu is needed
  // after the selection.
  std::unique_ptr<QMenu> idle(window->contextMenu());
  EXPECT_FALSE(child<QAction>(idle.get(), "mnuDownloadTo")->isEnabled());
  QItemSelectionModel* selection = outline->selectionModel();
  for (const char* name : {"Live", "zeta.txt"})
    selection->select(rowNamed(outline, music, name),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  std::unique_ptr<QMenu> menu(window->contextMenu());
  ASSERT_TRUE(child<QAction>(menu.get(), "mnuDownload")->isEnabled());

  // Answers the folder chooser that the menu item opens.
  auto chooseIn = [&](const QString& folder) {
    // The same menu serves both calls: the selection in the outline does not change between them.
    // The chooser opens without blocking, so it is then looked for among the window's children.
    child<QAction>(menu.get(), "mnuDownloadTo")->trigger();
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      for (QFileDialog* each : window->getWindow()->findChildren<QFileDialog*>())
        if (each->isVisible()) chooser = each;
      return chooser != nullptr;
    }));
    // As typed into the chooser's name field.
    child<QLineEdit>(chooser, "fileNameEdit")->setText(folder);
    static_cast<QDialog*>(chooser)->accept();
    // Removes the finished chooser, so that a second call does not come upon it among the window's
    // children.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };

  std::string locked = std::string(supportDir) + "locked";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(locked + "/inside")));
  ASSERT_EQ(chmod(locked.c_str(), 0500), 0);
  bool privileged = access(locked.c_str(), W_OK) == 0;  // root writes anyway
  chooseIn(QString::fromStdString(locked + "/inside"));
  if (!privileged) {
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      for (QMessageBox* each : window->getWindow()->findChildren<QMessageBox*>())
        if (each->isVisible()) alert = each;
      return alert != nullptr;
    }));
    EXPECT_TRUE(alert->text().contains("Permission denied")) << alert->text().toStdString();
    alert->accept();
    EXPECT_TRUE(takeQueued("bob").empty());
  }
  // Gives the write permission back; without it the folder inside could not be removed when the
  // scratch files are cleaned up.
  chmod(locked.c_str(), 0700);

  std::string chosen = std::string(supportDir) + "chosen";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(chosen)));
  // The folder is given without a slash at its end, and the expected paths show that the separator
  // is put in before the names.
  chooseIn(QString::fromStdString(chosen));
  std::vector<Queued> queued = takeQueued("bob");
  std::vector<Queued> expected = {
      {"Music\\Live\\Old\\encore.mp3", chosen + "/Live/Old/encore.mp3", 7},
      {"Music\\Live\\A track.mp3", chosen + "/Live/A track.mp3", 100},
      {"Music\\Live\\b side.mp3", chosen + "/Live/b side.mp3", 300},
      {"Music\\zeta.txt", chosen + "/zeta.txt", 50},
  };
  std::sort(queued.begin(), queued.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(queued, expected);
}

TEST_F(FileBrowserTest, TheChosenViewIsTheNextListsAndClosingReleasesEverything) {
  FileBrowserWindow* first = open("bob", kMusicList);
  // The segments count from 0, so two widths and 5 pixels is a point in the third, the column
  // view.
  QTest::mouseClick(first->viewButton(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(2 * ViewSelectionButton::kSegmentWidth + 5, 10));
  EXPECT_EQ(first->dataSource()->getView(), first->columnView());
  // The choice is stored as soon as it is made, while the window is still open. The next window
  // takes it from there, even for another user's list.
  EXPECT_EQ(vxPrefs->getInt(vxSettings::favFileView, 0, 2, 1), 2);
  first->getWindow()->close();
  EXPECT_TRUE(browser->browsers().isEmpty());
  // The close leaves deletions pending. Once they are carried out, the number of wrappers is back
  // where it was before any window opened, and first must no longer be used.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(NodeWrapper::livingCount(), wrappersBefore);

  FileBrowserWindow* second = open("carol", {"Docs", "\tnotes.txt|12"});
  EXPECT_EQ(second->dataSource()->getView(), second->columnView());
  EXPECT_TRUE(second->columnView()->isVisible());
  EXPECT_EQ(second->viewButton()->downButton(), 2);
}

TEST_F(FileBrowserTest, TheColumnBrowserQueuesADoubleClickedFile) {
  // Stored before the window opens, so that it comes up in the column view without a click on the
  // switch.
  vxPrefs->setInt(vxSettings::favFileView, 2);
  FileBrowserWindow* window = open("bob", kMusicList);
  QColumnView* columns = window->columnView();
  TreeDataSource* source = window->dataSource();
  kovTree* live = nodeAtPath(source->getTree(), {"Music", "Live"});
  source->setNode(live);
  // Lets the column view handle the events that follow from the change of folder before its rows
  // are looked up.
  QTest::qWait(0);
  QModelIndex track = rowNamed(columns, source->indexFor(live), "b side.mp3");
  columns->setCurrentIndex(track);
  QAbstractItemView* lastColumn = nullptr;
  // A QColumnView shows each level in a child view of its own, and the mouse events have to go to
  // the one that holds the row. That is the visible child whose root is the track's parent, and it
  // may take a moment to appear.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    for (QAbstractItemView* column : columns->findChildren<QAbstractItemView*>())
      if (column->isVisible() && column->rootIndex() == track.parent()) lastColumn = column;
    return lastColumn != nullptr;
  }));
  doubleClick(lastColumn, track);
  EXPECT_EQ(takeQueued("bob"),
            (std::vector<Queued>{{"Music\\Live\\b side.mp3", downloads + "b side.mp3", 300}}));
}

TEST_F(FileBrowserTest, MenuCommandsSwitchViewsAndGoBack) {
  FileBrowserWindow* window = open("bob", kMusicList);
  struct Case {
    MenuAction action;
    bool responds;
  };
  // The four view and back commands belong to this window. It declines the others, which are about
  // tabs, content, the toolbar and hub users.
  const Case cases[] = {
      {MenuAction::viewAsList, true},          {MenuAction::viewAsTable, true},
      {MenuAction::viewAsColumns, true},       {MenuAction::vxMoveBack, true},
      {MenuAction::closeSelectedTab, false},   {MenuAction::refreshContent, false},
      {MenuAction::toggleToolbarShown, false}, {MenuAction::kickSelectedUser, false},
  };
  for (const Case& c : cases) EXPECT_EQ(window->respondsToMenuAction(c.action), c.responds);
  window->performMenuAction(MenuAction::viewAsTable);
  EXPECT_EQ(window->dataSource()->getView(), window->tableView());
  window->dataSource()->setNode(nodeAtPath(window->dataSource()->getTree(), {"Music", "Live"}));
  // From Live one step back leads to Music, one level up and not the root.
  window->performMenuAction(MenuAction::vxMoveBack);
  EXPECT_EQ(window->dataSource()->tableNode(),
            nodeAtPath(window->dataSource()->getTree(), {"Music"}));
  window->performMenuAction(MenuAction::viewAsColumns);
  // Switching to the columns keeps the place: they open at Music, where the table was left.
  EXPECT_EQ(window->dataSource()->getNode(),
            nodeAtPath(window->dataSource()->getTree(), {"Music"}));
  // The way from a top-level window to the object that answers its menu commands. browseBob() in
  // the network tests uses it to get at the FileBrowserWindow.
  EXPECT_EQ(menuResponderFor(window->getWindow()), window);
}

TEST_F(FileBrowserTest, AnEmptyListShowsAnEmptyTable) {
  // Opens the window with the table in front, the view whose rows are read below.
  vxPrefs->setInt(vxSettings::favFileView, 0);
  FileBrowserWindow* window = open("dave", {});
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(tableRows(window), std::vector<std::string>{});
  // With no rows and no selection both buttons have nothing to act on: they must do no harm and
  // queue nothing.
  click(window, "back");
  click(window, "download");
  EXPECT_FALSE(peers->getQueue()->hasFiles("dave"));
}

TEST_F(FileBrowserTest, ALargeListShowsItsProgressUntilItsBrowserOpens) {
  EXPECT_EQ(browser->openingWindow("bob"), nullptr);
  browser->fileListProgress("bob", 25000);
  // The second report goes to the window the first one opened and replaces its count, so the label
  // reads 50000 and not 25000.
  browser->fileListProgress("bob", 50000);
  QWidget* opening = browser->openingWindow("bob");
  ASSERT_NE(opening, nullptr);
  EXPECT_EQ(opening->windowTitle(), "bob's Files");
  EXPECT_TRUE(opening->isVisible());
  EXPECT_EQ(opening->findChild<QLabel*>("lblListOpening")->text(),
            QString::fromUtf8("Opening list\u2026 50000 entries"));
  EXPECT_TRUE(opening->findChild<QProgressBar*>("barListOpening")->isVisible());
  // Another user's list has a window of its own.
  browser->fileListProgress("carol", 25000);
  EXPECT_NE(browser->openingWindow("carol"), opening);

  FileBrowserWindow* window = open("bob");
  ASSERT_NE(window, nullptr);
  // The opening windows are kept by nick: bob's goes when his list opens, while carol's stays
  // because hers has not arrived.
  EXPECT_EQ(browser->openingWindow("bob"), nullptr);
  EXPECT_NE(browser->openingWindow("carol"), nullptr);
  // No problem was reported for this list, so the progress text leaves no note behind.
  EXPECT_EQ(window->note(), "");
}

TEST_F(FileBrowserTest, ADamagedListIsSaidInItsOpeningWindowAndThenInItsBrowser) {
  const char kDamaged[] = "The file list is damaged (unclosed token); what could be read is shown";
  browser->fileListProgress("bob", 25000);
  browser->fileListProblem("bob", kDamaged);
  QWidget* opening = browser->openingWindow("bob");
  ASSERT_NE(opening, nullptr);
  EXPECT_EQ(opening->findChild<QLabel*>("lblListOpening")->text(), kDamaged);
  // The damage message takes the place of the count, and the bar goes as there is no more progress
  // to show.
  EXPECT_FALSE(opening->findChild<QProgressBar*>("barListOpening")->isVisible());
  FileBrowserWindow* window = open("bob");
  ASSERT_NE(window, nullptr);
  // The note moves from the opening window to the browser, where it can still be read once the
  // opening window is gone.
  EXPECT_EQ(window->note(), kDamaged);
  EXPECT_EQ(browser->openingWindow("bob"), nullptr);

  // A file that is no list at all gives the note alone, which stays.
  browser->fileListProblem("dave", "The received file is not a file list");
  ASSERT_NE(browser->openingWindow("dave"), nullptr);
  EXPECT_EQ(browser->openingWindow("dave")->findChild<QLabel*>("lblListOpening")->text(),
            "The received file is not a file list");
  // A later list of that user opens without the old note.
  QCoreApplication::processEvents();
  FileBrowserWindow* later = open("dave");
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->note(), "");
}

// The whole program against the test hub and a vexlin-cli that shares a
// folder: the list arrives over a real peer connection and opens a window.
namespace network {

const std::string kHubBinary = std::string(VEXLIN_BINARY_DIR) + "/vexlin-testhub";
const std::string kCliBinary = std::string(VEXLIN_BINARY_DIR) + "/vexlin-cli";
// An upper limit for one wait, not a delay: each wait ends as soon as its condition holds.
constexpr int kWaitMs = 30000;

// Each test launches the program on a profile of its own; the launch makes
// the images and toolbar items itself, so the test environment's copies
// are put away meanwhile.
// Every name the model serves, as paths, depth first in the order shown.
void collectShown(QAbstractItemModel* model, const QModelIndex& parent, const std::string& prefix,
                  std::vector<std::string>& paths) {
  // Asks the model and not a view, so folders that were never expanded are walked as well. A
  // folder is added before its contents, and its path with a slash becomes their prefix: "Music",
  // then "Music/Live", then "Music/Live/Old".
  for (int row = 0; row < model->rowCount(parent); row++) {
    QModelIndex index = model->index(row, 0, parent);
    std::string path = prefix + index.data().toString().toStdString();
    paths.push_back(path);
    collectShown(model, index, path + "/", paths);
  }
}

std::vector<std::string> shownPaths(FileBrowserWindow* window) {
  std::vector<std::string> paths;
  collectShown(window->dataSource(), QModelIndex(), "", paths);
  return paths;
}

// The filter field matches on a worker; its result applies on the loop's
// thread.
void waitForFilter(FileBrowserWindow* window) {
  // Call it after each change to a text that is not empty. Without the wait a test could read the
  // rows from before the change.
  EXPECT_TRUE(QTest::qWaitFor([window] { return !window->dataSource()->isFiltering(); }, 10000));
}

TEST_F(FileBrowserTest, TheFilterNarrowsTheTreeToMatchingNamesAndClearingRestoresIt) {
  FileBrowserWindow* window = open("bob", kMusicList);
  // Kept to compare with at the end: after filtering and sorting, the same paths have to come back
  // in the same order.
  std::vector<std::string> full = shownPaths(window);
  QLineEdit* filter = child<QLineEdit>(window->getWindow(), "txtFileFilter");
  ASSERT_NE(filter, nullptr);
  // Files of folders never opened are searched too; case does not count.
  QTest::keyClicks(filter, "MP3");
  waitForFilter(window);
  // Folders on the way to a match stay although their own names do not match: Music, Live and Old
  // are there for encore.mp3. Folders without a match below them, such as Empty and Rock, are
  // gone, and so are Alpha.ogg and zeta.txt.
  EXPECT_EQ(shownPaths(window),
            (std::vector<std::string>{"Music", "Music/Live", "Music/Live/Old",
                                      "Music/Live/Old/encore.mp3", "Music/Live/A track.mp3",
                                      "Music/Live/b side.mp3", "Music/beta.MP3"}));
  // The outline opens everything it keeps.
  EXPECT_TRUE(window->outlineView()->isExpanded(window->dataSource()->indexFor(
      nodeAtPath(window->dataSource()->getTree(), {"Music", "Live", "Old"}))));
  // A folder that matches keeps all it holds.
  filter->setText("live");
  waitForFilter(window);
  EXPECT_EQ(shownPaths(window),
            (std::vector<std::string>{"Music", "Music/Live", "Music/Live/Old",
                                      "Music/Live/Old/encore.mp3", "Music/Live/A track.mp3",
                                      "Music/Live/b side.mp3"}));
  // Sorting keeps the filter.
  window->dataSource()->sortByColumn(0);
  EXPECT_EQ(shownPaths(window).size(), 6u);
  filter->setText("no such name");
  waitForFilter(window);
  EXPECT_TRUE(shownPaths(window).empty());
  // An emptied field needs no wait: the full tree is back at once.
  filter->clear();
  // The earlier sort by this column reversed the names; this second one turns them round again, so
  // that the order agrees with the list taken at the start.
  window->dataSource()->sortByColumn(0);
  EXPECT_EQ(shownPaths(window), full);
}

TEST_F(FileBrowserTest, TheTableKeepsItsFolderWhenTheFilterKeepsIt) {
  FileBrowserWindow* window = open("bob", kMusicList);
  window->viewAsTable();
  QTableView* table = window->tableView();
  doubleClick(table, rowNamed(table, table->rootIndex(), "Music"));
  QLineEdit* filter = window->filterField();
  filter->setText("alpha");
  waitForFilter(window);
  // Music holds a match and is kept, so the table stays in it and shows just the file that
  // matches.
  EXPECT_EQ(tableRows(window), (std::vector<std::string>{"Alpha.ogg"}));
  // The files of a folder the filter does not keep stay in the list text.
  kovTree* tree = window->dataSource()->getTree();
  // The tree has only the folder Old below Live. Its two files were searched by the filter but
  // have not been made into nodes, which happens when a folder is opened.
  EXPECT_EQ(childNames(nodeAtPath(tree, {"Music", "Live"})), std::vector<std::string>{"Old"});
  // A double click still queues the file the filtered row shows.
  doubleClick(table, rowNamed(table, table->rootIndex(), "Alpha.ogg"));
  EXPECT_EQ(takeQueued("bob"),
            (std::vector<Queued>{{"Music\\Alpha.ogg", downloads + "Alpha.ogg", 2000}}));
  // Music/Live is not kept: the table goes back to the root.
  filter->clear();
  doubleClick(table, rowNamed(table, table->rootIndex(), "Live"));
  // Only Music/zeta.txt matches, so Live, the folder the table is in, drops out of the tree.
  filter->setText("zeta");
  waitForFilter(window);
  EXPECT_EQ(tableRows(window), (std::vector<std::string>{"Music"}));
  // Clearing the filter does not take the table back into Live; it stays at the root and shows all
  // of its rows.
  filter->clear();
  EXPECT_EQ(tableRows(window), (std::vector<std::string>{"Empty", "Music"}));
}

// Sets up a hub, a client named bob that shares one file, and the program itself with a profile
// under root_. Each step waits for its answer before the next, so a test starts with bob online in
// tab_.
class FileBrowserOverTheNetwork : public testing::Test {
 protected:
  void SetUp() override {
    // The build makes both programs before this test; one missing is a broken build.
    ASSERT_EQ(access(kHubBinary.c_str(), X_OK), 0) << kHubBinary;
    ASSERT_EQ(access(kCliBinary.c_str(), X_OK), 0) << kCliBinary;
    ASSERT_TRUE(root_.isValid());
    std::string root = root_.path().toStdString();
    for (const char* folder : {"/home", "/data/Vexlin", "/bob/home", "/bob/data", "/Share/Live"})
      QDir().mkpath(QString::fromStdString(root + folder));
    shared_ = root + "/Share/Live/song.ogg";
    // The different ending means that a copy cut short, or one with its end missing, cannot equal
    // the original.
    ASSERT_TRUE(writeFile(shared_, std::string(150000, 'x') + "end"));
    ASSERT_TRUE(
        writeFile(root + "/data/Vexlin/VXSettings.config",
                  "vxName: me\nActiveMode: False\nvxDownloadDirectory: " + root + "/downloads/\n"));
    downloads_ = root + "/downloads/";

    // Port 0 lets the system choose a free port, so tests can run side by side. The hub prints the
    // address it got.
    ASSERT_TRUE(hub_.start(kHubBinary, {"--port", "0"}));
    std::string line;
    ASSERT_TRUE(hub_.waitForLine("listening on ", line, kWaitMs));
    // 13 is the length of "listening on ", spaces included; the rest of the line is the address.
    address_ = line.substr(line.find("listening on ") + 13);
    ASSERT_TRUE(bob_.start(kCliBinary, {},
                           {"XDG_DATA_HOME=" + root + "/bob/data", "HOME=" + root + "/bob/home"},
                           true));
    ASSERT_TRUE(bob_.waitForLine("ready", line, kWaitMs));
    ASSERT_TRUE(bob_.writeStdin("set nick bob\nshare " + root + "/Share\n"));
    // Waits until the folder is shared before connecting, so that bob's list already has the file
    // when it is asked for.
    ASSERT_TRUE(bob_.waitForLine("shared Share", line, kWaitMs));
    ASSERT_TRUE(bob_.writeStdin("connect " + address_ + "\n"));
    ASSERT_TRUE(bob_.waitForLine("loggedin ", line, kWaitMs));

    // The controller runs in this process and reads its environment, so these have to be set
    // before it is made. The two child processes were given their own values at their start.
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("VEXLIN_PUBLIC_HUB_LIST_URL", "", 1);
    setenv("VEXLIN_AD_URL", "", 1);
    ToolbarDataSource::cleanupGlobals();
    releaseGlobalImages();
    buildFolderTable();
    // Set only after the shared images and toolbar items were put away. TearDown also runs when an
    // earlier assertion ended SetUp, and must then not build them a second time.
    restoreGlobals_ = true;
    controller_ = new WindowController();
    HubController* hubs = controller_->getHubController();
    tab_ = hubs->connect(typedHubAddress(address_));
    ASSERT_TRUE(pumpUntil([this] { return tab_->isOnline("bob"); }, kWaitMs));
  }

  void TearDown() override {
    // The program goes first, while the hub and bob are still running, so its connections are
    // closed from this side.
    delete controller_;
    controller_ = nullptr;
    if (restoreGlobals_) {
      releaseFolderTable();
      // Gives the tests that follow the images and toolbar items they expect to find, now that the
      // controller no longer uses its own.
      loadGlobalImages();
      ToolbarDataSource::setGlobalToolbarItems(makeGlobalToolbarItems());
    }
    // Bob may never have been started if SetUp ended early. He is asked to quit and is stopped by
    // force only if he has not left within the time limit.
    if (bob_.isRunning()) {
      bob_.writeStdin("quit\n");
      bob_.closeStdin();
      if (bob_.waitExit(kWaitMs) < 0) bob_.stop();
    }
    hub_.stop();
  }

  // Asks bob for his list and waits for its window.
  FileBrowserWindow* browseBob() {
    // The request returns before the list is there; it travels over the network while pumpUntil()
    // keeps the events going. A timeout leaves window null, and the method then returns nullptr
    // for the test to assert on.
    tab_->browseUsersFiles("bob");
    QMainWindow* window = nullptr;
    pumpUntil(
        [&] {
          for (QWidget* each : controller_->controllerWindows())
            if (each->windowTitle() == "bob's Files" && each->isVisible())
              window = qobject_cast<QMainWindow*>(each);
          return window != nullptr;
        },
        kWaitMs);
    return window != nullptr ? dynamic_cast<FileBrowserWindow*>(menuResponderFor(window)) : nullptr;
  }

  // Declared before the child processes, so it is destroyed after them and the folder is removed
  // only when they are gone.
  QTemporaryDir root_;
  ChildProcess hub_;
  ChildProcess bob_;
  std::string address_;
  std::string shared_;
  std::string downloads_;
  bool restoreGlobals_ = false;
  WindowController* controller_ = nullptr;
  HubTab* tab_ = nullptr;
};

TEST_F(FileBrowserOverTheNetwork, ClosingTheListEndsTheIdleConnectionUnlessFilesAreQueued) {
  FileBrowserWindow* first = browseBob();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(peerManager->hasConnectionTo("bob")) << "idle while the list is open";
  TreeDataSource* source = first->dataSource();
  ASSERT_NE(nodeAtPath(source->getTree(), {"Share", "Live"}), nullptr);
  first->getWindow()->close();
  // Nothing was queued, so the connection was there for the list alone and ends with its window.
  EXPECT_TRUE(pumpUntil([] { return !peerManager->hasConnectionTo("bob"); }, kWaitMs));

  FileBrowserWindow* second = browseBob();
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(pumpUntil([] { return peerManager->hasConnectionTo("bob"); }, kWaitMs));
  second->viewAsTable();
  // The source of the first window went with that window, so the pointer is taken anew from the
  // second.
  source = second->dataSource();
  source->setNode(nodeAtPath(source->getTree(), {"Share", "Live"}));
  // After setNode() the table's root index is Live, so row 0 below it is the one file bob shares.
  QModelIndex song = source->index(0, 0, second->tableView()->rootIndex());
  ASSERT_EQ(song.data().toString(), "song.ogg");
  second->doubleClicked(second->tableView(), song);
  // Closed straight after the double click, most likely before the file has arrived: the queued
  // file has to keep the connection alive without the window.
  second->getWindow()->close();
  std::string expected = readFile(shared_);
  // The whole contents are compared, so a file that is still being written does not end the wait.
  EXPECT_TRUE(pumpUntil([&] { return readFile(downloads_ + "song.ogg") == expected; }, kWaitMs))
      << "the queued file still arrives over the same connection";
}

}  // namespace network
}  // namespace
