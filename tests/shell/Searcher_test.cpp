// One search window without a network: the result rows it builds from
// "$SR" messages, the free-slot filter, sorting, ping times, the history
// box and file, the context menu and removal, and the routing of results to
// the windows whose last search they match.
#include "Searcher.h"

#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QDir>
#include <QFileDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "LinkedListTableSource.h"
#include "QtTestSupport.h"
#include "searchWindowTestKit.h"
#include "SearchController.h"
#include "SizeField.h"
#include "WinLatinStrings.h"
#include "kovDatum.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "resultComparitor.h"
#include "vxGlue.h"
#include "vxMessage.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxSearchQuery.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"

namespace {

// The hub's name, then its address and port in parentheses. The download tests check that a text
// of this form is taken apart into those two again.
const char kHub[] = "Loop Hub (127.0.0.1:4111)";

// A composed "$SR": nick, path, size ("" for a folder), slots, hub part.
vxMessage* result(const char* nick, const char* path, const char* size,
                  const char* slotText = "2/3", const char* hub = kHub) {
  const char* args[] = {nick, path, size, slotText, hub};
  // The caller owns the message: deliver() deletes it after routing, and the test that builds rows
  // directly deletes it itself.
  return new vxMessage(vxMessage::SearchResult, 5, args);
}

// Gives each test a controller without a peer manager, which the windows treat as passive mode,
// and a table of ping times in place of real measurements. Tests feed results in through deliver()
// and read the rows back through the window's table source.
class SearcherTest : public ShellPrefsTest {
 protected:
  void SetUp() override {
    ShellPrefsTest::SetUp();
    // The lookup answers -1 for a nick that is not in pings, and such a row keeps an empty ping
    // cell. 0 is a real time and is shown, so it cannot stand for unknown.
    controller = new SearchController(nullptr, nullptr, [this](const char* nick) {
      auto known = pings.find(nick);
      return known != pings.end() ? known->second : int64_t{-1};
    });
  }
  void TearDown() override {
    delete controller;
    // Objects given to deleteLater() wait for an event loop. Delivering their deferred deletes
    // here destroys them before the tables and the base fixture's preferences are released.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The extension table behind the kind names is built on first use.
    vxSearchQuery::releaseTables();
    ShellPrefsTest::TearDown();
  }

  // A window whose last search is the text.
  Searcher* searched(const QString& text) {
    // Given a text, the new window searches at once, so lastQuery() is set without a call to
    // userDidSearch().
    Searcher* window = controller->newSearchWindow(text);
    EXPECT_NE(window->lastQuery(), nullptr);
    return window;
  }

  // Routes the message as an arriving one and then frees it, since the controller does not take it
  // over. Whatever a row shows later has to be the row's own copy.
  void deliver(vxMessage* message) {
    controller->mapBackSearchResult(message);
    delete message;
  }

  // Reads one column from the table source in the order the rows are shown, so that the tests can
  // compare arrival order and sorted order directly.
  static std::vector<std::string> column(Searcher* window, int identifier) {
    std::vector<std::string> texts;
    LinkedListTableSource* rows = resultRows(window);
    for (int row = 0; row < rows->rowCount(); row++)
      texts.push_back(rows->getCellForRow(row, identifier));
    return texts;
  }

  // Clears the old selection first, then adds row by row. Select without a clearing flag keeps the
  // rows picked before, which a list such as {0, 2} needs.
  static void selectRows(Searcher* window, std::initializer_list<int> rows) {
    control<QTableView>(window, "tbvResults")->clearSelection();
    for (int row : rows)
      control<QTableView>(window, "tbvResults")
          ->selectionModel()
          ->select(resultRows(window)->index(row, 0),
                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  // Whether the window runs a timer of this interval, repeating or not
  // (timers stopped by the window may linger until deleted later).
  static bool hasRunningTimer(Searcher* window, int intervalMs, bool repeats) {
    // A repeating timer has isSingleShot() false, so with repeats true the two values differ and
    // the timer matches; for a one-shot timer and repeats false they differ the other way round.
    for (QTimer* timer : window->findChildren<QTimer*>())
      if (timer->isActive() && timer->interval() == intervalMs && timer->isSingleShot() != repeats)
        return true;
    return false;
  }

  // Ping time by nick. The controller's callback looks in here at each call, so a test may replace
  // the contents between two updates.
  std::map<std::string, int64_t> pings;
  SearchController* controller = nullptr;
};

TEST_F(SearcherTest, ResultRowsShowTheFieldsOfTheResult) {
  struct Case {
    const char* path;
    const char* size;
    std::vector<std::string> columns;  // 0..7
    int64_t bytes;
  };
  const Case cases[] = {
      {"Share\\Music\\alpha song.MP3",
       "1572864",
       {"alpha song.MP3", "1.50 MB", "2/3", "bob", "Audio", "Share\\Music", "", kHub},
       1572864},
      {"alpha.txt", "10", {"alpha.txt", "10.00 Bytes", "2/3", "bob", "Document", "", "", kHub}, 10},
      {"Share\\alpha", "5", {"alpha", "5.00 Bytes", "2/3", "bob", "???", "Share", "", kHub}, 5},
      {"Share\\alpha.zzz",
       "5",
       {"alpha.zzz", "5.00 Bytes", "2/3", "bob", "???", "Share", "", kHub},
       5},
      {"Share\\alpha pics", "", {"alpha pics", "--", "2/3", "bob", "Folder", "Share", "", kHub}, 0},
  };
  for (const Case& c : cases) {
    vxMessage* message = result("bob", c.path, c.size);
    kovDatum* row = Searcher::newResultRow(message);
    ASSERT_NE(row, nullptr) << c.path;
    // Each case lists eight texts and the loop below indexes them up to columnCount, so a new
    // column needs an entry in every case.
    ASSERT_EQ(row->argc(), Searcher::columnCount);
    for (int i = 0; i < Searcher::columnCount; i++)
      EXPECT_EQ(row->column(i), c.columns[i]) << c.path << " column " << i;
    // The row also carries the exact byte count under "size", which the rounded column text could
    // not give back.
    EXPECT_EQ(row->int64Val("size"), c.bytes) << c.path;
    delete row;
    delete message;
  }
}

// A size has to be a plain number without a sign: "12x" has text after the digits and "-4" a
// minus, so neither adds a row. "12" with the same nick and path does, which shows that the size
// alone decided.
TEST_F(SearcherTest, UnusableResultsAreLoggedAndSkipped) {
  Searcher* window = searched("alpha");
  deliver(result("bob", "Share\\alpha.txt", "12x"));
  deliver(result("bob", "Share\\alpha.txt", "-4"));
  EXPECT_EQ(resultRows(window)->rowCount(), 0);
  // Anything but a search result is never matched against the windows.
  deliver(new vxMessage("$Hello alpha|"));
  EXPECT_EQ(resultRows(window)->rowCount(), 0);
  deliver(result("bob", "Share\\alpha.txt", "12"));
  EXPECT_EQ(resultRows(window)->rowCount(), 1);
}

TEST_F(SearcherTest, FreeSlotsBoxDropsResultsFromFullUsers) {
  // An empty text opens the window without a search, so the box can be checked before the first
  // one starts.
  Searcher* window = controller->newSearchWindow("");
  control<QCheckBox>(window, "chkSlots")->setChecked(true);
  window->setQuery("alpha");
  window->userDidSearch();
  struct Case {
    const char* slotText;
    bool listed;
  };
  // The number before the slash is the free count, so 0/3 means a full user. While the box is
  // checked, "3" without a slash and "1234567/89" are dropped as well.
  const Case cases[] = {
      {"0/3", false}, {"2/3", true}, {"12/20", true}, {"3", false}, {"1234567/89", false},
  };
  for (const Case& c : cases) {
    int before = resultRows(window)->rowCount();
    deliver(result("bob", "Share\\alpha.txt", "10", c.slotText));
    EXPECT_EQ(resultRows(window)->rowCount() - before, c.listed ? 1 : 0) << c.slotText;
  }
  // Unchecked, a full user's result is listed too.
  control<QCheckBox>(window, "chkSlots")->setChecked(false);
  // No new search is made after the box is cleared: its state is read as each result arrives. The
  // three rows are 2/3, 12/20 and this 0/3.
  deliver(result("bob", "Share\\alpha.txt", "10", "0/3"));
  EXPECT_EQ(resultRows(window)->rowCount(), 3);
}

// One result may land in several windows: "alpha song.mp3" matches both the alpha and the song
// window. A window that has not searched has no last query and gets nothing.
TEST_F(SearcherTest, ResultsGoToEveryWindowWhoseLastSearchTheyMatch) {
  Searcher* alpha = searched("alpha");
  Searcher* beta = searched("beta");
  Searcher* both = searched("song");
  Searcher* idle = controller->blankSearchWindow();
  EXPECT_EQ(idle->lastQuery(), nullptr);

  deliver(result("bob", "Share\\alpha song.mp3", "100"));
  deliver(result("bob", "Share\\beta song.mp3", "100"));
  deliver(result("bob", "Share\\gamma.mp3", "100"));
  EXPECT_EQ(column(alpha, 0), std::vector<std::string>({"alpha song.mp3"}));
  EXPECT_EQ(column(beta, 0), std::vector<std::string>({"beta song.mp3"}));
  // Listed in order of arrival.
  EXPECT_EQ(column(both, 0), std::vector<std::string>({"alpha song.mp3", "beta song.mp3"}));
  EXPECT_EQ(resultRows(idle)->rowCount(), 0);
  EXPECT_EQ(control<QLabel>(alpha, "txtStatus")->text(), "1 item");
  EXPECT_EQ(control<QLabel>(both, "txtStatus")->text(), "2 items");

  // A new search in a window empties it and matches the new text only.
  alpha->setQuery("gamma");
  // The search empties the list, as the "0 items" show, and from here on results are matched
  // against gamma, so the alpha song that was listed before is now passed over.
  alpha->userDidSearch();
  EXPECT_EQ(control<QLabel>(alpha, "txtStatus")->text(), "0 items");
  deliver(result("bob", "Share\\alpha song.mp3", "100"));
  deliver(result("bob", "Share\\gamma.mp3", "100"));
  EXPECT_EQ(column(alpha, 0), std::vector<std::string>({"gamma.mp3"}));
}

TEST_F(SearcherTest, QueryFollowsKindAndSizeControls) {
  Searcher* window = controller->blankSearchWindow();
  window->setQuery("alpha beta");
  struct Case {
    int kindIndex;
    int sizeIndex;
    int64_t size;
    int type;
    bool restricted;
    bool maximum;
    int64_t expectedSize;
  };
  // Size index 0 sets no limit, 1 a minimum and 2 a maximum. With index 0 the field is disabled
  // and its number ignored: the 5000 of the first case gives a query size of 0.
  const Case cases[] = {
      {0, 0, 5000, vxSearchQuery::anyKind, false, false, 0},
      {1, 1, 5000, vxSearchQuery::applicationKind, true, false, 5000},
      {2, 2, 700, vxSearchQuery::audioKind, true, true, 700},
      {5, 0, 700, vxSearchQuery::pictureKind, false, false, 0},
      {7, 2, 10, vxSearchQuery::folderKind, true, true, 10},
  };
  for (const Case& c : cases) {
    control<QComboBox>(window, "cmbKind")->setCurrentIndex(c.kindIndex);
    control<QComboBox>(window, "cmbSize")->setCurrentIndex(c.sizeIndex);
    control<SizeField>(window, "txtSize")->setSize(c.size);
    EXPECT_EQ(control<SizeField>(window, "txtSize")->isEnabled(), c.sizeIndex != 0);
    vxSearchQuery* query = window->selectedQuery();
    EXPECT_EQ(query->getType(), c.type) << c.kindIndex;
    EXPECT_EQ(query->isSizeRestricted(), c.restricted);
    EXPECT_EQ(query->isSizeMaximum(), c.maximum);
    EXPECT_EQ(query->getSize(), c.expectedSize);
    // The words are joined by $ in the pattern; the space that was typed does not reach it.
    EXPECT_STREQ(query->getPattern(), "alpha$beta");
    // selectedQuery() builds a new query from the controls and leaves it to the caller to delete,
    // while the one lastQuery() returns stays with the window.
    delete query;
  }
}

// The values are chosen so that sorting the shown texts would give another order: "2.00 MB" comes
// before "900.00 KB" as text, "10/10" before "9/10", and "100" before "20" before "3". The folder
// has no size and counts as 0 bytes, so it comes first.
TEST_F(SearcherTest, SortsSizesByBytesSlotsByFreeCountAndPingsAsNumbers) {
  Searcher* window = searched("alpha");
  deliver(result("bob", "Share\\alpha b.txt", "2097152", "10/10"));  // 2 MB
  deliver(result("carol", "Share\\alpha a.txt", "921600", "9/10"));  // 900 KB
  deliver(result("dave", "Share\\alpha c", "", "0/10"));
  pings = {{"bob", 100}, {"carol", 20}, {"dave", 3}};
  control<QCheckBox>(window, "chkPing")->setChecked(true);
  window->updatePingTimes();

  // The cases are one run of clicks and depend on their order. Size is clicked twice and so ends
  // reversed; slots, ping and name are each newly clicked and start ascending.
  struct Case {
    int column;
    std::vector<std::string> nicks;
  };
  // Each click on a heading sorts; the same heading again reverses.
  const Case cases[] = {
      {Searcher::sizeColumn, {"dave", "carol", "bob"}},
      {Searcher::sizeColumn, {"bob", "carol", "dave"}},
      {Searcher::slotsColumn, {"dave", "carol", "bob"}},
      {Searcher::pingColumn, {"dave", "carol", "bob"}},
      {Searcher::nameColumn, {"carol", "bob", "dave"}},
  };
  QHeaderView* header = control<QTableView>(window, "tbvResults")->horizontalHeader();
  for (const Case& c : cases) {
    // sectionViewportPosition() gives the left edge of the column in the coordinates of the
    // header's viewport, which is the widget that takes the mouse events; 5 pixels further lies
    // inside the heading.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(c.column) + 5, header->height() / 2));
    EXPECT_EQ(column(window, Searcher::nickColumn), c.nicks) << "column " << c.column;
  }
}

TEST_F(SearcherTest, PingTimesFillInOnlyWhileTheBoxIsCheckedAndForTwelveUpdates) {
  Searcher* window = searched("alpha");
  EXPECT_TRUE(hasRunningTimer(window, 4000, true)) << "a ping update every 4 s";
  deliver(result("bob", "Share\\alpha.txt", "10"));
  deliver(result("carol", "Share\\alpha.txt", "10"));
  pings = {{"bob", 42}};

  control<QCheckBox>(window, "chkPing")->setChecked(false);
  window->updatePingTimes();
  EXPECT_EQ(column(window, Searcher::pingColumn), std::vector<std::string>({"", ""}));

  control<QCheckBox>(window, "chkPing")->setChecked(true);
  // Called directly in place of the 4 s timer, so the test does not have to wait for real updates.
  window->updatePingTimes();
  EXPECT_EQ(column(window, Searcher::pingColumn), std::vector<std::string>({"42", ""}));
  // A time already shown stays; one that becomes known is added.
  pings = {{"bob", 7}, {"carol", 0}};
  window->updatePingTimes();
  EXPECT_EQ(column(window, Searcher::pingColumn), std::vector<std::string>({"42", "0"}));

  // Three updates so far; the twelfth is the last.
  for (int update = 4; update <= 11; update++) window->updatePingTimes();
  EXPECT_TRUE(hasRunningTimer(window, 4000, true));
  window->updatePingTimes();
  EXPECT_FALSE(hasRunningTimer(window, 4000, true));
}

TEST_F(SearcherTest, PingBoxIsOffInPassiveModeAndChecksAreSavedOnSearch) {
  // Both boxes are stored as checked before the window opens. Passive mode overrides the ping box
  // alone, while the slots box comes up as it was stored.
  vxPrefs->setBool(vxSettings::chkPing, true);
  vxPrefs->setBool(vxSettings::chkSlots, true);
  Searcher* window = controller->blankSearchWindow();
  // No listening peer manager: passive.
  EXPECT_FALSE(control<QCheckBox>(window, "chkPing")->isEnabled());
  EXPECT_FALSE(control<QCheckBox>(window, "chkPing")->isChecked());
  EXPECT_TRUE(control<QCheckBox>(window, "chkSlots")->isChecked());

  control<QCheckBox>(window, "chkSlots")->setChecked(false);
  window->userDidSearch();  // empty: only the boxes are saved
  EXPECT_EQ(window->lastQuery(), nullptr);
  EXPECT_FALSE(control<QProgressBar>(window, "stsSearching")->isVisible());
  // The default passed here is true, so false can only come from a value that the search has
  // stored.
  EXPECT_FALSE(vxPrefs->getBool(vxSettings::chkPing, true));
  EXPECT_FALSE(vxPrefs->getBool(vxSettings::chkSlots, true));
  // A text of blanks counts as empty and starts no search.
  window->setQuery("   ");
  window->userDidSearch();
  EXPECT_EQ(window->lastQuery(), nullptr);
}

// The search button stays disabled while the spinner runs. The end of the animation does not end
// the search: the last query stays in force, which is why a result after stopAnimation() still
// gets a row.
TEST_F(SearcherTest, SearchRunsTheSpinnerUntilTheAnimationEnds) {
  Searcher* window = searched("alpha");
  EXPECT_TRUE(control<QProgressBar>(window, "stsSearching")->isVisible());
  EXPECT_FALSE(control<QPushButton>(window, "cmdSearch")->isEnabled());
  EXPECT_TRUE(hasRunningTimer(window, 22000, false)) << "the spinner runs for 22 s";
  // Called by hand instead of waiting 22 s; it has to stop the timer as well, or the timer would
  // end a later search's animation early.
  window->stopAnimation();
  EXPECT_FALSE(hasRunningTimer(window, 22000, false));
  EXPECT_FALSE(control<QProgressBar>(window, "stsSearching")->isVisible());
  EXPECT_TRUE(control<QPushButton>(window, "cmdSearch")->isEnabled());
  // Late results are still listed.
  deliver(result("bob", "Share\\alpha.txt", "10"));
  EXPECT_EQ(resultRows(window)->rowCount(), 1);
}

TEST_F(SearcherTest, HistoryKeepsEachTextOnceNewestOnTopAndInTheFile) {
  Searcher* first = searched("alpha");
  Searcher* second = controller->blankSearchWindow();
  second->setQuery("beta");
  second->userDidSearch();
  // The edit field of the second window now holds "beta typing", a text that was not searched. The
  // search in the first window changes the list of this box too and must not overwrite it.
  QTest::keyClicks(control<QComboBox>(second, "cmbMatch")->lineEdit(), " typing");
  first->setQuery("alpha");
  first->userDidSearch();

  for (Searcher* window : {first, second}) {
    QComboBox* box = control<QComboBox>(window, "cmbMatch");
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), "alpha");
    EXPECT_EQ(box->itemText(1), "beta");
  }
  // What is being typed is left alone.
  EXPECT_EQ(control<QComboBox>(second, "cmbMatch")->currentText(), "beta typing");

  // The file gets one entry for each search, repeats included, in the order they were made.
  // Showing a text once is left to the box.
  EXPECT_EQ(SearchController::readHistory(), QStringList({"alpha", "beta", "alpha"}));
  struct stat info;
  ASSERT_EQ(stat(QFile::encodeName(SearchController::historyPath()).constData(), &info), 0);
  // Only the owner may read or write the history.
  EXPECT_EQ(info.st_mode & 0777, 0600);

  // A new window reads the file: each text once, oldest first.
  SearchController::appendToHistory(QString::fromUtf8("gamma \u00e9\u4e00"));
  Searcher* third = controller->blankSearchWindow();
  QStringList shown;
  for (int i = 0; i < control<QComboBox>(third, "cmbMatch")->count(); i++)
    shown << control<QComboBox>(third, "cmbMatch")->itemText(i);
  // Read from the file, a repeated text keeps its first place: alpha, beta, alpha, gamma becomes
  // alpha, beta, gamma. The é survives the file while U+4E00 comes back as a question mark, so the
  // file's character set has the first and not the second.
  EXPECT_EQ(shown, QStringList({"alpha", "beta", QString::fromUtf8("gamma \u00e9?")}));
}

TEST_F(SearcherTest, HistoryFileKeepsTheLatestSearchesOneLineEach) {
  for (int i = 0; i < SearchController::kHistoryLimit + 5; i++)
    ASSERT_TRUE(SearchController::appendToHistory(QString("search %1").arg(i)));
  ASSERT_TRUE(SearchController::appendToHistory("two\nlines"));
  QStringList lines = SearchController::readHistory();
  ASSERT_EQ(lines.size(), SearchController::kHistoryLimit);
  // With this loop and the two-line text, kHistoryLimit + 6 entries were written. The six oldest,
  // 0 to 5, are gone, which leaves "search 6" first. The line break became a space, as it would
  // otherwise read back as two searches.
  EXPECT_EQ(lines.first(), "search 6");
  EXPECT_EQ(lines.last(), "two lines");
}

TEST_F(SearcherTest, ContextMenuNeedsASelectionAndRemoveDropsTheSelectedRows) {
  Searcher* window = searched("alpha");
  for (const char* nick : {"a", "b", "c", "d"}) deliver(result(nick, "Share\\alpha.txt", "10"));
  QList<QAction*> items = control<QMenu>(window, "mnuResultsContext")->actions();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0]->text(), "Browse");
  EXPECT_EQ(items[1]->text(), "Download");
  EXPECT_EQ(items[2]->text(), "Download To\u2026");
  EXPECT_EQ(items[3]->text(), "Remove");
  for (QAction* item : items) EXPECT_FALSE(window->validateMenuItem(item));
  QAction stranger("Other");
  selectRows(window, {1});
  for (QAction* item : items) EXPECT_TRUE(window->validateMenuItem(item));
  // An action that is not one of the menu's own stays disabled even with a row selected.
  EXPECT_FALSE(window->validateMenuItem(&stranger));

  items[3]->trigger();
  EXPECT_EQ(column(window, Searcher::nickColumn), std::vector<std::string>({"a", "c", "d"}));
  // The numbers refer to the rows left after the first removal, a, c and d, so this picks a and d.
  selectRows(window, {0, 2});
  control<QTableView>(window, "tbvResults")->setFocus();
  QTest::keyClick(control<QTableView>(window, "tbvResults"), Qt::Key_Delete);
  EXPECT_EQ(column(window, Searcher::nickColumn), std::vector<std::string>({"c"}));
  EXPECT_EQ(control<QLabel>(window, "txtStatus")->text(), "1 item");
}

TEST_F(SearcherTest, HubPopUpListsAllHubsFirst) {
  Searcher* window = controller->blankSearchWindow();
  ASSERT_EQ(control<QComboBox>(window, "cmbHubs")->count(), 1);
  EXPECT_EQ(control<QComboBox>(window, "cmbHubs")->itemText(0), "All Hubs");
  QStringList kinds;
  for (int i = 0; i < control<QComboBox>(window, "cmbKind")->count(); i++)
    kinds << QString::number(Searcher::typeForKindIndex(i));
  // The box lists the kinds in another order than their type numbers: position 1 is type 5. A
  // position therefore has to go through typeForKindIndex() and cannot be used as a type.
  EXPECT_EQ(kinds, QStringList({"1", "5", "2", "3", "4", "6", "7", "8"}));
}

TEST_F(SearcherTest, ClosingAWindowReleasesItAndSavesItsFrame) {
  Searcher* window = searched("alpha");
  deliver(result("bob", "Share\\alpha.txt", "10"));
  window->getWindow()->resize(700, 420);
  window->getWindow()->close();
  // Carries out the deletions the close has left pending. The window pointer must not be used
  // after this line.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(controller->searchWindows().isEmpty());
  EXPECT_EQ(controller->getWindow(), nullptr);
  EXPECT_EQ(savedWindowSize("winSearch"), QSize(700, 420));
  // The next window opens at the saved size.
  EXPECT_EQ(controller->blankSearchWindow()->getWindow()->size(), QSize(700, 420));
  // Nothing is left to receive results.
  deliver(result("bob", "Share\\alpha.txt", "10"));
}

// Downloads go to the peer manager's queue under the path the uploader
// shares, preferring the result's hub.
class SearcherDownloadTest : public SearcherTest, public vxGlue {
 protected:
  void SetUp() override {
    SearcherTest::SetUp();
    // Stored before the peer manager is built, so that it finds passive mode from the start.
    vxPrefs->setBool(vxSettings::ActiveMode, false);
    self = new vxUser("me");
    peers = new vxPeerManager(new kovHashTable(8), queueFile, self);
    // The base SetUp made a controller without a peer manager; it is replaced by one that can
    // queue downloads. The new one gets no ping lookup.
    delete controller;
    controller = new SearchController(nullptr, peers, nullptr);
    // The fixture is the glue itself, so a request for a connection ends in requests below instead
    // of on a network.
    setGlue(this);
  }
  void TearDown() override {
    // The glue goes first, so that nothing called during the teardown reaches this fixture. Then
    // the controller goes before the peer manager its windows use, and that before the user it was
    // built with. The controller pointer is cleared because the base TearDown deletes it again,
    // which does nothing on null.
    setGlue(nullptr);
    delete controller;
    controller = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete peers;
    delete self;
    vxQueue::forgetConnectionAttempts();
    SearcherTest::TearDown();
  }
  // Keeps the request as "nick|hub|address". A null name or address is written as "(null)", since
  // a std::string cannot be built from a null pointer.
  void requestConnectionTo(const char* nick, const char* hubName, const char* hubAddress) override {
    requests.push_back(std::string(nick) + "|" + (hubName ? hubName : "(null)") + "|" +
                       (hubAddress ? hubAddress : "(null)"));
  }
  void openFileBrowser(kovTree*, const char*) override {}

  // Takes the next file of the nick off the queue and gives "path size", or an empty text if there
  // is none. The text is built before finish(), after which the file is not touched again.
  std::string takeQueued(const char* nick) {
    if (!peers->getQueue()->hasFiles(nick)) return "";
    vxQueuedFile* file = peers->getQueue()->takeNext(nick);
    std::string text = std::string(file->getRemotePath()) + " " + std::to_string(file->getSize());
    peers->getQueue()->finish(file);
    return text;
  }

  vxUser* self = nullptr;
  vxPeerManager* peers = nullptr;
  std::vector<std::string> requests;
};

TEST_F(SearcherDownloadTest, DownloadToQueuesIntoTheChosenFolder) {
  Searcher* window = searched("alpha");
  deliver(result("bob", "Share\\Music\\alpha song.mp3", "150000"));
  selectRows(window, {0});
  QString folder = QString::fromUtf8(supportDir) + "picked";
  ASSERT_TRUE(QDir().mkpath(folder));
  control<QAction>(window, "mnuDownloadTo")->trigger();
  QFileDialog* chooser = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    for (QFileDialog* each : window->getWindow()->findChildren<QFileDialog*>())
      if (each->isVisible()) chooser = each;
    return chooser != nullptr;
  }));
  // "fileNameEdit" is the object name Qt's own file dialog gives its name field, so this works
  // with that dialog and not with a native one.
  child<QLineEdit>(chooser, "fileNameEdit")->setText(folder);
  // accept() is protected in QFileDialog but public in QDialog. The call through the base class
  // compiles and, being virtual, still runs the file dialog's version.
  static_cast<QDialog*>(chooser)->accept();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(peers->getQueue()->hasFiles("bob"));
  vxQueuedFile* file = peers->getQueue()->takeNext("bob");
  // The local path takes just the file's own name; the uploader's folders Share and Music are not
  // made again under the chosen one.
  EXPECT_EQ(QString::fromUtf8(file->getLocalPath()), folder + "/alpha song.mp3");
  peers->getQueue()->finish(file);
}

TEST_F(SearcherDownloadTest, DoubleClickQueuesTheSharedPathAndAsksTheResultsHub) {
  Searcher* window = searched("alpha");
  // The hub's name has parentheses of its own, so the address is in the last pair: "My (Big) Hub"
  // and the address after it must come out separately.
  deliver(result("bob", "Share\\Music\\alpha song.mp3", "150000", "1/2",
                 "My (Big) Hub (127.0.0.1:4111)"));
  deliver(result("carol", "alpha.txt", "20", "1/2", "odd hub part"));
  selectRows(window, {0});
  QTableView* table = control<QTableView>(window, "tbvResults");
  // The cell's rectangle is asked for below and is dependable only after the window has been shown
  // and laid out.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window->getWindow()));
  QRect cell = table->visualRect(resultRows(window)->index(0, 0));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(takeQueued("bob"), "Share\\Music\\alpha song.mp3 150000");
  // One request in all: the single click asks for nothing and the double click asks once.
  EXPECT_EQ(requests, std::vector<std::string>({"bob|My (Big) Hub|127.0.0.1:4111"}));

  // A result without a folder is asked for by its name alone; a hub part
  // that names no address prefers no hub.
  selectRows(window, {1});
  window->downloadSelectedResults();
  EXPECT_EQ(takeQueued("carol"), "alpha.txt 20");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], "carol|(null)|(null)");
}

}  // namespace
