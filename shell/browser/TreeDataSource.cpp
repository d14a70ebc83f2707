/*
 * Turns a kovTree into a Qt item model whose indexes carry a NodeWrapper, and carries the shown
 * folder over when the view changes between table, outline and column browser. Views reach a
 * folder's children through prepareChildren(), which lets the delegate fill the folder, sorts it
 * and numbers its rows. Sorting and filtering both end by numbering the prepared folders again,
 * because parent() and indexFor() read the row stored in the wrapper. A filter can be matched on a
 * worker thread over a copy of the folders; its result is applied back on the model's thread.
 */
#include "TreeDataSource.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <QColumnView>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTreeView>

#include "Compositor.h"
#include "NodeWrapper.h"
#include "ShellGlobals.h"
#include "WinLatinStrings.h"
#include "datumnComparitor.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovLinkedList.h"
#include "kovTree.h"
#include "vxLog.h"
#include "vxTreeFilter.h"
#include "vxReceivedFileList.h"

namespace {

kovDatum* rowOf(kovTree* node) { return static_cast<kovDatum*>(node->getData()); }

const char* columnText(kovTree* node, int column) {
  kovDatum* row = rowOf(node);
  // A row may be missing or have fewer columns than the view asks for; both read as empty text.
  if (row == nullptr || column >= row->argc()) return "";
  return row->column(column);
}

// The key of a file's image: its lower-case extension, as iconForFileName
// picks the image.
QString iconKeyOf(const char* name) {
  // The last dot counts: "a.tar.GZ" gives "gz". Names without a dot share the empty key.
  const char* dot = strrchr(name, '.');
  return dot != nullptr ? QString::fromLatin1(dot + 1).toLower() : QString();
}

// The rows from the top down to the index, for ordering indexes as shown.
QList<int> rowPath(QModelIndex index) {
  QList<int> rows;
  // Prepending puts the top level first: row 2 inside the top-level row 0 gives [0, 2], which
  // sorts after its folder [0] and before the next folder [1].
  for (; index.isValid(); index = index.parent()) rows.prepend(index.row());
  return rows;
}

void sortAsShown(QModelIndexList& indexes) {
  std::sort(indexes.begin(), indexes.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return rowPath(a) < rowPath(b); });
}

// The folders a filter keeps: a folder whose name, or an ancestor's, holds
// the text; one that holds a file whose name does (read from the list
// text, or from the tree where loaded, on the tree's thread only); and the
// folders above those. filesOf(i, each) gives folder i's files. Gives up,
// with an empty result, once *cancelled is set.
template <class FilesOf>
std::vector<bool> foldersTheFilterKeeps(const vxListFolders& list, const std::string& text,
                                        FilesOf filesOf, const std::atomic<bool>* cancelled) {
  size_t count = list.folders.size();
  // within marks folders matched by their own or an ancestor's name. Reading the parent's entry
  // works because a parent comes before its children in the list.
  std::vector<bool> within(count, false);
  std::vector<bool> kept(count, false);
  for (size_t i = 0; i < count; i++) {
    // Asked once per folder, so giving up takes at most the reading of one folder's files. Relaxed
    // order is enough, as the flag announces no other data.
    if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) return {};
    const vxListFolders::Folder& folder = list.folders[i];
    within[i] = (folder.parent >= 0 && within[static_cast<size_t>(folder.parent)]) ||
                vxTreeFilter::nameMatches(folder.name.c_str(), text.c_str());
    bool holdsMatch = within[i];
    // Files are read only when the names of the folder and its ancestors have not already decided.
    if (!holdsMatch)
      filesOf(i, [&holdsMatch, &text](const char* name, int64_t) {
        // The enumeration is not stopped from here, so after the first match the remaining names
        // are passed over without comparing.
        if (!holdsMatch) holdsMatch = vxTreeFilter::nameMatches(name, text.c_str());
      });
    // Stops at the first folder already kept, since everything above that one was marked with it.
    // With folder 1 under 0, and 2 and 3 under 1, a match in 2 marks 2, 1 and 0; a later match in
    // 3 marks 3 and stops at 1.
    for (int up = static_cast<int>(i); holdsMatch && up >= 0 && !kept[static_cast<size_t>(up)];
         up = list.folders[static_cast<size_t>(up)].parent)
      kept[static_cast<size_t>(up)] = true;
  }
  return kept;
}

}  // namespace

// A filter being matched on a worker thread.
struct TreeDataSource::FilterJob {
  quint64 number = 0;
  QString text;
  vxListFolders folders;
  std::string latin1Text;
  // The one field both threads use while the worker runs. The inputs are set before the thread
  // starts, and kept is read after it was joined.
  std::atomic<bool> cancelled{false};
  std::vector<bool> kept;
  std::thread worker;
};

TreeDataSource::TreeDataSource(kovTree* tree, TreeDataSourceDelegate* delegate, QObject* parent)
    : QAbstractItemModel(parent),
      theTree(tree),
      delegate(delegate),
      cParentNode(tree),
      browserPath(new kovLinkedList),
      mySorter(new datumnComparitor) {
  kovAssert(tree != NULL);
  browserPath->append(theTree);
  // The root is prepared here without telling the delegate, so its children must already be in the
  // tree.
  prepareChildren(theTree);
}

TreeDataSource::~TreeDataSource() {
  vxLog(vxLogLevel::debug, "deallocing treeDataSource");
  // Comes first because the worker holds pointers to this object and to its job. A result already
  // queued is dropped by Qt together with its receiver.
  stopFilterJob();
  releaseWrappersAndRows();
  delete theTree;
  theTree = nullptr;
  delete browserPath;
  browserPath = nullptr;
  delete mySorter;
  mySorter = nullptr;
}

void TreeDataSource::releaseWrappersAndRows() {
  int count = 0;
  kovTree::NodeEnumerator nodes(theTree);
  while (nodes.hasNext()) {
    kovTree* node = static_cast<kovTree*>(nodes.next());
    // The wrapper is found through the row, so it has to go before the row is deleted.
    NodeWrapper::release(node);
    delete rowOf(node);
    // Leaves no pointer to the deleted row in the node, which lives until the tree itself is
    // deleted.
    node->setData(nullptr);
    count++;
  }
  vxLog(vxLogLevel::debug, "deleted %i tree nodes", count);
}

// Views.

void TreeDataSource::setView(QAbstractItemView* view) {
  kovAssert(view != NULL);
  // Must be read before the view pointers change, as getNode() asks the old view. Without a view
  // yet, the remembered table folder is used, which is the root at first.
  kovTree* shown = cView != nullptr ? getNode() : cParentNode;
  // Setting the model again would give the view a new selection model and lose its selection.
  if (view->model() != this) view->setModel(this);
  cView = view;
  tableView = qobject_cast<QTableView*>(view);
  outlineView = qobject_cast<QTreeView*>(view);
  columnView = qobject_cast<QColumnView*>(view);
  kovAssert(tableView != nullptr || outlineView != nullptr || columnView != nullptr);
  setNode(shown);
}

kovTree* TreeDataSource::getNode() {
  if (tableView != nullptr) return cParentNode;
  QModelIndex current;
  if (outlineView != nullptr) {
    QItemSelectionModel* selection = outlineView->selectionModel();
    current = selection->currentIndex();
    // The current index can remain on a row that is no longer selected; then the first selected
    // row counts, and with no selection the root.
    if (!current.isValid() || !selection->isSelected(current)) {
      QModelIndexList rows = selection->selectedRows(0);
      current = rows.isEmpty() ? QModelIndex() : rows.first();
    }
  } else if (columnView != nullptr) {
    current = columnView->currentIndex();
  }
  kovTree* node = nodeAt(current);
  if (node == nullptr) return theTree;
  // A selected file stands for the folder that holds it.
  return isFolderNode(node) ? node : node->getParent();
}

void TreeDataSource::setNode(kovTree* node) {
  kovAssert(node != NULL);
  if (tableView != nullptr) showInTable(node);
  if (outlineView != nullptr) showInOutline(node);
  if (columnView != nullptr) showInBrowser(node);
}

void TreeDataSource::showInTable(kovTree* node) {
  cParentNode = node;
  tableView->setRootIndex(indexFor(node));
  tableView->clearSelection();
  tableView->scrollToTop();
}

void TreeDataSource::showInOutline(kovTree* node) {
  // The root has no index of its own, so showing it means having nothing selected.
  if (node == theTree) {
    outlineView->clearSelection();
    outlineView->setCurrentIndex(QModelIndex());
    outlineView->scrollToTop();
    return;
  }
  // Opens the folders above the node, stopping below the root; a row inside a closed folder could
  // not be scrolled to.
  for (kovTree* up = node->getParent(); up != nullptr && up != theTree; up = up->getParent())
    outlineView->expand(indexFor(up));
  QModelIndex index = indexFor(node);
  outlineView->expand(index);
  outlineView->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  outlineView->scrollTo(index);
}

// Selecting a folder opens its column; the root is column 0 itself.
void TreeDataSource::showInBrowser(kovTree* node) {
  if (node == theTree) {
    columnView->selectionModel()->clear();
    columnView->setRootIndex(QModelIndex());
  } else {
    columnView->setCurrentIndex(indexFor(node));
  }
  rebuildBrowserPath(node);
}

kovLinkedList* TreeDataSource::getBrowserPath() {
  // The path follows the user's clicks only when it is asked for, so in the column browser it is
  // built anew on each call.
  if (columnView != nullptr) rebuildBrowserPath(getNode());
  return browserPath;
}

void TreeDataSource::rebuildBrowserPath(kovTree* node) {
  while (browserPath->length() > 0) browserPath->removeAt(0);
  // Walking up while adding at the front leaves the root first: for C in B the list becomes root,
  // B, C.
  for (kovTree* up = node; up != nullptr; up = up->getParent()) browserPath->addFirst(up);
}

void TreeDataSource::ascend() {
  if (tableView != nullptr) {
    if (cParentNode->getParent() == nullptr) return;
    showInTable(cParentNode->getParent());
    return;
  }
  // With a file selected this is already the file's folder, so for a file in A/B the step up shows
  // A.
  kovTree* shown = getNode();
  if (shown->getParent() != nullptr) setNode(shown->getParent());
}

void TreeDataSource::descendTo(int i) {
  // The position counts the children as shown, so under a filter it is a position among the kept
  // ones.
  kovAssert(i >= 0 && i < shownChildCount(cParentNode));
  kovTree* child = shownChild(cParentNode, i);
  prepareChildren(child);
  if (tableView != nullptr) {
    showInTable(child);
  } else {
    // Before the first view is set this decides where that view opens, because setView() then
    // starts from cParentNode.
    cParentNode = child;
  }
}

void TreeDataSource::refresh() {
  // The pair makes the views lay themselves out again; neither the order nor the stored rows
  // change here.
  emit layoutAboutToBeChanged();
  emit layoutChanged();
}

QList<kovTree*> TreeDataSource::selectedFrom(QAbstractItemView* view) const {
  QList<kovTree*> nodes;
  QItemSelectionModel* selection = view->selectionModel();
  if (selection == nullptr) return nodes;
  // A row counts once, however many of its cells are selected.
  QModelIndexList picked;
  for (const QModelIndex& cell : selection->selectedIndexes()) {
    // Cells of one row are brought to column 0, so that name and size of the same node compare as
    // equal.
    QModelIndex first = cell.siblingAtColumn(0);
    if (!picked.contains(first)) picked.append(first);
  }
  if (view == columnView) {
    // Only the column with the selection counts, not the folders on the
    // way to it that stay highlighted.
    QModelIndex column = selection->currentIndex().parent();
    picked.erase(std::remove_if(picked.begin(), picked.end(),
                                [&](const QModelIndex& i) { return i.parent() != column; }),
                 picked.end());
  } else if (view == tableView) {
    // For the root this is the invalid index, which equals the parent of every top-level row, so
    // the comparison works there too.
    QModelIndex shown = indexFor(cParentNode);
    picked.erase(std::remove_if(picked.begin(), picked.end(),
                                [&](const QModelIndex& i) { return i.parent() != shown; }),
                 picked.end());
  }
  sortAsShown(picked);
  for (const QModelIndex& index : picked) nodes.append(nodeAt(index));
  return nodes;
}

kovLinkedList* TreeDataSource::selectedNodes() {
  // The caller gets a new list in every case; without a view it is empty, not null.
  kovLinkedList* nodes = new kovLinkedList;
  if (cView == nullptr) return nodes;
  for (kovTree* node : selectedFrom(cView))
    if (node != nullptr) nodes->append(node);
  return nodes;
}

// Sorting.

void TreeDataSource::setSorter(LinkedListSorter* sorter) {
  kovAssert(sorter != NULL);
  // Without this check, passing the current sorter would delete it and then keep using it.
  if (sorter == mySorter) return;
  delete mySorter;
  mySorter = sorter;
  // What is shown already follows the new order: a list's top level, made
  // before the window set its sorter, holds files beside its folders.
  if (!prepared_.isEmpty()) sortTree(true);
}

void TreeDataSource::sortByColumn(int column) {
  mySorter->selectColumn(column);
  sortTree(true);
}

void TreeDataSource::syncSort(bool refresh) { sortTree(refresh); }

// The views keep their selection and open folders through the new order.
void TreeDataSource::sortTree(bool notifyViews) {
  if (notifyViews) emit layoutAboutToBeChanged();
  // Selections and open folders are held as persistent indexes with row numbers, which the sort
  // makes stale. The nodes are noted first, and afterwards each index is made again from its node:
  // if sorting moves a node from row 0 to row 2, its index (0, 1) becomes (2, 1).
  QModelIndexList before = persistentIndexList();
  QList<kovTree*> nodes;
  for (const QModelIndex& index : before) nodes.append(nodeAt(index));
  theTree->sortRecursive(mySorter);
  // Either branch must renumber the wrappers before indexFor() below, which takes the row from the
  // wrapper. Under a filter the lists of kept children also have to be collected again in the new
  // order.
  if (!filterText_.isEmpty())
    rebuildShownChildren();
  else
    for (kovTree* folder : prepared_) numberChildren(folder);
  QModelIndexList after;
  for (int i = 0; i < before.size(); i++) after.append(indexFor(nodes[i], before[i].column()));
  changePersistentIndexList(before, after);
  if (notifyViews) emit layoutChanged();
}

void TreeDataSource::numberChildren(kovTree* folder) {
  int count = shownChildCount(folder);
  for (int i = 0; i < count; i++) {
    // Uses existing() so that numbering a large folder makes no wrappers for rows no view has
    // asked for; those get their row when they are made.
    NodeWrapper* wrapper = NodeWrapper::existing(shownChild(folder, i));
    if (wrapper != nullptr) wrapper->row = i;
  }
}

int TreeDataSource::shownChildCount(kovTree* folder) const {
  if (filterText_.isEmpty()) return folder->numChildren();
  auto shown = shownChildren_.constFind(folder);
  // Under a filter a folder without an entry was not kept, and so has no children to show.
  return shown != shownChildren_.constEnd() ? static_cast<int>(shown->size()) : 0;
}

kovTree* TreeDataSource::shownChild(kovTree* folder, int i) const {
  if (filterText_.isEmpty()) return folder->getChild(i);
  auto shown = shownChildren_.constFind(folder);
  // This range check covers the filtered lists; without a filter i is passed on as it is, so
  // callers stay below shownChildCount().
  if (shown == shownChildren_.constEnd() || i < 0 || i >= shown->size()) return nullptr;
  return shown->at(i);
}

void TreeDataSource::setFilter(const QString& text) {
  // Done before the comparison below, so that going back to the text already applied also gives up
  // a match still running for another text.
  stopFilterJob();
  QString trimmed = text.trimmed();
  if (trimmed == filterText_) return;
  if (trimmed.isEmpty()) {
    applyFilter(trimmed, nullptr);
    return;
  }
  std::string latin1(lossyWinLatinString(trimmed).get());
  vxListFolders folders = copyListFolders(theTree);
  // On the tree's thread, loaded files are taken from the tree.
  auto filesOf = [&folders](size_t i, const std::function<void(const char*, int64_t)>& each) {
    forEachFileOf(folders.folders[i].node, each);
  };
  std::vector<bool> kept = foldersTheFilterKeeps(folders, latin1, filesOf, nullptr);
  applyFilter(trimmed, &kept, &folders);
}

void TreeDataSource::setFilterInBackground(const QString& text) {
  QString trimmed = text.trimmed();
  // Typing that leaves the trimmed text the same, such as a space at the end, lets the running
  // match continue.
  if (filterJob_ != nullptr && filterJob_->text == trimmed) return;
  stopFilterJob();
  // Nothing to read for these: they apply at once.
  if (trimmed == filterText_ || trimmed.isEmpty()) {
    setFilter(trimmed);
    return;
  }
  filterJob_ = std::make_unique<FilterJob>();
  FilterJob* job = filterJob_.get();
  // Numbers are not reused, so a late result can be told from that of the current job.
  job->number = ++filterJobsStarted_;
  job->text = trimmed;
  job->latin1Text = lossyWinLatinString(trimmed).get();
  job->folders = copyListFolders(theTree);
  // The worker gets a bare pointer to the job. That holds because the job is destroyed only after
  // a join, in stopFilterJob() or filterJobDone().
  job->worker = std::thread([this, job] {
    auto filesOf = [job](size_t i, const std::function<void(const char*, int64_t)>& each) {
      forEachFileOf(job->folders, i, each);
    };
    job->kept = foldersTheFilterKeeps(job->folders, job->latin1Text, filesOf, &job->cancelled);
    // A cancelled match returns an empty result, which must not be applied.
    if (job->cancelled.load()) return;
    // The job may be given up before this arrives: the loop's thread
    // knows it by its number.
    quint64 number = job->number;
    // Queued, so that filterJobDone() runs in the event loop of this object's thread, where the
    // tree and the views may be changed.
    QMetaObject::invokeMethod(
        this, [this, number] { filterJobDone(number); }, Qt::QueuedConnection);
  });
}

void TreeDataSource::filterJobDone(quint64 number) {
  // If job 1 finishes while the user types on and job 2 starts, the queued call still carries 1,
  // finds 2 here and does nothing.
  if (filterJob_ == nullptr || filterJob_->number != number) return;
  // Taken out of the member first, so that isFiltering() is already false when the views and the
  // receivers of filterApplied() react.
  std::unique_ptr<FilterJob> done = std::move(filterJob_);
  // The worker may still be returning from its queued call, and destroying a thread that was not
  // joined would end the process.
  done->worker.join();
  applyFilter(done->text, &done->kept, &done->folders);
  emit filterApplied();
}

void TreeDataSource::stopFilterJob() {
  if (filterJob_ == nullptr) return;
  filterJob_->cancelled.store(true);
  // Blocks until the worker has noticed the flag; only then may the job it reads from be freed.
  if (filterJob_->worker.joinable()) filterJob_->worker.join();
  filterJob_.reset();
}

// Only the folders the filter keeps are prepared (kept, by the copied
// folders' order), so that a filter on a large list loads the files of the
// folders it shows, not of every folder. The filter then keeps the same
// nodes as it would with every file loaded.
void TreeDataSource::applyFilter(const QString& text, const std::vector<bool>* kept,
                                 const vxListFolders* folders) {
  // Read before the reset, in which the views lose their selection and current index.
  kovTree* shown = getNode();
  // Has to come before filterText_ changes, because the row counts depend on that text from then
  // on. Inside the reset the delegate can also add files without announcing each new row.
  beginResetModel();
  filterText_ = text;
  if (!filterText_.isEmpty()) {
    prepareChildren(theTree);
    // kept has one entry per copied folder, in the same order, as a cancelled match does not get
    // this far.
    for (size_t i = 0; i < folders->folders.size(); i++)
      if ((*kept)[i]) prepareChildren(folders->folders[i].node);
  }
  // Comes after the preparing, so that files just loaded are matched as well, and replaces the
  // rows numbered from the old lists in the meantime.
  rebuildShownChildren();
  endResetModel();
  // The folder shown stays when the filter keeps it (every kept folder has
  // its list); else the root.
  if (shown == nullptr || (!filterText_.isEmpty() && !shownChildren_.contains(shown)))
    shown = theTree;
  setNode(shown);
  // Matches deep in the tree would otherwise stay hidden in closed folders after the reset.
  if (outlineView != nullptr && !filterText_.isEmpty()) outlineView->expandAll();
}

void TreeDataSource::rebuildShownChildren() {
  shownChildren_.clear();
  if (!filterText_.isEmpty()) {
    WinLatinBytes text = lossyWinLatinString(filterText_);
    vxTreeFilter filter(theTree, text.get());
    kovTree::NodeEnumerator nodes(theTree);
    while (nodes.hasNext()) {
      kovTree* node = static_cast<kovTree*>(nodes.next());
      // Files get no entry, and the root is let through even if isFolderNode() does not call it a
      // folder.
      if (!filter.keeps(node) || (node != theTree && !isFolderNode(node))) continue;
      // Makes the entry even when no child is kept; applyFilter() relies on that to tell a kept
      // folder from a hidden one.
      QList<kovTree*>& kept = shownChildren_[node];
      for (int i = 0; i < node->numChildren(); i++)
        if (filter.keeps(node->getChild(i))) kept.append(node->getChild(i));
    }
  }
  // Needed with and without a filter: of a, b and c a filter keeping only c gives it row 0, and
  // clearing the filter must bring back row 2.
  for (kovTree* folder : prepared_) numberChildren(folder);
}

void TreeDataSource::prepareChildren(kovTree* folder) {
  if (prepared_.contains(folder)) return;
  // Entered before the delegate is called, so that a question about the same folder from inside
  // that call returns at once instead of loading it twice.
  prepared_.insert(folder);
  if (delegate != nullptr && folder != theTree && isFolderNode(folder))
    delegate->treeDataSourceWillExpandNode(this, folder);
  // Sorted after the delegate had its turn, so that the files it added take their places among the
  // folders before rows are numbered.
  folder->sortChildren(mySorter);
  numberChildren(folder);
}

// The model.

kovTree* TreeDataSource::nodeAt(const QModelIndex& index) const {
  // The pointer in an index is a NodeWrapper only for indexes of this model, so others are turned
  // away before the cast.
  if (!index.isValid() || index.model() != this) return nullptr;
  return static_cast<NodeWrapper*>(index.internalPointer())->cNode;
}

kovTree* TreeDataSource::folderAt(const QModelIndex& parent) const {
  kovTree* folder = parent.isValid() ? nodeAt(parent) : theTree;
  if (folder == nullptr) return nullptr;
  if (folder != theTree && !isFolderNode(folder)) return nullptr;
  // Reached from the const questions of the views. A folder is filled here before its first row
  // count is given, so no view has seen an older number.
  const_cast<TreeDataSource*>(this)->prepareChildren(folder);
  return folder;
}

QModelIndex TreeDataSource::indexFor(kovTree* node, int column) const {
  if (node == nullptr || node == theTree) return QModelIndex();
  // The parent's children are fixed once it is prepared; asking for the
  // parent's index first prepares every folder above.
  kovTree* up = node->getParent();
  // Called for its effect alone: the recursion runs up to the top level and prepares the folders
  // on the way back down.
  if (up != theTree) indexFor(up);
  const_cast<TreeDataSource*>(this)->prepareChildren(up);
  NodeWrapper* wrapper = wrapperFor(node);
  return createIndex(wrapper->row, column, wrapper);
}

// A new wrapper learns its row from the parent; existing ones are kept up
// to date by every sort.
NodeWrapper* TreeDataSource::wrapperFor(kovTree* node) const {
  NodeWrapper* wrapper = NodeWrapper::existing(node);
  if (wrapper != nullptr) return wrapper;
  wrapper = NodeWrapper::of(node);
  kovTree* up = node->getParent();
  int count = shownChildCount(up);
  // A search through the siblings, paid once per node; from then on the stored row answers.
  for (int i = 0; i < count; i++) {
    if (shownChild(up, i) == node) {
      wrapper->row = i;
      break;
    }
  }
  return wrapper;
}

QModelIndex TreeDataSource::index(int row, int column, const QModelIndex& parent) const {
  kovTree* folder = folderAt(parent);
  if (folder == nullptr || row < 0 || row >= shownChildCount(folder) || column < 0 ||
      column >= kColumnCount)
    return QModelIndex();
  // The index carries the wrapper, not the row number alone, so the same node is found again after
  // a sort has moved it.
  NodeWrapper* wrapper = NodeWrapper::of(shownChild(folder, row));
  wrapper->row = row;
  return createIndex(row, column, wrapper);
}

QModelIndex TreeDataSource::parent(const QModelIndex& child) const {
  kovTree* node = nodeAt(child);
  if (node == nullptr) return QModelIndex();
  kovTree* up = node->getParent();
  // Children of the root have no parent index, in keeping with indexFor(), which gives the root an
  // invalid one.
  if (up == nullptr || up == theTree) return QModelIndex();
  NodeWrapper* wrapper = wrapperFor(up);
  // Always column 0, since that is where rowCount() and hasChildren() let a row have children.
  return createIndex(wrapper->row, 0, wrapper);
}

int TreeDataSource::rowCount(const QModelIndex& parent) const {
  // By Qt's convention the children hang on the first column; the size cell has none.
  if (parent.column() > 0) return 0;
  kovTree* folder = folderAt(parent);
  return folder != nullptr ? shownChildCount(folder) : 0;
}

int TreeDataSource::columnCount(const QModelIndex&) const { return kColumnCount; }

// Every folder can be opened, also before its files are known.
bool TreeDataSource::hasChildren(const QModelIndex& parent) const {
  // The root is prepared from the start, so its real count can be given; below it counting would
  // make the delegate load the folder.
  if (!parent.isValid()) return shownChildCount(theTree) > 0;
  if (parent.column() > 0) return false;
  kovTree* node = nodeAt(parent);
  return node != nullptr && isFolderNode(node);
}

QVariant TreeDataSource::data(const QModelIndex& index, int role) const {
  kovTree* node = nodeAt(index);
  if (node == nullptr) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
      return stringWithWinLatinString(columnText(node, index.column()));
    case Qt::ToolTipRole:
      // The tooltip is the name in both columns, so a cut-off name can also be read from the size
      // cell.
      return stringWithWinLatinString(columnText(node, 0));
    case Qt::TextAlignmentRole:
      if (index.column() == 1) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant();
    case kIconRole:
      if (index.column() == 0) return iconFor(node);
      return QVariant();
    default:
      return QVariant();
  }
}

QVariant TreeDataSource::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return QVariant();
  if (role == Qt::DisplayRole) return section == 0 ? tr("Name") : tr("Size");
  if (role == kColumnIdentifierRole) return section;
  return QVariant();
}

Qt::ItemFlags TreeDataSource::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// A folder shows "EMPTY" over "FOLDER", a file "EMPTY" over its file icon.
QPixmap TreeDataSource::iconFor(kovTree* node) const {
  bool folder = isFolderNode(node);
  const char* name = columnText(node, 0);
  QString key = folder ? QStringLiteral("/") : iconKeyOf(name);
  // One image per key: "a.MP3" and "b.mp3" both look up "mp3", so the drawing below runs once for
  // the two.
  auto cached = icons_.constFind(key);
  if (cached != icons_.constEnd()) return cached.value();
  QIcon under = folder ? fileIcon("FOLDER") : iconForFileName(name);
  QImage drawn = Compositor::overlayImage(imageAt16(fileIcon("EMPTY")), imageAt16(under));
  QPixmap image = QPixmap::fromImage(drawn);
  icons_.insert(key, image);
  return image;
}
