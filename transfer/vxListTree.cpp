/*
 * Builds the tree of a received list from its finished outline. The root row is made first, then
 * one node per outlined folder, and last the files that lie outside every folder, since their keys
 * must be checked against the folders already there. Files inside folders get no node here; each
 * folder's row keeps the offset and depth from which readFolderFiles reads them.
 */
#include "vxListTree.h"

#include <vector>

#include "kovOwned.h"
#include "kovStrings.h"
#include "vxListOutline.h"

namespace {
kovTree* addFolder(kovTree* parent, const char* key, const char* listName, int tabs, int offset,
                   bool utf8Names) {
  // The third column exists only for UTF-8 lists; holderOfRow takes a shorter row as holding its
  // key under the same name.
  auto* row = utf8Names ? new kovDatum(key, "--", listName) : new kovDatum(key, "--");
  row->setIntVal("offset", offset);
  row->setIntVal("Expandable", 1);
  // This is the tab count of the lines directly inside the folder: a folder at 2 tabs has its
  // files at 3.
  row->setIntVal("depth", tabs + 1);
  return parent->addChild(key, row);
}
}  // namespace

void addListFile(kovTree* folder, const std::string& key, const vxListEntry& entry,
                 bool utf8Names) {
  kovOwned<char> shown(formatBytes(entry.size));
  auto* row = utf8Names
                  ? new kovDatum(key.c_str(), shown.get(), entry.name.c_str(), entry.hash.c_str())
                  : new kovDatum(key.c_str(), shown.get());
  row->setInt64Val("size", entry.size);
  folder->addChild(key.c_str(), row);
}

kovTree* treeOfOutline(const vxListOutline& outline, const char* uclPath) {
  auto* rootRow = new kovDatum(uclPath, "");
  if (outline.utf8Names) rootRow->setIntVal("utf8Names", 1);
  auto* root = new kovTree("root", rootRow);
  // Runs parallel to outline.folders, so a folder's parent index finds its node; this needs
  // parents to come before their children.
  std::vector<kovTree*> nodes;
  nodes.reserve(outline.folders.size());
  for (const vxOutlineFolder& folder : outline.folders) {
    kovTree* parent = folder.parent < 0 ? root : nodes[static_cast<size_t>(folder.parent)];
    nodes.push_back(addFolder(parent, folder.key.c_str(), folder.listName.c_str(), folder.tabs,
                              folder.offset, outline.utf8Names));
  }
  // Under the names, and with the duplicates left out, that a folder's
  // files take.
  for (const vxListEntry& entry : outline.rootFiles) {
    auto holder = [root, &entry](const std::string& key) {
      kovTree* taken = root->findChild(key.c_str());
      return taken != nullptr ? holderOfRow(listRowOf(taken), entry.name) : vxKeyHolder::none;
    };
    std::string key;
    if (!entry.name.empty() && freeListKey(entry.name.c_str(), outline.utf8Names, holder, &key))
      addListFile(root, key, entry, outline.utf8Names);
  }
  return root;
}
