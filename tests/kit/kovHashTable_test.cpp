/*
 * Exercises a string-keyed table of untyped pointers through lookups, enumeration, removal,
 * sorting and its printed bucket report. Small integers take the place of real pointers, so no
 * test has a value to free. Two views of the table have to stay in step: lookup by key, which goes
 * through the hash buckets, and entry order, seen through valueAt or an enumerator. The caller
 * owns what enumerator() returns, so the helpers delete it after one walk. Misuse is expected to
 * end the process and is therefore tried in a child process.
 */
#include "kovHashTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

#include "kovAlloc.h"
#include "kovComparitor.h"

namespace {

// The number travels as a bare pointer that is compared but not dereferenced. asValue(0) is a null
// pointer, so loops that store index 0 also check that a null value is accepted.
void* asValue(intptr_t v) { return reinterpret_cast<void*>(v); }
intptr_t asInt(void* v) { return reinterpret_cast<intptr_t>(v); }

std::string keysInOrder(kovHashTable& table) {
  std::string out;
  kovHashTable::Enumerator* entries = table.enumerator();
  while (entries->hasNext()) {
    // next() must come first: currentKey() names the entry that next() last passed, and asking
    // before any next() ends the process.
    entries->next();
    if (!out.empty()) out += ",";
    out += entries->currentKey();
  }
  delete entries;
  return out;
}

std::vector<intptr_t> valuesInOrder(kovHashTable& table) {
  std::vector<intptr_t> out;
  kovHashTable::Enumerator* values = table.enumerator();
  while (values->hasNext()) out.push_back(asInt(values->next()));
  delete values;
  return out;
}

// EXPECT_DEATH matches its pattern against the child's standard error, while the assertion report
// goes to standard output. Without the redirect the child would still die, but the pattern would
// find no text.
void reportOnStderr() { dup2(2, 1); }

}  // namespace

// "A" is 65, and 65 % 64 = 1; "ab" sums to 195, which leaves 3; "@@" is 2 * 64 and wraps to 0. The
// empty key adds nothing and still gets a valid bucket.
TEST(kovHashTable, BucketIsTheByteSumModuloTheTableSize) {
  kovHashTable table(64);
  struct Case {
    const char* key;
    int bucket;
  } cases[] = {
      {"A", 1},
      {"", 0},
      {"\xff", 63},  // bytes are added as unsigned values
      {"ab", (97 + 98) % 64},
      {"@@", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(table.hashCode(c.key), c.bucket);
  }
}

// A sum ignores byte order, so both keys land in bucket 3, and only comparing the keys themselves
// can tell them apart.
TEST(kovHashTable, PermutedKeysCollideAndKeepTheirOwnValues) {
  kovHashTable table(64);
  EXPECT_EQ(table.hashCode("ab"), table.hashCode("ba"));
  table.put("ab", asValue(1));
  table.put("ba", asValue(2));
  EXPECT_EQ(asInt(table.get("ab")), 1);
  EXPECT_EQ(asInt(table.get("ba")), 2);
  EXPECT_FALSE(table.contains("aab"));
  EXPECT_EQ(asInt(table.remove("ab")), 1);
  EXPECT_FALSE(table.contains("ab"));
  EXPECT_EQ(asInt(table.get("ba")), 2);
}

TEST(kovHashTable, EnumerationFollowsInsertionOrder) {
  kovHashTable table(64);
  table.put("c", asValue(3));
  table.put("a", asValue(1));
  table.put("b", asValue(2));
  EXPECT_EQ(keysInOrder(table), "c,a,b");
  // Putting a removed key back makes a new entry at the end instead of filling its old place, so
  // "a" moves from second to last.
  table.remove("a");
  table.put("a", asValue(10));
  EXPECT_EQ(keysInOrder(table), "c,b,a");
  EXPECT_EQ(valuesInOrder(table), (std::vector<intptr_t>{3, 2, 10}));
  EXPECT_EQ(asInt(table.valueAt(0)), 3);
  EXPECT_EQ(asInt(table.valueAt(2)), 10);
  EXPECT_EQ(table.numItems(), 3);
}

// Every permutation of "abcd" shares one bucket: removing the first, a middle
// and the last of them must leave the rest reachable.
TEST(kovHashTable, RemovalInsideOneChainKeepsTheOthers) {
  kovHashTable table(64);
  std::vector<std::string> keys;
  std::string key = "abcd";
  // next_permutation stops when it wraps round to sorted order, so starting from the sorted "abcd"
  // yields all 24 permutations.
  do keys.push_back(key);
  while (std::next_permutation(key.begin(), key.end()));
  for (size_t i = 0; i < keys.size(); ++i) table.put(keys[i].c_str(), asValue(i));
  for (size_t gone : {size_t{0}, keys.size() / 2, keys.size() - 1})
    table.remove(keys[gone].c_str());
  for (size_t i = 0; i < keys.size(); ++i) {
    bool removed = i == 0 || i == keys.size() / 2 || i == keys.size() - 1;
    SCOPED_TRACE(keys[i]);
    ASSERT_EQ(table.contains(keys[i].c_str()), !removed);
    if (!removed) {
      EXPECT_EQ(asInt(table.get(keys[i].c_str())), static_cast<intptr_t>(i));
    }
  }
  // Of the 24 keys, those at indexes 0, 12 and 23 are gone, which leaves 21.
  EXPECT_EQ(table.numItems(), static_cast<int>(keys.size()) - 3);
}

// A table far beyond its bucket count (a hub's user list) keeps every key,
// its insertion order and removal working.
TEST(kovHashTable, ManyKeysKeepOrderAndLookups) {
  kovHashTable table(64);
  const int count = 20000;
  std::vector<std::string> keys;
  // 7919 shares no factor with 20000, so the products modulo 20000 hit each number once: the keys
  // are distinct, as put() demands, yet arrive in scattered order.
  for (int i = 0; i < count; ++i) keys.push_back("nick" + std::to_string(i * 7919 % count));
  for (int i = 0; i < count; ++i) table.put(keys[i].c_str(), asValue(i));
  for (int i = 0; i < count; i += 2) table.remove(keys[i].c_str());
  ASSERT_EQ(table.numItems(), count / 2);
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(table.contains(keys[i].c_str()), i % 2 == 1);
    if (i % 2 == 1) {
      ASSERT_EQ(asInt(table.get(keys[i].c_str())), i);
    }
  }
  // The even indexes were removed, so the survivor at position k holds 2k + 1: position 0 gives 1,
  // position 1 gives 3.
  for (int k = 0; k < count / 2; ++k) ASSERT_EQ(asInt(table.valueAt(k)), 2 * k + 1);
}

TEST(kovHashTable, EnumeratorRemovesEntries) {
  kovHashTable table(64);
  table.put("one", asValue(1));
  table.put("two", asValue(2));
  table.put("three", asValue(3));
  kovHashTable::Enumerator* entries = table.enumerator();
  // peek() shows the coming value without advancing, so the first next() below still passes "one".
  EXPECT_EQ(asInt(entries->peek()), 1);
  entries->next();
  entries->next();
  EXPECT_STREQ(entries->currentKey(), "two");
  // remove() takes out the entry that next() last returned and leaves the walk usable: the
  // following next() goes on to "three" without skipping or repeating.
  EXPECT_EQ(asInt(entries->remove()), 2);
  EXPECT_EQ(asInt(entries->next()), 3);
  EXPECT_STREQ(entries->currentKey(), "three");
  delete entries;
  EXPECT_EQ(keysInOrder(table), "one,three");
  EXPECT_FALSE(table.contains("two"));

  entries = table.enumerator();
  // A nonzero answer drops the entry, so this empties the table. The lookups below check that the
  // keys have left the buckets as well as the order.
  entries->removeIf([](void*) { return 1; });
  delete entries;
  EXPECT_EQ(table.numItems(), 0);
  EXPECT_FALSE(table.contains("one"));
  EXPECT_FALSE(table.contains("three"));
  table.put("one", asValue(11));  // a removed key can come back
  EXPECT_EQ(asInt(table.get("one")), 11);
}

TEST(kovHashTable, SortByValueIsAscendingAndStable) {
  kovHashTable table(64);
  const int values[] = {5, 8, 3, 1, 9, 3, 7, 8, 1, 18, 28};
  // The key text is a temporary that dies at the end of this statement, so the later lookups rely
  // on the table holding its own copy.
  for (int i = 0; i < 11; ++i) table.put(("k" + std::to_string(i)).c_str(), asValue(values[i]));
  kovNumberComparitor byNumber;
  table.sortByValue(&byNumber);
  EXPECT_EQ(valuesInOrder(table), (std::vector<intptr_t>{1, 1, 3, 3, 5, 7, 8, 8, 9, 18, 28}));
  // Ties keep insertion order: k3 and k8 both hold 1, and k3 was put first. Comparing as numbers
  // also places 18 after 9.
  EXPECT_EQ(keysInOrder(table), "k3,k8,k2,k5,k0,k6,k1,k7,k4,k9,k10");
  // Removal after a sort must find the moved entries.
  table.remove("k5");
  table.remove("k3");
  EXPECT_EQ(keysInOrder(table), "k8,k2,k0,k6,k1,k7,k4,k9,k10");
  EXPECT_EQ(asInt(table.valueAt(1)), 3);
}

TEST(kovHashTable, DistributionShowsTheReportedBuckets) {
  kovHashTable table(4);
  table.put("a", nullptr);  // 97 % 4 = 1
  table.put("e", nullptr);  // 101 % 4 = 1
  table.put("b", nullptr);  // 98 % 4 = 2
  // Enough further keys in bucket 0 to make the table grow its index.
  for (int i = 0; i < 40; ++i) table.put(std::string(4 * (i + 1), 'd').c_str(), nullptr);
  testing::internal::CaptureStdout();
  table.printDistribution();
  std::string shown = testing::internal::GetCapturedStdout();
  // One row of marks is expected for each of the 4 buckets asked for, even after the index has
  // grown: 40 keys in bucket 0, "a" and "e" in 1, "b" in 2, and an empty row for 3. The long keys
  // are runs of 4, 8, 12 and so on of 'd', whose sums are multiples of 4.
  std::string expected = "----------- Hash Table Distrobution ------------\n" +
                         std::string(40, '#') + "\n##\n#\n\n" + std::string(48, '-') + "\n";
  EXPECT_EQ(shown, expected);
}

TEST(kovHashTableDeathTest, MisuseNamesItsCondition) {
  // Each death statement runs in a child, so this table still holds just "here" for every check.
  // With one entry, index 1 is already out of range.
  kovHashTable table(64);
  table.put("here", asValue(1));
  EXPECT_DEATH((reportOnStderr(), table.put("here", nullptr)),
               "\\(key != NULL\\) && !contains\\(key\\)");
  EXPECT_DEATH((reportOnStderr(), table.put(nullptr, nullptr)),
               "\\(key != NULL\\) && !contains\\(key\\)");
  EXPECT_DEATH((reportOnStderr(), table.get("gone")), "contains\\(key\\)");
  EXPECT_DEATH((reportOnStderr(), table.get(nullptr)), "key != NULL");
  EXPECT_DEATH((reportOnStderr(), table.remove("gone")), "\\(key != NULL\\) && contains\\(key\\)");
  EXPECT_DEATH((reportOnStderr(), table.valueAt(1)), "i < numItems\\(\\) && i >= 0");
  EXPECT_DEATH((reportOnStderr(), table.valueAt(-1)), "i < numItems\\(\\) && i >= 0");
  EXPECT_DEATH(
      {
        reportOnStderr();
        kovHashTable::Enumerator* entries = table.enumerator();
        entries->currentKey();
      },
      "last != NULL");
  // The first remove() uses up the entry that next() returned, so the second has nothing to act on
  // until next() is called again.
  EXPECT_DEATH(
      {
        reportOnStderr();
        kovHashTable::Enumerator* entries = table.enumerator();
        entries->next();
        entries->remove();
        entries->remove();
      },
      "last != NULL");
}
