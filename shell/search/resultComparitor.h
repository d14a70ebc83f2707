#pragma once

#include "datumnComparitor.h"

// Orders the rows of the search results: the size column by the "size"
// value in bytes, the slots column by the free-slot count, the ping column
// by the milliseconds, every other column by its text ignoring letter case.
// Column selection and direction work as datumnComparitor's.
class resultComparitor : public LinkedListSorter {
 public:
  static constexpr int kSizeColumn = 1;
  static constexpr int kSlotsColumn = 2;
  static constexpr int kPingColumn = 6;

  // Non-zero when row a sorts after row b.
  int compare(void* a, void* b) override;
  void selectColumn(int column) override;
  bool isAscending() override { return !descending; }
  int sortColumn() const { return column; }

  // The number before the "/" of a slots text ("2/3"); 0 when the text is
  // longer than 9 characters or has no "/".
  static int freeSlotCount(const char* slotText);

 private:
  bool isGreater(void* a, void* b) const;

  int column = 0;
  bool descending = false;
};
