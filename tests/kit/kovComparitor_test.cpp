/*
 * Pins down what the comparators answer and how mergeSort uses that answer. A comparator returns 1
 * when its first argument belongs after the second and 0 otherwise, so a tie looks like "before",
 * except under the inverse, which turns it into 1. The sort test then checks the order of tied
 * items against the standard library.
 */
#include "kovComparitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// The number travels in the pointer itself and is never dereferenced; going through intptr_t keeps
// negative values intact.
void* asValue(intptr_t v) { return reinterpret_cast<void*>(v); }

struct Tagged {
  int key;
  int serial;
};

class ByKey : public kovComparitor {
 public:
  // Looks at key alone and answers 0 for a tie, so tied items keep an order that reveals whether
  // the sort is stable.
  int compare(void* a, void* b) override {
    ++calls;
    return static_cast<Tagged*>(a)->key > static_cast<Tagged*>(b)->key;
  }
  long calls = 0;
};

}  // namespace

TEST(kovComparitor, FamilyReportsOnlyTheAfterOrder) {
  kovAlphaComparitor alpha;
  kovCaselessAlphaComparitor caseless;
  kovNumberComparitor number;
  kovInverseComparitor inverseAlpha(&alpha);
  struct Case {
    kovComparitor* comparator;
    void* a;
    void* b;
    int expected;
  } cases[] = {
      {&alpha, (void*)"b", (void*)"a", 1},
      {&alpha, (void*)"a", (void*)"b", 0},
      {&alpha, (void*)"a", (void*)"a", 0},
      {&alpha, (void*)"ab", (void*)"a", 1},
      {&alpha, (void*)"B", (void*)"a", 0},
      {&alpha, (void*)"\xe9", (void*)"z", 1},  // Latin-1 bytes count as unsigned
      {&caseless, (void*)"B", (void*)"a", 1},
      {&caseless, (void*)"a", (void*)"A", 0},
      {&caseless, (void*)"Abc", (void*)"aBd", 0},
      {&caseless, (void*)"_", (void*)"A", 0},  // "_" sorts before "a", though after "A"
      {&caseless, (void*)"\xe9", (void*)"Z", 1},
      {&number, asValue(2), asValue(1), 1},
      {&number, asValue(-1), asValue(1), 0},
      {&number, asValue(1), asValue(-1), 1},
      {&number, asValue(5), asValue(5), 0},
      {&inverseAlpha, (void*)"a", (void*)"b", 1},
      {&inverseAlpha, (void*)"a", (void*)"a", 1},
      {&inverseAlpha, (void*)"b", (void*)"a", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (&c - cases));
    EXPECT_EQ(c.comparator->compare(c.a, c.b), c.expected);
  }
}

// mergeSort leaves its array descending with equal items reversed, which is
// exactly a stable ascending sort read backwards.
TEST(kovComparitor, MergeSortIsAStableSortReversed) {
  std::mt19937 random(99);
  for (int count : {0, 1, 2, 3, 5, 8, 13, 64, 65, 1000}) {
    SCOPED_TRACE(count);
    std::vector<Tagged> items(count);
    // With ten possible keys, ties are plentiful in the larger arrays.
    for (int i = 0; i < count; ++i) items[i] = {static_cast<int>(random() % 10), i};
    std::vector<void*> array;
    for (Tagged& t : items) array.push_back(&t);
    std::vector<void*> expected = array;
    std::stable_sort(expected.begin(), expected.end(), [](void* a, void* b) {
      return static_cast<Tagged*>(a)->key < static_cast<Tagged*>(b)->key;
    });
    // Keys 1, 1', 2 sort to 1, 1', 2 and read backwards as 2, 1', 1. Comparing pointers tells the
    // two ties apart.
    std::reverse(expected.begin(), expected.end());
    ByKey byKey;
    mergeSort(array.data(), count, &byKey);
    EXPECT_EQ(array, expected);
    // For 1000 items, ten merge passes of fewer than 1000 comparisons stay below the limit of
    // 11000.
    EXPECT_LE(byKey.calls, static_cast<long>(count) * 11);  // n log n, not n^2
  }
}
