#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

// What the last build of the own lists leaves for the next start: the
// number of the lists it wrote, the share's total, the shared folders table
// it was built from, the modification time of every folder it read, and the
// lister's records of what it read there and of the content hashes it
// found (opaque here). A start that finds
// every folder as it was takes up the saved lists rather than walking the
// share again.
//
// The file (kFileName in the data folder) is replaced atomically with mode
// 0600: a magic, kVersion, the payload's length and checksum, the payload.
// Nothing here comes from the checked allocator, so that the XML list's
// thread can write it.
class vxShareState {
 public:
  static constexpr char kFileName[] = "VXShareState.dat";
  static constexpr uint32_t kVersion = 1;

  struct Folder {
    std::string path;  // local, without a trailing "/"
    int64_t modified;  // nanoseconds since 1970; -1: it could not be opened
  };

  int listNumber = 0;
  int64_t totalBytes = 0;
  // Share name (Latin-1) and local folder, in the table's order.
  std::vector<std::pair<std::string, std::string>> shares;
  std::vector<Folder> folders;
  std::string walk;
  std::string hashes;

  // Null once written, or why it was not.
  const char* save(const std::string& path) const;
  // Null once read, or why not: kMissing when there is no file, anything
  // else for a damaged file or one of another version.
  const char* load(const std::string& path);
  static constexpr char kMissing[] = "there is none";

  // Whether every folder still has its saved modification time; else the
  // first that does not, in *changed.
  bool foldersUnchanged(std::string* changed) const;

  // A folder's modification time as Folder::modified gives it.
  static int64_t modifiedOf(const char* path);
};

// Writes bytes to path through a replacement file beside it (flushed,
// synced, renamed over the old one) with the given mode, with no log line
// and nothing from the checked allocator. Null, or why it failed.
const char* replaceFileWithBytes(const std::string& path, const std::string& bytes, mode_t mode);
