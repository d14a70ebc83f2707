/*
 * Orders two user rows by the selected column, for the list sorter that calls compare().
 */
#include "userComparitor.h"

#include "kovDatum.h"

namespace {

// A row with fewer columns counts as having empty text there.
const char* columnText(kovDatum* row, int column) {
  return column < row->argc() ? row->column(column) : "";
}

int64_t sharedBytes(kovDatum* row) { return row->hasInt64Val("size") ? row->int64Val("size") : 0; }

}  // namespace

bool userComparitor::greater(void* a, void* b) {
  kovDatum* left = static_cast<kovDatum*>(a);
  kovDatum* right = static_cast<kovDatum*>(b);
  if (column == kSharedColumn) return sharedBytes(left) > sharedBytes(right);
  kovCaselessAlphaComparitor caseless;
  return caseless.compare(const_cast<char*>(columnText(left, column)),
                          const_cast<char*>(columnText(right, column))) != 0;
}

// Descending swaps the rows instead of negating the result, so two equal rows give 0 in both
// directions.
int userComparitor::compare(void* a, void* b) { return descending ? greater(b, a) : greater(a, b); }

void userComparitor::selectColumn(int c) {
  if (c == column) {
    descending = !descending;
  } else {
    column = c;
    descending = false;
  }
}
