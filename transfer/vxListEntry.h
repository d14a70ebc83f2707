#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "vxLatin1.h"

// The entries of a received list's text, as both the reading of a whole
// list and the reading of one folder's files meet them. Takes no block from
// the checked allocator, so that a worker may use it.

// A plain list's entry is "name|size"; a converted XML list's is
// "name|size|hash", the hash empty when the file has none.
struct vxListEntry {
  std::string name;
  int64_t size;
  std::string hash;
};

// The entry of a file line, its tabs left out.
vxListEntry parseListEntry(const char* entry, bool utf8Names);

// The tabs a line of the text starts with: its depth.
int listLineTabs(const char* line, int length);

// Who holds a key in a folder already.
enum class vxKeyHolder { none, sameName, otherName };

// The name with " (n)" before its extension.
std::string listNameVariant(const std::string& name, int n);

constexpr int kMaxListNameVariants = 100;

// The node name under which an entry joins a folder, or false when it is a
// duplicate; holder(key) tells who has the key there. In a converted XML
// list a name meets the core in Latin-1 (the node's name and column 0) and
// the list's own name follows in column 2. Names beyond Latin-1 convert
// with "?", so different ones may convert alike: such a name takes the
// first free " (2)", " (3)" ... variant, while the same list name twice
// stays a duplicate.
template <class Holder>
bool freeListKey(const char* listName, bool utf8Names, Holder holder, std::string* key) {
  bool exact = true;
  if (utf8Names) {
    std::string converted(strlen(listName) + 1, '\0');
    exact = latin1FromUtf8Into(listName, converted.data());
    converted.resize(strlen(converted.c_str()));
    *key = converted;
  } else {
    *key = listName;
  }
  const std::string converted = *key;
  for (int n = 2;; n++) {
    vxKeyHolder held = holder(*key);
    if (held == vxKeyHolder::none) return true;
    bool sameName = !utf8Names || exact || held == vxKeyHolder::sameName;
    if (sameName || n > kMaxListNameVariants) return false;
    *key = listNameVariant(converted, n);
  }
}
