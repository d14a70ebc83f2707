// The user list's table source: appends and removals reported as row
// changes, with the right rows gone and the rest in order.
#include "NickListTableSource.h"

#include <string>
#include <vector>

#include <QTableView>

#include "QtTestSupport.h"
#include "kovDatum.h"
#include "kovLinkedList.h"

namespace {

// Reads column 0 through the model interface, top to bottom, so the result holds the text and
// order that a view would be given.
std::vector<std::string> shown(NickListTableSource* source) {
  std::vector<std::string> names;
  for (int row = 0; row < source->rowCount(); row++)
    names.push_back(source->data(source->index(row, 0)).toString().toStdString());
  return names;
}

TEST(NickListTableSourceTest, RemovalsLeaveTheOtherRowsInOrderWhateverTheirPattern) {
  struct Case {
    const char* name;
    int rows;
    // Row indexes to remove; left empty, it stands for every even index, so 200 rows lose 0, 2,
    // ... 198: a hundred separate runs, for which one reset is expected.
    std::vector<int> doomed;
    int removalSignals;  // -1: one reload instead
  };
  // One removal signal is expected per unbroken run, not per row: {0, 1, 4, 8, 9} splits into 0-1,
  // 4 and 8-9, hence 3.
  const Case cases[] = {
      {"one run in the middle", 10, {3, 4, 5}, 1}, {"first and last", 10, {0, 9}, 2},
      {"three runs", 10, {0, 1, 4, 8, 9}, 3},      {"every other row of 200", 200, {}, -1},
      {"all rows", 5, {0, 1, 2, 3, 4}, 1},
  };
  for (const Case& c : cases) {
    QTableView view;
    NickListTableSource* source = new NickListTableSource(&view);
    kovLinkedList rows;
    // Keeps each row's pointer under its original index, which stays usable after the model's own
    // rows have shifted.
    std::vector<kovDatum*> made;
    for (int i = 0; i < c.rows; i++) {
      made.push_back(new kovDatum(std::to_string(i).c_str()));
      rows.append(made.back());
    }
    source->appendRows(&rows);
    ASSERT_EQ(source->rowCount(), c.rows);
    std::vector<int> doomed = c.doomed;
    if (doomed.empty())
      for (int i = 0; i < c.rows; i += 2) doomed.push_back(i);
    // A QSet has no dependable order, so the rows reach removeRows without any hint of their
    // positions or runs.
    QSet<kovDatum*> gone;
    for (int i : doomed) gone.insert(made[i]);
    int removals = 0, resets = 0;
    // Connected only after the rows were appended, so signals from the filling are not counted.
    QObject::connect(source, &QAbstractItemModel::rowsRemoved, [&] { removals++; });
    QObject::connect(source, &QAbstractItemModel::modelReset, [&] { resets++; });
    source->removeRows(gone);
    std::vector<std::string> expected;
    for (int i = 0; i < c.rows; i++)
      if (!gone.contains(made[i])) expected.push_back(std::to_string(i));
    EXPECT_EQ(shown(source), expected) << c.name;
    if (c.removalSignals < 0) {
      EXPECT_EQ(resets, 1) << c.name;
    } else {
      EXPECT_EQ(removals, c.removalSignals) << c.name;
      EXPECT_EQ(resets, 0) << c.name;
    }
    // The removed rows are deleted here, only after the last use of their pointers.
    for (kovDatum* row : gone) delete row;
  }
}

TEST(NickListTableSourceTest, AppendedRowsFollowTheShownOnes) {
  QTableView view;
  NickListTableSource* source = new NickListTableSource(&view);
  kovLinkedList initial;
  initial.append(new kovDatum("a"));
  source->appendRows(&initial);
  int insertions = 0;
  QObject::connect(source, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) {
                     insertions++;
                     // One row is already shown and two arrive together, so they take rows 1 to 2
                     // in a single insertion.
                     EXPECT_EQ(first, 1);
                     EXPECT_EQ(last, 2);
                   });
  kovLinkedList more;
  more.append(new kovDatum("b"));
  more.append(new kovDatum("c"));
  source->appendRows(&more);
  // Appending an empty list must announce nothing: the count below stays at 1.
  kovLinkedList none;
  source->appendRows(&none);
  EXPECT_EQ(insertions, 1);
  EXPECT_EQ(shown(source), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
