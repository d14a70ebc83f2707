/*
 * Exercises the transfers window at three depths: the static cell, progress and icon functions of
 * the table source, then the window over a peer manager with rows supplied by the test, and
 * finally a download between a hub, a child process and the window. In the middle layer the data
 * comes from two sides: live rows are copied out of a list on refresh, while waiting and completed
 * files arrive as reports. Those reports are held back until updateFiles() runs, so tests change
 * the state, refresh, and then read the table model. Preferences, the installed glue and the
 * record of connection attempts are shared beyond one fixture object, so they are set up and put
 * back around a test.
 */
#include "TranferController.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPixmap>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "ChildProcess.h"
#include "Compositor.h"
#include "HubController.h"
#include "HubTab.h"
#include "ImageAndTextCell.h"
#include "QtTestSupport.h"
#include "RateGraph.h"
#include "ShellGlobals.h"
#include "Toolbar.h"
#include "ToolbarDataSource.h"
#include "TransferTableSource.h"
#include "WinLatinStrings.h"
#include "hubWindowTestKit.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxQueuedFile.h"
#include "vxFolders.h"
#include "vxGlue.h"
#include "vxHubSessions.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxRateHistory.h"
#include "vxSettingsKeys.h"
#include "vxTransferRow.h"
#include "vxUser.h"

namespace {

using Source = TransferTableSource;

constexpr int kDownloading = kRowStatusDownload;
// A status is a set of bits: idle is added to the direction bit and does not replace it, so an
// idle download still tests as a download.
constexpr int kDownloadIdle = kRowStatusDownload | kRowStatusIdle;
constexpr int kUploading = kRowStatusUpload;
constexpr int kUploadIdle = kRowStatusUpload | kRowStatusIdle;

// Takes over a kov-allocated string: the text is copied first and then released with kovFree, so
// the argument must not be a literal or be used again by the caller.
std::string formatted(char* text) {
  std::string copy = text;
  kovFree(text);
  return copy;
}

// One row of the table, by its file, status and user columns.
struct Shown {
  std::string file;
  std::string status;
  std::string user;
  // Compares the three columns, which lets whole vectors of rows be checked with one EXPECT_EQ,
  // order included.
  bool operator==(const Shown&) const = default;
};

// Lets a failed comparison print the rows in readable form instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << "{" << s.file << ", " << s.status << ", " << s.user << "}";
}

// Cells of every kind of row.

struct CellCase {
  const char* what;
  int status;
  int bps;
  int64_t size;
  int64_t position;
  std::string statusText;
  // False means that the rate cell must be empty, which differs from a rate of zero that is
  // written out.
  bool rateShown;
  // The badge step, 0 to 6 in these cases, or -1 for a row without a progress badge.
  int progress;
};

// The remaining time is the missing bytes over the rate: 700 bytes at 10 a second is 70 seconds,
// "About a minute", and 3600 bytes at 1 a second is "1:00:00". Percentages are cut, not rounded:
// 100 of 3700 is 2.7 and shows as 2%. A size of zero counts as 100% yet has step 0, and a position
// beyond the size is held at 100%.
TEST(TransferCells, TextsAndProgressOfEachKindOfRow) {
  const CellCase cases[] = {
      {"queued after a failure", kRowStatusQueued, 0, 1000, 0, "No Free Slots", true, -1},
      {"idle download", kDownloadIdle, 0, 0, 0, "Idle", false, -1},
      {"idle upload", kUploadIdle, 0, 0, 0, "Idle", false, -1},
      {"completed", kRowStatusCompleted, 500, 1000, 1000, "Complete", true, -1},
      {"message", kRowStatusMessage, 0, 0, 0, "No Free Slots", false, -1},
      {"moving, no rate yet", kDownloading, 0, 1000, 10, "Waiting", true, 0},
      {"half way", kDownloading, 100, 1000, 500, "Under a minute (50%)", true, 3},
      {"a minute left", kDownloading, 10, 1000, 300, "About a minute (30%)", true, 2},
      {"nearly done", kUploading, 1, 100000, 99999, "Under a minute (99%)", true, 6},
      {"all there", kDownloading, 100, 1000, 1000, "Under a minute (100%)", true, 6},
      {"an hour left", kDownloading, 1, 3700, 100, "1:00:00 (2%)", true, 0},
      {"empty file", kDownloading, 5, 0, 0, "Under a minute (100%)", true, 0},
      {"past the end", kUploading, 5, 100, 250, "Under a minute (100%)", true, 6},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.what);
    kovDatum* row = makeTransferRow(c.status, c.bps, c.size, c.position, "/dl/Some Album/song.mp3",
                                    "Music\\song.mp3", "bob", "No Free Slots");
    // A queued or message row shows its own message as the status, so the text given here appears
    // in those two cases and must not leak into the others.
    EXPECT_EQ(Source::cellText(row, Source::statusColumn).toStdString(), c.statusText);
    EXPECT_EQ(Source::cellText(row, Source::rateColumn).toStdString(),
              c.rateShown ? formatted(formatByteRate(c.bps)) : "");
    EXPECT_EQ(Source::progressStep(row), c.progress);
    EXPECT_EQ(Source::cellText(row, Source::fileColumn), "song.mp3");
    EXPECT_EQ(Source::cellText(row, Source::userColumn), "bob");
    // A column number that the table does not have falls back to the user text.
    EXPECT_EQ(Source::cellText(row, 17), "bob");
    // An upload is identified by its local path and the other kinds of row by the path on the
    // peer's side.
    EXPECT_EQ(Source::cellText(row, Source::pathColumn),
              (c.status & kRowStatusUpload) ? "/dl/Some Album/song.mp3" : "Music\\song.mp3");
    deleteTransferRow(row);
  }
  // With an empty message a queued row falls back to the plain word, the counterpart of the first
  // case above.
  kovDatum* waiting = makeTransferRow(kRowStatusQueued, 0, 1000, 0, "/dl/a", "a", "bob", "");
  EXPECT_EQ(Source::cellText(waiting, Source::statusColumn), "Waiting");
  deleteTransferRow(waiting);
}

// Covers the odd inputs of the cell texts. The file name is what follows the last slash of the
// local path, so a path without one yields an empty cell. The byte 0xE9 must come out as one
// accented letter, and a null row gives empty text instead of a crash.
TEST(TransferCells, NamesWithoutASlashAndLatin1TextsAndMissingRows) {
  kovDatum* row =
      makeTransferRow(kRowStatusQueued, 0, 1, 0, "nofolder.txt", "Caf\xe9\\x.txt", "Ren\xe9", "");
  EXPECT_EQ(Source::cellText(row, Source::fileColumn), "");
  EXPECT_EQ(Source::cellText(row, Source::userColumn), QString::fromUtf8("René"));
  EXPECT_EQ(Source::cellText(row, Source::pathColumn), QString::fromUtf8("Café\\x.txt"));
  EXPECT_EQ(Source::cellText(nullptr, Source::userColumn), "");
  deleteTransferRow(row);
}

// Builds the expected picture by hand, badge over file icon, and compares it with what the source
// draws. A paused user's badge wins even over an idle download that is half done, while a queued
// row of a user who is not paused gets the empty icon.
TEST(TransferCells, IconIsTheBadgeOverTheFileIcon) {
  const char* path = "/dl/a.mp3";
  QImage fileImage = imageAt16(iconForFileName(path));
  struct IconCase {
    int status;
    int64_t position;
    bool paused;
    QImage badge;
  };
  const IconCase cases[] = {
      {kDownloading, 500, false, progressImage(false, 3)},
      {kUploading, 1000, false, progressImage(true, 6)},
      {kRowStatusQueued, 0, true, imageAt16(namedImage("pausedFile"))},
      {kRowStatusQueued, 0, false, imageAt16(fileIcon("EMPTY"))},
      {kDownloadIdle, 500, true, imageAt16(namedImage("pausedFile"))},
  };
  for (const IconCase& c : cases) {
    SCOPED_TRACE(c.status);
    Source source;
    // The source learns about paused users through this callback. It captures the loop's case by
    // reference, which holds because the source lives no longer than one pass of the loop.
    source.setPausedTest([&](const char* nick) { return c.paused && streqv(nick, "bob"); });
    kovDatum* row = makeTransferRow(c.status, 10, 1000, c.position, path, "a.mp3", "bob", "");
    QImage expected =
        Compositor::overlayImage(c.badge.convertToFormat(QImage::Format_RGBA8888), fileImage);
    // The expected image makes the same trip through QPixmap as the icon does, so a difference in
    // pixel format cannot fail the comparison.
    EXPECT_EQ(source.iconFor(row).toImage(), QPixmap::fromImage(expected).toImage());
    deleteTransferRow(row);
  }
}

// The window over a peer manager of its own, with live rows from the test.

class RecordingGlue : public vxGlue {
 public:
  void requestConnectionTo(const char* nick, const char* hubName, const char* hubAddress) override {
    asked.push_back(nick);
    if (hubs != nullptr) hubs->requestConnectionTo(nick, hubName, hubAddress);
  }
  void openFileBrowser(kovTree* root, const char* nick) override {}
  std::vector<std::string> asked;
  // Borrowed, not owned: the fixture that sets it has to uninstall the glue before destroying the
  // controller.
  HubController* hubs = nullptr;
};

// Puts the window over a real peer manager and queue but feeds it live transfers from live_, so a
// test decides exactly what is running. Files queued through the manager reach the window as they
// would in the application.
class TransfersWindow : public ShellPrefsTest {
 protected:
  void SetUp() override {
    ShellPrefsTest::SetUp();
    vxPrefs->setBool(vxSettings::ActiveMode, false);
    // The trailing slash matters, since tests append file names directly to this path.
    downloads_ = dataHome_.path() + "/downloads/";
    QDir().mkpath(downloads_);
    vxPrefs->setString(vxSettings::vxDownloadDirectory, downloads_.toLocal8Bit().constData());
    self_ = new vxUser("me");
    peers_ = new vxPeerManager(nullptr, queueFile, self_);
    // The record is static in vxQueue and outlives the fixture, so attempts made by an earlier
    // test have to be dropped here.
    vxQueue::forgetConnectionAttempts();
    setGlue(&glue_);
  }

  void TearDown() override {
    // The window goes first because it works on the peer manager and reads live_ through its
    // snapshot callback; the manager goes before the user it was built with.
    delete window_;
    window_ = nullptr;
    setGlue(nullptr);
    vxQueue::forgetConnectionAttempts();
    delete peers_;
    delete self_;
    // The list holds untyped pointers, so the rows are freed one by one here before clear() drops
    // the nodes.
    for (auto* node = live_.firstNode(); node != live_.sentinel(); node = node->next)
      deleteTransferRow(static_cast<kovDatum*>(node->value));
    live_.clear();
    ShellPrefsTest::TearDown();
  }

  // Creates the window and runs one refresh, so files queued beforehand are already in the table
  // on return. It overwrites window_, so a test that opens a second window has to delete the
  // first.
  TranferController* open(HubController* hubs = nullptr) {
    window_ = new TranferController(hubs, peers_);
    // Hands out copies because the snapshot's receiver takes the rows over, while the originals
    // stay in live_ for the next refresh. Tests expect the live rows in the table in the order in
    // which they were added.
    window_->setSnapshotSource([this] {
      kovLinkedList* rows = new kovLinkedList;
      for (auto* node = live_.firstNode(); node != live_.sentinel(); node = node->next)
        rows->addFirst(copyTransferRow(static_cast<kovDatum*>(node->value)));
      return rows;
    });
    window_->updateFiles();
    return window_;
  }

  // A row of the next snapshots.
  kovDatum* addLive(int status, const char* user, const char* remote = "", const char* local = "",
                    int bps = 0, const char* message = "") {
    // The size is fixed at 1000 and the position at 500, so a running row is at 50% unless the
    // test changes it. The returned row stays owned by live_; edits to it show up at the next
    // refresh.
    kovDatum* row = makeTransferRow(status, bps, 1000, 500, local, remote, user, message);
    live_.append(row);
    return row;
  }

  void queue(const char* nick, const char* remote) {
    peers_->queueDownload(remote, nick, 1000, nullptr, nullptr, nullptr);
  }

  // As the queue reports a finished download.
  void complete(const char* nick, const char* remote, const char* local) {
    // The row is handed to the window and no pointer is kept. Its rate of 2048 is the reported
    // one, which a test can tell apart from a computed average.
    window_->fileAdded(
        makeTransferRow(kRowStatusCompleted, 2048, 1000, 1000, local, remote, nick, ""));
  }

  // Reads the model, so rows rejected by the direction or user filter are absent and the order is
  // the one on screen.
  std::vector<Shown> shown() {
    std::vector<Shown> rows;
    Source* source = window_->tableSource();
    for (int i = 0; i < source->length(); i++) {
      kovDatum* row = source->rowAt(i);
      rows.push_back({Source::cellText(row, Source::fileColumn).toStdString(),
                      Source::cellText(row, Source::statusColumn).toStdString(),
                      Source::cellText(row, Source::userColumn).toStdString()});
    }
    return rows;
  }

  std::vector<std::string> shownUsers() {
    std::vector<std::string> users;
    for (const Shown& s : shown()) users.push_back(s.user);
    return users;
  }

  // Finds the first row that matches both texts, or -1. Row numbers go stale with a refresh, a
  // sort or a filter change, so tests look them up again just before use.
  int rowOf(const std::string& user, const std::string& status) {
    std::vector<Shown> rows = shown();
    for (size_t i = 0; i < rows.size(); i++)
      if (rows[i].user == user && rows[i].status == status) return static_cast<int>(i);
    return -1;
  }

  // Replaces the selection. The assertion returns from this helper alone, so after a row of -1 the
  // test fails but its remaining lines still run.
  void selectRows(std::initializer_list<int> rows) {
    QItemSelectionModel* selection = window_->table()->selectionModel();
    selection->clearSelection();
    for (int row : rows) {
      ASSERT_GE(row, 0);
      // The Rows flag widens the selection to the full row; selectedRows() reports nothing for a
      // row of which just one cell is selected.
      selection->select(window_->tableSource()->index(row, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  std::vector<int> selectedRowNumbers() {
    std::vector<int> rows;
    for (const QModelIndex& index : window_->table()->selectionModel()->selectedRows())
      rows.push_back(index.row());
    // Qt does not promise an order for selectedRows(), so the numbers are sorted before they are
    // compared.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Lists the entries of the drop-down, not the text typed in its edit field.
  QStringList offeredUsers() {
    QStringList names;
    QComboBox* combo = control<QComboBox>("cmbUserFilter");
    for (int i = 0; i < combo->count(); i++) names.append(combo->itemText(i));
    return names;
  }

  // setChecked() does not emit triggered(), so the four checks are changed quietly and the filter
  // is applied once at the end by updateFilter().
  void setDirections(bool outgoing, bool incomming, bool waiting, bool complete) {
    window_->directionItem(TranferController::kOutgoing)->setChecked(outgoing);
    window_->directionItem(TranferController::kIncomming)->setChecked(incomming);
    window_->directionItem(TranferController::kWaiting)->setChecked(waiting);
    window_->directionItem(TranferController::kComplete)->setChecked(complete);
    window_->updateFilter();
  }

  // A control of the window by its object name.
  template <typename T>
  T* control(const char* objectName) {
    return child<T>(window_->getWindow(), objectName);
  }
  Toolbar* toolbar() { return control<Toolbar>("vxTransferToolBar"); }
  ToolbarItem* button(const char* identifier) {
    return toolbar()->delegate()->itemForIdentifier(identifier);
  }

  // The folder the Move To chooser opens in for a completed row; the
  // chooser is cancelled.
  QString moveToStartsIn(int row) {
    selectRows({row});
    window_->runMoveTo();
    QFileDialog* chooser = nullptr;
    // runMoveTo() returns while the chooser is still open, so it can be found among the window's
    // children; the visibility test skips choosers that were closed earlier.
    for (QFileDialog* each : window_->getWindow()->findChildren<QFileDialog*>())
      if (each->isVisible()) chooser = each;
    if (chooser == nullptr) return "(no chooser)";
    // Read before reject(), after which the dialog may be on its way to deletion.
    QString start = chooser->directory().absolutePath();
    chooser->reject();
    // Runs pending deleteLater() requests now, so a closed chooser is not left among the children
    // for the next call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return start;
  }

  // Asks the window directly through its validation method, so the answer reflects the current
  // selection and does not wait for the toolbar to update itself.
  bool itemEnabled(const char* identifier) {
    ToolbarItem* item = button(identifier);
    return window_->validateToolbarItem(item);
  }

  QString downloads_;
  vxUser* self_ = nullptr;
  vxPeerManager* peers_ = nullptr;
  TranferController* window_ = nullptr;
  // Owns its rows: whoever takes one out has to delete it, and TearDown deletes those that are
  // left.
  kovLinkedList live_;
  RecordingGlue glue_;
};

struct SummaryCase {
  std::vector<std::pair<int, int>> live;  // status, bps
  std::string text;
};

// Idle connections count as connections although they move nothing: an upload at 100 with two idle
// ones and a message makes 3 connections. Messages and rows with status 0 are left out, and the
// rates of both directions are added, so 1024 and 2048 give the rate of 3072.
TEST_F(TransfersWindow, SummaryCountsLiveTransfersAndTheirRates) {
  open();
  const SummaryCase cases[] = {
      {{}, "no connections"},
      {{{kRowStatusMessage, 0}, {0, 0}}, "no connections"},
      {{{kDownloading, 1500}}, "1 connection consuming " + formatted(formatByteRate(1500))},
      {{{kDownloading, 1024}, {kDownloading, 2048}},
       "2 connections consuming " + formatted(formatByteRate(3072))},
      {{{kUploading, 100}, {kDownloadIdle, 0}, {kRowStatusMessage, 0}, {kUploadIdle, 0}},
       "3 connections consuming " + formatted(formatByteRate(100))},
  };
  for (const SummaryCase& c : cases) {
    // Empties the list between cases; the following refresh takes a new snapshot, so nothing of
    // the previous case is counted.
    for (auto* node = live_.firstNode(); node != live_.sentinel(); node = node->next)
      deleteTransferRow(static_cast<kovDatum*>(node->value));
    live_.clear();
    for (auto [status, bps] : c.live) addLive(status, "bob", "x", "/x", bps);
    window_->updateFiles();
    EXPECT_EQ(control<QLabel>("txtSummary")->text().toStdString(), c.text);
  }
}

// Each refresh adds one sample of the total rates per direction to the
// status line's graph; idle connections and messages add nothing.
TEST_F(TransfersWindow, RateGraphSamplesTheTotalsOfEachDirectionPerRefresh) {
  open();
  RateGraph* graph = control<RateGraph>("rateGraph");
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->parentWidget(), control<QLabel>("txtSummary")->parentWidget());
  // Created after open(), whose own refresh would otherwise be counted as well; the history count
  // is taken as a difference for the same reason.
  QSignalSpy sampled(window_, &TranferController::ratesSampled);
  addLive(kUploading, "ann", "a", "/a", 300);
  addLive(kUploading, "bob", "b", "/b", 200);
  addLive(kDownloading, "cy", "c", "/c", 1000);
  addLive(kDownloadIdle, "dee", "d", "/d", 0);
  addLive(kRowStatusMessage, "eve", "", "", 0, "refused");
  int before = window_->rateHistory()->count();
  window_->updateFiles();
  vxRateHistory* rates = window_->rateHistory();
  ASSERT_EQ(rates->count(), before + 1);
  // 300 and 200 from the two uploads; the idle and message rows leave the totals as they are.
  EXPECT_EQ(rates->latestUpload(), 500);
  EXPECT_EQ(rates->latestDownload(), 1000);
  ASSERT_EQ(sampled.count(), 1);
  // The signal carries the upload total first and the download total second.
  EXPECT_EQ(sampled[0][0].toLongLong(), 500);
  EXPECT_EQ(sampled[0][1].toLongLong(), 1000);
  EXPECT_TRUE(graph->toolTip().contains(QString::fromLatin1(formatted(formatByteRate(1000)))));
  // The graph paints whatever it holds.
  QPixmap picture = graph->grab();
  EXPECT_EQ(picture.size(), QSize(RateGraph::kWidth, RateGraph::kHeight));
}

// A completed download reported by the queue is announced with its name; the
// queue's reports of waiting files are not.
TEST_F(TransfersWindow, ACompletedDownloadIsAnnouncedByItsFileName) {
  open();
  QSignalSpy finished(window_, &TranferController::downloadFinished);
  queue("bob", "Music\\early.mp3");
  complete("bob", "Music\\Caf\xe9.mp3", "/tmp/x");
  // The announcement comes as soon as the report does, with no refresh in between, unlike the
  // change to the table.
  ASSERT_EQ(finished.count(), 1);
  // The name comes from the last part of the peer's path, as the local path here ends in "x". Its
  // byte 0xE9 has to arrive as a proper character.
  EXPECT_EQ(finished[0][0].toString(), QString::fromUtf8("Caf\u00e9.mp3"));
}

// Additions and removals are collected and take effect together at updateFiles(). The counts taken
// before a refresh, 1 and then 3, prove that a report alone leaves the table untouched.
TEST_F(TransfersWindow, QueueReportsReachTheTableOnlyAtARefresh) {
  queue("bob", "Music\\early.mp3");
  open();
  // Files queued before the window opened were reported when it registered.
  EXPECT_EQ(shown(), (std::vector<Shown>{{"early.mp3", "Waiting", "bob"}}));

  queue("bob", "Music\\late.mp3");
  queue("alice", "Docs\\a.txt");
  EXPECT_EQ(shown().size(), 1u);
  window_->updateFiles();
  EXPECT_EQ(shownUsers(), (std::vector<std::string>{"bob", "bob", "alice"}));

  peers_->getQueue()->removeUser("bob");
  EXPECT_EQ(shown().size(), 3u);
  window_->updateFiles();
  EXPECT_EQ(shown(), (std::vector<Shown>{{"a.txt", "Waiting", "alice"}}));
  // The offered names shrink with the rows: a user whose last file is gone disappears from the
  // drop-down.
  EXPECT_EQ(offeredUsers(), (QStringList{"All", "alice"}));
}

// Reports for one file between two refreshes have to cancel out or collapse. An addition followed
// by a removal leaves no trace, and a second removal of the same file is tolerated, as the queue
// and a direct call may both report it.
TEST_F(TransfersWindow, AFileRemovedBeforeTheRefreshNeverShowsAndADoubleReportIsHarmless) {
  open();
  queue("bob", "a.bin");
  queue("bob", "b.bin");
  peers_->getQueue()->removeFile("bob", "a.bin");
  window_->updateFiles();
  EXPECT_EQ(shown(), (std::vector<Shown>{{"b.bin", "Waiting", "bob"}}));
  EXPECT_EQ(rowRemotePath(window_->tableSource()->rowAt(0)), std::string("b.bin"));

  // Re-queueing a file that is shown replaces it; a second removal report
  // for the same file before the refresh changes nothing more.
  queue("bob", "c.bin");
  window_->updateFiles();
  peers_->getQueue()->removeFile("bob", "b.bin");
  // Sent by hand after the queue has already reported the same removal, so the window holds two
  // for one row.
  window_->fileRemoved(makeTransferRow(kRowStatusQueued, 0, 1000, 0, "", "b.bin", "bob", ""));
  window_->updateFiles();
  EXPECT_EQ(shown(), (std::vector<Shown>{{"c.bin", "Waiting", "bob"}}));
  EXPECT_EQ(offeredUsers(), (QStringList{"All", "bob"}));
  peers_->getQueue()->removeFile("bob", "c.bin");
  window_->updateFiles();
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(offeredUsers(), (QStringList{"All"}));
}

// Draws the line for the tolerance of double removals: a file that was neither shown nor reported
// means that the queue and the window disagree, which is raised as an assertion.
TEST_F(TransfersWindow, RemovingAFileTheWindowNeverHeardOfIsAnInternalError) {
  open();
  EXPECT_ASSERTION(
      window_->fileRemoved(makeTransferRow(kRowStatusQueued, 0, 1, 0, "", "x", "nobody", "")),
      "Asked to remove an item from the gui queue that wasn't already there");
}

struct DirectionCase {
  bool outgoing, incomming, waiting, complete;
  std::vector<std::string> users;
};

// Shown rows keep the order live, waiting, completed whatever the filter lets through. The message
// row passes with everything unchecked, while the row with status 0 appears in none of the cases,
// not even with the four kinds checked.
TEST_F(TransfersWindow, DirectionFilterAdmitsTheCheckedKindsAndMessagesAlways) {
  open();
  addLive(kUploading, "up", "u", "/share/u.bin", 10);
  addLive(kDownloading, "down", "d", "/dl/d.bin", 10);
  addLive(0, "negotiating");
  addLive(kRowStatusMessage, "refused", "", "", 0, "No Free Slots");
  queue("waiting", "w.bin");
  complete("done", "c.bin", "/dl/c.bin");
  window_->updateFiles();
  const DirectionCase cases[] = {
      {true, true, true, true, {"up", "down", "refused", "waiting", "done"}},
      {false, true, true, true, {"down", "refused", "waiting", "done"}},
      {true, false, false, false, {"up", "refused"}},
      {false, false, true, false, {"refused", "waiting"}},
      {false, false, false, true, {"refused", "done"}},
      {false, false, false, false, {"refused"}},
  };
  for (const DirectionCase& c : cases) {
    setDirections(c.outgoing, c.incomming, c.waiting, c.complete);
    // The four flags are printed on failure to tell which case went wrong.
    EXPECT_EQ(shownUsers(), c.users) << c.outgoing << c.incomming << c.waiting << c.complete;
  }
  // The last case leaves everything unchecked, so the message is the sole row and sits at 0.
  EXPECT_EQ(rowOf("refused", "No Free Slots"), 0);
  // The default passed is the opposite of the expected value, so a preference that was not stored
  // fails the check instead of passing by accident.
  EXPECT_FALSE(vxPrefs->getBool(vxSettings::TransferFilterWaiting, true));

  // The message is gone once the snapshot no longer has it.
  deleteTransferRow(static_cast<kovDatum*>(live_.removeAt(live_.length() - 1)));
  window_->updateFiles();
  EXPECT_EQ(shownUsers(), std::vector<std::string>{});
}

// "All" works as a command, not as a state: triggering it checks the four kinds, stores them and
// leaves its own mark off. The filter is applied at once, so the upload shows up without another
// refresh.
TEST_F(TransfersWindow, ChoosingAllChecksTheFourAndUnchecksItself) {
  open();
  addLive(kUploading, "up", "u", "/share/u.bin", 10);
  window_->updateFiles();
  EXPECT_EQ(shownUsers(), std::vector<std::string>{});  // Outgoing starts unchecked
  QAction* all = window_->directionItem(TranferController::kAll);
  all->trigger();
  EXPECT_FALSE(all->isChecked());
  for (const char* title : {TranferController::kOutgoing, TranferController::kIncomming,
                            TranferController::kWaiting, TranferController::kComplete})
    EXPECT_TRUE(window_->directionItem(title)->isChecked()) << title;
  EXPECT_EQ(shownUsers(), std::vector<std::string>{"up"});
  EXPECT_TRUE(vxPrefs->getBool(vxSettings::TransferFilterOutgoing, false));
  // With the four kinds checked the button sums them up in one word instead of listing them.
  EXPECT_EQ(control<QToolButton>("cmbDirectionFilter")->text(), "All");

  // Any other item flips its own check.
  QAction* outgoing = window_->directionItem(TranferController::kOutgoing);
  outgoing->trigger();
  EXPECT_FALSE(outgoing->isChecked());
  EXPECT_EQ(shownUsers(), std::vector<std::string>{});
  EXPECT_FALSE(vxPrefs->getBool(vxSettings::TransferFilterOutgoing, true));
}

// Typing filters by exact case while the list of names is sorted without regard to it: "bo" keeps
// bonnie and bob but not Bob, yet Bob and bob stand next to each other in the drop-down.
TEST_F(TransfersWindow, UserFilterIsACaseSensitivePrefixAndOffersTheNamesSortedCaseless) {
  open();
  for (const char* nick : {"bonnie", "Bob", "bob", "alice"}) queue(nick, "f.bin");
  complete("Zed", "z.bin", "/dl/z.bin");
  addLive(kDownloading, "carl", "c", "/dl/c", 10);
  addLive(kUploading, "uploader", "u", "/share/u", 10);  // not admitted: Outgoing is unchecked
  window_->updateFiles();
  EXPECT_EQ(offeredUsers(), (QStringList{"All", "alice", "Bob", "bob", "bonnie", "carl", "Zed"}));

  control<QComboBox>("cmbUserFilter")->setEditText("bo");
  EXPECT_EQ(shownUsers(), (std::vector<std::string>{"bonnie", "bob"}));
  window_->updateFiles();
  EXPECT_EQ(shownUsers(), (std::vector<std::string>{"bonnie", "bob"}));
  EXPECT_EQ(control<QComboBox>("cmbUserFilter")->currentText(),
            "bo");  // refilling keeps the typed text

  // The names offered follow the direction filter and not the typed text: Zed is listed although
  // the test left "bo" in the field.
  setDirections(false, false, false, true);
  EXPECT_EQ(offeredUsers(), (QStringList{"All", "Zed"}));
  control<QComboBox>("cmbUserFilter")->setEditText("All");
  // The word "All" switches the user filter off; taken as a prefix it would match nobody here.
  EXPECT_EQ(shownUsers(), (std::vector<std::string>{"Zed"}));
}

// Nicks are Windows-1252 bytes: 0x80 is offered and typed as the euro sign.
TEST_F(TransfersWindow, UserNamesAreShownAndFilteredAsWindows1252) {
  open();
  for (const char* nick : {"\x80uro", "eve"}) queue(nick, "f.bin");
  window_->updateFiles();
  // Read as Latin-1 the byte 0x80 would be an invisible control character, so this fails if the
  // nick is decoded with the wrong table.
  EXPECT_EQ(offeredUsers(), (QStringList{"All", "eve", QString::fromUtf8("\u20acuro")}));
  control<QComboBox>("cmbUserFilter")->setEditText(QString::fromUtf8("\u20ac"));
  // The row's user column, as UTF-8.
  EXPECT_EQ(shownUsers(), (std::vector<std::string>{"\xE2\x82\xACuro"}));
}

// Checks both sides of the limit: one file fewer than kLongQueue keeps Waiting checked and shows
// the files, exactly kLongQueue opens with it unchecked and an empty table.
TEST_F(TransfersWindow, ALongQueueStartsWithWaitingUnchecked) {
  for (int queued : {TranferController::kLongQueue - 1, TranferController::kLongQueue}) {
    SCOPED_TRACE(queued);
    // Drops the files of the previous round, so the count for this round starts from zero.
    peers_->getQueue()->removeUser("bob");
    for (int i = 0; i < queued; i++) queue("bob", ("f" + std::to_string(i)).c_str());
    // Stored as checked for both rounds, so an unchecked item can come only from the length of the
    // queue.
    vxPrefs->setBool(vxSettings::TransferFilterWaiting, true);
    open();
    bool waiting = queued < TranferController::kLongQueue;
    EXPECT_EQ(window_->directionItem(TranferController::kWaiting)->isChecked(), waiting);
    EXPECT_EQ(window_->tableSource()->length(), waiting ? queued : 0);
    // The window is deleted here because open() overwrites the pointer; setting it to null keeps
    // TearDown from deleting it a second time.
    delete window_;
    window_ = nullptr;
  }
}

// Follows the selection through insertions and removals. A model reset would make the view drop
// its selection and scroll state, so the refresh has to announce single insertions and removals
// instead; the spy on modelReset must still be at 0 at the end.
TEST_F(TransfersWindow, RefreshKeepsTheSelectionWithoutResettingTheTable) {
  open();
  for (const char* nick : {"a", "b", "c"}) queue(nick, "f.bin");
  window_->updateFiles();
  selectRows({rowOf("b", "Waiting"), rowOf("c", "Waiting")});
  QSignalSpy resets(window_->tableSource(), &QAbstractItemModel::modelReset);
  QSignalSpy inserted(window_->tableSource(), &QAbstractItemModel::rowsInserted);

  // A new transfer comes first; the queued rows move down one.
  addLive(kDownloading, "d", "x", "/dl/x", 10);
  window_->updateFiles();
  EXPECT_EQ(shownUsers(), (std::vector<std::string>{"d", "a", "b", "c"}));
  EXPECT_EQ(selectedRowNumbers(), (std::vector<int>{2, 3}));
  // One new row has to cause one insertion signal; taking rows out and putting them back would
  // raise the count.
  EXPECT_EQ(inserted.count(), 1);

  // Rows between the selected ones go away; the selection follows.
  peers_->getQueue()->removeUser("a");
  // Index 0 is the download "d", the oldest live row; it vanishes in the same refresh that brings
  // in "e".
  deleteTransferRow(static_cast<kovDatum*>(live_.removeAt(0)));
  addLive(kDownloading, "e", "y", "/dl/y", 10);
  window_->updateFiles();
  EXPECT_EQ(shownUsers(), (std::vector<std::string>{"e", "b", "c"}));
  EXPECT_EQ(selectedRowNumbers(), (std::vector<int>{1, 2}));

  // Every refresh shows fresh live rows; a selected one stays selected.
  selectRows({0});
  // Snapshots consist of new copies, so a selection tied to row pointers would be lost here; the
  // row has to be recognised by what it stands for.
  window_->updateFiles();
  window_->updateFiles();
  EXPECT_EQ(selectedRowNumbers(), (std::vector<int>{0}));
  EXPECT_EQ(resets.count(), 0);
}

struct ToolbarCase {
  // The users are distinct in this test, so a nick is enough to identify a row.
  std::vector<const char*> selected;  // users of the rows selected
  std::vector<const char*> enabled;
};

// With several rows selected an item is enabled when it applies to at least one of them: a message
// enables nothing by itself and takes nothing away from the waiting file selected with it.
TEST_F(TransfersWindow, ToolbarItemsFollowTheSelection) {
  open();
  addLive(kUploading, "up", "u", "/share/u.bin", 10);
  addLive(kDownloading, "down", "d", "/dl/d.bin", 10);
  addLive(kRowStatusMessage, "refused", "", "", 0, "No Free Slots");
  queue("waiting", "w.bin");
  complete("done", "c.bin", "/dl/c.bin");
  window_->updateFiles();
  // Outgoing starts unchecked, so without this the upload row would be missing and the search for
  // its user would end past the last row.
  window_->directionItem(TranferController::kAll)->trigger();
  const std::vector<const char*> items = {"eject",      "stop",        "pause",
                                          "play",       "fastforward", "openFile",
                                          "openFolder", "moveTo",      "browse"};
  const ToolbarCase cases[] = {
      {{}, {}},
      {{"refused"}, {}},
      {{"up"}, {"stop", "pause", "openFile", "openFolder", "browse"}},
      {{"down"}, {"stop", "pause", "fastforward", "openFile", "openFolder", "browse"}},
      {{"waiting"}, {"eject", "pause", "play", "browse"}},
      {{"done"}, {"eject", "pause", "openFile", "openFolder", "moveTo", "browse"}},
      {{"refused", "waiting"}, {"eject", "pause", "play", "browse"}},
  };
  for (const ToolbarCase& c : cases) {
    QItemSelectionModel* selection = window_->table()->selectionModel();
    selection->clearSelection();
    for (const char* user : c.selected) {
      std::vector<std::string> users = shownUsers();
      int row = static_cast<int>(std::find(users.begin(), users.end(), user) - users.begin());
      selection->select(window_->tableSource()->index(row, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    for (const char* item : items) {
      bool expected = std::find_if(c.enabled.begin(), c.enabled.end(), [&](const char* e) {
                        // The names are compared by content, since equal literals need not share
                        // an address.
                        return strcmp(e, item) == 0;
                      }) != c.enabled.end();
      EXPECT_EQ(itemEnabled(item), expected)
          << item << " with " << (c.selected.empty() ? "nothing" : c.selected[0]);
    }
  }
  // The filter view is not a command and stays enabled with the last case's selection still in
  // place.
  EXPECT_TRUE(itemEnabled(ToolbarDataSource::kTransferControlView));
}

// The context menu offers the toolbar's commands and the priorities, each
// only where it applies; a priority changes the queue and the status cell.
TEST_F(TransfersWindow, ContextMenuSetsPrioritiesOfWaitingFiles) {
  open();
  addLive(kDownloading, "down", "d", "/dl/d.bin", 10);
  queue("bob", "one.bin");
  queue("bob", "two.bin");
  window_->updateFiles();
  window_->directionItem(TranferController::kAll)->trigger();

  std::vector<std::string> users = shownUsers();
  selectRows({static_cast<int>(std::find(users.begin(), users.end(), "down") - users.begin())});
  // contextMenu() builds a menu for the current selection and leaves it to the caller, so the test
  // owns it and asks for a new one after selecting another row.
  std::unique_ptr<QMenu> live(window_->contextMenu());
  EXPECT_TRUE(live->findChild<QAction*>("stop")->isEnabled());
  EXPECT_FALSE(live->findChild<QAction*>("eject")->isEnabled());
  QMenu* livePriorities = live->findChild<QMenu*>("mnuPriority");
  ASSERT_NE(livePriorities, nullptr);
  // A running download is no longer in the queue's hands, so the whole priority submenu is
  // disabled for it.
  EXPECT_FALSE(livePriorities->isEnabled());

  int two = -1;
  // Both waiting files belong to bob, so the row is found by file name and not by user.
  for (int i = 0; i < window_->tableSource()->length(); i++)
    if (Source::cellText(window_->tableSource()->rowAt(i), Source::fileColumn) == "two.bin")
      two = i;
  selectRows({two});
  std::unique_ptr<QMenu> menu(window_->contextMenu());
  QStringList names;
  for (QAction* action : menu->findChild<QMenu*>("mnuPriority")->actions())
    names.append(action->objectName());
  EXPECT_EQ(names, (QStringList{"highest", "high", "normal", "low", "lowest", "paused"}));
  EXPECT_TRUE(menu->findChild<QAction*>("eject")->isEnabled());
  EXPECT_FALSE(menu->findChild<QAction*>("stop")->isEnabled());
  menu->findChild<QAction*>("high")->trigger();
  // The queue takes the new priority at once and for the selected file alone; the status cell
  // follows at the refresh below.
  EXPECT_EQ(peers_->getQueue()->priorityOf("bob", "two.bin"), kPriorityHigh);
  EXPECT_EQ(peers_->getQueue()->priorityOf("bob", "one.bin"), kPriorityNormal);

  auto statusOf = [&](const char* file) {
    Source* source = window_->tableSource();
    for (int i = 0; i < source->length(); i++) {
      if (Source::cellText(source->rowAt(i), Source::fileColumn) == file)
        return source->data(source->index(i, Source::statusColumn)).toString();
    }
    return QString("(none)");
  };
  window_->updateFiles();
  EXPECT_EQ(statusOf("two.bin"), "Waiting (high)");
  EXPECT_EQ(statusOf("one.bin"), "Waiting");
  // Acts on the current selection, which is still two.bin because a refresh keeps it.
  window_->setSelectedPriority(kPriorityPaused);
  window_->updateFiles();
  EXPECT_EQ(statusOf("two.bin"), "Paused");
  EXPECT_EQ(window_->directionItem(TranferController::kIncomming)->text(), "Incoming");
  // A long filter title is elided to the button, whole in its tooltip.
  setDirections(true, true, true, true);
  // Unchecks Complete again: with the four kinds checked the title would be the short "All" and
  // there would be nothing to elide.
  window_->directionItem(TranferController::kComplete)->trigger();
  auto* filter = control<QToolButton>("cmbDirectionFilter");
  EXPECT_EQ(filter->toolTip(), "Listing: Outgoing, Incoming, Waiting");
  EXPECT_LT(filter->fontMetrics().horizontalAdvance(filter->text()), filter->width() - 30);
  EXPECT_TRUE(filter->text().endsWith(QChar(0x2026))) << filter->text().toStdString();
}

// Any column sorts, the order holds through refreshes and the selection
// follows its rows; the size column and the status cell's bar show what
// they should.
TEST_F(TransfersWindow, SortsByAnyColumnAndKeepsTheSelection) {
  open();
  kovDatum* fast = addLive(kDownloading, "ann", "S\\fast.bin", "/dl/fast.bin", 900);
  addLive(kDownloading, "cy", "S\\slow.bin", "/dl/slow.bin", 100);
  addLive(kUploading, "bo", "S\\up.bin", "/share/up.bin", 500);
  window_->updateFiles();
  window_->directionItem(TranferController::kAll)->trigger();
  auto files = [&] {
    std::vector<std::string> names;
    for (const Shown& row : shown()) names.push_back(row.file);
    return names;
  };
  QTableView* table = window_->table();
  std::vector<std::string> users = shownUsers();
  selectRows({static_cast<int>(std::find(users.begin(), users.end(), "cy") - users.begin())});

  table->sortByColumn(Source::rateColumn, Qt::DescendingOrder);
  EXPECT_EQ(files(), (std::vector<std::string>{"fast.bin", "up.bin", "slow.bin"}));
  EXPECT_EQ(selectedRowNumbers(), std::vector<int>{2});
  table->sortByColumn(Source::userColumn, Qt::AscendingOrder);
  EXPECT_EQ(shownUsers(), (std::vector<std::string>{"ann", "bo", "cy"}));
  EXPECT_EQ(selectedRowNumbers(), std::vector<int>{2});
  // A refresh in which the rows change keeps the order and the selection.
  fast->setIntVal("bps", 50);
  addLive(kDownloading, "al", "S\\new.bin", "/dl/new.bin", 10);
  window_->updateFiles();
  EXPECT_EQ(shownUsers(), (std::vector<std::string>{"al", "ann", "bo", "cy"}));
  EXPECT_EQ(selectedRowNumbers(), std::vector<int>{3});

  Source* source = window_->tableSource();
  EXPECT_EQ(source->headerData(Source::sizeColumn, Qt::Horizontal).toString(), "Size");
  EXPECT_EQ(Source::cellText(source->rowAt(0), Source::sizeColumn), "1000.00 Bytes");
  // The visual index is the place where the header draws the column, which is independent of the
  // column's number in the model.
  EXPECT_EQ(table->horizontalHeader()->visualIndex(Source::sizeColumn), Source::fileColumn + 1);
  auto* statusCell =
      qobject_cast<ImageAndTextCell*>(table->itemDelegateForColumn(Source::statusColumn));
  ASSERT_NE(statusCell, nullptr);
  // Position 500 of size 1000, as addLive() sets them.
  EXPECT_EQ(statusCell->progressFor(source->index(0, Source::statusColumn)), 50);
  queue("zed", "wait.bin");
  window_->updateFiles();
  int waiting = rowOf("zed", "Waiting");
  ASSERT_GE(waiting, 0);
  // A waiting row has no bar, which is told apart from a bar at 0 by -1.
  EXPECT_EQ(statusCell->progressFor(source->index(waiting, Source::statusColumn)), -1);
  EXPECT_EQ(Source::cellText(source->rowAt(waiting), Source::sizeColumn), "1000.00 Bytes");
}

// A finished download shows the rate it averaged while the window saw it.
TEST_F(TransfersWindow, FinishedRowsShowTheirAverageRate) {
  int64_t now = 10000;
  open();
  // The clock is a callback reading the local variable, so adding to it moves the window's time
  // without any waiting.
  window_->setClock([&] { return now; });
  kovDatum* live = addLive(kDownloading, "bob", "S\\a.bin", "/dl/a.bin", 5000);
  // Overrides the 500 from addLive(), so the first sighting is at 200 bytes and time 10000.
  live->setInt64Val("position", 200);
  window_->updateFiles();
  now += 4000;
  live->setInt64Val("position", 900);
  window_->updateFiles();
  // Done: the live row goes, the queue reports the rate of the last moment.
  live_.remove(live);
  deleteTransferRow(live);
  complete("bob", "S\\a.bin", "/dl/a.bin");
  // And one the window never saw moving keeps the reported rate.
  complete("bob", "S\\b.bin", "/dl/b.bin");
  window_->updateFiles();
  // Starts at -1, so a row that is missing from the table fails the check.
  int64_t rates[2] = {-1, -1};
  Source* source = window_->tableSource();
  for (int i = 0; i < source->length(); i++) {
    kovDatum* row = source->rowAt(i);
    if (Source::cellText(row, Source::fileColumn) == "a.bin") rates[0] = rowBps(row);
    if (Source::cellText(row, Source::fileColumn) == "b.bin") rates[1] = rowBps(row);
  }
  // The average runs from the first sighting to the full size, not to the last position seen: 800
  // bytes in 4000 milliseconds is 200 a second. The reported 2048 must give way to it.
  EXPECT_EQ(rates[0], (1000 - 200) * 1000 / 4000);
  EXPECT_EQ(rates[1], 2048);
}

TEST_F(TransfersWindow, TheToolbarHasTheButtonsAndTheFilterView) {
  open();
  // The qualifier is needed because the local variable hides the method of the same name.
  Toolbar* toolbar = this->toolbar();
  EXPECT_EQ(toolbar->identifier(), "vxTransferToolBar");
  EXPECT_EQ(toolbar->itemIdentifiers(),
            (QStringList{"eject", "stop", "pause", "play", "fastforward", "openFile", "openFolder",
                         "moveTo", "browse", "transferControlView"}));
  ToolbarItem* eject = button("eject");
  EXPECT_EQ(eject->label(), "Remove");
  EXPECT_EQ(eject->toolTip(), "Remove waiting item(s)");
  EXPECT_EQ(button("pause")->toolTip(), "Stop trasfer(s) leave waiting items");
  ToolbarItem* filters = button("transferControlView");
  ASSERT_NE(filters->view(), nullptr);
  EXPECT_EQ(filters->view()->maximumSize(), QSize(306, 32));
  EXPECT_TRUE(filters->view()->isAncestorOf(control<QComboBox>("cmbUserFilter")));
  EXPECT_TRUE(filters->view()->isAncestorOf(control<QToolButton>("cmbDirectionFilter")));
}

// One command acts on two places: a waiting file is taken out of the queue, a completed row is
// dropped from the window's own list. The queue changes at once, while the rows stay until the
// refresh.
TEST_F(TransfersWindow, RemoveTakesQueuedFilesOutOfTheQueueAndCompletedRowsOutOfTheList) {
  open();
  queue("bob", "keep.bin");
  queue("bob", "drop.bin");
  complete("carol", "c.bin", "/dl/c.bin");
  complete("dave", "d.bin", "/dl/d.bin");
  window_->updateFiles();
  ASSERT_EQ(shown().size(), 4u);
  selectRows({1, rowOf("carol", "Complete")});
  window_->itemClicked(button("eject"));
  EXPECT_TRUE(selectedRowNumbers().empty());
  EXPECT_EQ(peers_->getQueue()->countFiles(), 1);
  // Removing the same completed row again before the refresh is harmless.
  selectRows({rowOf("carol", "Complete")});
  window_->performAction("eject");
  window_->updateFiles();
  EXPECT_EQ(shownUsers(), (std::vector<std::string>{"bob", "dave"}));
  EXPECT_EQ(offeredUsers(), (QStringList{"All", "bob", "dave"}));

  // The Delete key removes too.
  selectRows({0, 1});
  // The key is handled by the table, so it gets the focus before the key press is sent.
  window_->table()->setFocus();
  QTest::keyClick(window_->table(), Qt::Key_Delete);
  window_->updateFiles();
  EXPECT_EQ(shown().size(), 0u);
  EXPECT_EQ(peers_->getQueue()->countFiles(), 0);
}

TEST_F(TransfersWindow, StopPauseResumeAndSkipActOnTheUsersAndTheQueue) {
  // Supplies the hub controller that the window is opened with here, which the other tests leave
  // null.
  Person person("me", 0);
  open(person.hubs.get());
  addLive(kDownloading, "bob", "now.bin", "/dl/now.bin", 10);
  queue("bob", "next.bin");
  queue("carol", "c1.bin");
  window_->updateFiles();
  ASSERT_EQ(shownUsers(), (std::vector<std::string>{"bob", "bob", "carol"}));

  selectRows({rowOf("carol", "Waiting")});
  window_->performAction("pause");
  EXPECT_TRUE(peers_->getQueue()->isPaused("carol"));
  // Pausing keeps the files: bob's and carol's waiting ones are both still queued. The running
  // now.bin is a live row of the test and not part of the queue.
  EXPECT_EQ(peers_->getQueue()->countFiles(), 2);
  window_->updateFiles();
  Source* source = window_->tableSource();
  kovDatum* carol = source->rowAt(2);
  QImage paused = Compositor::overlayImage(imageAt16(namedImage("pausedFile")),
                                           imageAt16(iconForFileName(rowLocalPath(carol))));
  // Here the paused state comes from the real queue through the window, not from a callback set by
  // the test.
  EXPECT_EQ(source->iconFor(carol).toImage(), QPixmap::fromImage(paused).toImage());
  selectRows({rowOf("carol", "Waiting")});
  window_->performAction("play");
  EXPECT_FALSE(peers_->getQueue()->isPaused("carol"));

  // Skip asks for a new connection to the user of the download.
  vxQueue::forgetConnectionAttempts();
  glue_.asked.clear();
  selectRows({0});
  window_->performAction("fastforward");
  EXPECT_EQ(glue_.asked, (std::vector<std::string>{"bob"}));

  // Stop on a download also drops the user's waiting files.
  selectRows({0});
  window_->performAction("stop");
  EXPECT_FALSE(peers_->getQueue()->hasFiles("bob"));
  EXPECT_TRUE(peers_->getQueue()->hasFiles("carol"));
  window_->updateFiles();
  EXPECT_EQ(rowOf("bob", "Waiting"), -1);
}

// A file the peer refused waits, held, with the peer's own words on its
// row; Resume takes it back.
TEST_F(TransfersWindow, ARefusedFileShowsThePeersWordsUntilResumed) {
  Person person("me", 0);
  open(person.hubs.get());
  queue("dave", "d1.bin");
  vxQueue* queued = peers_->getQueue();
  // Takes the file out as a transfer would and puts it back as refused, with the text meant for
  // the user.
  queued->requeueFailed(queued->takeNext("dave"), "Secure connection required!", true);
  window_->updateFiles();
  int row = rowOf("dave", "Secure connection required!");
  ASSERT_GE(row, 0);
  // A held file is still listed but no longer counts as something to fetch, so hasFiles() is false
  // although the row is there.
  EXPECT_FALSE(queued->hasFiles("dave"));
  selectRows({row});
  window_->performAction("play");
  EXPECT_TRUE(queued->hasFiles("dave"));
  window_->updateFiles();
  EXPECT_GE(rowOf("dave", "Waiting"), 0);
}

TEST_F(TransfersWindow, MoveToMovesCompletedFilesAndFollowsThem) {
  open();
  QString from = downloads_ + "song.mp3";
  QString to = dataHome_.path() + "/Music";
  ASSERT_TRUE(QDir().mkpath(to));
  { std::ofstream(from.toStdString()) << "tune"; }
  complete("bob", "song.mp3", from.toLocal8Bit().constData());
  // This file is not created, which makes its move fail in the same batch in which the other one
  // succeeds.
  complete("bob", "gone.mp3", (downloads_ + "gone.mp3").toLocal8Bit().constData());
  window_->updateFiles();
  window_->openPanelDidEnd(QString(), {from});  // cancelled
  EXPECT_TRUE(QFile::exists(from));
  // No move has happened yet, so the chooser starts in the home folder; the cancelled call above
  // must not count as one.
  EXPECT_EQ(moveToStartsIn(rowOf("bob", "Complete")), QDir::homePath());

  window_->openPanelDidEnd(to, {from, downloads_ + "gone.mp3"});
  EXPECT_FALSE(QFile::exists(from));
  EXPECT_TRUE(QFile::exists(to + "/song.mp3"));
  // Newest first: the missing file stays where it was listed.
  int row = rowOf("bob", "Complete");
  EXPECT_EQ(moveToStartsIn(row + 1), to) << "the next Move To starts where the last went";
  EXPECT_EQ(rowLocalPath(window_->tableSource()->rowAt(row)),
            (downloads_ + "gone.mp3").toStdString());
  // The row takes on the new path after the move, which Move To relies on to find the file again.
  EXPECT_EQ(rowLocalPath(window_->tableSource()->rowAt(row + 1)), (to + "/song.mp3").toStdString());
}

TEST_F(TransfersWindow, TheWindowRemembersWhetherItWasOpen) {
  open();
  // open() does not show the window; its visibility comes from the stored preference, unset at
  // this point.
  EXPECT_FALSE(window_->getWindow()->isVisible());
  window_->show();
  EXPECT_TRUE(vxPrefs->getBool(vxSettings::winTransfersVisibleAtLaunch, false));
  window_->getWindow()->resize(700, 333);
  // Closing by hand stores the window as closed and saves its size, in contrast to the close
  // during shutdown below.
  window_->getWindow()->close();
  EXPECT_FALSE(vxPrefs->getBool(vxSettings::winTransfersVisibleAtLaunch, true));
  EXPECT_EQ(savedWindowSize(TranferController::kWindowPrefix), QSize(700, 333));

  // Closed by the shutdown, it opens again at the next launch.
  window_->show();
  shutingDown = true;
  window_->getWindow()->close();
  // The flag is a global, so it is put back before the checks and does not reach later tests.
  shutingDown = false;
  EXPECT_TRUE(vxPrefs->getBool(vxSettings::winTransfersVisibleAtLaunch, false));
  delete window_;
  window_ = nullptr;
  open();
  // The test did not call show() on this second window; the preference alone opened it.
  EXPECT_TRUE(window_->getWindow()->isVisible());
  EXPECT_EQ(window_->getWindow()->size(), QSize(700, 333));
}

// Against a test hub and a sharing vexlin-cli: the window follows a real
// download from the queue to the end, and its buttons reach the transfer.

const std::string kCliBinary = std::string(VEXLIN_BINARY_DIR) + "/vexlin-cli";

// Runs both ends: bob is a child process with a data directory of his own, alice lives in the test
// process with hub sessions, peer manager and window. No snapshot source is set, so the rows come
// from actual transfers.
class TransfersEndToEnd : public HubWindowTest {
 protected:
  void SetUp() override {
    HubWindowTest::SetUp();
    downloads_ = dataHome_.path() + "/downloads/";
    share_ = dataHome_.path() + "/bob/Share/";
    QDir().mkpath(downloads_);
    QDir().mkpath(share_);
    vxPrefs->setString(vxSettings::vxDownloadDirectory, downloads_.toLocal8Bit().constData());
    vxPrefs->setString(vxSettings::vxName, "alice");
    vxQueue::forgetConnectionAttempts();
  }

  void TearDown() override {
    delete window_;
    window_ = nullptr;
    // The timer's callback uses peers_, so it has to stop before the manager is deleted. peers_
    // stays null when startBoth() failed early, and then the timer was not started.
    if (peers_ != nullptr) poll_.stop();
    // The glue forwards to aliceHubs_, so it is taken out before that controller goes.
    setGlue(nullptr);
    aliceHubs_.reset();  // the hub tabs go before the peer manager
    sessions_.reset();
    delete peers_;
    peers_ = nullptr;
    vxQueue::forgetConnectionAttempts();
    if (bob_.isRunning()) {
      bob_.writeStdin("quit\n");
      bob_.closeStdin();
      // Bob gets a chance to leave by himself; he is stopped by force if he has not exited in
      // time.
      if (bob_.waitExit(5000) < 0) bob_.stop();
    }
    HubWindowTest::TearDown();
  }

  void writeShared(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    // Fills the file with a fixed pattern of changing bytes: 3, 10, 17 and so on, wrapping from
    // 255 to 6 at index 37.
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    std::ofstream((share_ + QString::fromStdString(name)).toStdString(), std::ios::binary) << bytes;
  }

  // Sends one command and waits for its answer, so the next command is not sent before this one
  // took effect. False if the write fails or the answer does not come in time.
  bool bobSays(const std::string& command, const std::string& answer) {
    std::string line;
    return bob_.writeStdin(command + "\n") && bob_.waitForLine(answer, line, 20000);
  }

  // Bob shares the folder with an upload cap and logs in; alice's window,
  // hub tab and peer manager follow.
  void startBoth(int uploadCap) {
    std::string hub = startHub({});
    ASSERT_FALSE(hub.empty());
    QString bobHome = dataHome_.path() + "/bob";
    ASSERT_TRUE(bob_.start(
        kCliBinary, {},
        {"XDG_DATA_HOME=" + (bobHome + "/data").toStdString(), "HOME=" + bobHome.toStdString()},
        true));
    std::string line;
    ASSERT_TRUE(bob_.waitForLine("ready", line, 20000));
    ASSERT_TRUE(bobSays("set nick bob", "set nick bob"));
    ASSERT_TRUE(bobSays("set cap " + std::to_string(uploadCap), "set cap"));
    // chopped(1) removes the trailing slash from the path. The folder is shared before bob
    // connects, so his files are there once he is online.
    ASSERT_TRUE(bobSays("share " + share_.chopped(1).toStdString(), "shared Share"));
    ASSERT_TRUE(bobSays("connect " + hub, "loggedin "));

    self_ = std::make_unique<vxUser>("alice");
    self_->setDescription("tester");
    self_->setConnectionType("LAN(T1)");
    self_->setEmail("");
    peers_ = new vxPeerManager(nullptr, queueFile, self_.get());
    sessions_ = std::make_unique<vxHubSessions>(self_.get(), peers_, &loop_);
    aliceHubs_ = std::make_unique<HubController>(&host_, self_.get(), sessions_.get(), &loop_);
    glue_.hubs = aliceHubs_.get();
    setGlue(&glue_);
    // Gives the peer manager its turns. The timer fires only while the event loop runs, so
    // transfers advance inside pumpUntil() and stand still between the calls.
    QObject::connect(&poll_, &QTimer::timeout, [this] { peers_->raiseEvent(); });
    poll_.start(15);
    HubTab* tab = aliceHubs_->connect(typedHubAddress(hub));
    ASSERT_TRUE(pumpUntil([&] { return tab->isConnected() && tab->isOnline("alice"); }));
    // Both nicks have to be on the hub before the test queues a download from bob.
    ASSERT_TRUE(pumpUntil([&] { return tab->isOnline("bob"); }, 10000));
    window_ = new TranferController(aliceHubs_.get(), peers_);
  }

  // Gives the first row with this remote path, or an empty text, which contains none of the
  // strings the tests wait for.
  std::string statusOfRowFor(const char* remote) {
    Source* source = window_->tableSource();
    for (int i = 0; i < source->length(); i++) {
      kovDatum* row = source->rowAt(i);
      if (streqv(rowRemotePath(row), remote))
        return Source::cellText(row, Source::statusColumn).toStdString();
    }
    return "";
  }

  // How many transfers the core's own snapshot lists.
  int liveTransfers() {
    // The list and its rows belong to the caller, so the rows are freed first and then the list.
    kovLinkedList* rows = peers_->transferRows();
    int count = rows->length();
    for (auto* node = rows->firstNode(); node != rows->sentinel(); node = node->next)
      deleteTransferRow(static_cast<kovDatum*>(node->value));
    delete rows;
    return count;
  }

  QString summary() { return child<QLabel>(window_->getWindow(), "txtSummary")->text(); }

  // Picks a row by path and status bit, since the same file can be listed as waiting, running or
  // completed. Gives -1 if there is none.
  int rowFor(const char* remote, int bit) {
    Source* source = window_->tableSource();
    for (int i = 0; i < source->length(); i++) {
      kovDatum* row = source->rowAt(i);
      if (streqv(rowRemotePath(row), remote) && (rowStatus(row) & bit)) return i;
    }
    return -1;
  }

  QString downloads_;
  QString share_;
  ChildProcess bob_;
  std::unique_ptr<vxUser> self_;
  // A raw pointer, because it must be deleted by hand after the hubs and sessions and before
  // self_, which goes with the fixture.
  vxPeerManager* peers_ = nullptr;
  RecordingHost host_;
  QtRunLoop loop_;
  std::unique_ptr<vxHubSessions> sessions_;
  std::unique_ptr<HubController> aliceHubs_;
  RecordingGlue glue_;
  QTimer poll_;
  TranferController* window_ = nullptr;
};

TEST_F(TransfersEndToEnd, FollowsADownloadFromTheQueueToTheEndAndRemovesIt) {
  const size_t size = 300000;
  writeShared("tune.bin", size);
  // The file is three times as large as the cap's number, which makes the transfer last long
  // enough for its running state to be seen.
  ASSERT_NO_FATAL_FAILURE(startBoth(100000));
  window_->show();
  peers_->queueDownload("Share\\tune.bin", "bob", size, nullptr, nullptr, nullptr);

  // Running: a live download row with a time, a percentage and a badge.
  ASSERT_TRUE(pumpUntil(
      [&] { return statusOfRowFor("Share\\tune.bin").find("%)") != std::string::npos; }, 30000));
  int live = rowFor("Share\\tune.bin", kRowStatusDownload);
  ASSERT_GE(live, 0);
  EXPECT_GE(Source::progressStep(window_->tableSource()->rowAt(live)), 0);
  EXPECT_NE(summary().toStdString().find("1 connection consuming"), std::string::npos);

  ASSERT_TRUE(
      pumpUntil([&] { return rowFor("Share\\tune.bin", kRowStatusCompleted) >= 0; }, 30000));
  // Looked up anew, as the row has changed its kind and possibly its place while the loop was
  // pumped.
  int done = rowFor("Share\\tune.bin", kRowStatusCompleted);
  EXPECT_EQ(Source::cellText(window_->tableSource()->rowAt(done), Source::statusColumn),
            "Complete");
  EXPECT_EQ(Source::cellText(window_->tableSource()->rowAt(done), Source::fileColumn), "tune.bin");
  EXPECT_EQ(QFile(downloads_ + "tune.bin").size(), static_cast<qint64>(size));

  window_->table()->selectRow(done);
  window_->performAction("eject");
  ASSERT_TRUE(pumpUntil([&] { return rowFor("Share\\tune.bin", kRowStatusCompleted) < 0; }, 3000));
  // Removing a completed row clears the list entry and leaves the downloaded file on disk.
  EXPECT_TRUE(QFile::exists(downloads_ + "tune.bin"));
}

TEST_F(TransfersEndToEnd, StopEndsARunningDownloadAndDropsTheUsersQueue) {
  // Forty times the cap's number, so the download is still far from its end when it is stopped.
  const size_t size = 2000000;
  writeShared("big.bin", size);
  writeShared("later.bin", 1000);
  ASSERT_NO_FATAL_FAILURE(startBoth(50000));
  peers_->queueDownload("Share\\big.bin", "bob", size, nullptr, nullptr, nullptr);
  peers_->queueDownload("Share\\later.bin", "bob", 1000, nullptr, nullptr, nullptr);
  ASSERT_TRUE(pumpUntil(
      [&] { return statusOfRowFor("Share\\big.bin").find("%)") != std::string::npos; }, 30000));
  window_->table()->selectRow(rowFor("Share\\big.bin", kRowStatusDownload));
  window_->performAction("stop");
  ASSERT_TRUE(pumpUntil([&] { return window_->tableSource()->length() == 0; }, 5000));
  // later.bin was not selected; it leaves the queue because stopping a download drops that user's
  // waiting files too.
  EXPECT_EQ(peers_->getQueue()->countFiles(), 0);
  // Once the core lists the transfer no more, its connection is gone; a
  // refresh after that brings nothing of it back.
  ASSERT_TRUE(pumpUntil([&] { return liveTransfers() == 0; }, 5000));
  window_->updateFiles();
  EXPECT_EQ(window_->tableSource()->length(), 0);
  EXPECT_EQ(summary(), "no connections");
  // Proves that the transfer was cut off and did not simply finish; a file that does not exist has
  // size 0 and passes as well.
  EXPECT_LT(QFile(downloads_ + "big.bin").size(), static_cast<qint64>(size));
}

}  // namespace
