#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QPixmap>
#include <QSet>

#include <memory>
#include <vector>

class LinkedListSorter;
class NodeWrapper;
class QAbstractItemView;
class QColumnView;
class QTableView;
class QTreeView;
class TreeDataSource;
class kovLinkedList;
class kovTree;
struct vxListFolders;

// Told by a TreeDataSource before a folder's contents are first shown.
class TreeDataSourceDelegate {
 public:
  virtual ~TreeDataSourceDelegate() = default;
  // The folder's files may be added to the tree here; the source sorts
  // them in afterwards.
  virtual void treeDataSourceWillExpandNode(TreeDataSource* source, kovTree* node) = 0;
};

// Serves a received file list's tree (vxReceivedFileList: kovDatum rows,
// column 0 the name, column 1 the size text or "--") to a table view, an
// outline view and a column browser, one of which is the current view.
// The table shows one folder at a time; the outline and the browser the
// whole tree. A folder's children are fixed the first time a view asks for
// them: that is when the delegate may add its files.
//
// The source owns the tree, its rows and its sorter.
class TreeDataSource : public QAbstractItemModel {
  Q_OBJECT

 public:
  // The 16 x 16 image of column 0 (a QPixmap), for ImageAndTextCell.
  static constexpr int kIconRole = Qt::UserRole + 1;
  static constexpr int kColumnCount = 2;

  // The tree is sorted once by name, ascending, before anything is shown.
  TreeDataSource(kovTree* tree, TreeDataSourceDelegate* delegate, QObject* parent = nullptr);
  ~TreeDataSource() override;

  // The view served from now on (one of the three kinds); the folder the
  // old view showed is shown in the new one.
  void setView(QAbstractItemView* view);
  QAbstractItemView* getView() const { return cView; }
  kovTree* getTree() const { return theTree; }

  // The folder the current view shows.
  kovTree* getNode();
  // Shows a folder in the current view.
  void setNode(kovTree* node);
  // One folder up; nothing at the root.
  void ascend();
  // The table enters the i-th child of its folder.
  void descendTo(int i);
  void refresh();
  // A new list of the selected nodes, in the order shown; the nodes stay
  // the tree's.
  kovLinkedList* selectedNodes();
  // Sorts the whole tree again with the current sorter.
  void syncSort(bool refresh);
  // Sorts by a column; the same column again reverses the order.
  void sortByColumn(int column);
  // The old sorter is deleted; folders already shown are sorted anew.
  void setSorter(LinkedListSorter* sorter);
  LinkedListSorter* sorter() const { return mySorter; }

  // The table view's folder (the root at first).
  kovTree* tableNode() const { return cParentNode; }
  // The nodes along the column browser's selection down to the folder it
  // shows, the root first (the source's list).
  kovLinkedList* getBrowserPath();

  // Narrows every view to the names that hold the text, ignoring case
  // (vxTreeFilter); an empty text shows the whole tree again. Every name of
  // the list is searched, the files of folders not loaded in the list's
  // text; the files of the folders the filter keeps are loaded.
  void setFilter(const QString& text);
  // The same without blocking the loop's thread, as the filter field is
  // typed: the names are matched on a worker and the result applied on
  // this thread later (filterApplied); a newer text, a setFilter or the
  // source's end gives up one still being matched. A text that needs no
  // reading (empty, or the filter's own) applies at once.
  void setFilterInBackground(const QString& text);
  // Whether a text is being matched in the background.
  bool isFiltering() const { return filterJob_ != nullptr; }
  // The text of the filter applied (not of one still being matched).
  const QString& filterText() const { return filterText_; }
  // The folder's children as the views show them, under the filter.
  int shownChildCount(kovTree* folder) const;
  kovTree* shownChild(kovTree* folder, int i) const;

  kovTree* nodeAt(const QModelIndex& index) const;
  QModelIndex indexFor(kovTree* node, int column = 0) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // A filter matched in the background has been applied.
  void filterApplied();

 private:
  struct FilterJob;
  void filterJobDone(quint64 number);
  void stopFilterJob();
  // kept and folders: which of the copied folders the filter keeps; null
  // for an empty text.
  void applyFilter(const QString& text, const std::vector<bool>* kept,
                   const vxListFolders* folders = nullptr);
  kovTree* folderAt(const QModelIndex& parent) const;
  // The folder's children as the views will see them: its files added
  // and everything sorted, the first time only.
  void prepareChildren(kovTree* folder);
  void numberChildren(kovTree* folder);
  NodeWrapper* wrapperFor(kovTree* node) const;
  void sortTree(bool notifyViews);
  QPixmap iconFor(kovTree* node) const;
  void rebuildBrowserPath(kovTree* node);
  void showInOutline(kovTree* node);
  void showInTable(kovTree* node);
  void showInBrowser(kovTree* node);
  QList<kovTree*> selectedFrom(QAbstractItemView* view) const;
  void releaseWrappersAndRows();
  void rebuildShownChildren();

  kovTree* theTree;
  QAbstractItemView* cView = nullptr;
  QTableView* tableView = nullptr;
  QTreeView* outlineView = nullptr;
  QColumnView* columnView = nullptr;
  TreeDataSourceDelegate* delegate;
  kovTree* cParentNode;
  kovLinkedList* browserPath;
  LinkedListSorter* mySorter;
  QSet<kovTree*> prepared_;
  QString filterText_;
  std::unique_ptr<FilterJob> filterJob_;
  quint64 filterJobsStarted_ = 0;
  // While a filter is set: the kept children of every kept folder, in the
  // tree's order.
  QHash<kovTree*, QList<kovTree*>> shownChildren_;
  mutable QHash<QString, QPixmap> icons_;
};
