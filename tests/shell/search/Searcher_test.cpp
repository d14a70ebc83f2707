// One search window without a network: the result rows it builds from
// "$SR" messages, the free-slot filter, sorting, ping times, the history
// box and file, the context menu and removal, the routing of results to
// the windows and tabs whose search they match, and the tabs of earlier
// searches.
#include "Searcher.h"

#include <sys/stat.h>

#include <memory>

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
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "Compositor.h"
#include "QtTestSupport.h"
#include "ShellGlobals.h"
#include "searchWindowTestKit.h"
#include "SearchController.h"
#include "SearchResultSource.h"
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
#include "vxSearchResult.h"
#include "vxSearchResults.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxSearchQuery.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"

namespace {

// The hub part of a reply in its unhashed form, the hub's name and then its address in brackets.
// The row test expects this same text back in the hub column.
const char kHub[] = "Loop Hub (127.0.0.1:4111)";

// A composed "$SR": nick, path, size ("" for a folder), slots, hub part.
vxMessage* result(const char* nick, const char* path, const char* size,
                  const char* slotText = "2/3", const char* hub = kHub) {
  // The order here is the order of the reply's fields, and the count of 5 passed below has to
  // match this array. The caller owns the message: most tests hand it to deliver(), which deletes
  // it, and the row test deletes its own.
  const char* args[] = {nick, path, size, slotText, hub};
  return new vxMessage(vxMessage::SearchResult, 5, args);
}

// Runs a real SearchController and real windows with no hubs and no peer manager. Tests put
// replies in through deliver() and read the model, the labels and the tabs back, so the tests need
// no socket.
class SearcherTest : public ShellPrefsTest {
 protected:
  void SetUp() override {
    ShellPrefsTest::SetUp();
    // The map is looked up at the time of each call, so a test can replace pings after the window
    // is open and the next update sees the new times. A nick that is not in the map answers -1,
    // which the window takes as not known and leaves blank.
    controller = new SearchController(nullptr, nullptr, [this](const char* nick) {
      auto known = pings.find(nick);
      return known != pings.end() ? known->second : int64_t{-1};
    });
  }
  void TearDown() override {
    delete controller;
    // Objects given up with deleteLater() die only when their deferred delete event is handled,
    // and no event loop runs here. Sending those events now destroys them before the tables and
    // the base fixture's preferences go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The extension table behind the kind names is built on first use.
    vxSearchQuery::releaseTables();
    ShellPrefsTest::TearDown();
  }

  // A window whose last search is the text.
  Searcher* searched(const QString& text) {
    // newSearchWindow() with a text opens the window and searches at once, which is why a last
    // query must exist right away.
    Searcher* window = controller->newSearchWindow(text);
    EXPECT_NE(window->lastQuery(), nullptr);
    return window;
  }

  // As a hub connection or the UDP listener hands it on: read once, to
  // every search under way.
  void deliver(vxMessage* message) {
    // Takes over the message: it is deleted whether or not it could be read. A message that read()
    // refuses never reaches the windows, which is how the tests of bad sizes see no row.
    vxSearchResult read;
    if (vxSearchResult::read(message, &read)) vxSearchResults::deliver(read);
    delete message;
  }

  // Reads the top rows of the shown tab through getCellForRow(), which gives the values of a
  // group's first source. A group of amy and zed therefore reads "amy" here, while shown() reads
  // "2 users" for the same row.
  static std::vector<std::string> column(Searcher* window, int identifier) {
    std::vector<std::string> texts;
    SearchResultSource* rows = resultRows(window);
    for (int row = 0; row < rows->rowCount(); row++)
      texts.push_back(rows->getCellForRow(row, identifier));
    return texts;
  }

  static void selectRows(Searcher* window, std::initializer_list<int> rows) {
    // The old selection is dropped first because the Select flag below adds to what is there.
    // Without this a second call would act on the rows of both calls.
    window->resultsView()->clearSelection();
    for (int row : rows)
      window->resultsView()->selectionModel()->select(
          resultRows(window)->index(row, 0),
          QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  // Whether the window runs a timer of this interval, repeating or not
  // (timers stopped by the window may linger until deleted later).
  static bool hasRunningTimer(Searcher* window, int intervalMs, bool repeats) {
    for (QTimer* timer : window->findChildren<QTimer*>())
      if (timer->isActive() && timer->interval() == intervalMs && timer->isSingleShot() != repeats)
        return true;
    return false;
  }

  // Searches again in the window, as the button does once it is enabled.
  static void searchAgain(Searcher* window, const QString& text) {
    // Ends the spinner, which enables the search button again. userDidSearch() called directly
    // does not depend on that, as other tests here show, but the window is then in the state in
    // which a user could have searched.
    window->stopAnimation();
    window->setQuery(text);
    window->userDidSearch();
  }

  // Takes the rows of a tab instead of the window, so that a tab in the background can be checked
  // without bringing it to the front.
  static std::vector<std::string> namesIn(SearchResultSource* rows) {
    std::vector<std::string> names;
    for (int row = 0; row < rows->rowCount(); row++)
      names.push_back(rows->getCellForRow(row, Searcher::nameColumn));
    return names;
  }

  // Gives the tab labels from left to right, which is oldest search first.
  static QStringList tabTexts(Searcher* window) {
    QStringList texts;
    for (int i = 0; i < window->resultTabs()->count(); i++)
      texts.append(window->resultTabs()->tabText(i));
    return texts;
  }

  // The round trip known for each nick. A time of 0 counts as known and is shown as "0"; a nick
  // without an entry has no time.
  std::map<std::string, int64_t> pings;
  SearchController* controller = nullptr;
};

TEST_F(SearcherTest, ResultRowsShowTheFieldsOfTheResult) {
  struct Case {
    const char* path;
    const char* size;
    // In order: name, size, slots, nick, kind, folder, ping and hub part.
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
    vxSearchResult read;
    ASSERT_TRUE(vxSearchResult::parse(message, &read)) << c.path;
    kovDatum* row = Searcher::newResultRow(read);
    // The row must have its full width before the loop reads columns by index, so a wrong width
    // ends the test here.
    ASSERT_EQ(row->argc(), Searcher::rowColumnCount);
    for (int i = 0; i < Searcher::columnCount; i++)
      EXPECT_EQ(row->column(i), c.columns[i]) << c.path << " column " << i;
    // The hash lies outside the shown columns that the loop covers. It is an empty string, not
    // null, for a result whose hub part carries no hash.
    EXPECT_STREQ(row->column(Searcher::hashColumn), "") << c.path;
    // The bytes are kept beside the formatted text, because "1.50 MB" could not be sorted exactly.
    EXPECT_EQ(row->int64Val("size"), c.bytes) << c.path;
    // newResultRow() hands the row to its caller. Here no window takes it, so the test deletes it.
    delete row;
    delete message;
  }
}

TEST_F(SearcherTest, UnusableResultsAreLoggedAndSkipped) {
  Searcher* window = searched("alpha");
  // A size has to be a whole number of zero or more: trailing letters and a minus sign each make
  // the result unusable, although its name matches the search.
  deliver(result("bob", "Share\\alpha.txt", "12x"));
  deliver(result("bob", "Share\\alpha.txt", "-4"));
  EXPECT_EQ(resultRows(window)->rowCount(), 0);
  // Anything but a search result is never matched against the windows.
  deliver(new vxMessage("$Hello alpha|"));
  EXPECT_EQ(resultRows(window)->rowCount(), 0);
  // The same file with a proper size is listed. This shows that the zero counts above came from
  // the sizes and the message kind, not from a window that receives nothing.
  deliver(result("bob", "Share\\alpha.txt", "12"));
  EXPECT_EQ(resultRows(window)->rowCount(), 1);
}

// Anyone can answer a search: a window keeps the first 10,000 results of
// its search, and the next search starts counting again.
TEST_F(SearcherTest, AWindowKeepsAtMostTenThousandResultsPerSearch) {
  Searcher* window = searched("alpha");
  // Each result has a size of its own. With equal names and sizes they would be taken as one file
  // and the row count would say nothing about the limit. Of the 10005 sent, the last 5 are
  // dropped.
  for (int i = 0; i < 10000 + 5; i++)
    deliver(result("bob", "Share\\alpha.txt", std::to_string(i).c_str()));
  EXPECT_EQ(window->results()->rowCount(), 10000);
  // Searching the same text again opens a fresh tab, and results() then means that tab, so the
  // count of 1 belongs to the new search alone.
  window->userDidSearch();
  deliver(result("bob", "Share\\alpha.txt", "12"));
  EXPECT_EQ(window->results()->rowCount(), 1);
}

TEST_F(SearcherTest, FreeSlotsBoxDropsResultsFromFullUsers) {
  // An empty text opens the window without searching, which leaves time to check the box before
  // the first search.
  Searcher* window = controller->newSearchWindow("");
  control<QCheckBox>(window, "chkSlots")->setChecked(true);
  window->setQuery("alpha");
  window->userDidSearch();
  struct Case {
    const char* slotText;
    bool listed;
  };
  // The number before the slash is the free count: 0 of 3 is dropped, 2 of 3 is kept. With the box
  // checked, text without a slash is dropped too, and so is the seven digit count.
  const Case cases[] = {
      {"0/3", false}, {"2/3", true}, {"12/20", true}, {"3", false}, {"1234567/89", false},
  };
  for (const Case& c : cases) {
    // The count before the delivery serves twice, as the base for the comparison and to make the
    // size unique. The sizes run 10, 10, 11, 12, 12: a number is used again only when the result
    // that had it was not listed.
    int before = resultRows(window)->rowCount();
    // Sizes differ, so that no result is another source of an earlier one.
    deliver(result("bob", "Share\\alpha.txt", std::to_string(10 + before).c_str(), c.slotText));
    EXPECT_EQ(resultRows(window)->rowCount() - before, c.listed ? 1 : 0) << c.slotText;
  }
  // Unchecked, a full user's result is listed too.
  control<QCheckBox>(window, "chkSlots")->setChecked(false);
  // No new search is needed, as the box is looked at when a result arrives. The two rows listed
  // above and this one make 3.
  deliver(result("bob", "Share\\alpha.txt", "99", "0/3"));
  EXPECT_EQ(resultRows(window)->rowCount(), 3);
}

TEST_F(SearcherTest, ResultsGoToEveryWindowWhoseLastSearchTheyMatch) {
  Searcher* alpha = searched("alpha");
  Searcher* beta = searched("beta");
  Searcher* both = searched("song");
  // A window that has not searched has no last query, so no reply can match it.
  Searcher* idle = controller->blankSearchWindow();
  EXPECT_EQ(idle->lastQuery(), nullptr);

  // The first two replies each match two windows, their own word and "song". The third matches
  // none of the searches and is dropped.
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

  // A new search in a window shows a tab of its own, for the new text only.
  alpha->setQuery("gamma");
  // The window's earlier search for "alpha" lives on in its first tab. column() and the status
  // line follow the tab shown, so the "alpha song" reply sent next must not appear in them.
  alpha->userDidSearch();
  EXPECT_EQ(control<QLabel>(alpha, "txtStatus")->text(), "0 items");
  deliver(result("bob", "Share\\alpha song.mp3", "100"));
  deliver(result("bob", "Share\\gamma.mp3", "100"));
  EXPECT_EQ(column(alpha, 0), std::vector<std::string>({"gamma.mp3"}));
}

// Each search has its tab, the newest shown; a reply still goes to the
// search it answers, sorted and grouped as that tab's rows are, and the
// status line counts the tab shown.
TEST_F(SearcherTest, SearchingAgainKeepsThePreviousResultsInTheirOwnTab) {
  Searcher* window = searched("alpha");
  QTabWidget* tabs = window->resultTabs();
  EXPECT_EQ(tabTexts(window), QStringList({"alpha"}));
  EXPECT_FALSE(tabs->tabBar()->isVisibleTo(window->getWindow())) << "one search needs no bar";
  deliver(result("bob", "Share\\alpha b.mp3", "300"));
  deliver(result("bob", "Share\\alpha a.mp3", "100"));
  // Sorts the first tab by size before the second search begins. The order belongs to the tab, so
  // it must still hold for replies that arrive once the tab is in the background.
  window->results()->sortByColumn(Searcher::sizeColumn);

  searchAgain(window, "beta");
  EXPECT_EQ(tabTexts(window), QStringList({"alpha", "beta"}));
  EXPECT_TRUE(tabs->tabBar()->isVisibleTo(window->getWindow()));
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_STREQ(window->lastQuery()->getPattern(), "beta");
  // The larger file comes first on purpose: this tab was never sorted, so it must keep the order
  // of arrival, 900 before 1, and not take over the size order of the first tab.
  deliver(result("carol", "beta z.mp3", "900"));
  deliver(result("carol", "beta y.mp3", "1"));
  // A late answer to the first search, of a size between the two.
  deliver(result("dave", "alpha c.mp3", "200"));
  // Same name and size as the file dave did not send, "alpha a.mp3" of 100 bytes. Without hashes
  // that makes it a second source of that row, even from another folder, and not a fourth row.
  deliver(result("erin", "Copies\\alpha a.mp3", "100"));
  EXPECT_EQ(namesIn(window->resultsAt(1)), std::vector<std::string>({"beta z.mp3", "beta y.mp3"}));
  // The late file of 200 bytes lands between 100 and 300, not at the end.
  EXPECT_EQ(namesIn(window->resultsAt(0)),
            std::vector<std::string>({"alpha a.mp3", "alpha c.mp3", "alpha b.mp3"}));
  SearchResultSource* first = window->resultsAt(0);
  // Row 0 after the sort is "alpha a.mp3". The list of sources is null for a row that is no group,
  // hence the check before its length is read.
  kovLinkedList* sources = first->sourcesOf(static_cast<kovDatum*>(first->getLinkedList()->get(0)));
  ASSERT_NE(sources, nullptr);
  EXPECT_EQ(sources->length(), 2) << "grouped in its own tab";
  EXPECT_EQ(control<QLabel>(window, "txtStatus")->text(), "2 items");
  tabs->setCurrentIndex(0);
  EXPECT_EQ(window->results(), window->resultsAt(0));
  // Four results reached this tab but it counts 3 items, because the status line counts files and
  // not their sources.
  EXPECT_EQ(control<QLabel>(window, "txtStatus")->text(), "3 items");

  // The same text again is a search of its own.
  searchAgain(window, "alpha");
  EXPECT_EQ(tabTexts(window), QStringList({"alpha", "beta", "alpha"}));
  EXPECT_EQ(window->results()->rowCount(), 0);
  // A long text is elided in the label and whole in the tooltip.
  QString longText = QString("holiday ").repeated(12).trimmed();
  // Twelve times "holiday " without the last space is 95 characters, too long for a label. The
  // label must end in the ellipsis character U+2026.
  searchAgain(window, longText);
  EXPECT_NE(tabs->tabText(3), longText);
  EXPECT_TRUE(tabs->tabText(3).endsWith(QChar(0x2026))) << tabs->tabText(3).toStdString();
  EXPECT_EQ(tabs->tabToolTip(3), longText);
}

// A tab closes by its button or Ctrl+W, and with it its search: its
// replies go nowhere. The last one leaves an empty tab; the twenty-first
// search closes the oldest.
TEST_F(SearcherTest, TabsCloseByButtonAndCtrlWAndKeepTheTwentyNewest) {
  Searcher* window = searched("alpha");
  searchAgain(window, "beta");
  searchAgain(window, "gamma");
  QTabWidget* tabs = window->resultTabs();
  tabs->setCurrentIndex(1);
  // The close button is a child widget of the tab bar, placed at the right side of its tab. Tab 1
  // is "beta".
  QWidget* close = tabs->tabBar()->tabButton(1, QTabBar::RightSide);
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(tabTexts(window), QStringList({"alpha", "gamma"}));
  // Would have matched only the closed search. Both remaining tabs must stay empty, which shows
  // that closing a tab also ends the matching for it.
  deliver(result("b", "beta.txt", "1"));
  for (int tab = 0; tab < 2; tab++) EXPECT_EQ(window->resultsAt(tab)->rowCount(), 0) << tab;

  // The window has to be on screen before focus and key presses are put to its table.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window->getWindow()));
  window->resultsView()->setFocus();
  tabs->setCurrentIndex(0);
  QTest::keyClick(window->resultsView(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(tabTexts(window), QStringList({"gamma"}));
  // Closes the last tab. The window keeps one tab with the blank title and no query instead of
  // having none, so the controls always have rows to refer to.
  window->closeResultsTab(0);
  EXPECT_EQ(tabTexts(window), QStringList({Searcher::kBlankTabTitle}));
  EXPECT_EQ(window->lastQuery(), nullptr);
  EXPECT_EQ(control<QLabel>(window, "txtStatus")->text(), "0 items");
  // The next search takes the empty tab.
  searchAgain(window, "delta");
  EXPECT_EQ(tabTexts(window), QStringList({"delta"}));

  // Together with "delta" this makes one search more than kMaxTabs, so "delta" is closed and "s1"
  // becomes the first tab. The newest search ends up last and shown.
  for (int i = 1; i <= Searcher::kMaxTabs; i++) searchAgain(window, QString("s%1").arg(i));
  EXPECT_EQ(tabs->count(), Searcher::kMaxTabs);
  EXPECT_EQ(tabs->tabText(0), "s1");
  EXPECT_EQ(tabs->tabText(Searcher::kMaxTabs - 1), QString("s%1").arg(Searcher::kMaxTabs));
  EXPECT_EQ(tabs->currentIndex(), Searcher::kMaxTabs - 1);
}

TEST_F(SearcherTest, QueryFollowsKindAndSizeControls) {
  Searcher* window = controller->blankSearchWindow();
  window->setQuery("alpha beta");
  struct Case {
    int kindIndex;
    // 0 sets no limit, 1 makes the size a minimum and 2 makes it a maximum.
    int sizeIndex;
    int64_t size;
    int type;
    bool restricted;
    bool maximum;
    int64_t expectedSize;
  };
  // The size field is filled in each case, but with size index 0 its value must not reach the
  // query: 5000 typed gives a size of 0 and no restriction. Kind indexes are positions in the box
  // and not the type numbers.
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
    // Each call builds a new query that the caller deletes.
    vxSearchQuery* query = window->selectedQuery();
    EXPECT_EQ(query->getType(), c.type) << c.kindIndex;
    EXPECT_EQ(query->isSizeRestricted(), c.restricted);
    EXPECT_EQ(query->isSizeMaximum(), c.maximum);
    EXPECT_EQ(query->getSize(), c.expectedSize);
    // The words are joined with "$" in place of the space, the form in which a search pattern
    // travels in this protocol.
    EXPECT_STREQ(query->getPattern(), "alpha$beta");
    delete query;
  }
}

TEST_F(SearcherTest, SortsSizesByBytesSlotsByFreeCountAndPingsAsNumbers) {
  Searcher* window = searched("alpha");
  // The values are chosen so that sorting by text would give another order. As text "2.00 MB"
  // comes before "900.00 KB", "10/10" before "9/10" and "100" before "20"; by value each of these
  // pairs is the other way round.
  deliver(result("bob", "Share\\alpha b.txt", "2097152", "10/10"));  // 2 MB
  deliver(result("carol", "Share\\alpha a.txt", "921600", "9/10"));  // 900 KB
  deliver(result("dave", "Share\\alpha c", "", "0/10"));
  pings = {{"bob", 100}, {"carol", 20}, {"dave", 3}};
  control<QCheckBox>(window, "chkPing")->setChecked(true);
  window->updatePingTimes();

  struct Case {
    // Cases run in sequence on one window, so their order matters. The second size case is the
    // second click on that heading and reverses the first; the slots case then starts ascending
    // again.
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
  QHeaderView* header = window->resultsView()->header();
  for (const Case& c : cases) {
    // Clicks five pixels into the section at half height. The position is asked for each time, in
    // the coordinates of the header's viewport.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(c.column) + 5, header->height() / 2));
    EXPECT_EQ(column(window, Searcher::nickColumn), c.nicks) << "column " << c.column;
  }
}

TEST_F(SearcherTest, PingTimesFillInOnlyWhileTheBoxIsCheckedAndForTwelveUpdates) {
  Searcher* window = searched("alpha");
  EXPECT_TRUE(hasRunningTimer(window, 4000, true)) << "a ping update every 4 s";
  // Two sizes keep bob and carol in separate rows, so each shows a ping time of its own.
  deliver(result("bob", "Share\\alpha.txt", "10"));
  deliver(result("carol", "Share\\alpha.txt", "11"));
  pings = {{"bob", 42}};

  control<QCheckBox>(window, "chkPing")->setChecked(false);
  // An update with the box unchecked fills in nothing, but it still counts towards the twelve.
  window->updatePingTimes();
  EXPECT_EQ(column(window, Searcher::pingColumn), std::vector<std::string>({"", ""}));

  control<QCheckBox>(window, "chkPing")->setChecked(true);
  window->updatePingTimes();
  EXPECT_EQ(column(window, Searcher::pingColumn), std::vector<std::string>({"42", ""}));
  // A time already shown stays; one that becomes known is added.
  pings = {{"bob", 7}, {"carol", 0}};
  // bob already shows 42 and keeps it although 7 is known now. carol gains a time of 0, which has
  // to appear as "0" and not be mistaken for no time.
  window->updatePingTimes();
  EXPECT_EQ(column(window, Searcher::pingColumn), std::vector<std::string>({"42", "0"}));

  // Three updates so far; the twelfth is the last.
  for (int update = 4; update <= 11; update++) window->updatePingTimes();
  EXPECT_TRUE(hasRunningTimer(window, 4000, true));
  window->updatePingTimes();
  EXPECT_FALSE(hasRunningTimer(window, 4000, true));
}

TEST_F(SearcherTest, PingBoxIsOffInPassiveModeAndChecksAreSavedOnSearch) {
  // Both preferences are set before the window is made, because it reads them when it opens.
  vxPrefs->setBool(vxSettings::chkPing, true);
  vxPrefs->setBool(vxSettings::chkSlots, true);
  Searcher* window = controller->blankSearchWindow();
  // No listening peer manager: passive.
  EXPECT_FALSE(control<QCheckBox>(window, "chkPing")->isEnabled());
  // The saved preference says checked, but without active mode the box is cleared as well as
  // disabled.
  EXPECT_FALSE(control<QCheckBox>(window, "chkPing")->isChecked());
  EXPECT_TRUE(control<QCheckBox>(window, "chkSlots")->isChecked());

  control<QCheckBox>(window, "chkSlots")->setChecked(false);
  // Although nothing is searched, the boxes are written back: chkSlots as just unchecked, and
  // chkPing as unchecked by passive mode. Both were saved as true above.
  window->userDidSearch();  // empty: only the boxes are saved
  EXPECT_EQ(window->lastQuery(), nullptr);
  EXPECT_FALSE(control<QProgressBar>(window, "stsSearching")->isVisible());
  EXPECT_FALSE(vxPrefs->getBool(vxSettings::chkPing, true));
  EXPECT_FALSE(vxPrefs->getBool(vxSettings::chkSlots, true));
  // Spaces alone count as an empty text and start no search.
  window->setQuery("   ");
  window->userDidSearch();
  EXPECT_EQ(window->lastQuery(), nullptr);
}

TEST_F(SearcherTest, SearchRunsTheSpinnerUntilTheAnimationEnds) {
  Searcher* window = searched("alpha");
  EXPECT_TRUE(control<QProgressBar>(window, "stsSearching")->isVisible());
  EXPECT_FALSE(control<QPushButton>(window, "cmdSearch")->isEnabled());
  // The timer fires once, so it is looked for as single shot. The test then calls stopAnimation()
  // itself instead of waiting for it.
  EXPECT_TRUE(hasRunningTimer(window, 22000, false)) << "the spinner runs for 22 s";
  window->stopAnimation();
  EXPECT_FALSE(hasRunningTimer(window, 22000, false));
  EXPECT_FALSE(control<QProgressBar>(window, "stsSearching")->isVisible());
  EXPECT_TRUE(control<QPushButton>(window, "cmdSearch")->isEnabled());
  // Late results are still listed.
  deliver(result("bob", "Share\\alpha.txt", "10"));
  EXPECT_EQ(resultRows(window)->rowCount(), 1);
}

TEST_F(SearcherTest, ReturnInTheSearchBoxWaitsForTheButtonLikeAClick) {
  Searcher* window = searched("alpha");
  deliver(result("bob", "Share\\alpha.txt", "10"));
  QLineEdit* box = control<QComboBox>(window, "cmbMatch")->lineEdit();
  window->setQuery("beta");
  // Return must do no more than the button would. While the spinner runs the button is disabled,
  // so the text "beta" stays in the box and both the query and the rows remain those of "alpha".
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_STREQ(window->lastQuery()->getPattern(), "alpha") << "the button is disabled";
  EXPECT_EQ(resultRows(window)->rowCount(), 1);
  window->stopAnimation();
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_STREQ(window->lastQuery()->getPattern(), "beta");
  EXPECT_FALSE(control<QPushButton>(window, "cmdSearch")->isEnabled());
}

TEST_F(SearcherTest, ResultIconsAreTheBadgeOverTheFileIcon) {
  Searcher* window = searched("alpha");
  deliver(result("bob", "Share\\alpha.txt", "10"));
  deliver(result("bob", "Share\\alpha", ""));
  // The badge is drawn over the icon of the file kind. Both are rendered at 16 pixels so that the
  // result can be compared pixel by pixel.
  QImage badge = imageAt16(fileIcon("EMPTY"));
  SearchResultSource* rows = resultRows(window);
  ASSERT_EQ(rows->rowCount(), 2);
  for (int row = 0; row < rows->rowCount(); row++) {
    QModelIndex name = rows->index(row, Searcher::nameColumn);
    SCOPED_TRACE(name.data().toString().toStdString());
    // The result named "alpha" was sent without a size and is a folder; the other takes its icon
    // from its extension.
    QImage under = name.data().toString() == "alpha" ? imageAt16(fileIcon("FOLDER"))
                                                     : imageAt16(iconForFileName("alpha.txt"));
    QImage expected = Compositor::overlayImage(badge, under);
    // Both images are brought to one pixel format, since QImage compares the format as well as the
    // pixels.
    EXPECT_EQ(window->iconForRow(name).toImage().convertToFormat(QImage::Format_RGBA8888),
              expected);
  }
}

TEST_F(SearcherTest, PingBoxFollowsAChangeOfModeAsAtOpening) {
  bool active = true;
  // The test is asked again at each sync, and the variable is captured by reference, so changing
  // it below changes the mode. It is set before the window opens because the box takes its first
  // state from it.
  controller->setActiveModeTest([&active] { return active; });
  Searcher* window = controller->blankSearchWindow();
  QCheckBox* box = control<QCheckBox>(window, "chkPing");
  EXPECT_TRUE(box->isEnabled());
  box->setChecked(true);
  active = false;
  // The change of mode alone does nothing to open windows; this call carries it to them. Going
  // passive also unchecks the box.
  controller->syncPingEnabled();
  EXPECT_FALSE(box->isEnabled());
  EXPECT_FALSE(box->isChecked());
  active = true;
  controller->syncPingEnabled();
  EXPECT_TRUE(box->isEnabled());
}

TEST_F(SearcherTest, HistoryKeepsEachTextOnceNewestOnTopAndInTheFile) {
  Searcher* first = searched("alpha");
  Searcher* second = controller->blankSearchWindow();
  second->setQuery("beta");
  second->userDidSearch();
  // Leaves "beta typing" in the second window's box. The search in the first window then updates
  // the history list of both windows, which must not replace this text.
  QTest::keyClicks(control<QComboBox>(second, "cmbMatch")->lineEdit(), " typing");
  first->setQuery("alpha");
  first->userDidSearch();

  // "alpha" was searched, then "beta", then "alpha" again. The repeated text moves to the top
  // instead of being listed twice, in both windows.
  for (Searcher* window : {first, second}) {
    QComboBox* box = control<QComboBox>(window, "cmbMatch");
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), "alpha");
    EXPECT_EQ(box->itemText(1), "beta");
  }
  // What is being typed is left alone.
  EXPECT_EQ(control<QComboBox>(second, "cmbMatch")->currentText(), "beta typing");

  // The file is a plain log and keeps the repeat. Duplicates are dropped when a window fills its
  // box from it.
  EXPECT_EQ(SearchController::readHistory(), QStringList({"alpha", "beta", "alpha"}));
  struct stat info;
  ASSERT_EQ(stat(QFile::encodeName(SearchController::historyPath()).constData(), &info), 0);
  // Searches are private to the user: only the owner may read or write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600);

  // A new window reads the file: each text once, oldest first.
  SearchController::appendToHistory(QString::fromUtf8("gamma \u00e9\u4e00"));
  Searcher* third = controller->blankSearchWindow();
  QStringList shown;
  for (int i = 0; i < control<QComboBox>(third, "cmbMatch")->count(); i++)
    shown << control<QComboBox>(third, "cmbMatch")->itemText(i);
  // "alpha" keeps the place of its first appearance in the file. The accented letter survives the
  // round trip, while the Chinese character comes back as "?", since the file's encoding cannot
  // hold it.
  EXPECT_EQ(shown, QStringList({"alpha", "beta", QString::fromUtf8("gamma \u00e9?")}));
}

TEST_F(SearcherTest, HistoryFileKeepsTheLatestSearchesOneLineEach) {
  // Writes "search 0" to "search limit+4", and one more entry follows, so six entries exceed the
  // limit. Entries 0 to 5 are dropped and "search 6" is the oldest left. The line break in the
  // last entry turns into a space, as it would otherwise split the entry in two.
  for (int i = 0; i < SearchController::kHistoryLimit + 5; i++)
    ASSERT_TRUE(SearchController::appendToHistory(QString("search %1").arg(i)));
  ASSERT_TRUE(SearchController::appendToHistory("two\nlines"));
  QStringList lines = SearchController::readHistory();
  ASSERT_EQ(lines.size(), SearchController::kHistoryLimit);
  EXPECT_EQ(lines.first(), "search 6");
  EXPECT_EQ(lines.last(), "two lines");
}

TEST_F(SearcherTest, ContextMenuNeedsASelectionAndRemoveDropsTheSelectedRows) {
  Searcher* window = searched("alpha");
  // Each nick gets a file name of its own, so the four results make four rows and not one group.
  for (const char* nick : {"a", "b", "c", "d"})
    deliver(result(nick, (std::string("Share\\alpha ") + nick + ".txt").c_str(), "10"));
  QList<QAction*> items = control<QMenu>(window, "mnuResultsContext")->actions();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0]->text(), "Browse");
  EXPECT_EQ(items[1]->text(), "Download");
  EXPECT_EQ(items[2]->text(), "Download To\u2026");
  EXPECT_EQ(items[3]->text(), "Remove");
  for (QAction* item : items) EXPECT_FALSE(window->validateMenuItem(item));
  // An action that is not in the menu is refused even with rows selected, so validation goes by
  // the item and not just by the selection.
  QAction stranger("Other");
  selectRows(window, {1});
  for (QAction* item : items) EXPECT_TRUE(window->validateMenuItem(item));
  EXPECT_FALSE(window->validateMenuItem(&stranger));

  items[3]->trigger();
  EXPECT_EQ(column(window, Searcher::nickColumn), std::vector<std::string>({"a", "c", "d"}));
  // The rows are now a, c and d, and the selection is a and d. Both must go at once, without the
  // first removal shifting which row the second one means.
  selectRows(window, {0, 2});
  window->resultsView()->setFocus();
  QTest::keyClick(window->resultsView(), Qt::Key_Delete);
  EXPECT_EQ(column(window, Searcher::nickColumn), std::vector<std::string>({"c"}));
  EXPECT_EQ(control<QLabel>(window, "txtStatus")->text(), "1 item");
}

TEST_F(SearcherTest, HubPopUpListsAllHubsFirst) {
  Searcher* window = controller->blankSearchWindow();
  // The controller has no hubs here, so the entry for all of them stands alone.
  ASSERT_EQ(control<QComboBox>(window, "cmbHubs")->count(), 1);
  EXPECT_EQ(control<QComboBox>(window, "cmbHubs")->itemText(0), "All Hubs");
  QStringList kinds;
  for (int i = 0; i < control<QComboBox>(window, "cmbKind")->count(); i++)
    kinds << QString::number(Searcher::typeForKindIndex(i));
  // The position in the box is not the type number: index 1 is type 5 and index 4 is type 4.
  // Adding or moving an entry in the box means changing typeForKindIndex() with it.
  EXPECT_EQ(kinds, QStringList({"1", "5", "2", "3", "4", "6", "7", "8", "9"}));
  EXPECT_EQ(control<QComboBox>(window, "cmbKind")->itemText(8), "TTH");
}

TEST_F(SearcherTest, ClosingAWindowReleasesItAndSavesItsFrame) {
  Searcher* window = searched("alpha");
  deliver(result("bob", "Share\\alpha.txt", "10"));
  window->getWindow()->resize(700, 420);
  window->getWindow()->close();
  // Closing only schedules the window's deletion. It has to happen here before the controller's
  // list and the saved frame can be checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(controller->searchWindows().isEmpty());
  EXPECT_EQ(controller->getWindow(), nullptr);
  EXPECT_EQ(savedWindowSize("winSearch"), QSize(700, 420));
  // The next window opens at the saved size.
  EXPECT_EQ(controller->blankSearchWindow()->getWindow()->size(), QSize(700, 420));
  // Nothing is left to receive results.
  deliver(result("bob", "Share\\alpha.txt", "10"));
}

// 39 characters of base 32, enough for the 192 bits of a Tiger tree hash. Results with the same
// hash are the same file to the window.
const char kHash[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFA";
const char kOtherHash[] = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";

// In a hashed reply the hash takes the place of the hub's name, so only the address in brackets
// still identifies the hub.
std::string hashHub(const char* hash) { return std::string("TTH:") + hash + " (127.0.0.1:4111)"; }

// The shown text of a row: a file by its row, a source by its file's row
// and its own.
std::string shown(Searcher* window, int column, int file, int source = -1) {
  // Goes through the model's display data as the view does, so a group reads "2 users" here. The
  // children of a row hang on its column 0, whatever column is asked for.
  SearchResultSource* rows = resultRows(window);
  QModelIndex index = rows->index(file, column);
  if (source >= 0) index = rows->index(source, column, rows->index(file, 0));
  return index.data().toString().toStdString();
}

TEST_F(SearcherTest, TheTthKindSearchesByTheHashTypedAndRefusesOtherText) {
  Searcher* window = controller->blankSearchWindow();
  // Index 8 is the TTH entry. A hash already names one exact file, so the size controls are
  // disabled with it.
  control<QComboBox>(window, "cmbKind")->setCurrentIndex(8);
  EXPECT_FALSE(control<QComboBox>(window, "cmbSize")->isEnabled());
  EXPECT_FALSE(control<SizeField>(window, "txtSize")->isEnabled());
  vxTigerTree::Hash expected;
  ASSERT_TRUE(hashFromBase32(kHash, &expected));
  // The hash is accepted as it stands, in lower case, and with the "TTH:" prefix and spaces around
  // it. All three must give the same hash.
  for (QString text : {QString(kHash), QString(kHash).toLower(), " TTH:" + QString(kHash) + " "}) {
    window->setQuery(text);
    vxSearchQuery* query = window->selectedQuery();
    ASSERT_NE(query, nullptr) << text.toStdString();
    EXPECT_TRUE(query->isHashSearch());
    EXPECT_EQ(query->getType(), vxSearchQuery::tthKind);
    EXPECT_TRUE(query->getHash() == expected);
    delete query;
  }
  window->setQuery(kHash);
  window->userDidSearch();
  // The name has nothing in common with the text searched; the result is matched by its hash
  // alone.
  deliver(result("bob", "Share\\a.bin", "10", "1/2", hashHub(kHash).c_str()));
  EXPECT_EQ(resultRows(window)->rowCount(), 1);

  // Text that is no hash sends nothing and keeps the last search.
  const vxSearchQuery* before = window->lastQuery();
  // A plain word, a hash one character short at 38, and the prefix with nothing after it.
  for (const char* text : {"alpha", "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEF", "TTH:"}) {
    window->setQuery(text);
    window->userDidSearch();
    EXPECT_EQ(window->lastQuery(), before) << text;
    EXPECT_EQ(control<QLabel>(window, "txtStatus")->text(), Searcher::kNotAHashMessage) << text;
  }
  EXPECT_EQ(resultRows(window)->rowCount(), 1);
  // Refused texts are not written to the history either.
  EXPECT_EQ(SearchController::readHistory(), QStringList({kHash}));
  // Other kinds take the text as words again.
  control<QComboBox>(window, "cmbKind")->setCurrentIndex(0);
  EXPECT_TRUE(control<QComboBox>(window, "cmbSize")->isEnabled());
  vxSearchQuery* words = window->selectedQuery();
  EXPECT_FALSE(words->isHashSearch());
  delete words;
}

// Results of one hash are one row that opens to its sources; a result
// without a hash, or with another, is a row of its own.
TEST_F(SearcherTest, ResultsOfOneHashAreGroupedUnderOneRowWithItsSources) {
  Searcher* window = searched("song");
  // bob's hash opens a group and carol joins it in spite of her other file name. dave has the same
  // name and size but no hash, and erin has another hash, so each is a row of its own. Five
  // results make three rows.
  deliver(result("bob", "Music\\song.mp3", "4000", "1/2", hashHub(kHash).c_str()));
  deliver(result("dave", "Music\\song.mp3", "4000", "3/3"));
  deliver(result("carol", "Copies\\song copy.mp3", "4000", "0/2", hashHub(kHash).c_str()));
  // The same user again is no further source.
  deliver(result("bob", "Other\\song.mp3", "4000", "1/2", hashHub(kHash).c_str()));
  deliver(result("erin", "Music\\song.mp3", "900", "2/2", hashHub(kOtherHash).c_str()));

  SearchResultSource* rows = resultRows(window);
  ASSERT_EQ(rows->rowCount(), 3);
  EXPECT_EQ(control<QLabel>(window, "txtStatus")->text(), "3 items");
  EXPECT_EQ(shown(window, Searcher::nickColumn, 0), "2 users");
  // Apart from the nick column, a group shows the fields of its first source, here bob's folder.
  EXPECT_EQ(shown(window, Searcher::folderColumn, 0), "Music");
  EXPECT_EQ(shown(window, Searcher::nickColumn, 1), "dave");
  EXPECT_EQ(shown(window, Searcher::nickColumn, 2), "erin");
  QModelIndex group = rows->index(0, 0);
  ASSERT_EQ(rows->rowCount(group), 2);
  // A row with a single source has no children, so the tree gives it nothing to open.
  EXPECT_EQ(rows->rowCount(rows->index(1, 0)), 0);
  EXPECT_EQ(shown(window, Searcher::nickColumn, 0, 0), "bob");
  EXPECT_EQ(shown(window, Searcher::nickColumn, 0, 1), "carol");
  EXPECT_EQ(shown(window, Searcher::folderColumn, 0, 1), "Copies");
  EXPECT_EQ(shown(window, Searcher::slotsColumn, 0, 1), "0/2");

  // An opened row stays open as results arrive and as the rows are sorted;
  // the sources sort among themselves.
  QTreeView* tree = window->resultsView();
  tree->expand(group);
  deliver(result("frank", "Music\\song.mp3", "4000", "2/2", hashHub(kHash).c_str()));
  EXPECT_EQ(shown(window, Searcher::nickColumn, 0), "3 users");
  EXPECT_TRUE(tree->isExpanded(rows->index(0, 0)));
  // Sources sort inside the group first: carol has 0 free, bob 1 and frank 2. The group then takes
  // carol's 0/2 as its own value and sorts ahead of erin with 2/2 and dave with 3/3.
  rows->sortByColumn(Searcher::slotsColumn);
  std::vector<std::string> files;
  for (int i = 0; i < rows->rowCount(); i++)
    files.push_back(shown(window, Searcher::slotsColumn, i));
  // The row shows its first source as listed.
  EXPECT_EQ(files, std::vector<std::string>({"0/2", "2/2", "3/3"}));
  EXPECT_EQ(rows->getCellForRow(0, Searcher::nickColumn), std::string("carol"));
  EXPECT_TRUE(tree->isExpanded(rows->index(0, 0)));
  std::vector<std::string> sources;
  for (int i = 0; i < 3; i++) sources.push_back(shown(window, Searcher::nickColumn, 0, i));
  EXPECT_EQ(sources, std::vector<std::string>({"carol", "bob", "frank"}));

  // Removing sources: the row shows its first source, and a row of one
  // source is a plain row again.
  tree->selectionModel()->select(rows->index(0, 0, rows->index(0, 0)),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // Removes carol, the first source after the sort. bob moves up and the row shows his values from
  // now on.
  window->removeSelectedResults();
  EXPECT_EQ(shown(window, Searcher::nickColumn, 0), "2 users");
  EXPECT_EQ(rows->getCellForRow(0, Searcher::nickColumn), std::string("bob"));
  tree->selectionModel()->select(rows->index(1, 0, rows->index(0, 0)),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // The second source is frank by now. With bob alone left, the group turns into a plain row that
  // shows his nick instead of a count, and the file itself stays listed.
  window->removeSelectedResults();
  EXPECT_EQ(rows->rowCount(rows->index(0, 0)), 0);
  EXPECT_EQ(shown(window, Searcher::nickColumn, 0), "bob");
  EXPECT_EQ(rows->rowCount(), 3);
}

// Once sorted, a new result goes where the order puts it, either way round,
// and the selected row stays selected wherever it moves.
TEST_F(SearcherTest, ResultsArrivingAfterASortGoWhereTheOrderPutsThem) {
  Searcher* window = searched("alpha");
  deliver(result("a", "alpha a.txt", "300"));
  deliver(result("b", "alpha b.txt", "100"));
  deliver(result("c", "alpha c.txt", "200"));
  SearchResultSource* rows = resultRows(window);
  rows->sortByColumn(Searcher::sizeColumn);
  // Sorted by size the rows are b, c and a, so row 1 is c. The result of 150 bytes is inserted
  // before it and moves it to row 2, and the selection has to move with it.
  selectRows(window, {1});
  deliver(result("d", "alpha d.txt", "150"));
  EXPECT_EQ(column(window, Searcher::nickColumn), std::vector<std::string>({"b", "d", "c", "a"}));
  ASSERT_EQ(rows->selectedRows().size(), 1);
  EXPECT_EQ(rows->selectedRows()[0]->column(Searcher::nickColumn), std::string("c"));

  // The second sort by the same column reverses it to a, c, d, b. The result of 250 bytes must
  // then go between 300 and 200, so the insertion has to respect the direction too.
  rows->sortByColumn(Searcher::sizeColumn);
  deliver(result("e", "alpha e.txt", "250"));
  EXPECT_EQ(column(window, Searcher::nickColumn),
            std::vector<std::string>({"a", "e", "c", "d", "b"}));
}

// A group whose new source sorts first shows that source and moves with it.
TEST_F(SearcherTest, AGroupMovesWhenANewSourceSortsFirst) {
  Searcher* window = searched("song");
  deliver(result("zed", "Music\\song.mp3", "4000", "1/2", hashHub(kHash).c_str()));
  deliver(result("mia", "Music\\song b.mp3", "900"));
  SearchResultSource* rows = resultRows(window);
  rows->sortByColumn(Searcher::nickColumn);
  EXPECT_EQ(column(window, Searcher::nickColumn), std::vector<std::string>({"mia", "zed"}));
  // amy joins zed's group by the hash and sorts before him, so the group's own sort value changes
  // from "zed" to "amy". The whole row must then move above mia, not just its sources change
  // places.
  deliver(result("amy", "Copies\\song.mp3", "4000", "1/2", hashHub(kHash).c_str()));
  EXPECT_EQ(column(window, Searcher::nickColumn), std::vector<std::string>({"amy", "mia"}));
  EXPECT_EQ(shown(window, Searcher::nickColumn, 0), "2 users");
  EXPECT_EQ(shown(window, Searcher::folderColumn, 0), "Copies");
  EXPECT_EQ(shown(window, Searcher::nickColumn, 0, 1), "zed");
}

// Without a hash, the same name and size make the same file; a hashed
// result joins only its hash.
TEST_F(SearcherTest, UnhashedResultsOfOneNameAndSizeAreGrouped) {
  Searcher* window = searched("song");
  // carol's folder differs but name and size agree, so she joins bob. dave's file is one byte
  // larger, erin's name differs in case, and frank's result has a hash that bob's lacks; each of
  // these stays apart.
  deliver(result("bob", "Music\\song.mp3", "4000"));
  deliver(result("carol", "Other\\song.mp3", "4000"));
  deliver(result("dave", "song.mp3", "4001"));
  deliver(result("erin", "Music\\Song.mp3", "4000"));
  deliver(result("frank", "Music\\song.mp3", "4000", "1/2", hashHub(kHash).c_str()));
  SearchResultSource* rows = resultRows(window);
  ASSERT_EQ(rows->rowCount(), 4);
  EXPECT_EQ(shown(window, Searcher::nickColumn, 0), "2 users");
  EXPECT_EQ(shown(window, Searcher::nickColumn, 0, 1), "carol");
  EXPECT_EQ(column(window, Searcher::nickColumn),
            std::vector<std::string>({"bob", "dave", "erin", "frank"}));
}

// Anyone can answer under as many nicks as they like: a file keeps a
// bounded number of sources, and one removed makes room for another.
TEST_F(SearcherTest, AFileKeepsABoundedNumberOfSources) {
  const int most = vxSearchQuery::maxSourcesPerResult;
  Searcher* window = searched("song");
  // Every nick is new and the hash is the same, so all would join one group. The last 20 are
  // dropped.
  for (int i = 0; i < most + 20; i++)
    deliver(result(("n" + std::to_string(i)).c_str(), "Music\\song.mp3", "4000", "1/2",
                   hashHub(kHash).c_str()));
  // Arrives after the first file is full and is still listed, so the limit holds for each file and
  // not for the search as a whole.
  deliver(result("erin", "Music\\song.mp3", "900", "2/2", hashHub(kOtherHash).c_str()));
  SearchResultSource* rows = resultRows(window);
  ASSERT_EQ(rows->rowCount(), 2);
  ASSERT_EQ(rows->rowCount(rows->index(0, 0)), most);
  EXPECT_EQ(shown(window, Searcher::nickColumn, 0), std::to_string(most) + " users");
  // The sources kept are the ones that came first.
  EXPECT_EQ(shown(window, Searcher::nickColumn, 0, most - 1), "n" + std::to_string(most - 1));

  QTreeView* tree = window->resultsView();
  tree->selectionModel()->select(rows->index(0, 0, rows->index(0, 0)),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  window->removeSelectedResults();
  // n0 was removed, so one place is free. n1 is a source already and must not use it up; "late"
  // takes it and "later" is refused again.
  deliver(result("n1", "Music\\song.mp3", "4000", "1/2", hashHub(kHash).c_str()));
  deliver(result("late", "Music\\song.mp3", "4000", "1/2", hashHub(kHash).c_str()));
  deliver(result("later", "Music\\song.mp3", "4000", "1/2", hashHub(kHash).c_str()));
  ASSERT_EQ(rows->rowCount(rows->index(0, 0)), most);
  EXPECT_EQ(shown(window, Searcher::nickColumn, 0, most - 1), "late");
}

TEST_F(SearcherTest, TheMenuKeyAndShiftF10OpenTheContextMenu) {
  Searcher* window = searched("alpha");
  deliver(result("bob", "alpha.txt", "10"));
  selectRows(window, {0});
  QTreeView* table = window->resultsView();
  QMenu* menu = control<QMenu>(window, "mnuResultsContext");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window->getWindow()));
  const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Menu, Qt::NoModifier},
                                                            {Qt::Key_F10, Qt::ShiftModifier}};
  for (const auto& [key, modifiers] : keys) {
    QTest::keyClick(table, key, modifiers);
    // The menu is waited for while events are handled, as it need not be up when the key press
    // returns. It is hidden again so that the second key has to open it anew.
    EXPECT_TRUE(pumpUntil([&] { return menu->isVisible(); })) << key;
    menu->hide();
  }
  // F10 without Shift must not open it.
  QTest::keyClick(table, Qt::Key_F10);
  EXPECT_FALSE(menu->isVisible());
}

// Downloads go to the peer manager's queue under the path the uploader
// shares, preferring the result's hub.
class SearcherDownloadTest : public SearcherTest, public vxGlue {
 protected:
  void SetUp() override {
    SearcherTest::SetUp();
    vxPrefs->setBool(vxSettings::ActiveMode, false);
    self = new vxUser("me");
    peers = new vxPeerManager(new kovHashTable(8), queueFile, self);
    // The base fixture made a controller without peers. It is replaced by one that can queue
    // downloads; no ping lookup is needed here.
    delete controller;
    controller = new SearchController(nullptr, peers, nullptr);
    // From now on the core's requests for a connection come to this fixture, which records them.
    setGlue(this);
  }
  void TearDown() override {
    // The order matters: the glue goes first as it points at this fixture, then the controller,
    // which uses the peers, then the peers, which use self. The controller is set to null because
    // the base TearDown() deletes it again.
    setGlue(nullptr);
    delete controller;
    controller = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete peers;
    delete self;
    // The connection attempts are remembered outside the objects deleted here and would carry over
    // into the next test.
    vxQueue::forgetConnectionAttempts();
    SearcherTest::TearDown();
  }
  void requestConnectionTo(const char* nick, const char* hubName, const char* hubAddress) override {
    // Recorded as "nick|hub name|address", with null written out as "(null)" so that it can be
    // told from an empty text.
    requests.push_back(std::string(nick) + "|" + (hubName ? hubName : "(null)") + "|" +
                       (hubAddress ? hubAddress : "(null)"));
  }
  void openFileBrowser(kovTree*, const char*) override {}

  std::string takeQueued(const char* nick) {
    // An empty answer means that nothing is queued for the nick. Otherwise the next file is taken,
    // described as "path size" with the hash added if it has one, and finished. The text is built
    // first, because the file is not to be used after finish().
    if (!peers->getQueue()->hasFiles(nick)) return "";
    vxQueuedFile* file = peers->getQueue()->takeNext(nick);
    std::string text = std::string(file->getRemotePath()) + " " + std::to_string(file->getSize());
    if (file->getHash() != nullptr) text += std::string(" ") + file->getHash();
    peers->getQueue()->finish(file);
    return text;
  }

  // The local path of the nick's next queued file, which stays queued.
  std::string localOf(const char* nick) {
    if (!peers->getQueue()->hasFiles(nick)) return "";
    vxQueuedFile* file = peers->getQueue()->takeNext(nick);
    std::string local = file->getLocalPath();
    // Puts the file back, so that takeQueued() can still find it afterwards. The path was copied
    // before that.
    peers->getQueue()->requeue(file);
    return local;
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
  // The chooser opens without blocking, so the test looks for a visible one among the window's
  // children while events run.
  ASSERT_TRUE(pumpUntil([&] {
    for (QFileDialog* each : window->getWindow()->findChildren<QFileDialog*>())
      if (each->isVisible()) chooser = each;
    return chooser != nullptr;
  }));
  child<QLineEdit>(chooser, "fileNameEdit")->setText(folder);
  // accept() is protected in QFileDialog but public in QDialog. Calling it through the base class
  // still runs the dialog's own version, as it is virtual.
  static_cast<QDialog*>(chooser)->accept();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(peers->getQueue()->hasFiles("bob"));
  vxQueuedFile* file = peers->getQueue()->takeNext("bob");
  // The local file gets the bare name in the chosen folder; the uploader's folders "Share" and
  // "Music" are not recreated.
  EXPECT_EQ(QString::fromUtf8(file->getLocalPath()), folder + "/alpha song.mp3");
  peers->getQueue()->finish(file);
}

TEST_F(SearcherDownloadTest, DoubleClickQueuesTheSharedPathAndAsksTheResultsHub) {
  Searcher* window = searched("alpha");
  // The hub's name contains brackets itself. The address is taken from the last pair, leaving "My
  // (Big) Hub" as the name.
  deliver(result("bob", "Share\\Music\\alpha song.mp3", "150000", "1/2",
                 "My (Big) Hub (127.0.0.1:4111)"));
  deliver(result("carol", "alpha.txt", "20", "1/2", "odd hub part"));
  selectRows(window, {0});
  QTreeView* table = window->resultsView();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window->getWindow()));
  QRect cell = table->visualRect(resultRows(window)->index(0, 0));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  // The queue holds the full path as the uploader gave it, including the share, because that is
  // what the uploader is asked for.
  EXPECT_EQ(takeQueued("bob"), "Share\\Music\\alpha song.mp3 150000");
  EXPECT_EQ(requests, std::vector<std::string>({"bob|My (Big) Hub|127.0.0.1:4111"}));

  // A result without a folder is asked for by its name alone; a hub part
  // that names no address prefers no hub.
  selectRows(window, {1});
  window->downloadSelectedResults();
  EXPECT_EQ(takeQueued("carol"), "alpha.txt 20");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], "carol|(null)|(null)");
}

// A grouped row is fetched once by hash, from all its sources into one
// local file, each with the size it gave (the hash tree refutes a wrong
// one for that source alone); a source chosen alone is fetched from that
// user. A hash result names no hub, so only its address is preferred.
TEST_F(SearcherDownloadTest, AGroupedRowIsQueuedOnceFromItsSourcesWithItsHash) {
  Searcher* window = searched("song");
  deliver(result("bob", "Music\\song.mp3", "1000", "1/2", hashHub(kHash).c_str()));
  deliver(result("carol", "Copies\\song.mp3", "13635153", "1/2", hashHub(kHash).c_str()));
  SearchResultSource* rows = resultRows(window);
  QTreeView* tree = window->resultsView();
  tree->expand(rows->index(0, 0));
  // Selects the group's row and then both of its sources as well. The overlap must not queue
  // anything twice.
  selectRows(window, {0});
  for (int source : {0, 1})
    tree->selectionModel()->select(rows->index(source, 0, rows->index(0, 0)),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  window->downloadSelectedResults();
  // Read before takeQueued() takes bob's entry off the queue. Both users must point at this one
  // local path, or the file would be fetched twice.
  std::string local = localOf("bob");
  // The sizes differ widely, 1000 against 13635153, and each entry keeps the one its own user
  // gave.
  EXPECT_EQ(takeQueued("bob"), std::string("Music\\song.mp3 1000 ") + kHash);
  EXPECT_EQ(localOf("carol"), local);
  EXPECT_EQ(takeQueued("carol"), std::string("Copies\\song.mp3 13635153 ") + kHash);
  EXPECT_EQ(requests,
            std::vector<std::string>({"bob|(null)|127.0.0.1:4111", "carol|(null)|127.0.0.1:4111"}));

  // Without the group's row in the selection, the download is for carol's source alone.
  tree->selectionModel()->clearSelection();
  tree->selectionModel()->select(rows->index(1, 0, rows->index(0, 0)),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  window->downloadSelectedResults();
  EXPECT_EQ(takeQueued("carol"), std::string("Copies\\song.mp3 13635153 ") + kHash);
}

// Return downloads like a double click; the rows the queue then holds say
// so, and the status line tells how many files were asked for until the next
// search.
TEST_F(SearcherDownloadTest, ReturnQueuesTheSelectionMarksItAndSaysHowMany) {
  Searcher* window = searched("alpha");
  deliver(result("bob", "Share\\alpha song.mp3", "150000"));
  deliver(result("carol", "alpha notes.txt", "20"));
  deliver(result("dave", "alpha other.txt", "30"));
  selectRows(window, {0, 1});
  QTreeView* table = window->resultsView();
  QTest::keyClick(table, Qt::Key_Return);
  // The count is of the files asked for, two of the three listed.
  EXPECT_EQ(control<QLabel>(window, "txtStatus")->text(), "3 items \u2014 Downloading 2 files");
  std::string kind = shown(window, Searcher::kindColumn, 0);
  // rfind() with position 0 can match at the start only, so this tests for the prefix.
  EXPECT_EQ(kind.rfind("Queued, ", 0), 0u) << kind;
  EXPECT_EQ(shown(window, Searcher::kindColumn, 1).rfind("Queued, ", 0), 0u);
  EXPECT_EQ(shown(window, Searcher::kindColumn, 2).find("Queued"), std::string::npos);
  EXPECT_EQ(takeQueued("bob"), "Share\\alpha song.mp3 150000");
  EXPECT_EQ(takeQueued("carol"), "alpha notes.txt 20");

  selectRows(window, {2});
  window->downloadSelectedResults();
  // The note counts the latest request; it is replaced and not added to the earlier two.
  EXPECT_EQ(control<QLabel>(window, "txtStatus")->text(), "3 items \u2014 Downloading 1 file");
  EXPECT_EQ(takeQueued("dave"), "alpha other.txt 30");
  window->userDidSearch();
  EXPECT_EQ(control<QLabel>(window, "txtStatus")->text(), "0 items");
}

// The rows of an earlier search download and get their marks like the
// newest ones, in their own tab.
TEST_F(SearcherDownloadTest, AnEarlierSearchsTabDownloadsItsOwnSelection) {
  Searcher* window = searched("alpha");
  deliver(result("bob", "Share\\alpha song.mp3", "150000"));
  searchAgain(window, "beta");
  deliver(result("carol", "beta notes.txt", "20"));
  // Back to the older tab. The selection, the Return key and the marks must now refer to its rows
  // and not to those of the newest search.
  window->resultTabs()->setCurrentIndex(0);
  selectRows(window, {0});
  QTest::keyClick(window->resultsView(), Qt::Key_Return);
  EXPECT_EQ(takeQueued("bob"), "Share\\alpha song.mp3 150000");
  // carol's file belongs to the tab in the background and must not be queued along with it.
  EXPECT_EQ(takeQueued("carol"), "");
  EXPECT_EQ(control<QLabel>(window, "txtStatus")->text(), "1 item \u2014 Downloading 1 file");
  EXPECT_EQ(shown(window, Searcher::kindColumn, 0).rfind("Queued, ", 0), 0u);
  window->resultTabs()->setCurrentIndex(1);
  // The note about the download stays with the tab it was started from.
  EXPECT_EQ(control<QLabel>(window, "txtStatus")->text(), "1 item");
  EXPECT_EQ(shown(window, Searcher::kindColumn, 0).find("Queued"), std::string::npos);
}

}  // namespace
