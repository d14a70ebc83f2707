#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>

#include "LinkedListTableSource.h"
#include "QtTestSupport.h"
#include "datumnComparitor.h"
#include "kovDatum.h"
#include "kovLinkedList.h"

namespace {

class TableSource : public testing::Test {
 protected:
  // Rows of (name, size) in this order.
  void fill(std::vector<std::pair<const char*, const char*>> rows) {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
      source_->add(new kovDatum(it->first, it->second));
    source_->refresh();
  }
  std::vector<std::string> column(int c) {
    std::vector<std::string> texts;
    for (int r = 0; r < source_->rowCount(); r++) texts.push_back(source_->getCellForRow(r, c));
    return texts;
  }
  void select(std::initializer_list<int> rows) {
    for (int r : rows) {
      table_.selectionModel()->select(source_->index(r, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  void TearDown() override { delete source_; }

  QTableView table_;
  LinkedListTableSource* source_ = new LinkedListTableSource(&table_);
};

using Texts = std::vector<std::string>;

}  // namespace

TEST_F(TableSource, TheSameHeadingTwiceReversesAndAnotherStartsAscending) {
  fill({{"bravo", "2"}, {"Alpha", "3"}, {"charlie", "1"}});
  source_->sortByColumn(1);
  EXPECT_EQ(column(1), (Texts{"1", "2", "3"}));
  EXPECT_TRUE(source_->sortIsAscending());
  source_->sortByColumn(1);
  EXPECT_EQ(column(1), (Texts{"3", "2", "1"}));
  EXPECT_FALSE(source_->sortIsAscending());
  source_->sortByColumn(0);
  EXPECT_EQ(column(0), (Texts{"Alpha", "bravo", "charlie"}));  // letter case is ignored
  EXPECT_TRUE(source_->sortIsAscending());
}

TEST_F(TableSource, AFreshSourceCountsAsSortedAscendingByColumnZero) {
  fill({{"bravo", ""}, {"Alpha", ""}, {"charlie", ""}});
  source_->sortByColumn(0);
  EXPECT_EQ(column(0), (Texts{"charlie", "bravo", "Alpha"}));
  EXPECT_FALSE(source_->sortIsAscending());
}

TEST_F(TableSource, SortByColumnAscendingWinsWhateverCameBefore) {
  struct Case {
    const char* before;
    std::vector<int> clicks;
  } cases[] = {
      {"column 0 descending", {0, 0}},
      {"column 0 ascending", {0}},
      {"another column", {1}},
      {"another column descending", {1, 1}},
  };
  for (const Case& c : cases) {
    for (int click : c.clicks) source_->sortByColumn(click);
    fill({{"b", "1"}, {"c", "3"}, {"a", "2"}});
    source_->sortByColumn(0, true);
    Texts names = column(0);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << c.before;
    EXPECT_TRUE(source_->sortIsAscending()) << c.before;
    source_->sortByColumn(0, false);
    names = column(0);
    EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend())) << c.before;
    EXPECT_FALSE(source_->sortIsAscending()) << c.before;
  }
}

TEST_F(TableSource, SelectedItemsStartWithTheLowestSelectedRowOnScreen) {
  fill({{"r0", ""}, {"r1", ""}, {"r2", ""}, {"r3", ""}, {"r4", ""}});
  select({1, 4, 2});
  kovLinkedList* selected = source_->selectedItems();
  ASSERT_EQ(selected->length(), 3);
  const char* expected[] = {"r4", "r2", "r1"};
  for (int i = 0; i < 3; i++)
    EXPECT_STREQ(static_cast<kovDatum*>(selected->get(i))->column(0), expected[i]);
  delete selected;  // the rows stay the source's
  EXPECT_EQ(source_->rowCount(), 5);
}

TEST_F(TableSource, DeletingRemovesAndFreesTheSelectedRows) {
  fill({{"keep", ""}, {"drop", ""}, {"keep too", ""}, {"drop too", ""}});
  select({1, 3});
  source_->deleteSelectedItems();
  EXPECT_EQ(column(0), (Texts{"keep", "keep too"}));
  EXPECT_TRUE(table_.selectionModel()->selectedIndexes().isEmpty());
}

TEST_F(TableSource, DeletingDoesNothingWhileACellIsEdited) {
  source_->setColumnEditable(0, true);
  fill({{"one", ""}, {"two", ""}});
  table_.show();
  select({0});
  table_.setCurrentIndex(source_->index(1, 0));
  table_.edit(source_->index(1, 0));
  ASSERT_TRUE(source_->isEditingCell());
  source_->deleteSelectedItems();
  EXPECT_EQ(source_->rowCount(), 2);
  QWidget* editor = table_.viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(editor, &escape);
  ASSERT_FALSE(source_->isEditingCell());
  source_->deleteSelectedItems();
  EXPECT_EQ(source_->rowCount(), 1);
}

TEST_F(TableSource, CellsShowLatin1AndEditsComeBackLossy) {
  source_->setColumnEditable(0, true);
  const char name[] = {'J', 'o', 's', static_cast<char>(0xE9), 0};
  fill({{name, "x"}});
  EXPECT_EQ(source_->data(source_->index(0, 0)).toString(), QString::fromUtf8("José"));
  EXPECT_TRUE(source_->setData(source_->index(0, 0), QString::fromUtf8("Ĳssel é")));
  EXPECT_STREQ(source_->getCellForRow(0, 0), "?ssel \xE9");
  EXPECT_FALSE(source_->flags(source_->index(0, 1)) & Qt::ItemIsEditable);
}

TEST_F(TableSource, TableColumnsShowTheRowColumnOfTheirIdentifier) {
  source_->setColumns({2, 0}, {"Size", "Name"});
  kovDatum* row = new kovDatum("name", "ignored", "size");
  source_->add(row);
  source_->refresh();
  EXPECT_EQ(source_->columnCount(), 2);
  EXPECT_EQ(source_->data(source_->index(0, 0)).toString(), "size");
  EXPECT_EQ(source_->data(source_->index(0, 1)).toString(), "name");
  EXPECT_EQ(source_->headerData(0, Qt::Horizontal).toString(), "Size");
  EXPECT_EQ(source_->headerData(0, Qt::Horizontal, kColumnIdentifierRole).toInt(), 2);
  EXPECT_STREQ(source_->getCellForRow(0, 1), "ignored");
}

TEST_F(TableSource, AHeaderClickSortsByThatColumnsIdentifier) {
  source_->setColumns({1, 0}, {"Size", "Name"});
  source_->sortOnHeaderClicks();
  fill({{"a", "30"}, {"b", "10"}, {"c", "20"}});
  emit table_.horizontalHeader()->sectionClicked(0);
  EXPECT_EQ(column(1), (Texts{"10", "20", "30"}));
  emit table_.horizontalHeader()->sectionClicked(0);
  EXPECT_EQ(column(1), (Texts{"30", "20", "10"}));
}

TEST_F(TableSource, AnAdoptedListIsOwnedAndAWindowsSorterReplacesTheDefault) {
  kovLinkedList* rows = new kovLinkedList;
  rows->append(new kovDatum("b"));
  rows->append(new kovDatum("a"));
  QTableView other;
  LinkedListTableSource* adopted = new LinkedListTableSource(rows, &other);
  EXPECT_EQ(adopted->getLinkedList(), rows);
  datumnComparitor* descendingFirst = new datumnComparitor;
  descendingFirst->selectColumn(0);  // already column 0: now descending
  adopted->setSorter(descendingFirst);
  adopted->sortByColumn(0, false);
  EXPECT_STREQ(adopted->getCellForRow(0, 0), "b");
  delete adopted;  // frees the rows, the list and the sorter
}
