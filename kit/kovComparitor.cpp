#include "kovComparitor.h"

#include <cstdint>
#include <cstring>

#include "kovAlloc.h"
#include "kovOwned.h"

namespace {

unsigned char lowerASCII(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Ignores ASCII case only, so that the order of Latin-1 texts does not depend
// on the process locale.
int compareCaseless(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && lowerASCII(*x) == lowerASCII(*y)) {
    ++x;
    ++y;
  }
  return static_cast<int>(lowerASCII(*x)) - static_cast<int>(lowerASCII(*y));
}

int asInt32(void* value) { return static_cast<int>(reinterpret_cast<intptr_t>(value)); }

// Merges the adjacent sorted ranges [s1, e1] and [s2, e2] through the area:
// a left head that compares after the right head goes first, otherwise the
// right head does, so equal values swap their relative order.
void merge(void** array, int s1, int e1, int s2, int e2, kovComparitor* comparator, void** area) {
  kovAssert(e1 == s2 - 1);
  int left = s1;
  int right = s2;
  int out = 0;
  while (left <= e1 && right <= e2) {
    if (comparator->compare(array[left], array[right]) != 0)
      area[out++] = array[left++];
    else
      area[out++] = array[right++];
  }
  while (left <= e1) area[out++] = array[left++];
  while (right <= e2) area[out++] = array[right++];
  memcpy(array + s1, area, sizeof(void*) * out);
}

void sortRange(void** array, int first, int last, kovComparitor* comparator, void** area) {
  if (first >= last) return;
  int d = last - first;
  int mid = (d == 1) ? first : last - d / 2;
  sortRange(array, first, mid, comparator, area);
  sortRange(array, mid + 1, last, comparator, area);
  merge(array, first, mid, mid + 1, last, comparator, area);
}

}  // namespace

int kovAlphaComparitor::compare(void* a, void* b) {
  return strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) > 0 ? 1 : 0;
}

int kovCaselessAlphaComparitor::compare(void* a, void* b) {
  return compareCaseless(static_cast<const char*>(a), static_cast<const char*>(b)) > 0 ? 1 : 0;
}

int kovNumberComparitor::compare(void* a, void* b) { return asInt32(a) > asInt32(b) ? 1 : 0; }

int kovInverseComparitor::compare(void* a, void* b) { return inner_->compare(a, b) == 0 ? 1 : 0; }

void mergeSort(void** array, int count, kovComparitor* comparator) {
  if (count <= 0) return;
  // One heap area for every merge: long lists would overflow a stack area.
  kovOwned<void*> area(static_cast<void**>(kovAlloc(static_cast<int>(sizeof(void*)) * count)));
  sortRange(array, 0, count - 1, comparator, area.get());
}
