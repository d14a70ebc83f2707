/*
 * Answers substring searches over a list of shared paths without testing each path. Adding splits
 * a path into a folder, stored once, and a name in one long byte array; finish then freezes the
 * index and builds posting lists and lookup tables. Searches number the entries by order, count -
 * 1 - id, so order 0 is the entry added last. A Plan turns the query's words and kind into a tree
 * of sorted streams that skip from candidate to candidate, then tests each candidate's path with
 * the query. Searches and path lookups find nothing until finish has run.
 */
#include "vxShareIndex.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>

#include <pthread.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "kovAlloc.h"
#include "kovLinkedList.h"
#include "kovStrings.h"
#include "vxLog.h"
#include "vxSearchQuery.h"

namespace {

// A name's offset is kept as a 32-bit distance from a 64-bit base, with one base per block of this
// many entries: entry 600 reads nameBases[2] + nameOffsets[600].
constexpr uint32_t nameBlock = 256;
// entryCount() is an int, and ids and orders stay below the cursors' end.
constexpr uint32_t maxEntries = INT_MAX;
// The upper four bits of kindAndHigh hold a size's bits from 32 up. The value 15 says instead that
// the size stands in bigSizes, so a size below 15 * 2^32 bytes (60 GiB) needs no entry there.
constexpr uint8_t bigSizeMark = 15;
// Streams return this for "nothing further". Union takes the smaller of two positions, so it has
// to compare above every order and rank.
constexpr uint32_t end = vxTrigramPostings::end;

// Folds ASCII letters only. Bytes from 0x80 up stay as they are, so UTF-8 text keeps its length
// and offsets.
char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

void lowerInPlace(char* text, size_t length) {
  for (size_t i = 0; i < length; i++) text[i] = lowerByte(text[i]);
}

// The length bounds the search, because names and folder paths lie in shared arrays without
// terminators.
const char* lastByte(const char* text, size_t length, char byte) {
  return static_cast<const char*>(memrchr(text, byte, length));
}

// FNV-1a over the bytes as given, so paths that differ only in case count as different. The cast
// keeps bytes from 0x80 up from sign-extending into the hash's upper bits.
uint32_t hashPath(const char* path, size_t length) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; i++) {
    hash ^= static_cast<unsigned char>(path[i]);
    hash *= 16777619u;
  }
  return hash;
}

// Kinds 2..7 come from the extension of the name; the path's folders never
// decide it, since an extension holds no "\".
int32_t kindOfName(const char* name, size_t length) {
  const char* dot = lastByte(name, length, '.');
  if (dot == nullptr) return vxSearchQuery::anyKind;
  // The bytes after the last dot: 5 - 1 - 1 = 3 for "a.mp3", and 0 for a name that ends in a dot.
  size_t extensionLength = static_cast<size_t>(name + length - dot - 1);
  char lower[8];
  if (extensionLength == 0 || extensionLength > 4) return vxSearchQuery::anyKind;
  memcpy(lower, dot + 1, extensionLength);
  lowerInPlace(lower, extensionLength);
  int32_t kind = vxSearchQuery::kindOfLowerExtension(lower, static_cast<int>(extensionLength));
  // An extension without a kind of its own gives 0 and ends up as anyKind, like a name without a
  // dot.
  return kind == 0 ? static_cast<int32_t>(vxSearchQuery::anyKind) : kind;
}

// Digits only, else 0 (as the entry text of a SharedFile reads).
int64_t sizeOfText(const char* text) {
  if (!isAllDigits(text)) return 0;
  int64_t size = parseInt64(text, 10);
  // The size is stored as unsigned halves, so a negative parse result must not get through.
  return size < 0 ? 0 : size;
}

void appendDecimal(std::string* out, int64_t value) {
  // The longest int64_t text, with its minus sign, is 20 characters, so the buffer also has room
  // for the terminator.
  char digits[24];
  int n = snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
  out->append(digits, static_cast<size_t>(n));
}

// Kinds share the entry posting lists with the trigrams and take keys from trigramKeyEnd up to
// stay apart from them. A kind filter is then one more list to intersect.
uint32_t kindKey(int32_t kind) {
  return vxTrigramPostings::trigramKeyEnd + static_cast<uint32_t>(kind);
}

// Where a one- or two-byte lower-case word last begins in the first `limit`
// bytes of text, ASCII case folded; null when nowhere. The vector form tests
// 16 starting positions at once.
class CaselessScan {
 public:
  // The word must be lower-case already and one or two bytes long, as the arrays hold two. For a
  // byte that is no letter, lower and upper are equal and both comparisons test the same thing.
  CaselessScan(const char* word, size_t length) : length(length) {
    for (size_t i = 0; i < length; i++) {
      lower[i] = word[i];
      upper[i] =
          word[i] >= 'a' && word[i] <= 'z' ? static_cast<char>(word[i] - ('a' - 'A')) : word[i];
    }
  }
  // Works from the end towards the front, so the first hit is the last occurrence. The whole match
  // must lie within limit: with limit 10 and a two-byte word there are 9 starts, the last at byte
  // 8.
  const char* last(const char* text, size_t limit) const {
    if (limit < length) return nullptr;
    size_t starts = limit - length + 1;
#if defined(__x86_64__)
    const __m128i lower0 = _mm_set1_epi8(lower[0]);
    const __m128i upper0 = _mm_set1_epi8(upper[0]);
    // For a one-byte word, length - 1 is 0 and the second test repeats the first, so one loop
    // serves both lengths.
    const __m128i lower1 = _mm_set1_epi8(lower[length - 1]);
    const __m128i upper1 = _mm_set1_epi8(upper[length - 1]);
    while (starts >= 16) {
      size_t at = starts - 16;
      __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      // This load ends at text + starts + length - 1, which in the first round is text + limit, so
      // neither load reads past the bytes allowed.
      __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + length - 1));
      __m128i hits = _mm_and_si128(
          _mm_or_si128(_mm_cmpeq_epi8(first, lower0), _mm_cmpeq_epi8(first, upper0)),
          _mm_or_si128(_mm_cmpeq_epi8(second, lower1), _mm_cmpeq_epi8(second, upper1)));
      uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(hits));
      // The highest set bit is the latest start in the block: mask 0x12 has 27 leading zeros, so
      // the hit is at + 4. The test for 0 comes first because __builtin_clz is undefined for it.
      if (mask != 0) return text + at + (31 - __builtin_clz(mask));
      starts = at;
    }
#endif
    // The starts left over, fewer than 16 after the vector loop, or all of them on other
    // processors. Reading text[starts + 1] stays within limit, since the starts were counted for
    // the full word length.
    while (starts-- > 0) {
      if (lowerByte(text[starts]) != lower[0]) continue;
      if (length == 1 || lowerByte(text[starts + 1]) == lower[1]) return text + starts;
    }
    return nullptr;
  }
  size_t wordLength() const { return length; }

 private:
  char lower[2] = {};
  char upper[2] = {};
  size_t length;
};

// A sorted stream of search orders: seek gives the first one at or after the
// target (targets never go down), or end.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual uint32_t seek(uint32_t target) = 0;
  // About how many orders the stream holds, to seek the rarest first.
  virtual uint64_t estimate() const = 0;
};

// Stands in when neither a word nor a kind narrows the search; each entry then goes to the exact
// check.
class EveryOrder : public Stream {
 public:
  explicit EveryOrder(uint32_t count) : count(count) {}
  uint32_t seek(uint32_t target) override { return target < count ? target : end; }
  uint64_t estimate() const override { return count; }

 private:
  uint32_t count;
};

// Finds the orders that every one of `parts` parts holds, letting each part
// in turn seek the highest order met so far.
template <typename SeekPart>
uint32_t leapfrog(size_t parts, uint32_t target, SeekPart seekPart) {
  // With parts holding 3, 9, 20 and 5, 9, 30 and target 0, the candidate goes 0, 3, 5, 9; the
  // second part then agrees on 9, which is returned. There must be at least two parts: a lone part
  // that moved the candidate would push the count past parts without ever equalling it. Both
  // callers see to that.
  uint32_t candidate = target;
  size_t agreeing = 0;
  size_t i = 0;
  for (;;) {
    uint32_t next = seekPart(i, candidate);
    if (next == end) return end;
    if (next == candidate) {
      if (++agreeing == parts) return candidate;
    } else {
      candidate = next;
      // The part that moved the candidate holds it itself, so the count restarts at 1 and not at
      // 0.
      agreeing = 1;
    }
    if (++i == parts) i = 0;
  }
}

// Needs at least two streams, for leapfrog's sake; allOf passes a single one on unwrapped. Sorting
// lets the rarest stream go first in each seek, where its long jumps spare the others work.
class Intersection : public Stream {
 public:
  explicit Intersection(std::vector<std::unique_ptr<Stream>> streams) : parts(std::move(streams)) {
    std::sort(parts.begin(), parts.end(),
              [](const std::unique_ptr<Stream>& a, const std::unique_ptr<Stream>& b) {
                return a->estimate() < b->estimate();
              });
  }
  uint32_t seek(uint32_t target) override {
    return leapfrog(parts.size(), target,
                    [this](size_t i, uint32_t at) { return parts[i]->seek(at); });
  }
  uint64_t estimate() const override { return parts.front()->estimate(); }

 private:
  std::vector<std::unique_ptr<Stream>> parts;
};

// Bitmap lists ANDed a word of 64 orders at a time.
class BitmapAnd {
 public:
  // The bitmaps are borrowed from the posting lists and must outlive this object. Order n is bit n
  // % 64 of word n / 64.
  BitmapAnd(std::vector<const uint64_t*> bitmaps, uint32_t orders)
      : maps(std::move(bitmaps)), orders(orders) {}
  bool empty() const { return maps.empty(); }
  uint32_t seek(uint32_t target) {
    // Targets do not go down, so an answer at or past the target still holds: if a seek to 10 gave
    // 70, a seek to 40 gives 70 without reading a word. The value end is kept in the same way.
    if (started && value >= target) return value;
    started = true;
    if (target >= orders) return value = end;
    uint32_t word = target / 64;
    uint32_t words = (orders + 63) / 64;
    // Masks out the orders before the target in the first word: target 70 falls in word 1, and
    // bits 0 to 5 are dropped. Later words are taken whole.
    uint64_t wanted = ~uint64_t{0} << (target % 64);
    for (;;) {
      uint64_t bits = wanted;
      for (const uint64_t* map : maps) bits &= map[word];
      // The lowest common bit is the next order: bit 6 of word 1 gives 70. __builtin_ctzll is
      // undefined for 0, hence the test.
      if (bits != 0) return value = word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
      if (++word == words) return value = end;
      wanted = ~uint64_t{0};
    }
  }

 private:
  std::vector<const uint64_t*> maps;
  uint32_t orders;
  uint32_t value = 0;
  bool started = false;
};

// Posting lists that must all hold an order: the gap lists, rarest first,
// then the bitmaps together. No call through the stream interface per step.
class PostingIntersection : public Stream {
 public:
  PostingIntersection(std::vector<vxTrigramPostings::Cursor> lists, uint32_t orders)
      : bitmaps(bitmapsOf(lists), orders) {
    for (const vxTrigramPostings::Cursor& list : lists) {
      // Both sorts of list count towards the estimate, though those with a bitmap get no place
      // among the cursors.
      fewest = std::min<uint64_t>(fewest, list.postings());
      if (list.bitmap() == nullptr) cursors.push_back(list);
    }
    std::sort(cursors.begin(), cursors.end(),
              [](const vxTrigramPostings::Cursor& a, const vxTrigramPostings::Cursor& b) {
                return a.postings() < b.postings();
              });
  }
  uint32_t seek(uint32_t target) override {
    size_t lists = cursors.size();
    if (lists == 0) return bitmaps.seek(target);
    // A lone gap list is read directly; leapfrog could not take it, as it needs two parts.
    if (lists == 1 && bitmaps.empty()) return cursors[0].seek(target);
    return leapfrog(lists + (bitmaps.empty() ? 0 : 1), target,
                    [this, lists](size_t i, uint32_t at) {
                      // The bitmaps together count as one last part, at index lists, so a single
                      // step tests them all.
                      return i < lists ? cursors[i].seek(at) : bitmaps.seek(at);
                    });
  }
  uint64_t estimate() const override { return fewest; }

 private:
  static std::vector<const uint64_t*> bitmapsOf(
      const std::vector<vxTrigramPostings::Cursor>& lists) {
    std::vector<const uint64_t*> maps;
    for (const vxTrigramPostings::Cursor& list : lists)
      if (list.bitmap() != nullptr) maps.push_back(list.bitmap());
    return maps;
  }

  std::vector<vxTrigramPostings::Cursor> cursors;
  BitmapAnd bitmaps;
  uint64_t fewest = UINT64_MAX;
};

// Keeps the last answer of each side and seeks again only the side that has fallen behind the
// target. An order that both sides hold comes out once.
class Union : public Stream {
 public:
  Union(std::unique_ptr<Stream> first, std::unique_ptr<Stream> second)
      : a(std::move(first)), b(std::move(second)) {}
  uint32_t seek(uint32_t target) override {
    // Before the first seek atA and atB are 0 without being answers; without started, a first
    // target of 0 would be reported as a hit.
    if (!started || atA < target) atA = a->seek(target);
    if (!started || atB < target) atB = b->seek(target);
    started = true;
    return std::min(atA, atB);
  }
  uint64_t estimate() const override { return a->estimate() + b->estimate(); }

 private:
  std::unique_ptr<Stream> a;
  std::unique_ptr<Stream> b;
  uint32_t atA = 0;
  uint32_t atB = 0;
  bool started = false;
};

// Every order below the folders of a stream of folder ranks. Ranks run in
// the order of their ranges' first search order, so the union of the
// ranges comes out sorted while the folders are read once, in turn.
class BelowFolders : public Stream {
 public:
  BelowFolders(std::unique_ptr<Stream> ranks, const uint32_t* first, const uint32_t* last,
               uint32_t count)
      : ranks(std::move(ranks)), rangeFirst(first), rangeLast(last), count(count) {}
  // After an answer, the next target must not lie below it, or the short cut could return an order
  // before the range begins. Leapfrog, Union and Plan::run all keep to this.
  uint32_t seek(uint32_t target) override {
    // The range read last began at or before every target since.
    if (covering && target <= coverLast) return target;
    while (nextRank != end) {
      uint32_t rank = ranks->seek(nextRank);
      if (rank == end) break;
      nextRank = rank + 1;
      // A range that ends before the target is dropped for good, since targets do not go down.
      if (rangeLast[rank] < target) continue;
      covering = true;
      coverLast = rangeLast[rank];
      // With ranges 2..5 and 4..9, a seek to 0 gives 2, a seek to 3 gives 3 from the range in
      // hand, and a seek to 6 reads the second range and gives 6, so the overlap is not repeated.
      return std::max(target, rangeFirst[rank]);
    }
    nextRank = end;
    return end;
  }
  // How many orders the ranges cover is not known before they are read, so the estimate is the
  // upper bound, which sorts this stream towards the end.
  uint64_t estimate() const override { return count; }

 private:
  std::unique_ptr<Stream> ranks;
  const uint32_t* rangeFirst;
  const uint32_t* rangeLast;
  uint32_t count;
  uint32_t nextRank = 0;
  uint32_t coverLast = 0;
  bool covering = false;
};

// All of the streams, or null when there are none.
std::unique_ptr<Stream> allOf(std::vector<std::unique_ptr<Stream>> streams) {
  // Null here means that nothing narrows the search, unlike the null of holdingAll, which means
  // that nothing can match.
  if (streams.empty()) return nullptr;
  if (streams.size() == 1) return std::move(streams.front());
  return std::make_unique<Intersection>(std::move(streams));
}

// The stream of one posting list per key, all of them; null when a key has
// no postings (nothing can match).
std::unique_ptr<Stream> holdingAll(const vxTrigramPostings& postings,
                                   const std::vector<uint32_t>& keys) {
  std::vector<vxTrigramPostings::Cursor> cursors;
  for (uint32_t key : keys) {
    cursors.push_back(postings.cursor(key));
    // One empty list empties the whole intersection, so the remaining keys need no look.
    if (cursors.back().postings() == 0) return nullptr;
  }
  return std::make_unique<PostingIntersection>(std::move(cursors), postings.documents());
}

}  // namespace

// The entries whose name holds a short word, newest first, read off the
// names back to front. A word running over from one name into the next is
// a false candidate, which the exact check turns away.
class vxShareIndex::NameScan : public Stream {
 public:
  NameScan(const vxShareIndex& index, const char* word, size_t length)
      : index(index), scan(word, length), scanEnd(index.names.size()) {}
  uint32_t seek(uint32_t target) override {
    if (started && value >= target) return value;
    started = true;
    if (target >= index.count) return value = end;
    // Orders run against ids: with 100 entries, target 2 allows id 97 and older, so the scan may
    // begin at the end of that name.
    uint32_t newest = index.count - 1 - target;
    // The scan starts at the nearer of two ends: the start of the name found last, or the end of
    // the newest name still allowed when the target has jumped further on.
    uint64_t limit =
        std::min<uint64_t>(scanEnd, index.nameStart(newest) + index.nameLength(newest));
    const char* hit = scan.last(index.names.data(), limit);
    if (hit == nullptr) {
      scanEnd = 0;
      return value = end;
    }
    uint32_t id = index.entryAt(static_cast<uint64_t>(hit - index.names.data()));
    // Further hits inside this name would give the same order again, so the next scan ends where
    // the name begins.
    scanEnd = index.nameStart(id);
    return value = index.count - 1 - id;
  }
  uint64_t estimate() const override { return index.count; }

 private:
  const vxShareIndex& index;
  CaselessScan scan;
  uint64_t scanEnd;
  uint32_t value = 0;
  bool started = false;
};

// The ranks of the folders whose path holds a short word, read in rank
// order as far as a search goes.
class vxShareIndex::FoldersHolding : public Stream {
 public:
  FoldersHolding(const vxShareIndex& index, const char* word, size_t length)
      : index(index), scan(word, length) {}
  uint32_t seek(uint32_t target) override {
    if (started && value >= target) return value;
    started = true;
    uint32_t ranks = static_cast<uint32_t>(index.rankFolder.size());
    for (uint32_t rank = target; rank < ranks; rank++) {
      const Folder& folder = index.folders[index.rankFolder[rank]];
      // The whole path is scanned, so a word in a parent's name also marks its sub-folders. Their
      // ranges lie within the parent's, and BelowFolders merges them.
      if (scan.last(index.folderPaths.data() + folder.pathOffset, folder.pathLength) != nullptr)
        return value = rank;
    }
    return value = end;
  }
  uint64_t estimate() const override { return index.rankFolder.size(); }

 private:
  const vxShareIndex& index;
  CaselessScan scan;
  uint32_t value = 0;
  bool started = false;
};

// One search: the candidate stream that its words and kind allow, and the
// exact check of each candidate.
class vxShareIndex::Plan {
 public:
  // Returning early leaves candidates null, which run takes as "no entry can match". The index and
  // the query are held by reference and must outlive the plan.
  Plan(const vxShareIndex& index, const vxSearchQuery& query) : index(index), query(query) {
    std::vector<std::unique_ptr<Stream>> narrowing;
    // The kind joins the trigrams that must be in the entry's own name, so one intersection
    // settles them all.
    if (query.getType() != vxSearchQuery::anyKind) nameKeys.push_back(kindKey(query.getType()));
    for (int w = 0; w < query.getWordCount(); w++) {
      if (!narrowByWord(query.getWord(w), &narrowing)) return;
    }
    if (!nameKeys.empty()) {
      // Two words can share a trigram; without unique, the same list would be intersected with
      // itself.
      std::sort(nameKeys.begin(), nameKeys.end());
      nameKeys.erase(std::unique(nameKeys.begin(), nameKeys.end()), nameKeys.end());
      std::unique_ptr<Stream> inNames = holdingAll(index.entryPostings, nameKeys);
      if (inNames == nullptr) return;
      narrowing.push_back(std::move(inNames));
    }
    // A kind filter alone does not set narrowedByWords, so short words still get their scans
    // beside it.
    if (!narrowedByWords) narrowByShortWords(query, &narrowing);
    candidates = allOf(std::move(narrowing));
    if (candidates == nullptr) candidates = std::make_unique<EveryOrder>(index.count);
  }

  // Gives ids newest first. The limit counts matches, not candidates, so the walk ends as soon as
  // enough entries have passed the exact check.
  void run(int limit, std::vector<uint32_t>* found) {
    if (candidates == nullptr) return;
    for (uint32_t order = candidates->seek(0);
         order != end && found->size() < static_cast<size_t>(limit);
         order = order + 1 == end ? end : candidates->seek(order + 1)) {
      uint32_t id = index.count - 1 - order;
      if (matches(id)) found->push_back(id);
    }
  }

 private:
  // A word's pieces between "\" lie each within one name of the path, so
  // each piece of three or more letters must be in the entry's name or in
  // one of its folders' names. False when no entry can hold the word.
  bool narrowByWord(const char* word, std::vector<std::unique_ptr<Stream>>* narrowing) {
    // The word is compared with lower-cased names as it stands, so the query has to supply it in
    // lower case.
    size_t length = strlen(word);
    size_t pieceStart = 0;
    // The extra round at i == length closes the last piece. For "ab\music", the piece "ab" is too
    // short and is left to the exact check, while "music" gives the trigrams mus, usi and sic.
    for (size_t i = 0; i <= length; i++) {
      if (i < length && word[i] != '\\') continue;
      if (i - pieceStart >= 3) {
        narrowedByWords = true;
        std::vector<uint32_t> keys;
        vxTrigramPostings::addTrigrams(word + pieceStart, i - pieceStart, &keys);
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        // The trigrams must meet in one folder's name, since a piece holds no "\" and cannot run
        // across two names.
        std::unique_ptr<Stream> folderRanks = holdingAll(index.folderPostings, keys);
        // A cheap test that each trigram occurs in some entry's name, though perhaps in different
        // ones. It also ensures that holdingAll returns a stream, not null, for the Union below.
        bool inSomeName = std::all_of(keys.begin(), keys.end(), [this](uint32_t key) {
          return index.entryPostings.postings(key) > 0;
        });
        if (folderRanks == nullptr) {
          // Only names can hold it: its trigrams join those of the other
          // such words in one intersection.
          if (!inSomeName) return false;
          nameKeys.insert(nameKeys.end(), keys.begin(), keys.end());
        } else {
          // Here the piece may be in the entry's name or in a folder's, so its trigrams cannot
          // join nameKeys, which would demand them of the name. BelowFolders turns folder ranks
          // into search orders, the numbering that the other streams use.
          std::unique_ptr<Stream> inFolder = std::make_unique<BelowFolders>(
              std::move(folderRanks), index.rankFirst.data(), index.rankLast.data(), index.count);
          if (inSomeName)
            narrowing->push_back(std::make_unique<Union>(holdingAll(index.entryPostings, keys),
                                                         std::move(inFolder)));
          else
            narrowing->push_back(std::move(inFolder));
        }
      }
      pieceStart = i + 1;
    }
    return true;
  }

  // With no word long enough for the trigrams, each short word without a
  // "\\" (the first few) narrows by a scan of the names and of the folders'
  // paths.
  void narrowByShortWords(const vxSearchQuery& query,
                          std::vector<std::unique_ptr<Stream>>* narrowing) {
    // Words past this count are left to the exact check, so the cap affects the speed but not the
    // results.
    constexpr size_t mostScans = 3;
    std::vector<std::string> scanned;
    for (int w = 0; w < query.getWordCount() && scanned.size() < mostScans; w++) {
      std::string word = query.getWord(w);
      // CaselessScan needs at least one byte, and a word with "\" can span a folder and a name,
      // which neither scan would see. The words that remain have one or two bytes, since a longer
      // one would have set narrowedByWords.
      if (word.empty() || word.find('\\') != std::string::npos) continue;
      if (std::find(scanned.begin(), scanned.end(), word) != scanned.end()) continue;
      scanned.push_back(word);
      // The word lives for one round of the loop; CaselessScan copies its bytes, so the streams
      // may outlast it.
      narrowing->push_back(std::make_unique<Union>(
          std::make_unique<NameScan>(index, word.data(), word.size()),
          std::make_unique<BelowFolders>(
              std::make_unique<FoldersHolding>(index, word.data(), word.size()),
              index.rankFirst.data(), index.rankLast.data(), index.count)));
    }
  }

  // Candidates often share their folder: its lower-cased path is kept.
  bool matches(uint32_t id) {
    uint32_t parent = index.parents[id];
    // The empty path marks the first call: pathFolder starts as noFolder, which is also the parent
    // of a top-level entry, so comparing parents alone would not force the first build.
    if (parent != pathFolder || path.empty()) {
      index.pathInto(id, true, &path);
      pathFolder = parent;
      // Includes the "\" after the folder: "music\a.mp3" has 11 bytes and its name 5, so 6 are
      // kept for the next entry of the folder.
      folderLength = path.size() - index.nameLength(id);
    } else {
      path.resize(folderLength);
      const char* name = index.names.data() + index.nameStart(id);
      size_t nameLength = index.nameLength(id);
      path.append(name, nameLength);
      // The kept part is in lower case already, so only the new name is folded.
      lowerInPlace(&path[folderLength], nameLength);
    }
    return query.matchesEntry(index.kindOf(id), index.sizeOf(id), path.data(),
                              static_cast<int>(path.size()));
  }

  const vxShareIndex& index;
  const vxSearchQuery& query;
  std::unique_ptr<Stream> candidates;
  // Trigrams (and the kind) that the entry's own name must hold.
  std::vector<uint32_t> nameKeys;
  bool narrowedByWords = false;
  std::string path;
  uint32_t pathFolder = noFolder;
  size_t folderLength = 0;
};

vxShareIndex::vxShareIndex() = default;

vxShareIndex::~vxShareIndex() = default;

// Takes "path|size" for a file and a bare path for a folder. The last bar divides them, so a path
// may hold bars itself: "a|b.txt|12" is the file "a|b.txt" of 12 bytes.
bool vxShareIndex::addEntry(const char* entryText) {
  kovAssert(entryText != NULL);
  int length = static_cast<int>(strlen(entryText));
  const char* bar = strrchr(entryText, '|');
  if (bar == nullptr) return add(entryText, length, vxSearchQuery::folderKind, 0, nullptr, 0);
  int64_t size = sizeOfText(bar + 1);
  // The text is returned as given, also when its size reads otherwise.
  std::string canonical;
  appendDecimal(&canonical, size);
  // Keeps the given text only when it differs from the plain number: "007" is stored as 7 and as
  // text, "12" just as 12.
  const char* sizeText = canonical == bar + 1 ? nullptr : bar + 1;
  int pathLength = static_cast<int>(bar - entryText);
  // Kind 0 tells add to work out the kind from the name's extension.
  return add(entryText, pathLength, 0, size, sizeText, length - pathLength - 1);
}

bool vxShareIndex::addFolder(const char* path, int pathLength) {
  kovAssert(path != NULL && pathLength >= 0);
  return add(path, pathLength, vxSearchQuery::folderKind, 0, nullptr, 0);
}

bool vxShareIndex::addFile(const char* path, int pathLength, int64_t size) {
  kovAssert(path != NULL && pathLength >= 0 && size >= 0);
  return add(path, pathLength, 0, size, nullptr, 0);
}

bool vxShareIndex::addFile(const char* path, int pathLength, int64_t size,
                           const vxTigerTree::Hash& hash) {
  if (!addFile(path, pathLength, size)) return false;
  // The add has raised count, so the new id is count - 1. Ids are appended in rising order, which
  // the binary search of hashOfEntry needs.
  hashed.push_back({count - 1, hash});
  return true;
}

bool vxShareIndex::add(const char* path, int pathLength, int32_t kind, int64_t size,
                       const char* sizeText, int sizeTextLength) {
  kovAssert(!finished);
  size_t length = static_cast<size_t>(pathLength);
  uint64_t start = names.size();
  bool newBlock = count % nameBlock == 0;
  // Checked before anything is stored, so a refused entry leaves the index as it was. A new block
  // starts at its own base, so the 32-bit limit applies only within a block; the test of newBlock
  // also keeps back() off the empty vector at the first entry.
  if (count >= maxEntries || (!newBlock && start - nameBases.back() + length > UINT32_MAX)) {
    vxLog(vxLogLevel::warning, "The share index is full; entries are left out");
    return false;
  }
  const char* slash = lastByte(path, length, '\\');
  const char* name = slash != nullptr ? slash + 1 : path;
  size_t nameLength = static_cast<size_t>(path + length - name);
  parents.push_back(slash != nullptr ? folderOf(path, static_cast<uint32_t>(slash - path))
                                     : noFolder);
  // The base must be in place first, since the offset is measured from it.
  if (newBlock) nameBases.push_back(start);
  nameOffsets.push_back(static_cast<uint32_t>(start - nameBases.back()));
  names.insert(names.end(), name, name + nameLength);
  kindAndHigh.push_back(static_cast<uint8_t>(kind != 0 ? kind : kindOfName(name, nameLength)));
  // setSize writes into slots that exist, so both bytes and low half are pushed first, with the
  // upper bits of kindAndHigh still 0.
  sizeLow.push_back(0);
  setSize(count, size);
  if (sizeText != nullptr)
    sizeTexts.emplace_back(count, std::string(sizeText, static_cast<size_t>(sizeTextLength)));
  // Until this line count is the id of the entry being added; raising it earlier would file the
  // size and its text under the wrong id.
  count++;
  return true;
}

// Splits a size into 32 low bits and 4 high bits: 5 GiB (5368709120) gives high 1 and low
// 1073741824. Ids arrive in rising order, so bigSizes stays sorted for sizeOf.
void vxShareIndex::setSize(uint32_t id, int64_t size) {
  uint64_t high = static_cast<uint64_t>(size) >> 32;
  if (high >= bigSizeMark) {
    high = bigSizeMark;
    bigSizes.emplace_back(id, size);
  }
  sizeLow[id] = static_cast<uint32_t>(size);
  // The lower half keeps the kind, so kinds must stay below 16.
  kindAndHigh[id] = static_cast<uint8_t>((kindAndHigh[id] & 0x0F) | high << 4);
}

int64_t vxShareIndex::sizeOf(uint32_t id) const {
  uint64_t high = kindAndHigh[id] >> 4;
  if (high != bigSizeMark) return static_cast<int64_t>(high << 32 | sizeLow[id]);
  // INT64_MIN sorts before any size, so this finds the pair of this id. The mark was set along
  // with that pair, so it is there.
  auto found = std::lower_bound(bigSizes.begin(), bigSizes.end(), std::make_pair(id, INT64_MIN));
  return found->second;
}

bool vxShareIndex::isFile(uint32_t id) const { return kindOf(id) != vxSearchQuery::folderKind; }

uint64_t vxShareIndex::nameStart(uint32_t id) const {
  return nameBases[id / nameBlock] + nameOffsets[id];
}

uint32_t vxShareIndex::nameLength(uint32_t id) const {
  // Names follow one another without separators, so a name ends where the next begins, and the
  // last one at the end of the array.
  uint64_t next = id + 1 < count ? nameStart(id + 1) : names.size();
  return static_cast<uint32_t>(next - nameStart(id));
}

uint32_t vxShareIndex::findFolder(const char* path, uint32_t length, uint32_t hash) const {
  if (folderTable.empty()) return noFolder;
  // The table's size is a power of two, so the mask replaces a division. Slots hold the folder's
  // index plus 1, with 0 for empty, and at least half are empty, so the probing comes to an end.
  uint32_t mask = static_cast<uint32_t>(folderTable.size() - 1);
  for (uint32_t slot = hash & mask; folderTable[slot] != 0; slot = (slot + 1) & mask) {
    uint32_t i = folderTable[slot] - 1;
    const Folder& folder = folders[i];
    if (folder.pathLength == length &&
        memcmp(folderPaths.data() + folder.pathOffset, path, length) == 0)
      return i;
  }
  return noFolder;
}

void vxShareIndex::growFolderTable() {
  // Starting at 1024 and doubling keeps the size a power of two, as the masks require.
  size_t size = folderTable.empty() ? 1024 : folderTable.size() * 2;
  folderTable.assign(size, 0);
  uint32_t mask = static_cast<uint32_t>(size - 1);
  // Folders are hashed anew because their hashes are not kept. The folder that caused the growth
  // is in the list already, so folderOf need not insert it.
  for (size_t i = 0; i < folders.size(); i++) {
    const Folder& folder = folders[i];
    uint32_t slot = hashPath(folderPaths.data() + folder.pathOffset, folder.pathLength) & mask;
    while (folderTable[slot] != 0) slot = (slot + 1) & mask;
    folderTable[slot] = static_cast<uint32_t>(i + 1);
  }
}

// Walk order makes the folder of an entry the one met last, almost always.
uint32_t vxShareIndex::folderOf(const char* path, uint32_t length) {
  if (lastFolder != noFolder) {
    const Folder& last = folders[lastFolder];
    if (last.pathLength == length &&
        memcmp(folderPaths.data() + last.pathOffset, path, length) == 0)
      return lastFolder;
  }
  uint32_t found = findFolder(path, length, hashPath(path, length));
  if (found == noFolder) {
    const char* slash = lastByte(path, length, '\\');
    // The parent is stored before its child and gets the lower index, which computeFolderRanges
    // relies on. For "A\B\C" this stores "A", "A\B" and "A\B\C", whose own names start at 0, 2 and
    // 4.
    uint32_t parent =
        slash != nullptr ? folderOf(path, static_cast<uint32_t>(slash - path)) : noFolder;
    uint32_t nameStart = slash != nullptr ? static_cast<uint32_t>(slash - path + 1) : 0;
    // The range starts out empty, with first above last, so that min and max can take in the first
    // entry without a special case.
    folders.push_back(Folder{folderPaths.size(), length, nameStart, parent, UINT32_MAX, 0});
    folderPaths.insert(folderPaths.end(), path, path + length);
    found = static_cast<uint32_t>(folders.size() - 1);
    if (folders.size() * 2 > folderTable.size()) {
      growFolderTable();
    } else {
      uint32_t mask = static_cast<uint32_t>(folderTable.size() - 1);
      uint32_t slot = hashPath(path, length) & mask;
      while (folderTable[slot] != 0) slot = (slot + 1) & mask;
      folderTable[slot] = found + 1;
    }
  }
  // The recursion for the parent has set lastFolder to the parent, so it is set again here.
  lastFolder = found;
  return found;
}

void vxShareIndex::pathInto(uint32_t id, bool lower, std::string* out) const {
  out->clear();
  uint32_t parent = parents[id];
  if (parent != noFolder) {
    const Folder& folder = folders[parent];
    out->append(folderPaths.data() + folder.pathOffset, folder.pathLength);
    out->push_back('\\');
  }
  out->append(names.data() + nameStart(id), nameLength(id));
  if (lower) lowerInPlace(out->data(), out->size());
}

void vxShareIndex::entryTextInto(uint32_t id, std::string* out) const {
  pathInto(id, false, out);
  if (!isFile(id)) return;
  out->push_back('|');
  auto given = std::lower_bound(sizeTexts.begin(), sizeTexts.end(), id,
                                [](const std::pair<uint32_t, std::string>& entry, uint32_t wanted) {
                                  return entry.first < wanted;
                                });
  if (given != sizeTexts.end() && given->first == id)
    out->append(given->second);
  else
    appendDecimal(out, sizeOf(id));
}

void vxShareIndex::finish() {
  kovAssert(!finished);
  // Set before the tables are built, so other threads may use the index only once finish has
  // returned.
  finished = true;
  parents.shrink_to_fit();
  nameOffsets.shrink_to_fit();
  nameBases.shrink_to_fit();
  names.shrink_to_fit();
  sizeLow.shrink_to_fit();
  kindAndHigh.shrink_to_fit();
  bigSizes.shrink_to_fit();
  sizeTexts.shrink_to_fit();
  folders.shrink_to_fit();
  folderPaths.shrink_to_fit();
  hashed.shrink_to_fit();
  // Must come before the second thread starts: it changes folders, which both threads may then
  // only read, and the posting lists need the ranges.
  computeFolderRanges();
  // The lookup tables read only what the posting lists read too, and write
  // their own members: a second thread builds them meanwhile, when one can
  // be had.
  pthread_t tables;
  auto buildTables = [](void* index) -> void* {
    static_cast<vxShareIndex*>(index)->buildPathTable();
    static_cast<vxShareIndex*>(index)->buildHashTable();
    return nullptr;
  };
  int error = pthread_create(&tables, nullptr, buildTables, this);
  if (error != 0)
    vxLog(vxLogLevel::error, "Building the share index on one thread: %s", strerror(error));
  buildPostings();
  // Without a second thread the tables are built here, after the postings, and the join is skipped
  // because there is no thread to wait for.
  if (error != 0) {
    buildTables(this);
    return;
  }
  error = pthread_join(tables, nullptr);
  kovAssert(error == 0);
}

// The offset must lie within names. With bases 0 and 5000, offset 5003 falls in block 1, so
// entries 256 to 511 are searched for relative offset 3.
uint32_t vxShareIndex::entryAt(uint64_t offset) const {
  size_t block = static_cast<size_t>(std::upper_bound(nameBases.begin(), nameBases.end(), offset) -
                                     nameBases.begin()) -
                 1;
  uint32_t first = static_cast<uint32_t>(block) * nameBlock;
  uint32_t last = std::min(count, first + nameBlock);
  uint32_t relative = static_cast<uint32_t>(offset - nameBases[block]);
  // An empty name shares its offset with the one after it. Stepping back from the first greater
  // offset gives the last of such a group, the one that holds the byte.
  auto after = std::upper_bound(nameOffsets.begin() + first, nameOffsets.begin() + last, relative);
  return static_cast<uint32_t>(after - nameOffsets.begin()) - 1;
}

// Parents come before their sub-folders, so one pass from the last folder
// carries each range up to the top.
void vxShareIndex::computeFolderRanges() {
  // First each folder takes the ids directly in it. With entry 4 in "A\B" and entry 7 in "A\B\C",
  // these ranges are 4..4 and 7..7; the second pass widens "A\B" to 4..7 and then gives "A" the
  // same. A range can span entries from elsewhere if they were added in between; the exact check
  // turns those away.
  for (uint32_t id = 0; id < count; id++) {
    uint32_t parent = parents[id];
    if (parent == noFolder) continue;
    Folder& folder = folders[parent];
    folder.first = std::min(folder.first, id);
    folder.last = std::max(folder.last, id);
  }
  for (size_t i = folders.size(); i-- > 0;) {
    const Folder& folder = folders[i];
    // An empty range has nothing to pass on; its last of 0 is no real id.
    if (folder.parent == noFolder || folder.first > folder.last) continue;
    Folder& parent = folders[folder.parent];
    parent.first = std::min(parent.first, folder.first);
    parent.last = std::max(parent.last, folder.last);
  }
}

void vxShareIndex::buildPostings() {
  std::string lower;
  auto addNameKeys = [&lower](const char* name, size_t length, std::vector<uint32_t>* keys) {
    lower.assign(name, length);
    lowerInPlace(lower.data(), length);
    vxTrigramPostings::addTrigrams(lower.data(), length, keys);
  };
  // The lists number entries by search order, not by id, so reading them forwards gives the newest
  // first.
  entryPostings.build(count, [&](uint32_t order, std::vector<uint32_t>* keys) {
    uint32_t id = count - 1 - order;
    addNameKeys(names.data() + nameStart(id), nameLength(id), keys);
    keys->push_back(kindKey(kindOf(id)));
  });

  // Folders with entries below them, the one with the newest entry first.
  for (uint32_t i = 0; i < folders.size(); i++)
    if (folders[i].first <= folders[i].last) rankFolder.push_back(i);
  // The highest last id becomes the lowest first order, so rankFirst rises with the rank, as
  // BelowFolders needs.
  std::sort(rankFolder.begin(), rankFolder.end(),
            [this](uint32_t a, uint32_t b) { return folders[a].last > folders[b].last; });
  rankFolder.shrink_to_fit();
  rankFirst.resize(rankFolder.size());
  rankLast.resize(rankFolder.size());
  for (size_t rank = 0; rank < rankFolder.size(); rank++) {
    const Folder& folder = folders[rankFolder[rank]];
    // Turning ids into orders swaps the ends: with 10 entries, ids 2..4 become orders 5..7.
    rankFirst[rank] = count - 1 - folder.last;
    rankLast[rank] = count - 1 - folder.first;
  }
  folderPostings.build(static_cast<uint32_t>(rankFolder.size()),
                       [&](uint32_t rank, std::vector<uint32_t>* keys) {
                         const Folder& folder = folders[rankFolder[rank]];
                         // Only the folder's own name is indexed. A word in a parent's name is
                         // found at the parent's rank, whose range covers the sub-folders.
                         addNameKeys(folderPaths.data() + folder.pathOffset + folder.nameStart,
                                     folder.pathLength - folder.nameStart, keys);
                       });
}

// The same name in two folders gets two keys. The multiplication carries the parent's low bits
// upwards, since the slot is taken from the key's top bits. Top-level files use noFolder as their
// parent.
uint64_t vxShareIndex::fileKey(uint32_t parent, const char* name, uint32_t length) const {
  return (static_cast<uint64_t>(hashPath(name, length)) << 32 | parent) * 0x9E3779B97F4A7C15ull;
}

void vxShareIndex::buildPathTable() {
  uint64_t files = 0;
  for (uint32_t id = 0; id < count; id++)
    if (isFile(id)) files++;
  // About four slots for three files.
  uint64_t slots = files + files / 3 + 16;
  // The added 16 leaves empty slots however few files there are: 300 files get 416 slots, 2 files
  // get 18. Probing stops at a 0, so at least one must remain.
  pathTable.assign(slots, 0);
  // Newest first: of two files listed under one path, a lookup finds the
  // one a search would meet first.
  for (uint32_t id = count; id-- > 0;) {
    if (!isFile(id)) continue;
    uint64_t key = fileKey(parents[id], names.data() + nameStart(id), nameLength(id));
    // The high half of the 128-bit product scales the key to 0..slots - 1, so a key of 2^63 lands
    // in the middle. Thus the table may have any size, and fileEntry must compute its slot in the
    // same way.
    uint64_t slot = static_cast<uint64_t>((static_cast<unsigned __int128>(key) * slots) >> 64);
    while (pathTable[slot] != 0) slot = slot + 1 == slots ? 0 : slot + 1;
    pathTable[slot] = id + 1;
  }
}

int64_t vxShareIndex::fileEntry(const char* virtualPath) const {
  if (!finished || pathTable.empty()) return -1;
  size_t length = strlen(virtualPath);
  const char* slash = lastByte(virtualPath, length, '\\');
  uint32_t parent = noFolder;
  if (slash != nullptr) {
    uint32_t folderLength = static_cast<uint32_t>(slash - virtualPath);
    parent = findFolder(virtualPath, folderLength, hashPath(virtualPath, folderLength));
    // A folder that was never stored holds no files, so the table need not be probed.
    if (parent == noFolder) return -1;
  }
  const char* name = slash != nullptr ? slash + 1 : virtualPath;
  uint32_t nameLengthWanted = static_cast<uint32_t>(virtualPath + length - name);
  uint64_t slots = pathTable.size();
  uint64_t key = fileKey(parent, name, nameLengthWanted);
  for (uint64_t slot = static_cast<uint64_t>((static_cast<unsigned __int128>(key) * slots) >> 64);
       pathTable[slot] != 0; slot = slot + 1 == slots ? 0 : slot + 1) {
    uint32_t id = pathTable[slot] - 1;
    // The parent is compared by its index, as each folder path is stored once; the name is
    // compared byte for byte, so case matters.
    if (parents[id] == parent && nameLength(id) == nameLengthWanted &&
        memcmp(names.data() + nameStart(id), name, nameLengthWanted) == 0)
      return id;
  }
  return -1;
}

// The size is written only when a file is found. Folders are not in the table, so a folder's path
// gives false.
bool vxShareIndex::findFile(const char* virtualPath, int64_t* size) const {
  kovAssert(virtualPath != NULL && size != NULL);
  int64_t id = fileEntry(virtualPath);
  if (id < 0) return false;
  *size = sizeOf(static_cast<uint32_t>(id));
  return true;
}

namespace {

// Tiger output is uniform: its first bytes order the hashes well enough.
uint64_t hashPrefix(const vxTigerTree::Hash& hash) {
  uint64_t prefix;
  // memcpy reads the bytes whatever their alignment. The number depends on the machine's byte
  // order, which does not matter because it is compared only with others made here.
  memcpy(&prefix, hash.data(), sizeof prefix);
  return prefix;
}

}  // namespace

// Positions of the hashed files by their hash's prefix, and in the order
// added where prefixes are equal (so files of one hash keep that order).
void vxShareIndex::buildHashTable() {
  // The prefixes are taken once and sorted along with the positions; the position, as the second
  // member of the pair, settles ties.
  std::vector<std::pair<uint64_t, uint32_t>> keyed(hashed.size());
  for (size_t i = 0; i < hashed.size(); i++)
    keyed[i] = {hashPrefix(hashed[i].hash), static_cast<uint32_t>(i)};
  std::sort(keyed.begin(), keyed.end());
  byHash.resize(keyed.size());
  for (size_t i = 0; i < keyed.size(); i++) byHash[i] = keyed[i].second;
}

int vxShareIndex::searchHash(const vxTigerTree::Hash& hash, int limit,
                             kovLinkedList* results) const {
  kovAssert(results != NULL && limit >= 0);
  if (!finished) return 0;
  uint64_t prefix = hashPrefix(hash);
  auto found = std::lower_bound(byHash.begin(), byHash.end(), prefix,
                                [this](uint32_t position, uint64_t wanted) {
                                  return hashPrefix(hashed[position].hash) < wanted;
                                });
  int n = 0;
  std::string text;
  for (; found != byHash.end() && hashPrefix(hashed[*found].hash) == prefix && n < limit; ++found) {
    // Equal prefixes do not prove equal hashes, so the whole hash is compared; a mismatch does not
    // count towards the limit.
    if (hashed[*found].hash != hash) continue;
    entryTextInto(hashed[*found].id, &text);
    results->addFirst(copyRange(text.data(), static_cast<int>(text.size())));
    n++;
  }
  return n;
}

// Null for a folder or for a file added without a hash. The pointer leads into hashed, so adding
// another hashed file or calling finish can invalidate it.
const vxTigerTree::Hash* vxShareIndex::hashOfEntry(uint32_t id) const {
  auto found =
      std::lower_bound(hashed.begin(), hashed.end(), id,
                       [](const HashedFile& file, uint32_t wanted) { return file.id < wanted; });
  if (found == hashed.end() || found->id != id) return nullptr;
  return &found->hash;
}

const vxTigerTree::Hash* vxShareIndex::hashOfFile(const char* virtualPath) const {
  kovAssert(virtualPath != NULL);
  int64_t id = fileEntry(virtualPath);
  // Null stands both for a path that is not a file here and for a file without a hash.
  return id < 0 ? nullptr : hashOfEntry(static_cast<uint32_t>(id));
}

int vxShareIndex::search(const vxSearchQuery* query, int limit, kovLinkedList* results) const {
  kovAssert(query != NULL && results != NULL && limit >= 0);
  // A hash search gets 0 here; searchHash answers those.
  if (!finished || count == 0 || limit == 0 || query->isHashSearch()) return 0;
  Plan plan(*this, *query);
  std::vector<uint32_t> found;
  plan.run(limit, &found);
  std::string text;
  for (uint32_t id : found) {
    // One string is reused for building the texts, so each result is given its own copy of the
    // bytes.
    entryTextInto(id, &text);
    results->addFirst(copyRange(text.data(), static_cast<int>(text.size())));
  }
  return static_cast<int>(found.size());
}

size_t vxShareIndex::bytesUsed() const {
  size_t bytes = sizeof *this;
  bytes +=
      (parents.capacity() + nameOffsets.capacity() + sizeLow.capacity() + folderTable.capacity() +
       rankFirst.capacity() + rankLast.capacity() + pathTable.capacity() + byHash.capacity()) *
      sizeof(uint32_t);
  bytes += nameBases.capacity() * sizeof(uint64_t) + names.capacity() + kindAndHigh.capacity();
  bytes += bigSizes.capacity() * sizeof(bigSizes[0]);
  bytes += sizeTexts.capacity() * sizeof(sizeTexts[0]);
  // In libstdc++ a string of up to 15 characters lies inside the string object, which the line
  // above has counted; a longer one has a heap block of its capacity plus a terminator.
  for (const auto& given : sizeTexts)
    if (given.second.capacity() > 15) bytes += given.second.capacity() + 1;
  bytes += folders.capacity() * sizeof(Folder) + folderPaths.capacity();
  bytes += hashed.capacity() * sizeof(HashedFile);
  return bytes + entryPostings.bytesUsed() + folderPostings.bytesUsed();
}
