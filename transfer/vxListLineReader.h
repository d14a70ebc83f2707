#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "vxListEntry.h"

// The lines of a file from an offset on, as readLine gives them (up to a
// line feed, cut at a carriage return; a last line without a line feed is
// not given), read in large pieces rather than a line at a time.
class vxListLineReader {
 public:
  vxListLineReader(const char* path, int64_t offset);
  ~vxListLineReader() { closeFile(); }
  vxListLineReader(const vxListLineReader&) = delete;
  vxListLineReader& operator=(const vxListLineReader&) = delete;

  bool next(std::string* line);

 private:
  static constexpr size_t kPiece = 256 * 1024;
  void closeFile();

  std::string path_;
  std::vector<char> buffer_;
  size_t used_ = 0;
  size_t at_ = 0;
  int fd_ = -1;
};

// Reads a folder's file lines from the list text (from offset on, the
// files' lines at depth tabs) and hands each file to take(key, entry) under
// the node name it takes beside the folder's own folders and the files
// before it; duplicates are left out. childHolder(key, listName) tells
// whether a folder of the node holds the key. Any thread.
template <class ChildHolder, class Take>
void readFolderFileLines(const char* textPath, int offset, int depth, bool utf8Names,
                         ChildHolder childHolder, Take take) {
  // The files' keys so far, with their list names.
  std::unordered_map<std::string, std::string> files;
  auto holder = [&childHolder, &files](const std::string& key, const std::string& listName) {
    vxKeyHolder child = childHolder(key, listName);
    if (child != vxKeyHolder::none) return child;
    auto found = files.find(key);
    if (found == files.end()) return vxKeyHolder::none;
    return found->second == listName ? vxKeyHolder::sameName : vxKeyHolder::otherName;
  };
  vxListLineReader lines(textPath, offset);
  std::string line;
  while (lines.next(&line)) {
    int tabs = listLineTabs(line.c_str(), static_cast<int>(strlen(line.c_str())));
    if (tabs < depth) break;
    if (tabs == depth && strchr(line.c_str(), '|') != nullptr) {
      vxListEntry entry = parseListEntry(line.c_str() + tabs, utf8Names);
      std::string key;
      auto keyHolder = [&holder, &entry](const std::string& each) {
        return holder(each, entry.name);
      };
      if (!entry.name.empty() && freeListKey(entry.name.c_str(), utf8Names, keyHolder, &key)) {
        files.emplace(key, entry.name);
        take(key, entry);
      }
    }
  }
}
