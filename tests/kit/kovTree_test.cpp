/*
 * Checks how the tree stores, walks, sorts and names its nodes. Each node carries a name and an
 * untyped data pointer. Its children are kept in an order that index access follows and the
 * enumerators walk backwards, which is why the expected walks look reversed. Most tests use small
 * integers cast to pointers as data; only the heap test attaches real objects, which it releases
 * through the tree.
 */
#include "kovTree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <unistd.h>

#include "kovAlloc.h"
#include "kovDatum.h"

namespace {

// These pointers are only compared or cast back. A tree holding them must not be given to
// deleteAllData, which releases what the pointers refer to.
void* asValue(intptr_t v) { return reinterpret_cast<void*>(v); }

// Takes ownership of the enumerator and deletes it, so a caller can pass a fresh one straight in.
// It also checks at each step that peek() shows the node next() is about to return, without moving
// on.
std::string namesOf(kovTree::NodeEnumerator* nodes) {
  std::string out;
  while (nodes->hasNext()) {
    auto* peeked = static_cast<kovTree*>(nodes->peek());
    auto* node = static_cast<kovTree*>(nodes->next());
    EXPECT_EQ(peeked, node);
    if (!out.empty()) out += " ";
    out += node->getName();
  }
  delete nodes;
  return out;
}

// Goes by index, so it shows the children's own order, the opposite of what namesOf gives.
std::string childNames(kovTree& node) {
  std::string out;
  for (int i = 0; i < node.numChildren(); ++i) out += node.getChild(i)->getName();
  return out;
}

void reportOnStderr() { dup2(2, 1); }

}  // namespace

TEST(kovTree, LoneRoot) {
  int data = 0;
  kovTree root("root", &data);
  EXPECT_EQ(root.numChildren(), 0);
  EXPECT_EQ(root.getParent(), nullptr);
  EXPECT_STREQ(root.getPath('/'), "/root");
  kovTree::Enumerator* all = root.enumerator();
  ASSERT_TRUE(all->hasNext());
  EXPECT_EQ(all->next(), &data);
  EXPECT_FALSE(all->hasNext());
  delete all;
}

TEST(kovTree, WalksPreOrderWithChildrenReversed) {
  kovTree root("R", asValue(1));
  kovTree* a = root.addChild("a", asValue(2));
  root.addChild("b", asValue(3));
  kovTree* c = root.addChild("c", asValue(4));
  a->addChild("a1", asValue(5));
  a->addChild("a2", asValue(6));
  c->addChild("c1", asValue(7))->addChild("c1x", asValue(8));
  // A node comes before its children, and the last child is followed to its end first: R, then c
  // with c1 and c1x, then b, then a with a2 before a1.
  EXPECT_EQ(namesOf(root.nodeEnumerator()), "R c c1 c1x b a a2 a1");
  EXPECT_EQ(namesOf(a->nodeEnumerator()), "a a2 a1");

  kovTree::Enumerator* data = root.enumerator();
  std::string seen;
  data->forEach([&seen](void* v) { seen += std::to_string(reinterpret_cast<intptr_t>(v)); });
  delete data;
  // The data walk visits nodes in the same order: R is 1, c is 4, c1 is 7, c1x is 8, and so on.
  EXPECT_EQ(seen, "14783265");

  // remove() leaves the tree alone, so removeIf only walks.
  data = root.enumerator();
  // A nonzero answer asks for removal of each element, yet the child counts below stay the same.
  data->removeIf([](void*) { return 1; });
  delete data;
  EXPECT_EQ(root.numChildren(), 3);
  EXPECT_EQ(a->numChildren(), 2);
}

TEST(kovTree, ChildrenByIndexAndName) {
  kovTree root("root", nullptr);
  kovTree* x = root.addChild("x", asValue(1));
  kovTree* y = root.addChild("y", asValue(2));
  EXPECT_EQ(root.getChild(0), x);
  EXPECT_EQ(root.getChild(1), y);
  EXPECT_EQ(y->getParent(), &root);
  EXPECT_EQ(root.findChild("y"), y);
  EXPECT_EQ(root.findChild("z"), nullptr);
  EXPECT_TRUE(root.hasChild("x"));

  kovHashTable::Enumerator* children = root.childEnumerator();
  ASSERT_TRUE(children->hasNext());
  EXPECT_EQ(children->next(), x);
  // currentKey() names the child that next() returned last, so it is read after next().
  EXPECT_STREQ(children->currentKey(), "x");
  EXPECT_EQ(children->next(), y);
  EXPECT_FALSE(children->hasNext());
  delete children;
}

TEST(kovTree, PathIsKeptAndItsSeparatorsRewritten) {
  kovTree root("root", nullptr);
  kovTree* b = root.addChild("a", nullptr)->addChild("b", nullptr);
  char* backslashed = b->getPath('\\');
  EXPECT_STREQ(backslashed, "\\root\\a\\b");
  char* slashed = b->getPath('/');
  // The node keeps one path buffer and rewrites it in place. A text obtained earlier changes with
  // the next call, and the caller does not free it.
  EXPECT_EQ(slashed, backslashed);
  EXPECT_STREQ(backslashed, "/root/a/b");

  // A name holding the separator character keeps it through the rewrites.
  kovTree* odd = root.addChild("x/y", nullptr)->addChild("z", nullptr);
  EXPECT_STREQ(odd->getPath('/'), "/root/x/y/z");
  // Only the separators between names are rewritten; a replacement of each '/' in the buffer would
  // damage "x/y".
  EXPECT_STREQ(odd->getPath('\\'), "\\root\\x/y\\z");
}

TEST(kovTree, SortsChildrenStablyAndRecursively) {
  kovTree root("root", nullptr);
  const int keys[] = {3, 1, 2, 1, 3};
  const char* names[] = {"p", "q", "r", "s", "t"};
  for (int i = 0; i < 5; ++i) root.addChild(names[i], asValue(keys[i]));
  kovTree* r = root.findChild("r");
  r->addChild("r9", asValue(9));
  r->addChild("r0", asValue(0));
  r->addChild("r5", asValue(5));
  kovNumberComparitor byNumber;

  root.sortChildren(&byNumber);
  // Keys 1 1 2 3 3 give q, s, r, p, t. Equal keys keep their insertion order: q before s, p before
  // t.
  EXPECT_EQ(childNames(root), "qsrpt");
  EXPECT_EQ(childNames(*r), "r9r0r5");                    // not recursive
  EXPECT_EQ(root.findChild("t")->getData(), asValue(3));  // lookup unaffected

  root.sortRecursive(&byNumber);
  EXPECT_EQ(childNames(*r), "r0r5r9");
  EXPECT_EQ(namesOf(root.nodeEnumerator()), "root t p r r9 r5 r0 s q");
}

TEST(kovTree, DeleteAllDataReleasesEveryRow) {
  // The count is taken before the inner scope and compared after it, so the tree's own blocks must
  // be gone as well.
  long before = kovLiveBlockCount();
  {
    kovTree root("root", new kovDatum("list.ucl", ""));
    kovTree* music = root.addChild("Music", new kovDatum("Music", "--"));
    music->addChild("a.mp3", new kovDatum("a.mp3", "4096"));
    music->addChild("empty", nullptr);
    // Has to run while the tree still exists, and copes with the node whose data is null.
    root.deleteAllData();
  }
  EXPECT_EQ(kovLiveBlockCount(), before);
}

TEST(kovTreeDeathTest, MisuseNamesItsCondition) {
  kovTree root("root", nullptr);
  root.addChild("a", nullptr);
  EXPECT_DEATH((reportOnStderr(), root.addChild("a", nullptr)),
               "\\(key != NULL\\) && !contains\\(key\\)");
  EXPECT_DEATH((reportOnStderr(), root.getChild(1)), "i < numChildren\\(\\)");
  // The tree has two nodes, so the third next() is the one that fails.
  EXPECT_DEATH(
      {
        reportOnStderr();
        kovTree::Enumerator* all = root.enumerator();
        all->next();
        all->next();
        all->next();
      },
      "hasNext\\(\\)");
}
