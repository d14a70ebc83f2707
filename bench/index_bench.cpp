// The share index at scale: a synthetic share of 10,000,000 files in 200,000
// folders, made in memory and added in walk order (a folder, its files, then
// its sub-folders). Reports the index's bytes per entry (bytesUsed and, as a
// cross-check, the growth of the process's resident memory) and the search
// times of queries that find nothing and queries that find five.
//
// The FewContents runs give the files only 499 contents between them, as a
// share of hard links does: building and hash look-ups there are measured
// against the same on contents that are all different.
//
// VEXLIN_INDEX_FILES sets another number of files (50 per folder).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "kovAlloc.h"
#include "kovLinkedList.h"
#include "vxSearchQuery.h"
#include "vxShareIndex.h"

namespace {

constexpr int filesPerFolder = 50;
constexpr int albumsPerArtist = 99;
// The marker word of the five files that a five-result search finds.
constexpr const char* rareWord = "Zephyrine";
// The contents of a share of hard links; 0: every file its own.
constexpr int64_t fewContents = 499;

int64_t fileCount() {
  const char* text = getenv("VEXLIN_INDEX_FILES");
  int64_t files = text != nullptr ? atoll(text) : 10000000;
  return files >= filesPerFolder * 100 ? files : 10000000;
}

int64_t residentBytes() {
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  long size = 0;
  long resident = 0;
  int read = fscanf(statm, "%ld %ld", &size, &resident);
  fclose(statm);
  return read == 2 ? static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) : 0;
}

// Words of two or three syllables, the same on every run.
std::vector<std::string> vocabulary() {
  const char* syllables[] = {"sil", "ver", "mor", "ning", "ro",  "ad",  "blue", "ka",
                             "te",  "lin", "do",  "ra",   "mi",  "so",  "la",   "fen",
                             "qua", "tri", "bel", "ox",   "sun", "dar", "ve",   "nu"};
  std::vector<std::string> words;
  unsigned seed = 12345;
  for (int i = 0; i < 1000; i++) {
    std::string word;
    int parts = 2 + static_cast<int>(i % 2);
    for (int p = 0; p < parts; p++) {
      seed = seed * 1103515245u + 12345u;
      word += syllables[(seed >> 16) % 24];
    }
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    words.push_back(word);
  }
  return words;
}

class Listing {
 public:
  Listing() : words(vocabulary()) {}

  // Adds the whole share to the index in walk order.
  // contents: how many different hashes the files have (0: all differ).
  void addTo(vxShareIndex* index, bool hashed, int64_t contents = 0) {
    this->contents = contents;
    int64_t folders = fileCount() / filesPerFolder;
    int64_t artists = (folders + albumsPerArtist) / (albumsPerArtist + 1);
    // The five marked files lie spread over the share, oldest to newest.
    for (int i = 0; i < 5; i++) marked[i] = folders * (2 * i + 1) / 10;
    fileNumber = 0;
    folderNumber = 0;
    index->addFolder("Music", 5);
    char path[512];
    for (int64_t artist = 0; artist < artists && folderNumber < folders; artist++) {
      int length = snprintf(path, sizeof path, "Music\\%s %s %04lld", word(artist * 7),
                            word(artist * 13 + 1), static_cast<long long>(artist));
      addFolderAndFiles(index, path, length, hashed);
      for (int album = 0; album < albumsPerArtist && folderNumber < folders; album++) {
        int albumLength =
            snprintf(path + length, sizeof path - static_cast<size_t>(length), "\\%s %s (%d)",
                     word(folderNumber * 3 + album), word(folderNumber + 5), 1950 + album % 70);
        addFolderAndFiles(index, path, length + albumLength, hashed);
      }
    }
    index->finish();
  }

 private:
  const char* word(int64_t n) const { return words[static_cast<size_t>(n) % words.size()].c_str(); }

  void addFolderAndFiles(vxShareIndex* index, char* path, int length, bool hashed) {
    index->addFolder(path, length);
    const char* extensions[] = {"mp3", "flac", "ogg", "jpg", "txt", "avi"};
    bool marks = false;
    for (int64_t m : marked) marks = marks || m == folderNumber;
    for (int track = 0; track < filesPerFolder; track++, fileNumber++) {
      const char* second = marks && track == 7 ? rareWord : word(fileNumber * 31 + 3);
      int fileLength =
          snprintf(path + length, 512 - static_cast<size_t>(length), "\\%02d - %s %s %07lld.%s",
                   track + 1, word(fileNumber * 17), second, static_cast<long long>(fileNumber),
                   extensions[fileNumber % 6]);
      int64_t size = 100000 + (fileNumber * 7919) % 50000000;
      if (hashed) {
        index->addFile(path, length + fileLength, size, hashOf(fileNumber, contents));
      } else {
        index->addFile(path, length + fileLength, size);
      }
    }
    path[length] = '\0';
    folderNumber++;
  }

 public:
  // The content hash of a file, by its number in walk order.
  static vxTigerTree::Hash hashOf(int64_t file, int64_t contents) {
    int64_t content = contents > 0 ? file % contents : file;
    vxTigerTree::Hash hash;
    uint64_t state = static_cast<uint64_t>(content) * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < hash.size(); i++) {
      state ^= state >> 29;
      state *= 0xBF58476D1CE4E5B9ull;
      hash[i] = static_cast<uint8_t>(state >> 56);
    }
    return hash;
  }

 private:
  std::vector<std::string> words;
  int64_t marked[5] = {};
  int64_t fileNumber = 0;
  int64_t folderNumber = 0;
  int64_t contents = 0;
};

void reportSize(benchmark::State& state, const vxShareIndex& index, int64_t residentGrowth) {
  double entries = static_cast<double>(index.entryCount());
  state.counters["entries"] = entries;
  state.counters["bytes_per_entry"] = static_cast<double>(index.bytesUsed()) / entries;
  state.counters["rss_bytes_per_entry"] = static_cast<double>(residentGrowth) / entries;
}

// Builds the index once per run; its memory is what the index holds.
void buildAndMeasure(benchmark::State& state, bool hashed, int64_t contents = 0) {
  for (auto _ : state) {
    int64_t before = residentBytes();
    vxShareIndex* index = new vxShareIndex();
    Listing listing;
    listing.addTo(index, hashed, contents);
    int64_t growth = residentBytes() - before;
    state.PauseTiming();
    reportSize(state, *index, growth);
    delete index;
    state.ResumeTiming();
  }
}

void BM_Index10MBuildHashed(benchmark::State& state) { buildAndMeasure(state, true); }
BENCHMARK(BM_Index10MBuildHashed)->Unit(benchmark::kSecond)->Iterations(1);

void BM_Index10MBuildUnhashed(benchmark::State& state) { buildAndMeasure(state, false); }
BENCHMARK(BM_Index10MBuildUnhashed)->Unit(benchmark::kSecond)->Iterations(1);

void BM_Index10MBuildFewContents(benchmark::State& state) {
  buildAndMeasure(state, true, fewContents);
}
BENCHMARK(BM_Index10MBuildFewContents)->Unit(benchmark::kSecond)->Iterations(1);

// One index per number of contents, kept for the searches.
vxShareIndex* sharedIndex(int64_t contents = 0) {
  static vxShareIndex* indexes[2] = {};
  vxShareIndex*& index = indexes[contents > 0 ? 1 : 0];
  if (index == nullptr) {
    index = new vxShareIndex();
    Listing listing;
    listing.addTo(index, true, contents);
  }
  return index;
}

// Every file whose content a middle file has, up to the results of a search.
void searchHash(benchmark::State& state, int64_t contents) {
  vxShareIndex* index = sharedIndex(contents);
  vxTigerTree::Hash hash = Listing::hashOf(fileCount() / 2, contents);
  int found = 0;
  for (auto _ : state) {
    kovLinkedList results;
    found = index->searchHash(hash, vxSearchQuery::maxShareResults, &results);
    while (results.length() > 0) kovFree(results.removeAt(0));
  }
  state.counters["found"] = found;
}

void BM_Index10MHashAllContentsDiffer(benchmark::State& state) { searchHash(state, 0); }
BENCHMARK(BM_Index10MHashAllContentsDiffer)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly();

void BM_Index10MHashFewContents(benchmark::State& state) { searchHash(state, fewContents); }
BENCHMARK(BM_Index10MHashFewContents)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly();

void search(benchmark::State& state, const char* text, int type) {
  vxShareIndex* index = sharedIndex();
  vxSearchQuery query(text);
  query.setType(type);
  int found = 0;
  for (auto _ : state) {
    kovLinkedList* results = new kovLinkedList();
    found = index->search(&query, vxSearchQuery::maxShareResults, results);
    while (results->length() > 0) kovFree(results->removeAt(0));
    delete results;
  }
  state.counters["found"] = found;
}

#define INDEX_SEARCH(name, text, type)                                           \
  void BM_Index10M##name(benchmark::State& state) { search(state, text, type); } \
  BENCHMARK(BM_Index10M##name)                                                   \
      ->Unit(benchmark::kMicrosecond)                                            \
      ->Repetitions(9)                                                           \
      ->ReportAggregatesOnly()

// A word that occurs nowhere.
INDEX_SEARCH(NoMatch, "zqxjv", 1);
// A word in every other name and one that occurs nowhere.
INDEX_SEARCH(CommonAndMissingWordNoMatch, "silver zqxjv", 1);
// Two extensions that never share a path: every candidate of one word is
// checked against the other.
INDEX_SEARCH(TwoCommonWordsNoMatch, ".mp3 .flac", 1);
// Five marked files spread over the share, the oldest near its start.
INDEX_SEARCH(FindsFive, "zephyrine", 1);
// Five of many: two common words, a track number and a kind.
INDEX_SEARCH(FiveOfManyAudio, "silver 07 - ", 2);
// Only short words: no trigram narrows them.
INDEX_SEARCH(ShortWordsFiveOfMany, "07 x", 1);
INDEX_SEARCH(ShortWordNoMatch, "zq", 1);
INDEX_SEARCH(ShortWordInFoldersNoMatch, "qu zq", 1);
// A kind and no words: the kind's own list.
INDEX_SEARCH(VideoAnyName, "", 7);

}  // namespace
