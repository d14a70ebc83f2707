#pragma once

#include "kovComparitor.h"

// The sorter of the hub lists. Values are hub rows (kovDatum): column 3, the
// number of users, compares as signed decimal numbers (a field that is no
// number counts as 0); every other column compares as text ignoring ASCII
// case. compare(a, b) is non-zero when a sorts after b in the chosen order.
class hubComparitor : public kovComparitor {
 public:
  explicit hubComparitor(int column = 0, bool ascending = true)
      : column_(column), ascending_(ascending) {}

  int compare(void* a, void* b) override;

  // The same column again flips the order; another column starts ascending.
  void selectColumn(int column);
  void setOrder(int column, bool ascending);
  int column() const { return column_; }
  bool isAscending() const { return ascending_; }

 private:
  // Whether a sorts after b ascending.
  bool after(void* a, void* b) const;

  int column_;
  bool ascending_;
};
