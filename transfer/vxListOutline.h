#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vxListEntry.h"

struct vxOpenProgress;

// A folder of the list text, in the text's order; parent is the index of
// an earlier folder, or -1 for one at the top.
struct vxOutlineFolder {
  std::string key;
  std::string listName;
  int parent;
  int tabs;
  int offset;
};

// What reading a list finds, in standard containers only, so that a worker
// can make it: the folders of its tree, the lines for the log and, for a
// damaged list, what the user is told.
struct vxListOutline {
  std::vector<vxOutlineFolder> folders;
  bool utf8Names = false;
  // False when there is no list to show at all.
  bool usable = false;
  // The files outside every folder, directly under the root; their nodes
  // are made with the tree.
  std::vector<vxListEntry> rootFiles;
  std::string problem;
  std::vector<std::string> log;
};

// Reads the folder lines of a list text into the outline. False when the
// text does not end its last line with CR LF. Any thread.
bool outlineFolders(const char* text, int64_t length, vxListOutline* outline,
                    vxOpenProgress* progress);
