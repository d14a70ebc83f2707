/*
 * Compares two rows by the text of the chosen column, ignoring case; selectColumn only stores the
 * column and direction that compare reads, so choosing a column reorders nothing by itself.
 */
#include "datumnComparitor.h"

#include "kovDatum.h"

namespace {

const char* columnText(void* row, int column) {
  kovDatum* datum = static_cast<kovDatum*>(row);
  return column < datum->argc() ? datum->column(column) : "";
}

}  // namespace

int datumnComparitor::compare(void* a, void* b) {
  kovCaselessAlphaComparitor caseless;
  int greater = caseless.compare(const_cast<char*>(columnText(a, column)),
                                 const_cast<char*>(columnText(b, column)));
  return descending ? !greater : greater;
}

void datumnComparitor::selectColumn(int c) {
  if (c == column) {
    descending = !descending;
  } else {
    column = c;
    descending = false;
  }
}
