// The share index against the plain list walk it stands in for: the same
// entries must come back, in the same order, for every kind, limit and set
// of words; the exact-path and hash lookups; and an index built on another
// thread.
#include "vxShareIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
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
  // Entries come in the order added, so walking from the back meets the newest first. Putting each
  // match at the front turns the order round again: with A, B and C added in turn and all
  // matching, the walk meets C, B, A and returns A, B, C.
  std::vector<std::string> results;
  int found = 0;
  for (auto it = walked.rbegin(); it != walked.rend() && found < 5; ++it) {
    vxSearchQuery::SharedFile* file = *it;
    // Type 1 takes entries of any kind; another type must equal the entry's own kind.
    if (query.getType() != 1 && file->getKind() != query.getType()) continue;
    if (!query.matches(file)) continue;
    results.insert(results.begin(), file->getEntry());
    found++;
  }
  return results;
}

// Each parent folder comes before what it holds, as a walk of the disk would list them. The total
// is 2 * (1 + 12 * (1 + 15)) = 386 entries.
std::vector<std::string> generatedEntries() {
  const char* words[] = {"Blue", "moon", "live", "Song", "two", "words", "x"};
  const char* extensions[] = {".mp3", ".JPG", ".txt", ".ogg", "", ".zip", ".exe", ".avi", ".tar"};
  std::vector<std::string> entries;
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same numbers on each
  // run. The low bits of such a generator repeat quickly, so the high half is used.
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
        // Sizes are 0, 500 or 1000, so the limits of 500 and 1000 in the test below meet files
        // exactly at the limit as well as on either side of it. Folders carry no "|" part.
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
    // The index and the plain list get the same texts in the same order; the order matters, since
    // it decides which five matches are kept.
    ASSERT_TRUE(index.addEntry(entry.c_str()));
    walked.push_back(new vxSearchQuery::SharedFile(entry.c_str()));
  }
  // Adding ends here: each test calls finish after its last add and before its first lookup, also
  // when nothing was added.
  index.finish();
  EXPECT_EQ(index.entryCount(), static_cast<int>(entries.size()));

  // Besides plain words there is an empty query, a doubled space, a word in another letter case
  // than the share's "Music", two words that may lie in different parts of a path, and a word that
  // occurs nowhere.
  const char* texts[] = {"", "blue", "moon live", "o", "song  x", "MUSIC", "stuff 3", "nothing"};
  int compared = 0;
  for (const char* text : texts) {
    for (int type = 1; type <= 8; type++) {
      // 0 sets no limit, 1 means at least 500, 2 at most 500 and 3 at least 1000. The size is set
      // in case 0 too, where it must have no effect.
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
  // Eight texts, eight types and four limits; the count keeps the test from passing with
  // combinations left out.
  EXPECT_EQ(compared, 8 * 8 * 4);
  for (vxSearchQuery::SharedFile* file : walked) delete file;
}

// The scan tests many starting positions at once; a word must be found at
// every position of a long entry, up to its very end, and nowhere else.
TEST_F(ShareIndexTest, FindsAWordAtEveryPositionOfALongEntry) {
  // None of these words has a letter in common with the filler "a" or the neighbours "b" and "c",
  // so a match can start only where the word was put.
  const char* words[] = {"q", "qz", "qzw", "qzwvy"};
  for (const char* word : words) {
    std::string needle = word;
    // The sum stands on the left so that nothing is subtracted from an unsigned value. For "qz"
    // the positions run from 0 to 78, the last one ending at byte 80.
    for (size_t at = 0; at + needle.size() <= 80; at++) {
      std::string folder(80, 'a');
      folder.replace(at, needle.size(), needle);
      vxShareIndex index;
      // The short folders on either side hold none of the words, so a match credited to a
      // neighbouring entry would fail the comparison.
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
      // At earlier positions an "a" of the filler follows the word, and the longer word would
      // rightly match. Only here would its last byte have to come from beyond the entry.
      if (at + needle.size() == 80) {
        results = new kovLinkedList();
        index.search(&longer, 5, results);
        EXPECT_TRUE(takeTexts(results).empty()) << word;
      }
    }
  }
}

// One call of the add API, and the entry text it stands for.
struct Added {
  // Selects the add call that addTo makes. It has no default, so whatever builds an Added must set
  // it.
  enum How { asText, asFolder, asFile, asHashedFile } how;
  std::string path;
  // Stays 0 for folders and for the hand-written texts, whose size stands in the text alone.
  int64_t size = 0;
  // The form the plain walk reads: the bare path for a folder, the path, "|" and the size for a
  // file.
  std::string text;
  vxTigerTree::Hash hash{};
};

// A share of folders and files whose names mix letter case (Latin-1 beyond
// ASCII too), spaces, dots and known and unknown extensions, with sizes on
// both sides of 32, 36 and 40 bits. Mostly in walk order, then the cases
// the walker never makes: files added late to an early folder, files in
// folders never added, repeated paths, empty path components, size texts
// that are not plain decimals.
class RandomShare {
 public:
  // One generator serves the share and later the queries drawn from it, so adding or moving a draw
  // changes everything after it. The seed repeats a run with the same standard library; the
  // distribution's results may differ between libraries.
  explicit RandomShare(unsigned seed) : random(seed) {
    walk("Share", 0);
    walk("Other \xC9t\xE9", 0);
    std::vector<std::string> folders = folderPaths;
    for (int i = 0; i < 40; i++) addFile(folders[pick(folders.size())] + "\\" + name());
    addFile("Ghost\\Deep\\" + name());
    addFile("loose" + extension());
    // The two entries share a path but may differ in size and in having a hash, which shows which
    // of them a path lookup answers with.
    addFile("Share\\again.mp3");
    addFile("Share\\again.mp3");
    addFile("Share\\\\empty component.txt");
    addFolder("Share\\");
    // A number read from "0500" and written again gives "500", so an entry rebuilt from its parsed
    // size would differ from the text that was added.
    text("Share\\odd size.mp3|0500");
    text("Share\\no size.avi|12k");
    text("Share\\empty size.zip|");
    text("Share\\a|bar.txt|77");
    text("Share\\upper \xC9\xDE\xDF.JPG|3");
  }

  // Replays the entries in order and changes nothing in the share, so several indexes can be
  // filled alike. ASSERT needs a void function, and a failed one leaves this function only, before
  // finish, while the calling test goes on.
  void addTo(vxShareIndex* index) const {
    for (const Added& entry : added) {
      int length = static_cast<int>(entry.path.size());
      switch (entry.how) {
        case Added::asText:
          ASSERT_TRUE(index->addEntry(entry.text.c_str()));
          break;
        case Added::asFolder:
          ASSERT_TRUE(index->addFolder(entry.path.c_str(), length));
          break;
        case Added::asFile:
          ASSERT_TRUE(index->addFile(entry.path.c_str(), length, entry.size));
          break;
        case Added::asHashedFile:
          ASSERT_TRUE(index->addFile(entry.path.c_str(), length, entry.size, entry.hash));
          break;
      }
    }
    index->finish();
  }

  // Lower-cased pieces of real paths (across "\" too), names' parts, words
  // that occur nowhere, bytes that only ASCII folding keeps apart.
  std::string word() {
    // Two of the six cases cut a piece out of a path, so that many queries find something.
    switch (pick(6)) {
      case 0:
      case 1: {
        std::string lower = lowered(added[pick(added.size())].path);
        // pick must not get 0: its upper bound n - 1 would wrap to the largest size_t.
        if (lower.empty()) return "";
        size_t start = pick(lower.size());
        // The length is held to what is left of the path: from position 15 of 20 bytes it is 1 to
        // 5, and from position 2 it is 1 to 12.
        return lower.substr(start, 1 + pick(std::min<size_t>(12, lower.size() - start)));
      }
      case 2:
        return lowered(part());
      case 3:
        // No name part, extension or fixed path holds "zq", so these words must find nothing.
        return std::string("zq") + static_cast<char>('a' + pick(26));
      case 4:
        // Folding Latin-1 as well would turn the first byte into 0xE9 and match the names that
        // hold the part "\xE9t\xE9"; with ASCII folding the two stay apart.
        return "\xC9t\xE9";
      default:
        return pick(2) ? "mp3" : "\\";
    }
  }
  // Gives 0 to n - 1, both included, so n must be at least 1. Each call moves the generator on.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }

  // In the order added. PlainWalk pairs its own list with this one by position.
  std::vector<Added> added;
  // Only the folders made by walk; the odd "Share\" folder and the "Ghost" path are not among
  // them.
  std::vector<std::string> folderPaths;

 private:
  // Changes A to Z alone, whatever the locale, and leaves bytes above 0x7F as they are.
  static std::string lowered(std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  }
  std::string part() {
    const char* parts[] = {"Blue", "moon", "LIVE", "ab",  "x",    "\xC9t\xE9", "\xE9t\xE9",
                           "\xFF", "\xDC", "\xFC", "a.b", "Mp3",  "  ",        "-",
                           "12",   "007",  "Song", "two", "Words"};
    return parts[pick(std::size(parts))];
  }
  std::string extension() {
    const char* extensions[] = {".mp3", ".MP3", ".jpg", ".TxT", ".ogg",  "",  ".zip",
                                ".exe", ".avi", ".tar", ".gz",  ".html", ".", ".a.b"};
    return extensions[pick(std::size(extensions))];
  }
  std::string name() {
    std::string name;
    // One to three parts, each followed by a space one time in three. No part is empty, so neither
    // is a name, even with the empty extension.
    for (size_t n = 1 + pick(3); n > 0; n--) name += part() + (pick(3) == 0 ? " " : "");
    return name + extension();
  }
  int64_t size() {
    // Several of these equal the limits in randomQueries, so "at least" and "at most" are tried at
    // the exact value. A size cut to 32 bits would show: 2^32 + 5 would become 5 and miss a
    // minimum of 500.
    const int64_t sizes[] = {0,
                             1,
                             499,
                             500,
                             501,
                             4096,
                             (int64_t{1} << 32) + 5,
                             (int64_t{1} << 36) + 7,
                             (int64_t{1} << 40) + 1};
    return pick(4) == 0 ? static_cast<int64_t>(pick(1000000)) : sizes[pick(std::size(sizes))];
  }
  void addFolder(const std::string& path) {
    Added entry;
    entry.path = path;
    entry.text = path;
    entry.how = pick(3) == 0 ? Added::asText : Added::asFolder;
    added.push_back(entry);
  }
  void addFile(const std::string& path) {
    Added entry;
    entry.path = path;
    entry.size = size();
    // The size is drawn once and goes into both the number and the text, so the ways of adding a
    // file stand for the same entry.
    entry.text = path + "|" + std::to_string(entry.size);
    switch (pick(3)) {
      case 0:
        entry.how = Added::asText;
        break;
      case 1:
        entry.how = Added::asFile;
        break;
      default:
        entry.how = Added::asHashedFile;
        // Few distinct hashes, so that some files share one.
        entry.hash.fill(static_cast<uint8_t>(pick(20)));
        // Some hashes now differ in this byte alone, which a comparison that stopped short of it
        // would mix up. Twenty fills with three values here make at most 60 hashes.
        entry.hash[23] = static_cast<uint8_t>(pick(3));
    }
    added.push_back(entry);
  }
  void text(const std::string& text) {
    Added entry;
    entry.how = Added::asText;
    entry.text = text;
    // Cuts at the last "|", since a name may hold one too: "Share\a|bar.txt|77" has the path
    // "Share\a|bar.txt".
    entry.path = text.substr(0, text.rfind('|'));
    added.push_back(entry);
  }
  void walk(const std::string& folder, int depth) {
    addFolder(folder);
    folderPaths.push_back(folder);
    // One folder in four lists its subfolders first, so its own files come after entries from
    // deeper folders.
    bool foldersFirst = pick(4) == 0;
    if (!foldersFirst) files(folder);
    // Folders lie at depths 0 to 3 with up to three subfolders each, at most 1 + 3 + 9 + 27 = 40
    // under one root, which also bounds the recursion.
    if (depth < 3)
      for (size_t n = pick(4); n > 0; n--) walk(folder + "\\" + name(), depth + 1);
    if (foldersFirst) files(folder);
  }
  void files(const std::string& folder) {
    for (size_t n = pick(7); n > 0; n--) addFile(folder + "\\" + name());
  }

  std::mt19937 random;
};

// The index's answers beside those of the plain walk over the same entries.
class PlainWalk {
 public:
  // Keeps a reference to the share, which must outlive this object. Entries added to the share
  // later would have no partner in walked; drawing queries from it adds none.
  explicit PlainWalk(const RandomShare& share) : share(share) {
    for (const Added& entry : share.added)
      walked.push_back(new vxSearchQuery::SharedFile(entry.text.c_str()));
  }
  ~PlainWalk() {
    for (vxSearchQuery::SharedFile* file : walked) delete file;
  }
  std::vector<std::string> search(const vxSearchQuery& query, size_t limit) const {
    std::vector<std::string> results;
    // Testing before the decrement visits the last index down to 0 without an unsigned value
    // falling below zero in the body. The walk ends as soon as the limit is reached, so the newest
    // matches are kept.
    for (size_t i = walked.size(); i-- > 0 && results.size() < limit;) {
      vxSearchQuery::SharedFile* file = walked[i];
      if (query.getType() != 1 && file->getKind() != query.getType()) continue;
      if (query.matches(file)) results.insert(results.begin(), file->getEntry());
    }
    return results;
  }
  // The newest file listed under exactly this path.
  const Added* file(const std::string& path) const {
    // Going backwards, the later of two files with the same path is met first. Folders are passed
    // over even when their path is equal.
    for (size_t i = share.added.size(); i-- > 0;)
      if (walked[i]->getKind() != vxSearchQuery::folderKind && walked[i]->getPath() == path)
        return &share.added[i];
    return nullptr;
  }
  // Walks from the oldest entry, the opposite of search, and so keeps the oldest matches, the
  // newest of them in front. With matches at positions 3, 8 and 12 and a limit of 2, the result is
  // 8, 3.
  std::vector<std::string> withHash(const vxTigerTree::Hash& hash, size_t limit) const {
    std::vector<std::string> results;
    for (const Added& entry : share.added)
      if (entry.how == Added::asHashedFile && entry.hash == hash && results.size() < limit)
        results.insert(results.begin(), entry.text);
    return results;
  }

 private:
  const RandomShare& share;
  std::vector<vxSearchQuery::SharedFile*> walked;
};

std::vector<std::string> indexSearch(const vxShareIndex& index, const vxSearchQuery& query,
                                     int limit) {
  // The returned count is checked against the list on each call, so the tests that search through
  // here cover both.
  kovLinkedList* results = new kovLinkedList();
  int n = index.search(&query, limit, results);
  std::vector<std::string> texts = takeTexts(results);
  EXPECT_EQ(n, static_cast<int>(texts.size()));
  return texts;
}

struct RandomQuery {
  std::string text;
  int type;
  int limitKind;  // 0 none, 1 at least, 2 at most
  int64_t size;
};

std::vector<RandomQuery> randomQueries(RandomShare* share, int count) {
  std::vector<RandomQuery> queries;
  for (int i = 0; i < count; i++) {
    RandomQuery query;
    // A word cut from a path may be empty or hold spaces itself, so the finished query can have
    // fewer or more words than were drawn.
    for (size_t words = 1 + share->pick(3); words > 0; words--)
      query.text += share->word() + (words > 1 ? " " : "");
    // Two in three queries take any kind, and the next line leaves two in three without a size
    // limit; narrower queries throughout would mostly find nothing.
    query.type = share->pick(3) == 0 ? static_cast<int>(1 + share->pick(8)) : 1;
    query.limitKind = share->pick(3) == 0 ? static_cast<int>(1 + share->pick(2)) : 0;
    const int64_t sizes[] = {500, 4096, int64_t{1} << 32, (int64_t{1} << 36) + 7, int64_t{1} << 40};
    query.size = sizes[share->pick(std::size(sizes))];
    queries.push_back(query);
  }
  return queries;
}

void configure(vxSearchQuery* query, const RandomQuery& random) {
  query->setType(random.type);
  query->setSizeRestricted(random.limitKind != 0);
  query->setSizeIsMaximum(random.limitKind == 2);
  query->setSize(random.size);
}

TEST_F(ShareIndexTest, RandomQueriesFindWhatThePlainWalkFinds) {
  for (unsigned seed = 1; seed <= 6; seed++) {
    RandomShare share(seed);
    vxShareIndex index;
    share.addTo(&index);
    ASSERT_EQ(index.entryCount(), static_cast<int>(share.added.size()));
    PlainWalk plain(share);
    int withResults = 0;
    for (const RandomQuery& random : randomQueries(&share, 500)) {
      vxSearchQuery query(random.text.c_str());
      configure(&query, random);
      // The last limit is far above the number of entries, which cannot pass a few hundred, so it
      // asks for every match.
      for (int limit : {1, 5, 100000}) {
        std::vector<std::string> expected = plain.search(query, static_cast<size_t>(limit));
        ASSERT_EQ(indexSearch(index, query, limit), expected)
            << "seed " << seed << " '" << random.text << "' type " << random.type << " limit "
            << random.limitKind << " " << random.size << " at most " << limit;
        // Counted at one limit only, so that a query adds at most one to the total out of 500.
        if (limit == 5 && !expected.empty()) withResults++;
      }
    }
    // The queries must not all miss: most words come from the share.
    EXPECT_GT(withResults, 150) << "seed " << seed;
  }
}

TEST_F(ShareIndexTest, LooksUpEveryFileByPathAndHashAsThePlainWalkDoes) {
  RandomShare share(11);
  vxShareIndex index;
  share.addTo(&index);
  PlainWalk plain(share);
  for (const Added& entry : share.added) {
    // This may be another entry than the one at hand, when a later file has the same path, so the
    // answers are compared with it.
    const Added* file = plain.file(entry.path);
    int64_t size = -1;
    ASSERT_EQ(index.findFile(entry.path.c_str(), &size), file != nullptr) << entry.path;
    const vxTigerTree::Hash* hash = index.hashOfFile(entry.path.c_str());
    if (file == nullptr) {
      EXPECT_EQ(hash, nullptr) << entry.path;
      continue;
    }
    // The size is read from the text because the hand-written entries leave the size field at 0.
    vxSearchQuery::SharedFile listed(file->text.c_str());
    EXPECT_EQ(size, listed.getSize()) << entry.path;
    ASSERT_EQ(hash != nullptr, file->how == Added::asHashedFile) << entry.path;
    if (hash != nullptr) {
      EXPECT_EQ(*hash, file->hash) << entry.path;
    }
    // Case counts, and a folder's path is no file.
    std::string upper = entry.path;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // A path without lower-case ASCII letters does not change, and an upper-cased path may by
    // chance be a real file; both are left out.
    if (upper != entry.path && plain.file(upper) == nullptr) {
      EXPECT_FALSE(index.findFile(upper.c_str(), &size)) << upper;
    }
  }
  for (const std::string& folder : share.folderPaths) {
    int64_t size = 0;
    // A file without an extension can have the same path as a folder, so the plain walk decides
    // whether something should be found.
    EXPECT_EQ(index.findFile(folder.c_str(), &size), plain.file(folder) != nullptr) << folder;
  }
  for (const Added& entry : share.added) {
    if (entry.how != Added::asHashedFile) continue;
    for (int limit : {1, 5, 1000}) {
      kovLinkedList* results = new kovLinkedList();
      int n = index.searchHash(entry.hash, limit, results);
      std::vector<std::string> texts = takeTexts(results);
      EXPECT_EQ(n, static_cast<int>(texts.size()));
      EXPECT_EQ(texts, plain.withHash(entry.hash, static_cast<size_t>(limit)));
    }
  }
  vxTigerTree::Hash unknown;
  // The fills used in the share run from 0 to 19, so no file has this hash.
  unknown.fill(0xEE);
  kovLinkedList* results = new kovLinkedList();
  EXPECT_EQ(index.searchHash(unknown, 5, results), 0);
  EXPECT_TRUE(takeTexts(results).empty());
}

// The lister may fill the index off the loop's thread; what it built must
// answer as one built on the loop's own.
TEST_F(ShareIndexTest, AnIndexBuiltOnAnotherThreadAnswersAlike) {
  RandomShare share(21);
  vxShareIndex here;
  share.addTo(&here);
  vxShareIndex there;
  std::thread builder([&share, &there] { share.addTo(&there); });
  // The index is read on this thread only after the join, so nothing here needs a lock.
  builder.join();
  EXPECT_EQ(there.entryCount(), here.entryCount());
  // The same entries in the same order must take the same room, whichever thread added them.
  EXPECT_EQ(there.bytesUsed(), here.bytesUsed());
  for (const RandomQuery& random : randomQueries(&share, 300)) {
    vxSearchQuery query(random.text.c_str());
    configure(&query, random);
    ASSERT_EQ(indexSearch(there, query, 5), indexSearch(here, query, 5)) << random.text;
  }
  for (const Added& entry : share.added) {
    // Both start from the same value, so the sizes can be compared for paths that neither index
    // finds as well.
    int64_t sizeHere = -1;
    int64_t sizeThere = -1;
    EXPECT_EQ(there.findFile(entry.path.c_str(), &sizeThere),
              here.findFile(entry.path.c_str(), &sizeHere));
    EXPECT_EQ(sizeThere, sizeHere);
    // Each index answers with a pointer of its own, so what is compared is whether there is a
    // hash.
    EXPECT_EQ(there.hashOfFile(entry.path.c_str()) == nullptr,
              here.hashOfFile(entry.path.c_str()) == nullptr);
  }
}

// Words that run over a "\" match as they do in the whole path, and a word
// in a folder's name finds the entries below it, also when entries come
// out of walk order.
TEST_F(ShareIndexTest, MatchesWordsAcrossFoldersAndBelowMatchingFolders) {
  vxShareIndex index;
  // The lengths count bytes as stored, with "\\" in the source as one: "Music\Live Sets" is 5 + 1
  // + 9 = 15.
  index.addFolder("Music", 5);
  index.addFolder("Music\\Live Sets", 15);
  index.addFile("Music\\Live Sets\\one.mp3", 23, 10);
  index.addFolder("Music\\Live Sets\\Deep", 20);
  index.addFile("Music\\Live Sets\\Deep\\two.ogg", 28, 20);
  index.addFolder("Other", 5);
  index.addFile("Other\\three.txt", 15, 30);
  // Comes after "Other" has been listed, and as the newest entry it must still be the first match
  // met.
  index.addFile("Music\\Live Sets\\late.mp3", 24, 40);
  index.finish();
  struct Case {
    const char* words;
    // Written newest first, as the walk meets them. The last case finds nothing because "|10"
    // belongs to the entry text and not to the path that is searched.
    std::vector<std::string> found;
  } cases[] = {
      {"sets\\deep\\tw", {"Music\\Live Sets\\Deep\\two.ogg|20"}},
      {"ic\\live",
       {"Music\\Live Sets\\late.mp3|40", "Music\\Live Sets\\Deep\\two.ogg|20",
        "Music\\Live Sets\\Deep", "Music\\Live Sets\\one.mp3|10", "Music\\Live Sets"}},
      {"deep", {"Music\\Live Sets\\Deep\\two.ogg|20", "Music\\Live Sets\\Deep"}},
      {"sets mp3", {"Music\\Live Sets\\late.mp3|40", "Music\\Live Sets\\one.mp3|10"}},
      {"er\\th", {"Other\\three.txt|30"}},
      {"music\\other", {}},
      {"sets\\one.mp3|10", {}},
  };
  for (const Case& c : cases) {
    vxSearchQuery query(c.words);
    std::vector<std::string> expected = c.found;
    // The list holds the last match first.
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(indexSearch(index, query, 5), expected) << c.words;
  }
}

TEST_F(ShareIndexTest, LooksUpFilesByTheirExactVirtualPath) {
  vxShareIndex index;
  index.addFolder("Music", 5);
  index.addFolder("Music\\Live", 10);
  index.addFile("Music\\Live\\a.mp3", 16, 4096);
  index.addFile("Music\\b.ogg", 11, 0);
  index.finish();
  // The misses try another letter case, two folders, a path one letter short, a whole entry text
  // with its size, and the empty path.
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
    // No file has this size, so for "Music\b.ogg" the check shows that a size of 0 was really
    // written.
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
  // Both the count and the list must show that nothing was found.
  EXPECT_EQ(index.search(&query, 5, results), 0);
  EXPECT_TRUE(takeTexts(results).empty());
  int64_t size = 0;
  EXPECT_FALSE(index.findFile("x", &size));
}

}  // namespace
