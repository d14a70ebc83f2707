#pragma once

#include "kovComparitor.h"

// What a table source needs of its sorter: an order over rows, a column to
// sort by and a direction. Windows may install their own.
class LinkedListSorter : public kovComparitor {
 public:
  // The same column again flips the direction; another column starts
  // ascending.
  virtual void selectColumn(int column) = 0;
  virtual bool isAscending() = 0;
};

// Orders kovDatum rows by the text of one column, ignoring letter case. A
// row without that column sorts as an empty text.
class datumnComparitor : public LinkedListSorter {
 public:
  // Non-zero when row a sorts after row b: ascending when a's text is
  // greater, descending when it is less or equal.
  int compare(void* a, void* b) override;
  void selectColumn(int column) override;
  bool isAscending() override { return !descending; }
  int sortColumn() const { return column; }

 private:
  int column = 0;
  bool descending = false;
};
