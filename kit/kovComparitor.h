#pragma once

// Orderings for sorting. compare(a, b) is non-zero when a sorts after b, and
// zero otherwise, equality included.
class kovComparitor {
 public:
  virtual ~kovComparitor() = default;
  virtual int compare(void* a, void* b) = 0;
};

// Values are NUL-terminated texts, compared byte-wise.
class kovAlphaComparitor : public kovComparitor {
 public:
  int compare(void* a, void* b) override;
};

// Values are NUL-terminated texts, compared ignoring ASCII case.
class kovCaselessAlphaComparitor : public kovComparitor {
 public:
  int compare(void* a, void* b) override;
};

// Values are signed 32-bit integers stored directly in the pointers.
class kovNumberComparitor : public kovComparitor {
 public:
  int compare(void* a, void* b) override;
};

// Reverses another comparator; the other is not owned.
class kovInverseComparitor : public kovComparitor {
 public:
  explicit kovInverseComparitor(kovComparitor* inner) : inner_(inner) {}
  int compare(void* a, void* b) override;

 private:
  kovComparitor* inner_;
};

// Sorts count values so that they stand in descending order with respect to
// the comparator; values that compare neither way end in the reverse of their
// former order. The list sort builds its stable ascending order on this.
void mergeSort(void** array, int count, kovComparitor* comparator);
