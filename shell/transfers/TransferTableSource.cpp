/*
 * Turns transfer rows into table cells and keeps the view in step as the list is replaced. setRows
 * sorts the new list, derives a key per row and compares these keys with the ones kept, so that
 * the model announces one removed and one inserted stretch at most. rows_ and keys_ run in
 * parallel: entry i of one describes entry i of the other, and both setRows and sort replace them
 * together. The cell texts, sort values and progress figures are static functions of the row
 * alone, while data and iconFor add what the two queue callbacks answer.
 */
#include "TransferTableSource.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "Compositor.h"
#include "ShellGlobals.h"
#include "WinLatinStrings.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "vxQueuedFile.h"
#include "vxTransferRow.h"

namespace {

constexpr int kProgressSteps = 7;
// Seven steps of 15 percent span 0 to 104, so 100 percent still lands in the last step, 6.
constexpr int kPercentPerStep = 15;
// More composed icons than this and the cache starts over.
constexpr int kMostIcons = 256;

// Indexed by section number in headerData, so the order here must match ColumnId.
const char* const kColumnTitles[TransferTableSource::kColumns] = {"",     "File", "Status", "Rate",
                                                                  "User", "Path", "Size"};

// A kovAlloc text from the core's formatters, as interface text.
QString takeText(char* text) { return stringWithWinLatinString(kovOwned<char>(text)); }

// A local path without a slash gives an empty name.
QString fileNameOf(kovDatum* row) {
  const char* slash = strrchr(rowLocalPath(row), '/');
  return slash != nullptr ? stringWithWinLatinString(slash + 1) : QString();
}

// An empty file counts as finished, which also avoids a division by zero. The clamp keeps a
// position beyond the size at 100.
int percentDone(kovDatum* row) {
  int64_t size = rowSize(row);
  if (size == 0) return 100;
  return static_cast<int>(std::clamp<int64_t>(rowPosition(row) * 100 / size, 0, 100));
}

// The order of the tests decides when several status bits are set: queued wins over idle, idle
// over completed, completed over a message. Only a row with none of these gets a remaining time.
QString statusText(kovDatum* row) {
  int status = rowStatus(row);
  // A file given back after a failed attempt shows why.
  if (status & kRowStatusQueued)
    return rowMessage(row)[0] != '\0' ? stringWithWinLatinString(rowMessage(row)) : "Waiting";
  if (status & kRowStatusIdle) return "Idle";
  if (status & kRowStatusCompleted) return "Complete";
  if (status & kRowStatusMessage) return stringWithWinLatinString(rowMessage(row));
  int bps = rowBps(row);
  // Without a positive rate there is no time to work out, and the division below would fail on
  // zero.
  if (bps <= 0) return "Waiting";
  // Size 1000, position 400 and rate 100 give 6, rounded down; a position past the size gives 0.
  int64_t remaining = std::max<int64_t>(0, (rowSize(row) - rowPosition(row)) / bps);
  return QString("%1 (%2%)").arg(takeText(formatDuration(remaining))).arg(percentDone(row));
}

QString rateText(kovDatum* row) {
  int status = rowStatus(row);
  if (status & (kRowStatusIdle | kRowStatusMessage)) return QString();
  return takeText(formatByteRate(std::max(0, rowBps(row))));
}

// The key iconForFileName looks the file's icon up by.
QByteArray extensionKey(const char* path) {
  // Lower case lets "A.MP3" and "b.mp3" share one cached icon.
  const char* dot = strrchr(path, '.');
  return dot != nullptr ? QByteArray(dot + 1).toLower() : QByteArray();
}

}  // namespace

TransferTableSource::TransferTableSource(QObject* parent) : QAbstractTableModel(parent) {}

QString TransferTableSource::cellText(kovDatum* row, int column) {
  if (row == nullptr) return QString();
  switch (column) {
    case iconColumn:
      return QString();
    case fileColumn:
      return fileNameOf(row);
    case statusColumn:
      return statusText(row);
    case rateColumn:
      return rateText(row);
    case pathColumn:
      // An upload shows the local path; any other row shows the remote one.
      return stringWithWinLatinString((rowStatus(row) & kRowStatusUpload) ? rowLocalPath(row)
                                                                          : rowRemotePath(row));
    case sizeColumn:
      // Messages and idle connections have no file.
      if ((rowStatus(row) & kRowStatusMessage) != 0 || rowRemotePath(row)[0] == '\0')
        return QString();
      return takeText(formatBytes(rowSize(row)));
    default:
      return stringWithWindows1252(rowUser(row));
  }
}

QVariant TransferTableSource::sortValue(kovDatum* row, int column) {
  switch (column) {
    case sizeColumn:
      return QVariant::fromValue<qlonglong>(rowSize(row));
    case rateColumn:
      return rowBps(row);
    case statusColumn:
      // Groups by status first, then by progress. progressPercent gives -1 to 100, so the added
      // part is 0 to 101 and never reaches the next status: a status value of 2 at 50 percent
      // sorts as 2051, and one that isn't moving as 2000.
      return QVariant::fromValue<qlonglong>(rowStatus(row) * 1000LL + progressPercent(row) + 1);
    default:
      return cellText(row, column).toCaseFolded();
  }
}

int TransferTableSource::progressPercent(kovDatum* row) {
  int status = rowStatus(row);
  bool moving = (status & kRowStatusLive) != 0 && (status & kRowStatusIdle) == 0;
  return moving ? percentDone(row) : -1;
}

// Each row's sort value is worked out once, not at every comparison.
void TransferTableSource::sortRows(std::vector<kovDatum*>* rows) const {
  if (sortColumn_ < 0) return;
  std::vector<std::pair<QVariant, kovDatum*>> keyed;
  keyed.reserve(rows->size());
  for (kovDatum* row : *rows) keyed.emplace_back(sortValue(row, sortColumn_), row);
  bool descending = sortOrder_ == Qt::DescendingOrder;
  // Equal values keep the order the rows came in, in both directions, because descending tests for
  // Greater instead of reversing the result.
  std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
    QPartialOrdering order = QVariant::compare(a.first, b.first);
    return descending ? order == QPartialOrdering::Greater : order == QPartialOrdering::Less;
  });
  for (size_t i = 0; i < keyed.size(); i++) (*rows)[i] = keyed[i].second;
}

void TransferTableSource::sort(int column, Qt::SortOrder order) {
  sortColumn_ = column < kColumns ? column : -1;
  sortOrder_ = order;
  // The rows stay as they are for now; the next setRows brings back the window's order.
  if (sortColumn_ < 0) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Read after the announcement, since views may create persistent indexes in answer to it, and
  // before rows_ changes, since rowAt below must still find the old rows.
  QModelIndexList before = persistentIndexList();
  std::vector<kovDatum*> sorted = rows_;
  sortRows(&sorted);
  QHash<kovDatum*, int> newRow;
  for (int i = 0; i < static_cast<int>(sorted.size()); i++) newRow.insert(sorted[i], i);
  QModelIndexList after;
  for (const QModelIndex& index : before) {
    kovDatum* row = rowAt(index.row());
    after.append(row != nullptr ? this->index(newRow.value(row), index.column()) : QModelIndex());
  }
  std::vector<QByteArray> keys;
  for (kovDatum* row : sorted) keys.push_back(rowKey(row));
  rows_ = std::move(sorted);
  keys_ = std::move(keys);
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// 50 percent gives step 3 (50 / 15, rounded down), and 90 percent or more gives step 6. An empty
// file stays at step 0.
int TransferTableSource::progressStep(kovDatum* row) {
  int status = rowStatus(row);
  bool moving = (status & kRowStatusLive) != 0 && (status & kRowStatusIdle) == 0;
  if (!moving) return -1;
  int64_t size = rowSize(row);
  if (size == 0) return 0;
  int64_t percent = rowPosition(row) * 100 / size;
  return static_cast<int>(std::clamp<int64_t>(percent / kPercentPerStep, 0, kProgressSteps - 1));
}

QByteArray TransferTableSource::rowKey(kovDatum* row) {
  int status = rowStatus(row);
  // A live row stays the same row while it goes idle or moves again.
  char kind = (status & kRowStatusDownload)    ? 'd'
              : (status & kRowStatusUpload)    ? 'u'
              : (status & kRowStatusQueued)    ? 'q'
              : (status & kRowStatusCompleted) ? 'c'
              : (status & kRowStatusMessage)   ? 'm'
                                               : 'n';
  QByteArray key(1, kind);
  // The zero byte after each part keeps neighbours apart: "ab" with "c" and "a" with "bc" would
  // otherwise give the same key.
  for (const char* part : {rowUser(row), rowRemotePath(row), rowLocalPath(row)}) {
    key += part;
    key += '\0';
  }
  // Messages can agree in user and paths, so their text tells them apart.
  if (kind == 'm') key += rowMessage(row);
  return key;
}

QPixmap TransferTableSource::iconFor(kovDatum* row) {
  if (row == nullptr) return QPixmap();
  int step = progressStep(row);
  bool upload = (rowStatus(row) & kRowStatusUpload) != 0;
  QByteArray badge;
  // Progress goes before the paused badge, so the paused test is asked only for rows that aren't
  // moving.
  if (step >= 0) {
    badge = QByteArray(upload ? "u" : "d") + QByteArray::number(step);
  } else if (paused_ && paused_(rowUser(row))) {
    badge = "pausedFile";
  } else {
    badge = "EMPTY";
  }
  const char* path = rowLocalPath(row);
  // An "mp3" download at step 3 has the key "mp3|d3". Whatever changes the picture must be part of
  // this key, or a stale icon is returned.
  QByteArray key = extensionKey(path) + '|' + badge;
  auto cached = icons_.constFind(key);
  if (cached != icons_.constEnd()) return cached.value();
  QImage top = step >= 0               ? progressImage(upload, step)
               : badge == "pausedFile" ? imageAt16(namedImage("pausedFile"))
                                       : imageAt16(fileIcon("EMPTY"));
  QImage composed = Compositor::overlayImage(top.convertToFormat(QImage::Format_RGBA8888),
                                             imageAt16(iconForFileName(path)));
  QPixmap icon = QPixmap::fromImage(composed);
  if (icons_.size() >= kMostIcons) icons_.clear();
  icons_.insert(key, icon);
  return icon;
}

void TransferTableSource::setRows(const std::vector<kovDatum*>& given) {
  // Sorted in a copy, so the caller's list keeps its order.
  std::vector<kovDatum*> rows = given;
  sortRows(&rows);
  std::vector<QByteArray> keys;
  keys.reserve(rows.size());
  for (kovDatum* row : rows) keys.push_back(rowKey(row));
  int oldCount = length();
  int newCount = static_cast<int>(rows.size());
  int prefix = 0;
  while (prefix < oldCount && prefix < newCount && keys_[prefix] == keys[prefix]) prefix++;
  // The suffix may not reach into the prefix. With old keys A A and new key A, the prefix is 1 and
  // the suffix must stay 0; counting A twice would make the number of removed rows wrong.
  int suffix = 0;
  while (suffix < oldCount - prefix && suffix < newCount - prefix &&
         keys_[oldCount - 1 - suffix] == keys[newCount - 1 - suffix])
    suffix++;
  // Only the stretch between the common start and the common end changes
  // rows; the old rows are still alive while the views hear of it.
  int gone = oldCount - prefix - suffix;
  // Old A B C D against new A X D has prefix 1 and suffix 1: two rows go and one comes, both at
  // position 1.
  int came = newCount - prefix - suffix;
  if (gone > 0) {
    beginRemoveRows(QModelIndex(), prefix, prefix + gone - 1);
    // Both vectors change between the begin and end calls, because rowCount reads rows_ and must
    // agree with what was announced.
    rows_.erase(rows_.begin() + prefix, rows_.begin() + prefix + gone);
    keys_.erase(keys_.begin() + prefix, keys_.begin() + prefix + gone);
    endRemoveRows();
  }
  if (came > 0) {
    beginInsertRows(QModelIndex(), prefix, prefix + came - 1);
    rows_.insert(rows_.begin() + prefix, rows.begin() + prefix, rows.begin() + prefix + came);
    keys_.insert(keys_.begin() + prefix, keys.begin() + prefix, keys.begin() + prefix + came);
    endInsertRows();
  }
  // Rows with matching keys may still be new objects, so every pointer is replaced, not just those
  // in the changed stretch. The repaint then shows their current values.
  rows_ = rows;
  keys_ = std::move(keys);
  rowsChanged();
}

void TransferTableSource::rowsChanged() {
  // With no rows the last index would be row -1, which is invalid.
  if (rows_.empty()) return;
  emit dataChanged(index(0, 0), index(length() - 1, kColumns - 1));
}

kovDatum* TransferTableSource::rowAt(int row) const {
  if (row < 0 || row >= length()) return nullptr;
  return rows_[row];
}

int TransferTableSource::rowCount(const QModelIndex& parent) const {
  // A flat table: cells have no children, so a valid parent has no rows.
  return parent.isValid() ? 0 : length();
}

int TransferTableSource::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant TransferTableSource::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  kovDatum* row = rowAt(index.row());
  if (role == Qt::DisplayRole && index.column() == statusColumn && row != nullptr &&
      (rowStatus(row) & kRowStatusQueued) != 0 && priorityOf_) {
    // Paused replaces the whole status text, while other priorities are added after it in
    // brackets. A negative answer or normal priority falls through to the plain text.
    int priority = priorityOf_(rowUser(row), rowRemotePath(row));
    if (priority == kPriorityPaused) return QString("Paused");
    if (priority >= 0 && priority != kPriorityNormal)
      return cellText(row, statusColumn) + " (" + priorityName(priority) + ")";
  }
  if (role == Qt::DisplayRole) return cellText(row, index.column());
  // The file cell's tooltip shows the path as well, since the cell itself holds only the name.
  if (role == Qt::ToolTipRole && row != nullptr &&
      (index.column() == fileColumn || index.column() == pathColumn))
    return cellText(row, pathColumn);
  if (role == Qt::TextAlignmentRole &&
      (index.column() == rateColumn || index.column() == sizeColumn))
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  return QVariant();
}

Qt::ItemFlags TransferTableSource::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant TransferTableSource::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumns) return QVariant();
  if (role == Qt::DisplayRole) return QString(kColumnTitles[section]);
  // A column's identifier is its section number in the model.
  if (role == kColumnIdentifierRole) return section;
  return QVariant();
}
