#include <benchmark/benchmark.h>

#include <bzlib.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovTree.h"
#include "vxBzip2Decoder.h"
#include "vxFolders.h"
#include "vxGlue.h"
#include "vxReceivedFileList.h"
#include "vxXmlList.h"

// Reading a received XML list of 1,000,000 entries (990,000 files with
// hashes in 10,000 folders under 100 top folders), as a current client
// sends it. Target: <= 1.5 s and <= 200 bytes of memory per entry.
namespace {

constexpr int kTopFolders = 100;
constexpr int kFoldersPerTop = 99;
constexpr int kFilesPerFolder = 100;
constexpr int64_t kEntries = kTopFolders + int64_t{kTopFolders} * kFoldersPerTop +
                             int64_t{kTopFolders} * kFoldersPerTop * kFilesPerFolder;

// A base32 text that differs from file to file, as hashes do.
std::string hashFor(int64_t n) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string hash(39, 'A');
  uint64_t x = static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull + 1;
  for (int i = 0; i < 39; i++) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    hash[static_cast<size_t>(i)] = alphabet[x >> 59];
  }
  return hash;
}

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
    if (child == 0) _exit(writeList(path) ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      abort();
    compressedBytes = kovFileLength(path.c_str());
  }
  static bool writeList(const std::string& path) {
    vxXmlListWriter writer;
    int64_t n = 0;
    for (int top = 0; top < kTopFolders; top++) {
      writer.openDirectory(("Artist " + std::to_string(top)).c_str());
      for (int album = 0; album < kFoldersPerTop; album++) {
        writer.openDirectory(("Album " + std::to_string(album) + " (live)").c_str());
        for (int track = 0; track < kFilesPerFolder; track++, n++) {
          std::string name =
              std::to_string(track) + " - Track title number " + std::to_string(n) + ".mp3";
          writer.addFile(name.c_str(), 3000000 + n, hashFor(n).c_str());
        }
        writer.closeDirectory();
      }
      writer.closeDirectory();
    }
    int64_t length = 0;
    char* data = writer.finish(&length);
    bool written = data != nullptr && replaceFileAtomically(path.c_str(), data, length);
    if (data != nullptr) kovFree(data);
    return written;
  }
  ~ListFixture() { std::filesystem::remove_all(folder); }

  std::string folder;
  std::string path;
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

}  // namespace
