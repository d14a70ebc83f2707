#pragma once

#include <string>
#include <unordered_map>
#include <vector>

struct vxListOutline;

// Lays out the folders of a list as they are read: the folders open along
// the way, each with the keys its folders took. Any thread.
class vxOutlineBuilder {
 public:
  explicit vxOutlineBuilder(vxListOutline* outline);

  bool atTop() const { return open.back().folder < 0; }
  int currentTabs() const;

  // The key the name takes among the current folder's folders (false: a
  // duplicate).
  bool freeKeyFor(const char* listName, std::string* key);
  void enter(const std::string& key, const char* listName, int tabs, int offset);
  void leave() { open.pop_back(); }

 private:
  struct Level {
    int folder;
    std::unordered_map<std::string, int> children;
  };
  vxListOutline* outline;
  std::vector<Level> open;
};
