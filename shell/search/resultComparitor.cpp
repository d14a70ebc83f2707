/*
 * Compares two result rows, each a kovDatum behind a void pointer, for a sorted list. compare asks
 * isGreater, which picks a numeric or a text ordering from the selected column, and then applies
 * the direction. selectColumn sets both the column and the direction that later compare calls
 * read.
 */
#include "resultComparitor.h"

#include <cstring>

#include "kovComparitor.h"
#include "kovDatum.h"
#include "kovStrings.h"

namespace {

const char* columnText(void* row, int column) {
  kovDatum* datum = static_cast<kovDatum*>(row);
  // A row too short for the column reads as empty text.
  return column < datum->argc() ? datum->column(column) : "";
}

// Empty and non-numeric texts read as 0.
int64_t decimalValue(const char* text) { return parseInt64(text, 10); }

int64_t sizeOf(void* row) {
  kovDatum* datum = static_cast<kovDatum*>(row);
  return datum->hasInt64Val("size") ? datum->int64Val("size") : 0;
}

}  // namespace

int resultComparitor::freeSlotCount(const char* slotText) {
  if (slotText == nullptr || strlen(slotText) > 9) return 0;
  const char* slash = strchr(slotText, '/');
  if (slash == nullptr) return 0;
  // At most nine characters including the slash leave no more than eight digits, so count cannot
  // overflow an int. "12/15" gives 12, and "/3" gives 0.
  int count = 0;
  for (const char* c = slotText; c < slash && *c >= '0' && *c <= '9'; c++)
    count = count * 10 + (*c - '0');
  return count;
}

bool resultComparitor::isGreater(void* a, void* b) const {
  switch (column) {
    case kSizeColumn:
      return sizeOf(a) > sizeOf(b);
    case kSlotsColumn:
      return freeSlotCount(columnText(a, column)) > freeSlotCount(columnText(b, column));
    case kPingColumn:
      return decimalValue(columnText(a, column)) > decimalValue(columnText(b, column));
    default: {
      kovCaselessAlphaComparitor caseless;
      return caseless.compare(const_cast<char*>(columnText(a, column)),
                              const_cast<char*>(columnText(b, column))) != 0;
    }
  }
}

int resultComparitor::compare(void* a, void* b) {
  bool greater = isGreater(a, b);
  return descending ? !greater : greater;
}

void resultComparitor::selectColumn(int c) {
  if (c == column) {
    descending = !descending;
  } else {
    column = c;
    descending = false;
  }
}
