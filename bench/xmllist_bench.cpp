#include <benchmark/benchmark.h>

#include <bzlib.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kovAlloc.h"
#include "listBenchSupport.h"
#include "kovFiles.h"
#include "kovTree.h"
#include "vxBzip2Decoder.h"
#include "vxFolders.h"
#include "vxGlue.h"
#include "vxHuffman.h"
#include "vxPollRunLoop.h"
#include "vxReceivedFileList.h"
#include "vxXmlList.h"

// Reading a received XML list of 1,000,000 entries (990,000 files with
// hashes in 10,000 folders under 100 top folders), as a current client
// sends it. Target: <= 1.5 s and <= 200 bytes of memory per entry.
namespace {

using listbench::kEntries;
using listbench::kFilesPerFolder;
using listbench::kFoldersPerTop;
using listbench::kTopFolders;

// The list file and a profile to open it in, made once and removed at exit.
class ListFixture {
 public:
  ListFixture() {
    char pattern[] = "/tmp/xmllistBenchXXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    folder = pattern;
    if (setenv("HOME", folder.c_str(), 1) != 0) abort();
    if (setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1) != 0) abort();
    buildFolderTable();
    path = folder + "/alice.xml.bz2";
    // Written by a child, so that the peak memory of this process tells
    // what opening the list takes.
    pid_t child = fork();
    if (child == 0) _exit(listbench::writeXmlList(path) ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      abort();
    compressedBytes = kovFileLength(path.c_str());
    plainPath = folder + "/alice.vxlst";
    child = fork();
    if (child == 0) _exit(listbench::writePlainList(plainPath) ? 0 : 1);
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      abort();
  }
  ~ListFixture() { std::filesystem::remove_all(folder); }

  std::string folder;
  std::string path;
  std::string plainPath;
  int64_t compressedBytes = 0;
};

// Made on first use, removed when the program ends.
ListFixture& fixture() {
  static ListFixture list;
  return list;
}

class KeepingGlue : public vxGlue {
 public:
  void requestConnectionTo(const char*, const char*, const char*) override {}
  void openFileBrowser(kovTree* root, const char*) override { tree = root; }
  void release() {
    if (tree == nullptr) return;
    tree->deleteAllData();
    delete tree;
    tree = nullptr;
  }
  kovTree* tree = nullptr;
};

int64_t heapInUse() { return static_cast<int64_t>(mallinfo2().uordblks); }

int64_t peakResidentBytes() {
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) abort();
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

// Entries counted by the codec alone: decompression and parsing.
class CountingSink : public vxXmlListSink {
 public:
  void enterDirectory(const char*) override { entries++; }
  void leaveDirectory() override {}
  void file(const char*, int64_t, const char*) override { entries++; }
  int64_t entries = 0;
};

// The whole way to the browser: the list read, its text cached, the folder
// tree built (files come when a folder opens, as for plain lists). Memory:
// what the open tree holds, and the process's peak growth while opening.
void BM_OpenXmlList1M(benchmark::State& state) {
  ListFixture& list = fixture();
  KeepingGlue glue;
  setGlue(&glue);
  int64_t held = 0;
  int64_t peakGrowth = 0;
  for (auto _ : state) {
    int64_t heapBefore = heapInUse();
    int64_t peakBefore = peakResidentBytes();
    openReceivedList(list.path.c_str(), "alice");
    state.PauseTiming();
    if (glue.tree == nullptr || glue.tree->numChildren() != kTopFolders)
      state.SkipWithError("no tree");
    held = heapInUse() - heapBefore;
    peakGrowth = std::max(peakGrowth, peakResidentBytes() - peakBefore);
    glue.release();
    state.ResumeTiming();
  }
  setGlue(nullptr);
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["held_bytes_per_entry"] = static_cast<double>(held) / kEntries;
  state.counters["peak_bytes_per_entry"] = static_cast<double>(peakGrowth) / kEntries;
}
BENCHMARK(BM_OpenXmlList1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadXmlList1M(benchmark::State& state) {
  ListFixture& list = fixture();
  char* data = nullptr;
  int64_t length = readWholeFile(&data, list.path.c_str());
  int64_t textBytes = 0;
  for (auto _ : state) {
    CountingSink sink;
    vxXmlListReader reader(&sink);
    for (int64_t at = 0; at < length; at += 256 * 1024) {
      int piece = static_cast<int>(std::min<int64_t>(256 * 1024, length - at));
      reader.feed(data + at, piece);
    }
    if (!reader.finish() || sink.entries != kEntries) state.SkipWithError("list not read whole");
    textBytes = reader.textBytes();
  }
  kovFree(data);
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.SetBytesProcessed(state.iterations() * textBytes);
  state.counters["xml_MB"] = static_cast<double>(textBytes) / 1e6;
  state.counters["bz2_MB"] = static_cast<double>(list.compressedBytes) / 1e6;
}
BENCHMARK(BM_ReadXmlList1M)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor under both: libbz2 decompressing the same list into nothing.
void BM_Bzip2Only1M(benchmark::State& state) {
  ListFixture& list = fixture();
  char* data = nullptr;
  int64_t length = readWholeFile(&data, list.path.c_str());
  std::string out(256 * 1024, '\0');
  for (auto _ : state) {
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) abort();
    bz.next_in = data;
    bz.avail_in = static_cast<unsigned>(length);
    int result = BZ_OK;
    while (result == BZ_OK) {
      bz.next_out = out.data();
      bz.avail_out = static_cast<unsigned>(out.size());
      result = BZ2_bzDecompress(&bz);
    }
    if (result != BZ_STREAM_END) state.SkipWithError("bzip2 failed");
    BZ2_bzDecompressEnd(&bz);
  }
  kovFree(data);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Bzip2Only1M)->Unit(benchmark::kMillisecond)->Iterations(3);

// The decoder the reader uses: the list's blocks on worker threads, the
// text taken in order on this thread.
void BM_Bzip2Blocks1M(benchmark::State& state) {
  ListFixture& list = fixture();
  char* data = nullptr;
  int64_t length = readWholeFile(&data, list.path.c_str());
  class Counting : public vxBzip2Output {
   public:
    bool decoded(const char*, int64_t length) override {
      bytes += length;
      return true;
    }
    int64_t bytes = 0;
  };
  for (auto _ : state) {
    Counting output;
    vxBzip2Decoder decoder(&output);
    for (int64_t at = 0; at < length; at += 256 * 1024)
      decoder.feed(data + at, std::min<int64_t>(256 * 1024, length - at));
    decoder.finish();
    if (decoder.state() != vxBzip2Decoder::State::ended || !decoder.usedWorkers())
      state.SkipWithError("not decoded on the workers");
  }
  kovFree(data);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Bzip2Blocks1M)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every folder opened at once (as "browse" in the headless client does):
// the cost of holding a row for each of the million entries.
void BM_OpenXmlList1MAllFiles(benchmark::State& state) {
  ListFixture& list = fixture();
  KeepingGlue glue;
  setGlue(&glue);
  int64_t held = 0;
  for (auto _ : state) {
    int64_t heapBefore = heapInUse();
    openReceivedList(list.path.c_str(), "alice");
    if (glue.tree != nullptr) loadAllFiles(glue.tree);
    state.PauseTiming();
    held = heapInUse() - heapBefore;
    glue.release();
    state.ResumeTiming();
  }
  setGlue(nullptr);
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["held_bytes_per_entry"] = static_cast<double>(held) / kEntries;
}
BENCHMARK(BM_OpenXmlList1MAllFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

// Time to the first view: from the list's arrival until the browser has its
// tree (the first level ready), read on a worker while the run loop goes on
// (range 1) or at once on the loop's thread (range 0, as before lists were
// read on workers). loop_stall_ms is the longest the loop went without
// running a 1 ms timer meanwhile; held_bytes_per_entry what the opened list
// holds. Range 0/1 of the second argument: the XML or the plain list.
void BM_FirstView1M(benchmark::State& state) {
  ListFixture& list = fixture();
  bool onWorker = state.range(0) == 1;
  const std::string& path = state.range(1) == 0 ? list.path : list.plainPath;
  KeepingGlue glue;
  setGlue(&glue);
  int64_t held = 0;
  double stallMs = 0;
  for (auto _ : state) {
    vxPollRunLoop loop;
    if (onWorker) setReceivedListRunLoop(&loop);
    int64_t heapBefore = heapInUse();
    auto last = std::chrono::steady_clock::now();
    double longest = 0;
    auto tick = loop.repeatingTimer(1, [&] {
      auto now = std::chrono::steady_clock::now();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      if (glue.tree != nullptr) loop.stop();
    });
    // The list arrives while the loop runs, as a finished download does.
    auto arrival = loop.oneShotTimer(0, [&] {
      last = std::chrono::steady_clock::now();
      openReceivedList(path.c_str(), "alice");
    });
    loop.run();
    state.PauseTiming();
    if (glue.tree == nullptr || glue.tree->numChildren() != kTopFolders)
      state.SkipWithError("no tree");
    held = heapInUse() - heapBefore;
    stallMs = std::max(stallMs, longest);
    glue.release();
    setReceivedListRunLoop(nullptr);
    state.ResumeTiming();
  }
  setGlue(nullptr);
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["held_bytes_per_entry"] = static_cast<double>(held) / kEntries;
  state.counters["loop_stall_ms"] = stallMs;
}
BENCHMARK(BM_FirstView1M)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"worker", "plain"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// What "browse" does once the list is open: every entry printed (here only
// counted). Range 0 loads every folder's files into the tree first, as
// browse did before; range 1 reads each folder's files from the list text
// as they are printed. first_output_ms: until the first file is known;
// held_bytes_per_entry: what the tree holds afterwards.
void BM_BrowseWalk1M(benchmark::State& state) {
  ListFixture& list = fixture();
  bool streamed = state.range(0) == 1;
  KeepingGlue glue;
  setGlue(&glue);
  openReceivedList(list.path.c_str(), "alice");
  setGlue(nullptr);
  if (glue.tree == nullptr) {
    state.SkipWithError("no tree");
    return;
  }
  int64_t held = 0;
  double firstMs = 0;
  for (auto _ : state) {
    int64_t heapBefore = heapInUse();
    auto start = std::chrono::steady_clock::now();
    int64_t files = 0;
    auto countFile = [&](const char*, int64_t) {
      if (files++ == 0)
        firstMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    };
    if (!streamed) loadAllFiles(glue.tree);
    for (int top = 0; top < glue.tree->numChildren(); top++) {
      kovTree* artist = glue.tree->getChild(top);
      for (int album = 0; album < artist->numChildren(); album++)
        forEachFileOf(artist->getChild(album), countFile);
    }
    state.PauseTiming();
    if (files != int64_t{kTopFolders} * kFoldersPerTop * kFilesPerFolder)
      state.SkipWithError("files missing");
    held = heapInUse() - heapBefore;
    // A fresh tree for the next round.
    glue.release();
    setGlue(&glue);
    openReceivedList(list.path.c_str(), "alice");
    setGlue(nullptr);
    state.ResumeTiming();
  }
  glue.release();
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["first_output_ms"] = firstMs;
  state.counters["held_bytes_per_entry"] = static_cast<double>(held) / kEntries;
}
BENCHMARK(BM_BrowseWalk1M)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("streamed")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
