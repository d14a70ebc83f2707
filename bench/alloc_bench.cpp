#include <benchmark/benchmark.h>

#include <vector>

#include "kovAlloc.h"

// Allocation and release while a million other blocks are live: the live-block
// set must stay constant-time however many blocks the program holds.
static void BM_AllocFreeWithLiveBlocks(benchmark::State& state) {
  const int live = static_cast<int>(state.range(0));
  std::vector<void*> held;
  held.reserve(live);
  for (int i = 0; i < live; ++i) held.push_back(kovAlloc(24));
  for (auto _ : state) {
    void* p = kovAlloc(48);
    benchmark::DoNotOptimize(p);
    kovFree(p);
  }
  for (void* p : held) kovFree(p);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllocFreeWithLiveBlocks)->Arg(0)->Arg(1000000);

// Filling and then draining a million live blocks.
static void BM_MillionBlocksUpAndDown(benchmark::State& state) {
  std::vector<void*> held(1000000);
  for (auto _ : state) {
    for (void*& p : held) p = kovAlloc(32);
    for (void* p : held) kovFree(p);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_MillionBlocksUpAndDown)->Unit(benchmark::kMillisecond);
