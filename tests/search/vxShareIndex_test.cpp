// The share index against the plain list walk it stands in for: the same
// entries must come back, in the same order, for every kind, limit and set
// of words; and the exact-path lookup behind "$Get".
#include "vxShareIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TextList.h"
#include "kovAlloc.h"
#include "kovLinkedList.h"
#include "vxSearchQuery.h"

namespace {

// The share search done the long way: every entry at the front of a list,
// the kind lists filtered from it, the first five matches of a walk from
// the head, each put at the front of the result.
std::vector<std::string> naiveSearch(const std::vector<vxSearchQuery::SharedFile*>& walked,
                                     const vxSearchQuery& query) {
  std::vector<std::string> results;
  int found = 0;
  for (auto it = walked.rbegin(); it != walked.rend() && found < 5; ++it) {
    vxSearchQuery::SharedFile* file = *it;
    if (query.getType() != 1 && file->getKind() != query.getType()) continue;
    if (!query.matches(file)) continue;
    results.insert(results.begin(), file->getEntry());
    found++;
  }
  return results;
}

std::vector<std::string> generatedEntries() {
  const char* words[] = {"Blue", "moon", "live", "Song", "two", "words", "x"};
  const char* extensions[] = {".mp3", ".JPG", ".txt", ".ogg", "", ".zip", ".exe", ".avi", ".tar"};
  std::vector<std::string> entries;
  unsigned seed = 7;
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int share = 0; share < 2; share++) {
    std::string root = share == 0 ? "Music" : "More Stuff";
    entries.push_back(root);
    for (int folder = 0; folder < 12; folder++) {
      std::string path = root + "\\" + words[next(7)] + " " + std::to_string(folder);
      entries.push_back(path);
      for (int file = 0; file < 15; file++) {
        std::string name = std::string(words[next(7)]) + words[next(7)] + extensions[next(9)];
        entries.push_back(path + "\\" + name + "|" + std::to_string(next(3) * 500));
      }
    }
  }
  return entries;
}

class ShareIndexTest : public testing::Test {
 protected:
  // The extension table is made on first use.
  void TearDown() override { vxSearchQuery::releaseTables(); }
};

TEST_F(ShareIndexTest, FindsWhatTheListWalkFindsInTheSameOrder) {
  std::vector<std::string> entries = generatedEntries();
  vxShareIndex index;
  std::vector<vxSearchQuery::SharedFile*> walked;
  for (const std::string& entry : entries) {
    ASSERT_TRUE(index.addEntry(entry.c_str()));
    walked.push_back(new vxSearchQuery::SharedFile(entry.c_str()));
  }
  index.finish();
  EXPECT_EQ(index.entryCount(), static_cast<int>(entries.size()));

  const char* texts[] = {"", "blue", "moon live", "o", "song  x", "MUSIC", "stuff 3", "nothing"};
  int compared = 0;
  for (const char* text : texts) {
    for (int type = 1; type <= 8; type++) {
      for (int limit = 0; limit < 4; limit++) {
        vxSearchQuery query(text);
        query.setType(type);
        query.setSizeRestricted(limit != 0);
        query.setSizeIsMaximum(limit == 2);
        query.setSize(limit == 3 ? 1000 : 500);
        kovLinkedList* results = new kovLinkedList();
        index.search(&query, 5, results);
        EXPECT_EQ(takeTexts(results), naiveSearch(walked, query))
            << "'" << text << "' type " << type << " limit " << limit;
        compared++;
      }
    }
  }
  EXPECT_EQ(compared, 8 * 8 * 4);
  for (vxSearchQuery::SharedFile* file : walked) delete file;
}

// The scan tests many starting positions at once; a word must be found at
// every position of a long entry, up to its very end, and nowhere else.
TEST_F(ShareIndexTest, FindsAWordAtEveryPositionOfALongEntry) {
  const char* words[] = {"q", "qz", "qzw", "qzwvy"};
  for (const char* word : words) {
    std::string needle = word;
    for (size_t at = 0; at + needle.size() <= 80; at++) {
      std::string folder(80, 'a');
      folder.replace(at, needle.size(), needle);
      vxShareIndex index;
      index.addFolder("b", 1);
      index.addFolder(folder.c_str(), static_cast<int>(folder.size()));
      index.addFolder("c", 1);
      index.finish();
      vxSearchQuery query(word);
      kovLinkedList* results = new kovLinkedList();
      index.search(&query, 5, results);
      EXPECT_EQ(takeTexts(results), std::vector<std::string>{folder}) << word << " at " << at;
      // At the very end, the word and one more byte run past the entry.
      vxSearchQuery longer((needle + "a").c_str());
      if (at + needle.size() == 80) {
        results = new kovLinkedList();
        index.search(&longer, 5, results);
        EXPECT_TRUE(takeTexts(results).empty()) << word;
      }
    }
  }
}

TEST_F(ShareIndexTest, LooksUpFilesByTheirExactVirtualPath) {
  vxShareIndex index;
  index.addFolder("Music", 5);
  index.addFolder("Music\\Live", 10);
  index.addFile("Music\\Live\\a.mp3", 16, 4096);
  index.addFile("Music\\b.ogg", 11, 0);
  index.finish();
  struct Case {
    const char* path;
    bool found;
    int64_t size;
  } cases[] = {
      {"Music\\Live\\a.mp3", true, 4096},
      {"Music\\b.ogg", true, 0},
      {"music\\b.ogg", false, 0},
      {"Music\\Live", false, 0},
      {"Music", false, 0},
      {"Music\\Live\\a.mp", false, 0},
      {"Music\\Live\\a.mp3|4096", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    int64_t size = -1;
    EXPECT_EQ(index.findFile(c.path, &size), c.found) << c.path;
    if (c.found) {
      EXPECT_EQ(size, c.size) << c.path;
    }
  }
  // The entry text of a file is written from its parts.
  vxSearchQuery query("a.mp3");
  kovLinkedList* results = new kovLinkedList();
  index.search(&query, 5, results);
  EXPECT_EQ(takeTexts(results), (std::vector<std::string>{"Music\\Live\\a.mp3|4096"}));
}

TEST_F(ShareIndexTest, AnEmptyIndexFindsNothing) {
  vxShareIndex index;
  index.finish();
  vxSearchQuery query("");
  kovLinkedList* results = new kovLinkedList();
  EXPECT_EQ(index.search(&query, 5, results), 0);
  EXPECT_TRUE(takeTexts(results).empty());
  int64_t size = 0;
  EXPECT_FALSE(index.findFile("x", &size));
}

}  // namespace
