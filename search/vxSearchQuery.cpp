/*
 * Turns search text or a received "$Search" into a query, matches it against share entries and
 * received results, and answers other clients' searches. setPattern lower-cases the text and
 * splits it into words; a hash search keeps its text and is matched by hash alone. answerSearch
 * rejects unusable requests, asks the limiter, runs searchShare over the installed index, and
 * makes one reply per entry, sent through the hub or by UDP. File kinds come from one list of
 * extensions, looked up through a hash table built on first use or through packed numbers computed
 * at compile time.
 */
#include "vxSearchQuery.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include <arpa/inet.h>

#include "kovAddress.h"
#include "kovAlloc.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxMessage.h"
#include "vxSearchListener.h"
#include "vxLog.h"
#include "vxSettingsKeys.h"
#include "vxReplyLimiter.h"
#include "vxResultHub.h"
#include "vxSearchResult.h"
#include "vxShareIndex.h"

namespace {

// One row of the kind list: a lower-case extension without its dot, and a kind that is also an
// index into kindNames. "mp3" has kind 2, which is "Audio".
struct ExtensionKind {
  const char* extension;
  int32_t kind;
};

// In the order the table is filled.
constexpr ExtensionKind extensionKinds[] = {
    {"mp3", 2}, {"mp2", 2},  {"wav", 2}, {"aiff", 2}, {"mid", 2},  {"midi", 2}, {"zip", 3},
    {"gz", 3},  {"tar", 3},  {"hqx", 3}, {"sea", 3},  {"bin", 3},  {"rar", 3},  {"ace", 3},
    {"htm", 4}, {"html", 4}, {"doc", 4}, {"txt", 4},  {"text", 4}, {"rtf", 4},  {"exe", 5},
    {"bat", 5}, {"php", 5},  {"pl", 5},  {"sh", 5},   {"bmp", 6},  {"gif", 6},  {"jpg", 6},
    {"psd", 6}, {"tiff", 6}, {"tif", 6}, {"png", 6},  {"pcx", 6},  {"mpeg", 7}, {"mpg", 7},
    {"avi", 7}, {"asf", 7},  {"mov", 7},
};

// An extension of up to four bytes as one number; no extension holds a NUL,
// so no two share one.
constexpr uint32_t packExtension(const char* extension, int length) {
  // Each byte moves the earlier ones up by eight bits: "gz" becomes 0x677A. A fifth byte would
  // push out the first, so the length must not pass four.
  uint32_t packed = 0;
  for (int i = 0; i < length; i++) packed = packed << 8 | static_cast<unsigned char>(extension[i]);
  return packed;
}

constexpr int textLengthOf(const char* text) {
  return *text == '\0' ? 0 : 1 + textLengthOf(text + 1);
}

// Runs parallel to extensionKinds: the number at index i belongs to row i, which is how
// kindOfLowerExtension gets back to the kind.
constexpr auto packedExtensions = [] {
  std::array<uint32_t, std::size(extensionKinds)> packed{};
  for (size_t i = 0; i < packed.size(); i++)
    packed[i] =
        packExtension(extensionKinds[i].extension, textLengthOf(extensionKinds[i].extension));
  return packed;
}();

const char* const kindNames[9] = {"???",         "???",     "Audio", "Compressed", "Document",
                                  "Application", "Picture", "Video", "Folder"};

// No extension of the table is longer than this.
constexpr int longestExtension = 4;
// kindNameForExtension looks at no more than this many characters.
constexpr int extensionCut = 9;

kovHashTable* extensionTable = nullptr;
// Owned here; installShareIndex deletes the old index when it takes a new one.
vxShareIndex* shareIndex = nullptr;

kovHashTable* theExtensionTable() {
  if (extensionTable == nullptr) {
    extensionTable = new kovHashTable(64);
    for (const ExtensionKind& row : extensionKinds)
      extensionTable->put(row.extension, reinterpret_cast<void*>(static_cast<intptr_t>(row.kind)));
  }
  return extensionTable;
}

int32_t lookUpExtension(const char* lower) {
  kovHashTable* table = theExtensionTable();
  // No row has kind 0, so 0 can mean an unknown extension.
  if (!table->contains(lower)) return 0;
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(table->get(lower)));
}

bool isExactlyT(const char* field) { return streqv(field, "T"); }

// A decimal number within 64 bits; anything else (the empty text too) is 0.
int64_t digitsOrZero(const char* field) {
  int64_t value = 0;
  return readDecimal(field, &value) ? value : 0;
}

bool occurs(const char* haystack, int length, const char* word, int wordLength) {
  if (wordLength == 0) return true;
  return memmem(haystack, static_cast<size_t>(length), word, static_cast<size_t>(wordLength)) !=
         nullptr;
}

int textLength(const char* s) { return static_cast<int>(strlen(s)); }

int totalUploadSlots() {
  if (vxPrefs == nullptr) return vxSettings::maxUploads.fallback;
  return vxPrefs->getInt(vxSettings::maxUploads);
}

constexpr const char* hashPrefix = vxResultHub::hashPrefix;
constexpr int hashPrefixLength = 4;

// "name (host:port)", plus 0x05 and the searcher's nick for a passive one.
// A hashed file names its hash in place of the hub's name, as clients
// that search by hash expect.
char* hubField(const vxSearchQuery::AnswerContext& context, const char* passiveNick,
               const vxTigerTree::Hash* fileHash) {
  kovOwned<char> port(formatInt64(context.hubPort, 10));
  char hashText[base32HashLength + hashPrefixLength + 1] = "";
  if (fileHash != nullptr) {
    memcpy(hashText, hashPrefix, hashPrefixLength);
    base32FromHash(*fileHash, hashText + hashPrefixLength);
  }
  const char* name = fileHash ? hashText : context.hubName ? context.hubName : "";
  kovOwned<char> base(concat(name, " (", context.hubHost, ":", port));
  return passiveNick ? concat(base, ")\x05", passiveNick) : concat(base, ")");
}

char* slotsField(int freeSlots) {
  int total = totalUploadSlots();
  // A free count below zero is shown as none: -1 of 4 gives "0/4".
  if (freeSlots < 0) freeSlots = 0;
  kovOwned<char> free(formatInt64(freeSlots, 10));
  kovOwned<char> all(formatInt64(total, 10));
  return concat(free, "/", all);
}

vxMessage* searchReply(const char* entry, const char* nick, const char* slots, const char* hub) {
  const char* bar = strchr(entry, '|');
  int pathLength = bar ? static_cast<int>(bar - entry) : textLength(entry);
  kovOwned<char> path(copyRange(entry, pathLength));
  // The file entry "a.mp3|1234" fills path and size; a folder has no bar and sends an empty size.
  const char* argv[5] = {nick, path, bar ? bar + 1 : "", slots, hub};
  return new vxMessage(vxMessage::SearchResult, 5, argv);
}

// The hash of a file entry ("path|size") of the current index, if any.
const vxTigerTree::Hash* hashOfEntry(const char* entry) {
  const char* bar = strrchr(entry, '|');
  // A folder entry has no hash, and hubField then writes the hub's name.
  if (bar == nullptr || shareIndex == nullptr) return nullptr;
  char* path = copyBeforeLastChar(entry, '|');
  const vxTigerTree::Hash* found = shareIndex->hashOfFile(path);
  kovFree(path);
  return found;
}

// An active searcher's address must name its host as a dotted quad: a host
// name would be resolved, and a resolution blocks the whole program, for
// any user of the hub who puts a name there.
bool isDottedQuadAddress(const char* address) {
  if (!(address[0] >= '0' && address[0] <= '9')) return false;
  kovOwned<char> host(strchr(address, ':') != nullptr ? copyBeforeChar(address, ':')
                                                      : copyString(address));
  in_addr parsed;
  return inet_pton(AF_INET, host, &parsed) == 1;
}

// Whom a search is counted against: the host of an active searcher (it may
// name any port), the whole "Hub:nick" of a passive one. Points into the
// address, or into a static buffer valid until the next call.
const char* searcherKey(const char* address) {
  static char host[64];
  const char* colon = strchr(address, ':');
  if (strncmp(address, "Hub:", 4) == 0 || colon == nullptr) return address;
  size_t length = static_cast<size_t>(colon - address);
  if (length >= sizeof host) length = sizeof host - 1;
  memcpy(host, address, length);
  host[length] = '\0';
  return host;
}

}  // namespace

// --- SharedFile ---------------------------------------------------------

vxSearchQuery::SharedFile::SharedFile(const char* entryText) {
  kovAssert(entryText != NULL);
  entry = copyString(entryText);
  // Impossible values, so that the closing assertion catches a branch that leaves one unset.
  size = -1;
  kind = -1;
  // The last bar divides path from size; without a bar the entry is a folder.
  const char* bar = strrchr(entryText, '|');
  if (bar != nullptr) {
    path = copyBeforeLastChar(entryText, '|');
    lowerPath = copyString(path);
    toLowerASCII(lowerPath);
    kind = anyKind;
    size = digitsOrZero(bar + 1);
    if (size < 0) size = 0;
    const char* dot = strrchr(lowerPath, '.');
    // The last dot of the whole path counts. In "v1.2/readme" the text after it is "2/readme",
    // which no row has, so the kind stays anyKind.
    if (dot != nullptr) {
      int32_t extensionKind = lookUpExtension(dot + 1);
      if (extensionKind != 0) kind = extensionKind;
    }
  } else {
    path = copyString(entryText);
    lowerPath = copyString(path);
    toLowerASCII(lowerPath);
    kind = folderKind;
    size = 0;
  }
  kovAssert((kind >= 0) && (size >= 0) && path);
}

vxSearchQuery::SharedFile::~SharedFile() {
  kovFree(entry);
  kovFree(path);
  kovFree(lowerPath);
}

// --- the query ----------------------------------------------------------

vxSearchQuery::vxSearchQuery(const char* text) {
  kovAssert(text != NULL);
  setPattern(text);
}

vxSearchQuery::vxSearchQuery(const vxMessage* search) {
  kovAssert(search != NULL);
  kovAssert(search->getType() == vxMessage::Search && search->getArgc() == 6);
  sizeRestricted = isExactlyT(search->getArg(1));
  sizeIsMaximum = isExactlyT(search->getArg(2));
  size = digitsOrZero(search->getArg(3));
  // Leading zeros go first so that they do not count towards the 18 digits: "0002" becomes "2",
  // and a lone "0" stays.
  const char* typeField = search->getArg(4);
  while (typeField[0] == '0' && typeField[1] != '\0') typeField++;
  // Longer texts of digits could wrap into a kind.
  int64_t kind = isAllDigits(typeField) && strlen(typeField) <= 18 ? parseInt64(typeField, 10) : 1;
  // A kind outside the known range widens the search to all kinds instead of failing it.
  type = (kind >= anyKind && kind <= folderKind) ? static_cast<int32_t>(kind) : anyKind;
  const char* text = search->getArg(5);
  // All three must hold. A hash kind with unreadable text stays a plain word search for that text.
  if (kind == tthKind && strncmp(text, hashPrefix, hashPrefixLength) == 0 &&
      hashFromBase32(text + hashPrefixLength, &hash)) {
    byHash = true;
    type = tthKind;
    sizeRestricted = false;
  }
  // byHash must be settled by now, because setPattern lower-cases everything but a hash.
  setPattern(text);
}

vxSearchQuery::vxSearchQuery(const vxTigerTree::Hash& fileHash) : byHash(true), hash(fileHash) {
  type = tthKind;
  sizeIsMaximum = true;
  char text[hashPrefixLength + base32HashLength + 1];
  memcpy(text, hashPrefix, hashPrefixLength);
  base32FromHash(hash, text + hashPrefixLength);
  setPattern(text);
}

vxSearchQuery::~vxSearchQuery() {
  kovFree(pattern);
  freeStrings(words, wordCount);
}

void vxSearchQuery::setPattern(const char* text) {
  pattern = copyString(text);
  // A hash goes out as it is written: base32 in upper case.
  if (!byHash) toLowerASCII(pattern);
  // "Foo Bar" becomes "foo$bar", both the form sent in a "$Search" and the one split into "foo"
  // and "bar".
  replaceChar(pattern, textLength(pattern), ' ', '$');
  int count = 0;
  words = splited(pattern, "$", &count);
  wordCount = count;
}

int32_t vxSearchQuery::getType() const {
  kovAssert((type >= 1 && type <= 8) || (byHash && type == tthKind));
  return type;
}

const char* vxSearchQuery::getWord(int i) const {
  kovAssert(i >= 0 && i < wordCount);
  return words[i];
}

vxMessage* vxSearchQuery::toSearchMessage(const char* address) const {
  kovAssert(address != NULL);
  kovOwned<char> sizeText(formatInt64(size, 10));
  kovOwned<char> typeText(formatInt64(type, 10));
  // The order mirrors the constructor that reads a message: flags at 1 and 2, size at 3, kind at
  // 4, pattern at 5. Changing one side means changing the other.
  const char* argv[6] = {
      address, sizeRestricted ? "T" : "F", sizeIsMaximum ? "T" : "F", sizeText, typeText, pattern};
  return new vxMessage(vxMessage::Search, 6, argv);
}

bool vxSearchQuery::wordsOccurIn(const char* lower, int length) const {
  // Every word must occur, in any order and also inside longer words: "foo bar" accepts
  // "barfood.txt". The text must be lower-case already, as the words are.
  for (int i = 0; i < wordCount; i++)
    if (!occurs(lower, length, words[i], textLength(words[i]))) return false;
  return true;
}

bool vxSearchQuery::matchesEntry(int32_t kind, int64_t entrySize, const char* lowerPath,
                                 int lowerLength) const {
  // The entry's values include no hash, so searchShare sends hash queries to searchHash instead.
  if (byHash) return false;
  if (type != anyKind && type != kind) return false;
  if (sizeRestricted) {
    // Both limits include the size itself: with a minimum of 1000, 1000 passes and 999 fails.
    if (!sizeIsMaximum && entrySize < size) return false;
    if (sizeIsMaximum && entrySize > size) return false;
  }
  return wordsOccurIn(lowerPath, lowerLength);
}

bool vxSearchQuery::matches(const SharedFile* file) const {
  kovAssert(file != NULL);
  const char* lower = file->getLowerPath();
  return matchesEntry(file->getKind(), file->getSize(), lower, textLength(lower));
}

// The path is matched as a share entry's text is, "|" and the size after a
// file's path, so a word may also match the size.
bool vxSearchQuery::matches(const vxSearchResult& result) const {
  if (byHash) return result.hasHash() && result.hash() == hash;
  std::string joined = result.path();
  if (!result.isFolder()) joined += "|" + std::to_string(result.size());
  bool accepted = true;
  size_t dot = result.path().rfind('.');
  // Without a dot there is no extension to judge: a query for all kinds accepts the result, a
  // folder query accepts folders, and a query for another kind rejects it.
  if (dot == std::string::npos || type == anyKind || type == folderKind) {
    if (type == folderKind)
      accepted = result.isFolder();
    else if (type != anyKind)
      accepted = false;
  } else if (result.isFolder()) {
    accepted = false;
  } else {
    std::string extension = result.path().substr(dot + 1);
    toLowerASCII(extension.data());
    accepted = lookUpExtension(extension.c_str()) == type;
  }
  if (accepted && sizeRestricted) {
    // A folder has no size to compare, so a size restriction excludes it.
    if (result.isFolder()) {
      accepted = false;
    } else {
      if (!sizeIsMaximum && result.size() < size) accepted = false;
      if (sizeIsMaximum && result.size() > size) accepted = false;
    }
  }
  if (accepted) {
    // Left until the cheaper tests have passed. The copy can be changed in place, since
    // lower-casing ASCII keeps its length.
    toLowerASCII(joined.data());
    accepted = wordsOccurIn(joined.c_str(), static_cast<int>(joined.size()));
  }
  return accepted;
}

// --- the share ----------------------------------------------------------

kovLinkedList* vxSearchQuery::searchShare(const vxSearchQuery* query) {
  kovAssert(query != NULL);
  theExtensionTable();
  // The caller owns the list and its entries. Without an index it is empty, not null.
  kovLinkedList* results = new kovLinkedList();
  if (shareIndex == nullptr) return results;
  if (query->isHashSearch())
    shareIndex->searchHash(query->getHash(), maxShareResults, results);
  else
    shareIndex->search(query, maxShareResults, results);
  return results;
}

void vxSearchQuery::installShareIndex(vxShareIndex* index) {
  // Installing the current index again must not delete it.
  if (shareIndex == index) return;
  delete shareIndex;
  shareIndex = index;
}

vxShareIndex* vxSearchQuery::currentShareIndex() { return shareIndex; }

void vxSearchQuery::releaseTables() {
  installShareIndex(nullptr);
  delete extensionTable;
  extensionTable = nullptr;
}

int vxSearchQuery::answerSearch(const vxMessage* search, const AnswerContext& context,
                                HubReplySink* hub) {
  kovAssert(search != NULL && context.ownSearchAddress != NULL && context.ownNick != NULL &&
            context.hubHost != NULL);
  kovAssert(search->getType() == vxMessage::Search);
  const char* address = search->getArg(0);
  if (streqv(address, context.ownSearchAddress)) return 0;
  bool passiveSearcher = strncmp(address, "Hub:", 4) == 0;
  // Two passive clients cannot connect to each other, so a reply would be of no use.
  if (passiveSearcher && context.passiveMode) return 0;
  if (!passiveSearcher && !isDottedQuadAddress(address)) return 0;
  if (passiveSearcher && hub == nullptr) return 0;
  int64_t sizeLimit = 0;
  // Stricter than the query's constructor, which would read a bad size as 0.
  if (!readDecimal(search->getArg(3), &sizeLimit)) {
    vxLog(vxLogLevel::warning, "Ignoring a search with a bad size field from %s", address);
    return 0;
  }
  int64_t now = monotonicMilliseconds();
  // Asked only after the checks above, so requests refused there use up no allowance, and before
  // the share search, the costly step.
  if (context.limiter != nullptr && !context.limiter->allowSearch(searcherKey(address), now))
    return 0;
  if (!passiveSearcher && theSearchListener == nullptr) {
    vxLog(vxLogLevel::warning, "No search listener to answer %s", address);
    return 0;
  }

  vxSearchQuery query(search);
  kovLinkedList* entries = searchShare(&query);
  kovOwned<char> slots(slotsField(context.freeSlots));
  const char* passiveNick = passiveSearcher ? address + 4 : nullptr;
  kovAddress* searcher = passiveSearcher ? nullptr : new kovAddress(address, defaultSearchPort);
  int sent = 0;
  // Runs until the list is empty even when replies are refused, because taking an entry out is
  // also what frees it.
  while (entries->length() > 0) {
    kovOwned<char> entry(static_cast<char*>(entries->removeAt(0)));
    kovOwned<char> hubText(hubField(context, passiveNick, hashOfEntry(entry)));
    vxMessage* reply = searchReply(entry, context.ownNick, slots, hubText);
    // A reply through the hub is no datagram: the test stops at passiveSearcher and leaves the
    // datagram allowance untouched.
    bool allowed = passiveSearcher || context.limiter == nullptr ||
                   context.limiter->allowDatagram(monotonicMilliseconds());
    if (passiveSearcher)
      hub->sendSearchReply(reply);
    else if (allowed)
      theSearchListener->sendResult(*searcher, reply);
    if (allowed) sent++;
    delete reply;
  }
  delete entries;
  delete searcher;
  return sent;
}

// --- kinds --------------------------------------------------------------

int32_t vxSearchQuery::kindForExtension(const char* lowerExtension, int length) {
  kovAssert(lowerExtension != NULL);
  theExtensionTable();
  return kindOfLowerExtension(lowerExtension, length);
}

int32_t vxSearchQuery::kindOfLowerExtension(const char* lowerExtension, int length) {
  kovAssert(lowerExtension != NULL);
  // Longer texts cannot be packed without loss, and no row is longer. The text must be lower-case:
  // "MP3" finds nothing.
  if (length <= 0 || length > longestExtension) return 0;
  uint32_t packed = packExtension(lowerExtension, length);
  for (size_t i = 0; i < packedExtensions.size(); i++)
    if (packedExtensions[i] == packed) return extensionKinds[i].kind;
  return 0;
}

const char* vxSearchQuery::kindNameForExtension(const char* EXT) {
  kovAssert(EXT != NULL);
  char key[extensionCut + 1];
  int length = 0;
  while (length < extensionCut && EXT[length] != '\0') {
    key[length] = EXT[length];
    length++;
  }
  key[length] = '\0';
  toLowerASCII(key);
  int32_t index = lookUpExtension(key);
  return kindName(index);
}

const char* vxSearchQuery::kindName(int index) {
  kovAssert(index >= 0);
  kovAssert(index < 9);
  return kindNames[index];
}
