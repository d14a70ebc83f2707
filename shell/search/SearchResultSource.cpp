/*
 * Keeps the result rows in live lists and shows the tree view a snapshot of them. The files list
 * holds one row per file, and a file with several sources carries a list of source rows as a named
 * pointer. Adding, sorting and deleting work on these lists, while the model methods read only
 * shownFiles, shownSources, fileOfSource and rowNumber, which refresh rebuilds. After addFile or
 * addSource the caller must therefore call refresh before the view shows the row. An index carries
 * its file row as internal pointer when it stands for a source, and null when it stands for a
 * file.
 */
#include "SearchResultSource.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSet>
#include <QTreeView>

#include "ShellGlobals.h"
#include "WinLatinStrings.h"
#include "datumnComparitor.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovLinkedList.h"
#include "kovStrings.h"
#include "kovValues.h"
#include "vxLog.h"

namespace {

// The file row's list of sources and merged file, and each row's result,
// kept as named pointers of the row.
const char kSourcesKey[] = "sources";
const char kFileKey[] = "file";
const char kResultKey[] = "result";
const char kSizeKey[] = "size";
// Its presence is the mark; the number stored under it is not read.
const char kQueuedKey[] = "queued";

// A value that from lacks leaves the one in to as it was. The queued mark is not copied, so it
// stays with the row that was marked.
void copyResultOf(kovDatum* from, kovDatum* to) {
  if (from->hasInt64Val(kSizeKey)) to->setInt64Val(kSizeKey, from->int64Val(kSizeKey));
  if (from->hasPtrVal(kResultKey)) to->setPtrVal(kResultKey, from->ptrVal(kResultKey));
}

// Makes a source row out of a file row: the columns and result go over, but not the merged file or
// the list of sources, which belong to the file row alone.
kovDatum* copyRow(kovDatum* row) {
  std::vector<const char*> texts;
  for (int i = 0; i < row->argc(); i++) texts.push_back(row->column(i));
  kovDatum* copy = new kovDatum(row->argc(), texts.data());
  copyResultOf(row, copy);
  return copy;
}

// The file row shows its first source.
void takeColumnsOf(kovDatum* file, kovDatum* source) {
  for (int i = 0; i < source->argc() && i < file->argc(); i++)
    file->setColumn(i, source->column(i));
  copyResultOf(source, file);
}

}  // namespace

// The view becomes the model's QObject parent and so destroys it. Rows keep their order of arrival
// until the first sortByColumn.
SearchResultSource::SearchResultSource(QTreeView* treeView, const QStringList& titles,
                                       int nickColumn)
    : QAbstractItemModel(treeView),
      files(new kovLinkedList),
      view(treeView),
      titles_(titles),
      nickColumn_(nickColumn),
      sorter(new datumnComparitor) {
  kovAssert(treeView != NULL);
  view->setModel(this);
}

SearchResultSource::~SearchResultSource() {
  vxLog(vxLogLevel::debug, "deallocing SearchResultSource");
  // Without forget only the address of a merged file is used, so the merged results may already be
  // gone by now.
  for (void* value : kovValues(files)) deleteFile(static_cast<kovDatum*>(value), false);
  delete files;
  delete sorter;
}

const vxSearchResult* SearchResultSource::resultOf(kovDatum* row) {
  if (row == nullptr || !row->hasPtrVal(kResultKey)) return nullptr;
  return static_cast<const vxSearchResult*>(row->ptrVal(kResultKey));
}

const vxSearchResults::File* SearchResultSource::mergedFileOf(kovDatum* file) {
  if (!file->hasPtrVal(kFileKey)) return nullptr;
  return static_cast<const vxSearchResults::File*>(file->ptrVal(kFileKey));
}

// Does not take the row out of files; the caller does that. The rowOfFile entry must go with the
// row, or a later addSource would find a deleted one.
void SearchResultSource::deleteFile(kovDatum* file, bool forget) {
  const vxSearchResults::File* merged = mergedFileOf(file);
  rowOfFile.remove(merged);
  if (forget && results_ != nullptr && merged != nullptr) results_->removeFile(merged);
  if (kovLinkedList* sources = sourcesOf(file)) {
    for (void* value : kovValues(sources)) delete static_cast<kovDatum*>(value);
    delete sources;
  }
  delete file;
}

void SearchResultSource::sortOnHeaderClicks() {
  QHeaderView* header = view->header();
  header->setSectionsClickable(true);
  // Call this once per source: a second connection would sort twice for each click, and choosing
  // the same column again reverses the order.
  connect(header, &QHeaderView::sectionClicked, this,
          [this](int section) { sortByColumn(section); });
}

void SearchResultSource::sortByColumn(int column) {
  sorter->selectColumn(column);
  // Stays set from here on, even through clear, so rows of a later search are inserted in order
  // too.
  sorted_ = true;
  applySort();
  refresh();
}

// The sources first, so that each file sorts as the source it now shows.
void SearchResultSource::applySort() {
  for (void* value : kovValues(files)) {
    kovDatum* file = static_cast<kovDatum*>(value);
    kovLinkedList* sources = sourcesOf(file);
    if (sources == nullptr) continue;
    sources->sort(sorter);
    // A list of sources holds at least two rows, so there is a first one.
    takeColumnsOf(file, static_cast<kovDatum*>(sources->get(0)));
  }
  files->sort(sorter);
}

void SearchResultSource::markQueued(kovDatum* row) {
  kovAssert(row != NULL);
  row->setInt64Val(kQueuedKey, 1);
}

bool SearchResultSource::isQueued(kovDatum* row) {
  return row != nullptr && row->hasInt64Val(kQueuedKey);
}

// Takes ownership of the new sorter, which must not be the present one, since that is deleted
// first. The rows keep their places until the next sort.
void SearchResultSource::setSorter(LinkedListSorter* newSorter) {
  kovAssert(newSorter != NULL);
  delete sorter;
  sorter = newSorter;
}

int SearchResultSource::insertSorted(kovLinkedList* list, kovDatum* row) {
  int place = 0;
  for (void* value : kovValues(list)) {
    // A nonzero answer is taken to mean that value belongs after row. With 10, 20 and 40 listed in
    // ascending order, 30 passes two rows and goes in at place 2; if nothing stops the loop, the
    // row goes to the end.
    if (sorter->compare(value, row) != 0) break;
    place++;
  }
  list->insertAt(place, row);
  return place;
}

void SearchResultSource::addFile(const vxSearchResults::File* file, kovDatum* row) {
  kovAssert(file != NULL && row != NULL);
  row->setPtrVal(kFileKey, const_cast<vxSearchResults::File*>(file));
  // The address of the merged file is the key by which addSource finds this row again.
  rowOfFile.insert(file, row);
  if (sorted_)
    insertSorted(files, row);
  else
    files->append(row);
}

// Sorted, a source goes where the order puts it; a file whose new source
// comes first shows that source and moves with it.
void SearchResultSource::addSource(const vxSearchResults::File* merged, kovDatum* row) {
  kovAssert(row != NULL);
  kovDatum* file = rowOfFile.value(merged, nullptr);
  kovAssert(file != NULL);
  kovLinkedList* sources = sourcesOf(file);
  // A file of one source has no list, its own row standing for that source. When the second
  // arrives, a copy of the file row becomes the first entry, so the list starts its life with two.
  if (sources == nullptr) {
    sources = new kovLinkedList;
    sources->append(copyRow(file));
    file->setPtrVal(kSourcesKey, sources);
  }
  if (!sorted_) {
    sources->append(row);
    return;
  }
  if (insertSorted(sources, row) == 0) {
    takeColumnsOf(file, row);
    // The file has to leave the list before insertSorted looks for its new place, or it would be
    // compared with itself and listed twice. Its columns are already those of the new first
    // source, so the search uses them.
    files->remove(file);
    insertSorted(files, file);
  }
}

void SearchResultSource::clear() {
  for (void* value : kovValues(files)) deleteFile(static_cast<kovDatum*>(value), false);
  files->clear();
  rowOfFile.clear();
  if (results_ != nullptr) results_->clear();
  refresh();
}

int SearchResultSource::fileCount() const { return files->length(); }

kovLinkedList* SearchResultSource::sourcesOf(kovDatum* file) const {
  if (file == nullptr || !file->hasPtrVal(kSourcesKey)) return nullptr;
  return static_cast<kovLinkedList*>(file->ptrVal(kSourcesKey));
}

// Reads the live lists, so rows added since the last refresh are included.
QList<kovDatum*> SearchResultSource::allRows() const {
  QList<kovDatum*> rows;
  for (void* value : kovValues(files)) {
    kovDatum* file = static_cast<kovDatum*>(value);
    rows.append(file);
    if (kovLinkedList* sources = sourcesOf(file)) {
      for (void* source : kovValues(sources)) rows.append(static_cast<kovDatum*>(source));
    }
  }
  return rows;
}

// Runs between the begin and end of a model reset. Files are numbered from the top and sources
// from 0 within their file. Only a file with several sources gets an entry in shownSources, so
// having one means it can be expanded.
void SearchResultSource::rebuildShownRows() {
  shownFiles.clear();
  shownSources.clear();
  fileOfSource.clear();
  rowNumber.clear();
  for (void* value : kovValues(files)) {
    kovDatum* file = static_cast<kovDatum*>(value);
    rowNumber.insert(file, static_cast<int>(shownFiles.size()));
    shownFiles.append(file);
    kovLinkedList* sources = sourcesOf(file);
    if (sources == nullptr) continue;
    QList<kovDatum*>& shown = shownSources[file];
    for (void* each : kovValues(sources)) {
      kovDatum* source = static_cast<kovDatum*>(each);
      rowNumber.insert(source, static_cast<int>(shown.size()));
      fileOfSource.insert(source, file);
      shown.append(source);
    }
  }
}

// A reset forgets the view's expanded rows and selection; they are found
// again by their rows, wherever those moved.
void SearchResultSource::refresh() {
  // Must come before the reset, while the view still knows its state. Callers may have deleted
  // rows by now, so the old pointers serve only as lookup keys here and are not followed.
  QList<kovDatum*> selected = selectedRows();
  QList<kovDatum*> expanded;
  for (kovDatum* file : shownFiles) {
    if (shownSources.contains(file) && view->isExpanded(indexOf(file))) expanded.append(file);
  }
  beginResetModel();
  rebuildShownRows();
  endResetModel();
  for (kovDatum* file : expanded) {
    // A file that went, or that fell back to one source, has nothing to expand.
    if (rowNumber.contains(file) && shownSources.contains(file)) view->expand(indexOf(file));
  }
  QItemSelectionModel* selection = view->selectionModel();
  if (selection == nullptr) return;
  for (kovDatum* row : selected) {
    QModelIndex index = indexOf(row);
    if (index.isValid())
      selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

// The row number is that of the last refresh, not a place in the live list.
const char* SearchResultSource::getCellForRow(int row, int column) const {
  kovAssert(row >= 0 && row < shownFiles.size());
  kovDatum* file = shownFiles[row];
  return column >= 0 && column < file->argc() ? file->column(column) : nullptr;
}

QList<kovDatum*> SearchResultSource::selectedRows() const {
  QList<kovDatum*> rows;
  QItemSelectionModel* selection = view->selectionModel();
  if (selection == nullptr) return rows;
  // The selection lists every selected cell, so a row turns up once per column.
  QSet<kovDatum*> seen;
  for (const QModelIndex& index : selection->selectedIndexes()) {
    kovDatum* row = rowAt(index);
    if (row != nullptr && !seen.contains(row)) {
      seen.insert(row);
      rows.append(row);
    }
  }
  // In the order shown: by the file's row, the file before its sources.
  auto placeOf = [this](kovDatum* row) {
    // The file at row 3 gets (3, -1) and its second source (3, 1), so both come before the file at
    // row 4 with (4, -1).
    kovDatum* file = fileOfSource.value(row, nullptr);
    if (file == nullptr) return std::make_pair(rowNumber.value(row), -1);
    return std::make_pair(rowNumber.value(file), rowNumber.value(row));
  };
  std::sort(rows.begin(), rows.end(),
            [&](kovDatum* a, kovDatum* b) { return placeOf(a) < placeOf(b); });
  return rows;
}

void SearchResultSource::deleteSelectedItems() {
  QList<kovDatum*> doomed = selectedRows();
  QSet<kovDatum*> doomedFiles;
  for (kovDatum* row : doomed) {
    if (!fileOfSource.contains(row)) doomedFiles.insert(row);
  }
  for (kovDatum* row : doomed) {
    kovDatum* file = fileOfSource.value(row, nullptr);
    // Sources of a doomed file are left to deleteFile, which deletes them with it. If all sources
    // of a file are selected but the file is not, the file stays as a plain row of the last one:
    // removeSource has by then dropped the list and returns before it touches that deleted row.
    if (file != nullptr && !doomedFiles.contains(file)) removeSource(file, row);
  }
  kovLinkedList::Enumerator each(files);
  while (each.hasNext()) {
    kovDatum* file = static_cast<kovDatum*>(each.next());
    if (!doomedFiles.contains(file)) continue;
    // Unlinked before it is deleted, so that files never holds a deleted row here.
    each.remove();
    deleteFile(file, true);
  }
  if (view->selectionModel() != nullptr) view->selectionModel()->clearSelection();
  refresh();
}

// The file shows its first source still; with one left it is that source.
void SearchResultSource::removeSource(kovDatum* file, kovDatum* source) {
  kovLinkedList* sources = sourcesOf(file);
  if (sources == nullptr || sources->remove(source) == nullptr) return;
  const vxSearchResults::File* merged = mergedFileOf(file);
  // Needs the result pointer kept in the source row, so it comes before the delete.
  if (results_ != nullptr && merged != nullptr) results_->removeSource(merged, resultOf(source));
  delete source;
  takeColumnsOf(file, static_cast<kovDatum*>(sources->get(0)));
  // Keeps the rule that a list has two sources or more. The file row has just taken over the
  // columns and result of the last one, so that row and the list can go.
  if (sources->length() > 1) return;
  delete static_cast<kovDatum*>(sources->get(0));
  delete sources;
  file->setPtrVal(kSourcesKey, nullptr);
}

QModelIndex SearchResultSource::indexOf(kovDatum* row, int column) const {
  // A row added since the last refresh has no number yet and gets an invalid index.
  if (row == nullptr || !rowNumber.contains(row)) return QModelIndex();
  kovDatum* file = fileOfSource.value(row, nullptr);
  return createIndex(rowNumber.value(row), column, file);
}

kovDatum* SearchResultSource::rowAt(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  kovDatum* file = static_cast<kovDatum*>(index.internalPointer());
  if (file == nullptr) return shownFiles.value(index.row(), nullptr);
  return shownSources.value(file).value(index.row(), nullptr);
}

QModelIndex SearchResultSource::index(int row, int column, const QModelIndex& parent) const {
  if (column < 0 || column >= columnCount() || row < 0) return QModelIndex();
  if (!parent.isValid()) return row < shownFiles.size() ? createIndex(row, column) : QModelIndex();
  // The tree has two levels; a source has no children.
  if (parent.internalPointer() != nullptr) return QModelIndex();
  kovDatum* file = shownFiles.value(parent.row(), nullptr);
  if (file == nullptr || row >= shownSources.value(file).size()) return QModelIndex();
  return createIndex(row, column, file);
}

QModelIndex SearchResultSource::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalPointer() == nullptr) return QModelIndex();
  // The internal pointer is the parent's row itself; the index is made for column 0, where
  // rowCount reports children.
  return indexOf(static_cast<kovDatum*>(child.internalPointer()));
}

int SearchResultSource::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(shownFiles.size());
  if (parent.internalPointer() != nullptr || parent.column() != 0) return 0;
  kovDatum* file = shownFiles.value(parent.row(), nullptr);
  return file != nullptr ? static_cast<int>(shownSources.value(file).size()) : 0;
}

int SearchResultSource::columnCount(const QModelIndex&) const {
  return static_cast<int>(titles_.size());
}

QVariant SearchResultSource::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole) return QVariant();
  kovDatum* row = rowAt(index);
  if (row == nullptr || index.column() >= row->argc()) return QVariant();
  // A file with three sources reads "3 users" here, while its source rows show their own text.
  // This returns before the queued mark is considered, so the count wins if both use the same
  // column.
  if (index.column() == nickColumn_ && index.internalPointer() == nullptr) {
    qsizetype sources = shownSources.value(row).size();
    if (sources > 1) return QString("%1 users").arg(sources);
  }
  QString text = stringWithWinLatinString(row->column(index.column()));
  // markColumn_ starts at -1, which no valid index matches, so nothing is marked until a column is
  // set.
  if (index.column() == markColumn_ && isQueued(row)) return "Queued, " + text;
  return text;
}

QVariant SearchResultSource::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return titles_.value(section);
  if (orientation == Qt::Horizontal && role == kColumnIdentifierRole) return section;
  return QAbstractItemModel::headerData(section, orientation, role);
}
