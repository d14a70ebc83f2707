/*
 * Checks which nodes of a small folder tree a text filter keeps. The fixture builds the tree and
 * kept() collects the names of the kept nodes, which a table compares for several filter texts.
 * The name comparison is also tested by itself, with null, empty and Latin-1 input.
 */
#include "vxTreeFilter.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kovTree.h"

namespace {

// Music/Jazz/Blue Train.mp3, Music/Jazz/So What.mp3, Music/Rock/Caf\xc9.ogg,
// Docs/readme.txt, notes.txt
struct Fixture {
  Fixture() : root("/", nullptr) {
    kovTree* music = root.addChild("Music", nullptr);
    kovTree* jazz = music->addChild("Jazz", nullptr);
    jazz->addChild("Blue Train.mp3", nullptr);
    jazz->addChild("So What.mp3", nullptr);
    // addChild returns the new child, so the file lands inside the folder made by the same
    // statement.
    music->addChild("Rock", nullptr)->addChild("Caf\xc9.ogg", nullptr);
    root.addChild("Docs", nullptr)->addChild("readme.txt", nullptr);
    root.addChild("notes.txt", nullptr);
  }
  // Builds a fresh filter for the text, then asks it about every node the enumerator yields. The
  // root is left out of the names and checked separately, since it must be kept even when nothing
  // matches.
  std::set<std::string> kept(const char* text) {
    vxTreeFilter filter(&root, text);
    std::set<std::string> names;
    kovTree::NodeEnumerator nodes(&root);
    while (nodes.hasNext()) {
      kovTree* node = static_cast<kovTree*>(nodes.next());
      if (node != &root && filter.keeps(node)) names.insert(node->getName());
    }
    EXPECT_TRUE(filter.keeps(&root));
    // An empty text keeps every node yet reports a count of 0. For other texts the count leaves
    // out the root. Comparing it with the set's size works because no two nodes share a name.
    EXPECT_EQ(filter.keptCount(), text[0] == '\0' ? 0 : static_cast<int>(names.size()));
    return names;
  }
  kovTree root;
};

struct KeepCase {
  const char* text;
  std::set<std::string> kept;
};

TEST(vxTreeFilter, KeepsMatchesTheirFoldersAndTheInsideOfMatchingFolders) {
  Fixture tree;
  const std::set<std::string> all = {"Music",       "Jazz", "Blue Train.mp3", "So What.mp3", "Rock",
                                     "Caf\xc9.ogg", "Docs", "readme.txt",     "notes.txt"};
  const KeepCase cases[] = {
      {"", all},
      {"blue", {"Music", "Jazz", "Blue Train.mp3"}},
      {".MP3", {"Music", "Jazz", "Blue Train.mp3", "So What.mp3"}},
      {"jazz", {"Music", "Jazz", "Blue Train.mp3", "So What.mp3"}},
      {"txt", {"Docs", "readme.txt", "notes.txt"}},
      {"caf\xe9", {"Music", "Rock", "Caf\xc9.ogg"}},  // Latin-1 letters ignore case too
      {"nothing like it", {}},
  };
  for (const KeepCase& c : cases) EXPECT_EQ(tree.kept(c.text), c.kept) << c.text;
}

TEST(vxTreeFilter, NameMatching) {
  EXPECT_TRUE(vxTreeFilter::nameMatches("abc", ""));
  EXPECT_TRUE(vxTreeFilter::nameMatches("abc", nullptr));
  EXPECT_TRUE(vxTreeFilter::nameMatches("xxABC", "bc"));
  EXPECT_FALSE(vxTreeFilter::nameMatches("ab", "abc"));
  EXPECT_FALSE(vxTreeFilter::nameMatches(nullptr, "a"));
  // The multiplication and division signs are no letters.
  EXPECT_FALSE(vxTreeFilter::nameMatches("\xd7", "\xf7"));
}

}  // namespace
