/*
 * Changes the rows of the nick list in place and tells the view exactly which ones moved, so that
 * selection and scrolling survive an update. It never deletes a row: removed ones stay with the
 * caller.
 */
#include "NickListTableSource.h"

#include <vector>

#include "WinLatinStrings.h"
#include "kovLinkedList.h"

namespace {

// Past this many separate runs of removed rows, one reload is cheaper than
// telling the view about each run.
constexpr size_t kMaxRemovalRuns = 64;

// Neighbouring rows that go together. Rows 3, 4 and 7 make two runs, one from 3 with two nodes and
// one from 7 with one.
struct RemovalRun {
  int first;
  std::vector<kovLinkedList::Node*> nodes;
};

}  // namespace

void NickListTableSource::appendRows(kovLinkedList* rows) {
  if (rows->length() == 0) return;
  int first = rowCount();
  // Qt wants the last row included: 5 rows added to 10 are announced as 10 to 14, before the list
  // changes.
  beginInsertRows(QModelIndex(), first, first + rows->length() - 1);
  getLinkedList()->appendAll(rows);
  endInsertRows();
}

void NickListTableSource::removeRows(const QSet<kovDatum*>& rows) {
  if (rows.isEmpty()) return;
  kovLinkedList* list = getLinkedList();
  std::vector<RemovalRun> runs;
  int index = 0;
  for (kovLinkedList::Node* node = list->firstNode(); node != list->sentinel();
       node = node->next, index++) {
    if (!rows.contains(static_cast<kovDatum*>(node->value))) continue;
    if (runs.empty() || runs.back().first + static_cast<int>(runs.back().nodes.size()) != index)
      runs.push_back(RemovalRun{index, {}});
    runs.back().nodes.push_back(node);
  }
  // Exactly 64 runs are still announced one by one; 65 cause a reload.
  if (runs.size() > kMaxRemovalRuns) {
    for (RemovalRun& run : runs)
      for (kovLinkedList::Node* node : run.nodes) list->removeNode(node);
    refresh();
    return;
  }
  // From the end, so that the earlier runs keep their row numbers.
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    int last = run->first + static_cast<int>(run->nodes.size()) - 1;
    beginRemoveRows(QModelIndex(), run->first, last);
    for (kovLinkedList::Node* node : run->nodes) list->removeNode(node);
    endRemoveRows();
  }
}

void NickListTableSource::allRowsChanged() {
  // With no rows or columns, the last index would be -1.
  if (rowCount() == 0 || columnCount() == 0) return;
  emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                   {Qt::DisplayRole, Qt::EditRole});
}

QString NickListTableSource::textOfCell(const char* bytes) const {
  return stringWithWindows1252(bytes);
}
