#include "fileComparitor.h"

#include "kovDatum.h"

namespace {

bool isFolderRow(kovDatum* row) { return row->hasIntVal("Expandable"); }

char* columnText(kovDatum* row, int column) {
  return const_cast<char*>(column < row->argc() ? row->column(column) : "");
}

int64_t sizeOf(kovDatum* row) { return row->hasInt64Val("size") ? row->int64Val("size") : 0; }

// Whether a sorts after b in ascending order.
bool ascendingAfter(kovDatum* a, kovDatum* b, int column) {
  bool aFolder = isFolderRow(a);
  bool bFolder = isFolderRow(b);
  if (aFolder != bFolder) return bFolder;
  kovCaselessAlphaComparitor caseless;
  if (aFolder || column == 0)
    return caseless.compare(columnText(a, column), columnText(b, column)) != 0;
  return sizeOf(a) > sizeOf(b);
}

}  // namespace

int fileComparitor::compare(void* a, void* b) {
  bool after = ascendingAfter(static_cast<kovDatum*>(a), static_cast<kovDatum*>(b), sortColumn());
  return isAscending() ? after : !after;
}
