/*
 * Times the codec on one generated text that both benchmarks share. The text is built on the first
 * request, ahead of either timed loop, so its cost stays out of the figures. Encoding starts from
 * that text in every iteration, while decoding works from a single block encoded beforehand.
 * Buffers handed back by the codec are released with kovFree, inside the loop for per-iteration
 * results.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "kovAlloc.h"
#include "vxHuffman.h"

// HE3 encode and decode of a file list of about 20 MB: shared folders,
// tab-indented sub-folders and "name|size" lines ending in CR LF, as the
// own list writer produces them. Throughput is counted in text bytes.

namespace {

constexpr size_t kListSize = 20 * 1000 * 1000;

const char* const kWords[] = {
    "Live",    "Album",   "Demo",    "Remix",  "Session", "Track",  "Part",   "Disc",
    "Holiday", "Summer",  "Concert", "Photos", "Backup",  "Report", "Draft",  "Final",
    "Mozart",  "Beatles", "Episode", "Season", "Chapter", "Lesson", "Course", "Intro",
};
const char* const kExtensions[] = {".mp3", ".ogg", ".flac", ".jpg", ".avi",
                                   ".mkv", ".pdf", ".txt",  ".zip", ".iso"};

std::string name(std::mt19937& random, bool isFile) {
  std::string s;
  int words = 1 + static_cast<int>(random() % 3);
  for (int w = 0; w < words; ++w) {
    if (w > 0) s += random() % 2 ? " " : "_";
    s += kWords[random() % std::size(kWords)];
  }
  if (random() % 3 == 0) {
    // Appended in two steps: " " + std::to_string(...) trips a false -Wrestrict
    // in GCC 12's inlined string insert.
    s += ' ';
    s += std::to_string(random() % 100);
  }
  if (isFile) s += kExtensions[random() % std::size(kExtensions)];
  return s;
}

// Recurses from depth 1: folder lines get 1 to 3 tabs, and a call at depth 4 adds files only. Both
// loops test the size before each line, so once the limit is reached the unwinding calls add
// nothing and the text overshoots by less than one line.
void addFolder(std::mt19937& random, std::string& list, int depth) {
  if (depth < 4) {
    int folders = static_cast<int>(random() % 4);
    for (int f = 0; f < folders && list.size() < kListSize; ++f) {
      list.append(static_cast<size_t>(depth), '\t') += name(random, false) + "\r\n";
      addFolder(random, list, depth + 1);
    }
  }
  int files = static_cast<int>(random() % 25);
  for (int f = 0; f < files && list.size() < kListSize; ++f) {
    list.append(static_cast<size_t>(depth), '\t') +=
        name(random, true) + "|" + std::to_string(random() % 700000000) + "\r\n";
  }
}

const std::string& fileList() {
  static const std::string list = [] {
    std::mt19937 random(2024);
    std::string text;
    // The slack holds that last line, so the string never reallocates while growing.
    text.reserve(kListSize + 4096);
    for (int shared = 0; text.size() < kListSize; ++shared) {
      text += "Share " + std::to_string(shared) + "\r\n";
      addFolder(random, text, 1);
    }
    return text;
  }();
  return list;
}

void BM_HuffmanEncode(benchmark::State& state) {
  const std::string& list = fileList();
  for (auto _ : state) {
    int length = 0;
    char* block = huffmanEncode(list.data(), static_cast<int>(list.size()), &length);
    benchmark::DoNotOptimize(block);
    kovFree(block);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * list.size()));
}
BENCHMARK(BM_HuffmanEncode)->Unit(benchmark::kMillisecond);

void BM_HuffmanDecode(benchmark::State& state) {
  const std::string& list = fileList();
  int blockLength = 0;
  char* block = huffmanEncode(list.data(), static_cast<int>(list.size()), &blockLength);
  // Encoded size over text size: 0.6 would mean the block takes 60 % of the text's bytes.
  state.counters["ratio"] = static_cast<double>(blockLength) / static_cast<double>(list.size());
  for (auto _ : state) {
    int length = 0;
    char* text = huffmanDecode(block, blockLength, &length);
    // Compares lengths only; the decoded bytes are not checked against the list.
    if (length != static_cast<int>(list.size())) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(text);
    kovFree(text);
  }
  kovFree(block);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * list.size()));
}
BENCHMARK(BM_HuffmanDecode)->Unit(benchmark::kMillisecond);

}  // namespace
