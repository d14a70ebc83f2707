/*
 * Times reading a file line by line, reading it in one piece and replacing it atomically, on files
 * of the same size. Each run of a benchmark function builds its own LineFile before the timed loop
 * and drops it on return, so the saves never touch a file that a read benchmark uses. Throughput
 * is worked out from the byte count LineFile noted while writing.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kovAlloc.h"
#include "kovFiles.h"

namespace {

// A 10,000-line file of queue-like lines (about 60 bytes each) in a fresh
// temporary folder, removed when the benchmark ends.
class LineFile {
 public:
  LineFile() {
    char pattern[] = "/tmp/filesBenchXXXXXX";
    // mkdtemp writes the chosen name over the X's, so pattern has to be a writable array and is
    // copied to folder only afterwards.
    if (mkdtemp(pattern) == nullptr) abort();
    folder = pattern;
    path = folder + "/lines.config";
    std::string text;
    for (int i = 0; i < 10000; ++i)
      text += "Downloads\\Music\\Artist " + std::to_string(i) + "\\track.mp3\t" +
              std::to_string(i * 4096) + "\n";
    bytes = text.size();
    if (!replaceFileAtomically(path.c_str(), text.data(), static_cast<int64_t>(text.size())))
      abort();
  }
  ~LineFile() { std::filesystem::remove_all(folder); }

  std::string folder;
  std::string path;
  size_t bytes;
};

void BM_ReadLine10000Lines(benchmark::State& state) {
  LineFile file;
  for (auto _ : state) {
    kovFile* handle = openFile(file.path.c_str(), kovRead);
    char* line = nullptr;
    int lines = 0;
    // Only a negative result ends the loop; a result of 0 still counts as a line.
    while (readLine(&line, handle) >= 0) {
      benchmark::DoNotOptimize(line);
      // Each line is released inside the timed loop, so the cost of freeing is part of the figure.
      kovFree(line);
      ++lines;
    }
    closeFile(handle);
    if (lines != 10000) state.SkipWithError("wrong line count");
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes));
}
BENCHMARK(BM_ReadLine10000Lines)->Unit(benchmark::kMillisecond);

// The same file in one piece, for comparison.
void BM_ReadWholeFile10000Lines(benchmark::State& state) {
  LineFile file;
  for (auto _ : state) {
    char* data = nullptr;
    benchmark::DoNotOptimize(readWholeFile(&data, file.path.c_str()));
    kovFree(data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes));
}
BENCHMARK(BM_ReadWholeFile10000Lines)->Unit(benchmark::kMillisecond);

// One atomic save of the same amount of data, sync included.
void BM_ReplaceFileAtomically(benchmark::State& state) {
  LineFile file;
  // Sized like the existing file, so that file.bytes is also the amount saved per iteration.
  std::string data(file.bytes, 'x');
  for (auto _ : state) {
    bool saved =
        replaceFileAtomically(file.path.c_str(), data.data(), static_cast<int64_t>(data.size()));
    if (!saved) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes));
}
BENCHMARK(BM_ReplaceFileAtomically)->Unit(benchmark::kMillisecond);

}  // namespace
