/*
 * Turns hub lists, local files or cached downloads, into row text and writes edited rows back.
 * loadList reads the source's file unless needsFetch finds a remote one with no cache; then
 * fetchFirstAnswering tries the addresses in order, and acceptFetchedList converts the body,
 * caches it and returns it. The sources sit in one global table, which createHubListSources must
 * fill before refreshPublic runs. Each load also leaves in the source the reason for an empty
 * list, or clears it, for whyEmpty to report. The row helpers find, copy and reorder rows, and
 * saveSource writes them as lines.
 */
#include "vxHubListSource.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovFiles.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovPreferences.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "kovValues.h"
#include "vxFolders.h"
#include "vxHttpFetch.h"
#include "vxLog.h"
#include "vxXmlHubList.h"

// Null before createHubListSources and after releaseHubListSources. followPublicHubListSetting
// accepts that state; refreshPublic asserts against it.
kovHashTable* hubListSources = nullptr;

namespace {

constexpr int kRecentHubsKept = 10;
const char* const kEmptyFields[kHubRowFields] = {"", "", "", "", "", "", "", "", ""};

char* pathInHubListsDir(const char* fileName) {
  kovAssert(hubListsDir != nullptr);
  kovAssert(fileName != nullptr);
  return concat(hubListsDir, fileName);
}

// Allocated even though it is empty, so a caller frees it just like a real list.
char* emptyText() {
  char* text = static_cast<char*>(kovAlloc(1));
  text[0] = 0;
  return text;
}

// Rows are split at NUL when parsed, so a stray NUL would cut a row short.
void replaceNULs(char* text, int64_t length) {
  // A length of zero or less touches nothing, so a null text is fine with it.
  for (int64_t i = 0; i < length; ++i)
    if (text[i] == 0) text[i] = '_';
}

bool endsWith(const char* text, const char* tail) {
  size_t textLength = strlen(text);
  size_t tailLength = strlen(tail);
  return textLength >= tailLength && memcmp(text + textLength - tailLength, tail, tailLength) == 0;
}

// Not vxLatin1's latin1FromUtf8: a document may hold NULs, and one invalid
// sequence (surrogates too) makes the whole of it Latin-1, not that byte alone.
//
// UTF-8 decoding, strict enough to tell UTF-8 from Latin-1: returns the code
// point and its byte count, or -1 for a byte that cannot start or continue
// a well-formed sequence here.
int decodeUTF8(const unsigned char* p, int64_t left, int* used) {
  unsigned char lead = p[0];
  int count = 0;
  int value = 0;
  if (lead < 0x80) {
    *used = 1;
    return lead;
  }
  // 0xC0 and 0xC1 are left out because they could only start an overlong two-byte form; the
  // overlong check below therefore covers just three and four bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3;
    value = lead & 0x07;
  } else {
    return -1;
  }
  // Comes before the loop so that a sequence cut off by the end of the data is rejected without
  // reading past it.
  if (left < count + 1) return -1;
  for (int i = 1; i <= count; ++i) {
    if ((p[i] & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six bits: 0xC3 0xA9 starts as 3, then 3 * 64 + 0x29 gives 233,
    // or U+00E9.
    value = (value << 6) | (p[i] & 0x3F);
  }
  bool overlong = (count == 2 && value < 0x800) || (count == 3 && value < 0x10000);
  if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
  *used = count + 1;
  return value;
}

bool isValidUTF8(const char* data, int64_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  for (int64_t i = 0; i < size;) {
    int used = 0;
    if (decodeUTF8(bytes + i, size - i, &used) < 0) return false;
    i += used;
  }
  return true;
}

// Searches a lowered copy, so "text/plain; charset=ISO-8859-1" counts. Windows-1252 is treated as
// Latin-1 too, which keeps its bytes as they are.
bool namesLatin1(const char* contentType) {
  if (contentType == nullptr) return false;
  kovOwned<char> lowered(copyString(contentType));
  toLowerASCII(lowered.get());
  return strstr(lowered, "iso-8859-1") != nullptr || strstr(lowered, "latin1") != nullptr ||
         strstr(lowered, "latin-1") != nullptr || strstr(lowered, "windows-1252") != nullptr;
}

// The field as it may stand in a row of the file.
char* fieldForFile(const char* field) {
  // A separator inside a field would add a column or a line when the file is read again, so "a|b"
  // is stored as "a_b".
  char* safe = copyString(field);
  for (char* p = safe; *p; ++p)
    if (*p == '|' || *p == '\r' || *p == '\n') *p = '_';
  return safe;
}

char* rowForFile(kovDatum* row) {
  int count = row->argc();
  char** fields = static_cast<char**>(kovAlloc(static_cast<int>(sizeof(char*)) * (count + 1)));
  for (int i = 0; i < count; ++i) fields[i] = fieldForFile(row->column(i));
  // The fields are freed before join runs, so this relies on kovDatum holding its own copies of
  // them.
  kovDatum safeRow(count, fields);
  for (int i = 0; i < count; ++i) kovFree(fields[i]);
  kovFree(fields);
  return copyString(safeRow.join("|"));
}

void deleteRowAt(kovLinkedList* rows, int index) {
  auto* row = static_cast<kovDatum*>(rows->removeAt(index));
  delete row;
}

}  // namespace

vxHubListSource::vxHubListSource(int32_t type, const char* fileName)
    : type(type), path(nullptr), url(nullptr) {
  kovAssert(type == LOCAL);
  path = pathInHubListsDir(fileName);
}

// A null url is allowed: needsFetch is then false, and loadList reads whatever cache file there
// is.
vxHubListSource::vxHubListSource(int32_t type, const char* url, const char* cacheName)
    : type(type), path(nullptr), url(nullptr) {
  kovAssert(type != LOCAL);
  path = pathInHubListsDir(cacheName);
  if (url != nullptr) this->url = copyString(url);
}

vxHubListSource::~vxHubListSource() {
  kovFreeAndPoison(path);
  if (url != nullptr) kovFree(url);
  url = nullptr;
  if (emptyReason != nullptr) kovFree(emptyReason);
}

// Asserts that no table exists, so a second call needs releaseHubListSources first. The table
// holds plain pointers, which that function deletes before the table itself.
void createHubListSources() {
  kovAssert(hubListSources == nullptr);
  hubListSources = new kovHashTable(64);
  kovOwned<char> publicURL(publicHubListURL());
  hubListSources->put("Public",
                      new vxHubListSource(vxHubListSource::REMOTE, publicURL, kPublicHubListCache));
  hubListSources->put("Recent", new vxHubListSource(vxHubListSource::LOCAL, "RecentHubs.config"));
  hubListSources->put("Favorite",
                      new vxHubListSource(vxHubListSource::LOCAL, "FavoritesHubs.config"));
}

void releaseHubListSources() {
  if (hubListSources == nullptr) return;
  for (void* value : kovValues(hubListSources)) delete static_cast<vxHubListSource*>(value);
  delete hubListSources;
  hubListSources = nullptr;
}

namespace {

// Whether the address's path ends in a file name, which is used as is.
bool namesAFile(const std::string& address) {
  size_t scheme = address.find("://");
  size_t path = address.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (path == std::string::npos) return false;
  size_t last = address.rfind('/');
  return address.find('.', last) != std::string::npos;
}

std::string withListPath(std::string address) {
  if (endsWith(address.c_str(), kPublicHubListPath) || namesAFile(address)) return address;
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address + kPublicHubListPath;
}

// The preference wins if it holds at least one address, then the environment, then the built-in
// default. An environment variable that is set but blank still keeps the default from being used.
// The result is borrowed and must not be freed.
const char* configuredAddresses() {
  if (vxPrefs != nullptr) {
    const char* setting = vxPrefs->getString(vxSettings::netPublicHubListsSetting);
    if (setting != nullptr && !hubListAddresses(setting).empty()) return setting;
  }
  const char* setting = getenv("VEXLIN_PUBLIC_HUB_LIST_URL");
#ifdef VEXLIN_PUBLIC_HUB_LIST_URL
  if (setting == nullptr) setting = VEXLIN_PUBLIC_HUB_LIST_URL;
#endif
  return setting;
}

// The old reason is freed before the new one is copied, so why must not point into it. Null just
// clears it.
void setEmptyReason(vxHubListSource* source, const char* why) {
  if (source->emptyReason != nullptr) kovFree(source->emptyReason);
  source->emptyReason = why != nullptr ? copyString(why) : nullptr;
}

}  // namespace

std::vector<std::string> hubListAddresses(const char* text) {
  std::vector<std::string> addresses;
  if (text == nullptr) return addresses;
  std::string current;
  for (const char* p = text;; p++) {
    // The closing NUL counts as a separator, so the last address is stored before the loop ends.
    // Runs of separators add nothing: "a,, b" gives "a" and "b".
    if (*p == 0 || strchr(" \t\r\n,", *p) != nullptr) {
      if (!current.empty()) addresses.push_back(current);
      current.clear();
      if (*p == 0) break;
    } else {
      current.push_back(*p);
    }
  }
  return addresses;
}

// Joins with blanks, which hubListAddresses splits again later. The caller frees the result, which
// is null when no address is configured.
char* publicHubListURL() {
  std::string joined;
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about a
  // literal added to a temporary string.
  for (const std::string& address : hubListAddresses(configuredAddresses())) {
    if (!joined.empty()) joined += ' ';
    joined += withListPath(address);
  }
  return joined.empty() ? nullptr : copyString(joined.c_str());
}

vxHttpResult fetchFirstAnswering(const std::string& urls, const std::atomic<bool>* cancel) {
  vxHttpResult result;
  std::string failures;
  for (const std::string& url : hubListAddresses(urls.c_str())) {
    // Checked between addresses as well as inside the transfer, so a cancelled fetch doesn't go on
    // to the next one.
    if (cancel != nullptr && cancel->load()) break;
    result = httpFetch(url, cancel);
    if (result.ok) return result;
    failures += (failures.empty() ? "" : "; ") + url + ": " + result.error;
  }
  // Also covers an empty address list and a cancel before the first try, where nothing was
  // fetched. Two failures read "url1: error1; url2: error2".
  result.ok = false;
  result.error = failures.empty() ? "no address" : failures;
  return result;
}

bool followPublicHubListSetting() {
  if (hubListSources == nullptr) return false;
  auto* source = static_cast<vxHubListSource*>(hubListSources->get("Public"));
  if (source == nullptr) return false;
  kovOwned<char> url(publicHubListURL());
  // A missing url and an empty one compare as equal, so going from one to the other is no change.
  const char* now = url.get() != nullptr ? url.get() : "";
  if (strcmp(now, source->url != nullptr ? source->url : "") == 0) return false;
  if (source->url != nullptr) kovFree(source->url);
  source->url = url.get() != nullptr ? copyString(url.get()) : nullptr;
  // The cache came from the old address. Left in place, it would keep needsFetch false and the old
  // list would go on being shown.
  refreshPublic();
  return true;
}

const char* whyEmpty(const vxHubListSource* source) { return source->emptyReason; }

// Only the presence of the cache file counts, not its age, so a cached list stays in use until
// refreshPublic deletes it.
bool needsFetch(const vxHubListSource* source) {
  kovAssert(source != nullptr);
  return source->type != vxHubListSource::LOCAL && source->url != nullptr &&
         !kovFileExists(source->path);
}

// Blocks the calling thread for the whole transfer when a fetch is needed, with no way to cancel
// it; vxHubListFetch avoids this by fetching on its worker.
char* loadList(vxHubListSource* source) {
  kovAssert(source != nullptr);
  if (needsFetch(source)) {
    vxLog(vxLogLevel::info, "Fetching the hub list %s", source->url);
    return acceptFetchedList(source, fetchFirstAnswering(source->url, nullptr));
  }
  char* text = nullptr;
  int64_t length = readWholeFile(&text, source->path);
  replaceNULs(text, length);
  // An empty local list gets no reason. For a remote one, having neither url nor file means no
  // address was set; otherwise the emptiness is put down to the server.
  if (source->type == vxHubListSource::LOCAL || length > 0)
    setEmptyReason(source, nullptr);
  else
    setEmptyReason(source, source->url == nullptr && !kovFileExists(source->path)
                               ? "no address is set"
                               : "the server gave an empty list");
  return text;
}

namespace {

// The rows of a fetched document, XML lists converted; null when an XML
// list cannot be read.
char* textOfFetchedList(vxHubListSource* source, const vxHttpResult& result, int64_t* length) {
  const char* body = result.body.data();
  auto size = static_cast<int64_t>(result.body.size());
  if (!looksLikeXmlHubList(body, size))
    return latin1FromDocument(body, size, result.contentType.c_str(), length);
  const char* why = nullptr;
  // On null, why must have been set, since it is appended to a std::string below.
  char* text = hubRowsFromXmlList(body, size, length, &why);
  if (text == nullptr) {
    std::string reason = std::string("the list could not be read: ") + why;
    setEmptyReason(source, reason.c_str());
    vxLog(vxLogLevel::error, "Could not read the XML hub list %s: %s",
          source->url ? source->url : "(none)", why);
  }
  return text;
}

}  // namespace

// Never returns null. A failed, empty or unreadable result returns before the write, so no cache
// file is made and the next load fetches again.
char* acceptFetchedList(vxHubListSource* source, const vxHttpResult& result) {
  kovAssert(source != nullptr);
  if (!result.ok) {
    vxLog(vxLogLevel::error, "Could not fetch the hub list %s: %s",
          source->url ? source->url : "(none)", result.error.c_str());
    std::string why = "every address failed: " + result.error;
    setEmptyReason(source, why.c_str());
    return emptyText();
  }
  if (result.body.empty()) {
    vxLog(vxLogLevel::info, "The hub list %s is empty", source->url ? source->url : "(none)");
    setEmptyReason(source, "the server gave an empty list");
    return emptyText();
  }
  int64_t length = 0;
  char* text = textOfFetchedList(source, result, &length);
  if (text == nullptr) return emptyText();
  setEmptyReason(source, length > 0 ? nullptr : "the server gave an empty list");
  // Written before the NULs are replaced, so the cache may still hold them; loadList replaces them
  // on each read. A list that converts to no rows is cached as well.
  writeWholeFile(source->path, text, length);
  replaceNULs(text, length);
  return text;
}

char* latin1FromDocument(const char* data, int64_t size, const char* contentType, int64_t* length) {
  kovAssert(data != nullptr || size == 0);
  // The casts to int below rely on this upper bound.
  kovAssert(size >= 0 && size <= kHttpLargestBody);
  if (namesLatin1(contentType) || !isValidUTF8(data, size)) {
    *length = size;
    return copyRange(data, static_cast<int>(size));
  }
  // Decoding never makes the text longer.
  char* text = static_cast<char*>(kovAlloc(static_cast<int>(size + 1)));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  int64_t out = 0;
  for (int64_t i = 0; i < size;) {
    int used = 0;
    int value = decodeUTF8(bytes + i, size - i, &used);
    // A code point beyond Latin-1 becomes one '?', so the three bytes of U+20AC shrink to one. The
    // value can't be -1 here, because isValidUTF8 has accepted the same bytes; with -1, used would
    // stay 0 and the loop would not advance.
    text[out++] = value <= 0xFF ? static_cast<char>(value) : '?';
    i += used;
  }
  text[out] = 0;
  *length = out;
  return text;
}

bool saveSource(vxHubListSource* source, kovLinkedList* rows) {
  kovAssert(source != nullptr);
  kovAssert(rows != nullptr);
  // Gathered in a list of pieces first: one write replaces the whole file.
  kovLinkedList lines;
  int64_t total = 0;
  for (void* value : kovValues(rows)) {
    char* line = rowForFile(static_cast<kovDatum*>(value));
    vxLog(vxLogLevel::debug, "Writing: %s", line);
    // The 2 is for CR and LF: lines of 5 and 3 characters make 12. The closing NUL is allocated on
    // top but not written to the file.
    total += static_cast<int64_t>(strlen(line)) + 2;
    lines.append(line);
  }
  kovOwned<char> text(static_cast<char*>(kovAlloc(static_cast<int>(total + 1))));
  char* out = text.get();
  while (lines.length() > 0) {
    kovOwned<char> line(static_cast<char*>(lines.removeAt(0)));
    size_t lineLength = strlen(line);
    memcpy(out, line, lineLength);
    out += lineLength;
    *out++ = '\r';
    *out++ = '\n';
  }
  *out = 0;
  return writeWholeFile(source->path, text, total);
}

const char* listPath(const vxHubListSource* source) {
  kovAssert(source != nullptr);
  return source->path;
}

// True only when a cache file existed and was deleted; false also covers having nothing to delete.
bool refreshPublic() {
  kovAssert(hubListSources != nullptr);
  kovAssert(hubListSources->contains("Public"));
  auto* source = static_cast<vxHubListSource*>(hubListSources->get("Public"));
  if (!kovFileExists(source->path)) return false;
  return deleteFile(source->path);
}

kovDatum* hubRowForAddress(const char* address, kovLinkedList* shown) {
  kovAssert(address != nullptr);
  if (shown != nullptr) {
    kovLinkedList::Enumerator each(shown);
    kovDatum* match = nullptr;
    while (match == nullptr && each.hasNext()) {
      auto* row = static_cast<kovDatum*>(each.next());
      if (row->argc() > 1 && streqv(row->column(1), address)) match = row;
    }
    if (match != nullptr) return copyHubRow(match);
  }
  const char* fields[kHubRowFields] = {"???", address, address, "", "", "", "", "", ""};
  return new kovDatum(kHubRowFields, fields);
}

// Keeps only the first four columns and blanks the rest, whatever the original held there. A
// shorter row is filled up, so the copy has kHubRowFields columns in any case.
kovDatum* copyHubRow(kovDatum* row) {
  kovAssert(row != nullptr);
  const char* fields[kHubRowFields];
  for (int i = 0; i < kHubRowFields; ++i)
    fields[i] = i < 4 && i < row->argc() ? row->column(i) : kEmptyFields[i];
  return new kovDatum(kHubRowFields, fields);
}

// A row too short to have the column counts as automatic, whereas setHubRowEncoding asserts that
// the column is there.
vxTextEncoding hubRowEncoding(const kovDatum* row) {
  kovAssert(row != nullptr);
  vxTextEncoding encoding = vxTextEncoding::automatic;
  if (row->argc() > kHubRowEncodingField)
    readTextEncoding(row->column(kHubRowEncodingField), &encoding);
  return encoding;
}

void setHubRowEncoding(kovDatum* row, vxTextEncoding encoding) {
  kovAssert(row != nullptr && row->argc() > kHubRowEncodingField);
  row->setColumn(kHubRowEncodingField,
                 encoding != vxTextEncoding::automatic ? textEncodingName(encoding) : "");
}

void freeHubRows(kovLinkedList* rows) {
  if (rows == nullptr) return;
  while (rows->length() > 0) deleteRowAt(rows, 0);
  delete rows;
}

// The list takes over row, which must not already be in it: a row with the same address is deleted
// before this one is added.
void addRecentHub(kovLinkedList* recentRows, kovDatum* row, vxHubListSource* recent) {
  kovAssert(recentRows != nullptr);
  kovAssert(row != nullptr);
  const char* address = row->column(1);
  int index = 0;
  kovLinkedList::Enumerator each(recentRows);
  int found = -1;
  while (found < 0 && each.hasNext()) {
    auto* other = static_cast<kovDatum*>(each.next());
    if (other->argc() > 1 && streqv(other->column(1), address)) found = index;
    ++index;
  }
  if (found >= 0) deleteRowAt(recentRows, found);
  while (recentRows->length() > kRecentHubsKept - 1) deleteRowAt(recentRows, kRecentHubsKept - 1);
  // Trimming to nine first leaves room for this one. From ten rows without a match the last is
  // dropped; with a match, its removal already made the room.
  recentRows->addFirst(row);
  if (recent != nullptr) saveSource(recent, recentRows);
}

void addFavoriteHubs(kovLinkedList* favoriteRows, kovLinkedList* selected,
                     vxHubListSource* favorite) {
  kovAssert(favoriteRows != nullptr);
  kovAssert(selected != nullptr);
  // Counts up so that the selection keeps its order at the front: adding X, Y to A, B gives X, Y,
  // A, B. Copies go in, so the selected rows stay with their own list.
  int position = 0;
  for (void* value : kovValues(selected))
    favoriteRows->insertAt(position++, copyHubRow(static_cast<kovDatum*>(value)));
  if (favorite != nullptr) saveSource(favorite, favoriteRows);
}
