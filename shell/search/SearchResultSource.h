#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QStringList>

#include "vxSearchResults.h"

class LinkedListSorter;
class QTreeView;
class kovDatum;
class kovLinkedList;

// Shows the merged results of a search (vxSearchResults) in a tree view:
// one top-level row per file and, under a file that several users offer,
// one child row per source. Rows are kovDatum records whose columns the
// view shows in order, each naming its vxSearchResult (resultOf). A file
// row of several sources carries the columns of its first source as
// listed, so that everything done with a row works on it alike, and shows
// the number of its sources in the user column. The source owns its rows
// and sorter; what it removes it removes from the merged results too.
class SearchResultSource : public QAbstractItemModel {
  Q_OBJECT

 public:
  // Sections are row column indexes; the user column shows a file's count
  // of sources. The view shows this source from now on.
  SearchResultSource(QTreeView* view, const QStringList& titles, int nickColumn);
  ~SearchResultSource() override;

  // Header clicks sort by the clicked column.
  void sortOnHeaderClicks();
  // The same column twice reverses the order. Files are sorted, and the
  // sources of each file among themselves.
  void sortByColumn(int column);
  // The old sorter is destroyed.
  void setSorter(LinkedListSorter* sorter);
  // The merged results the rows show (not owned); null for none.
  void setResults(vxSearchResults* results) { results_ = results; }
  // The result a row shows (for a file row of several sources, its first).
  static const vxSearchResult* resultOf(kovDatum* row);
  // A queued row shows "Queued" before its text in this column.
  void setQueuedMarkColumn(int column) { markColumn_ = column; }
  void markQueued(kovDatum* row);
  static bool isQueued(kovDatum* row);

  // Take the row of a new file of the merged results, or of a new source
  // of a file listed. Once sorted, the row goes where the current order
  // puts it.
  void addFile(const vxSearchResults::File* file, kovDatum* row);
  void addSource(const vxSearchResults::File* file, kovDatum* row);
  // Every row goes, and every merged result.
  void clear();
  // The files, top to bottom after the next refresh; a caller that changes
  // a row's texts calls refresh.
  kovLinkedList* getLinkedList() { return files; }
  int fileCount() const;
  // The sources of a file row, first source first; null for a file of one.
  kovLinkedList* sourcesOf(kovDatum* file) const;
  // Every file row and every source row.
  QList<kovDatum*> allRows() const;
  // Shows the rows as they are now; selected rows stay selected and
  // expanded files expanded.
  void refresh();
  // The text of a file row's column; null when the row has no such column.
  const char* getCellForRow(int row, int column) const;

  // The selected rows in the order shown (files and sources); the rows stay
  // the source's.
  QList<kovDatum*> selectedRows() const;
  // A selected file goes with its sources; a selected source leaves its
  // file, and a file left with one source is a plain row again.
  void deleteSelectedItems();

  QModelIndex indexOf(kovDatum* row, int column = 0) const;
  kovDatum* rowAt(const QModelIndex& index) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  // Inserts the row before the first one that sorts after it; its place.
  int insertSorted(kovLinkedList* list, kovDatum* row);
  // Orders the files and each file's sources by the sorter as it stands.
  void applySort();
  void removeSource(kovDatum* file, kovDatum* source);
  // The rows go; with forget, the merged file too.
  void deleteFile(kovDatum* file, bool forget);
  static const vxSearchResults::File* mergedFileOf(kovDatum* file);
  void rebuildShownRows();

  kovLinkedList* files;
  QTreeView* view;
  QStringList titles_;
  int nickColumn_;
  LinkedListSorter* sorter;
  bool sorted_ = false;
  int markColumn_ = -1;
  vxSearchResults* results_ = nullptr;
  QHash<const vxSearchResults::File*, kovDatum*> rowOfFile;
  // What the view is shown, rebuilt by refresh: the files in order, each
  // source's file, and the row numbers.
  QList<kovDatum*> shownFiles;
  QHash<kovDatum*, QList<kovDatum*>> shownSources;
  QHash<kovDatum*, kovDatum*> fileOfSource;
  QHash<kovDatum*, int> rowNumber;
};
