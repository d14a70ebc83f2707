/*
 * Drives one TreeDataSource through a table, an outline and a column browser that share it as
 * their model, and checks loading on demand, sorting, navigation, selection and text filtering. A
 * folder's files enter the parsed tree when the source calls its delegate, so what a test lists or
 * opens decides what gets loaded. setView picks the view that calls such as setNode, getNode and
 * selectedNodes work with. The fixture attaches the views before a test, detaches them before the
 * source is deleted, and then compares the count of living node wrappers with the one taken at the
 * start.
 */
#include "TreeDataSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QColumnView>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTest>
#include <QTableView>
#include <QTreeView>

#include "NodeWrapper.h"
#include "QtTestSupport.h"
#include "fileComparitor.h"
#include "fileListTestKit.h"
#include "kovLinkedList.h"

namespace {

// Adds a folder's files when told, as the file browser does, and counts.
class LoadingDelegate : public TreeDataSourceDelegate {
 public:
  void treeDataSourceWillExpandNode(TreeDataSource*, kovTree* node) override {
    // Recorded on every call, so a folder expanded twice would be listed twice; the first test
    // relies on that.
    expanded.push_back(nameOf(node));
    loadFolderFiles(node);
  }
  std::vector<std::string> expanded;
};

class TreeSource : public ShellPrefsTest {
 protected:
  void SetUp() override {
    ShellPrefsTest::SetUp();
    // Taken before the list is parsed, so that whatever parsing creates falls inside the span
    // TearDown measures.
    wrappersBefore = NodeWrapper::livingCount();
    kovTree* root = parsedList("bob", kMusicList);
    ASSERT_NE(root, nullptr);
    source = new TreeDataSource(root, &delegate);
    source->setSorter(new fileComparitor);
    // setModel gives a view a new selection model, so the three views share rows but not
    // selections. ExtendedSelection lets several rows be selected at once, which the selectAll
    // test needs.
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(&table), static_cast<QAbstractItemView*>(&outline),
          static_cast<QAbstractItemView*>(&browser)}) {
      view->setModel(source);
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    source->setView(&table);
  }
  void TearDown() override {
    // The views are fixture members and outlive the source, so they let go of it before it is
    // deleted.
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(&table), static_cast<QAbstractItemView*>(&outline),
          static_cast<QAbstractItemView*>(&browser)})
      view->setModel(nullptr);
    delete source;
    // Comes after the delete, because wrappers still held by the source would count as left over.
    EXPECT_EQ(NodeWrapper::livingCount(), wrappersBefore);
    ShellPrefsTest::TearDown();
  }

  kovTree* at(const std::vector<std::string>& names) {
    return nodeAtPath(source->getTree(), names);
  }

  // What a view shows under a parent index, column 0, in order.
  std::vector<std::string> shownUnder(const QModelIndex& parent) {
    std::vector<std::string> names;
    for (int row = 0; row < source->rowCount(parent); row++)
      names.push_back(source->index(row, 0, parent).data().toString().toStdString());
    return names;
  }

  // Consumes the list: it is deleted here, so callers pass a fresh result straight in and must not
  // use it afterwards.
  std::vector<std::string> namesOf(kovLinkedList* nodes) {
    std::vector<std::string> names;
    for (int i = 0; i < nodes->length(); i++)
      names.push_back(nameOf(static_cast<kovTree*>(nodes->get(i))));
    delete nodes;
    return names;
  }

  // The source is given this address and calls it later, so it must live longer than the source,
  // which TearDown deletes before the members go.
  LoadingDelegate delegate;
  QTableView table;
  QTreeView outline;
  QColumnView browser;
  TreeDataSource* source = nullptr;
  int wrappersBefore = 0;
};

TEST_F(TreeSource, AFolderGetsItsFilesOnceWhenFirstShownFoldersFirst) {
  EXPECT_EQ(shownUnder(QModelIndex()), (std::vector<std::string>{"Empty", "Music"}));
  EXPECT_TRUE(delegate.expanded.empty()) << "nothing below the root was shown yet";
  QModelIndex music = source->indexFor(at({"Music"}));
  EXPECT_TRUE(source->hasChildren(music));
  // Live and Rock come before Alpha.ogg, so the folder rule outranks the name.
  std::vector<std::string> expected = {"Live", "Rock", "Alpha.ogg", "beta.MP3", "zeta.txt"};
  EXPECT_EQ(shownUnder(music), expected);
  EXPECT_EQ(shownUnder(music), expected);
  // Two listings of Music but one entry: the second listing reused the files already loaded.
  EXPECT_EQ(delegate.expanded, std::vector<std::string>{"Music"});
  // A folder without files or sub-folders can still be opened.
  QModelIndex rock = source->indexFor(at({"Music", "Rock"}));
  EXPECT_TRUE(source->hasChildren(rock));
  EXPECT_EQ(source->rowCount(rock), 0);
  QModelIndex alpha = source->indexFor(at({"Music", "Alpha.ogg"}));
  EXPECT_FALSE(source->hasChildren(alpha));
  // Rows 0 and 1 of Music are folders, so row 2 is Alpha.ogg; column 1 holds a size for a file and
  // dashes for a folder.
  EXPECT_EQ(source->index(2, 1, music).data().toString(), "1.95 KB");
  EXPECT_EQ(source->index(0, 1, music).data().toString(), "--");
  EXPECT_EQ(source->parent(alpha), music);
  EXPECT_FALSE(source->data(alpha, TreeDataSource::kIconRole).value<QPixmap>().isNull());
}

TEST_F(TreeSource, SortingTheSameColumnTwiceReversesAndSelectionFollowsTheNodes) {
  QModelIndex music = source->indexFor(at({"Music"}));
  source->setNode(at({"Music"}));
  ASSERT_EQ(source->rowCount(music), 5);
  QModelIndex alpha = source->indexFor(at({"Music", "Alpha.ogg"}));
  table.selectionModel()->select(alpha, QItemSelectionModel::Select | QItemSelectionModel::Rows);

  source->sortByColumn(1);
  // By size Alpha.ogg comes last among the files and moves from row 2 to row 4; the folders stay
  // in front.
  EXPECT_EQ(shownUnder(music),
            (std::vector<std::string>{"Live", "Rock", "beta.MP3", "zeta.txt", "Alpha.ogg"}));
  source->sortByColumn(1);
  std::vector<std::string> reversed = shownUnder(music);
  // Only the three files are compared; the order of the two folders, now behind them, is left
  // open.
  reversed.resize(3);
  EXPECT_EQ(reversed, (std::vector<std::string>{"Alpha.ogg", "zeta.txt", "beta.MP3"}));
  // The row was selected at 2, moved to 4 and then to 0, yet the same node must come back.
  EXPECT_EQ(namesOf(source->selectedNodes()), std::vector<std::string>{"Alpha.ogg"});
  // Index rows follow the new order, also for nodes made before the sort.
  QModelIndex again = source->indexFor(at({"Music", "Alpha.ogg"}));
  EXPECT_EQ(again.row(), 0);
  QModelIndex liveNow = source->indexFor(at({"Music", "Live"}));
  // A child's parent index has to carry the folder's new row, or it would not equal the index just
  // looked up.
  EXPECT_EQ(source->parent(source->index(0, 0, liveNow)), liveNow);
  EXPECT_EQ(source->nodeAt(source->index(liveNow.row(), 0, music)), at({"Music", "Live"}));
}

TEST_F(TreeSource, EachViewShowsTheFolderTheLastOneShowed) {
  kovTree* live = at({"Music", "Live"});
  source->setNode(live);
  EXPECT_EQ(source->tableNode(), live);
  EXPECT_EQ(table.rootIndex(), source->indexFor(live));

  source->setView(&outline);
  EXPECT_EQ(source->getNode(), live);
  // Showing Live in the outline must open its ancestors too, not just Live itself.
  EXPECT_TRUE(outline.isExpanded(source->indexFor(at({"Music"}))));
  EXPECT_TRUE(outline.isExpanded(source->indexFor(live)));

  // A file selected in the outline stands for its folder.
  outline.selectionModel()->setCurrentIndex(source->indexFor(at({"Music", "Alpha.ogg"})),
                                            QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(source->getNode(), at({"Music"}));
  // Returns from Music to Live, so the browser has the deeper folder to take over.
  source->setNode(live);

  source->setView(&browser);
  EXPECT_EQ(source->getNode(), live);
  EXPECT_EQ(source->getBrowserPath()->length(), 3);
  source->setView(&table);
  EXPECT_EQ(source->tableNode(), live);
}

TEST_F(TreeSource, AscendStopsAtTheRootInEveryView) {
  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(&table), static_cast<QAbstractItemView*>(&outline),
        static_cast<QAbstractItemView*>(&browser)}) {
    SCOPED_TRACE(view->metaObject()->className());
    source->setView(view);
    source->setNode(at({"Music", "Live", "Old"}));
    std::vector<kovTree*> seen;
    // Old lies three levels below the root, so three steps reach it and the last two must stay
    // there.
    for (int step = 0; step < 5; step++) {
      source->ascend();
      seen.push_back(source->getNode());
    }
    kovTree* root = source->getTree();
    EXPECT_EQ(seen,
              (std::vector<kovTree*>{at({"Music", "Live"}), at({"Music"}), root, root, root}));
  }
}

TEST_F(TreeSource, TheTableEntersAFolderAndSelectsOnlyWhatItShows) {
  source->setNode(at({"Music"}));
  // Row 0 is Live, since folders sort before files.
  source->descendTo(0);
  EXPECT_EQ(source->tableNode(), at({"Music", "Live"}));
  QModelIndex live = table.rootIndex();
  EXPECT_EQ(shownUnder(live), (std::vector<std::string>{"Old", "A track.mp3", "b side.mp3"}));
  // Reaches only the rows under the table's root index, so nothing from Music or the top level may
  // appear in the result.
  table.selectAll();
  EXPECT_EQ(namesOf(source->selectedNodes()),
            (std::vector<std::string>{"Old", "A track.mp3", "b side.mp3"}));
}

TEST_F(TreeSource, TheColumnBrowserSelectsInTheLastColumnOnly) {
  source->setView(&browser);
  QModelIndex live = source->indexFor(at({"Music", "Live"}));
  QItemSelectionModel* selection = browser.selectionModel();
  // Music stays selected in its own column, because the later calls add to the selection without
  // clearing it. selectedNodes must still leave it out and return just rows 1 and 2 of Live.
  selection->select(source->indexFor(at({"Music"})), QItemSelectionModel::Select);
  selection->setCurrentIndex(source->index(1, 0, live), QItemSelectionModel::Select);
  selection->select(source->index(2, 0, live), QItemSelectionModel::Select);
  EXPECT_EQ(namesOf(source->selectedNodes()),
            (std::vector<std::string>{"A track.mp3", "b side.mp3"}));
  EXPECT_EQ(source->getNode(), at({"Music", "Live"}));
  std::vector<std::string> path;
  kovLinkedList* nodes = source->getBrowserPath();
  for (int i = 0; i < nodes->length(); i++)
    path.push_back(static_cast<kovTree*>(nodes->get(i))->getName());
  EXPECT_EQ(path, (std::vector<std::string>{"root", "Music", "Live"}));
}

TEST_F(TreeSource, AnEmptyListShowsNothingAndBackDoesNothing) {
  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(&table), static_cast<QAbstractItemView*>(&outline),
        static_cast<QAbstractItemView*>(&browser)})
    view->setModel(nullptr);
  delete source;
  kovTree* empty = parsedList("carol", {});
  ASSERT_NE(empty, nullptr);
  // Takes the place of the fixture's source in the same member, so TearDown deletes this one.
  source = new TreeDataSource(empty, &delegate);
  table.setModel(source);
  source->setView(&table);
  EXPECT_EQ(source->rowCount(), 0);
  EXPECT_FALSE(source->hasChildren());
  source->ascend();
  EXPECT_EQ(source->getNode(), empty);
  EXPECT_EQ(namesOf(source->selectedNodes()), std::vector<std::string>{});
}

}  // namespace

namespace {

// What the filter shows below a folder, one indented line per node.
std::string shownOutline(TreeDataSource* source, kovTree* folder, int level = 0) {
  std::string text;
  for (int i = 0; i < source->shownChildCount(folder); i++) {
    kovTree* child = source->shownChild(folder, i);
    text += std::string(static_cast<size_t>(level), ' ') + nameOf(child) + "\n";
    // Each level adds one space, so a match inside Music reads "Music", then " Alpha.ogg" on the
    // next line.
    if (isFolderNode(child)) text += shownOutline(source, child, level + 1);
  }
  return text;
}

}  // namespace

// As typed, the names are matched on a worker: the call returns with the
// old filter in place, and the result, applied later, is the one a filter
// set at once gives on a fresh tree.
TEST_F(TreeSource, AFilterMatchedInTheBackgroundKeepsWhatOneSetAtOnceKeeps) {
  QSignalSpy applied(source, &TreeDataSource::filterApplied);
  QString before;
  for (const char* text : {"mp3", "LIVE", "alpha", "no such name"}) {
    source->setFilterInBackground(text);
    EXPECT_TRUE(source->isFiltering());
    EXPECT_EQ(source->filterText(), before);
    // Waiting runs the event loop, which lets the worker's result be applied; it ends as soon as
    // filtering does, or fails after 10 seconds.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !source->isFiltering(); }, 10000)) << text;
    EXPECT_EQ(source->filterText(), QString(text));
    // The next round expects this text to remain in force until its own result is applied.
    before = text;

    // Declared before the source that uses it, so it is destroyed after it.
    LoadingDelegate otherDelegate;
    TreeDataSource atOnce(parsedList("carol", kMusicList), &otherDelegate);
    atOnce.setSorter(new fileComparitor);
    atOnce.setFilter(text);
    EXPECT_EQ(shownOutline(source, source->getTree()), shownOutline(&atOnce, atOnce.getTree()))
        << text;
  }
  // One signal for each of the four texts; the spy watches the fixture's source, so filters set on
  // the other one don't count.
  EXPECT_EQ(applied.count(), 4);
}

TEST_F(TreeSource, ANewerTextOrAFilterSetAtOnceGivesUpTheOneBeingMatched) {
  QSignalSpy applied(source, &TreeDataSource::filterApplied);
  source->setFilterInBackground("mp3");
  source->setFilterInBackground("alpha");
  ASSERT_TRUE(QTest::qWaitFor([this] { return !source->isFiltering(); }, 10000));
  // Gives a late result for "mp3" time to arrive, which would raise the count to 2 or change the
  // filter text.
  QTest::qWait(20);
  EXPECT_EQ(applied.count(), 1);
  EXPECT_EQ(source->filterText(), "alpha");
  // Music doesn't match "alpha" itself but stays as the folder that leads to the match.
  EXPECT_EQ(shownOutline(source, source->getTree()), "Music\n Alpha.ogg\n");

  source->setFilterInBackground("live");
  source->setFilter("zeta");
  EXPECT_FALSE(source->isFiltering());
  QTest::qWait(20);
  EXPECT_EQ(source->filterText(), "zeta");
  // Still 1 from "alpha": neither the abandoned "live" nor the filter set at once sends the
  // signal.
  EXPECT_EQ(applied.count(), 1);

  // Clearing needs no reading.
  source->setFilterInBackground("  ");
  // Text of blanks alone counts as no filter and takes effect within the call, so there is nothing
  // to wait for.
  EXPECT_FALSE(source->isFiltering());
  EXPECT_EQ(source->filterText(), "");
  // Both top folders, Empty and Music, are shown again.
  EXPECT_EQ(source->shownChildCount(source->getTree()), 2);

  // The source may go while a text is still being matched (TearDown).
  source->setFilterInBackground("mp3");
}
