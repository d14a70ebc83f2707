/*
 * Keeps a stack of the folders open at the reading position and appends each entered folder to the
 * outline. A caller asks freeKeyFor for a key, passes it to enter, and calls leave once for each
 * folder entered.
 */
#include "vxOutlineBuilder.h"

#include "vxListEntry.h"
#include "vxListOutline.h"

vxOutlineBuilder::vxOutlineBuilder(vxListOutline* outline) : outline(outline) {
  // The bottom level is the root: its -1 becomes the parent of top folders, and it must stay on
  // the stack.
  open.push_back({-1, {}});
}

int vxOutlineBuilder::currentTabs() const {
  // Not to be called at the top, where the index would be -1.
  return outline->folders[static_cast<size_t>(open.back().folder)].tabs;
}

bool vxOutlineBuilder::freeKeyFor(const char* listName, std::string* key) {
  const auto& taken = open.back().children;
  auto holder = [this, &taken, listName](const std::string& each) {
    auto found = taken.find(each);
    if (found == taken.end()) return vxKeyHolder::none;
    const vxOutlineFolder& folder = outline->folders[static_cast<size_t>(found->second)];
    return !outline->utf8Names || folder.listName == listName ? vxKeyHolder::sameName
                                                              : vxKeyHolder::otherName;
  };
  return freeListKey(listName, outline->utf8Names, holder, key);
}

void vxOutlineBuilder::enter(const std::string& key, const char* listName, int tabs, int offset) {
  int index = static_cast<int>(outline->folders.size());
  outline->folders.push_back({key, listName, open.back().folder, tabs, offset});
  // Recorded before the new level is pushed, while back() is still the parent.
  open.back().children.emplace(key, index);
  open.push_back({index, {}});
}
