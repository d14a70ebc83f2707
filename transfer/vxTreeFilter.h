#pragma once

#include <unordered_set>

class kovTree;

// Which nodes of a received list's tree a name filter keeps: every node
// whose name holds the text (ignoring the case of Latin-1 letters), the
// folders above it, so that it can be reached, and everything inside a
// folder whose own name matched. The root is always kept; an empty text
// keeps everything. The tree is read once, at construction; a tree that
// changes afterwards needs a new filter.
class vxTreeFilter {
 public:
  // text: Latin-1 bytes; not kept.
  vxTreeFilter(kovTree* root, const char* text);

  bool isEmpty() const { return empty_; }
  bool keeps(const kovTree* node) const;
  // The kept nodes, the root not counted.
  int keptCount() const { return static_cast<int>(kept_.size()); }
  // Whether a Latin-1 name holds the text, ignoring case.
  static bool nameMatches(const char* name, const char* text);

 private:
  void keepWithAncestors(kovTree* node, kovTree* root);
  void keepSubtree(kovTree* node);

  bool empty_;
  const kovTree* root_;
  std::unordered_set<const kovTree*> kept_;
};
