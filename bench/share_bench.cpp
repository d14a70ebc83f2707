// The own file list and the share index: building the list for 100,000 files
// in 5,000 folders, and for a large share (10,000,000 files in 200,000
// folders unless VEXLIN_SHARE_BENCH_FILES names fewer files), against
// `find DIR -printf '%s\n'` over the same tree, and answering searches
// against a share of 1,000,000 entries. The RebuildLoopStall runs time how
// long a run loop goes without a turn while the lists are rebuilt, on its
// own thread and on a worker.
// The large tree (benchShareTree.h) is kept between runs in the folder that
// VEXLIN_SHARE_BENCH_TREE names, if any.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "benchShareTree.h"
#include "kovAlloc.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovStrings.h"
#include "vxFileLister.h"
#include "vxPollRunLoop.h"
#include "vxSearchQuery.h"
#include "vxShareIndex.h"

namespace {

constexpr int topFolders = 100;
constexpr int subFolders = 49;  // 100 + 100 * 49 = 5,000 folders
constexpr int filesPerFolder = 20;

// 100,000 files of varied (sparse) sizes in 5,000 folders, made once.
class ShareTree {
 public:
  ShareTree() {
    char pattern[] = "/tmp/shareBenchXXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    root = pattern;
    share = root + "/Share";
    lists = root + "/lists/";
    makeFolder(share);
    int fileNumber = 0;
    for (int top = 0; top < topFolders; top++) {
      std::string artist = share + "/Artist " + std::to_string(top);
      makeFolder(artist);
      fillFolder(artist, &fileNumber);
      for (int sub = 0; sub < subFolders; sub++) {
        std::string album = artist + "/Album " + std::to_string(sub);
        makeFolder(album);
        fillFolder(album, &fileNumber);
      }
    }
    files = fileNumber;
  }
  ~ShareTree() {
    std::error_code error;
    std::filesystem::remove_all(root, error);
    if (error) fprintf(stderr, "cannot remove %s: %s\n", root.c_str(), error.message().c_str());
  }

  std::string root;
  std::string share;
  std::string lists;
  int files = 0;

 private:
  static void makeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0) abort();
  }
  static void fillFolder(const std::string& folder, int* fileNumber) {
    for (int i = 0; i < filesPerFolder; i++) {
      std::string path = folder + "/" + std::to_string(i) + " - Track " +
                         std::to_string(*fileNumber) + (i % 3 ? ".mp3" : ".ogg");
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd == -1 || ftruncate(fd, 1000 + (*fileNumber % 7919) * 1024) != 0) abort();
      close(fd);
      ++*fileNumber;
    }
  }
};

// Made on first use and removed at exit, with the lists written into it.
ShareTree& tree() {
  static ShareTree made;
  return made;
}

// The lister's log lines would mix with the report.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved = dup(1);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    close(devNull);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }

 private:
  int saved;
};

void BM_CreateFileList100kFiles(benchmark::State& state) {
  ShareTree& shared = tree();
  kovHashTable* table = new kovHashTable(64);
  char* local = copyString((shared.share + "/").c_str());
  table->put("Share", local);
  int64_t total = 0;
  {
    QuietStdout quiet;
    for (auto _ : state) total = createFileList(shared.lists.c_str(), table);
  }
  benchmark::DoNotOptimize(total);
  state.counters["entries"] = vxSearchQuery::currentShareIndex()->entryCount();
  state.SetItemsProcessed(state.iterations() * shared.files);
  kovFree(local);
  delete table;
  releaseFileLister();
  vxSearchQuery::releaseTables();
}
BENCHMARK(BM_CreateFileList100kFiles)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same, until the XML list is compressed and in place as well (its
// thread then no longer overlaps the next build).
void BM_CreateFileListAndXmlList100kFiles(benchmark::State& state) {
  ShareTree& shared = tree();
  kovHashTable* table = new kovHashTable(64);
  char* local = copyString((shared.share + "/").c_str());
  table->put("Share", local);
  int64_t total = 0;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      total = createFileList(shared.lists.c_str(), table);
      waitForXmlList();
    }
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * shared.files);
  kovFree(local);
  delete table;
  releaseFileLister();
  vxSearchQuery::releaseTables();
}
BENCHMARK(BM_CreateFileListAndXmlList100kFiles)->Unit(benchmark::kMillisecond)->MinTime(3.0);

double secondsOf(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A rebuild while the run loop serves a 1 ms timer: the longest the loop
// went without a turn, for a build on the loop's thread and then for one
// on a worker thread (installed through the loop), with both builds' times.
void measureRebuildStall(benchmark::State& state, const std::string& share,
                         const std::string& lists) {
  kovHashTable* table = new kovHashTable(64);
  char* local = copyString((share + "/").c_str());
  table->put("Share", local);
  vxPollRunLoop loop;
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  double longest = 0;
  auto turn = [&] {
    Clock::time_point now = Clock::now();
    longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  };
  vxRunLoop::Id ticker = loop.addRepeatingTimer(1, turn);
  // Runs the loop until stop, measuring from its first turn.
  auto runMeasured = [&](const std::function<void()>& start) {
    longest = 0;
    last = Clock::now();
    loop.addOneShotTimer(0, [&] {
      last = Clock::now();
      start();
    });
    loop.run();
    turn();
  };
  double onLoop = 0, onLoopGap = 0, onWorker = 0, onWorkerGap = 0;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      // The last build's index goes first, so that only one is held.
      vxSearchQuery::installShareIndex(nullptr);
      onLoop = secondsOf([&] {
        runMeasured([&] {
          createFileList(lists.c_str(), table);
          loop.stop(0);
        });
      });
      onLoopGap = longest;
      // Its XML list, still being compressed, is superseded by the next build.
      setFileListerRunLoop(&loop);
      onWorker = secondsOf([&] {
        runMeasured(
            [&] { startFileListBuild(lists.c_str(), table, [&](int64_t) { loop.stop(0); }); });
      });
      onWorkerGap = longest;
      setFileListerRunLoop(nullptr);
    }
  }
  loop.cancelTimer(ticker);
  state.counters["loop_build_ms"] = onLoop * 1000;
  state.counters["loop_build_stall_ms"] = onLoopGap;
  state.counters["worker_build_ms"] = onWorker * 1000;
  state.counters["worker_build_stall_ms"] = onWorkerGap;
  {
    QuietStdout quiet;
    releaseFileLister();
  }
  kovFree(local);
  delete table;
  vxSearchQuery::releaseTables();
}

void BM_RebuildLoopStall100kFiles(benchmark::State& state) {
  measureRebuildStall(state, tree().share, tree().lists);
}
BENCHMARK(BM_RebuildLoopStall100kFiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly();

// The yardstick: find walks and stats the same tree and prints each size.
void BM_FindPrintfSizes100kFiles(benchmark::State& state) {
  ShareTree& shared = tree();
  std::string command = "find '" + shared.share + "' -printf '%s\\n' > /dev/null";
  for (auto _ : state)
    if (system(command.c_str()) != 0) state.SkipWithError("find failed");
  state.SetItemsProcessed(state.iterations() * shared.files);
}
BENCHMARK(BM_FindPrintfSizes100kFiles)->Unit(benchmark::kMillisecond)->MinTime(3.0);

benchsupport::LargeShareTree& largeTree() {
  static benchsupport::LargeShareTree made(
      benchsupport::countFrom("VEXLIN_SHARE_BENCH_FILES", 10000000), "VEXLIN_SHARE_BENCH_TREE",
      7919);
  return made;
}

// Each iteration times find and then the list build over the same tree, so
// that the ratio is taken in the same moment of a shared machine; the median
// of the repetitions is the figure. The build ends when the plain list is
// written and the index installed (the XML list is compressed on its own
// thread meanwhile).
void BM_CreateFileListLargeShareAgainstFind(benchmark::State& state) {
  benchsupport::LargeShareTree& shared = largeTree();
  if (!shared.skipped.empty()) {
    state.SkipWithError(("skipped: " + shared.skipped).c_str());
    return;
  }
  kovHashTable* table = new kovHashTable(64);
  char* local = copyString((shared.share + "/").c_str());
  table->put("Share", local);
  std::string command = "find '" + shared.share + "' -printf '%s\\n' > /dev/null";
  double find = 0;
  double build = 0;
  int64_t total = 0;
  for (auto _ : state) {
    find = secondsOf([&] {
      if (system(command.c_str()) != 0) state.SkipWithError("find failed");
    });
    // The last build's index goes first, so that only one is held.
    vxSearchQuery::installShareIndex(nullptr);
    QuietStdout quiet;
    build = secondsOf([&] { total = createFileList(shared.lists.c_str(), table); });
  }
  benchmark::DoNotOptimize(total);
  state.counters["files"] = static_cast<double>(shared.files);
  state.counters["find_s"] = find;
  state.counters["build_s"] = build;
  state.counters["build_per_find"] = build / find;
  {
    QuietStdout quiet;
    releaseFileLister();
  }
  kovFree(local);
  delete table;
  vxSearchQuery::releaseTables();
}
BENCHMARK(BM_CreateFileListLargeShareAgainstFind)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The same stall over the large share.
void BM_RebuildLoopStallLargeShare(benchmark::State& state) {
  benchsupport::LargeShareTree& shared = largeTree();
  if (!shared.skipped.empty()) {
    state.SkipWithError(("skipped: " + shared.skipped).c_str());
    return;
  }
  measureRebuildStall(state, shared.share, shared.lists);
  state.counters["files"] = static_cast<double>(shared.files);
}
BENCHMARK(BM_RebuildLoopStallLargeShare)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

// A share of 1,000,000 entries: 1,000 artists, 10 albums each, 99 tracks
// per album (990,000 files), plus their folders.
vxShareIndex* millionEntryIndex() {
  static vxShareIndex* index = nullptr;
  if (index != nullptr) return index;
  index = new vxShareIndex();
  const char* extensions[] = {".mp3", ".ogg", ".flac", ".jpg", ".txt", ".avi"};
  char path[256];
  int track = 0;
  for (int artist = 0; artist < 1000; artist++) {
    int length = snprintf(path, sizeof path, "Music\\Artist %04d", artist);
    index->addFolder(path, length);
    for (int album = 0; album < 10; album++) {
      length =
          snprintf(path, sizeof path, "Music\\Artist %04d\\Album %02d of the Year", artist, album);
      index->addFolder(path, length);
      for (int t = 0; t < 99; t++, track++) {
        length = snprintf(path, sizeof path,
                          "Music\\Artist %04d\\Album %02d of the Year\\%02d - Song Title %d%s",
                          artist, album, t, track, extensions[track % 6]);
        index->addFile(path, length, 1000000 + track);
      }
    }
  }
  index->finish();
  return index;
}

void searchMillion(benchmark::State& state, const char* text, int type) {
  vxShareIndex* index = millionEntryIndex();
  vxSearchQuery query(text);
  query.setType(type);
  int found = 0;
  for (auto _ : state) {
    kovLinkedList* results = new kovLinkedList();
    found = index->search(&query, vxSearchQuery::maxShareResults, results);
    while (results->length() > 0) kovFree(results->removeAt(0));
    delete results;
  }
  state.counters["entries"] = index->entryCount();
  state.counters["found"] = found;
  state.counters["bytes_per_entry"] =
      static_cast<double>(index->bytesUsed()) / static_cast<double>(index->entryCount());
}

void BM_SearchNoMatch1MEntries(benchmark::State& state) { searchMillion(state, "zqxjv", 1); }
BENCHMARK(BM_SearchNoMatch1MEntries)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly();

// Every entry holds "song"; the second word holds nothing.
void BM_SearchCommonAndMissingWord1MEntries(benchmark::State& state) {
  searchMillion(state, "song zqxjv", 1);
}
BENCHMARK(BM_SearchCommonAndMissingWord1MEntries)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly();

void BM_SearchAudioNoMatch1MEntries(benchmark::State& state) { searchMillion(state, "zqxjv", 2); }
BENCHMARK(BM_SearchAudioNoMatch1MEntries)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly();

// Matches near the end of the walk order are found first.
void BM_SearchFiveMatches1MEntries(benchmark::State& state) { searchMillion(state, "title 98", 1); }
BENCHMARK(BM_SearchFiveMatches1MEntries)->Unit(benchmark::kMicrosecond);

}  // namespace
