/*
 * Checks that kovValues lets a range-based for loop run over a list, a hash table or a tree,
 * yielding each stored pointer in the container's own order. The walks are compared as integers,
 * since the values are integers cast to pointers. A last test uses a table's enumerator directly,
 * for the keys and removal that the plain loop does not offer.
 */
#include "kovValues.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kovAlloc.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovTree.h"

namespace {

void* asValue(intptr_t v) { return reinterpret_cast<void*>(v); }
intptr_t asInt(void* v) { return reinterpret_cast<intptr_t>(v); }

// Works for any container kovValues accepts. It takes a pointer and leaves the container
// unchanged.
template <typename Container>
std::vector<intptr_t> walk(Container* container) {
  std::vector<intptr_t> seen;
  for (void* value : kovValues(container)) seen.push_back(asInt(value));
  return seen;
}

TEST(kovValues, WalksEachContainerInItsOwnOrder) {
  long before = kovLiveBlockCount();
  {
    kovLinkedList list;
    EXPECT_TRUE(walk(&list).empty());
    list.append(asValue(1));
    list.append(asValue(2));
    list.addFirst(asValue(3));
    EXPECT_EQ(walk(&list), (std::vector<intptr_t>{3, 1, 2}));

    kovHashTable table(7);
    EXPECT_TRUE(walk(&table).empty());
    table.put("zeta", asValue(10));
    table.put("alpha", asValue(20));
    table.put("mid", asValue(30));
    // The table yields insertion order, neither sorted by key nor arranged by bucket.
    EXPECT_EQ(walk(&table), (std::vector<intptr_t>{10, 20, 30}));

    // Pre-order, children in the reverse of their order.
    kovTree root("root", asValue(1));
    kovTree* a = root.addChild("a", asValue(2));
    root.addChild("b", asValue(3));
    a->addChild("c", asValue(4));
    EXPECT_EQ(walk(&root), (std::vector<intptr_t>{1, 3, 2, 4}));
  }
  // The enumerators lived in the ranges: nothing is left on the heap.
  EXPECT_EQ(kovLiveBlockCount(), before);
}

TEST(kovValues, YieldsNullValuesAndStopsOnBreak) {
  kovLinkedList list;
  list.append(nullptr);
  list.append(asValue(5));
  list.append(nullptr);
  // A stored null is an ordinary value, so it cannot serve as the end mark of the walk.
  EXPECT_EQ(walk(&list), (std::vector<intptr_t>{0, 5, 0}));

  int visited = 0;
  for (void* value : kovValues(&list)) {
    ++visited;
    if (value != nullptr) break;
  }
  EXPECT_EQ(visited, 2);
}

TEST(kovValues, StackEnumeratorsKeepKeysAndRemoval) {
  kovHashTable table(3);
  table.put("one", asValue(1));
  table.put("two", asValue(2));
  table.put("three", asValue(3));
  kovHashTable::Enumerator each(&table);
  std::string keys;
  while (each.hasNext()) {
    if (asInt(each.next()) == 2) {
      // Removes the entry next() just returned, and the walk goes on to "three" undisturbed. The
      // continue skips currentKey(), as the entry is gone.
      each.remove();
      continue;
    }
    keys += each.currentKey();
  }
  EXPECT_EQ(keys, "onethree");
  EXPECT_FALSE(table.contains("two"));
  EXPECT_EQ(walk(&table), (std::vector<intptr_t>{1, 3}));
}

}  // namespace
