#include "LinkedListTableSource.h"

#include <algorithm>
#include <cstdio>

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

#include "ShellGlobals.h"
#include "WinLatinStrings.h"
#include "datumnComparitor.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovLinkedList.h"
#include "kovValues.h"
#include "vxLog.h"

LinkedListTableSource::LinkedListTableSource(QTableView* tlb)
    : LinkedListTableSource(new kovLinkedList, tlb) {}

LinkedListTableSource::LinkedListTableSource(kovLinkedList* list, QTableView* tlb)
    : QAbstractTableModel(tlb), table(list), myTableView(tlb), mySorter(new datumnComparitor) {
  kovAssert(tlb != NULL && list != NULL);
  myTableView->setModel(this);
}

LinkedListTableSource::~LinkedListTableSource() {
  vxLog(vxLogLevel::debug, "deallocing LinkedListTableSource");
  delete mySorter;
  for (void* value : kovValues(table)) delete static_cast<kovDatum*>(value);
  delete table;
}

void LinkedListTableSource::setColumns(const QList<int>& identifiers, const QStringList& titles) {
  beginResetModel();
  identifiers_ = identifiers;
  titles_ = titles;
  columnsSet_ = true;
  endResetModel();
}

void LinkedListTableSource::setColumnEditable(int identifier, bool editable) {
  if (editable)
    editable_.insert(identifier);
  else
    editable_.remove(identifier);
}

void LinkedListTableSource::sortOnHeaderClicks() {
  QHeaderView* header = myTableView->horizontalHeader();
  header->setSectionsClickable(true);
  connect(header, &QHeaderView::sectionClicked, this,
          [this](int section) { sortByColumn(identifierOf(section)); });
}

void LinkedListTableSource::refresh() {
  QList<int> selected = selectedRowNumbers();
  beginResetModel();
  endResetModel();
  QItemSelectionModel* selection = myTableView->selectionModel();
  if (selection == nullptr || columnCount() == 0) return;
  for (int row : selected) {
    if (row >= rowCount()) continue;
    selection->select(index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

void LinkedListTableSource::add(kovDatum* row) { table->addFirst(row); }

kovDatum* LinkedListTableSource::rowAt(int row) const {
  if (row < 0 || row >= table->length()) return nullptr;
  return static_cast<kovDatum*>(table->get(row));
}

const char* LinkedListTableSource::getCellForRow(int row, int column) {
  kovDatum* datum = rowAt(row);
  kovAssert(datum != NULL);
  return column >= 0 && column < datum->argc() ? datum->column(column) : nullptr;
}

int LinkedListTableSource::identifierOf(int section) const {
  return columnsSet_ ? identifiers_.value(section, section) : section;
}

int LinkedListTableSource::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : table->length();
}

int LinkedListTableSource::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  if (columnsSet_) return static_cast<int>(identifiers_.size());
  kovDatum* first = rowAt(0);
  return first != nullptr ? first->argc() : 0;
}

QVariant LinkedListTableSource::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole && role != Qt::EditRole) return QVariant();
  kovDatum* datum = rowAt(index.row());
  int column = identifierOf(index.column());
  if (datum == nullptr || column < 0 || column >= datum->argc()) return QVariant();
  return textOfCell(datum->column(column));
}

QString LinkedListTableSource::textOfCell(const char* bytes) const {
  return stringWithWinLatinString(bytes);
}

bool LinkedListTableSource::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole) return false;
  kovDatum* datum = rowAt(index.row());
  int column = identifierOf(index.column());
  if (datum == nullptr || column < 0 || column >= datum->argc()) return false;
  WinLatinBytes text = lossyWinLatinString(value.toString());
  datum->setColumn(column, text);
  emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
  return true;
}

Qt::ItemFlags LinkedListTableSource::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  if (index.isValid() && editable_.contains(identifierOf(index.column())))
    flags |= Qt::ItemIsEditable;
  return flags;
}

QVariant LinkedListTableSource::headerData(int section, Qt::Orientation orientation,
                                           int role) const {
  if (orientation != Qt::Horizontal)
    return QAbstractTableModel::headerData(section, orientation, role);
  if (role == kColumnIdentifierRole) return identifierOf(section);
  if (role == Qt::DisplayRole && columnsSet_) return titles_.value(section);
  return QAbstractTableModel::headerData(section, orientation, role);
}

QList<int> LinkedListTableSource::selectedRowNumbers() const {
  QItemSelectionModel* selection = myTableView->selectionModel();
  if (selection == nullptr) return QList<int>();
  // One index per selected cell: a whole user list selected is many
  // thousand cells, so rows are collected in a set first.
  QSet<int> distinct;
  for (const QModelIndex& index : selection->selectedIndexes()) distinct.insert(index.row());
  QList<int> rows(distinct.begin(), distinct.end());
  std::sort(rows.begin(), rows.end());
  return rows;
}

kovLinkedList* LinkedListTableSource::selectedItems() {
  kovLinkedList* items = new kovLinkedList;
  for (int row : selectedRowNumbers()) {
    if (kovDatum* datum = rowAt(row)) items->addFirst(datum);
  }
  return items;
}

void LinkedListTableSource::deleteSelectedItems() {
  if (isEditingCell()) return;
  QSet<int> doomed;
  for (int row : selectedRowNumbers()) doomed.insert(row);
  // One walk over the list, removing as it goes.
  kovLinkedList::Enumerator e(table);
  for (int row = 0; e.hasNext(); row++) {
    kovDatum* datum = static_cast<kovDatum*>(e.next());
    if (!doomed.contains(row)) continue;
    e.remove();
    delete datum;
  }
  if (myTableView->selectionModel() != nullptr) myTableView->selectionModel()->clearSelection();
  refresh();
}

namespace {

// The view's state is protected; a member pointer taken in a derived class
// reads it from any view.
struct ViewStateReader : QAbstractItemView {
  static bool isEditing(const QAbstractItemView* view) {
    return (view->*(&ViewStateReader::state))() == EditingState;
  }
};

}  // namespace

bool LinkedListTableSource::isEditingCell() const {
  return ViewStateReader::isEditing(myTableView);
}

void LinkedListTableSource::sortAndReload() {
  table->sort(mySorter);
  refresh();
}

void LinkedListTableSource::sortByColumn(int column) {
  mySorter->selectColumn(column);
  sortAndReload();
}

void LinkedListTableSource::sortByColumn(int column, bool ascending) {
  // Selecting a column either starts it ascending or flips it, so at most
  // two selections reach any state.
  mySorter->selectColumn(column);
  if (mySorter->isAscending() != ascending) mySorter->selectColumn(column);
  sortAndReload();
}

bool LinkedListTableSource::sortIsAscending() { return mySorter->isAscending(); }

void LinkedListTableSource::setSorter(LinkedListSorter* sorter) {
  kovAssert(sorter != NULL);
  delete mySorter;
  mySorter = sorter;
}
