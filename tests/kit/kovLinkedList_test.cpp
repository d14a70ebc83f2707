/*
 * Exercises a linked list of untyped pointers: indexed access, insertion, removal, bulk copies,
 * sorting, enumeration and storage as lines of text. Most tests store plain integers as pointers
 * and compare the whole list with an expected sequence. Indexed reads remember a position between
 * calls, so the tests mix reads with changes to catch a stale one. The list does not own its
 * values: lines read from a file must be freed one by one before the list is deleted. Enumerators
 * and arrays handed out by the list belong to the caller too.
 */
#include "kovLinkedList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "ScratchFolder.h"
#include "TestFiles.h"
#include "kovAlloc.h"
#include "kovComparitor.h"
#include "kovFiles.h"

namespace {

void* asValue(intptr_t v) { return reinterpret_cast<void*>(v); }
intptr_t asInt(void* v) { return reinterpret_cast<intptr_t>(v); }

std::vector<intptr_t> contents(kovLinkedList& list) {
  std::vector<intptr_t> out;
  kovLinkedList::Enumerator* values = list.enumerator();
  while (values->hasNext()) out.push_back(asInt(values->next()));
  delete values;
  return out;
}

std::vector<std::string> texts(kovLinkedList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.length(); ++i) out.push_back(static_cast<const char*>(list.get(i)));
  return out;
}

// The values are appended, so the braces in a test read in list order.
void fill(kovLinkedList& list, std::vector<intptr_t> values) {
  for (intptr_t v : values) list.append(asValue(v));
}

struct Tagged {
  int key;
  char tag;
};

// Answers 1 only when the first key is greater, and 0 for both smaller and equal keys. A sort
// using it must therefore swap on a positive answer alone and cannot count on a negative one.
class ByKey : public kovComparitor {
 public:
  int compare(void* a, void* b) override {
    return static_cast<Tagged*>(a)->key > static_cast<Tagged*>(b)->key;
  }
};

std::string tags(kovLinkedList& list) {
  std::string out;
  for (int i = 0; i < list.length(); ++i) out += static_cast<Tagged*>(list.get(i))->tag;
  return out;
}

// removeAt() hands back the pointer as it unlinks the node, so the text can be freed without
// leaving the list pointing at it. Deleting the list alone would leak the texts.
void freeTexts(kovLinkedList* list) {
  while (list->length() > 0) kovFree(list->removeAt(0));
  delete list;
}

// Runs in the death-test child: the assertion report goes to standard output.
void reportOnStderr() { dup2(2, 1); }

}  // namespace

TEST(kovLinkedList, IndexesThroughTheCacheReturnTheirOwnValues) {
  // The fixed seed repeats the same index sequence on each run, so a failure can be reproduced.
  std::mt19937 random(20240607);
  for (int n : {200, 1001, 4000}) {
    SCOPED_TRACE(n);
    kovLinkedList list;
    for (int i = 0; i < n; ++i) list.append(asValue(i));
    for (int k = 0; k < 2000; ++k) {
      int i = static_cast<int>(random() % n);
      ASSERT_EQ(asInt(list.get(i)), i);
      // The same item counted from the end (-n itself is out of range).
      if (i > 0) {
        // With n = 200, item 199 is also -1 and item 1 is also -199.
        ASSERT_EQ(asInt(list.get(i - n)), i);
      }
    }
    int at = n / 2;
    for (int k = 0; k < 4000; ++k) {
      // Short steps of -3 to 3 keep the next index near the last one, where a remembered position
      // is put to use. The cast comes before the subtraction because the generator's result is
      // unsigned and would wrap below zero.
      at += static_cast<int>(random() % 7) - 3;
      at = std::clamp(at, 0, n - 1);
      ASSERT_EQ(asInt(list.get(at)), at);
    }
    // Full sweeps in both directions make each read a neighbour of the one before.
    for (int i = 0; i < n; ++i) ASSERT_EQ(asInt(list.get(i)), i);
    for (int i = n - 1; i >= 0; --i) ASSERT_EQ(asInt(list.get(i)), i);
  }
}

// Each change shifts what index 5 or 6 means, so a position kept from an earlier get() would
// return the wrong item. After addFirst(-1) the list starts -1, 0, 1, and index 5 holds 4 instead
// of 5.
TEST(kovLinkedList, InsertionAndRemovalForgetTheCachedPosition) {
  kovLinkedList list;
  fill(list, {0, 1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(asInt(list.get(5)), 5);
  list.addFirst(asValue(-1));
  EXPECT_EQ(asInt(list.get(5)), 4);
  EXPECT_EQ(asInt(list.get(6)), 5);
  list.removeAt(0);
  EXPECT_EQ(asInt(list.get(6)), 6);
  list.remove(asValue(3));
  EXPECT_EQ(asInt(list.get(5)), 6);
  kovLinkedList::Enumerator* values = list.enumerator();
  values->next();
  // insert() puts the value after the item next() returned, giving 0, 100, 1, 2, 4, 5, 6, 7, where
  // index 5 holds 5.
  values->insert(asValue(100));
  delete values;
  EXPECT_EQ(asInt(list.get(5)), 5);
}

TEST(kovLinkedList, NegativeIndexesCountFromTheEnd) {
  kovLinkedList two;
  fill(two, {10, 20});
  EXPECT_EQ(asInt(two.get(-1)), 20);
  EXPECT_EQ(asInt(two.get(0)), 10);
  // A single item can be reached as 0 only: -1 has magnitude 1, which is not below the length.
  kovLinkedList one;
  fill(one, {10});
  EXPECT_EQ(asInt(one.get(0)), 10);
}

// The new value goes in after the node reached by stepping from the sentinel. Index 0 stays there
// and so inserts at the front; -1 steps back to the 3 and appends; -2 stops at the 2, which puts 9
// before the last item.
TEST(kovLinkedList, InsertAtStepsFromTheSentinel) {
  struct Case {
    int index;
    std::vector<intptr_t> expected;
  } cases[] = {
      {0, {9, 1, 2, 3}},  {1, {1, 9, 2, 3}},  {3, {1, 2, 3, 9}},
      {-1, {1, 2, 3, 9}}, {-2, {1, 2, 9, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    kovLinkedList list;
    fill(list, {1, 2, 3});
    list.insertAt(c.index, asValue(9));
    EXPECT_EQ(contents(list), c.expected);
    EXPECT_EQ(list.length(), 4);
  }
}

TEST(kovLinkedList, RemovesByIndexAndByIdentity) {
  kovLinkedList list;
  fill(list, {1, 2, 3, 4, 5, 2});
  EXPECT_EQ(asInt(list.removeAt(0)), 1);
  // Removing the first item left 2, 3, 4, 5, 2, so index 4 is the trailing 2 and the leading one
  // stays.
  EXPECT_EQ(asInt(list.removeAt(4)), 2);  // the last item, reached from the end
  EXPECT_EQ(asInt(list.remove(asValue(4))), 4);
  EXPECT_EQ(contents(list), (std::vector<intptr_t>{2, 3, 5}));
  list.clear();
  EXPECT_EQ(list.length(), 0);
  EXPECT_TRUE(contents(list).empty());
}

TEST(kovLinkedList, BulkOperationsKeepTheirOrder) {
  kovLinkedList source;
  fill(source, {1, 2, 3});
  kovLinkedList list;
  fill(list, {7});
  // Items are pushed to the front one at a time, so the source ends up reversed.
  list.addAllFirst(&source);
  EXPECT_EQ(contents(list), (std::vector<intptr_t>{3, 2, 1, 7}));
  list.appendAll(&source);
  EXPECT_EQ(contents(list), (std::vector<intptr_t>{3, 2, 1, 7, 1, 2, 3}));
  list.removeAll(&source);  // the first occurrence of each
  EXPECT_EQ(contents(list), (std::vector<intptr_t>{7, 1, 2, 3}));

  // Starting at -1 shows that toArray() really writes the count, including the 0 for an empty
  // list. The array is the caller's to free in both cases.
  int count = -1;
  void** array = list.toArray(&count);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(asInt(array[0]), 7);
  EXPECT_EQ(asInt(array[3]), 3);
  kovFree(array);

  kovLinkedList empty;
  array = empty.toArray(&count);
  EXPECT_EQ(count, 0);
  kovFree(array);
}

TEST(kovLinkedList, SortIsAscendingAndStable) {
  std::mt19937 random(7);
  kovLinkedList numbers;
  // The values run from -100 to 99, so 3000 items bring many duplicates as well as negative
  // numbers.
  for (int i = 0; i < 3000; ++i) numbers.append(asValue(static_cast<int>(random() % 200) - 100));
  kovNumberComparitor byNumber;
  numbers.sort(&byNumber);
  ASSERT_EQ(numbers.length(), 3000);
  for (int i = 1; i < numbers.length(); ++i)
    ASSERT_LE(asInt(numbers.get(i - 1)), asInt(numbers.get(i)));

  Tagged a{2, 'a'}, b{1, 'b'}, c{2, 'c'}, d{1, 'd'};
  kovLinkedList tagged;
  for (Tagged* t : {&a, &b, &c, &d}) tagged.append(t);
  ByKey byKey;
  tagged.sort(&byKey);
  // Keys 2, 1, 2, 1 for a, b, c, d sort to b, d, a, c: within each key the original order holds.
  EXPECT_EQ(tags(tagged), "bdac");
  // Sorting again must not disturb equal items.
  tagged.sort(&byKey);
  EXPECT_EQ(tags(tagged), "bdac");
}

TEST(kovLinkedList, InverseSortIsDescendingWithEqualItemsReversed) {
  Tagged a{2, 'a'}, b{1, 'b'}, c{2, 'c'}, d{3, 'd'};
  kovLinkedList tagged;
  for (Tagged* t : {&a, &b, &c, &d}) tagged.append(t);
  ByKey byKey;
  kovInverseComparitor descending(&byKey);
  tagged.sort(&descending);
  // Ties do not keep their order under the inverse comparator: a and c share key 2, and c comes
  // out first.
  EXPECT_EQ(tags(tagged), "dcab");

  kovLinkedList empty;
  empty.sort(&byKey);
  EXPECT_EQ(empty.length(), 0);
}

TEST(kovLinkedList, EnumeratorRemovesAndInsertsInPlace) {
  kovLinkedList list;
  fill(list, {1, 2, 3, 4});
  kovLinkedList::Enumerator* values = list.enumerator();
  EXPECT_EQ(asInt(values->next()), 1);
  EXPECT_EQ(asInt(values->next()), 2);
  EXPECT_EQ(asInt(values->remove()), 2);
  EXPECT_EQ(asInt(values->peek()), 3);
  EXPECT_EQ(asInt(values->next()), 3);
  // The value lands between the current item and the coming one, so the same walk meets 30 before
  // 4.
  values->insert(asValue(30));
  EXPECT_EQ(asInt(values->next()), 30);
  EXPECT_EQ(asInt(values->next()), 4);
  EXPECT_FALSE(values->hasNext());
  delete values;
  EXPECT_EQ(contents(list), (std::vector<intptr_t>{1, 3, 30, 4}));
  EXPECT_EQ(list.length(), 4);

  // Removing the first item, then the new first one.
  values = list.enumerator();
  values->next();
  values->remove();
  values->next();
  values->remove();
  EXPECT_EQ(asInt(values->next()), 30);
  delete values;
  EXPECT_EQ(contents(list), (std::vector<intptr_t>{30, 4}));
}

TEST(kovLinkedList, FilteringWalks) {
  kovLinkedList list;
  fill(list, {1, 2, 3, 4, 5, 6});
  kovLinkedList::Enumerator* values = list.enumerator();
  // A nonzero answer keeps the item here, while for removeIf() it drops the item. Each walk runs
  // to the end, so the next one needs a new enumerator.
  values->retainIf([](void* v) { return static_cast<int>(asInt(v) % 2 == 0); });
  delete values;
  EXPECT_EQ(contents(list), (std::vector<intptr_t>{2, 4, 6}));

  intptr_t sum = 0;
  values = list.enumerator();
  values->forEach([&sum](void* v) { sum += asInt(v); });
  delete values;
  EXPECT_EQ(sum, 12);

  values = list.enumerator();
  values->removeIf([](void*) { return 1; });
  delete values;
  EXPECT_EQ(list.length(), 0);
  EXPECT_TRUE(contents(list).empty());
}

TEST(kovLinkedList, ReadLinesReversesAndWriteLinesKeepsListOrder) {
  ScratchFolder folder("kovLinkedList");
  std::string path = folder.at("history");
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("x\ny\r\nz\n", f);
  fclose(f);

  kovLinkedList* lines = kovLinkedList::readLines(path.c_str());
  // The last line of the file becomes the first item, and the carriage return of "y\r\n" is
  // stripped.
  EXPECT_EQ(texts(*lines), (std::vector<std::string>{"z", "y", "x"}));
  EXPECT_TRUE(kovLinkedList::writeLines(lines, path.c_str()));
  EXPECT_EQ(readFile(path), "z\ny\nx\n");
  freeTexts(lines);

  // A round trip through both restores the order the caller saved.
  lines = kovLinkedList::readLines(path.c_str());
  EXPECT_EQ(texts(*lines), (std::vector<std::string>{"x", "y", "z"}));
  freeTexts(lines);
}

TEST(kovLinkedList, ReadLinesCreatesAMissingFileEmpty) {
  ScratchFolder folder("kovLinkedList");
  // Neither folder a nor a/b exists yet, so reading has to create both before the file, which only
  // its owner may read and write.
  std::string path = folder.at("a/b/lines");
  kovLinkedList* lines = kovLinkedList::readLines(path.c_str());
  EXPECT_EQ(lines->length(), 0);
  delete lines;
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  kovLinkedList empty;
  EXPECT_TRUE(kovLinkedList::writeLines(&empty, path.c_str()));
  EXPECT_EQ(readFile(path), "");
}

TEST(kovLinkedListDeathTest, MisuseNamesItsCondition) {
  kovLinkedList one;
  one.append(asValue(1));
  // The report quotes the condition itself, so the pattern escapes its regex characters. With one
  // item, both 1 and -1 have magnitude 1 and fail the test 1 < 1.
  const char* range = "\\(i > 0 \\? i : \\(-1 \\* i\\)\\) < length\\(\\)";
  EXPECT_DEATH((reportOnStderr(), one.get(1)), range);
  EXPECT_DEATH((reportOnStderr(), one.get(-1)), range);
  // removeAt() takes no negative indexes, unlike get() and insertAt().
  EXPECT_DEATH((reportOnStderr(), one.removeAt(-1)), "i >= 0");
  EXPECT_DEATH((reportOnStderr(), one.removeAt(1)), "i < length\\(\\)");
  EXPECT_DEATH((reportOnStderr(), one.remove(asValue(2))),
               "cNode != head && \"asked to remove a value that wasn't contained\"");
  EXPECT_DEATH(
      {
        reportOnStderr();
        kovLinkedList::Enumerator* values = one.enumerator();
        values->remove();
      },
      "cNode != parent->head");
  EXPECT_DEATH(
      {
        reportOnStderr();
        kovLinkedList::Enumerator* values = one.enumerator();
        values->next();
        values->peek();
      },
      "hasNext\\(\\)");
}
