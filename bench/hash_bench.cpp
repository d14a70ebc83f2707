/*
 * Compares the wall-clock throughput of hashing a set of files with that of plain reads. Both
 * benchmarks use one Share, built on first use and removed at normal exit, and both read it
 * through once before timing starts.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "vxHasher.h"
#include "vxPollRunLoop.h"

// Hashing a share against merely reading it, by the same number of threads,
// from the page cache. VEXLIN_HASH_BENCH_MB sets the share's size (default
// 4096), cut into files of 64 MiB.
namespace {

constexpr int64_t fileBytes = 64 << 20;

struct SharedFile {
  std::string path;
  int64_t size;
  int64_t modified;
};

class Share {
 public:
  Share() {
    const char* mb = getenv("VEXLIN_HASH_BENCH_MB");
    // The shift turns MiB into bytes; an unset, zero or non-numeric value gives 4096. Files are
    // always whole, so 100 makes two files, 128 MiB in all, and bytes holds that real total.
    int64_t total = (mb && atoll(mb) > 0 ? atoll(mb) : 4096) << 20;
    char pattern[] = "/tmp/hashBenchXXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    folder = pattern;
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>(i * 2654435761u >> 13);
    for (int64_t made = 0; made < total; made += fileBytes) {
      std::string path = folder + "/f" + std::to_string(files.size());
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) abort();
      for (int64_t written = 0; written < fileBytes; written += static_cast<int64_t>(block.size())) {
        // The block's number, 0 to 63, replaces its first byte, so the blocks within a file differ
        // while all files have equal content.
        block[0] = static_cast<char>(written >> 20);
        if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) abort();
      }
      struct stat status;
      if (fstat(fd, &status) != 0 || close(fd) != 0) abort();
      // Taken after the last write, in nanoseconds, since hasher.add is given this time along with
      // the size.
      files.push_back({path, fileBytes,
                       static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 +
                           status.st_mtim.tv_nsec});
      bytes += fileBytes;
    }
  }
  ~Share() { std::filesystem::remove_all(folder); }

  std::string folder;
  std::vector<SharedFile> files;
  int64_t bytes = 0;
};

Share& share() {
  static Share made;
  return made;
}

void readShare(int threads) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < threads; t++) {
    readers.emplace_back([&] {
      std::vector<char> buffer(1 << 20);
      // The shared counter hands each index to one thread only; a thread stops at its first index
      // past the end.
      for (size_t i = next++; i < share().files.size(); i = next++) {
        int fd = open(share().files[i].path.c_str(), O_RDONLY);
        if (fd < 0) abort();
        while (read(fd, buffer.data(), buffer.size()) > 0) benchmark::DoNotOptimize(buffer.data());
        close(fd);
      }
    });
  }
  // The threads use next by reference, so they must finish before it goes out of scope.
  for (std::thread& reader : readers) reader.join();
}

void BM_ReadShare(benchmark::State& state) {
  int threads = static_cast<int>(state.range(0));
  readShare(threads);  // into the page cache
  for (auto _ : state) readShare(threads);
  state.SetBytesProcessed(state.iterations() * share().bytes);
}

void BM_HashShare(benchmark::State& state) {
  int threads = static_cast<int>(state.range(0));
  readShare(threads);
  for (auto _ : state) {
    // Declared before the hasher, which points to it, and so destroyed after it. Setting up and
    // tearing down both is timed too.
    vxPollRunLoop loop;
    size_t hashed = 0;
    vxHasher hasher(&loop, threads, [&](vxHasher::Result& result) {
      if (!result.hashed) abort();
      // Counts results instead of looking for the last file added, so their order doesn't matter.
      if (++hashed == share().files.size()) loop.stop(0);
    });
    for (const SharedFile& file : share().files) hasher.add(file.path, file.size, file.modified);
    loop.run();
  }
  state.SetBytesProcessed(state.iterations() * share().bytes);
}

}  // namespace

// Real time is needed because the reading is done on other threads, whose work the main thread's
// CPU time would miss.
BENCHMARK(BM_ReadShare)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HashShare)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
