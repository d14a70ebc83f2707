#pragma once

#include <string>

#include "kovDatum.h"
#include "kovTree.h"
#include "vxListEntry.h"
#include "vxListLineReader.h"

struct vxListOutline;

// The tree of a received list (its rows as vxReceivedFileList.h describes
// them), made and read on the loop's thread.

inline kovDatum* listRowOf(kovTree* node) { return static_cast<kovDatum*>(node->getData()); }

inline kovTree* listRootOf(kovTree* node) {
  while (node->getParent() != nullptr) node = node->getParent();
  return node;
}

// Whether the list text names things in UTF-8 (a converted XML list)
// rather than in Latin-1.
inline bool hasUtf8Names(kovTree* root) { return listRowOf(root)->hasIntVal("utf8Names"); }

// The tree of an outline's folders, and the files outside every folder,
// over the list text at uclPath.
kovTree* treeOfOutline(const vxListOutline& outline, const char* uclPath);

void addListFile(kovTree* folder, const std::string& key, const vxListEntry& entry, bool utf8Names);

// Who holds a key among the rows of a folder's node: a row without the
// list's own name (a plain list's) holds it under the same name.
inline vxKeyHolder holderOfRow(kovDatum* row, const std::string& listName) {
  return row->argc() < 3 || listName == row->column(2) ? vxKeyHolder::sameName
                                                       : vxKeyHolder::otherName;
}

// readFolderFileLines for a folder of the tree, read from its node.
template <class Take>
void readFolderFiles(kovTree* folder, Take take) {
  kovDatum* row = listRowOf(folder);
  auto childHolder = [folder](const std::string& key, const std::string& listName) {
    kovTree* taken = folder->findChild(key.c_str());
    return taken != nullptr ? holderOfRow(listRowOf(taken), listName) : vxKeyHolder::none;
  };
  readFolderFileLines(listRowOf(listRootOf(folder))->column(0), row->intVal("offset"),
                      row->intVal("depth"), hasUtf8Names(listRootOf(folder)), childHolder, take);
}
