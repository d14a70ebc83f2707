#pragma once

#include "datumnComparitor.h"

// The user list's order: the Shared column (1) by the rows' 64-bit value
// "size", so that 2.00 GB sorts after 512.00 MB; every other column by its
// text, ignoring letter case.
class userComparitor : public LinkedListSorter {
 public:
  static constexpr int kSharedColumn = 1;

  // Non-zero when row a sorts after row b in the selected direction. Equal
  // rows never sort after each other, so the sort keeps their order.
  int compare(void* a, void* b) override;
  void selectColumn(int column) override;
  bool isAscending() override { return !descending; }
  int sortColumn() const { return column; }

 private:
  bool greater(void* a, void* b);

  int column = 0;
  bool descending = false;
};
