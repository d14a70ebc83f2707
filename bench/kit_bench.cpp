/*
 * Times the hash table and the linked list's sort on generated keys and numbers. Fixed seeds make
 * the inputs repeatable from run to run. The containers hold plain pointers, so integers are
 * stored as pointer values and texts as pointers into strings that the benchmark itself keeps
 * alive.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kovComparitor.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"

namespace {

// Nick-like keys: short, from a small alphabet, so many share a byte sum.
std::vector<std::string> nickKeys(int count) {
  // The array includes a terminating NUL, hence the sizeof minus 1 in the index below.
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_[]";
  std::mt19937 random(4242);
  std::vector<std::string> keys;
  keys.reserve(count);
  for (int i = 0; i < count; ++i) {
    std::string key;
    int length = 5 + static_cast<int>(random() % 10);
    for (int k = 0; k < length; ++k) key += letters[random() % (sizeof(letters) - 1)];
    key += std::to_string(i);  // unique
    keys.push_back(key);
  }
  return keys;
}

}  // namespace

// A hub's user table: 20,000 nicks put into a 64-bucket table, then each
// looked up once.
static void BM_HashTablePutGet20000(benchmark::State& state) {
  std::vector<std::string> keys = nickKeys(20000);
  for (auto _ : state) {
    // A fresh table per iteration, so its construction and destruction are timed too.
    kovHashTable table(64);
    for (size_t i = 0; i < keys.size(); ++i)
      table.put(keys[i].c_str(), reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    intptr_t sum = 0;
    for (const std::string& key : keys) sum += reinterpret_cast<intptr_t>(table.get(key.c_str()));
    benchmark::DoNotOptimize(sum);
  }
  // One put and one get per key: 40,000 items an iteration.
  state.SetItemsProcessed(state.iterations() * 2 * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_HashTablePutGet20000)->Unit(benchmark::kMillisecond);

// Sorting 100,000 list items of random integers.
static void BM_SortList100000Numbers(benchmark::State& state) {
  std::mt19937 random(17);
  kovLinkedList list;
  kovNumberComparitor byNumber;
  for (auto _ : state) {
    state.PauseTiming();
    // Sorting leaves the list ordered, so it is refilled with the clock stopped.
    list.clear();
    for (int i = 0; i < 100000; ++i)
      list.append(reinterpret_cast<void*>(static_cast<intptr_t>(random() % 1000000)));
    state.ResumeTiming();
    list.sort(&byNumber);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_SortList100000Numbers)->Unit(benchmark::kMillisecond);

// Sorting 100,000 nicks ignoring case, as a user list sorted by name.
static void BM_SortList100000Texts(benchmark::State& state) {
  std::vector<std::string> keys = nickKeys(100000);
  std::mt19937 random(18);
  kovLinkedList list;
  kovCaselessAlphaComparitor byName;
  for (auto _ : state) {
    state.PauseTiming();
    // Cleared before the shuffle, because swapping short strings can move characters between their
    // inline buffers and change what the old pointers refer to.
    list.clear();
    std::shuffle(keys.begin(), keys.end(), random);
    for (std::string& key : keys) list.append(key.data());
    state.ResumeTiming();
    list.sort(&byName);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_SortList100000Texts)->Unit(benchmark::kMillisecond);
