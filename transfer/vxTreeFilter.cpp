/*
 * Builds the set of kept nodes in one walk made by the constructor, so that keeps() is a mere set
 * lookup. A match adds the node, its ancestors below the root and its whole subtree. The root
 * never enters the set and is recognised by its pointer.
 */
#include "vxTreeFilter.h"

#include <cstring>

#include "kovTree.h"

namespace {

// Latin-1 upper-case letters: A-Z and 0xC0-0xDE but the multiplication sign.
unsigned char folded(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 0x20);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 0x20);
  return c;
}

}  // namespace

bool vxTreeFilter::nameMatches(const char* name, const char* text) {
  if (text == nullptr || text[0] == '\0') return true;
  if (name == nullptr) return false;
  size_t length = strlen(text);
  for (const char* at = name; *at != '\0'; at++) {
    size_t i = 0;
    // The check for the name's end keeps a text longer than the rest of the name from reading past
    // the terminator.
    while (i < length && at[i] != '\0' &&
           folded(static_cast<unsigned char>(at[i])) == folded(static_cast<unsigned char>(text[i])))
      i++;
    if (i == length) return true;
  }
  return false;
}

vxTreeFilter::vxTreeFilter(kovTree* root, const char* text)
    : empty_(text == nullptr || text[0] == '\0'), root_(root) {
  if (empty_ || root == nullptr) return;
  kovTree::NodeEnumerator nodes(root);
  while (nodes.hasNext()) {
    kovTree* node = static_cast<kovTree*>(nodes.next());
    if (node == root || kept_.count(node) != 0) continue;
    if (nameMatches(node->getName(), text)) {
      keepWithAncestors(node, root);
      keepSubtree(node);
    }
  }
}

bool vxTreeFilter::keeps(const kovTree* node) const {
  return empty_ || node == root_ || kept_.count(node) != 0;
}

void vxTreeFilter::keepWithAncestors(kovTree* node, kovTree* root) {
  // Whatever is in the set had its ancestors added too, so the climb can end at the first one
  // found there.
  for (kovTree* up = node; up != nullptr && up != root; up = up->getParent())
    if (!kept_.insert(up).second && up != node) break;  // the rest is kept already
}

// Adds descendants only; the caller has already added the node itself.
void vxTreeFilter::keepSubtree(kovTree* node) {
  for (int i = 0; i < node->numChildren(); i++) {
    kovTree* child = node->getChild(i);
    kept_.insert(child);
    keepSubtree(child);
  }
}
