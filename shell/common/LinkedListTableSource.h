#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QSet>
#include <QStringList>

class LinkedListSorter;
class QTableView;
class kovDatum;
class kovLinkedList;

// Shows a kovLinkedList of kovDatum rows in a table view. Each table column
// has a numeric identifier and shows the row column of that index; texts
// are Latin-1 bytes shown as they are, and edited text comes back through
// the lossy conversion. The source owns the list, its rows and its sorter.
class LinkedListTableSource : public QAbstractTableModel {
  Q_OBJECT

 public:
  // A new empty list; the table shows this source from now on.
  explicit LinkedListTableSource(QTableView* table);
  // Adopts the list and its rows.
  LinkedListTableSource(kovLinkedList* list, QTableView* table);
  ~LinkedListTableSource() override;

  // The table columns, left to right: the row column each shows and its
  // title. Without a call, one column per column of the first row.
  void setColumns(const QList<int>& identifiers, const QStringList& titles);
  void setColumnEditable(int identifier, bool editable);
  // Header clicks sort by the clicked column (sortByColumn).
  void sortOnHeaderClicks();

  kovLinkedList* getLinkedList() { return table; }
  QTableView* tableView() const { return myTableView; }
  // Shows the list as it is now; the selected row numbers stay selected.
  void refresh();
  // At the front of the list; the view shows it at the next refresh.
  void add(kovDatum* row);
  // The text of a row's column, by row column index; null when the row
  // has no such column.
  const char* getCellForRow(int row, int column);

  // A new list of the selected rows (the rows stay the source's): each
  // selected row in ascending row order goes to the front, so the list
  // starts with the lowest row on screen.
  kovLinkedList* selectedItems();
  // Does nothing while a cell is being edited.
  void deleteSelectedItems();
  bool isEditingCell() const;

  // The same column twice reverses the order.
  void sortByColumn(int column);
  void sortByColumn(int column, bool ascending);
  bool sortIsAscending();
  // The old sorter is destroyed.
  void setSorter(LinkedListSorter* sorter);

  // Kept for the window's own use.
  int lastSortCol = 0;
  int lastDirection = 0;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 protected:
  // How a cell's bytes are shown: as Latin-1, unless the source holds hub
  // text.
  virtual QString textOfCell(const char* bytes) const;

 private:
  kovDatum* rowAt(int row) const;
  int identifierOf(int section) const;
  QList<int> selectedRowNumbers() const;
  void sortAndReload();

  kovLinkedList* table;
  QTableView* myTableView;
  LinkedListSorter* mySorter;
  QList<int> identifiers_;
  QStringList titles_;
  bool columnsSet_ = false;
  QSet<int> editable_;
};
