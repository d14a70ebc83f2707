#include "vxShareIndex.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kovAlloc.h"
#include "kovLinkedList.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "vxSearchQuery.h"

namespace {

// Arenas are single allocator blocks, and offsets are 32-bit.
constexpr int64_t arenaLimit = INT_MAX - 1;
constexpr int64_t firstArenaSize = 64 * 1024;
constexpr int firstRecordCount = 1024;
// Decimal digits of the largest size, and a "|".
constexpr int sizeTextRoom = 21;

void lowerInto(char* out, const char* in, int length) {
  for (int i = 0; i < length; i++) {
    char c = in[i];
    out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }
}

int32_t kindOfFile(const char* lower, int length) {
  const char* dot = static_cast<const char*>(memrchr(lower, '.', static_cast<size_t>(length)));
  if (dot == nullptr) return vxSearchQuery::anyKind;
  int32_t kind =
      vxSearchQuery::kindForExtension(dot + 1, static_cast<int>(lower + length - dot - 1));
  return kind == 0 ? static_cast<int32_t>(vxSearchQuery::anyKind) : kind;
}

// Digits only, else 0 (as the entry text of a SharedFile reads).
int64_t sizeOf(const char* text) {
  if (!isAllDigits(text)) return 0;
  int64_t size = parseInt64(text, 10);
  return size < 0 ? 0 : size;
}

// Substring search over the arena. The vector forms test 32 (or 16)
// starting positions at once for the needle's first and last byte and
// compare the rest only where both agree: a few times faster than memmem
// over lower-cased names, where a search that matches nothing reads the
// whole arena.
#if defined(__x86_64__)
__attribute__((target("avx2"))) const char* findAVX2(const char* haystack, size_t length,
                                                     const char* needle, size_t needleLength) {
  const __m256i first = _mm256_set1_epi8(needle[0]);
  const __m256i last = _mm256_set1_epi8(needle[needleLength - 1]);
  size_t i = 0;
  for (; i + needleLength - 1 + 32 <= length; i += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(haystack + i));
    __m256i b =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(haystack + i + needleLength - 1));
    uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
    while (mask != 0) {
      int bit = __builtin_ctz(mask);
      if (memcmp(haystack + i + bit + 1, needle + 1, needleLength - 2) == 0)
        return haystack + i + bit;
      mask &= mask - 1;
    }
  }
  return static_cast<const char*>(memmem(haystack + i, length - i, needle, needleLength));
}

const char* findSSE2(const char* haystack, size_t length, const char* needle, size_t needleLength) {
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[needleLength - 1]);
  size_t i = 0;
  for (; i + needleLength - 1 + 16 <= length; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(haystack + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(haystack + i + needleLength - 1));
    uint32_t mask = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      int bit = __builtin_ctz(mask);
      if (memcmp(haystack + i + bit + 1, needle + 1, needleLength - 2) == 0)
        return haystack + i + bit;
      mask &= mask - 1;
    }
  }
  return static_cast<const char*>(memmem(haystack + i, length - i, needle, needleLength));
}

bool hasAVX2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}
#endif

const char* findBytes(const char* haystack, size_t length, const char* needle,
                      size_t needleLength) {
  if (needleLength == 1) return static_cast<const char*>(memchr(haystack, needle[0], length));
#if defined(__x86_64__)
  if (needleLength > length) return nullptr;
  return hasAVX2() ? findAVX2(haystack, length, needle, needleLength)
                   : findSSE2(haystack, length, needle, needleLength);
#else
  return static_cast<const char*>(memmem(haystack, length, needle, needleLength));
#endif
}

}  // namespace

vxShareIndex::vxShareIndex() = default;

vxShareIndex::~vxShareIndex() {
  if (records) kovFree(records);
  if (entryArena) kovFree(entryArena);
  if (lowerArena) kovFree(lowerArena);
  if (pathTable) kovFree(pathTable);
}

bool vxShareIndex::reserve(char** arena, int64_t* arenaCapacity, int64_t used, int64_t more) {
  if (used + more <= *arenaCapacity) return true;
  if (used + more > arenaLimit) {
    printf("The share index is full; entries are left out\n");
    return false;
  }
  int64_t grown = *arenaCapacity == 0 ? firstArenaSize : *arenaCapacity * 2;
  while (grown < used + more) grown *= 2;
  if (grown > arenaLimit) grown = arenaLimit;
  *arena = static_cast<char*>(
      *arena ? kovRealloc(*arena, static_cast<int>(*arenaCapacity), static_cast<int>(grown))
             : kovAlloc(static_cast<int>(grown)));
  *arenaCapacity = grown;
  return true;
}

bool vxShareIndex::add(const char* entry, int entryLength, int pathLength, int32_t kind,
                       int64_t size) {
  kovAssert(!finished);
  if (!reserve(&entryArena, &entryCapacity, entryUsed, entryLength + 1)) return false;
  if (!reserve(&lowerArena, &lowerCapacity, lowerUsed, pathLength + 1)) return false;
  if (count == capacity) {
    if (capacity >= INT_MAX / 2 / static_cast<int>(sizeof(Record))) {
      printf("The share index is full; entries are left out\n");
      return false;
    }
    int grown = capacity == 0 ? firstRecordCount : capacity * 2;
    int oldBytes = capacity * static_cast<int>(sizeof(Record));
    int newBytes = grown * static_cast<int>(sizeof(Record));
    records = static_cast<Record*>(records ? kovRealloc(records, oldBytes, newBytes)
                                           : kovAlloc(newBytes));
    capacity = grown;
  }
  Record& record = records[count];
  record.entryOffset = static_cast<uint32_t>(entryUsed);
  record.lowerOffset = static_cast<uint32_t>(lowerUsed);
  record.order = static_cast<uint32_t>(count);
  record.size = size;
  if (entry != nullptr) memcpy(entryArena + entryUsed, entry, static_cast<size_t>(entryLength));
  entryArena[entryUsed + entryLength] = '\0';
  lowerInto(lowerArena + lowerUsed, entryArena + entryUsed, pathLength);
  lowerArena[lowerUsed + pathLength] = '\0';
  record.kind = kind != 0 ? kind : kindOfFile(lowerArena + lowerUsed, pathLength);
  entryUsed += entryLength + 1;
  lowerUsed += pathLength + 1;
  count++;
  return true;
}

bool vxShareIndex::addEntry(const char* entryText) {
  kovAssert(entryText != NULL);
  int length = static_cast<int>(strlen(entryText));
  const char* bar = strrchr(entryText, '|');
  if (bar == nullptr) return add(entryText, length, length, vxSearchQuery::folderKind, 0);
  return add(entryText, length, static_cast<int>(bar - entryText), 0, sizeOf(bar + 1));
}

bool vxShareIndex::addFolder(const char* path, int pathLength) {
  kovAssert(path != NULL && pathLength >= 0);
  return add(path, pathLength, pathLength, vxSearchQuery::folderKind, 0);
}

bool vxShareIndex::addFile(const char* path, int pathLength, int64_t size) {
  kovAssert(path != NULL && pathLength >= 0 && size >= 0);
  // The entry text is written in place: the path, "|" and the size.
  if (!reserve(&entryArena, &entryCapacity, entryUsed, pathLength + sizeTextRoom + 1)) return false;
  char* out = entryArena + entryUsed;
  memcpy(out, path, static_cast<size_t>(pathLength));
  int length = pathLength;
  out[length++] = '|';
  char digits[sizeTextRoom];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size > 0);
  int64_t listed = 0;
  while (n > 0) {
    char d = digits[--n];
    out[length++] = d;
    listed = listed * 10 + (d - '0');
  }
  return add(nullptr, length, pathLength, 0, listed);
}

bool vxShareIndex::addFile(const char* path, int pathLength, int64_t size,
                           const vxTigerTree::Hash& hash) {
  uint32_t offset = static_cast<uint32_t>(entryUsed);
  if (!addFile(path, pathLength, size)) return false;
  hashed.push_back({offset, hash});
  return true;
}

// Records end up grouped by kind, each group in search order (newest entry
// first), with the lower-cased paths of a group contiguous in the arena.
void vxShareIndex::finish() {
  kovAssert(!finished);
  finished = true;
  int first[10] = {};
  for (int i = 0; i < count; i++) first[records[i].kind + 1]++;
  for (int k = 1; k <= 9; k++) first[k] += first[k - 1];
  for (int k = 1; k <= 8; k++) segments[k] = Segment{first[k], first[k + 1]};

  Record* grouped = nullptr;
  char* lower = nullptr;
  if (count > 0) {
    grouped = static_cast<Record*>(kovAlloc(count * static_cast<int>(sizeof(Record))));
    lower = static_cast<char*>(kovAlloc(static_cast<int>(lowerUsed)));
  }
  int next[9];
  for (int k = 1; k <= 8; k++) next[k] = segments[k].first;
  // Lower texts keep their lengths, so each group's texts can be placed by
  // first summing them.
  int64_t groupStart[10] = {};
  for (int i = 0; i < count; i++) groupStart[records[i].kind + 1] += recordLowerLength(i) + 1;
  for (int k = 1; k <= 9; k++) groupStart[k] += groupStart[k - 1];
  int64_t place[9];
  for (int k = 1; k <= 8; k++) place[k] = groupStart[k];
  for (int i = count - 1; i >= 0; i--) {
    Record record = records[i];
    int length = recordLowerLength(i);
    int k = record.kind;
    memcpy(lower + place[k], lowerArena + record.lowerOffset, static_cast<size_t>(length + 1));
    record.lowerOffset = static_cast<uint32_t>(place[k]);
    record.order = static_cast<uint32_t>(count - 1 - i);
    place[k] += length + 1;
    grouped[next[k]++] = record;
  }
  if (records) kovFree(records);
  if (lowerArena) kovFree(lowerArena);
  records = grouped;
  capacity = count;
  lowerArena = lower;
  lowerCapacity = lowerUsed;
  if (entryArena && entryUsed < entryCapacity) {
    entryArena = static_cast<char*>(
        kovRealloc(entryArena, static_cast<int>(entryCapacity), static_cast<int>(entryUsed)));
    entryCapacity = entryUsed;
  }
  buildPathTable();
  buildHashTable();
}

// Lower texts lie in record order, each followed by a NUL.
int vxShareIndex::recordLowerLength(int i) const {
  uint32_t end = i + 1 < count ? records[i + 1].lowerOffset : static_cast<uint32_t>(lowerUsed);
  return static_cast<int>(end - records[i].lowerOffset) - 1;
}

uint32_t vxShareIndex::hashPath(const char* path, int length) {
  uint32_t hash = 2166136261u;
  for (int i = 0; i < length; i++) {
    hash ^= static_cast<unsigned char>(path[i]);
    hash *= 16777619u;
  }
  return hash;
}

void vxShareIndex::buildPathTable() {
  int files = 0;
  for (int i = 0; i < count; i++)
    if (records[i].kind != vxSearchQuery::folderKind) files++;
  uint32_t size = 16;
  while (size < static_cast<uint32_t>(files) * 2) size *= 2;
  pathTableSize = size;
  pathTable = static_cast<uint32_t*>(kovAlloc(static_cast<int>(size * sizeof(uint32_t))));
  memset(pathTable, 0, size * sizeof(uint32_t));
  for (int i = 0; i < count; i++) {
    if (records[i].kind == vxSearchQuery::folderKind) continue;
    uint32_t slot =
        hashPath(entryArena + records[i].entryOffset, recordLowerLength(i)) & (size - 1);
    while (pathTable[slot] != 0) slot = (slot + 1) & (size - 1);
    pathTable[slot] = static_cast<uint32_t>(i) + 1;
  }
}

int vxShareIndex::fileRecord(const char* virtualPath) const {
  if (!finished || pathTable == nullptr) return -1;
  int length = static_cast<int>(strlen(virtualPath));
  uint32_t slot = hashPath(virtualPath, length) & (pathTableSize - 1);
  for (; pathTable[slot] != 0; slot = (slot + 1) & (pathTableSize - 1)) {
    int i = static_cast<int>(pathTable[slot]) - 1;
    if (recordLowerLength(i) != length) continue;
    if (memcmp(entryArena + records[i].entryOffset, virtualPath, static_cast<size_t>(length)) != 0)
      continue;
    return i;
  }
  return -1;
}

bool vxShareIndex::findFile(const char* virtualPath, int64_t* size) const {
  kovAssert(virtualPath != NULL && size != NULL);
  int i = fileRecord(virtualPath);
  if (i < 0) return false;
  *size = records[i].size;
  return true;
}

namespace {

uint32_t slotOfHash(const vxTigerTree::Hash& hash, size_t tableSize) {
  uint32_t word;
  memcpy(&word, hash.data(), sizeof word);
  return word & static_cast<uint32_t>(tableSize - 1);
}

}  // namespace

// Tiger output is uniform, so its first bytes serve as the table's hash.
void vxShareIndex::buildHashTable() {
  if (hashed.empty()) return;
  hashed.shrink_to_fit();
  size_t size = 16;
  while (size < hashed.size() * 2) size *= 2;
  hashTable.assign(size, 0);
  for (size_t i = 0; i < hashed.size(); i++) {
    uint32_t slot = slotOfHash(hashed[i].hash, size);
    while (hashTable[slot] != 0) slot = (slot + 1) & static_cast<uint32_t>(size - 1);
    hashTable[slot] = static_cast<uint32_t>(i) + 1;
  }
}

int vxShareIndex::searchHash(const vxTigerTree::Hash& hash, int limit,
                             kovLinkedList* results) const {
  kovAssert(results != NULL && limit >= 0);
  if (!finished || hashTable.empty()) return 0;
  int n = 0;
  uint32_t mask = static_cast<uint32_t>(hashTable.size() - 1);
  for (uint32_t slot = slotOfHash(hash, hashTable.size()); hashTable[slot] != 0 && n < limit;
       slot = (slot + 1) & mask) {
    const HashedFile& file = hashed[hashTable[slot] - 1];
    if (file.hash != hash) continue;
    results->addFirst(copyString(entryArena + file.entryOffset));
    n++;
  }
  return n;
}

const vxTigerTree::Hash* vxShareIndex::hashOfFile(const char* virtualPath) const {
  kovAssert(virtualPath != NULL);
  int i = fileRecord(virtualPath);
  if (i < 0 || hashed.empty()) return nullptr;
  uint32_t offset = records[i].entryOffset;
  auto found = std::lower_bound(
      hashed.begin(), hashed.end(), offset,
      [](const HashedFile& file, uint32_t wanted) { return file.entryOffset < wanted; });
  if (found == hashed.end() || found->entryOffset != offset) return nullptr;
  return &found->hash;
}

int vxShareIndex::recordAt(const Segment& segment, uint32_t lowerOffset) const {
  int low = segment.first;
  int high = segment.end - 1;
  while (low < high) {
    int middle = low + (high - low + 1) / 2;
    if (records[middle].lowerOffset <= lowerOffset)
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

int vxShareIndex::searchSegment(const vxSearchQuery* query, const Segment& segment, int limit,
                                int* found) const {
  int n = 0;
  if (segment.first >= segment.end) return 0;
  const char* begin = lowerArena + records[segment.first].lowerOffset;
  int last = segment.end - 1;
  const char* end = lowerArena + records[last].lowerOffset + recordLowerLength(last) + 1;
  // Every match holds every word. A word missing from the whole group ends
  // the search at once; otherwise the word whose first occurrence comes
  // last (likely the rarest) drives the scan, from that occurrence on.
  const char* driver = nullptr;
  int driverLength = 0;
  const char* start = begin;
  for (int w = 0; w < query->getWordCount(); w++) {
    const char* word = query->getWord(w);
    int length = static_cast<int>(strlen(word));
    if (length == 0) continue;
    const char* hit =
        findBytes(begin, static_cast<size_t>(end - begin), word, static_cast<size_t>(length));
    if (hit == nullptr) return 0;
    if (driver == nullptr || hit > start) {
      driver = word;
      driverLength = length;
      start = hit;
    }
  }
  if (driver == nullptr) {
    for (int i = segment.first; i < segment.end && n < limit; i++) {
      const Record& r = records[i];
      if (query->matchesEntry(r.kind, r.size, lowerArena + r.lowerOffset, recordLowerLength(i)))
        found[n++] = i;
    }
    return n;
  }
  const char* cursor =
      lowerArena +
      records[recordAt(segment, static_cast<uint32_t>(start - lowerArena))].lowerOffset;
  while (n < limit && cursor < end) {
    const char* hit = findBytes(cursor, static_cast<size_t>(end - cursor), driver,
                                static_cast<size_t>(driverLength));
    if (hit == nullptr) break;
    int i = recordAt(segment, static_cast<uint32_t>(hit - lowerArena));
    const Record& r = records[i];
    int length = recordLowerLength(i);
    if (query->matchesEntry(r.kind, r.size, lowerArena + r.lowerOffset, length)) found[n++] = i;
    cursor = lowerArena + r.lowerOffset + length + 1;
  }
  return n;
}

int vxShareIndex::search(const vxSearchQuery* query, int limit, kovLinkedList* results) const {
  kovAssert(query != NULL && results != NULL && limit >= 0);
  if (!finished || count == 0 || limit == 0) return 0;
  int type = query->getType();
  int groups = type == vxSearchQuery::anyKind ? 8 : 1;
  kovOwned<int> foundBlock(
      static_cast<int*>(kovAlloc(groups * limit * static_cast<int>(sizeof(int)))));
  int* found = foundBlock.get();
  int n = 0;
  if (groups == 1) {
    n = searchSegment(query, segments[type], limit, found);
  } else {
    for (int k = 1; k <= 8; k++) n += searchSegment(query, segments[k], limit, found + n);
    // Each group gave its first matches in search order; the first `limit`
    // of their union in that order are the answer.
    for (int i = 1; i < n; i++) {
      int moving = found[i];
      int j = i;
      for (; j > 0 && records[found[j - 1]].order > records[moving].order; j--)
        found[j] = found[j - 1];
      found[j] = moving;
    }
    if (n > limit) n = limit;
  }
  for (int i = 0; i < n; i++)
    results->addFirst(copyString(entryArena + records[found[i]].entryOffset));
  return n;
}

size_t vxShareIndex::bytesUsed() const {
  return static_cast<size_t>(capacity) * sizeof(Record) + static_cast<size_t>(entryCapacity) +
         static_cast<size_t>(lowerCapacity) + static_cast<size_t>(pathTableSize) * sizeof(uint32_t) +
         hashed.capacity() * sizeof(HashedFile) + hashTable.capacity() * sizeof(uint32_t);
}
