/*
 * Orders two hub rows by one chosen column. compare sets the direction by the order in which it
 * hands the rows to after, which does the ascending comparison. selectColumn and setOrder change
 * the column and direction for later calls, so rows sorted before such a change need sorting
 * again.
 */
#include "hubComparitor.h"

#include <cstdio>

#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovComparitor.h"
#include "kovStrings.h"
#include "vxLog.h"

namespace {

constexpr int kUsersColumn = 3;

}  // namespace

int hubComparitor::compare(void* a, void* b) {
  kovAssert(a != nullptr && b != nullptr);
  vxLog(vxLogLevel::debug, "col = %i", column_);
  // Descending swaps the rows rather than negating the answer, so rows that
  // compare equal keep their order either way.
  return ascending_ ? after(a, b) : after(b, a);
}

bool hubComparitor::after(void* a, void* b) const {
  const char* first = static_cast<kovDatum*>(a)->column(column_);
  const char* second = static_cast<kovDatum*>(b)->column(column_);
  // As text "9" would sort after "10"; as numbers 10 sorts after 9.
  if (column_ == kUsersColumn) return parseInt64(first, 10) > parseInt64(second, 10);
  kovCaselessAlphaComparitor texts;
  return texts.compare(const_cast<char*>(first), const_cast<char*>(second)) != 0;
}

void hubComparitor::selectColumn(int column) {
  if (column == column_) {
    ascending_ = !ascending_;
    return;
  }
  column_ = column;
  ascending_ = true;
}

void hubComparitor::setOrder(int column, bool ascending) {
  column_ = column;
  ascending_ = ascending;
}
