#pragma once

#include <functional>
#include <vector>

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QPixmap>
#include <QString>

class kovDatum;

// The transfers table: the rows the window shows (transfer rows of
// vxTransferRow.h, not owned), six columns known by their identifiers, and
// the texts and icons of each cell.
//
// The window hands over a new list of rows every second. Rows are matched
// with the ones shown by what they stand for (side, user and paths), so the
// model only inserts or removes the rows that came or went and repaints the
// rest: selection, scroll position and the current row survive a refresh.
// Sorted by a column (sort), the model keeps that order through every
// refresh, and a new sort moves the selection with its rows.
class TransferTableSource : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum ColumnId {
    iconColumn = 0,
    fileColumn = 1,
    statusColumn = 2,
    rateColumn = 3,
    userColumn = 4,
    pathColumn = 5,
    sizeColumn = 6,
  };
  static constexpr int kColumns = 7;

  // Whether a nick's downloads are paused (the download queue answers).
  using PausedTest = std::function<bool(const char* nick)>;

  explicit TransferTableSource(QObject* parent = nullptr);

  void setPausedTest(PausedTest test) { paused_ = std::move(test); }
  // A waiting file's priority (vxQueuedFile.h), or -1 (the queue answers).
  // A waiting row's status names a priority other than normal.
  using PriorityOf = std::function<int(const char* nick, const char* remotePath)>;
  void setPriorityOf(PriorityOf lookup) { priorityOf_ = std::move(lookup); }

  // Shows these rows in this order. The rows shown until now must still be
  // alive during the call; afterwards the model refers only to the new ones.
  void setRows(const std::vector<kovDatum*>& rows);
  // Null for a row number out of range.
  kovDatum* rowAt(int row) const;
  int length() const { return static_cast<int>(rows_.size()); }
  // Repaints every row (a row's texts changed in place).
  void rowsChanged();

  // The texts of a cell, by column identifier; any unknown identifier shows
  // the user. Null rows give the empty text.
  static QString cellText(kovDatum* row, int column);
  // What the column sorts by: numbers for the size, rate and status
  // (progress), caseless texts for the rest.
  static QVariant sortValue(kovDatum* row, int column);
  // The percentage done of a row that is moving data, else -1 (the status
  // cell draws it as a bar).
  static int progressPercent(kovDatum* row);
  // The progress image (0 to 6) of a row that is moving data, else -1.
  static int progressStep(kovDatum* row);
  // What a row stands for, the same from one snapshot to the next.
  static QByteArray rowKey(kovDatum* row);
  // The icon column: the row's badge drawn over its file's icon, 16 x 16.
  QPixmap iconFor(kovDatum* row);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  // A column below 0 goes back to the order the window gives.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  int sortColumn() const { return sortColumn_; }

 private:
  void sortRows(std::vector<kovDatum*>* rows) const;

  std::vector<kovDatum*> rows_;
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  std::vector<QByteArray> keys_;
  PausedTest paused_;
  PriorityOf priorityOf_;
  // Composed icons by file extension and badge; a handful of each.
  QHash<QByteArray, QPixmap> icons_;
};
