#pragma once

// The large shares of the list build and launch benchmarks.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace benchsupport {

// The count named by the environment variable, or fallback.
inline int64_t countFrom(const char* variable, int64_t fallback) {
  const char* count = getenv(variable);
  return count != nullptr && atoll(count) > 0 ? atoll(count) : fallback;
}

// A large share: `files` hard links in `folders` folders (artists of 400
// folders each: the artist and 399 albums), 50 files a folder, linked to 499
// sparse files of different sizes. It costs directory blocks only. With
// distinct files, each file is one of its own instead, a few bytes that name
// it (an inode and a block each), so that no two have the same content hash.
// When the
// disk lacks the room, skipped says so and nothing is made. Removed at the
// end unless the keep variable names a folder to keep it in between runs
// (made there when absent).
class LargeShareTree {
 public:
  // keepVariable names the environment variable that may name a folder to
  // keep the tree in; sizeStep spaces the sizes of the sparse files.
  LargeShareTree(int64_t fileCount, const char* keepVariable, int64_t sizeStep,
                 bool distinctFiles = false)
      : files(fileCount),
        folders(std::max<int64_t>(1, fileCount / 50)),
        sizeStep(sizeStep),
        distinct(distinctFiles) {
    const char* kept = getenv(keepVariable);
    keep = kept != nullptr && kept[0] != '\0';
    if (keep) {
      root = kept;
    } else {
      char pattern[] = "/tmp/largeShareBenchXXXXXX";
      if (mkdtemp(pattern) == nullptr) abort();
      root = pattern;
    }
    share = root + "/Share";
    lists = root + "/lists/";
    std::string marker = root + "/made-" + std::to_string(files) + "-" + std::to_string(sizeStep) +
                         (distinct ? "-distinct" : "");
    if (access(marker.c_str(), F_OK) == 0) return;
    if (!roomFor()) return;
    std::error_code error;
    std::filesystem::remove_all(share, error);
    // Whatever was made before is gone now.
    for (const auto& entry : std::filesystem::directory_iterator(root, error))
      if (entry.path().filename().string().rfind("made-", 0) == 0)
        std::filesystem::remove(entry.path(), error);
    std::filesystem::create_directories(root + "/sparse");
    std::filesystem::create_directories(lists);
    make();
    int fd = open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd != -1) close(fd);
  }
  ~LargeShareTree() {
    if (keep) return;
    std::error_code error;
    std::filesystem::remove_all(root, error);
    if (error) fprintf(stderr, "cannot remove %s: %s\n", root.c_str(), error.message().c_str());
  }

  std::string root;
  std::string share;
  std::string lists;
  int64_t files = 0;
  int64_t folders = 0;
  std::string skipped;  // why the tree was not made

 private:
  static constexpr int sparseFiles = 499;
  static constexpr int foldersPerArtist = 400;

  // A directory entry takes well under 100 bytes; an inode per folder.
  bool roomFor() {
    struct statvfs disk;
    if (statvfs(root.c_str(), &disk) != 0) {
      skipped = "cannot examine the disk";
      return false;
    }
    double bytesFree = static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize);
    double bytesNeeded = static_cast<double>(files) * (distinct ? 4200.0 : 100.0) + 1e9;
    double inodesNeeded =
        static_cast<double>(folders + (distinct ? files : 0)) + sparseFiles + 1000.0;
    if (bytesFree >= bytesNeeded && static_cast<double>(disk.f_favail) >= inodesNeeded) return true;
    char why[200];
    snprintf(why, sizeof why,
             "the large share needs %.1f GB and %.0f inodes free in %s; there are %.1f GB and "
             "%.0f",
             bytesNeeded / 1e9, inodesNeeded, root.c_str(), bytesFree / 1e9,
             static_cast<double>(disk.f_favail));
    skipped = why;
    return false;
  }

  void make() {
    for (int i = 0; i < sparseFiles; i++) {
      std::string path = root + "/sparse/" + std::to_string(i);
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd == -1 || ftruncate(fd, static_cast<off_t>(1000 + i * sizeStep)) != 0) abort();
      close(fd);
    }
    if (mkdir(share.c_str(), 0700) != 0) abort();
    int64_t artists = (folders + foldersPerArtist - 1) / foldersPerArtist;
    std::atomic<int64_t> next{0};
    std::vector<std::thread> makers;
    for (int t = 0; t < 8; t++)
      makers.emplace_back([&] {
        for (int64_t artist = next++; artist < artists; artist = next++) makeArtist(artist);
      });
    for (std::thread& maker : makers) maker.join();
  }

  // Folder f holds files [f * files / folders, (f + 1) * files / folders).
  void makeArtist(int64_t artist) {
    int64_t first = artist * foldersPerArtist;
    int64_t end = std::min(folders, first + foldersPerArtist);
    std::string artistPath = share + "/Artist " + std::to_string(artist);
    makeFolder(artistPath);
    fill(artistPath, first);
    for (int64_t f = first + 1; f < end; f++) {
      std::string album = artistPath + "/Album " + std::to_string(f - first);
      makeFolder(album);
      fill(album, f);
    }
  }
  void fill(const std::string& folder, int64_t f) {
    int64_t from = f * files / folders;
    int64_t to = (f + 1) * files / folders;
    for (int64_t n = from; n < to; n++) {
      std::string source = root + "/sparse/" + std::to_string(n % sparseFiles);
      std::string path = folder + "/" + std::to_string(n - from) + " - Track " + std::to_string(n) +
                         (n % 3 ? ".mp3" : ".ogg");
      if (distinct)
        writeOwnFile(path, n);
      else if (link(source.c_str(), path.c_str()) != 0 && errno != EEXIST)
        abort();
    }
  }
  static void writeOwnFile(const std::string& path, int64_t n) {
    std::string bytes = "file " + std::to_string(n) + "\n";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd == -1 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      abort();
    close(fd);
  }
  static void makeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) abort();
  }

  int64_t sizeStep;
  bool distinct;
  bool keep = false;
};

}  // namespace benchsupport
